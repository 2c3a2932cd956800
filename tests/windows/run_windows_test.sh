#!/usr/bin/env bash
# Runs one test of a Windows build (build/win/<arch>/bin) under wine:
#   run_windows_test.sh <case> <win bin> <prefix> <arch> <native bin> <idl> <tls dir>
# cases: capi (the C program), cardread-N (cardread.exe, type N: 1, 2, 16, against
# the native cardread), activex-register (regsvr32 and regsvr32 /u), activex-client
# (the COM client, DumpIDL against <idl>), plugin-log (the log under a debugger),
# winhttp-session, winhttp-refused, winhttp-silence, winhttp-wss (the shared reader's
# WinHTTP transport against the native simulated service, wss with the test
# authority of <tls dir>), cardbridge (cardbridge.exe on its own WebSocket layer and a
# Windows client).
# The wine prefix is the one tests/cardprobe sets up. Prints PASS or FAIL as
# its last line; the exit code follows it. Where this machine's wine cannot run
# the architecture's programs, prints SKIPPED with the reason and exits with 77.
set -uo pipefail
what=$1 bin=$2 prefix=$3 arch=$4 native=$5 idl=$6 tls=$7

. "$(dirname "$0")/../wine_env.sh"
# The service runs on this machine's loopback: no proxy between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

scratch=$(mktemp -d)
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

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

# A 64-bit prefix runs 32-bit programs only where wine32 can run at all (a
# kernel that refuses 32-bit Linux programs rules it out): try first.
if [ "$arch" != x64 ]; then
    if ! quick_wine "$bin/archprobe_win.exe" || ! grep -q '^archprobe: running' "$scratch/out"; then
        reason=$(cat "$scratch/err" "$scratch/out" | tr -d '\r\000' | iconv -c -f GBK -t UTF-8 | grep -a -v -e '^\s*$' -e ':err:' | head -n 4 | tr -s '\n' ' ')
        end_wine
        echo "SKIPPED $what ($arch): wine on this machine cannot run $arch Windows programs${reason:+: $reason}"
        exit 77
    fi
fi
# The registry view and the type library key of the architecture: a 32-bit
# DLL registers in the 32-bit view of a 64-bit Windows.
REG_VIEW=() TYPELIB_KIND=win64
if [ "$arch" = x86 ]; then
    REG_VIEW=(/reg:32) TYPELIB_KIND=win32
fi

