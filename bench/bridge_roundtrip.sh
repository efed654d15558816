#!/bin/sh
# Round trips of real commands (app_info, log_read of three entries) through the whole shell, beside a bare
# WebKitGTK page whose script message handler answers the same texts at once, in one run: per-call median
# and p99 in microseconds, and the throughput with 64 calls in flight. Each phase runs on both sides back
# to back (with calls in flight, in eight slices that take turns); the ratios printed last are the
# medians of each round's pair.
# Usage: bench/bridge_roundtrip.sh [built folder]   (absolute or relative, default build; BENCH_ROUNDS rounds,
#        default 8; BENCH_BARE_FORM=object makes the bare page post objects and the bare side
#        answer with jsc_value_new_string, instead of the shell's call string and an answer from bytes)
# BENCH_SAME=shell or BENCH_SAME=bare runs that side on both: the ratios of the same code against itself,
# which show how far the machine scatters them.
# BENCH_LOAD=busy runs one busy loop per core beside both sides for the whole run (started and stopped
# here), as on a machine whose other programs keep every core busy.
# BENCH_BREAKDOWN=1 also says where a call's time goes: for sequential calls main thread to worker, the
# work and the way back; with calls in flight the medians of the first two, the time a call is in flight,
# and the processor time a call of the main thread, the other threads and WebKit's processes, each side.
set -eu
. "$(dirname "$0")/build_folder.sh"
built_folder "${1:-}" bench/bridge_roundtrip tamrik-bundle
cd "$(dirname "$0")/.."
build_dir=$build
bin="$build_dir/bench/bridge_roundtrip"
work=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-bridge-XXXXXX")
busy=""
stop_busy() { [ -z "$busy" ] || kill $busy 2>/dev/null || true; }
trap 'stop_busy; rm -rf "$work"' EXIT
"$build_dir/tamrik-bundle" pack --key keys/dev-bundle-key.pem --shell "$bin" --app bench/bridge_page \
    --out "$work/bridge-bench" >/dev/null
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
if [ "${BENCH_LOAD:-}" = busy ]; then
    for _ in $(seq "$(nproc)"); do
        sh -c 'while :; do :; done' &
        busy="$busy $!"
    done
    echo "busy loops: $(nproc)"
fi
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a dbus-run-session -- "$work/bridge-bench" "$PWD/bench/bridge_page" 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
