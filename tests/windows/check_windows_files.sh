#!/usr/bin/env bash
# Checks the files of one Windows build without running them (so it holds for
# an architecture this machine's wine cannot run):
#   check_windows_files.sh x64|x86 <win bin> <objdump>
# - every DLL and program is a PE file of the architecture;
# - the DLLs export what callers look up by name, the C functions undecorated;
# - the import closure is complete: each imported DLL is shipped in the folder
#   (and exports every function, by name or ordinal, imported from it) or is a
#   DLL of Windows (mingw-w64 has its import library, which names the function).
# Prints PASS or FAIL as its last line; the exit code follows it.
set -uo pipefail
arch=$1 bin=$2 objdump=$3
what="files-$arch"
fail() { echo "FAIL $what: $*"; exit 1; }

case $arch in
x64) format=pei-x86-64 machine=i386:x86-64 triple=x86_64-w64-mingw32 imp='__imp_' ;;
x86) format=pei-i386 machine=i386 triple=i686-w64-mingw32 imp='__imp__' ;;
*) fail "unknown architecture $arch" ;;
esac
sysroot_lib=/usr/$triple/lib
[ -d "$bin" ] || fail "$bin missing"
[ -d "$sysroot_lib" ] || fail "$sysroot_lib missing (mingw-w64)"

# The names a DLL must export, one table for every DLL of the Windows build.
declare -A EXPORTS=(
    [VR7400Reader.dll]="VR7400_OpenDevice VR7400_CloseDevice VR7400_GetDeviceStatus VR7400_ReadCard VR7400_GetCardInfo VR7400_GetCardField VR7400_ResultText"
    [sdtapi.dll]="SDT_OpenPort SDT_ClosePort SDT_GetSAMStatus SDT_GetSAMID SDT_GetSAMIDToStr SDT_StartFindIDCard SDT_SelectIDCard SDT_ReadBaseMsg SDT_ReadBaseFPMsg SDT_ReadNewAppMsg SDT_ReadBaseMsgToFile SDT_ReadBaseFPMsgToFile"
    [jlsdtapi.dll]="SDT_OpenPort SDT_ClosePort SDT_GetSAMStatus SDT_StartFindIDCard SDT_SelectIDCard SDT_ReadBaseMsg SDT_ReadBaseFPMsg SDT_ReadNewAppMsg SDT_GetSAMIDToStr"
    [wlt.dll]="unpack"
    [npCardBridge.dll]="NP_GetEntryPoints NP_Initialize NP_Shutdown DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer DumpIDL"
)
# Names a DLL must not export on Windows.
declare -A NOT_EXPORTED=(
    [npCardBridge.dll]="NP_GetMIMEDescription NP_GetValue"
)
# What every build ships.
SHIPPED="VR7400Reader.dll npCardBridge.dll sdtapi.dll jlsdtapi.dll wlt.dll NVCA_IDCard.dll
    cardread.exe CardProbe.exe capi_win.exe activex_client.exe pluginlog_win.exe winhttp_win.exe"

# Exported names of a DLL, from the name pointer table of objdump -p.
exported_names() {
    "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -nE 's/^\s+\[\s*[0-9]+\]\s+(\S+)$/\1/p'
}
# Exported ordinals of a DLL (with the base added), from the export address table.
exported_ordinals() {
    "$objdump" -p "$1" | sed -nE 's/^\s+\[\s*[0-9]+\] \+base\[\s*([0-9]+)\].*/\1/p'
}
# "DLL function" per import (function "#N" for an import by ordinal).
imports_of() {
    "$objdump" -p "$1" | awk '
        /^\tDLL Name: / { dll = $3; next }
        dll != "" && /^\t[0-9a-f]+\t/ {
            if ($3 == "<none>") print dll, "#" ($2 + 0); else print dll, $3
            next
        }
        /^$/ { dll = "" }'
}

for file in $SHIPPED; do
    [ -f "$bin/$file" ] || fail "$file not built"
done

