#!/usr/bin/env bash
# Set-up, build and run in one step on a fresh Debian 12 machine.
#   ./project.sh demo            read the sample card and print the record
#   ./project.sh test            run the whole test suite: the unit tests (the Windows build under
#                                wine included), then again with AddressSanitizer and
#                                UndefinedBehaviorSanitizer together with every fuzz target for a
#                                while, then the thread tests with ThreadSanitizer
#   ./project.sh fuzz [SECONDS]  run every fuzz target for SECONDS (60), FUZZ_PARALLEL (4) at a
#                                time, and print executions, executions per second and crashes
#                                per target, and the machine's load
#   ./project.sh bridge          start cardbridge with the emulated reader, for a browser on
#                                this machine
#   ./project.sh windows         build everything, the Windows builds included (build/win/<arch>/bin)
#   ./project.sh package         make the Debian packages in build/ and check them with lintian
# The Windows build needs a Qt and libusb cross-built for it: cmake/win-toolchain.sh
# makes them once into a cache outside the tree (see docs/windows.md).
# CARDBRIDGE_WINDOWS=skip leaves the Windows stage out, and so does a first
# toolchain build that outlasts its budget (CARDBRIDGE_WIN_BUDGET_MIN, 50 for
# test); ctest then reports the stage as skipped.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}
ASAN_BUILD=${ASAN_BUILD_DIR:-$ROOT/build-asan}
TSAN_BUILD=${TSAN_BUILD_DIR:-$ROOT/build-tsan}

PACKAGES=(
    # build
    build-essential cmake ninja-build pkg-config
    qtbase5-dev libqt5websockets5-dev libusb-1.0-0-dev
    # the simulated SAM service's test certificates
    openssl
    # USB emulation
    umockdev libumockdev-dev libglib2.0-dev
    # fonts for the card image
    fonts-noto-cjk fonts-wqy-microhei fonts-ocr-b fontconfig
    # memory checks of the browser plug-in
    valgrind
    # Windows test dialog under wine
    mingw-w64 wine wine64 xvfb xauth xdotool imagemagick locales
    # the programs' messages in Chinese: lrelease, and Qt's own texts
    qttools5-dev-tools qttranslations5-l10n
    # the bridge's demo page in a real browser
    chromium
    # sanitizer builds and fuzz targets (libFuzzer), readable stacks
    clang libclang-rt-14-dev llvm
    # Windows builds (x64, x86): Qt and libusb cross-built from Debian's sources; jq and python3
    # read the wire record and the resources in their tests
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix jq python3
    # the Debian packages: dependencies from the binaries, manual pages, checks
    dpkg-dev file help2man lintian man-db
    # checks of the bridge's user service and autostart entry
    systemd desktop-file-utils
    # the ActiveX type library of the Windows plug-in
    mingw-w64-tools
    # the Windows installer packages
    wixl msitools
)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ensure_node() {
    # The machine's Node.js (with npm) runs the browser test; Debian's when there is none.
    command -v npm >/dev/null 2>&1 && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
}

# install_browser_kit TREE: playwright-core for the browser test, into the build tree, exactly as
# locked. It drives Debian's chromium and never downloads a browser. Without it that test fails
# and says why.
install_browser_kit() {
    local kit=$1/browser-kit src=$ROOT/tests/bridge/browser
    if cmp -s "$src/package-lock.json" "$kit/package-lock.json" &&
        [ -f "$kit/node_modules/playwright-core/package.json" ]; then
        return 0
    fi
    mkdir -p "$kit"
    cp "$src/package.json" "$src/package-lock.json" "$kit/"
    (cd "$kit" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) ||
        echo "warning: npm could not install playwright-core; the browser test will fail" >&2
}

ensure_locale() {
    # The Windows dialog targets code page 936; wine takes it from the zh_CN locale. The programs'
    # messages are tested in Chinese (zh_CN) and English (en_US).
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local missing=0 name
    for name in zh_CN en_US; do
        locale -a 2>/dev/null | grep -qi "^$name.utf8\$" && continue
        missing=1
        $sudo sed -i "s/^# *$name.UTF-8 UTF-8/$name.UTF-8 UTF-8/" /etc/locale.gen
        grep -q "^$name.UTF-8 UTF-8" /etc/locale.gen || echo "$name.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    done
    [ "$missing" -eq 0 ] || $sudo locale-gen >/dev/null
}