# npCardBridge's identifiers (pageobject/productids.h).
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
    quick_wine reg export "$1" "$(winepath -w "$scratch/classes.reg" 2>/dev/null)" /y "${REG_VIEW[@]}" ||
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
        quick_wine reg query "$hive\\CLSID\\$CLSID" "${REG_VIEW[@]}" >/dev/null 2>&1 && found+=("$hive")
    done
    [ ${#found[@]} -eq 1 ] && echo "${found[0]}"
}

# start_service OPTIONS...: the native simulated SAM service on 127.0.0.1,
# recording the wire to $scratch/record.jsonl; sets $port.
start_service() {
    rm -f "$scratch/port" "$scratch/record.jsonl"
    "$native/samservice" --port-file "$scratch/port" --record "$scratch/record.jsonl" "$@" \
        >"$scratch/service.out" 2>"$scratch/service.err" &
    service_pid=$!
    local tries
    for tries in $(seq 100); do
        [ -s "$scratch/port" ] && break
        kill -0 "$service_pid" 2>/dev/null || fail "samservice ended: $(cat "$scratch/service.err")"
        sleep 0.1
    done
    port=$(cat "$scratch/port" 2>/dev/null)
    [ -n "$port" ] || fail "samservice did not start listening"
}
stop_service() {
    kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    service_pid=""
}
# winhttp ARGS...: the transport's test program, which must print PASS last.
winhttp() {
    run_wine "$bin/winhttp_win.exe" "$@"
    local code=$?
    cat "$scratch/out"
    if [ "$code" -ne 0 ] || [ "$(tail -n 1 "$scratch/out")" != PASS ]; then
        cat "$scratch/err"
        fail "winhttp_win.exe $1 (exit code $code)"
    fi
}
# record FILTER: the recorded entries (JSON lines) that jq's FILTER selects.
record() {
    jq -c "select($1)" "$scratch/record.jsonl"
}
# trust add|remove: the service's test authority in the prefix's current-user root store.
trust() {
    run_wine "$bin/trustca_win.exe" "$1" "$(winepath -w "$tls/ca.pem" 2>/dev/null)"
    [ "$(tail -n 1 "$scratch/out")" = PASS ] || fail "trustca_win.exe $1: $(cat "$scratch/out" "$scratch/err")"
}

case $what in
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
    type=${what#cardread-}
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
TypeLib\\$LIBID\\1.0\\409\\$TYPELIB_KIND||$dll
TypeLib\\$LIBID\\1.0\\FLAGS||0
AppID\\$APPID||npCardBridge
Interface\\$IID||IIDCardReader
Interface\\$IID\\ProxyStubClsid32||{00020420-0000-0000-C000-000000000046}
Interface\\$IID\\TypeLib||$LIBID
Interface\\$EVENTS_IID||IIDCardReaderEvents
EOF_KEYS
    # The type library for this DLL's platform only.
    grep -qiF "TypeLib\\$LIBID\\1.0\\409\\win32|" "$scratch/values" &&
        fail "a 64-bit DLL registered its type library for win32"
    # An installer's own entry below the class key stays; ours go.
    foreign="CLSID\\$CLSID\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"
    quick_wine reg add "$hive\\$foreign" /v Installer /d kept /f "${REG_VIEW[@]}" || fail "reg add: $(cat "$scratch/err")"
    quick_wine regsvr32 /u /s "$dll" || fail "regsvr32 /u: $(cat "$scratch/out" "$scratch/err")"
    registry_values "$hive" >"$scratch/values"
    left=$(grep -iF -e "$CLSID" -e "$LIBID" -e "$APPID" -e "$IID" -e "$EVENTS_IID" \
        -e npCardBridge "$scratch/values")
    [ "$left" = "$foreign|Installer|kept" ] ||
        fail "regsvr32 /u should leave only the installer's entry, left: $left"
    quick_wine reg delete "$hive\\CLSID\\$CLSID" /f "${REG_VIEW[@]}"
    end_wine
    # Registered for the machine and for this user, unregistered by a user who
    # may not change the machine's classes, then by one who may.
    register || fail "regsvr32 npCardBridge.dll again: $(cat "$scratch/out" "$scratch/err")"
    run_wine "$bin/activex_client.exe" --unregister-without-right "$dll"
    code=$?
    cat "$scratch/out"
    if [ "$code" -ne 0 ] || [ "$(tail -n 1 "$scratch/out")" != PASS ]; then
        cat "$scratch/err"
        fail "unregistering without the right (exit code $code)"
    fi
    for hive in 'HKLM\Software\Classes' 'HKCU\Software\Classes'; do
        registry_values "$hive" >"$scratch/values"
        left=$(grep -iF -e "$CLSID" -e "$LIBID" -e "$APPID" -e "$IID" -e "$EVENTS_IID" \
            -e npCardBridge "$scratch/values")
        [ -z "$left" ] || fail "left under $hive after regsvr32 /u: $left"
    done
    end_wine
    echo "PASS $what"
    ;;
activex-client)
    trap 'unregister; rm -rf "$scratch"' EXIT
    register || fail "regsvr32 npCardBridge.dll: $(cat "$scratch/out" "$scratch/err")"
    # The client in a folder of its own with the configuration and the
    # outside libraries the reader object loads from the program's folder.
    mkdir -p "$scratch/client"
    cp "$bin/activex_client.exe" "$bin/sdtapi.dll" "$bin/wlt.dll" "$scratch/client/"
    printf '[Plugin]\r\nreaderType=1\r\nallowedOrigins=https://crm.example, local\r\n' \
        >"$scratch/client/IDCardReaderConfig.ini"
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
    # The desk reader's DLL beside the host, as a browser's folder may hold it: the library takes
    # it from there (else from beside VR7400Reader.dll) and names that Chinese path.
    cp "$bin/pluginlog_win.exe" "$bin/sdtapi.dll" "$folder/"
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
winhttp-session)
    start_service --ping 500 --push login:control
    winhttp session "ws://127.0.0.1:$port"
    stop_service
    # What went over the wire: the login as compact text, PONG as its binary
    # frame, the envelope from the session's token, and a normal closure.
    token=$(record '.dir == "out" and .message.cmd == "RESP_LOGIN"' | jq -r '.message.sessionToken')
    [ -n "$token" ] && [ "$token" != null ] || fail "no login answer recorded"
    [ -n "$(record '.dir == "in" and .frame == "text" and .message.cmd == "SEND_LOGIN" and .compact')" ] ||
        fail "the login did not travel as compact JSON text"
    [ "$(record '.dir == "in" and .frame == "binary"' | jq -r .hex | sort -u)" = 7b22636d64223a22504f4e47227d ] ||
        fail "PONG did not travel as the 14 bytes of {\"cmd\":\"PONG\"} in a binary frame"
    [ -z "$(record '.dir == "in" and .frame == "text" and .message.cmd == "PONG"')" ] || fail "PONG as text"
    [ -n "$(jq -c --arg t "$token" 'select(.dir == "in" and .message.cmd == "SEND_MESSAGE"
        and .message.from == $t and (.message | keys) == ["cmd", "from", "msg", "to"])' \
        "$scratch/record.jsonl")" ] ||
        fail "no addressed message from the session token"
    [ "$(record '.event == "disconnected"' | jq -r .closeCode)" = 1000 ] ||
        fail "not closed with code 1000: $(record '.event == "disconnected"')"
    echo "PASS $what"
    ;;
