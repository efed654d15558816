#!/usr/bin/env bash
# Cold start of tamrik-shell with a bundle of the demo page to the page's first DOMContentLoaded, beside a
# bare WebKitGTK window (bench/bare_window.cpp) that serves the same files from memory through its own
# scheme. Each run is a new process, measured from its spawn to the DOMContentLoaded time that the page
# reports; the two alternate, one at a time, in one display. Prints the ratio (shell / bare) last; the
# target is at most 1.15.
# Usage: bench/cold_start.sh   (RUNS=N per program, default 20; TAMRIK_BUILD_DIR, default build)
exec bash "$(dirname "$0")/shell_and_bare.sh" cold-start --runs "${RUNS:-20}"
