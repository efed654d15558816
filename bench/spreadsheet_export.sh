#!/usr/bin/env bash
# file_export of 200,000 rows x 10 columns (texts, numbers, booleans, a few nulls) to .xlsx beside SheetJS
# in Node writing the same rows to a compressed .xlsx, in the same run; both read the rows from a JSON file.
# Prints the ratio (ours / SheetJS) last; the target is at most 1.0.
# Usage: bench/spreadsheet_export.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
source "$BENCH_DIR/sheetjs.sh"
/usr/bin/python3 - "$work" <<'PY'
import json, random, sys
random.seed(5)
work = sys.argv[1]
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()
rows = []
for i in range(200000):
    rows.append({
        "id": i, "name": f"{random.choice(words)} {random.choice(words)} {i}", "price": round(random.random() * 1000, 2),
        "quantity": random.randint(0, 500), "active": i % 3 == 0, "city": random.choice(words).title(),
        "score": random.random(), "code": f"C-{random.randint(0, 99999):05d}",
        "note": None if i % 7 == 0 else " ".join(random.choice(words) for _ in range(random.randint(1, 6))),
        "ratio": random.randint(-1000, 1000) / 8,
    })
with open(f"{work}/rows.json", "w") as f:
    json.dump(rows, f)
with open(f"{work}/request.json", "w") as f:
    json.dump({"request": {"data": rows, "file_path": f"{work}/ours.xlsx", "export_type": "excel"}}, f)
PY
cat > "$work/export.js" <<'JS'
const fs = require('fs');
const XLSX = require('xlsx');
const rows = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, XLSX.utils.json_to_sheet(rows), 'Sheet1');
XLSX.writeFile(wb, process.argv[3], { compression: true });
JS
ours="$runner file_export @$work/request.json"
peer="node --max-old-space-size=8192 $work/export.js $work/rows.json $work/peer.xlsx"
$ours > "$work/reply.txt"
grep -q '"success":true' "$work/reply.txt" || { echo "file_export failed: $(head -c 300 "$work/reply.txt")" >&2; exit 1; }
$peer
ls -l "$work/ours.xlsx" "$work/peer.xlsx" | awk '{print $5, $9}'
measure export_200000x10_xlsx "rm -f $work/ours.xlsx $work/peer.xlsx" "$ours > /dev/null" "$peer"
