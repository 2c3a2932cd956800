#!/usr/bin/env bash
# Builds the Windows toolchain of the project for one architecture: Qt 5
# (Core, Gui, Widgets, Network, Test; the windows, offscreen and jpeg plug-ins)
# and libusb-1.0, cross-compiled with mingw-w64 (posix thread model) from
# Debian's own source packages, the same versions as the native build uses.
# The shared reader's WebSocket on Windows is WinHTTP's, so no Qt WebSockets.
#
#   cmake/win-toolchain.sh [x64|x86]          build what is missing, then print the folder
#   cmake/win-toolchain.sh [x64|x86] --dir    only print the folder it would use
# x64 (x86_64-w64-mingw32) is the default; x86 is i686-w64-mingw32.
# CARDBRIDGE_WIN_BUDGET_MIN=N stops building after N minutes with exit code 124;
# the next run goes on from there.
#
# The result goes to a cache folder outside the source tree
# ($CARDBRIDGE_WIN_CACHE, default ~/.cache/cardbridge-win), one subfolder per
# key: the architecture, the source versions, the compiler version and this
# script's own hash. The two architectures build side by side, each under a
# lock of its own.
# A finished folder holds READY and is reused as it is; an interrupted build
# (a time limit, Ctrl-C) goes on where it stopped on the next run. Progress goes
# to stderr; the folder is the only line on stdout.
set -euo pipefail

SCRIPT=$(readlink -f "$0")
CACHE=${CARDBRIDGE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cardbridge-win}
JOBS=${JOBS:-$(nproc)}
ARCH=x64
case "${1:-}" in
x64 | x86)
    ARCH=$1
    shift
    ;;
esac
case $ARCH in
x64) TRIPLE=x86_64-w64-mingw32 KEY_PREFIX=win64 RUNTIME_DLLS="libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll" ;;
x86) TRIPLE=i686-w64-mingw32 KEY_PREFIX=win32 RUNTIME_DLLS="libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll" ;;
esac
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

START=$(date +%s)
say() {
    local t=$(($(date +%s) - START))
    printf '[win-toolchain %s %02d:%02d] %s\n' "$ARCH" $((t / 60)) $((t % 60)) "$*" >&2
}
die() {
    say "FAILED: $*"
    exit 1
}

# Minutes this run may build before it stops (0: no limit).
BUDGET_MIN=${CARDBRIDGE_WIN_BUDGET_MIN:-0}
[[ $BUDGET_MIN =~ ^[0-9]+$ ]] || die "CARDBRIDGE_WIN_BUDGET_MIN=$BUDGET_MIN is not a number of minutes"
DEADLINE=0
if [ "$BUDGET_MIN" -gt 0 ]; then DEADLINE=$((START + BUDGET_MIN * 60)); fi

# Debian source package and version of each part: the versions of the native
# development packages, so both builds use the same sources.
source_of() {
    dpkg-query -W -f='${source:Package}=${source:Version}' "$1" 2>/dev/null ||
        die "$1 is not installed (./project.sh installs it)"
}

# --- sources -------------------------------------------------------------------
ADDED_LIST=/etc/apt/sources.list.d/cardbridge-deb-src.list
remove_deb_src() {
    if [ -f "$ADDED_LIST" ]; then
        $SUDO rm -f "$ADDED_LIST"
        say "removed the temporary deb-src entry"
    fi
}

# One-line deb-src twins of the Debian deb entries, from both source formats.
deb_src_twins() {
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk '$1 == "deb" { $1 = "deb-src"; print }'
        awk 'BEGIN { RS = ""; FS = "\n" }
            {
                types = uris = suites = comps = signed = ""
                for (i = 1; i <= NF; i++) {
                    line = $i
                    if (line ~ /^#/) continue
                    split(line, kv, ":[ \t]*")
                    key = tolower(kv[1]); value = substr(line, length(kv[1]) + 2)
                    sub(/^[ \t]+/, "", value)
                    if (key == "types") types = value
                    else if (key == "uris") uris = value
                    else if (key == "suites") suites = value
                    else if (key == "components") comps = value
                    else if (key == "signed-by") signed = value
                    else if (key == "enabled" && tolower(value) == "no") types = ""
                }
                if (types !~ /(^| )deb( |$)/) next
                n = split(uris, u, " "); m = split(suites, s, " ")
                for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
                    printf "deb-src %s%s %s %s\n",
                        (signed != "" ? "[signed-by=" signed "] " : ""), u[a], s[b], comps
            }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    } | grep -E '/debian(-security)?/? ' || true
}