# Arguments that turn the Windows stage on (or say why it is off), building the
# toolchains of both architectures (x64, then x86) on the first run within one
# budget of minutes for both together (0: none; the variable
# CARDBRIDGE_WIN_BUDGET_MIN overrides it). The first build of the toolchains is
# long (docs/windows.md): the budget of `test` keeps a CI run inside its
# limit on 2 cores. An architecture whose toolchain outlasts the budget is
# skipped, loudly, and the next run goes on with it where it stopped.
windows_stage() {
    local budget=${CARDBRIDGE_WIN_BUDGET_MIN:-$1}
    WIN_ARGS=(-DWIN_TOOLCHAIN_DIR_x64= -DWIN_TOOLCHAIN_DIR_x86= -DWIN_SKIP_REASON= -DWIN_FAIL_REASON=)
    case "${CARDBRIDGE_WINDOWS:-on}" in
    skip | off | 0)
        echo "*** Windows stage skipped: CARDBRIDGE_WINDOWS=$CARDBRIDGE_WINDOWS ***" >&2
        WIN_ARGS+=("-DWIN_SKIP_REASON=CARDBRIDGE_WINDOWS=$CARDBRIDGE_WINDOWS was set")
        return 0
        ;;
    esac
    local arch dir status reason left skipped=() failed=()
    local deadline=$(($(date +%s) + budget * 60))
    # x64 first: its tests need no 32-bit wine. The budget is for both together.
    for arch in x64 x86; do
        # A finished toolchain costs no time.
        dir=$("$ROOT/cmake/win-toolchain.sh" $arch --dir) || dir=""
        if [ -n "$dir" ] && [ -f "$dir/READY" ]; then
            WIN_ARGS+=("-DWIN_TOOLCHAIN_DIR_$arch=$dir")
            continue
        fi
        left=0
        if [ "$budget" -gt 0 ]; then
            left=$(((deadline - $(date +%s)) / 60))
            if [ "$left" -lt 1 ]; then
                skipped+=("$arch")
                continue
            fi
        fi
        status=0
        dir=$(CARDBRIDGE_WIN_BUDGET_MIN=$left "$ROOT/cmake/win-toolchain.sh" $arch) || status=$?
        case $status in
        0) WIN_ARGS+=("-DWIN_TOOLCHAIN_DIR_$arch=$dir") ;;
        124) skipped+=("$arch") ;;
        *) failed+=("$arch") ;;
        esac
    done
    if [ ${#failed[@]} -ne 0 ]; then
        echo "*** Windows toolchain failed (${failed[*]}): the Windows stage cannot run (see above) ***" >&2
        WIN_ARGS+=("-DWIN_FAIL_REASON=cmake/win-toolchain.sh ${failed[*]} failed; its output is in the log of ./project.sh")
    elif [ ${#skipped[@]} -ne 0 ]; then
        reason="the Windows toolchain (${skipped[*]}) did not finish within the budget of $budget min"
        reason+=" for both architectures (CARDBRIDGE_WIN_BUDGET_MIN); the next run goes on with it"
        echo "*** Windows stage skipped for ${skipped[*]}: $reason ***" >&2
        WIN_ARGS+=("-DWIN_SKIP_REASON=$reason")
    fi
}

# The functions below also run as test stages, where `set -e` does not reach into them:
# each step that may fail is chained.
# build [CMAKE ARGUMENTS]: the normal tree (the Windows stage's arguments from windows_stage).
build() {
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
        cmake --build "$BUILD" -j "$(nproc)"
}

# build_sanitized TREE address|thread [TARGET]: a clang tree with the sanitizers.
build_sanitized() {
    cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSANITIZE="$2" >/dev/null &&
        cmake --build "$1" -j "$(nproc)" ${3:+--target "$3"}
}

unit_tests() {
    build "${WIN_ARGS[@]}" && install_browser_kit "$BUILD" &&
        (cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
}

# Every test once more, and each fuzz target for FUZZ_SECONDS (20; label "fuzz").
asan_tests() {
    build_sanitized "$ASAN_BUILD" address && install_browser_kit "$ASAN_BUILD" &&
        (cd "$ASAN_BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
}

# The tests of code that runs on several threads (label "threads").
tsan_tests() {
    build_sanitized "$TSAN_BUILD" thread thread-tests &&
        (cd "$TSAN_BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 300 -L threads)
}

# stage NAME COMMAND...: runs one stage of the test run and notes how it went.
failed_stages=()
stage() {
    local name=$1 start=$SECONDS
    shift
    echo "=== $name"
    if "$@"; then
        echo "=== $name: passed ($((SECONDS - start)) s)"
    else
        echo "=== $name: FAILED ($((SECONDS - start)) s)"
        failed_stages+=("$name")
    fi
}

# Runs every fuzz target for $1 seconds, FUZZ_PARALLEL (4) side by side, and prints a line per
# target with its executions per second, then the machine's load (the rates depend on it).
fuzz_all() {
    local seconds=$1 targets=() dir name status=0
    local parallel=${FUZZ_PARALLEL:-4}
    [ "$parallel" -gt "$(nproc)" ] && parallel=$(nproc)
    build_sanitized "$ASAN_BUILD" address || return 1
    for dir in "$ROOT"/fuzz/*/corpus; do
        name=$(basename "$(dirname "$dir")")
        [ -x "$ASAN_BUILD/bin/fuzz-$name" ] && targets+=("$name")
    done
    echo "fuzzing ${#targets[@]} targets for $seconds s each, $parallel at a time" \
        "(work folders: $ASAN_BUILD/fuzz-runs)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
    mkdir -p "$ASAN_BUILD/tmp"
    printf '%s\n' "${targets[@]}" | TMPDIR="$ASAN_BUILD/tmp" xargs -P "$parallel" -I{} \
        "$ROOT/fuzz/run-target.sh" "$ASAN_BUILD/bin/fuzz-{}" "$ROOT/fuzz/{}" \
        "$ASAN_BUILD/fuzz-runs/{}" "$seconds" || status=1
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    return $status
}

case "${1:-}" in
demo)
    install_packages
    build
    "$ROOT/testkit/demo.sh" "$BUILD"
    ;;
test)
    install_packages
    ensure_node
    ensure_locale
    windows_stage 50
    stage "unit tests" unit_tests
    stage "ASan+UBSan: unit tests and fuzz targets" asan_tests
    stage "TSan: thread tests" tsan_tests
    if [ ${#failed_stages[@]} -ne 0 ]; then
        printf 'failed: %s\n' "${failed_stages[@]}" >&2
        exit 1
    fi
    ;;
fuzz)
    seconds=${2:-60}
    if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
        echo "usage: $0 fuzz [SECONDS]" >&2
        exit 2
    fi
    install_packages
    fuzz_all "$seconds"
    ;;
bridge)
    install_packages
    build
    echo "Starting cardbridge with the emulated maker's reader (USB 0483:5750). Open the demo page"
    echo "it names below in a browser on this machine and press ReadCard; Ctrl+C stops it."
    echo "Options after 'bridge' go to cardbridge (cardbridge --help)."
    exec "$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/cardbridge" "${@:2}"
    ;;
package)
    install_packages
    build
    rm -f "$BUILD"/*.deb
    (cd "$BUILD" && cpack -G DEB)
    echo "lintian:"
    lintian --fail-on error "$BUILD"/*.deb
    ;;
windows)
    install_packages
    windows_stage 0
    build "${WIN_ARGS[@]}"
    echo "Windows programs and DLLs: $BUILD/win/x64/bin and $BUILD/win/x86/bin"
    ;;
*)
    echo "usage: $0 demo|test|fuzz [SECONDS]|bridge [cardbridge options]|windows|package" >&2
    exit 2
    ;;
esac
