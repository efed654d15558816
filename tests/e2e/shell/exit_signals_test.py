"""The signals by which a session ends its programs, sent to the real shell: SIGTERM, SIGINT and SIGHUP end
it as its last window closing does, killing the programs the page started and rolling back the page's
open transaction, with the status 128 + the signal. A second signal while the exit waits ends it at once."""

import http.server
import json
import os
import queue
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

import shell_harness as h
from process_tree import running  # (on the path that shell_harness sets)

ENGINE = h.SIGKILL_ONLY_PROGRAM

# The page starts the engine and opens a transaction with a row in it; with `stuck`, a statement that
# never ends then runs on that transaction, so that the rollback of the exit waits for it; with `dialog`,
# the print dialog is then open (it runs a loop of its own on the main thread until it is answered).
SCRIPT_JS = r"""
(async () => {
  try {
    const Channel = (window.__TAMRIK__?.core?.Channel ?? window.__TAMRIK_INTERNALS__.Channel);
    const db = %(db)s;
    let started;
    const up = new Promise((resolve) => { started = resolve; });
    const channel = new Channel((message) => { if (message.event === 'Stdout') started(); });
    const spawn = await invoke('shell_spawn', {program: '/usr/bin/python3', args: ['-u', %(engine)s], options: {},
                                               onEvent: channel});
    await up;
    await invoke('sqlite_run', {request: {database_path: db, query: 'CREATE TABLE t (x INTEGER)', params: []}});
    const begin = await invoke('sqlite_transaction_begin', {databasePath: db});
    const insert = await invoke('sqlite_transaction_run',
                                {transaction: begin.data, query: 'INSERT INTO t VALUES (?)', params: [1]});
    let stuck = null;
    if (%(stuck)s) {
      // Counts on for ever, and never finds a row to insert.
      invoke('sqlite_transaction_run', {transaction: begin.data, params: [],
          query: 'INSERT INTO t SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ' +
                 'SELECT x FROM c) WHERE x < 0'}).then((reply) => { stuck = reply; });
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    if (%(dialog)s) invoke('print_html', {request: {html: '<p>dialog</p>'}});
    await report({spawn, begin, insert, stuck});
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""


def is_engine(pid, engine):
    """True while the process of that id is our engine (once the shell is gone, init reaps what it killed)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return engine.encode() in f.read()
    except OSError:
        return False


class ExitSignalsTest(unittest.TestCase):
    def setUp(self):
        self.server = h.ReportServer()
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.engine = os.path.join(self.folder, "engine.py")
        with open(self.engine, "w") as f:
            f.write(ENGINE)
        self.shell = None
        self.engines = []

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        for pid in self.engines:  # left running only when the shell failed to kill them
            if is_engine(pid, self.engine):
                os.kill(pid, signal.SIGKILL)
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, name, stuck, dialog=False):
        """Starts a shell whose page holds a running engine and an open transaction; the page's report."""
        database = os.path.join(self.folder, name + ".db")
        script = SCRIPT_JS % {"db": json.dumps(database), "engine": json.dumps(self.engine),
                              "stuck": "true" if stuck else "false", "dialog": "true" if dialog else "false"}
        files = {"app-config.json": json.dumps({"title": "Signals", "version": "1"}), "test.js": script}
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, name))
        self.shell = h.RunningShell(exe, cwd=self.folder)
        report = self.server.next(timeout=90)
        self.assertNotIn("exception", report.get("event", ""), report)
        self.assertTrue(report["spawn"]["success"], report["spawn"])
        self.assertEqual(report["insert"]["data"], {"changes": 1, "last_insert_rowid": 1})
        self.last_report = report
        engine_pid = report["spawn"]["data"]
        self.engines.append(engine_pid)
        self.assertTrue(is_engine(engine_pid, self.engine))
        # The transaction has written: its rollback journal stands beside the database until it ends.
        self.assertTrue(os.path.exists(database + "-journal"))
        return database, engine_pid

    def wait_engine_gone(self, pid):
        end = time.time() + 10
        while time.time() < end and is_engine(pid, self.engine):
            time.sleep(0.1)
        return not is_engine(pid, self.engine)

    def test_a_signal_runs_the_exit_steps_and_ends_with_its_status(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                database, engine_pid = self.start(sig.name.lower(), stuck=False)
                self.shell.process.send_signal(sig)
                self.assertEqual(self.shell.wait(), 128 + sig)
                self.assertTrue(self.wait_engine_gone(engine_pid), "the spawned program outlived the shell")
                # Rolled back by the shell itself: a killed process would leave its journal (hot) behind, for
                # the next opener to roll back.
                self.assertFalse(os.path.exists(database + "-journal"))
                with sqlite3.connect(database) as connection:
                    self.assertEqual(connection.execute("SELECT count(*) FROM t").fetchone()[0], 0)
                self.shell.stop()
                self.shell = None

    def test_a_signal_ends_the_shell_while_the_print_dialog_is_open(self):
        database, engine_pid = self.start("dialog", stuck=False, dialog=True)
        self.shell.window("^Print$")
        self.shell.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.shell.wait(timeout=20), 128 + signal.SIGTERM)
        self.assertTrue(self.wait_engine_gone(engine_pid), "the spawned program outlived the shell")
        self.assertFalse(os.path.exists(database + "-journal"))

    def test_a_second_signal_ends_an_exit_that_waits(self):
        _, engine_pid = self.start("stuck", stuck=True)
        self.assertIsNone(self.last_report["stuck"], "the statement that never ends has ended")
        self.shell.process.send_signal(signal.SIGTERM)
        # The programs went first; the rollback then waits for the statement that never ends.
        self.assertTrue(self.wait_engine_gone(engine_pid), "the spawned program outlived the first signal")
        time.sleep(1)
        self.assertIsNone(self.shell.process.poll(), "the exit did not wait for the running statement")
        sent = time.time()
        self.shell.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.shell.wait(timeout=5), -signal.SIGTERM)
        self.assertLess(time.time() - sent, 2)


