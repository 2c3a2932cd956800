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
echo "Reading it with cardread through the sdtapi reader (type 1) and the Routon reader (type 2),"
echo "whose vendor libraries are desk-reader stand-ins here"
CARDKIT_SCENARIO='{"card":"tester"}' "$BUILD/bin/cardread" --type 1 --param '{"port":-1}'
echo
CARDKIT_SCENARIO='{"card":"tester","jlsdtapi":{"ports":[3]}}' "$BUILD/bin/cardread" --type 2 --param '{"port":-1}'
