#!/usr/bin/env bash
# file_import of a 50 MB .xlsx workbook (one sheet of texts, numbers, dates and booleans; shared strings)
# beside SheetJS in Node reading the same file and turning its first sheet into row objects written out as
# JSON, as the shell's answer is; in the same run. Prints the peak memory of both, then the ratio
# (ours / SheetJS) last; the target is at most 1.0.
# Usage: bench/spreadsheet_import_xlsx.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
source "$BENCH_DIR/sheetjs.sh"
book="$work/data.xlsx"
# The workbook is written by file_export from deterministic rows: 660,000 of them make a little over 50 MB
# (about 80 bytes a row packed), well within a sheet's 1,048,576 rows, which file_export refuses to pass.
/usr/bin/python3 - "$work" "$book" <<'PY'
import json, random, sys
random.seed(3)
work, book = sys.argv[1:]
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu Zürich Ærø naïve".split()
rows = [{
    "id": i, "name": f"{random.choice(words)} {random.choice(words)} {random.randint(0, 99999)}",
    "price": round(random.random() * 1000, 2), "quantity": random.randint(0, 500), "active": i % 3 == 0,
    "city": random.choice(words), "score": random.random(), "code": f"C-{random.randint(0, 999999):06d}",
    "note": " ".join(random.choice(words) for _ in range(random.randint(1, 6))), "ratio": random.randint(-1000, 1000) / 8,
} for i in range(660000)]
with open(f"{work}/export.json", "w") as f:
    json.dump({"request": {"data": rows, "file_path": book, "export_type": "excel"}}, f)
PY
"$runner" file_export "@$work/export.json" > "$work/export_reply.txt"
grep -q '"success":true' "$work/export_reply.txt" ||
  { echo "could not write the workbook: $(head -c 300 "$work/export_reply.txt")" >&2; exit 1; }
rm -f "$work/export.json" "$work/export_reply.txt"
[ "$(stat -c %s "$book")" -ge 50000000 ] || { echo "the workbook is smaller than 50 MB" >&2; exit 1; }
printf '{"request":{"file_path":"%s"}}' "$book" > "$work/request.json"
cat > "$work/import.js" <<'JS'
const fs = require('fs');
const XLSX = require('xlsx');
const wb = XLSX.readFile(process.argv[2], { dense: true });
const rows = XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { defval: null });
fs.writeSync(1, JSON.stringify({ columns: Object.keys(rows[0] || {}), rows, sheets: wb.SheetNames }));
JS
ours="$runner file_import @$work/request.json"
peer="node --max-old-space-size=12288 $work/import.js $book"
ls -l "$book" | awk '{print $5, $9}'
# Both read the same number of rows and columns.
/usr/bin/python3 - <(eval "$ours") <(eval "$peer") <<'PY'
import json, sys
ours = json.load(open(sys.argv[1]))["data"]
peer = json.load(open(sys.argv[2]))
assert ours["columns"] == peer["columns"], (ours["columns"], peer["columns"])
assert len(ours["rows"]) == len(peer["rows"]), (len(ours["rows"]), len(peer["rows"]))
print(f"{len(ours['rows'])} rows of {len(ours['columns'])} columns")
PY
for side in ours peer; do
  /usr/bin/time -f "$side peak memory: %M KB" sh -c "${!side} > /dev/null"
done
measure import_50mb_xlsx "true" "$ours > /dev/null" "$peer > /dev/null"
