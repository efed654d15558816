#!/bin/sh
# The shell's peak memory while a 300 MB line without an end, spawned by the page, reaches its channel
# handler, beside the line's own size; the ratio is printed last (the line held once: about 1). See
# long_line.py.
# Usage: bench/long_line.sh [build dir] [bytes] [runs]   (default: build 300000000 3; ENCODING=LABEL reads
#        the output in that encoding; TRACE=1 prints the resident memory over time)
set -eu
. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" src/tamrik-shell tamrik-bundle
build_dir=$build
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/long_line.py \
    --build "$build_dir" --source "$PWD" --bytes "${2:-300000000}" --runs "${3:-3}" ${ENCODING:+--encoding "$ENCODING"} ${TRACE:+--trace}
