#!/usr/bin/env bash
# Memory of the real shell's own process around page calls with large replies (file_read of 100 MiB and
# 500 MiB, sqlite_all, json_query, file_find): peak over idle and what is left SETTLE seconds after,
# each against the reply's size; see large_replies.py. The medians over RUNS rounds are printed last.
# Usage: bench/large_replies.sh   (RUNS=N rounds, default 3; SETTLE seconds, default 3; ONLY=name,name;
#                                  TAMRIK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAMRIK_BUILD_DIR:-build}
cmake --build "$build" -j2 --target tamrik-shell tamrik-bundle >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  /usr/bin/python3 bench/large_replies.py --build "$build" --source . --runs "${RUNS:-3}" \
  --settle "${SETTLE:-3}" --only "${ONLY:-}"
