#!/usr/bin/env bash
# json_query against jq: the same selection (a path and a filter) over a generated JSON file of about
# 100 MB, run side by side several times. Prints the ratio json_query / jq last (below 1 is faster).
# Usage: bench/json_query.sh [BUILD_DIR] [RUNS]
set -euo pipefail

. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" command-runner
runs=${2:-5}
runner="$build/command-runner"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/records.json"

/usr/bin/python3 - "$data" <<'PY'
import json, random, sys
random.seed(7)
cities = ["Lisbon", "Quito", "Osaka", "Tartu", "Accra", "Perth", "Cusco", "Bergen"]
with open(sys.argv[1], "w") as out:
    out.write('{"meta":{"generated":"bench","version":1},"records":[')
    size, i = 0, 0
    while size < 100 * 1024 * 1024:
        record = {"id": i, "name": f"user {i}", "age": random.randint(0, 99),
                  "city": random.choice(cities), "active": i % 3 == 0,
                  "score": round(random.random() * 1000, 3),
                  "tags": [random.choice(cities) for _ in range(2)],
                  "address": {"street": f"{i} Long Road", "zip": f"{i % 100000:05d}"}}
        text = ("," if i else "") + json.dumps(record, separators=(",", ":"))
        out.write(text)
        size += len(text)
        i += 1
    out.write("]}")
PY
echo "data: $(du -m "$data" | cut -f1) MB"

request="{\"request\":{\"file_path\":\"$data\",\"path\":\"\$.records\",\"filter\":\"age > 97\"}}"
ours="$runner json_query '$request' > /dev/null"
theirs="jq -c '[.records[] | select(.age > 97)]' '$data' > /dev/null"

# Both must select the same rows.
ours_count=$("$runner" json_query "$request" 2>/dev/null | jq '.data | length')
theirs_count=$(jq '[.records[] | select(.age > 97)] | length' "$data")
[ "$ours_count" = "$theirs_count" ] || { echo "row counts differ: $ours_count vs $theirs_count" >&2; exit 1; }
echo "rows selected: $ours_count"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/result.json" -n json_query "$ours" -n jq "$theirs"
/usr/bin/python3 - "$work/result.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"ratio json_query/jq (median): {results['json_query'] / results['jq']:.3f}")
PY
