#!/usr/bin/env bash
# sqlite_all answering 100,000 rows of six columns (through the command runner, the envelope's JSON text
# written out) beside `sqlite3 -json` and beside better-sqlite3's .all() plus JSON.stringify in Node, on
# the same database in the same run. Runs are interleaved so that a load on the machine falls on all
# three alike; the medians are compared and their ratios printed last (below 1: sqlite_all is faster),
# after the ratios of the best runs, which a loaded machine disturbs least.
# Usage: bench/sqlite_all.sh   (RUNS, default 15; TAMRIK_BUILD_DIR: the built folder, absolute or
#        relative; default build)
set -euo pipefail
. "$(dirname "$0")/build_folder.sh"
built_folder "${TAMRIK_BUILD_DIR:-}" command-runner
cd "$(dirname "$0")/.."

runs=${RUNS:-15}
runner="$build/command-runner"

# better-sqlite3 lives in a folder of its own, ignored by git.
node_dir=bench/.node
if [ ! -d "$node_dir/node_modules/better-sqlite3" ]; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm install --no-audit --no-fund better-sqlite3@12 >/dev/null)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/items.db"
sqlite3 "$db" <<'SQL'
CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, score REAL, active INTEGER, note TEXT);
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000)
INSERT INTO items
SELECT i, 'item ' || i, 'user' || i || '@example.com', i * 0.37, i % 2,
       CASE WHEN i % 5 = 0 THEN NULL ELSE 'note "' || i || '" with a tab	and é' END
FROM c;
SQL

query="SELECT * FROM items"
cat > "$work/all.js" <<'JS'
const Database = require('better-sqlite3');
const db = new Database(process.argv[2], { readonly: true });
process.stdout.write(JSON.stringify(db.prepare(process.argv[3]).all()));
JS

export NODE_PATH="$PWD/$node_dir/node_modules"
ours=("$runner" sqlite_all "{\"request\":{\"database_path\":\"$db\",\"query\":\"$query\"}}")
cli=(sqlite3 -json "$db" "$query")
node_cmd=(node "$work/all.js" "$db" "$query")

# The three answer the same rows.
"${ours[@]}" | jq '.data | length' > "$work/n1"
"${cli[@]}" | jq 'length' > "$work/n2"
"${node_cmd[@]}" | jq 'length' > "$work/n3"
if ! cmp -s "$work/n1" "$work/n2" || ! cmp -s "$work/n1" "$work/n3"; then
  echo "sqlite_all.sh: the row counts differ: $(cat "$work/n1") $(cat "$work/n2") $(cat "$work/n3")" >&2
  exit 1
fi

/usr/bin/python3 - "$runs" "${ours[@]}" -- "${cli[@]}" -- "${node_cmd[@]}" <<'PY'
import statistics, subprocess, sys, time

runs = int(sys.argv[1])
commands, current = [], []
for a in sys.argv[2:] + ["--"]:
    if a == "--":
        commands.append(current)
        current = []
    else:
        current.append(a)
names = ["sqlite_all (command runner)", "sqlite3 -json", "better-sqlite3 .all() + JSON.stringify"]
times = [[] for _ in commands]
for i in range(runs + 1):
    for k, command in enumerate(commands):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        if i > 0:  # the first round warms the page cache
            times[k].append(time.perf_counter() - start)
medians = [statistics.median(t) for t in times]
for name, t, m in zip(names, times, medians):
    print(f"{name:42s} median {m * 1000:8.1f} ms  (min {min(t) * 1000:.1f}, max {max(t) * 1000:.1f}, {len(t)} runs)")
bests = [min(t) for t in times]
print(f"ratio of the best runs, sqlite_all / sqlite3 -json: {bests[0] / bests[1]:.2f}, / better-sqlite3: {bests[0] / bests[2]:.2f}")
print(f"ratio sqlite_all / sqlite3 -json:   {medians[0] / medians[1]:.2f}")
print(f"ratio sqlite_all / better-sqlite3:  {medians[0] / medians[2]:.2f}")
PY
