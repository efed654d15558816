"""Memory of the real shell while one long line without an end reaches the page: the page (from a signed
bundle) spawns `head -c N /dev/zero | tr '\\0' a` with a channel, its handler checks the one "Stdout" event
it gets (its length and last bytes) and lets it go. For each run the shell's own process and its web
process are read: resident memory when idle just before the spawn, and the peak while the line travels
(VmHWM, reset through clear_refs before it). The baseline is the line's own size: the shell should hold
the line once, so its peak over idle is printed beside the line's size, and that ratio last. Run inside
a display and a D-Bus session (long_line.sh starts them).

Usage: long_line.py --build DIR --source DIR [--bytes N] [--runs R] [--encoding LABEL] [--trace]
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from report_server import ReportServer  # noqa: E402
from page_app import start_page_app  # noqa: E402
from shell_and_bare import stop  # noqa: E402

MiB = 1024 * 1024

PAGE_JS = r"""
const REPORT = %(url)s;
const invoke = (cmd, args = {}) => window.__TAMRIK__.core.invoke(cmd, args);
const Channel = window.__TAMRIK__.core.Channel;
const report = (body) => fetch(REPORT, {method: 'POST', body: JSON.stringify(body)});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
async function once() {
  const seen = {events: 0, length: -1, tail: '', end: null};
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  const channel = new Channel((message) => {
    if (message.event === 'Stdout') {
      seen.events++;
      seen.length = message.payload.length;
      seen.tail = message.payload.slice(-4);
    } else if (message.event === 'Terminated') {
      seen.end = message.payload;
      done();
    }
  });
  const started = performance.now();
  const spawn = await invoke('shell_spawn', {program: 'sh',
      args: ['-c', "head -c %(bytes)d /dev/zero | tr '\\0' a"], options: %(options)s, onEvent: channel});
  if (!spawn.success) throw new Error(spawn.error);
  await finished;
  seen.ms = performance.now() - started;
  return seen;
}
(async () => {
  try {
    await pause(2000);
    for (let i = 0; i < %(runs)d; i++) {
      await report({event: 'before'});
      await pause(1500);
      const seen = await once();
      await report(Object.assign({event: 'done'}, seen));
      await pause(3000);
    }
  } catch (e) {
    await report({event: 'done', error: String(e)});
  }
  await invoke('app_exit');
})();
"""


def status_bytes(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def web_process(shell_pid):
    try:
        with open("/proc/%d/task/%d/children" % (shell_pid, shell_pid)) as f:
            children = [int(p) for p in f.read().split()]
    except OSError:
        return None
    for child in children:
        try:
            with open("/proc/%d/comm" % child) as f:
                if f.read().startswith("WebKitWebProces"):
                    return child
        except OSError:
            pass
    return None


class Trace:
    """Resident memory of the shell and its web process every 50 ms, for --trace."""

    def __init__(self, shell, web):
        self.samples = []
        self.running = True
        self.start = time.monotonic()
        self.thread = threading.Thread(target=self.watch, args=(shell, web), daemon=True)
        self.thread.start()

    def watch(self, shell, web):
        while self.running:
            self.samples.append((time.monotonic() - self.start, status_bytes(shell, "VmRSS") // MiB,
                                 status_bytes(web, "VmRSS") // MiB if web else 0))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return " ".join("%.1f:%d/%d" % s for s in self.samples[::4])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--bytes", type=int, default=300000000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--encoding", help="the spawn's output encoding (default: lossy UTF-8)")
    parser.add_argument("--trace", action="store_true")
    args = parser.parse_args()

    reports = ReportServer()
    folder = tempfile.mkdtemp(prefix="tamrik-long-line-")
    shell = None
    try:
        shell = start_page_app(args.build, args.source, folder, "long line",
                               PAGE_JS % {"url": json.dumps(reports.url), "bytes": args.bytes, "runs": args.runs,
                                          "options": json.dumps({"encoding": args.encoding} if args.encoding else {})})
        rows = []
        for _ in range(args.runs):
            reports.wait_for("before", shell, 120)
            web = web_process(shell.pid)
            idle = {"shell": status_bytes(shell.pid, "VmRSS"), "web": status_bytes(web, "VmRSS") if web else 0}
            reset_peak(shell.pid)
            if web:
                reset_peak(web)
            trace = Trace(shell.pid, web) if args.trace else None
            done = reports.wait_for("done", shell, 600)
            peak = {"shell": status_bytes(shell.pid, "VmHWM"), "web": status_bytes(web, "VmHWM") if web else 0}
            if trace:
                print("resident MiB (s:shell/web): " + trace.stop())
            if done.get("error"):
                raise SystemExit("the page failed: " + done["error"])
            if done["events"] != 1 or done["length"] != args.bytes or done["tail"] != "aaaa":
                raise SystemExit("the page got %s, not one line of %d bytes" % (done, args.bytes))
            over = peak["shell"] - idle["shell"]
            rows.append(over)
            print("line of %d bytes (%.0f MiB) in %.1f s: shell idle %.0f MiB, peak %.0f MiB (+%.0f MiB); "
                  "web process idle %.0f MiB, peak %.0f MiB (+%.0f MiB)" %
                  (args.bytes, args.bytes / MiB, done["ms"] / 1000, idle["shell"] / MiB, peak["shell"] / MiB,
                   over / MiB, idle["web"] / MiB, peak["web"] / MiB, (peak["web"] - idle["web"]) / MiB),
                  flush=True)
        over = statistics.median(rows)
        print("the line: %.0f MiB; the shell's peak over idle: %.0f MiB (median of %d)" %
              (args.bytes / MiB, over / MiB, args.runs))
        print("ratio (shell's peak over idle / line): %.2f" % (over / args.bytes))
    finally:
        if shell:
            stop(shell)
        reports.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
