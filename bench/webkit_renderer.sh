#!/usr/bin/env bash
# WebKit's DMA-BUF renderer on this machine: the tamrik-shell with the demo bundle as it starts here
# (without DMA-BUF where no GPU render node opens) beside the same shell forced onto DMA-BUF
# (WEBKIT_DISABLE_DMABUF_RENDERER=0): cold start to DOMContentLoaded, then the idle memory of both side by
# side, summed over the program and its WebKit processes. Prints the memory difference last.
# Usage: bench/webkit_renderer.sh   (RUNS=N rounds, default 5; SETTLE seconds, default 10;
#                                    TAMRIK_BUILD_DIR, default build)
exec bash "$(dirname "$0")/shell_and_bare.sh" renderer --runs "${RUNS:-5}" --settle "${SETTLE:-10}"
