#!/usr/bin/env bash
# Tests of a Windows installer package.
#   run_msi_test.sh package ARCH MSI VERSION BIN
#       the tables (msiinfo, msidump): no self-registration, version, files, attributes
#   run_msi_test.sh install ARCH MSI VERSION BIN PREFIX REBUILD NEWER
#       under wine: install, the ActiveX registration against the DLL's own, a COM
#       client by ProgID, the NPAPI and start entries, an upgrade to NEWER (built with
#       REBUILD) that keeps a changed ini, removal back to the prefix as it was.
# Prints PASS or FAIL last; 77 (skipped) where wine cannot run the architecture.
set -uo pipefail
what=$1 arch=$2 msi=$3 version=$4 bin=$5
prefix=${6:-} rebuild=${7:-} newer=${8:-}

fail() { echo "FAIL $what $arch: $*"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -f "$msi" ] || fail "$msi not built"

# table NAME: the rows of a table, tab-separated, without its three header lines.
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }

case $what in
package)
    tables=$(msiinfo tables "$msi") || fail "msiinfo tables"
    for t in File Component Directory Feature FeatureComponents Registry Media Property \
        Upgrade InstallExecuteSequence; do
        grep -qx "$t" <<<"$tables" || fail "table $t missing"
    done
    # Registration is data: no SelfReg rows. The custom actions set the install folder and
    # the help link that Add/Remove Programs shows (type 51) and, with the bridge, run the
    # product's own background start (type 18, cardbridgew.exe): it stops the installing
    # user's bridge before an upgrade or removal and starts it when the installation ends.
    if grep -qx SelfReg <<<"$tables"; then
        [ -z "$(table SelfReg)" ] || fail "SelfReg entries: $(table SelfReg)"
    fi
    actions=$(table CustomAction | awk -F'\t' '{ print $1, $2 % 64, $3, $4 }' | sort)
    expected="SetHelpLink 51 ARPHELPLINK [INSTALLDIR]README.txt
SetInstallLocation 51 ARPINSTALLLOCATION [INSTALLDIR]"
    if [ -f "$bin/cardbridge.exe" ]; then
        expected="SetHelpLink 51 ARPHELPLINK [INSTALLDIR]README.txt
