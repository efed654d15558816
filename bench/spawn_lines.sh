#!/bin/sh
# Lines per second from a spawned program to the page's channel handler beside the same program piped
# to `wc -l`; prints both rates, the peak memory of the shell and its web process, and the ratio last
# (target: at least 100,000 lines a second to the page).
# Usage: bench/spawn_lines.sh [build dir] [lines] [runs]   (default: build 1000000 5)
set -eu
. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" src/tamrik-shell tamrik-bundle
build_dir=$build
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/spawn_lines.py \
    --build "$build_dir" --source "$PWD" --lines "${2:-1000000}" --runs "${3:-5}"
