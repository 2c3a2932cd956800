#!/usr/bin/env bash
# Runs one CardProbe test under wine in Xvfb.
#   run_wine_test.sh setup    <bin> <prefix>            create the shared prefix
#   run_wine_test.sh ordinals <bin> <prefix> <objdump>  check the import/export tables
#   run_wine_test.sh <group>  <bin> <prefix> <shots>    run a driver group
# Prints PASS or FAIL as its last line; the exit code follows it.
set -uo pipefail
what=$1 bin=$2 prefix=$3 extra=${4:-}

. "$(dirname "$0")/../wine_env.sh"

# Ends this prefix's wine processes so the next test starts clean.
stop_wine() { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }

# Bump the stamp when the set-up changes so that existing prefixes are redone.
stamp=$prefix/.cardprobe-setup-4

case $what in
setup)
    # Dialog fonts mapped to an installed CJK font, and a virtual desktop:
    # without a window manager wine waits 2 s for every window it hides.
    [ -f "$stamp" ] && { echo "PASS $what (prefix ready)"; exit 0; }
    rm -rf "$prefix"
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
        wine wineboot -i >/dev/null 2>&1
        # A Windows user has a temporary folder; a fresh prefix has only its name.
        wine cmd /c "if not exist %TEMP% mkdir %TEMP%" >/dev/null 2>&1
        for font in "MS Shell Dlg" "MS Shell Dlg 2" Tahoma SimSun NSimSun "宋体" "Microsoft YaHei"; do
            wine reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v "$font" \
                /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1 || exit 1
        done
        wine reg add "HKCU\\Software\\Wine\\Explorer" /v Desktop /d Default /f >/dev/null 2>&1 &&
        wine reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d 1024x768 /f \
            >/dev/null 2>&1 || exit 1
        wineserver -w' || fail "wine prefix set-up"
    [ -f "$prefix/system.reg" ] || fail "no prefix created"
    grep -q 'WenQuanYi Micro Hei' "$prefix/user.reg" || fail "font replacements not stored"
    [ -n "$(find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -name Temp -type d)" ] ||
        fail "no temporary folder in the prefix"
    grep -q '"Default"="1024x768"' "$prefix/user.reg" || fail "virtual desktop not stored"
    touch "$stamp"
    echo "PASS $what"
    ;;
ordinals)
    objdump=$extra
    imports=$("$objdump" -p "$bin/CardProbe.exe") || fail "objdump CardProbe.exe"
    block=$(echo "$imports" | sed -n '/DLL Name: NVCA_IDCard.dll/,/^$/p')
    [ -n "$block" ] || fail "CardProbe.exe does not import NVCA_IDCard.dll"
    for n in 1 2 3 4 5 6; do
        grep -Eq "^\s+8000000000000+$n\s+0*$n\s+<none>$" <<<"$block" ||
            fail "ordinal $n not imported by ordinal only"
    done
    [ "$(echo "$block" | grep -c '<none>')" -eq 6 ] || fail "imports other than ordinals 1 to 6"
    exports=$("$objdump" -p "$bin/NVCA_IDCard.dll") || fail "objdump NVCA_IDCard.dll"
    # Here-strings, not pipes: grep -q leaves early, and under pipefail the writer's
    # SIGPIPE would count as a failure.
    grep -Eq 'Export Address Table\s+0+6$' <<<"$exports" || fail "stand-in does not export 6 entries"
    grep -Eq '\[Name Pointer/Ordinal\] Table\s+0+$' <<<"$exports" || fail "stand-in exports names"
    echo "PASS $what"
    ;;
*)
    [ -f "$stamp" ] || fail "wine prefix not set up"
    shots=$extra
    mkdir -p "$shots"
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    export CARDPROBE_TEST_GROUP=$what CARDPROBE_BIN=$bin CARDPROBE_SHOTS=$shots CARDPROBE_OUT=$out
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        if [ "$CARDPROBE_TEST_GROUP" = screenshot ]; then
            rm -f "$CARDPROBE_SHOTS"/*.ready "$CARDPROBE_SHOTS"/*.done "$CARDPROBE_SHOTS"/*.png
            wine "$CARDPROBE_BIN/cardprobe_driver.exe" screenshot "$CARDPROBE_SHOTS" >"$CARDPROBE_OUT" 2>&1 &
            driver=$!
            # The driver asks for each screenshot with a marker file and waits.
            for name in filled menu; do
                for _ in $(seq 600); do
                    [ -f "$CARDPROBE_SHOTS/$name.ready" ] && break
                    kill -0 $driver 2>/dev/null || break
                    sleep 0.1
                done
                [ -f "$CARDPROBE_SHOTS/$name.ready" ] || break
                import -window root "$CARDPROBE_SHOTS/cardprobe-$name.png"
                touch "$CARDPROBE_SHOTS/$name.done"
            done
            wait $driver
        else
            wine "$CARDPROBE_BIN/cardprobe_driver.exe" "$CARDPROBE_TEST_GROUP" >"$CARDPROBE_OUT" 2>&1
        fi
        code=$?
        wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
        exit $code'
    code=$?
    # Windows console lines end in CR LF.
    sed -i 's/\r$//' "$out"
    # wine adds its own notes on stderr; the driver's lines are what count.
    grep -v -e '^wine: ' -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-architecture' \
        -e 'apt-get install wine32' -e '^it looks like' -e '^execute "dpkg' "$out"
    last=$(grep -E '^(PASS|FAIL) ' "$out" | tail -n 1)
    if [ "$code" -ne 0 ] || [ "$last" != "PASS $what" ]; then
        echo "FAIL $what (driver exit code $code)"
        exit 1
    fi
    if [ "$what" = screenshot ]; then
        for name in filled menu; do
            identify "$shots/cardprobe-$name.png" >/dev/null 2>&1 || fail "no screenshot $name"
            echo "screenshot: $shots/cardprobe-$name.png"
        done
    fi
    echo "PASS $what"
    ;;
esac