# A page that has run a few dozen commands (SQLite, HTTP, the clipboard, the menu module) and then leaves
# work in flight for the exit: the engine and an open transaction, a run_command program and two of a
# batch, four downloads that never finish, a compress of a huge (sparse) file, and the folder dialog.
IN_FLIGHT_JS = r"""
(async () => {
  try {
    const Channel = (window.__TAMRIK__?.core?.Channel ?? window.__TAMRIK_INTERNALS__.Channel);
    const p = %(params)s;
    let started;
    const up = new Promise((resolve) => { started = resolve; });
    const channel = new Channel((message) => { if (message.event === 'Stdout') started(); });
    const spawn = await invoke('shell_spawn', {program: '/usr/bin/python3', args: ['-u', p.engine], options: {},
                                               onEvent: channel});
    await up;
    const run = [];
    for (let i = 0; i < 6; i++) {
      run.push(await invoke('sqlite_run', {request: {database_path: p.db, query: 'CREATE TABLE IF NOT EXISTS t (x INTEGER)',
                                                    params: []}}));
      run.push(await invoke('http_request', {request: {url: p.small, method: 'GET'}}));
      run.push(await invoke('clipboard_write_text', {text: 'copied ' + i}));
      run.push(await invoke('clipboard_read_text', {}));
      run.push(await invoke('plugin:menu|new', {kind: 'MenuItem', options: {text: 'item ' + i}}).then(() => ({success: true})));
    }
    const begin = await invoke('sqlite_transaction_begin', {databasePath: p.db});
    const insert = await invoke('sqlite_transaction_run',
                                {transaction: begin.data, query: 'INSERT INTO t VALUES (?)', params: [1]});
    const sleeper = (seconds) => ({command: 'sleep', args: [seconds], timeout: 0});
    invoke('run_command', {request: sleeper(p.sleeps[0])});
    invoke('run_commands_batch', {request: {commands: [sleeper(p.sleeps[1]), sleeper(p.sleeps[2])]}});
    p.targets.forEach((target) => invoke('http_download_file', {url: p.endless, localPath: target}));
    invoke('file_compress', {request: {input_paths: [p.huge], output_path: p.archive}});
    invoke('pick_folder', {});
    await report({spawn, failed: run.filter((reply) => !reply.success), insert});
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""

GUARD = os.path.join(h.BUILD, "tamrik-release-guard.so")


class EndlessFiles:
    """A loopback server whose /endless answers never end: a head, a first piece, then nothing until the
    test closes it. /small answers at once."""

    def __init__(self):
        self.closing = threading.Event()
        closing = self.closing

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                endless = self.path == "/endless"
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(1 << 40 if endless else 2))
                self.end_headers()
                self.wfile.write(b"x" * (1 << 16) if endless else b"ok")
                self.wfile.flush()
                if endless:
                    closing.wait()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.closing.set()
        self.server.shutdown()
        self.server.server_close()


def processes_with(args):
    """The ids of the processes whose command line is exactly `args`."""
    wanted = b"\0".join(a.encode() for a in args) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if f.read() == wanted:
                        found.append(int(entry))
            except OSError:
                pass
    return found


class ExitWithWorkInFlightTest(unittest.TestCase):
    def setUp(self):
        self.server = h.ReportServer()
        self.files = EndlessFiles()
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.shell = None
        self.sleeps = ["%d.%d" % (3171 + i, os.getpid()) for i in range(3)]

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        for seconds in self.sleeps:
            for pid in processes_with(["sleep", seconds]):
                os.kill(pid, signal.SIGKILL)
        self.files.close()
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_a_signal_with_a_dialog_open_and_work_in_flight_ends_everything_cleanly(self):
        engine = os.path.join(self.folder, "engine.py")
        with open(engine, "w") as f:
            f.write(ENGINE)
        huge = os.path.join(self.folder, "huge.bin")
        with open(huge, "wb") as f:
            f.truncate(1 << 40)  # a terabyte of holes: its compress is still running at the exit
        old = {os.path.join(self.folder, "target.bin%d" % i): b"old target %d" % i for i in range(4)}
        archive = os.path.join(self.folder, "archive.zip")
        old[archive] = b"old archive"
        for path, content in old.items():
            with open(path, "wb") as f:
                f.write(content)
        database = os.path.join(self.folder, "data.db")
        params = {"engine": engine, "db": database, "small": self.files.origin + "/small",
                  "endless": self.files.origin + "/endless", "targets": sorted(p for p in old if p != archive),
                  "huge": huge, "archive": archive, "sleeps": self.sleeps}
        files = {"app-config.json": json.dumps({"title": "In flight", "version": "1"}),
                 "test.js": IN_FLIGHT_JS % {"params": json.dumps(params)}}
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "inflight"))
        self.shell = h.RunningShell(exe, cwd=self.folder, env={"LD_PRELOAD": GUARD})
        report = self.next_report()
        self.assertNotIn("exception", report.get("event", ""), report)
        self.assertEqual(report["failed"], [])
        self.assertEqual(report["insert"]["data"], {"changes": 1, "last_insert_rowid": 1})
        engine_pid = report["spawn"]["data"]

        parts = [path + ".part" for path in old]
        h.wait_until(lambda: all(os.path.exists(p) for p in parts), "every write made its side file", self.shell)
        h.wait_until(lambda: all(processes_with(["sleep", s]) for s in self.sleeps), "the runs started", self.shell)
        runs = [pid for s in self.sleeps for pid in processes_with(["sleep", s])]
        dialog = self.dialog()
        self.shell.key(dialog, "ctrl+l", "slash", "t", "m", "Tab", "Down")

        self.shell.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.shell.wait(), 128 + signal.SIGTERM, self.shell.stderr_text())
        self.assertNotIn("release-guard", self.shell.stderr_text())
        for pid in [engine_pid] + runs:
            # The shell has ended: only the deadline bounds this wait.
            h.wait_until(lambda: not running(pid), "program %d ended" % pid)
        self.assertFalse(os.path.exists(database + "-journal"))
        with sqlite3.connect(database) as connection:
            self.assertEqual(connection.execute("SELECT count(*) FROM t").fetchone()[0], 0)
        self.assertEqual([p for p in parts if os.path.exists(p)], [], "side files left behind")
        for path, content in old.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content, path)

    def next_report(self):
        end = time.time() + 90
        while time.time() < end:
            try:
                return self.server.next(timeout=0.2)
            except queue.Empty:
                self.assertIsNone(self.shell.process.poll(), self.shell.stderr_text())
        raise AssertionError("the page did not report")

    def dialog(self):
        """The folder dialog: the shell's second visible window."""
        end = time.time() + h.DEADLINE
        while time.time() < end:
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.shell.process.pid),
                                    "--name", ""], capture_output=True, text=True).stdout.split()
            others = [w for w in found if h.window_title(w) != "In flight"]
            if others:
                return others[0]
            time.sleep(0.2)
        raise AssertionError("the folder dialog did not open")


if __name__ == "__main__":
    unittest.main()
