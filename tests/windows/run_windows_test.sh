#!/usr/bin/env bash
# Runs one test of the Windows build (build/win/bin) under wine.
#   run_windows_test.sh exports    <win bin> <prefix> <objdump>     export tables
#   run_windows_test.sh capi       <win bin> <prefix>               the C program
#   run_windows_test.sh cardread-N <win bin> <prefix> <native bin>  cardread.exe, type N (1, 2, 16)
#   run_windows_test.sh activex-register <win bin> <prefix>         regsvr32 and regsvr32 /u
#   run_windows_test.sh activex-client <win bin> <prefix> <idl>     the COM client, DumpIDL
#   run_windows_test.sh plugin-log <win bin> <prefix>               the log under a debugger
#   run_windows_test.sh cardbridge <win bin> <prefix>               cardbridge.exe and a client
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

# As run_wine, for many short programs in a row: the wine server stays up
# between them (stopping it costs seconds each time); the caller ends it.
quick_wine() {
    local code
    timeout 60 wine "$@" >"$scratch/out" 2>"$scratch/err"
    code=$?
    sed -i 's/\r$//' "$scratch/out" "$scratch/err"
    return $code
}

end_wine() {
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
}

# npCardBridge's identifiers (plugin/productids.h).
CLSID={E0138154-0001-4140-8B62-D5722C4CDAB4}
IID={55DBFC4A-F952-418A-A42A-B937AEFADC61}
EVENTS_IID={9DE5F03F-82A3-417A-A2F9-7AF063F4ACED}
LIBID={92140F13-BCF7-4F1A-B413-E30B9F42D497}
APPID={B56AFF78-5551-4642-B6A9-EFA362062408}

register() {
    run_wine regsvr32 /s "$(winepath -w "$bin/npCardBridge.dll" 2>/dev/null)"
}

# Undoes register, for the EXIT trap.
unregister() {
    timeout 60 wine regsvr32 /u /s "$(winepath -w "$bin/npCardBridge.dll" 2>/dev/null)" >/dev/null 2>&1
    end_wine
}

# registry_values HIVE: every value below HIVE (a classes root) as lines
# "key|name|data" (the default value's name empty), from one export.
registry_values() {
    quick_wine reg export "$1" "$(winepath -w "$scratch/classes.reg" 2>/dev/null)" /y ||
        fail "reg export $1: $(cat "$scratch/err")"
    iconv -f UTF-16 -t UTF-8 "$scratch/classes.reg" | tr -d '\r' | awk '
        /^\[/ { key = substr($0, 2, length($0) - 2); sub(/^[^\\]*\\[^\\]*\\[^\\]*\\/, "", key); next }
        /^@=/ { name = ""; data = substr($0, 3) }
        /^"/ { split_at = index($0, "\"="); name = substr($0, 2, split_at - 2); data = substr($0, split_at + 2) }
        /^(@|")/ {
            if (data ~ /^".*"$/) { data = substr(data, 2, length(data) - 2); gsub(/\\\\/, "\\", data) }
            print key "|" name "|" data
        }'
}

