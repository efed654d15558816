#!/usr/bin/env bash
# Packing a mixed tree of about 200 MB: file_compress beside zip -r -6 -q. Prints the ratio last.
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$BENCH_DIR/make_data.py" tree "$SCRATCH/tree"
request=$(jq -cn --arg in "$SCRATCH/tree" --arg out "$SCRATCH/ours.zip" '{request: {input_paths: [$in], output_path: $out}}')
measure zip_pack "rm -f $SCRATCH/ours.zip $SCRATCH/peer.zip" \
  "$RUNNER file_compress '$request'" \
  "cd $SCRATCH && zip -r -6 -q peer.zip tree"
# hyperfine cleans both outputs before each run: make ours once more to check it.
"$RUNNER" file_compress "$request" >/dev/null
unzip -tq "$SCRATCH/ours.zip" >/dev/null
echo "sizes: ours $(stat -c %s "$SCRATCH/ours.zip") bytes, peer $(stat -c %s "$SCRATCH/peer.zip") bytes"
