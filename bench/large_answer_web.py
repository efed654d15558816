"""The web process's peak for one large answer, in the real shell and in a bare WebKitGTK page
(bare-window) whose script message handler answers the very same envelope text in one reply. The page
script is the same on both sides: it calls file_read of a text file of --mib MiB, takes the answer (parsed
by the bridge, as every answer is) and drops it. Each round runs the shell and then the bare page, one at a
time; a figure is the web process's resident peak over its resident size just before the call (VmHWM,
reset through clear_refs). Prints both beside the answer's size, and the median ratio shell / bare last.
Run inside a display and a D-Bus session (large_answer_web.sh starts them).

Usage: large_answer_web.py --build DIR --source DIR [--mib N] [--rounds R]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from report_server import ReportServer  # noqa: E402
from shell_and_bare import stop  # noqa: E402
from large_replies import calls_script, reset_peak, status_kib  # noqa: E402
from sheet_limits import web_processes  # noqa: E402

MiB = 1024 * 1024
INDEX_HTML = ('<!doctype html><html><head><meta charset="utf-8"><title>large answer</title></head>'
              '<body><script src="calls.js"></script></body></html>')


def write_text(path, mib):
    """Deterministic lines of ASCII text with the characters JSON escapes now and then."""
    line = "".join("word%d \"quoted\"\tand\\more " % i for i in range(8)) + "\n"
    with open(path, "w") as f:
        written = 0
        while written < mib * MiB:
            f.write(line)
            written += len(line)


def web_peak(process, reports):
    """The web process's peak over idle for the page's one call, in bytes."""
    reports.wait_for("before", process, 600)
    webs = web_processes(process.pid)
    idle = sum(status_kib(w, "VmRSS") for w in webs)
    for w in webs:
        reset_peak(w)
    done = reports.wait_for("done", process, 600)
    if done.get("error"):
        raise RuntimeError("the call failed: " + done["error"])
    peak = sum(status_kib(w, "VmHWM") for w in webs) - idle
    reports.wait_for("finished", process, 600)
    return peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tamrik-large-answer-")
    try:
        text = os.path.join(work, "answer.txt")
        write_text(text, args.mib)
        call = {"name": "file_read", "cmd": "file_read", "args": {"path": text}}
        envelope = subprocess.run([os.path.join(args.build, "command-runner"), "file_read", json.dumps(call["args"])],
                                  check=True, capture_output=True).stdout.rstrip(b"\n")
        size = len(envelope)
        answers = os.path.join(work, "answers.tsv")
        with open(answers, "wb") as f:
            f.write(b"file_read\t" + envelope + b"\n")
        env = dict(os.environ, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env[name] = os.path.join(work, name.lower())
        shell_peaks, bare_peaks = [], []
        for _ in range(args.rounds):
            for side, peaks in (("shell", shell_peaks), ("bare", bare_peaks)):
                reports = ReportServer()
                page = os.path.join(work, "page-" + side)
                shutil.rmtree(page, ignore_errors=True)
                os.makedirs(page)
                with open(os.path.join(page, "index.html"), "w") as f:
                    f.write(INDEX_HTML)
                with open(os.path.join(page, "calls.js"), "w") as f:
                    f.write(calls_script(reports.url, [call], runs=1, settle=1, sizes=False))
                with open(os.path.join(page, "app-config.json"), "w") as f:
                    json.dump({"title": "large answer", "version": "1"}, f)
                if side == "shell":
                    program = os.path.join(work, "large-answer")
                    subprocess.run([os.path.join(args.build, "tamrik-bundle"), "pack",
                                    "--key", os.path.join(args.source, "keys", "dev-bundle-key.pem"),
                                    "--shell", os.path.join(args.build, "src", "tamrik-shell"), "--app", page,
                                    "--out", program], check=True, stdout=subprocess.DEVNULL)
                    argv = [program]
                else:
                    argv = [os.path.join(args.build, "bench", "bare-window"), page, "800", "600", answers]
                process = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                try:
                    peaks.append(web_peak(process, reports))
                finally:
                    stop(process)
                    reports.close()
            print("answer %.1f MiB: web process peak over idle, shell %.1f MiB (%.2f x), bare %.1f MiB (%.2f x) "
                  "(load %s)" % (size / MiB, shell_peaks[-1] / MiB, shell_peaks[-1] / size, bare_peaks[-1] / MiB,
                                 bare_peaks[-1] / size, open("/proc/loadavg").read().split()[0]), flush=True)
        shell, bare = statistics.median(shell_peaks), statistics.median(bare_peaks)
        print("medians of %d rounds: shell %.2f x the answer (target 2.5), bare %.2f x" % (args.rounds, shell / size,
                                                                                         bare / size))
        print("ratio web peak shell / bare: %.2f" % (shell / bare))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
