# Shared by the benchmark scripts: sourced with the build folder as $1 (default: build). Sets `runner`
# (the bench-runner of that build) and `work` (a scratch folder removed at exit), and gives `compare`,
# which times two commands side by side and prints the ratio of the first to the second last.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-${TAMRIK_BUILD_DIR:-build}}
runner="$PWD/$build/bench-runner"
[ -x "$runner" ] || { echo "no bench-runner in $build; build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-bench-XXXXXX")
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
