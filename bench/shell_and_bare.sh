#!/usr/bin/env bash
# Shared by the start-up benchmarks (cold_start.sh, idle_memory.sh, webkit_renderer.sh): builds the shell,
# the bundle tool and the bare window, then runs shell_and_bare.py in its own display and session bus.
# Usage: bench/shell_and_bare.sh MODE [shell_and_bare.py options]   (TAMRIK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAMRIK_BUILD_DIR:-build}
mode=$1
shift
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tamrik-shell tamrik-bundle bare-window >/dev/null
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
  /usr/bin/python3 bench/shell_and_bare.py "$mode" --build "$build" --source . "$@"
