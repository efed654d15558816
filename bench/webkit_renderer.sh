#!/usr/bin/env bash
# WebKit's DMA-BUF renderer on this machine: the tamrik-shell with the demo bundle as it starts here
# (without DMA-BUF where no GPU render node opens) beside the same shell forced onto DMA-BUF
# (WEBKIT_DISABLE_DMABUF_RENDERER=0): cold start to DOMContentLoaded, then the idle memory of both side by
# side, summed over the program and its WebKit processes. Prints the memory difference last.
# Usage: bench/webkit_renderer.sh   (RUNS=N rounds, default 5; SETTLE seconds, default 10;
#                                    TAMRIK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAMRIK_BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tamrik-shell tamrik-bundle bare-window >/dev/null
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
  /usr/bin/python3 bench/shell_and_bare.py renderer --build "$build" --source . --runs "${RUNS:-5}" \
  --settle "${SETTLE:-10}"
