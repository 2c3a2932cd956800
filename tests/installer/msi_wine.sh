# The install test of run_msi_test.sh, sourced: under wine in PREFIX.
. "$(dirname "${BASH_SOURCE[0]}")/../wine_env.sh"
# Start-menu entries stay in the prefix: no menu files of the desktop outside it.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
fail() { echo "FAIL $what $arch: $*"; exit 1; }

end_wine() { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }
trap 'end_wine; rm -rf "$scratch"' EXIT
winpath() { winepath -w "$1" 2>/dev/null; }

# msiexec ARGS...: msiexec's own result code, checked by the caller.
msiexec() {
    timeout 300 wine msiexec "$@" >"$scratch/msiexec.out" 2>&1
    local code=$?
    end_wine
    return $code
}

# Architectures wine runs here: x64 with wine64; x86 only where a 32-bit program starts. The
# probe needs no DLL, so a broken build of the package's programs fails rather than skips.
if [ "$arch" = x86 ]; then
    mkdir -p "$prefix"
    [ -f "$bin/archprobe_win.exe" ] || fail "no $bin/archprobe_win.exe"
    probe=$(timeout 60 wine "$bin/archprobe_win.exe" 2>/dev/null)
    if ! grep -q '^archprobe: running' <<<"$probe"; then
        end_wine
        echo "SKIPPED $what $arch: this machine's wine cannot run 32-bit programs (no wine32)"
        exit 77
    fi
fi

mkdir -p "$prefix"
[ -f "$prefix/system.reg" ] || { timeout 300 wine wineboot -i >/dev/null 2>&1; end_wine; }
[ -f "$prefix/system.reg" ] || fail "wine prefix $prefix could not be made"
case $arch in x64) folder="$prefix/drive_c/Program Files/CardBridge" ;;
              x86) folder="$prefix/drive_c/Program Files (x86)/CardBridge" ;; esac
installed=$(winpath "$folder")

# reg_value KEY [NAME [VIEW]]: a value's data, or nothing; without NAME the key's default
# value, whose name reg prints in the locale's language and code page ("(Default)",
# "(默认)" in GBK: read as bytes). VIEW (/reg:32, /reg:64) picks a registry view.
reg_value() {
    if [ -n "${2:-}" ]; then
        timeout 60 wine reg query "$1" /v "$2" ${3:-} 2>/dev/null | tr -d '\r' |
            sed -nE "s/^ +$2 +REG_SZ +//p" | head -n 1
    else
        timeout 60 wine reg query "$1" /ve ${3:-} 2>/dev/null | tr -d '\r' |
            LC_ALL=C sed -nE 's/^ +\([^)]*\) +REG_SZ +//p' | head -n 1
    fi
}

