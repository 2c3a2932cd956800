#!/usr/bin/env bash
# Set-up, build and run in one step on a fresh Debian 12 machine.
#   ./project.sh demo     read the sample card and print the record
#   ./project.sh test     run the whole test suite
#   ./project.sh bridge   start cardbridge with the emulated reader, for a browser on this machine
#   ./project.sh package  make the Debian packages in build/ and check them with lintian
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}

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
    # the bridge's demo page in a real browser
    chromium
    # the Debian packages: dependencies from the binaries, manual pages, checks
    dpkg-dev file help2man lintian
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
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
}

install_browser_kit() {
    # playwright-core for the browser test, into the build tree, exactly as locked. It drives
    # Debian's chromium and never downloads a browser. Without it that test fails and says why.
    local kit=$BUILD/browser-kit src=$ROOT/tests/bridge/browser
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
    # The Windows dialog targets code page 936; wine takes it from the zh_CN locale.
    if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
        grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
        $sudo locale-gen >/dev/null
    fi
}

build() {
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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
    ensure_node
    ensure_locale
    build
    install_browser_kit
    cd "$BUILD"
    ctest --output-on-failure -j "$(nproc)" --timeout 300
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
*)
    echo "usage: $0 demo|test|bridge|package [cardbridge options]" >&2
    exit 2
    ;;
esac
