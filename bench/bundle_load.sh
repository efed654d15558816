#!/usr/bin/env bash
# Loading an app bundle of about 1.3 MB of scripts (signature check plus unpacking into the asset map),
# beside the floor of the same work done by the libraries alone (SHA-512 of the payload and inflating it).
# Each run loads the bundle ROUNDS times in one process so that process start-up does not blur the work.
# Prints the ratio (shell / floor) last; the target is at most 1.2.
# Usage: bench/bundle_load.sh   (ROUNDS loads a run, default 100; RUNS, default 30; TAMRIK_BUILD_DIR: the
#        built folder, absolute or relative; default build)
set -euo pipefail
. "$(dirname "$0")/build_folder.sh"
built_folder "${TAMRIK_BUILD_DIR:-}" tamrik-bundle command-runner bench/bundle-load-bench
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-100}
runs=${RUNS:-30}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scripts that compress about as well as real ones: varied identifiers, literals and structure.
/usr/bin/python3 - "$work/app" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1309)
words = ["state", "value", "config", "render", "update", "fetch", "query", "server", "upstream", "record",
         "element", "handler", "result", "options", "timeout", "cache", "entry", "index", "count", "table"]
def ident():
    return rng.choice(words) + rng.choice(words).capitalize() + str(rng.randrange(100))
def script(size):
    out = []
    n = 0
    while n < size:
        name, a, b = ident(), ident(), ident()
        line = (f"function {name}({a}, {b}) {{\n  const {ident()} = {a}.map(x => x * {rng.randrange(1000)} + "
                f"'{ident()}');\n  if ({b} > {rng.randrange(10**6)}) {{ return {a}.{ident()}({b}, \"{ident()}\"); }}\n"
                f"  return {{ {ident()}: {rng.random():.6f}, {ident()}: [{rng.randrange(99)}, {rng.randrange(99)}] }};\n}}\n")
        out.append(line)
        n += len(line)
    return "".join(out)
os.makedirs(os.path.join(root, "js"), exist_ok=True)
sizes = {"tailwind.js": 600_000, "main.js": 400_000, "js/runtime.js": 200_000, "js/settings.js": 100_000}
for name, size in sizes.items():
    with open(os.path.join(root, name), "w") as f:
        f.write(script(size))
with open(os.path.join(root, "index.html"), "w") as f:
    f.write("<!doctype html><script src=main.js></script>")
with open(os.path.join(root, "app-config.json"), "w") as f:
    f.write('{"title":"Bench","version":"1.0"}')
PY

"$build/tamrik-bundle" pack --key keys/dev-bundle-key.pem --shell "$build/command-runner" --app "$work/app" \
  --out "$work/shell" >/dev/null
"$build/tamrik-bundle" verify "$work/shell"
echo "scripts: $(du -cb "$work"/app/*.js "$work"/app/js/*.js | tail -1 | cut -f1) bytes"

bench="$build/bench/bundle-load-bench"
# Repeated loads in one process would otherwise measure glibc handing the freed megabytes back to the
# system and faulting them in again on the next round, which a process that loads once never does; the
# same settings apply to both sides.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n shell "$bench $work/shell shell $rounds" \
  -n floor "$bench $work/shell floor $rounds"

/usr/bin/python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
shell, floor = results["shell"]["median"], results["floor"]["median"]
print(f"median shell {shell * 1000:.1f} ms, floor {floor * 1000:.1f} ms")
print(f"ratio {shell / floor:.3f}")
PY
