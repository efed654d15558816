#!/usr/bin/env bash
# file_read of a 100 MB binary file (answered as Base64 in the envelope) beside `base64` of the same
# file, in the same run. Prints how the first run of ours (no warm-up: the answer's memory fresh from the
# system) compares with its later ones, the same for a bare program that only fills that much fresh
# memory (bench/fill_memory.py), and the ratio (ours / base64) of the means last, of the medians
# before it; the target is at most 1.0 for both.
# Usage: bench/file_read.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
file="$work/data.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$file"
printf '{"path":"%s"}' "$file" > "$work/arguments.json"

# Same content first: the envelope's data is the file's Base64.
if [ "$("$runner" file_read "@$work/arguments.json" | jq -j .data | sha256sum)" != "$(base64 -w0 "$file" | sha256sum)" ]; then
  echo "file_read does not answer the file's Base64" >&2
  exit 1
fi

# The first run after a pause: memory a program gives back can be handed on (on a virtual machine, to its
# host), and touching fresh memory is dearer than touching memory just freed.
sleep 3
hyperfine --style basic --warmup 0 --runs "${BENCH_RUNS:-7}" --export-json "$work/first.json" \
  -n ours "$runner file_read @$work/arguments.json > /dev/null" > /dev/null
jq -r '.results[0].times as $t | ($t[1:] | sort) as $later | $later[($later | length) / 2 | floor] as $median |
  "first run \($t[0] * 1000 | floor) ms, later runs \($median * 1000 | floor) ms (median): first/later \(($t[0] / $median * 100 | round) / 100)"' \
  "$work/first.json"
# The same pattern for a bare program that only fills as much fresh memory as the answer takes (the
# Base64 text of the file), set up for huge pages as the answer's buffer is, one process a run, after the
# same pause: the part of the first run that is the system's handing out of memory, not the shell's work.
answer_bytes=$(( ($(stat -c %s "$file") + 2) / 3 * 4 ))
sleep 3
hyperfine --style basic --warmup 0 --runs "${BENCH_RUNS:-7}" --export-json "$work/first-bare.json" \
  -n bare "/usr/bin/python3 $(dirname "$0")/fill_memory.py $answer_bytes" > /dev/null
jq -r '.results[0].times as $t | ($t[1:] | sort) as $later | $later[($later | length) / 2 | floor] as $median |
  "bare fill of the answer'"'"'s size: first run \($t[0] * 1000 | floor) ms, later runs \($median * 1000 | floor) ms (median): first/later \(($t[0] / $median * 100 | round) / 100)"' \
  "$work/first-bare.json"
print_load
compared=$(compare ours "$runner file_read @$work/arguments.json > /dev/null" base64 "base64 $file > /dev/null")
head -n -1 <<< "$compared"
jq -r '(.results[] | select(.command == "ours") | .median) as $ours |
  (.results[] | select(.command == "base64") | .median) as $base |
  "median ratio (ours/base64): \(($ours / $base * 1000 | round) / 1000)"' "$work/result.json"
tail -n 1 <<< "$compared"
