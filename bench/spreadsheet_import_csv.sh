#!/usr/bin/env bash
# file_import of a 100 MB CSV file (quoted fields with separators and quotes inside, UTF-8 letters) beside
# SheetJS in Node reading the same file as text cells and turning it into row objects written out as JSON,
# as the shell's answer is; in the same run. Prints the ratio (ours / SheetJS) last; the target is at most 1.0.
# Usage: bench/spreadsheet_import_csv.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
source "$BENCH_DIR/sheetjs.sh"
/usr/bin/python3 - "$work/data.csv" <<'PY'
import random, sys
random.seed(9)
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu Zürich Ærø naïve".split()
with open(sys.argv[1], "w", encoding="utf-8", newline="") as f:
    f.write("id,name,price,quantity,city,note,code,date\r\n")
    size, i = 0, 0
    while size < 100 * 1000 * 1000:
        note = " ".join(random.choice(words) for _ in range(random.randint(1, 8)))
        if i % 5 == 0:
            note = '"' + note.replace(" ", ', ""', 1) + '"'
        line = (f"{i},{random.choice(words)} {random.choice(words)},{random.random() * 1000:.2f},"
                f"{random.randint(0, 500)},{random.choice(words)},{note},C-{random.randint(0, 99999):05d},"
                f"2026-{random.randint(1, 12):02d}-{random.randint(1, 28):02d}\r\n")
        f.write(line)
        size += len(line.encode())
        i += 1
PY
cat > "$work/import.js" <<'JS'
const fs = require('fs');
const XLSX = require('xlsx');
const wb = XLSX.read(fs.readFileSync(process.argv[2], 'utf8'), { type: 'string', raw: true, dense: true });
const rows = XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { defval: null, raw: true });
fs.writeSync(1, JSON.stringify({ columns: Object.keys(rows[0] || {}), rows, sheets: [] }));
JS
printf '{"request":{"file_path":"%s"}}' "$work/data.csv" > "$work/request.json"
ours="$runner file_import @$work/request.json"
peer="node --max-old-space-size=8192 $work/import.js $work/data.csv"
ls -l "$work/data.csv" | awk '{print $5, $9}'
# Both read the same rows.
$ours > "$work/ours.json"
$peer > "$work/peer.json"
/usr/bin/python3 - "$work/ours.json" "$work/peer.json" <<'PY'
import json, sys
ours, peer = (json.load(open(p)) for p in sys.argv[1:])
ours = ours["data"]
assert ours["columns"] == peer["columns"], (ours["columns"], peer["columns"])
assert len(ours["rows"]) == len(peer["rows"]), (len(ours["rows"]), len(peer["rows"]))
assert ours["rows"][:1000] == peer["rows"][:1000] and ours["rows"][-1000:] == peer["rows"][-1000:]
print(f"{len(ours['rows'])} rows of {len(ours['columns'])} columns")
PY
rm -f "$work/ours.json" "$work/peer.json"
measure import_100mb_csv "true" "$ours > /dev/null" "$peer > /dev/null"
