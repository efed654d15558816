#!/usr/bin/env bash
# file_read of a 100 MB binary file (answered as Base64 in the envelope) beside `base64` of the same
# file, in the same run. Prints the ratio (ours / base64) last; the target is at most 1.2.
# Usage: bench/file_read.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
file="$work/data.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$file"

# Same content first: the envelope's data is the file's Base64.
if [ "$("$runner" file_read "{\"path\":\"$file\"}" | jq -j .data | sha256sum)" != "$(base64 -w0 "$file" | sha256sum)" ]; then
  echo "file_read does not answer the file's Base64" >&2
  exit 1
fi

compare ours "$runner file_read '{\"path\":\"$file\"}' > /dev/null" base64 "base64 $file > /dev/null"