# The classes root the registration went to: machine (elevated) or this user.
registered_hive() {
    local hive found=()
    for hive in 'HKLM\Software\Classes' 'HKCU\Software\Classes'; do
        quick_wine reg query "$hive\\CLSID\\$CLSID" >/dev/null 2>&1 && found+=("$hive")
    done
    [ ${#found[@]} -eq 1 ] && echo "${found[0]}"
}

# The names a DLL must export, one table for every DLL of the Windows build.
declare -A EXPORTS=(
    [VR7400Reader.dll]="VR7400_OpenDevice VR7400_CloseDevice VR7400_GetDeviceStatus VR7400_ReadCard VR7400_GetCardInfo"
    [sdtapi.dll]="SDT_OpenPort SDT_ClosePort SDT_GetSAMStatus SDT_GetSAMID SDT_GetSAMIDToStr SDT_StartFindIDCard SDT_SelectIDCard SDT_ReadBaseMsg SDT_ReadBaseFPMsg SDT_ReadNewAppMsg SDT_ReadBaseMsgToFile SDT_ReadBaseFPMsgToFile"
    [jlsdtapi.dll]="SDT_OpenPort SDT_ClosePort SDT_GetSAMStatus SDT_StartFindIDCard SDT_SelectIDCard SDT_ReadBaseMsg SDT_ReadBaseFPMsg SDT_ReadNewAppMsg SDT_GetSAMIDToStr"
    [wlt.dll]="unpack"
    [npCardBridge.dll]="NP_GetEntryPoints NP_Initialize NP_Shutdown DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer DumpIDL"
)
# Names a DLL must not export on Windows.
declare -A NOT_EXPORTED=(
    [npCardBridge.dll]="NP_GetMIMEDescription NP_GetValue"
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
        for name in ${NOT_EXPORTED[$dll]:-}; do
            grep -qx "$name" <<<"$names" && fail "$dll exports $name, which Windows browsers do not use"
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
activex-register)
    dll=$(winepath -w "$bin/npCardBridge.dll" 2>/dev/null)
    trap 'unregister; rm -rf "$scratch"' EXIT
    register || fail "regsvr32 npCardBridge.dll: $(cat "$scratch/out" "$scratch/err")"
    hive=$(registered_hive) || fail "no class key under HKLM or HKCU\\Software\\Classes"
    echo "registered under $hive"
    registry_values "$hive" >"$scratch/values"
    # key|value name (empty: default)|data
    while IFS= read -r expected; do
        grep -qixF "$expected" "$scratch/values" ||
            fail "not registered: $expected; found: $(grep -iF "$CLSID" "$scratch/values" | head -20)"
    done <<EOF_KEYS
CLSID\\$CLSID||IDCardReader Class
CLSID\\$CLSID|AppID|$APPID
CLSID\\$CLSID\\InprocServer32||$dll
CLSID\\$CLSID\\InprocServer32|ThreadingModel|Apartment
CLSID\\$CLSID\\ProgID||npCardBridge.IDCardReader.1
CLSID\\$CLSID\\VersionIndependentProgID||npCardBridge.IDCardReader
CLSID\\$CLSID\\TypeLib||$LIBID
CLSID\\$CLSID\\Version||1.0
npCardBridge.IDCardReader\\CLSID||$CLSID
npCardBridge.IDCardReader\\CurVer||npCardBridge.IDCardReader.1
npCardBridge.IDCardReader.1\\CLSID||$CLSID
TypeLib\\$LIBID\\1.0||npCardBridge 1.0 Type Library
TypeLib\\$LIBID\\1.0\\409\\win64||$dll
TypeLib\\$LIBID\\1.0\\FLAGS||0
AppID\\$APPID||npCardBridge
Interface\\$IID||IIDCardReader
Interface\\$IID\\ProxyStubClsid32||{00020420-0000-0000-C000-000000000046}
Interface\\$IID\\TypeLib||$LIBID
Interface\\$EVENTS_IID||IIDCardReaderEvents
EOF_KEYS
    # An installer's own entry below the class key stays; ours go.
    foreign="CLSID\\$CLSID\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"
    quick_wine reg add "$hive\\$foreign" /v Installer /d kept /f || fail "reg add: $(cat "$scratch/err")"
    quick_wine regsvr32 /u /s "$dll" || fail "regsvr32 /u: $(cat "$scratch/out" "$scratch/err")"
    registry_values "$hive" >"$scratch/values"
    left=$(grep -iF -e "$CLSID" -e "$LIBID" -e "$APPID" -e "$IID" -e "$EVENTS_IID" \
        -e npCardBridge "$scratch/values")
    [ "$left" = "$foreign|Installer|kept" ] ||
        fail "regsvr32 /u should leave only the installer's entry, left: $left"
    quick_wine reg delete "$hive\\CLSID\\$CLSID" /f
    end_wine
    echo "PASS $what"
    ;;
activex-client)
    idl=$extra
    trap 'unregister; rm -rf "$scratch"' EXIT
    register || fail "regsvr32 npCardBridge.dll: $(cat "$scratch/out" "$scratch/err")"
    # The client in a folder of its own with the configuration and the
    # outside libraries the reader object loads from the program's folder.
    mkdir -p "$scratch/client"
    cp "$bin/activex_client.exe" "$bin/sdtapi.dll" "$bin/wlt.dll" "$scratch/client/"
    printf '[Plugin]\r\nreaderType=1\r\n' >"$scratch/client/IDCardReaderConfig.ini"
    # The libraries sdtapi.dll needs come from the build's folder.
    export WINEPATH; WINEPATH=$(winepath -w "$bin" 2>/dev/null)
    run_wine "$scratch/client/activex_client.exe" "$(winepath -w "$bin/npCardBridge.dll" 2>/dev/null)" \
        "$(winepath -w "$scratch/dumped.idl" 2>/dev/null)"
    code=$?
    cat "$scratch/out"
    if [ "$code" -ne 0 ] || [ "$(tail -n 1 "$scratch/out")" != PASS ]; then
        cat "$scratch/err"
        fail "activex_client.exe (exit code $code)"
    fi
    # DumpIDL writes the definition the build compiled the type library from.
    diff "$idl" "$scratch/dumped.idl" || fail "DumpIDL differs from the build's npCardBridge.idl"
    echo "PASS $what"
    ;;
plugin-log)
    folder="$scratch/读卡插件"
    mkdir -p "$folder"
    cp "$bin/pluginlog_win.exe" "$folder/"
    export WINEPATH; WINEPATH=$(winepath -w "$bin" 2>/dev/null)
    run_wine "$folder/pluginlog_win.exe" "$(winepath -w "$bin/npCardBridge.dll" 2>/dev/null)"
    code=$?
    cat "$scratch/out"
    if [ "$code" -ne 0 ] || [ "$(tail -n 1 "$scratch/out")" != PASS ]; then
        cat "$scratch/err"
        fail "pluginlog_win.exe (exit code $code)"
    fi
    echo "PASS $what"
    ;;
