"""Lines per second from a spawned program to the page's channel handler, beside the same program piped
to `wc -l`. The page (in the real shell, from a signed bundle) spawns `seq 1 N` through shell_spawn,
counts the "Stdout" events its handler receives until "Terminated", and reports the time; the baseline
runs `seq 1 N | wc -l` in the same run. Prints both rates, the peak resident memory of the shell and of
its web process beside the page's rate, and the ratio last. Run inside a display and a D-Bus session
(spawn_lines.sh starts them).

Usage: spawn_lines.py --build DIR --source DIR [--lines N] [--runs R]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from report_server import ReportServer  # noqa: E402  (the shared loopback report server)
from page_app import start_page_app  # noqa: E402

PAGE_JS = r"""
const REPORT_URL = %(url)s;
const invoke = (cmd, args = {}) => window.__TAMRIK__.core.invoke(cmd, args);
const Channel = window.__TAMRIK__.core.Channel;
async function once() {
  let lines = 0;
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  const channel = new Channel((message) => {
    if (message.event === 'Stdout') lines++;
    else if (message.event === 'Terminated') done();
  });
  const start = performance.now();
  const spawn = await invoke('shell_spawn', {program: 'seq', args: ['1', String(%(lines)d)], options: {},
                                             onEvent: channel});
  if (!spawn.success) throw new Error(spawn.error);
  await finished;
  return {ms: performance.now() - start, lines};
}
(async () => {
  try {
    const runs = [];
    await once();  // warm-up
    for (let i = 0; i < %(runs)d; i++) runs.push(await once());
    await fetch(REPORT_URL, {method: 'POST', body: JSON.stringify({runs})});
  } catch (e) {
    await fetch(REPORT_URL, {method: 'POST', body: JSON.stringify({error: String(e)})});
  }
  await invoke('app_exit');
})();
"""


def peak_kib(pid):
    """The high-water mark of a process's resident memory, in KiB (0 once it has gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class PeakWatcher:
    """Follows the shell's and its web process's peak resident memory until the shell ends."""

    def __init__(self, shell):
        self.shell = shell
        self.peak = {"shell": 0, "web": 0}
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while self.shell.poll() is None:
            self.peak["shell"] = max(self.peak["shell"], peak_kib(self.shell.pid))
            for child in children(self.shell.pid):
                try:
                    with open("/proc/%d/comm" % child) as f:
                        if f.read().startswith("WebKitWebProces"):
                            self.peak["web"] = max(self.peak["web"], peak_kib(child))
                except OSError:
                    pass
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    server = ReportServer()
    folder = tempfile.mkdtemp(prefix="tamrik-bench-")
    try:
        shell = start_page_app(args.build, args.source, folder, "spawn lines",
                               PAGE_JS % {"url": json.dumps(server.url), "lines": args.lines, "runs": args.runs})
        watcher = PeakWatcher(shell)
        report = server.next(timeout=600)
        shell.wait(timeout=60)
        watcher.thread.join()
        if "error" in report:
            raise SystemExit("the page failed: " + report["error"])
        for run in report["runs"]:
            if run["lines"] != args.lines:
                raise SystemExit("the page counted %d lines, not %d" % (run["lines"], args.lines))
        ours = statistics.median(run["ms"] / 1000 for run in report["runs"])

        base_times = []
        for _ in range(args.runs):
            start = time.perf_counter()
            out = subprocess.run("seq 1 %d | wc -l" % args.lines, shell=True, check=True, capture_output=True)
            base_times.append(time.perf_counter() - start)
            if int(out.stdout) != args.lines:
                raise SystemExit("wc -l counted %s" % out.stdout)
        base = statistics.median(base_times)
        print("page channel: %d lines in %.3f s (median of %d): %.0f lines/s; peak resident: shell %d MiB, "
              "web process %d MiB" % (args.lines, ours, args.runs, args.lines / ours, watcher.peak["shell"] // 1024,
                                      watcher.peak["web"] // 1024))
        print("seq | wc -l:  %d lines in %.3f s (median of %d): %.0f lines/s" % (args.lines, base, args.runs,
                                                                                args.lines / base))
        print("ratio (page lines/s / wc -l lines/s): %.3f" % (base / ours))
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