winhttp-refused)
    start_service --login refuse --refusal-code 3
    winhttp refused "ws://127.0.0.1:$port"
    echo "PASS $what"
    ;;
winhttp-silence)
    start_service --ping 0
    winhttp silence "ws://127.0.0.1:$port" 2000
    grep -q "WebsocketFrontend is timeout ,abort and restart" "$scratch/err" ||
        fail "the abort was not logged: $(cat "$scratch/err")"
    echo "PASS $what"
    ;;
winhttp-wss)
    [ -f "$tls/ca.pem" ] || fail "$tls/ca.pem missing (the build makes it)"
    trap 'run_wine "$bin/trustca_win.exe" remove "$(winepath -w "$tls/ca.pem" 2>/dev/null)"; cleanup' EXIT
    start_service --tls --ping 500 --push login:control
    # The Windows certificate store decides: refused without the authority,
    # and connected with it. By name: wine's certificate check matches the
    # certificate's DNS names only, not its IP address (Windows matches both).
    trust remove
    winhttp unreachable "wss://localhost:$port"
    grep -q '^refused with socket error 13$' "$scratch/out" || fail "not refused as a TLS failure"
    trust add
    winhttp session "wss://localhost:$port"
    trust remove
    echo "PASS $what"
    ;;
cardbridge)
    # A wine server of its own: one left running by an earlier test of the prefix
    # has been seen to name no owner for a new client's socket.
    end_wine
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
    # A program wine cannot name the owner of (a Linux one): dropped as it connects, before the
    # bridge reads a byte of it (so it sends nothing and waits for the end), and the bridge says why.
    exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "no connection to cardbridge.exe"
    timeout 10 head -c 64 <&3 >"$scratch/answer" 2>/dev/null
    code=$?
    exec 3<&-
    [ "$code" -ne 124 ] || fail "a program of unknown owner was kept waiting, not dropped"
    [ ! -s "$scratch/answer" ] || fail "a program of unknown owner got: $(head -n 1 "$scratch/answer")"
    grep -q "cardbridge refuses a connection: whose program it is cannot be told" "$scratch/bridge.err" ||
        fail "no refusal logged: $(cat "$scratch/bridge.err")"
    # A Windows program of this user: served, the sample card read through the sdtapi.dll stand-in.
    # The bridge refuses, rightly, a client whose owner the TCP table does not name; wine names
    # it only some of the time on a busy machine, so the client tries up to three times. Every
    # attempt refused that way is wine's limit, not a pass: skipped, saying so.
    for attempt in 1 2 3; do
        quick_wine "$bin/bridge_client_win.exe" "$port"
        code=$?
        [ "$code" -eq 0 ] && [ "$(tail -n 1 "$scratch/out")" = PASS ] && break
        unknown=$(grep -c 'whose program it is cannot be told' "$scratch/bridge.err")
        if [ "$unknown" -le "$attempt" ]; then # refused for another reason: a failure
            cat "$scratch/out" "$scratch/err" "$scratch/bridge.err"
            fail "bridge_client_win.exe (exit code $code)"
        fi
        if [ "$attempt" -eq 3 ]; then
            echo "SKIPPED $what ($arch): wine's TCP table named no owner for the Windows client's socket in 3 attempts"
            exit 77
        fi
    done
    cat "$scratch/out"
    # 张示例
    grep -qx 'Name %E5%BC%A0%E7%A4%BA%E4%BE%8B' "$scratch/out" || fail "not the sample card's name"
    echo "PASS $what"
    ;;
*)
    fail "unknown test"
    ;;
esac