cardbridge)
    printf '[Plugin]\r\nreaderType=1\r\n' >"$scratch/IDCardReaderConfig.ini"
    config=$(winepath -w "$scratch/IDCardReaderConfig.ini" 2>/dev/null)
    trap 'end_wine; rm -rf "$scratch"' EXIT
    timeout 120 wine "$bin/cardbridge.exe" --config "$config" --listen 127.0.0.1 --port 0 \
        >"$scratch/bridge.out" 2>"$scratch/bridge.err" &
    port=
    for _ in $(seq 60); do
        port=$(sed -n 's/^cardbridge .* listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/bridge.out")
        [ -n "$port" ] && break
        sleep 1
    done
    [ -n "$port" ] || fail "cardbridge.exe does not listen: $(cat "$scratch/bridge.out" "$scratch/bridge.err")"
    # A program wine cannot name the owner of (a Linux one): refused, and the bridge says why.
    exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "no connection to cardbridge.exe"
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%s\r\n\r\n' "$port" "$port" >&3
    status=$(timeout 30 head -n 1 <&3 | tr -d '\r')
    exec 3<&-
    [ "$status" = "HTTP/1.1 403 Forbidden" ] || fail "a program of unknown owner got: $status"
    grep -q "cardbridge refuses a connection: whose program it is cannot be told" "$scratch/bridge.err" ||
        fail "no refusal logged: $(cat "$scratch/bridge.err")"
    # A Windows program of this user: served, the sample card read through the sdtapi.dll stand-in.
    quick_wine "$bin/bridge_client_win.exe" "$port"
    code=$?
    cat "$scratch/out"
    if [ "$code" -ne 0 ] || [ "$(tail -n 1 "$scratch/out")" != PASS ]; then
        cat "$scratch/err" "$scratch/bridge.err"
        fail "bridge_client_win.exe (exit code $code)"
    fi
    # 张示例
    grep -qx 'Name %E5%BC%A0%E7%A4%BA%E4%BE%8B' "$scratch/out" || fail "not the sample card's name"
    echo "PASS $what"
    ;;
*)
    fail "unknown test"
    ;;
esac