# Every PE file of the folder (the Qt plug-ins in their subfolders too) is of
# this architecture.
mapfile -t pe_files < <(cd "$bin" && find . -type f \( -iname '*.dll' -o -iname '*.exe' \) | sed 's|^\./||' | sort)
[ ${#pe_files[@]} -gt 10 ] || fail "only ${#pe_files[@]} DLLs and programs in $bin"
for file in "${pe_files[@]}"; do
    header=$("$objdump" -f "$bin/$file" 2>&1) || fail "objdump -f $file: $header"
    grep -q "file format $format\$" <<<"$header" || fail "$file is not $format: $(head -2 <<<"$header" | tail -1)"
    grep -q "^architecture: $machine," <<<"$header" || fail "$file is not for $machine"
done
echo "${#pe_files[@]} files are $format"

# Exports by name; the C interface undecorated (no _name or name@N).
for dll in "${!EXPORTS[@]}"; do
    names=$(exported_names "$bin/$dll") || fail "objdump $dll"
    for name in ${EXPORTS[$dll]}; do
        grep -qx "$name" <<<"$names" || fail "$dll does not export $name by that plain name"
    done
    for name in ${NOT_EXPORTED[$dll]:-}; do
        grep -qx "$name" <<<"$names" && fail "$dll exports $name, which Windows browsers do not use"
    done
done
names=$(exported_names "$bin/VR7400Reader.dll")
decorated=$(grep -E '^_?VR7400_[A-Za-z]+@[0-9]+$|^_VR7400_' <<<"$names")
[ -z "$decorated" ] || fail "decorated C names exported: $decorated"
for class in VR7400Reader VR7400HidReader VR7400ReaderSdt VR7400ReaderRouton FileReader SharedIdCardReader; do
    grep -q "^_ZN${#class}${class}C[12]E" <<<"$names" || fail "no constructor of $class exported"
done
grep -qx '_ZNK12VR7400Reader7getNameEv' <<<"$names" || fail "VR7400Reader::getName not exported"
imports_of "$bin/capi_win.exe" | grep -qx 'VR7400Reader.dll VR7400_GetCardInfo' ||
    fail "capi_win.exe does not import VR7400_GetCardInfo by name"
# The shared reader's transport is WinHTTP's.
imports_of "$bin/VR7400Reader.dll" | grep -qix 'winhttp.dll WinHttpWebSocketCompleteUpgrade' ||
    fail "VR7400Reader.dll does not use WinHTTP's WebSocket"
echo "exports checked"

# The import closure: every import as "file dll function" (one objdump per
# file), every export of the DLLs imported as "dll function", then one pass.
declare -A shipped=() listed=()
for file in "${pe_files[@]}"; do
    [[ $file == */* ]] || shipped[${file,,}]=$file
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in "${pe_files[@]}"; do
    imports_of "$bin/$file" | sed "s|^|$file |"
done >"$scratch/imports"
for key in $(awk '{ print tolower($2) }' "$scratch/imports" | sort -u); do
    if [ -n "${shipped[$key]:-}" ]; then
        { exported_names "$bin/${shipped[$key]}"
          exported_ordinals "$bin/${shipped[$key]}" | sed 's/^/#/'; } | sed "s|^|$key |"
    elif [ -f "$sysroot_lib/lib${key%.dll}.a" ]; then
        # A DLL of Windows: its import library names what it exports.
        listed[$key]=windows
        nm -g "$sysroot_lib/lib${key%.dll}.a" 2>/dev/null |
            sed -nE "s/^[0-9a-f]+ I ${imp}(\S+)$/\1/p" | sed -E "s/@[0-9]+$//; s|^|$key |"
        echo "$key #windows"
    else
        echo "$key" >>"$scratch/unknown"
    fi
done >"$scratch/exports"
if [ -s "$scratch/unknown" ]; then
    key=$(head -n 1 "$scratch/unknown")
    fail "$(awk -v k="$key" 'tolower($2) == k { print $1; exit }' "$scratch/imports") imports $key, which is neither in the folder nor a DLL of Windows"
fi
missing=$(awk '
    NR == FNR { have[$1 " " $2] = 1; next }
    {
        key = tolower($2)
        # Windows DLLs are imported by ordinal only in rare cases; their ordinals are not listed.
        if ($3 ~ /^#/ && ((key " #windows") in have)) next
        if (!((key " " $3) in have)) print $1 " imports " $3 " from " $2
    }' "$scratch/exports" "$scratch/imports" | head -n 5)
[ -z "$missing" ] || fail "unresolved imports: $missing"
checked=$(wc -l <"$scratch/imports")
[ "$checked" -gt 100 ] || fail "only $checked imports found"
echo "$checked imports resolved (Windows DLLs: ${!listed[*]})"
echo "PASS $what"
