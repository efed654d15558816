"""Starts the bundled tamrik-shell and the bare WebKitGTK window (bare-window) with the same page and
measures either the cold start to the page's first DOMContentLoaded (one process at a time, alternating)
or the memory of both idle side by side after their pages loaded. Run inside a display and a D-Bus
session (cold_start.sh and idle_memory.sh start them).

The page is the demo app with one script added at the top of its head: it reports DOMContentLoaded and
load, with the page's own clock, to an HTTP server on 127.0.0.1 that this script runs. Both programs get
the very same files: the shell from its signed bundle, the bare window from the folder the bundle was
packed from.

"renderer" runs the shell as it starts on this machine beside the shell forced onto WebKit's DMA-BUF
renderer (WEBKIT_DISABLE_DMABUF_RENDERER=0): the cold start and the idle memory of both.

Usage: shell_and_bare.py cold-start|idle-memory|renderer --build DIR --source DIR [--runs N] [--settle SECONDS]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from page_app import dev_key  # noqa: E402
from process_tree import descendants, running  # noqa: E402  (the processes below a program)
from report_server import ReportServer  # noqa: E402  (the shared loopback report server)
from shell_bundle import pack  # noqa: E402  (the bundle packed onto the built shell)

MB = 1000 * 1000
DMABUF_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER"


def render_node_opens(folder="/dev/dri"):
    """The shell's own test: does a GPU render node open for reading and writing?"""
    try:
        names = [n for n in os.listdir(folder) if n.startswith("renderD")]
    except OSError:
        return False
    for name in names:
        try:
            os.close(os.open(os.path.join(folder, name), os.O_RDWR | os.O_CLOEXEC))
            return True
        except OSError:
            pass
    return False

REPORTER_JS = """// Reports the page's load milestones with the page's own clock (milliseconds since the epoch).
const reportUrl = %s;
const report = (event) =>
  fetch(`${reportUrl}?event=${event}&at=${performance.timeOrigin + performance.now()}`, {mode: 'no-cors'});
document.addEventListener('DOMContentLoaded', () => report('dcl'));
window.addEventListener('load', () => report('load'));
"""


def make_page(source, folder, report_url):
    """The demo app with the reporter as the first script of its head."""
    shutil.copytree(os.path.join(source, "examples", "demo"), folder)
    with open(os.path.join(folder, "reporter.js"), "w") as f:
        f.write(REPORTER_JS % json.dumps(report_url))
    index = os.path.join(folder, "index.html")
    with open(index) as f:
        html = f.read()
    marker = '<meta charset="utf-8">'
    if marker not in html:
        raise RuntimeError("the demo page has no %s to put the reporter after" % marker)
    with open(index, "w") as f:
        f.write(html.replace(marker, marker + '\n<script src="reporter.js"></script>', 1))
    with open(os.path.join(folder, "app-config.json")) as f:
        config = json.load(f)
    return config["width"], config["height"]


def stop(process):
    """Ends the program and waits until its WebKit processes are gone too, so that no run overlaps
    the next one."""
    tree = descendants(process.pid)
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    end = time.time() + 10
    for pid in tree[1:]:
        while running(pid) and time.time() < end:
            time.sleep(0.02)
        if running(pid):
            os.kill(pid, signal.SIGKILL)


def memory_of(pid):
    """(name, RSS bytes, PSS bytes) of each process of the tree."""
    rows = []
    for member in descendants(pid):
        try:
            with open("/proc/%d/comm" % member) as f:
                name = f.read().strip()
            with open("/proc/%d/smaps_rollup" % member) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line and not line.startswith(" "))
        except OSError:
            continue  # ended meanwhile
        kib = lambda key: int(fields[key].split()[0]) * 1024
        rows.append((name, kib("Rss"), kib("Pss")))
    return rows


