#!/usr/bin/env bash
# Shared by the start-up benchmarks (cold_start.sh, idle_memory.sh, webkit_renderer.sh): runs
# shell_and_bare.py in its own display and session bus on the shell, the bundle tool and the bare window
# of a built folder.
# Usage: bench/shell_and_bare.sh MODE [shell_and_bare.py options]   (TAMRIK_BUILD_DIR: the built folder,
#        absolute or relative; default build)
set -euo pipefail
. "$(dirname "$0")/build_folder.sh"
built_folder "${TAMRIK_BUILD_DIR:-}" src/tamrik-shell tamrik-bundle bench/bare-window
cd "$(dirname "$0")/.."
mode=$1
shift
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
  /usr/bin/python3 bench/shell_and_bare.py "$mode" --build "$build" --source . "$@"
