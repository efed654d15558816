"""Memory of the real tamrik-shell around commands with large replies, called from its page: file_read of
a 100 MiB and a 500 MiB binary file (answered as Base64), sqlite_all of a table whose rows make about
100 MB of JSON, json_query keeping most rows of a 100 MB file, and file_find over a tree of 100,000
files. For each call it reads the shell's own process (not its WebKit processes): its resident memory
when idle just before the call, its peak during the call (VmHWM, reset through clear_refs before it) and
its resident memory SETTLE seconds after the page had the reply. Each figure is printed against the
reply's size; the targets are a peak below 2.5 times the reply and an "after" within 20 MiB of idle.
Run inside a display and a D-Bus session (large_replies.sh starts them).

Usage: large_replies.py --build DIR --source DIR [--runs N] [--settle SECONDS] [--only NAME,...]
"""

import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from report_server import ReportServer  # noqa: E402
from shell_and_bare import stop  # noqa: E402

MiB = 1024 * 1024

INDEX_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><title>large replies</title></head>
<body><p>large replies</p><script src="calls.js"></script></body></html>
"""

# The page makes the calls one after the other with pauses between them, reports before each call, when
# it has the reply (with the reply's length, the reply then dropped) and SETTLE seconds later.
CALLS_JS = r"""
const REPORT = %(url)s;
const CALLS = %(calls)s;
const SETTLE = %(settle)d;
const SIZES = %(sizes)s;
const invoke = (cmd, args) => window.__TAMRIK__.core.invoke(cmd, args);
const report = (query) => fetch(REPORT + '?' + new URLSearchParams(query), {mode: 'no-cors'});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const sizeOf = (data) => typeof data === 'string' ? data.length : JSON.stringify(data).length;
(async () => {
  await pause(2000);
  for (let round = 0; round < %(runs)d; ++round) {
    for (const call of CALLS) {
      await report({event: 'before', name: call.name});
      await pause(1500);
      const started = performance.now();
      let reply = await invoke(call.cmd, call.args);
      const ms = performance.now() - started;
      const ok = reply && reply.success;
      const size = ok && SIZES ? sizeOf(reply.data) : 0;
      const error = ok ? '' : String(reply && reply.error);
      reply = null;
      await report({event: 'done', name: call.name, size, ms, error});
      await pause(SETTLE * 1000);
      await report({event: 'after', name: call.name});
      await pause(500);
    }
  }
  await report({event: 'finished'});
})();
"""


def calls_script(url, calls, runs, settle, sizes):
    """The page script that makes the calls in turn, `runs` times, reporting to `url` before each call, when it
    is done (its time, its error and, with `sizes`, the length of its answer's text: a copy in the page, so
    its web process's peak holds it) and `settle` seconds after it, then that all are done."""
    return CALLS_JS % {"url": json.dumps(url), "calls": json.dumps(calls), "settle": settle, "runs": runs,
                       "sizes": "true" if sizes else "false"}


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def make_data(folder, only):
    """The inputs and the calls that read them."""
    calls = []

    def wanted(name):
        return not only or name in only

    for mib in (100, 500):
        name = "file_read %d MiB" % mib
        if not wanted(name):
            continue
        path = os.path.join(folder, "data%d.bin" % mib)
        with open(path, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(MiB))
        calls.append({"name": name, "cmd": "file_read", "args": {"path": path}})
    if wanted("sqlite_all"):
        db = os.path.join(folder, "rows.db")
        with sqlite3.connect(db) as c:
            c.execute("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, email TEXT, score REAL, note TEXT)")
            c.executemany("INSERT INTO items VALUES (?, ?, ?, ?, ?)",
                          ((i, "item %d" % i, "user%d@example.com" % i, i * 0.37, "note %d with a tab\tand é" % i)
                           for i in range(1_000_000)))
        calls.append({"name": "sqlite_all", "cmd": "sqlite_all",
                      "args": {"request": {"database_path": db, "query": "SELECT * FROM items"}}})
    if wanted("json_query"):
        path = os.path.join(folder, "records.json")
        with open(path, "w") as out:
            out.write('{"records":[')
            size, i = 0, 0
            while size < 100 * MiB:
                text = ("," if i else "") + json.dumps(
                    {"id": i, "name": "user %d" % i, "age": i % 100, "city": "Tartu", "score": i * 0.5,
                     "tags": ["a", "b"]}, separators=(",", ":"))
                out.write(text)
                size += len(text)
                i += 1
            out.write("]}")
        calls.append({"name": "json_query", "cmd": "json_query",
                      "args": {"request": {"file_path": path, "path": "$.records", "filter": "age > 9"}}})
    if wanted("file_find"):
        tree = os.path.join(folder, "tree")
        for d in range(100):
            sub = os.path.join(tree, "folder-%03d" % d)
            os.makedirs(sub)
            for k in range(1000):
                open(os.path.join(sub, "file-%04d.txt" % k), "w").close()
        calls.append({"name": "file_find", "cmd": "file_find", "args": {"directory": tree}})
    return calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=int, default=3)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    work = tempfile.mkdtemp(prefix="tamrik-large-replies-")
    reports = ReportServer()
    process = None
    try:
        calls = make_data(work, only)
        page = os.path.join(work, "page")
        os.makedirs(page)
        with open(os.path.join(page, "index.html"), "w") as f:
            f.write(INDEX_HTML)
        with open(os.path.join(page, "calls.js"), "w") as f:
            f.write(calls_script(reports.url, calls, args.runs, args.settle, sizes=True))
        with open(os.path.join(page, "app-config.json"), "w") as f:
            json.dump({"title": "large replies", "version": "1"}, f)
        bundled = os.path.join(work, "large-replies")
        subprocess.run([os.path.join(args.build, "tamrik-bundle"), "pack",
                        "--key", os.path.join(args.source, "keys", "dev-bundle-key.pem"),
                        "--shell", os.path.join(args.build, "src", "tamrik-shell"),
                        "--app", page, "--out", bundled], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ)
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env[name] = os.path.join(work, name.lower())
        log = open(os.path.join(work, "shell.stderr"), "wb")
        process = subprocess.Popen([bundled], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=log)
        pid = process.pid
        figures = {call["name"]: [] for call in calls}
        deadline = 600
        for _ in range(args.runs):
            for call in calls:
                reports.wait_for("before", process, deadline)
                idle = status_kib(pid, "VmRSS")
                reset_peak(pid)
                done = reports.wait_for("done", process, deadline)
                peak = status_kib(pid, "VmHWM")
                reports.wait_for("after", process, deadline)
                after = status_kib(pid, "VmRSS")
                if done.get("error"):
                    raise RuntimeError("%s failed: %s" % (call["name"], done["error"]))
                size = int(done["size"])
                row = (size, idle, peak - idle, after - idle, float(done["ms"]))
                figures[call["name"]].append(row)
                print("%-18s reply %7.1f MiB  idle %6.1f MiB  peak +%7.1f MiB (%.2f x reply)  after +%6.1f MiB"
                      "  %7.0f ms" % (call["name"], size / MiB, idle / MiB, row[2] / MiB, row[2] / size,
                                      row[3] / MiB, row[4]), flush=True)
        reports.wait_for("finished", process, deadline)
        print()
        for name, rows in figures.items():
            size = statistics.median(r[0] for r in rows)
            peak = statistics.median(r[2] for r in rows)
            after = statistics.median(r[3] for r in rows)
            print("%-18s median over %d: peak +%.1f MiB = %.2f x reply (target < 2.5), after +%.1f MiB (target <= 20)"
                  % (name, len(rows), peak / MiB, peak / size, after / MiB))
    finally:
        if process:
            stop(process)
        reports.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
