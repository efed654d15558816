#!/usr/bin/env bash
# GZIP of one mixed file of about 500 MB: file_compress beside gzip -6 and beside pigz -6 (all cores), in
# the same run, and the time file_compress spends in its final flush. Prints the ratio to each last.
source "$(dirname "$0")/common.sh"
/usr/bin/python3 "$BENCH_DIR/make_data.py" file "$SCRATCH/data.bin"
request=$(jq -cn --arg in "$SCRATCH/data.bin" --arg out "$SCRATCH/ours.gz" '{request: {input_paths: [$in], output_path: $out}}')
ours="$RUNNER file_compress '$request' >/dev/null"
peer="gzip -6 -c $SCRATCH/data.bin > $SCRATCH/peer.gz"
parallel_peer="pigz -6 -c $SCRATCH/data.bin > $SCRATCH/pigz.gz"
eval "$ours" && eval "$peer" && eval "$parallel_peer"
gzip -t "$SCRATCH/ours.gz"
cmp <(gzip -dc "$SCRATCH/ours.gz") "$SCRATCH/data.bin"
echo "sizes: ours $(stat -c %s "$SCRATCH/ours.gz") bytes, gzip $(stat -c %s "$SCRATCH/peer.gz") bytes," \
  "pigz $(stat -c %s "$SCRATCH/pigz.gz") bytes"
flush_time file_compress "rm -f $SCRATCH/ours.gz; $ours"
print_load
measure_peers gzip_file "rm -f $SCRATCH/ours.gz $SCRATCH/peer.gz $SCRATCH/pigz.gz" "$ours" gzip "$peer" pigz "$parallel_peer"
