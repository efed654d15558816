#!/usr/bin/env bash
# Memory of the real shell's own process around page calls with large replies (file_read of 100 MiB and
# 500 MiB, sqlite_all, json_query, file_find): peak over idle and what is left SETTLE seconds after,
# each against the reply's size; see large_replies.py. The medians over RUNS rounds are printed last.
# Usage: bench/large_replies.sh   (RUNS=N rounds, default 3; SETTLE seconds, default 3; ONLY=name,name;
#                                  TAMRIK_BUILD_DIR: the built folder, absolute or relative; default build)
set -euo pipefail
. "$(dirname "$0")/build_folder.sh"
built_folder "${TAMRIK_BUILD_DIR:-}" src/tamrik-shell tamrik-bundle
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  /usr/bin/python3 bench/large_replies.py --build "$build" --source . --runs "${RUNS:-3}" \
  --settle "${SETTLE:-3}" --only "${ONLY:-}"
