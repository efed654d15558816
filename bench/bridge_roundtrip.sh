#!/bin/sh
# Round trip of a trivial call through the window shell's bridge beside a bare WebKitGTK page with a raw
# script message handler with reply, in one run. Prints the ratio last.
# Usage: bench/bridge_roundtrip.sh [build dir]   (default: build)
set -eu
build_dir=${1:-build}
bin="$build_dir/bench/bridge_roundtrip"
if [ ! -x "$bin" ]; then
    echo "missing $bin: build the project first (cmake --build $build_dir --target bridge_roundtrip)" >&2
    exit 1
fi
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
exec xvfb-run -a dbus-run-session -- "$bin" 2>/dev/null
