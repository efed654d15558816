#!/bin/sh
# 200 runs of `true` through run_command one after another and as one run_commands_batch with
# max_concurrent 50, headless and from the page in the real shell, beside a shell loop and `xargs -P 50` in
# the same run; prints the medians and the ratios last (targets: serial at most 1.2 x the shell loop, batch
# at most 1.2 x xargs).
# Usage: bench/run_commands.sh [build dir] [runs] [rounds]   (default: build 200 5)
set -eu
. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" src/tamrik-shell tamrik-bundle bench/run-commands-bench
build_dir=$build
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/run_commands.py \
    --build "$build_dir" --source "$PWD" --count "${2:-200}" --rounds "${3:-5}"
