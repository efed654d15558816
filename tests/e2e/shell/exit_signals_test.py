"""The signals by which a session ends its programs, sent to the real shell: SIGTERM, SIGINT and SIGHUP end
it as its last window closing does, killing the programs the page started and rolling back the page's
open transaction, with the status 128 + the signal. A second signal while the exit waits ends it at once."""

import json
import os
import shutil
import signal
import sqlite3
import tempfile
import time
import unittest

import shell_harness as h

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


if __name__ == "__main__":
    unittest.main()
