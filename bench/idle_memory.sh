#!/usr/bin/env bash
# Memory of the idle tamrik-shell with a bundle of the demo page, beside a bare WebKitGTK window
# (bench/bare_window.cpp) showing the same files from memory: RSS and PSS (from /proc/PID/smaps_rollup)
# summed over the program and its WebKit processes, read SETTLE seconds after the page's load event.
# Both run side by side in one display and are read at the same moment, started in alternating order, so
# that pages shared with other programs on the machine blur neither side. Prints the median difference
# (shell - bare) last; the target is at most 10 MB more.
# Usage: bench/idle_memory.sh   (RUNS=N rounds, default 8, an odd N is made even; SETTLE seconds, default 10;
#                                TAMRIK_BUILD_DIR, default build)
exec bash "$(dirname "$0")/shell_and_bare.sh" idle-memory --runs "${RUNS:-8}" --settle "${SETTLE:-10}"
