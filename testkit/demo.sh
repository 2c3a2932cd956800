#!/usr/bin/env bash
# The main job: read the sample card and print the record. $1: build folder.
set -euo pipefail
BUILD=${1:?build folder}
OUT=$BUILD/demo
mkdir -p "$OUT"
param=$("$BUILD/bin/cardkit-files" --card tester --dir "$OUT")
echo "Reading the sample card through the file reader (type 16) and the C interface"
"$BUILD/bin/file-demo" 16 "$param" "$OUT/photo.jpg"
echo
echo "Reading it through the sdtapi reader (type 1) and the Routon reader (type 2): desk-reader stand-ins"
CARDKIT_SCENARIO='{"card":"tester"}' "$BUILD/bin/file-demo" 1 '{"port":-1}' "$OUT/photo-sdt.jpg"
CARDKIT_SCENARIO='{"card":"tester"}' "$BUILD/bin/file-demo" 2 '{"port":-1}' "$OUT/photo-routon.jpg"
