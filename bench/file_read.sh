#!/usr/bin/env bash
# file_read of a 100 MB binary file (answered as Base64 in the envelope) beside `base64` of the same
# file, in the same run. Prints the ratio (ours / base64) last; the target is at most 1.2.
# Usage: bench/file_read.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${TAMRIK_BUILD_DIR:-build}}
runner="$PWD/$build/bench-runner"
[ -x "$runner" ] || { echo "no bench-runner in $build; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-bench-read-XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$file"

# Same content first: the envelope's data is the file's Base64.
if [ "$("$runner" file_read "{\"path\":\"$file\"}" | jq -j .data | sha256sum)" != "$(base64 -w0 "$file" | sha256sum)" ]; then
  echo "file_read does not answer the file's Base64" >&2
  exit 1
fi

hyperfine --style basic --warmup 1 --runs 7 --export-json "$work/result.json" \
  -n ours "$runner file_read '{\"path\":\"$file\"}' > /dev/null" \
  -n base64 "base64 $file > /dev/null"

ours=$(jq '.results[] | select(.command=="ours") | .mean' "$work/result.json")
base=$(jq '.results[] | select(.command=="base64") | .mean' "$work/result.json")
echo "ratio (ours/base64): $(echo "$ours $base" | awk '{printf "%.3f", $1/$2}')"
