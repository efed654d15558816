#!/usr/bin/env bash
# Packing a mixed tree of about 200 MB: file_compress beside zip -r -6 -q. Prints the ratio last.
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$BENCH_DIR/make_data.py" tree "$SCRATCH/tree"
request=$(jq -cn --arg in "$SCRATCH/tree" --arg out "$SCRATCH/ours.zip" '{request: {input_paths: [$in], output_path: $out}}')
ours="$RUNNER file_compress '$request' >/dev/null"
peer="cd $SCRATCH && zip -r -6 -q peer.zip tree"
# Once for the check and the sizes; the measured runs start from no archive each time.
eval "$ours" && eval "$peer"
unzip -tq "$SCRATCH/ours.zip" >/dev/null
echo "sizes: ours $(stat -c %s "$SCRATCH/ours.zip") bytes, peer $(stat -c %s "$SCRATCH/peer.zip") bytes"
measure zip_pack "rm -f $SCRATCH/ours.zip $SCRATCH/peer.zip" "$ours" "$peer"
