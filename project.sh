#!/usr/bin/env bash
# Set-up, build and run in one step on a fresh Debian 12 machine.
#   ./project.sh demo   read the sample card and print the record
#   ./project.sh test   run the whole test suite, the Windows build under wine included
#   ./project.sh windows  build everything, the Windows build included (build/win/bin)
# The Windows build needs a Qt and libusb cross-built for it: cmake/win-toolchain.sh
# makes them once into a cache outside the tree (see README.md, "Windows").
# CARDBRIDGE_WINDOWS=skip leaves the Windows stage out, and so does a first
# toolchain build that outlasts its budget (CARDBRIDGE_WIN_BUDGET_MIN, 50 for
# test); ctest then reports the stage as skipped.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}

PACKAGES=(
    # build
    build-essential cmake ninja-build pkg-config
    qtbase5-dev libqt5websockets5-dev libusb-1.0-0-dev
    # USB emulation
    umockdev libumockdev-dev libglib2.0-dev
    # fonts for the card image
    fonts-noto-cjk fonts-wqy-microhei fonts-ocr-b fontconfig
    # Windows test dialog under wine
    mingw-w64 wine wine64 xvfb xauth xdotool imagemagick locales
    # Windows build: Qt and libusb cross-built from Debian's sources
    g++-mingw-w64-x86-64-posix dpkg-dev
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

ensure_locale() {
    # The Windows dialog targets code page 936; wine takes it from the zh_CN locale.
    if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
        grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
        $sudo locale-gen >/dev/null
    fi
}

# Arguments that turn the Windows stage on (or say why it is off), building the
# toolchain on the first run within a budget of minutes (0: none; the variable
# CARDBRIDGE_WIN_BUDGET_MIN overrides it). The first build of the toolchain is
# long (README.md, "Windows"): the budget of `test` keeps a CI run inside its
# limit on 2 cores. When the budget is used up, the Windows stage is skipped,
# loudly, and the next run goes on with the toolchain where it stopped.
windows_stage() {
    local budget=${CARDBRIDGE_WIN_BUDGET_MIN:-$1}
    WIN_ARGS=(-DWIN_TOOLCHAIN_DIR= -DWIN_SKIP_REASON= -DWIN_FAIL_REASON=)
    case "${CARDBRIDGE_WINDOWS:-on}" in
    skip | off | 0)
        echo "*** Windows stage skipped: CARDBRIDGE_WINDOWS=$CARDBRIDGE_WINDOWS ***" >&2
        WIN_ARGS+=("-DWIN_SKIP_REASON=CARDBRIDGE_WINDOWS=$CARDBRIDGE_WINDOWS was set")
        return 0
        ;;
    esac
    local dir status=0 reason
    dir=$(CARDBRIDGE_WIN_BUDGET_MIN=$budget "$ROOT/cmake/win-toolchain.sh") || status=$?
    case $status in
    0)
        WIN_ARGS+=("-DWIN_TOOLCHAIN_DIR=$dir")
        ;;
    124)
        reason="the Windows toolchain did not finish within its budget of $budget min"
        reason+=" (CARDBRIDGE_WIN_BUDGET_MIN); the next run goes on with it"
        echo "*** Windows stage skipped: $reason ***" >&2
        WIN_ARGS+=("-DWIN_SKIP_REASON=$reason")
        ;;
    *)
        echo "*** Windows toolchain failed: the Windows stage cannot run (see above) ***" >&2
        WIN_ARGS+=("-DWIN_FAIL_REASON=cmake/win-toolchain.sh failed; its output is in the log of ./project.sh")
        ;;
    esac
}

build() {
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$BUILD" -j "$(nproc)"
}

case "${1:-}" in
demo)
    install_packages
    build
    "$ROOT/testkit/demo.sh" "$BUILD"
    ;;
test)
    install_packages
    ensure_locale
    windows_stage 50
    build "${WIN_ARGS[@]}"
    cd "$BUILD"
    ctest --output-on-failure -j "$(nproc)" --timeout 300
    ;;
windows)
    install_packages
    windows_stage 0
    build "${WIN_ARGS[@]}"
    echo "Windows programs and DLLs: $BUILD/win/bin"
    ;;
*)
    echo "usage: $0 demo|test|windows" >&2
    exit 2
    ;;
esac
