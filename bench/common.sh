# Shared by the archive benchmarks: where the command runner is, a scratch folder, and the ratio of two
# hyperfine measurements taken in the same run.
set -euo pipefail
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
RUNNER=${TAMRIK_RUNNER:-$ROOT/build/command-runner}
RUNS=${BENCH_RUNS:-5}
[ -x "$RUNNER" ] || { echo "build first: $RUNNER is missing" >&2; exit 1; }
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-bench-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

# measure NAME PREPARE OURS PEER: times both commands alternately, then prints the ratio of the means.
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
