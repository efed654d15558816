#!/usr/bin/env bash
# analyze_folder_statistics over a generated tree of about 200,000 files, beside `du -s` of the same
# subfolders, in the same run. Prints the ratio (ours / du) last; below 1 means faster than du.
# Usage: bench/folder_statistics.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
tree="$work/tree"

# 40 subfolders x 50 folders x 100 files = 200,000 files of a few bytes each.
/usr/bin/python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(40):
    for b in range(50):
        d = os.path.join(root, f"top{a:02}", f"mid{b:02}")
        os.makedirs(d)
        for c in range(100):
            with open(os.path.join(d, f"f{c:03}.dat"), "wb") as f:
                f.write(b"x" * ((a * 131 + b * 17 + c) % 97))
PY
echo "tree: $(find "$tree" -type f | wc -l) files in $(find "$tree" -mindepth 1 -maxdepth 1 -type d | wc -l) subfolders"

# Same answer first: the total size of every subfolder.
ours_total=$("$runner" analyze_folder_statistics "{\"basePath\":\"$tree\"}" | jq '[.data[].size] | add')
find_total=$(find "$tree" -mindepth 2 -type f -printf '%s\n' | awk '{s += $1} END {print s}')
if [ "$ours_total" != "$find_total" ]; then
  echo "analyze_folder_statistics counts $ours_total bytes, find counts $find_total" >&2
  exit 1
fi
echo "bytes in files: $ours_total"

echo "cpus: $(nproc)"
compare ours "$runner analyze_folder_statistics '{\"basePath\":\"$tree\"}' > /dev/null" du "du -s $tree/* > /dev/null"
