#!/bin/sh
# Peak memory of file_import on small files whose records would pass the largest answer, on far corners of
# a sheet and on two sheets below the limit, headless and in the real shell (its process and its web
# process), beside the answer's size; the ratio for the sheets below the limit is printed last. See
# sheet_limits.py.
# Usage: bench/sheet_limits.sh [build dir]   (default: build)
set -eu
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)
cmake --build "$build_dir" -j2 --target tamrik-shell tamrik-bundle command-runner >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/sheet_limits.py \
    --build "$build_dir" --source "$PWD"
