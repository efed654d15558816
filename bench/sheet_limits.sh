#!/bin/sh
# Peak memory of file_import on small files whose records would pass the largest answer (the issue files of
# workbook_fixtures.py "budget" among them), on far corners of
# a sheet and on two sheets below the limit, headless and in the real shell (its process and its web
# process), beside the answer's size; the ratio for the sheets below the limit is printed last. See
# sheet_limits.py.
# Usage: bench/sheet_limits.sh [built folder]   (absolute or relative, default build)
set -eu
. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" src/tamrik-shell tamrik-bundle command-runner
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/sheet_limits.py \
    --build "$build" --source "$PWD"