# Makes the source packages known to apt, adding a deb-src entry for the
# duration when the system has none.
ensure_deb_src() {
    apt-get source --print-uris "$1" >/dev/null 2>&1 && return 0
    local twins
    twins=$(deb_src_twins)
    [ -n "$twins" ] || die "no Debian entry in the apt sources to make a deb-src entry from"
    say "adding a temporary deb-src entry and updating the package lists"
    echo "$twins" | $SUDO tee "$ADDED_LIST" >/dev/null
    # Another apt run may hold the lists lock for a while.
    local try
    for try in 1 2 3 4 5 6; do
        $SUDO apt-get update -qq -o DPkg::Lock::Timeout=60 >&2 && return 0
        say "apt-get update failed (try $try of 6)"
        sleep 10
    done
    die "apt-get update"
}

# fetch <source=version>: downloads and unpacks one source package into
# $WORK/src; returns non-zero with the reason in $FETCH_ERROR.
fetch() {
    local log=$WORK/fetch-${1%%=*}.log
    mkdir -p "$WORK/src"
    say "fetching $1"
    if (cd "$WORK/src" && apt-get source -qq -o APT::Sandbox::User=root "$1") >"$log" 2>&1; then
        return 0
    fi
    FETCH_ERROR=$(grep -m1 -E '^E:' "$log" || tail -1 "$log")
    return 1
}

source_dir() {
    local dir
    dir=$(find "$WORK/src" -maxdepth 1 -type d -name "$1-*" | head -1)
    [ -n "$dir" ] || die "$1 source folder missing"
    echo "$dir"
}

# The running step's process group, ended with this script.
STEP=""
stop_step() {
    if [ -n "$STEP" ]; then
        kill -TERM -- "-$STEP" 2>/dev/null
        wait "$STEP" 2>/dev/null || true
        STEP=""
    fi
}

# Runs a long step in a process group of its own, with its output in a log, a
# line of progress each minute and the end of the log when it fails. A step
# that finished in an earlier, interrupted run is not run again. Past the
# deadline the step is stopped and the script ends with 124.
run_logged() {
    local name=$1 log=$WORK/$1.log
    shift
    if [ -f "$WORK/$name.done" ]; then
        say "$name: done in an earlier run"
        return 0
    fi
    say "$name (log: $log)"
    setsid "$@" >"$log" 2>&1 &
    STEP=$!
    local status=0 tick=0
    while kill -0 "$STEP" 2>/dev/null; do
        if [ "$DEADLINE" -gt 0 ] && [ "$(date +%s)" -ge "$DEADLINE" ]; then
            stop_step
            say "STOPPED: the time budget of $BUDGET_MIN min is used up; the next run goes on from $name"
            exit 124
        fi
        sleep 1
        tick=$((tick + 1))
        if [ $((tick % 60)) -eq 0 ] && kill -0 "$STEP" 2>/dev/null; then
            say "$name: running, $(find "$WORK" -name '*.o' | wc -l) object files so far"
        fi
    done
    wait "$STEP" || status=$?
    STEP=""
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        die "$name (exit $status; full log: $log)"
    fi
    touch "$WORK/$name.done"
}

# Enters the build folder of a part; a folder whose configure step did not
# finish starts empty.
enter_build() {
    [ -f "$WORK/$1-configure.done" ] || rm -rf -- "${WORK:?}/$1-build"
    mkdir -p "$WORK/$1-build"
    cd "$WORK/$1-build"
}

# --- builds ----------------------------------------------------------------------
build_qtbase() {
    local src
    src=$(source_dir qtbase-opensource-src)
    enter_build qtbase
    # Only what the product needs: no SQL, XML, Concurrent, printing, OpenGL,
    # D-Bus, Vulkan, Direct2D, GIF/ICO; tablet events are off because the
    # Debian source lacks wintab.h. No OpenSSL: TLS on Windows is the platform's.
    run_logged qtbase-configure "$src/configure" \
        -xplatform win32-g++ -device-option CROSS_COMPILE=$TRIPLE- -prefix "$QT" \
        -opensource -confirm-license -release -shared -strip \
        -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-vulkan -no-openssl \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz \
        -no-gif -no-ico -no-feature-sql -no-feature-xml -no-feature-concurrent \
        -no-feature-printer -no-feature-direct2d -no-feature-tabletevent
    run_logged qtbase-make make -j"$JOBS"
    run_logged qtbase-install make install
}