SetInstallLocation 51 ARPINSTALLLOCATION [INSTALLDIR]
StartBridge 18 f_cardbridgew.exe 
StopBridge 18 f_cardbridgew.exe --stop
StopBridgeForRemoval 18 f_cardbridgew.exe --uninstall"
        condition() { table InstallExecuteSequence | awk -F'\t' -v a="$1" '$1 == a { print $2 }'; }
        [ "$(condition StartBridge)" = 'NOT (REMOVE~="ALL")' ] &&
            [ "$(condition StopBridge)" = 'WIX_UPGRADE_DETECTED AND NOT (REMOVE~="ALL")' ] &&
            [ "$(condition StopBridgeForRemoval)" = 'Installed AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE' ] ||
            fail "the bridge's start and stop conditions"
    fi
    [ "$actions" = "$expected" ] || fail "custom actions: $actions"
    property() { table Property | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }
    [ "$(property ARPPRODUCTICON)" = cardbridge.ico ] || fail "no icon for Add/Remove Programs"
    # The Start menu: the documentation, the demo page, the bridge, CardProbe in its feature.
    shortcuts=$(table Shortcut | awk -F'\t' '{ sub(/.*[|]/, "", $3); print $3 " -> " $5 }' | sort)
    grep -qx 'CardBridge documentation -> \[INSTALLDIR\]README.txt' <<<"$shortcuts" ||
        fail "no documentation shortcut: $shortcuts"
    table File | cut -f3 | sed 's/.*|//' | grep -qx 'CardBridge demo page.url' ||
        fail "no demo page in the Start menu"
    if [ -f "$bin/cardbridge.exe" ]; then
        grep -qx 'CardBridge -> \[INSTALLDIR\]cardbridgew.exe' <<<"$shortcuts" ||
            fail "no shortcut of the bridge: $shortcuts"
    fi
    if grep -q 'CardProbe -> ' <<<"$shortcuts"; then
        table FeatureComponents | grep -qx $'CardProbe\tCardProbeShortcut' ||
            fail "CardProbe's shortcut outside its feature"
    fi
    [ "$(property ProductVersion)" = "$version" ] ||
        fail "ProductVersion $(property ProductVersion), not $version"
    [ "$(property UpgradeCode)" = "{6C0C7B3E-5E29-4F0B-9D1A-2B7A61C4E0A5}" ] ||
        fail "UpgradeCode $(property UpgradeCode)"
    [ "$(property ALLUSERS)" = 1 ] || fail "not per machine (ALLUSERS $(property ALLUSERS))"
    case $arch in x64) template='x64;1033' bit=256 ;; x86) template='Intel;1033' bit=0 ;; esac
    msiinfo suminfo "$msi" | grep -q "Template: $template" || fail "summary template not $template"
    # Every component in the view of its architecture; the x64 package's NativeMessaging32
    # writes the 32-bit view, which a 32-bit browser on 64-bit Windows reads.
    while IFS=$'\t' read -r component _ _ attributes _; do
        view=$bit
        [ "$component" = NativeMessaging32 ] && view=0
        [ $((attributes & 256)) -eq "$view" ] || fail "component $component: attributes $attributes"
    done < <(table Component)
    settings=$(table Component | awk -F'\t' '$1 == "Settings" { print $4 }')
    [ $((settings & 128)) -eq 128 ] || fail "the settings may be overwritten (attributes $settings)"
    # The older product goes after the new one is installed (InstallExecute, then it).
    sequence() { table InstallExecuteSequence | awk -F'\t' -v a="$1" '$1 == a { print $3 }'; }
    [ "$(sequence RemoveExistingProducts)" -gt "$(sequence InstallExecute)" ] &&
        [ "$(sequence RemoveExistingProducts)" -lt "$(sequence InstallFinalize)" ] ||
        fail "RemoveExistingProducts not between InstallExecute and InstallFinalize"
    # What ships: the product and what it loads, never a stand-in nor a test program.
    files=$(table File | cut -f3 | sed 's/.*|//')
    for f in VR7400Reader.dll npCardBridge.dll cardread.exe Qt5Core.dll Qt5Widgets.dll \
        qwindows.dll README.txt IDCardReaderConfig.ini; do
        grep -qix "$f" <<<"$files" || fail "$f not in the package"
    done
    for f in sdtapi.dll jlsdtapi.dll wlt.dll NVCA_IDCard.dll Qt5Test.dll qoffscreen.dll \
        capi_win.exe activex_client.exe pluginlog_win.exe cardkit-files.exe; do
        grep -qix "$f" <<<"$files" && fail "$f must not ship"
    done
    if [ -f "$bin/cardbridge.exe" ]; then
        for f in cardbridge.exe cardbridgew.exe; do
            grep -qx "$f" <<<"$files" || fail "$f built but not shipped"
        done
    fi
    # msidump writes every table; the registration is there.
    (cd "$scratch" && msidump -t "$msi" >/dev/null) || fail "msidump"
    grep -q 'InprocServer32' "$scratch/Registry.idt" || fail "no InprocServer32 in Registry.idt"
    # The native messaging host for every browser that reads HKLM: Chrome, Chromium, Edge, Firefox.
    if [ -f "$bin/cardbridge.exe" ]; then
        # Each in both registry views of the x64 package (a component of each view).
        components=NativeMessaging
        [ "$arch" = x64 ] && components="NativeMessaging NativeMessaging32"
        for browser in 'Google\Chrome' 'Chromium' 'Microsoft\Edge' 'Mozilla'; do
            for component in $components; do
                key="Software\\${browser}\\NativeMessagingHosts\\org.cardbridge.reader" c=$component \
                    awk -F'\t' '$2 == 2 && $3 == ENVIRON["key"] && $6 == ENVIRON["c"] { found = 1 }
                        END { exit !found }' <(tr -d '\r' <"$scratch/Registry.idt") ||
                    fail "no native messaging key for $browser in $component (Registry.idt)"
            done
        done
    fi
    echo "PASS $what $arch"
    ;;
install)
    . "$(dirname "$0")/msi_wine.sh"
    ;;
*)
    fail "unknown test"
    ;;
esac