class Programs:
    def __init__(self, args, work, reports):
        self.reports = reports
        self.work = work
        page = os.path.join(work, "page")
        width, height = make_page(args.source, page, reports.url)
        bundled = os.path.join(work, "tamrik-demo")
        pack(args.build, page, bundled, dev_key(args.source))
        # The bare page's answers to the demo's two calls, of the same form as the shell's.
        with open(os.path.join(page, "app-config.json")) as f:
            config = json.load(f)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S.000000000Z", time.gmtime())
        answers = os.path.join(work, "answers.tsv")
        with open(answers, "w") as f:
            for cmd, data in (("app_info", {"name": config["title"], "version": config["version"], "platform": "Linux"}),
                              ("app_dir", work)):
                envelope = {"success": True, "data": data, "error": None, "timestamp": stamp}
                f.write("%s\t%s\n" % (cmd, json.dumps(envelope, ensure_ascii=False, separators=(",", ":"))))
        self.commands = {
            "shell": [bundled],
            "bare": [os.path.join(args.build, "bench", "bare-window"), page, str(width), str(height), answers],
            # The shell with WebKit's DMA-BUF renderer whatever the machine has (as before the switch).
            "shell-dmabuf": [bundled],
        }
        self.env = dict(os.environ)
        self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        # Caches and data folders of both start in the scratch folder, not in the user's home.
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            self.env[name] = os.path.join(work, name.lower())

    def environment(self, which):
        env = dict(self.env)
        if which == "shell-dmabuf":
            env[DMABUF_SWITCH] = "0"
        elif which == "bare" and DMABUF_SWITCH not in env and not render_node_opens():
            # The renderer the shell picks for itself on this machine, so both draw the same way.
            env[DMABUF_SWITCH] = "1"
        return env

    def start(self, which):
        """Spawns the program; gives the process and the spawn time."""
        self.reports.drain()
        log = open(os.path.join(self.work, which + ".stderr"), "ab")
        spawned = time.time()
        process = subprocess.Popen(self.commands[which], cwd=self.work, env=self.environment(which),
                                   stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        return process, spawned


def alternating(runs, pair=("shell", "bare")):
    """The order of the programs in each round, the first one alternating."""
    for i in range(runs):
        yield i, pair if i % 2 == 0 else pair[::-1]


def cold_start(programs, runs, pair=("shell", "bare")):
    times = {which: [] for which in pair}
    for i, order in alternating(runs + 1, pair):
        for which in order:
            process, spawned = programs.start(which)
            try:
                seconds = float(programs.reports.wait_for("dcl", process)["at"]) / 1000.0 - spawned
            finally:
                stop(process)
            if i == 0:
                continue  # warm-up round: the page cache, the fontconfig cache, the a11y bus
            times[which].append(seconds)
            print("round %2d %-5s %7.1f ms" % (i, which, seconds * 1000), flush=True)
    print()
    for which in pair:
        t = times[which]
        print("%-5s median %7.1f ms  mean %7.1f ms  min %7.1f ms  max %7.1f ms over %d runs" %
              (which, statistics.median(t) * 1000, statistics.mean(t) * 1000, min(t) * 1000, max(t) * 1000, len(t)))
    ratio = statistics.median(times[pair[0]]) / statistics.median(times[pair[1]])
    print("ratio %s/%s cold start to DOMContentLoaded (median): %.3f" % (pair[0], pair[1], ratio))


def idle_memory(programs, runs, settle, pair=("shell", "bare")):
    """Both programs idle side by side, read at the same moment: pages that both map (and that other
    programs on the machine map too) are shared alike between them, so the PSS difference stays what
    the shell needs beyond the bare window, whatever else runs.

    The program started first keeps a second X shared-memory segment the size of its window (about
    2.2 MB here, whichever program it is): its drawing went on while the second one started. So the
    rounds are made even, each program first in half of them, and the median falls between the two."""
    runs += runs % 2
    differences = []
    for i, order in alternating(runs, pair):
        running = {}
        try:
            for which in order:
                process, _ = programs.start(which)
                running[which] = process
                programs.reports.wait_for("load", process)
            time.sleep(settle)
            rows = {which: memory_of(process.pid) for which, process in running.items()}
        finally:
            for process in running.values():
                stop(process)
        totals = {which: (sum(r[1] for r in rows[which]), sum(r[2] for r in rows[which])) for which in rows}
        for which in pair:
            detail = ", ".join("%s %.1f/%.1f" % (name, r / MB, p / MB) for name, r, p in rows[which])
            print("round %d %-5s%s RSS %6.1f MB  PSS %6.1f MB  (RSS/PSS: %s)" %
                  (i + 1, which, " (first)" if which == order[0] else "", totals[which][0] / MB,
                   totals[which][1] / MB, detail), flush=True)
        a, b = pair
        differences.append((totals[a][0] - totals[b][0], totals[a][1] - totals[b][1]))
        print("round %d %s - %s: RSS %+.1f MB  PSS %+.1f MB" %
              (i + 1, a, b, differences[-1][0] / MB, differences[-1][1] / MB), flush=True)
    print()
    rss = statistics.median(d[0] for d in differences) / MB
    pss = statistics.median(d[1] for d in differences) / MB
    print("difference %s - %s (median of %d rounds): RSS %+.1f MB, PSS %+.1f MB" % (pair[0], pair[1], runs, rss, pss))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("cold-start", "idle-memory", "renderer"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--runs", type=int, default=None)
    parser.add_argument("--settle", type=float, default=10.0, help="idle seconds after load before measuring")
    args = parser.parse_args()
    args.build, args.source = os.path.abspath(args.build), os.path.abspath(args.source)
    work = tempfile.mkdtemp(prefix="tamrik-startbench-")
    reports = ReportServer()
    try:
        programs = Programs(args, work, reports)
        if args.mode == "cold-start":
            cold_start(programs, args.runs or 20)
        elif args.mode == "idle-memory":
            idle_memory(programs, args.runs or 7, args.settle)
        else:
            # The shell as it starts here beside the shell forced onto the DMA-BUF renderer.
            pair = ("shell", "shell-dmabuf")
            cold_start(programs, args.runs or 10, pair)
            print()
            idle_memory(programs, args.runs or 5, args.settle, pair)
    except RuntimeError as failure:
        for which in ("shell", "bare"):
            path = os.path.join(work, which + ".stderr")
            if os.path.exists(path):
                sys.stderr.write("--- %s stderr:\n%s" % (which, open(path, errors="replace").read()[-4000:]))
        sys.exit("failed: %s" % failure)
    finally:
        reports.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
