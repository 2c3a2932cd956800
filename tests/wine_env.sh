# Sourced by the runners of wine tests (tests/cardprobe, tests/windows): the
# environment of the shared 64-bit wine prefix and the failure line. Expects
# $what (the test) and $prefix (the prefix folder).
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Chinese Windows: wine's ANSI code page follows the locale (936 for zh_CN).
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
unset DISPLAY

fail() { echo "FAIL $what: $*"; exit 1; }

command -v locale >/dev/null && locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$' ||
    fail "locale zh_CN.UTF-8 missing (./project.sh test generates it)"
