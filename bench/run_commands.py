"""Runs of `true` through run_command one after another and as one run_commands_batch with max_concurrent 50,
headless (run-commands-bench, the real dispatcher without WebKit) and from the page in the real shell, beside
a shell loop (200 runs one after another) and `xargs -P 50` in the same run. Each round times every way once,
the baselines right after the page's own round, so that a load on the machine falls on all alike. Prints the
medians, and the ratios last (targets: serial at most 1.2 x the shell loop, batch at most 1.2 x xargs).
Also shown, without a target: the page's shell_spawn of all the programs at once until each has ended.
Run inside a display and a D-Bus session (run_commands.sh starts them).

Usage: run_commands.py --build DIR --source DIR [--count N] [--rounds R]
"""

import argparse
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from page_server import PageServer  # noqa: E402  (the shared loopback page server)
from page_app import start_page_app  # noqa: E402

PAGE_JS = r"""
const ROUND_URL = %(url)s;
const COUNT = %(count)d, ROUNDS = %(rounds)d;
const invoke = (cmd, args = {}) => window.__TAMRIK__.core.invoke(cmd, args);
const Channel = window.__TAMRIK__.core.Channel;
const one = {command: 'true'};
async function serial() {
  const start = performance.now();
  for (let i = 0; i < COUNT; i++) {
    const reply = await invoke('run_command', {request: one});
    if (!reply.success || reply.data.status !== 0) throw new Error('run_command: ' + JSON.stringify(reply));
  }
  return performance.now() - start;
}
async function batch() {
  const start = performance.now();
  const reply = await invoke('run_commands_batch',
                             {request: {commands: Array(COUNT).fill(one), max_concurrent: 50}});
  if (!reply.success || reply.data.succeeded !== COUNT) throw new Error('batch: ' + JSON.stringify(reply.error));
  return performance.now() - start;
}
async function spawnAll() {
  const start = performance.now();
  await Promise.all(Array.from({length: COUNT}, async () => {
    let done;
    const ended = new Promise((resolve) => { done = resolve; });
    const channel = new Channel((message) => { if (message.event === 'Terminated') done(message.payload); });
    const reply = await invoke('shell_spawn', {program: 'true', args: [], options: {}, onEvent: channel});
    if (!reply.success) throw new Error('shell_spawn: ' + reply.error);
    const end = await ended;
    if (end.code !== 0) throw new Error('shell_spawn: ' + JSON.stringify(end));
  }));
  return performance.now() - start;
}
async function post(body) {
  await fetch(ROUND_URL, {method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(body)});
}
(async () => {
  try {
    await serial(); await batch(); await spawnAll();  // warm-up
    for (let i = 0; i < ROUNDS; i++) {
      // The answer to each post comes once the harness has timed its own round.
      await post({serial: await serial(), batch: await batch(), spawn: await spawnAll()});
    }
  } catch (e) {
    await post({error: String(e)});
  }
  await invoke('app_exit');
})();
"""

def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def headless(bench, *args):
    return float(subprocess.run([bench, *map(str, args)], check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    count = args.count
    true = shutil.which("true")  # by its path: a shell's own `true` would start no program
    loop = ["/bin/sh", "-c", 'i=0; while [ $i -lt %d ]; do "%s"; i=$((i+1)); done' % (count, true)]
    xargs = ["/bin/sh", "-c", "seq %d | xargs -P 50 -n 1 true" % count]
    bench = os.path.join(args.build, "bench", "run-commands-bench")
    times = {name: [] for name in ("headless serial", "headless batch", "page serial", "page batch",
                                    "page shell_spawn", "shell loop", "xargs -P 50")}

    def baselines():
        times["shell loop"].append(timed(loop))
        times["xargs -P 50"].append(timed(xargs))
        times["headless serial"].append(headless(bench, "serial", count))
        times["headless batch"].append(headless(bench, "batch", count, 50))

    rounds = queue.Queue()
    go_on = threading.Semaphore(0)

    def post(path, body):
        rounds.put(body)
        go_on.acquire()  # the page's next round waits for the baselines of this one

    server = PageServer(lambda path, query: None, post)
    folder = tempfile.mkdtemp(prefix="tamrik-bench-")
    try:
        script = PAGE_JS % {"url": json.dumps(server.origin + "/round"), "count": count, "rounds": args.rounds}
        shell = start_page_app(args.build, args.source, folder, "run commands", script)
        for _ in range(args.rounds):
            report = rounds.get(timeout=600)
            if "error" in report:
                go_on.release()
                raise SystemExit("the page failed: " + report["error"])
            times["page serial"].append(report["serial"] / 1000)
            times["page batch"].append(report["batch"] / 1000)
            times["page shell_spawn"].append(report["spawn"] / 1000)
            baselines()
            go_on.release()
        shell.wait(timeout=60)
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)

    median = {name: statistics.median(values) for name, values in times.items()}
    print("%d runs of true, medians of %d rounds (load %s):" % (count, args.rounds,
                                                             open("/proc/loadavg").read().split()[0]))
    for name, value in median.items():
        print("  %-17s %8.3f s" % (name, value))
    print("page shell_spawn of all at once / xargs -P 50: %.2f (no target)" %
          (median["page shell_spawn"] / median["xargs -P 50"]))
    for way, base in (("headless serial", "shell loop"), ("headless batch", "xargs -P 50"),
                      ("page serial", "shell loop"), ("page batch", "xargs -P 50")):
        print("ratio %s / %s: %.2f (target 1.2)" % (way, base, median[way] / median[base]))


if __name__ == "__main__":
    main()
