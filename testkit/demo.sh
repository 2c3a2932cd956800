#!/usr/bin/env bash
# The main job: read the sample card and print the record. $1: build folder.
set -euo pipefail
BUILD=${1:?build folder}
OUT=$BUILD/demo
mkdir -p "$OUT"
param=$("$BUILD/bin/cardkit-files" --card tester --dir "$OUT")
echo "Reading the sample card through the file reader (type 16) and the C interface"
"$BUILD/bin/file-demo" 16 "$param" "$OUT/photo.jpg"
