#!/usr/bin/env bash
# The main job: read the sample card and print the record. $1: build folder.
# The maker's reader is emulated under umockdev; cardread talks to it through
# unmodified libusb, exactly as it would to the real device.
# Last it writes the card image of the sample card.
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
echo "Composing the picture of both card faces: cardread --card-image, from the emulated reader"
echo "and, with the built-in watermark, from the file reader (type 16)"
"$BUILD/bin/usb-launch" --device vr7400 -- "$BUILD/bin/cardread" --type 32 \
    --card-image "$OUT/card.jpg" | grep "^card image"
param=$("$BUILD/bin/cardkit-files" --card tester --dir "$OUT")
"$BUILD/bin/cardread" --type 16 --param "$param" --card-image "$OUT/card-watermarked.jpg" \
    --watermark :/res/wm.png | grep "^card image"
