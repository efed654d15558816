#!/bin/sh
# The web process's peak for one large answer (file_read of a text file), in the real shell and in a bare
# WebKitGTK page answering the same envelope text in one reply; prints both beside the answer's size, and
# the ratio shell / bare last. See large_answer_web.py.
# Usage: bench/large_answer_web.sh [built folder] [MiB] [rounds]   (default: build 100 3)
set -eu
. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" src/tamrik-shell tamrik-bundle command-runner bench/bare-window
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/large_answer_web.py \
    --build "$build" --source "$PWD" --mib "${2:-100}" --rounds "${3:-3}"
