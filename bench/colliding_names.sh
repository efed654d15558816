#!/usr/bin/env bash
# Tables filled with outside names: file_import of a CSV header and json_query of a JSON object, each of
# 200,000 names chosen to share the first slots of a table indexed by std::hash (tests/support/colliding_names.cpp),
# beside the same count of ordinary names, in the same run. Prints the ratio (colliding / ordinary) last for
# each; the target is at most 2 (they cost the same but for where the names lie in memory).
# Usage: bench/colliding_names.sh [build folder]   (default: build; needs its tests/colliding-names)
source "$(dirname "$0")/common.sh"
generator="$build/tests/colliding-names"
[ -x "$generator" ] || { echo "build the colliding-names target in $build first" >&2; exit 1; }
/usr/bin/python3 tests/support/colliding_fixtures.py "$work" "$generator" 200000
request() { printf '{"request":{"file_path":"%s"%s}}' "$work/$1" "${2:-}"; }
compare colliding_csv "$RUNNER file_import '$(request colliding.csv)' > /dev/null" \
        ordinary_csv "$RUNNER file_import '$(request ordinary.csv)' > /dev/null"
compare colliding_json "$RUNNER json_query '$(request colliding.json ',"path":"$"')' > /dev/null" \
        ordinary_json "$RUNNER json_query '$(request ordinary.json ',"path":"$"')' > /dev/null"
