#!/usr/bin/env bash
# The JSON reader that decodes command arguments beside Python's json.loads, on the same text in the same
# run: an object of 80,000 keys (about 1 MB, parsed 20 times in one process so that start-up does not
# decide) and an array of records of about 100 MB (parsed once). Both sides read the file first and
# time the rest with it. Prints one ratio per text (ours / json.loads), the array's last; the target is at
# most 1.0 on each.
# Usage: bench/json_parse.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
built_folder "$build" bench/json-parse-bench
bench="$build/bench/json-parse-bench"

/usr/bin/python3 - "$work/object.json" "$work/records.json" <<'PY'
import json, random, sys
random.seed(13)
with open(sys.argv[1], "w") as out:
    out.write("{" + ",".join(f'"k{i:05d}":{random.randint(0, 9999)}' for i in range(80000)) + "}")
cities = ["Lisbon", "Quito", "Osaka", "Tartu", "Accra", "Perth", "Cusco", "Bergen", "Ålesund", "Zürich"]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    out.write("[")
    size, i = 0, 0
    while size < 100 * 1000 * 1000:
        record = {"id": i, "name": f"user {i}", "age": random.randint(0, 99),
                  "city": random.choice(cities), "active": i % 3 == 0, "manager": None,
                  "score": round(random.random() * 1000, 3),
                  "note": "line one\nline \"two\"" if i % 5 == 0 else "",
                  "tags": [random.choice(cities) for _ in range(2)],
                  "address": {"street": f"{i} Long Road", "zip": f"{i % 100000:05d}"}}
        text = ("," if i else "") + json.dumps(record, ensure_ascii=i % 2 == 0, separators=(",", ":"))
        out.write(text)
        size += len(text.encode())
        i += 1
    out.write("]")
PY
peer="$work/loads.py"
cat > "$peer" <<'PY'
import json, sys
with open(sys.argv[1], "rb") as f:
    text = f.read()
for _ in range(int(sys.argv[2])):
    value = json.loads(text)
print(len(value))
PY
for data in object records; do
  echo "$data.json: $(du -h "$work/$data.json" | cut -f1), ours $("$bench" "$work/$data.json") and json.loads $(/usr/bin/python3 "$peer" "$work/$data.json" 1) top-level entries"
done

compare ours_object "$bench $work/object.json 20" python_object "/usr/bin/python3 $peer $work/object.json 20"
compare ours_records "$bench $work/records.json 1" python_records "/usr/bin/python3 $peer $work/records.json 1"
