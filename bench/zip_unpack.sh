#!/usr/bin/env bash
# Unpacking the same archive of a mixed tree of about 200 MB: file_decompress beside unzip -q. Prints the
# ratio last.
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$BENCH_DIR/make_data.py" tree "$SCRATCH/tree"
(cd "$SCRATCH" && zip -r -6 -q archive.zip tree)
request=$(jq -cn --arg in "$SCRATCH/archive.zip" --arg out "$SCRATCH/ours" '{request: {archive_path: $in, output_directory: $out}}')
ours="$RUNNER file_decompress '$request' >/dev/null"
peer="unzip -q -d $SCRATCH/peer $SCRATCH/archive.zip"
eval "$ours"
diff -r "$SCRATCH/ours/tree" "$SCRATCH/tree" && echo "unpacked tree matches"
measure zip_unpack "rm -rf $SCRATCH/ours $SCRATCH/peer" "$ours" "$peer"
