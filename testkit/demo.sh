#!/usr/bin/env bash
# The main job: read the sample card and print the record. $1: build folder.
# The maker's reader is emulated under umockdev; cardread talks to it through
# unmodified libusb, exactly as it would to the real device.
# Then it writes the card image of the sample card, reads the card through the browser
# plug-in in the test host, then through the shared reader (type 64), which borrows a
# SAM unit from the simulated SAM service, and last starts the card bridge briefly and
# says how to open its demo page.
set -euo pipefail
BUILD=${1:?build folder}
OUT=$BUILD/demo
mkdir -p "$OUT"
echo "Reading the sample card from the emulated maker's reader (USB 0483:5750)"
echo "with: cardread --type 32"
echo
"$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/cardread" --type 32
echo
echo "Reading it with cardread through the sdtapi reader (type 1) and the Routon reader (type 2),"
echo "whose vendor libraries are desk-reader stand-ins here"
CARDKIT_SCENARIO='{"card":"tester"}' "$BUILD/bin/cardread" --type 1 --param '{"port":-1}'
echo
CARDKIT_SCENARIO='{"card":"tester","jlsdtapi":{"ports":[3]}}' "$BUILD/bin/cardread" --type 2 --param '{"port":-1}'
echo
echo "The other cards the readers accept, each into its own fields: a foreign permanent resident"
echo "ID card (2017, kind I) from the emulated maker's reader, and a residence permit for Hong Kong,"
echo "Macao and Taiwan residents (kind J) through the sdtapi reader"
CARDKIT_SCENARIO='{"card":"foreigner"}' "$BUILD/bin/usb-launch" --device vr7400 -- \
    "$BUILD/bin/cardread" --type 32
echo
CARDKIT_SCENARIO='{"card":"permit"}' "$BUILD/bin/cardread" --type 1 --param '{"port":-1}'
echo
echo "Composing the picture of both card faces: cardread --card-image, from the emulated reader"
echo "and, with the built-in watermark, from the file reader (type 16)"
"$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/cardread" --type 32 \
    --card-image "$OUT/card.jpg" | grep "^card image"
param=$("$BUILD/bin/cardkit-files" --card tester --dir "$OUT")
"$BUILD/bin/cardread" --type 16 --param "$param" --card-image "$OUT/card-watermarked.jpg" \
    --watermark :/res/wm.png | grep "^card image"
echo
echo "Reading it through the browser plug-in npCardBridge, which the test host nphost loads the way"
echo "a browser does, from a local page, with the emulated maker's reader attached (the plug-in's"
echo "log goes to build/demo/plugin.log)"
"$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/nphost" --info 'ReadCard()' Name Sex \
    SexDesc Nation Born Address CardNo IssuedAt EffectedDate ExpiredDate CardReaderId Picture \
    2>"$OUT/plugin.log" | sed -E 's/^(Picture = ".{48}).*/\1..." (Base64 JPEG)/'
echo
echo "The same from a page of a web site that IDCardReaderConfig.ini does not list: refused"
"$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/nphost" --page https://shop.example/ \
    'ReadCard()' Name 2>"$OUT/plugin-refused.log"
grep -o "IDCardReader refuses.*" "$OUT/plugin-refused.log"
echo
echo "Reading it through the shared reader (type 64): the emulated shared-reader device (USB"
echo "5000:0500) has no security module of its own and borrows a SAM unit from the simulated SAM"
echo "service, which listens on 127.0.0.1 (its log goes to build/demo/samservice.log)"
rm -f "$OUT/samservice.port"
"$BUILD/bin/samservice" --port-file "$OUT/samservice.port" --reports "$OUT/read-reports.jsonl" \
    >"$OUT/samservice.out" 2>"$OUT/samservice.log" &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$OUT/samservice.port" ] && break
    sleep 0.1
done
port=$(cat "$OUT/samservice.port")
param="{\"cmsUrl\":\"ws://127.0.0.1:$port\",\"userName\":\"tester\",\"userPwd\":\"tester-pass\"}"
echo "with: cardread --type 64 --param '${param/tester-pass/******}'"
echo
"$BUILD/bin/usb-launch" --device shared-reader -- "$BUILD/bin/cardread" --type 64 --param "$param"
echo
echo "The read report the service received (SEND_READRESULT: result, holder's name, number and"
echo "address, nothing more of the card):"
for _ in $(seq 100); do
    grep -q "read report" "$OUT/samservice.out" && break
    sleep 0.1
done
grep "read report" "$OUT/samservice.out"
kill "$service"
wait "$service" 2>/dev/null || true
echo
echo "Today's browsers load no plug-ins: their pages reach the reader through the card bridge"
echo "cardbridge, which serves the same IDCardReader over WebSocket on 127.0.0.1 and ::1 only."
echo "Starting it once with the emulated reader, to show what it says (its log: build/demo/bridge.log):"
"$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/cardbridge" --port 0 \
    >"$OUT/bridge.out" 2>"$OUT/bridge.log" &
bridge=$!
for _ in $(seq 100); do
    grep -q "^Settings:" "$OUT/bridge.out" 2>/dev/null && break
    sleep 0.1
done
sed 's/^/    /' "$OUT/bridge.out"
kill "$bridge"
wait "$bridge" || true
echo "To read the card in a browser on this machine: run ./project.sh bridge, open"
echo "http://127.0.0.1:17400/ (the demo page the bridge serves) and press ReadCard."
