#!/usr/bin/env bash
# Runs one test of the Windows build (build/win/bin) under wine.
#   run_windows_test.sh exports    <win bin> <prefix> <objdump>     export tables
#   run_windows_test.sh capi       <win bin> <prefix>               the C program
#   run_windows_test.sh cardread-N <win bin> <prefix> <native bin>  cardread.exe, type N (1, 2, 16)
# The wine prefix is the one tests/cardprobe sets up. Prints PASS or FAIL as
# its last line; the exit code follows it.
set -uo pipefail
what=$1 bin=$2 prefix=$3 extra=${4:-}

. "$(dirname "$0")/../wine_env.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# wine <program> <args...>: runs a Windows program of the build, bounded, and
# ends the prefix's wine processes after it. Output without CR, wine's own
# notes dropped.
run_wine() {
    local code
    timeout 120 wine "$@" >"$scratch/out" 2>"$scratch/err"
    code=$?
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    sed -i 's/\r$//' "$scratch/out" "$scratch/err"
    sed -i -e '/^wine: /d' -e '/wine32 is missing/d' -e '/multiarch needs/d' \
        -e '/dpkg --add-architecture/d' -e '/apt-get install wine32/d' -e '/^it looks like/d' \
        -e '/^execute "dpkg/d' "$scratch/err"
    return $code
}

# The names a DLL must export, one table for every DLL of the Windows build.
declare -A EXPORTS=(
    [VR7400Reader.dll]="VR7400_OpenDevice VR7400_CloseDevice VR7400_GetDeviceStatus VR7400_ReadCard VR7400_GetCardInfo"
    [sdtapi.dll]="SDT_OpenPort SDT_ClosePort SDT_GetSAMStatus SDT_GetSAMID SDT_GetSAMIDToStr SDT_StartFindIDCard SDT_SelectIDCard SDT_ReadBaseMsg SDT_ReadBaseFPMsg SDT_ReadNewAppMsg SDT_ReadBaseMsgToFile SDT_ReadBaseFPMsgToFile"
    [jlsdtapi.dll]="SDT_OpenPort SDT_ClosePort SDT_GetSAMStatus SDT_StartFindIDCard SDT_SelectIDCard SDT_ReadBaseMsg SDT_ReadBaseFPMsg SDT_ReadNewAppMsg SDT_GetSAMIDToStr"
    [wlt.dll]="unpack"
)

# Exported names of a DLL, from the name pointer table of objdump -p.
exported_names() {
    "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -nE 's/^\s+\[\s*[0-9]+\]\s+(\S+)$/\1/p'
}

case $what in
exports)
    objdump=$extra
    for dll in "${!EXPORTS[@]}"; do
        [ -f "$bin/$dll" ] || fail "$dll not built"
        names=$(exported_names "$bin/$dll") || fail "objdump $dll"
        for name in ${EXPORTS[$dll]}; do
            grep -qx "$name" <<<"$names" || fail "$dll does not export $name by name"
        done
    done
    # The C functions undecorated, and the reader classes with their members.
    names=$(exported_names "$bin/VR7400Reader.dll")
    for class in VR7400Reader VR7400HidReader VR7400ReaderSdt VR7400ReaderRouton FileReader; do
        grep -q "^_ZN${#class}${class}C[12]E" <<<"$names" || fail "no constructor of $class exported"
    done
    grep -qx '_ZNK12VR7400Reader7getNameEv' <<<"$names" || fail "VR7400Reader::getName not exported"
    # The program imports the functions by name from the DLL.
    "$objdump" -p "$bin/capi_win.exe" | sed -n '/DLL Name: VR7400Reader.dll/,/^$/p' |
        grep -q 'VR7400_GetCardInfo' || fail "capi_win.exe does not import VR7400_GetCardInfo by name"
    echo "PASS $what"
    ;;
capi)
    run_wine "$bin/capi_win.exe"
    code=$?
    cat "$scratch/out"
    last=$(tail -n 1 "$scratch/out")
    if [ "$code" -ne 0 ] || [ "$last" != PASS ]; then
        cat "$scratch/err"
        fail "capi_win.exe (exit code $code)"
    fi
    echo "PASS $what"
    ;;
cardread-*)
    type=${what#cardread-} native=$extra
    # The same card through both builds; the file reader deletes its files,
    # so each build writes its own.
    if [ "$type" = 16 ]; then
        mkdir -p "$scratch/native"
        native_param=$("$native/cardkit-files" --dir "$scratch/native") || fail "native cardkit-files"
        run_wine "$bin/cardkit-files.exe" --dir "$(winepath -w "$scratch" 2>/dev/null)" ||
            fail "cardkit-files.exe: $(cat "$scratch/err")"
        windows_param=$(cat "$scratch/out")
    else
        native_param='{"port":-1}' windows_param='{"port":-1}'
    fi
    timeout 60 "$native/cardread" read --json --type "$type" --param "$native_param" \
        >"$scratch/native.json" 2>"$scratch/native.err" ||
        fail "native cardread: $(cat "$scratch/native.err")"
    run_wine "$bin/cardread.exe" read --json --type "$type" --param "$windows_param"
    code=$?
    cp "$scratch/out" "$scratch/windows.json"
    if [ "$code" -ne 0 ]; then
        cat "$scratch/err"
        fail "cardread.exe exit code $code"
    fi
    # The photo file and its JPEG encoding belong to each platform; every
    # other field must match. The file reader has its photo in a file of its
    # own and writes none: both builds then name none.
    if grep -q '"photoFile": "",$' "$scratch/native.json"; then
        grep -q '"photoFile": "",$' "$scratch/windows.json" ||
            fail "a photo file named though none was written: $(grep photoFile "$scratch/windows.json")"
    else
        grep -q '"photoFile": "[A-Za-z]:[\\/].*vr7400.bmp",$' "$scratch/windows.json" ||
            fail "no Windows photo path: $(grep photoFile "$scratch/windows.json")"
    fi
    grep -q '"picture": "/9j/' "$scratch/windows.json" || fail "no Base64 JPEG photo"
    grep -q '"name": "张示例"' "$scratch/windows.json" || fail "name missing or garbled"
    if ! diff <(grep -v -e '"photoFile"' -e '"picture"' "$scratch/native.json") \
        <(grep -v -e '"photoFile"' -e '"picture"' "$scratch/windows.json"); then
        fail "cardread.exe and the native cardread disagree (diff above)"
    fi
    echo "PASS $what"
    ;;
*)
    fail "unknown test"
    ;;
esac
