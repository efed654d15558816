#!/usr/bin/env bash
# GZIP of one mixed file of about 500 MB: file_compress beside gzip -6. Prints the ratio last.
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$BENCH_DIR/make_data.py" file "$SCRATCH/data.bin"
request=$(jq -cn --arg in "$SCRATCH/data.bin" --arg out "$SCRATCH/ours.gz" '{request: {input_paths: [$in], output_path: $out}}')
ours="$RUNNER file_compress '$request' >/dev/null"
peer="gzip -6 -c $SCRATCH/data.bin > $SCRATCH/peer.gz"
eval "$ours" && eval "$peer"
gzip -t "$SCRATCH/ours.gz"
echo "sizes: ours $(stat -c %s "$SCRATCH/ours.gz") bytes, peer $(stat -c %s "$SCRATCH/peer.gz") bytes"
measure gzip_file "rm -f $SCRATCH/ours.gz $SCRATCH/peer.gz" "$ours" "$peer"
