#!/usr/bin/env bash
# Cold start of tamrik-shell with a bundle of the demo page to the page's first DOMContentLoaded, beside a
# bare WebKitGTK window (bench/bare_window.cpp) that serves the same files from memory through its own
# scheme. Each run is a new process, measured from its spawn to the DOMContentLoaded time that the page
# reports; the two alternate, one at a time, in one display. Prints the ratio (shell / bare) last; the
# target is at most 1.15.
# Usage: bench/cold_start.sh   (RUNS=N per program, default 20; TAMRIK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAMRIK_BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tamrik-shell tamrik-bundle bare-window >/dev/null
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
  /usr/bin/python3 bench/shell_and_bare.py cold-start --build "$build" --source . --runs "${RUNS:-20}"
