"""Starts the bundled tamrik-shell and the bare WebKitGTK window (bare-window) with the same page and
measures either the cold start to the page's first DOMContentLoaded (one process at a time, alternating)
or the memory of both idle side by side after their pages loaded. Run inside a display and a D-Bus
session (cold_start.sh and idle_memory.sh start them).

The page is the demo app with one script added at the top of its head: it reports DOMContentLoaded and
load, with the page's own clock, to an HTTP server on 127.0.0.1 that this script runs. Both programs get
the very same files: the shell from its signed bundle, the bare window from the folder the bundle was
packed from.

Usage: shell_and_bare.py cold-start|idle-memory --build DIR --source DIR [--runs N] [--settle SECONDS]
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
from report_server import ReportServer  # noqa: E402  (the shared loopback report server)

MB = 1000 * 1000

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


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    return children


def process_tree(pid):
    """pid and all its descendants (the WebKit web and network processes)."""
    children, tree, todo = children_map(), [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def stop(process):
    """Ends the program and waits until its WebKit processes are gone too, so that no run overlaps
    the next one."""
    tree = process_tree(process.pid)
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    end = time.time() + 10
    for pid in tree[1:]:
        while alive(pid) and time.time() < end:
            time.sleep(0.02)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def memory_of(pid):
    """(name, RSS bytes, PSS bytes) of each process of the tree."""
    rows = []
    for member in process_tree(pid):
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
        subprocess.run([os.path.join(args.build, "tamrik-bundle"), "pack",
                        "--key", os.path.join(args.source, "keys", "dev-bundle-key.pem"),
                        "--shell", os.path.join(args.build, "src", "tamrik-shell"),
                        "--app", page, "--out", bundled], check=True, stdout=subprocess.DEVNULL)
        self.commands = {
            "shell": [bundled],
            "bare": [os.path.join(args.build, "bench", "bare-window"), page, str(width), str(height)],
        }
        self.env = dict(os.environ)
        self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        # Caches and data folders of both start in the scratch folder, not in the user's home.
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            self.env[name] = os.path.join(work, name.lower())

    def start(self, which):
        """Spawns the program; gives the process and the spawn time."""
        self.reports.drain()
        log = open(os.path.join(self.work, which + ".stderr"), "ab")
        spawned = time.time()
        process = subprocess.Popen(self.commands[which], cwd=self.work, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        return process, spawned


def alternating(runs):
    """The order of the programs in each round, the first one alternating."""
    for i in range(runs):
        yield i, ("shell", "bare") if i % 2 == 0 else ("bare", "shell")


def cold_start(programs, runs):
    times = {"shell": [], "bare": []}
    for i, order in alternating(runs + 1):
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
    for which in ("shell", "bare"):
        t = times[which]
        print("%-5s median %7.1f ms  mean %7.1f ms  min %7.1f ms  max %7.1f ms over %d runs" %
              (which, statistics.median(t) * 1000, statistics.mean(t) * 1000, min(t) * 1000, max(t) * 1000, len(t)))
    ratio = statistics.median(times["shell"]) / statistics.median(times["bare"])
    print("ratio shell/bare cold start to DOMContentLoaded (median): %.3f" % ratio)


def idle_memory(programs, runs, settle):
    """Both programs idle side by side, read at the same moment: pages that both map (and that other
    programs on the machine map too) are shared alike between them, so the PSS difference stays what
    the shell needs beyond the bare window, whatever else runs."""
    differences = []
    for i, order in alternating(runs):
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
        for which in ("shell", "bare"):
            detail = ", ".join("%s %.1f/%.1f" % (name, r / MB, p / MB) for name, r, p in rows[which])
            print("round %d %-5s RSS %6.1f MB  PSS %6.1f MB  (RSS/PSS: %s)" %
                  (i + 1, which, totals[which][0] / MB, totals[which][1] / MB, detail), flush=True)
        differences.append((totals["shell"][0] - totals["bare"][0], totals["shell"][1] - totals["bare"][1]))
        print("round %d shell - bare: RSS %+.1f MB  PSS %+.1f MB" %
              (i + 1, differences[-1][0] / MB, differences[-1][1] / MB), flush=True)
    print()
    rss = statistics.median(d[0] for d in differences) / MB
    pss = statistics.median(d[1] for d in differences) / MB
    print("difference shell - bare (median of %d rounds): RSS %+.1f MB, PSS %+.1f MB" % (runs, rss, pss))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("cold-start", "idle-memory"))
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
        else:
            idle_memory(programs, args.runs or 7, args.settle)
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
