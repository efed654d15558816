#!/usr/bin/env bash
# Packing a mixed tree of about 200 MB: file_compress beside zip -r -6 -q and beside 7-Zip's ZIP writer
# on all cores (7z a -tzip -mx=5 -mmt=on), in the same run. Prints the ratio to each last.
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$BENCH_DIR/make_data.py" tree "$SCRATCH/tree"
request=$(jq -cn --arg in "$SCRATCH/tree" --arg out "$SCRATCH/ours.zip" '{request: {input_paths: [$in], output_path: $out}}')
ours="$RUNNER file_compress '$request' >/dev/null"
peer="cd $SCRATCH && zip -r -6 -q peer.zip tree"
parallel_peer="cd $SCRATCH && 7z a -tzip -mx=5 -mmt=on -bso0 -bsp0 7z.zip tree"
# Once for the check and the sizes; the measured runs start from no archive each time.
eval "$ours" && eval "$peer" && eval "$parallel_peer"
unzip -tq "$SCRATCH/ours.zip" >/dev/null
/usr/bin/python3 -c 'import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' "$SCRATCH/ours.zip"
echo "sizes: ours $(stat -c %s "$SCRATCH/ours.zip") bytes, zip $(stat -c %s "$SCRATCH/peer.zip") bytes," \
  "7z $(stat -c %s "$SCRATCH/7z.zip") bytes"
measure_peers zip_pack "rm -f $SCRATCH/ours.zip $SCRATCH/peer.zip $SCRATCH/7z.zip" "$ours" zip "$peer" 7z "$parallel_peer"
