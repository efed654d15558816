#!/usr/bin/env bash
# The benchmark scripts measure the built folder they are given, absolute or relative to where they are
# started, and never configure or build it: a folder that lacks a program is named with what it lacks.
# Usage: build_folder_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-build-folder-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A built folder of stand-ins: programs that only say they ran.
mkdir -p "$scratch/built" "$scratch/empty" "$scratch/elsewhere"
for program in bench-runner command-runner; do
    printf '#!/bin/sh\necho ran\n' > "$scratch/built/$program"
    chmod +x "$scratch/built/$program"
done

# common.sh, sourced with the folder as a script's first argument, finds its programs: absolute, and
# relative to the folder the script was started in (not to the checkout).
runner_of() {
    (cd "$1" && bash -c 'source "$1/bench/common.sh" "$2" >/dev/null && echo "$runner $RUNNER"' _ "$source_dir" "$2")
}
expected="$scratch/built/bench-runner $scratch/built/command-runner"
for case in "/:$scratch/built" "$scratch/elsewhere:../built"; do
    started_in=${case%%:*} folder=${case#*:}
    got=$(runner_of "$started_in" "$folder" 2>&1)
    [ "$got" = "$expected" ] || fail "common.sh given $folder from $started_in: '$got', expected '$expected'"
done

# Scripts given a folder without their programs stop and name them, and leave the folder as it was (no
# configure writes a CMakeCache.txt into it, no build runs).
while IFS='|' read -r script lacking; do
    out=$(cd "$scratch/elsewhere" && TAMRIK_BUILD_DIR="$scratch/empty" bash "$source_dir/bench/$script" ../empty 2>&1)
    status=$?
    [ "$status" -ne 0 ] || fail "$script ran on an empty folder"
    case "$out" in
        *"lacks: $lacking;"*) ;;
        *) fail "$script on an empty folder said '$out', expected it to lack '$lacking'" ;;
    esac
    [ -z "$(ls -A "$scratch/empty")" ] || fail "$script wrote into the folder it was given: $(ls -A "$scratch/empty")"
done <<'CASES'
shell_and_bare.sh|src/tamrik-shell tamrik-bundle bench/bare-window
idle_memory.sh|src/tamrik-shell tamrik-bundle bench/bare-window
bundle_load.sh|tamrik-bundle command-runner bench/bundle-load-bench
large_replies.sh|src/tamrik-shell tamrik-bundle
bridge_roundtrip.sh|bench/bridge_roundtrip tamrik-bundle
run_commands.sh|src/tamrik-shell tamrik-bundle bench/run-commands-bench
json_parse.sh|bench-runner command-runner
CASES

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$((failures > 0))"