# snapshot NAME: the prefix's files and registry, sorted lines.
snapshot() {
    (cd "$prefix/drive_c" && find . -not -path './windows/temp/*' -not -path './users/*/Temp/*' \
        -not -path './windows/Installer' -not -path './windows/Installer/*' -printf '%y %p\n' | sort) >"$scratch/$1.files"
    timeout 120 wine regedit /E "$(winpath "$scratch/$1.reg")" >/dev/null 2>&1
    end_wine
    iconv -f UTF-16 -t UTF-8 "$scratch/$1.reg" | tr -d '\r' | awk '
        /^\[/ { key = $0; print key; next }
        /^(@|")/ { print key " " $0 }' |
        # Wine's own: every start without a display enters its display driver anew
        # (a new adapter key with its error text, a new driver date), and the display
        # and monitor classes with it (seen gone after a removal under load).
        grep -v -E -e '^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video\\' \
            -e '^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\\{(4D36E968|4D36E96E)-E325-11CE-BFC1-08002BE10318\}[]\\]' |
        # The installer service's own database keys, made empty on its first use and
        # kept: a product left there still shows through its values.
        grep -v -x -E '\[HKEY_LOCAL_MACHINE\\Software\\(Classes\\Installer|Microsoft\\Windows\\CurrentVersion\\Installer)(\\[^]]*)?\]' |
        sort >"$scratch/$1.registry"
}
# A previous run that ended half-way: remove every CardBridge product it left, of
# whichever version.
left_products=$(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    /s 2>/dev/null | tr -d '\r' | awk '/^HKEY/ { key = $0 } /DisplayName *REG_SZ *CardBridge$/ {
        sub(/.*\\/, "", key); print key }')
end_wine
for product in $left_products; do msiexec /x "$product" /qn; done
# Another program that starts with the session, as on any desk: removal takes only
# our value out of the Run key.
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
timeout 60 wine reg add "$run_key" /v OtherProgram /t REG_SZ /d 'C:\other\other.exe' /f >/dev/null 2>&1
end_wine
[ "$(reg_value "$run_key" OtherProgram)" = 'C:\other\other.exe' ] || fail "could not seed the Run key"
snapshot before

msiexec /i "$(winpath "$msi")" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /i: result $code: $(cat "$scratch/msiexec.out")"
for f in VR7400Reader.dll npCardBridge.dll cardread.exe Qt5Core.dll platforms/qwindows.dll \
    README.txt IDCardReaderConfig.ini; do
    [ -f "$folder/$f" ] || fail "$f not installed in $folder"
done
# The README's links lead to installed documents.
links=$(grep -o '](docs/[^)#]*' "$folder/README.txt" | cut -c3- | sort -u)
[ -n "$links" ] || fail "README.txt links to no document"
for f in $links; do
    [ -f "$folder/$f" ] || fail "README.txt links to $f, which is not installed"
done
for f in sdtapi.dll jlsdtapi.dll wlt.dll CardProbe.exe; do
    [ -e "$folder/$f" ] && fail "$f installed (CardProbe only with ADDLOCAL)"
done

# The Start menu's entries, each leading to an installed file, and what Add/Remove
# Programs shows: the install folder and the help.
menu=$(find "$prefix/drive_c" -type d -path '*/Start Menu/Programs/CardBridge' | head -n 1)
[ -n "$menu" ] || fail "no CardBridge folder in the Start menu"
for f in 'CardBridge documentation.lnk' 'CardBridge demo page.url'; do
    [ -f "$menu/$f" ] || fail "Start menu: no $f in $menu"
done
grep -q 'URL=http://127.0.0.1:17400/' "$menu/CardBridge demo page.url" ||
    fail "the demo page's entry names no demo page"
while IFS=$'\t' read -r _ _ name component target _; do
    [ "$component" = CardProbeShortcut ] && continue # its feature is not installed
    file=${target#\[INSTALLDIR\]}
    [ -f "$menu/${name#*|}.lnk" ] || fail "Start menu: no ${name#*|}.lnk"
    [ -f "$folder/$file" ] || fail "Start menu: ${name#*|} leads to $file, which is not installed"
done < <(table Shortcut)
product=$(table Property | awk -F'\t' '$1 == "ProductCode" { print $2 }')
uninstall="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
[ "$(reg_value "$uninstall" InstallLocation)" = "${installed}\\" ] ||
    fail "Add/Remove Programs: InstallLocation '$(reg_value "$uninstall" InstallLocation)'"
[ "$(reg_value "$uninstall" HelpLink)" = "${installed}\\README.txt" ] ||
    fail "Add/Remove Programs: HelpLink '$(reg_value "$uninstall" HelpLink)'"

plugin='HKLM\SOFTWARE\MozillaPlugins\@cardbridge.org/npCardBridge'
[ "$(reg_value "$plugin" Path)" = "${installed}\\npCardBridge.dll" ] ||
    fail "MozillaPlugins Path: $(reg_value "$plugin" Path)"
[ "$(reg_value "$plugin" Version)" = "$version" ] || fail "MozillaPlugins Version"
[ -n "$(reg_value "$plugin" Description)" ] || fail "MozillaPlugins Description"
[ -n "$(reg_value "$plugin\\MimeTypes\\application/idcard-reader" Description)" ] ||
    fail "MozillaPlugins MIME type"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
if [ -f "$folder/cardbridge.exe" ]; then
    [ "$(reg_value "$run_key" CardBridge)" = "\"${installed}\\cardbridgew.exe\"" ] ||
        fail "Run entry: $(reg_value "$run_key" CardBridge)"
    for host in 'HKLM\Software\Google\Chrome' 'HKLM\Software\Chromium' \
        'HKLM\Software\Microsoft\Edge' 'HKLM\Software\Mozilla'; do
        # Both registry views on 64-bit Windows: a 32-bit browser reads the 32-bit one.
        views=/reg:32
        [ "$arch" = x64 ] && views="/reg:64 /reg:32"
        for view in $views; do
            manifest=$(reg_value "$host\\NativeMessagingHosts\\org.cardbridge.reader" "" "$view")
            [ -n "$manifest" ] && [ -f "$(winepath -u "$manifest" 2>/dev/null)" ] ||
                fail "$host ($view): native messaging manifest '$manifest'"
        done
    done
else
    [ -z "$(reg_value "$run_key" CardBridge)" ] || fail "a Run entry without cardbridge.exe"
    echo "note: cardbridge.exe is not in this Windows build: no Run entry to check"
fi
end_wine

# The background start: a Windows program (no console window) that runs the bridge hidden
# with its log under the user's local application data; a second start leaves the first
# alone, and --stop ends it (as the installer does before an upgrade or a removal).
if [ -f "$folder/cardbridge.exe" ]; then
    subsystem() { python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(); o=struct.unpack_from("<I",d,0x3c)[0]
print(struct.unpack_from("<H",d,o+24+68)[0])' "$1"; }
    [ "$(subsystem "$folder/cardbridgew.exe")" = 2 ] || fail "cardbridgew.exe is no Windows GUI program"
    [ "$(subsystem "$folder/cardbridge.exe")" = 3 ] || fail "cardbridge.exe is no console program"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cp "$folder/IDCardReaderConfig.ini" "$scratch/installed.ini"
    printf '[Bridge]\r\nport=%s\r\n' "$port" >"$folder/IDCardReaderConfig.ini"
    timeout 120 wine "$folder/cardbridgew.exe" >/dev/null 2>&1 &
    first=$!
    log=
    for _ in $(seq 60); do
        log=$(find "$prefix/drive_c/users" -path '*/AppData/Local/CardBridge/cardbridge.log' | head -n 1)
        [ -n "$log" ] && grep -q "listening on 127.0.0.1:$port" "$log" && break
        sleep 1
    done
    [ -n "$log" ] && grep -q "listening on 127.0.0.1:$port" "$log" ||
        fail "the background bridge does not listen on $port: $(cat "$log" 2>/dev/null)"
    timeout 30 wine "$folder/cardbridgew.exe" >/dev/null 2>&1 || fail "a second start failed"
    kill -0 "$first" 2>/dev/null || fail "a second start ended the first"
    timeout 60 wine "$folder/cardbridgew.exe" --stop >/dev/null 2>&1 || fail "--stop failed"
    for _ in $(seq 30); do kill -0 "$first" 2>/dev/null || break; sleep 1; done
    kill -0 "$first" 2>/dev/null && fail "the background bridge still runs after --stop"
    grep -q 'cardbridgew: stopped on request' "$log" || fail "no stop in the log: $(cat "$log")"
    cp "$scratch/installed.ini" "$folder/IDCardReaderConfig.ini"
    end_wine
fi

# The registration as installed equals what the DLL writes: regsvr32 /u removes all of
# it, regsvr32 writes it back value for value.
classes_values() {
    timeout 120 wine reg export 'HKLM\Software\Classes' "$(winpath "$scratch/c.reg")" /y \
        >/dev/null 2>&1
    iconv -f UTF-16 -t UTF-8 "$scratch/c.reg" | tr -d '\r' | awk '
        /^\[/ { key = $0; print key; next }
        /^(@|")/ { print key " " $0 }' |
        grep -iE 'E0138154-0001-4140-8B62-D5722C4CDAB4|92140F13-BCF7-4F1A-B413-E30B9F42D497|B56AFF78-5551-4642-B6A9-EFA362062408|55DBFC4A-F952-418A-A42A-B937AEFADC61|9DE5F03F-82A3-417A-A2F9-7AF063F4ACED|npCardBridge' |
        sort
}
classes_values >"$scratch/msi.classes"
[ -s "$scratch/msi.classes" ] || fail "no ActiveX registration installed"
dll=$(winpath "$folder/npCardBridge.dll")
timeout 120 wine regsvr32 /u /s "$dll" >/dev/null 2>&1 || fail "regsvr32 /u of the installed DLL"
left=$(classes_values)
[ -z "$left" ] || fail "the installer wrote entries the DLL does not own: $left"
timeout 120 wine regsvr32 /s "$dll" >/dev/null 2>&1 || fail "regsvr32 of the installed DLL"
classes_values >"$scratch/dll.classes"
diff "$scratch/msi.classes" "$scratch/dll.classes" >"$scratch/diff" ||
    fail "installer and DllRegisterServer differ (< installer, > DLL): $(cat "$scratch/diff")"
end_wine

# A COM client finds the reader by its ProgID and reads through the sdtapi.dll
# stand-in placed beside it for the test.
mkdir -p "$scratch/client"
cp "$bin/activex_client.exe" "$bin/sdtapi.dll" "$bin/wlt.dll" "$scratch/client/"
printf '[Plugin]\r\nreaderType=1\r\n' >"$scratch/client/IDCardReaderConfig.ini"
timeout 120 wine "$scratch/client/activex_client.exe" --progid >"$scratch/client.out" 2>&1
code=$?
end_wine
tr -d '\r' <"$scratch/client.out" >"$scratch/client.txt"
cat "$scratch/client.txt"
[ $code -eq 0 ] && [ "$(tail -n 1 "$scratch/client.txt")" = PASS ] ||
    fail "COM client by ProgID (exit code $code)"
grep -qixF "module: ${installed}\\npCardBridge.dll" "$scratch/client.txt" ||
    fail "the client did not load the installed DLL"

# A host whose folder holds no settings file (a browser): the installed plug-in takes the
# installed one, here choosing the sdtapi reader, whose stand-in sits beside the host.
rm "$scratch/client/IDCardReaderConfig.ini"
cp "$folder/IDCardReaderConfig.ini" "$scratch/installed.ini"
printf '[Plugin]\r\nreaderType=1\r\n' >"$folder/IDCardReaderConfig.ini"
timeout 120 wine "$scratch/client/activex_client.exe" --progid >"$scratch/client.out" 2>&1
code=$?
end_wine
cp "$scratch/installed.ini" "$folder/IDCardReaderConfig.ini"
tr -d '\r' <"$scratch/client.out" >"$scratch/client.txt"
[ $code -eq 0 ] && [ "$(tail -n 1 "$scratch/client.txt")" = PASS ] ||
    fail "the installed IDCardReaderConfig.ini did not reach the plug-in (exit code $code): $(cat "$scratch/client.txt")"

# The settings layers of an installed program: the installed file, then the user's
# %APPDATA%\CardBridge\IDCardReaderConfig.ini; each mistake named with its file's path, in
# that order (the messages are in the prefix's language: only the paths are compared).
appdata=$(timeout 60 wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
user_ini="$(winepath -u "$appdata" 2>/dev/null)/CardBridge/IDCardReaderConfig.ini"
end_wine
mkdir -p "$(dirname "$user_ini")"
# (Windows reads keys in any case: an unknown key is this file's mistake.)
printf '[cardread]\r\ntypes=16\r\n' >"$user_ini"
cp "$folder/IDCardReaderConfig.ini" "$scratch/installed.ini"
printf '[cardread]\r\ntype=sixteen\r\n' >"$folder/IDCardReaderConfig.ini"
timeout 120 wine "$folder/cardread.exe" status >"$scratch/layers.out" 2>&1
code=$?
end_wine
cp "$scratch/installed.ini" "$folder/IDCardReaderConfig.ini"
rm -r "$(dirname "$user_ini")"
tr -d '\r' <"$scratch/layers.out" >"$scratch/layers.txt"
[ $code -eq 2 ] || fail "cardread with a wrong type: exit code $code: $(cat "$scratch/layers.txt")"
first=$(grep -nF "${appdata}\\CardBridge\\IDCardReaderConfig.ini" "$scratch/layers.txt" | cut -d: -f1 | head -n 1)
second=$(grep -nF "${installed}\\IDCardReaderConfig.ini" "$scratch/layers.txt" | cut -d: -f1 | head -n 1)
[ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ] ||
    fail "the user's settings mistake, then the installed file's type: $(cat "$scratch/layers.txt")"

# An upgrade: the operator's settings stay, the product is there once.
printf '[Plugin]\r\nreaderType=1\r\n; changed by the operator\r\n' >"$folder/IDCardReaderConfig.ini"
newer_msi="$scratch/CardBridge-$newer-$arch.msi"
"$rebuild" "$newer" "$newer_msi" >"$scratch/rebuild.out" 2>&1 ||
    fail "building $newer: $(cat "$scratch/rebuild.out")"
msiexec /i "$(winpath "$newer_msi")" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /i (upgrade): result $code: $(cat "$scratch/msiexec.out")"
grep -q 'changed by the operator' "$folder/IDCardReaderConfig.ini" ||
    fail "the upgrade overwrote the changed IDCardReaderConfig.ini"
[ "$(reg_value "$plugin" Version)" = "$newer" ] || fail "MozillaPlugins Version after upgrade"
products=$(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    2>/dev/null | tr -d '\r' | grep -c 'DisplayName *REG_SZ *CardBridge$')
end_wine
[ "$products" = 1 ] || fail "$products products named CardBridge after the upgrade"
# An older package does not go over the newer one. Checked with the newer one
# installed on its own: when an upgrade removes the older product, wine deletes the
# whole UpgradeCodes key (Windows only that product's value), so right after the
# upgrade wine's FindRelatedProducts cannot see the newer product.
msiexec /x "$(winpath "$newer_msi")" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /x (after the upgrade): result $code: $(cat "$scratch/msiexec.out")"
msiexec /i "$(winpath "$newer_msi")" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /i (newer alone): result $code: $(cat "$scratch/msiexec.out")"
msiexec /i "$(winpath "$msi")" /qn; code=$?
[ $code -ne 0 ] || fail "an older package installed over a newer one (result 0)"
[ "$(reg_value "$plugin" Version)" = "$newer" ] || fail "the refused older package changed the installed one"
end_wine

msiexec /x "$(winpath "$newer_msi")" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /x: result $code: $(cat "$scratch/msiexec.out")"
[ -e "$folder" ] && fail "left after removal: $(cd "$folder" && find . | head)"
snapshot after
diff "$scratch/before.files" "$scratch/after.files" >"$scratch/files.diff" ||
    fail "files differ after removal: $(cat "$scratch/files.diff")"
diff "$scratch/before.registry" "$scratch/after.registry" >"$scratch/registry.diff" ||
    fail "registry differs after removal: $(head -60 "$scratch/registry.diff")"
echo "PASS $what $arch"