build_libusb() {
    local src
    src=$(source_dir libusb-1.0)
    enter_build libusb
    run_logged libusb-configure "$src/configure" --host=$TRIPLE --prefix="$USB" \
        --enable-shared --disable-static --disable-examples-build --disable-tests-build
    run_logged libusb-make make -j"$JOBS"
    run_logged libusb-install make install
    $TRIPLE-strip --strip-unneeded "$USB"/bin/*.dll
}

# The compiler's own run-time DLLs beside Qt's, so that one folder holds every
# DLL a program of ours needs; stripped like Qt's (libstdc++ shrinks from 23 MB).
copy_runtime() {
    local dll path
    for dll in $RUNTIME_DLLS; do
        path=$($TRIPLE-g++ -print-file-name=$dll)
        [ -f "$path" ] || die "$dll not found by $TRIPLE-g++-posix"
        cp "$path" "$QT/bin/"
        $TRIPLE-strip --strip-unneeded "$QT/bin/$dll"
    done
}

# Qt's mkspec calls ${CROSS_COMPILE}gcc/g++: point those at the posix
# thread-model compilers (the win32 model lacks std::mutex for QtTest).
posix_compilers_first() {
    local tool path
    mkdir -p "$WORK/bin"
    for tool in gcc g++; do
        path=$(command -v "$TRIPLE-$tool-posix") || die "$TRIPLE-$tool-posix not found"
        ln -sf "$path" "$WORK/bin/$TRIPLE-$tool"
    done
    export PATH=$WORK/bin:$PATH
}

# CPU seconds (user and system) of this run's finished child processes into
# $CPU_SECONDS; `times` runs in this shell, not a subshell, to see them.
count_cpu() {
    times >"$WORK/times"
    CPU_SECONDS=$(tail -1 "$WORK/times" | awk '{
        total = 0
        for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
        printf "%d", total
    }')
}

finish() {
    count_cpu
    cd "$DEST"
    rm -rf -- "$WORK"
    local took=$(($(date +%s) - START))
    say "finished in $((took / 60)) min $((took % 60)) s, $((CPU_SECONDS / 60)) min of CPU time"
    echo "$DEST"
}

# --- main ------------------------------------------------------------------------
QTBASE_SRC=$(source_of qtbase5-dev)
LIBUSB_SRC=$(source_of libusb-1.0-0-dev)
GCC_PACKAGE=g++-mingw-w64-${TRIPLE%%-*}-posix
GCC_PACKAGE=${GCC_PACKAGE//_/-}
GCC_VERSION=$(dpkg-query -W -f='${Version}' "$GCC_PACKAGE" 2>/dev/null) ||
    die "$GCC_PACKAGE is not installed (./project.sh installs it)"

KEY_TEXT="$ARCH $QTBASE_SRC $LIBUSB_SRC gcc=$GCC_VERSION script=$(sha256sum "$SCRIPT" | cut -c1-64)"
KEY=$KEY_PREFIX-qt${QTBASE_SRC#*=}-$(printf '%s' "$KEY_TEXT" | sha256sum | cut -c1-12)
KEY=${KEY//[^A-Za-z0-9._+-]/_}
DEST=$CACHE/$KEY
QT=$DEST/qt
USB=$DEST/libusb
WORK=$DEST/work

trap 'stop_step; remove_deb_src' EXIT
trap 'exit 143' TERM INT

if [ "${1:-}" = "--dir" ]; then
    echo "$DEST"
    exit 0
fi
if [ -f "$DEST/READY" ]; then
    echo "$DEST"
    exit 0
fi

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock-$ARCH"
if ! flock -n 9; then
    say "another build of the $ARCH toolchain is running; waiting for it"
    flock 9
fi
if [ -f "$DEST/READY" ]; then
    echo "$DEST"
    exit 0
fi

# Earlier keys of this architecture are outdated once the script or a version
# changes; each is a few hundred megabytes, so they go.
for old in "$CACHE/$KEY_PREFIX"-*; do
    [ -d "$old" ] && [ "$old" != "$DEST" ] && [ -f "$old/.cardbridge-toolchain" ] || continue
    say "removing the outdated toolchain $(basename "$old")"
    rm -rf -- "$old"
done
# A half-built folder of this key is from an interrupted run: go on with it.
if [ -d "$DEST" ]; then
    [ -f "$DEST/.cardbridge-toolchain" ] || die "$DEST exists and was not made by this script"
    say "going on with the interrupted build in $DEST with $JOBS jobs"
else
    mkdir -p "$WORK"
    echo "$KEY_TEXT" >"$DEST/.cardbridge-toolchain"
    say "building into $DEST with $JOBS jobs"
fi
mkdir -p "$WORK"
posix_compilers_first

if [ ! -f "$WORK/sources.done" ]; then
    # The temporary deb-src entry is one file for both architectures: one
    # fetch at a time.
    exec 8>"$CACHE/.lock-sources"
    flock 8
    rm -rf -- "${WORK:?}/src"
    ensure_deb_src "$QTBASE_SRC"
    fetch "$QTBASE_SRC" || die "apt-get source $QTBASE_SRC: $FETCH_ERROR"
    fetch "$LIBUSB_SRC" || die "apt-get source $LIBUSB_SRC: $FETCH_ERROR"
    remove_deb_src
    flock -u 8
    touch "$WORK/sources.done"
fi
build_qtbase
copy_runtime
build_libusb
{
    echo "arch=$ARCH"
    echo "qtbase=${QTBASE_SRC#*=}"
    echo "libusb=${LIBUSB_SRC#*=}"
    echo "gcc-mingw-w64-posix=$GCC_VERSION"
    echo "jobs=$JOBS"
    count_cpu
    echo "seconds=$(($(date +%s) - START))"
    echo "cpu_seconds=$CPU_SECONDS"
} >"$DEST/READY"
finish
