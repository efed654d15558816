# Shared by the benchmark scripts: sourced with the built folder as $1 (absolute, or relative to the folder
# the script was started in; default: build). Sets `build` to its absolute path, `runner`
# (the bench-runner of that build), RUNNER (its command-runner) and one scratch folder, `work` or SCRATCH,
# removed at exit; gives `compare` and `measure`, which time two commands side by side in the same run
# and print the ratio of the first (ours) to the second (the baseline) last; `measure_peers` times ours
# beside several baselines in one run.
set -euo pipefail
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$BENCH_DIR/build_folder.sh"
if [ -n "${TAMRIK_RUNNER:-}" ]; then built_folder "${1:-${TAMRIK_BUILD_DIR:-}}" bench-runner
else built_folder "${1:-${TAMRIK_BUILD_DIR:-}}" bench-runner command-runner; fi
cd "$BENCH_DIR/.."
runner="$build/bench-runner"
RUNNER=${TAMRIK_RUNNER:-$build/command-runner}
RUNS=${BENCH_RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-bench-XXXXXX")
SCRATCH=$work
trap 'rm -rf "$work"' EXIT

# compare NAME_OURS CMD_OURS NAME_BASE CMD_BASE
compare() {
  hyperfine --style basic --warmup 1 --runs "${BENCH_RUNS:-7}" --export-json "$work/result.json" \
    -n "$1" "$2" -n "$3" "$4"
  local ours base
  ours=$(jq --arg n "$1" '.results[] | select(.command==$n) | .mean' "$work/result.json")
  base=$(jq --arg n "$3" '.results[] | select(.command==$n) | .mean' "$work/result.json")
  echo "ratio ($1/$3): $(echo "$ours $base" | awk '{printf "%.3f", $1/$2}')"
}

# measure NAME PREPARE OURS PEER: like compare, with a step run before each timing (dropping old output).
measure() {
  local name=$1 prepare=$2 ours=$3 peer=$4
  hyperfine --style basic --warmup 1 --runs "$RUNS" --prepare "$prepare" \
    --export-json "$SCRATCH/$name.json" -n ours "$ours" -n peer "$peer"
  jq -r --arg name "$name" '
    (.results[] | select(.command == "ours") | .mean) as $ours |
    (.results[] | select(.command == "peer") | .mean) as $peer |
    "\($name): ours \($ours * 1000 | floor) ms, peer \($peer * 1000 | floor) ms, ratio ours/peer \(($ours / $peer * 100 | round) / 100)"' \
    "$SCRATCH/$name.json"
}

# measure_peers NAME PREPARE OURS PEER_NAME PEER [PEER_NAME PEER]...: ours and every peer in one hyperfine
# run (so a load on the machine falls on all alike), then one ratio line per peer, in the order given.
measure_peers() {
  local name=$1 prepare=$2 ours=$3
  shift 3
  local -a commands=(-n ours "$ours") names=()
  while [ $# -ge 2 ]; do
    commands+=(-n "$1" "$2")
    names+=("$1")
    shift 2
  done
  hyperfine --style basic --warmup 1 --runs "$RUNS" --prepare "$prepare" \
    --export-json "$SCRATCH/$name.json" "${commands[@]}"
  local peer
  for peer in "${names[@]}"; do
    jq -r --arg name "$name" --arg peer "$peer" '
      (.results[] | select(.command == "ours") | .median) as $ours |
      (.results[] | select(.command == $peer) | .median) as $base |
      "\($name): ours \($ours * 1000 | floor) ms, \($peer) \($base * 1000 | floor) ms, ratio ours/\($peer) \(($ours / $base * 100 | round) / 100) (medians)"' \
      "$SCRATCH/$name.json"
  done
}

# flush_time NAME CMD: runs CMD once under strace and prints the longest fsync or fdatasync it made (the
# flush of the written file before its rename), with the load of the machine at that moment.
flush_time() {
  local trace="$SCRATCH/$1.trace"
  strace -f -qq --seccomp-bpf -e trace=fsync,fdatasync -T -o "$trace" bash -c "$2" >/dev/null
  awk -v name="$1" -v load="$(cut -d' ' -f1 /proc/loadavg)" -F'<' '
    /(fsync|fdatasync)\(/ { gsub(">", "", $NF); if ($NF + 0 > longest) longest = $NF + 0 }
    END { printf "%s: final flush %.3f s (load %s)\n", name, longest, load }' "$trace"
}

# The load of the machine, printed beside a figure.
print_load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
