"""What an exit by SIGTERM leaves behind in the real shell while a page's work is in flight: nothing. A
file_write over an existing file and a secure_storage_set are held in their writes (by the write hold,
tests/support/write_hold.c), and the programs that html_to_word, ping and printer_list start (stand-ins
that record their process id and sleep) are running; the shell then ends with 143, every program ended,
the old files whole and no side file or temporary file left. A write into a file itself (one of two
names) is waited for by the exit, which ends once it has finished, the file whole and new; two writes of
one file held in their side files leave the old file whole."""

import json
import os
import shutil
import signal
import tempfile
import time
import unittest

import shell_harness as h
from process_tree import running  # (on the path that shell_harness sets)

WRITE_HOLD = os.path.join(h.BUILD, "tamrik-write-hold.so")
STORAGE = os.path.join("tamrik-app", "secure_storage.enc")

# Records its process id (by a rename, so the test never reads half of it), then sleeps in the same process.
STAND_IN = """#!/bin/sh
echo $$ > "$TAMRIK_STAND_IN_DIR/$(basename "$0").pid.new"
mv "$TAMRIK_STAND_IN_DIR/$(basename "$0").pid.new" "$TAMRIK_STAND_IN_DIR/$(basename "$0").pid"
exec sleep 3600
"""
STAND_INS = ("pandoc", "ping", "lpstat")

PAGE_JS = r"""
(async () => {
  try {
    const p = %(params)s;
    const sent = [
      invoke('file_write', {path: p.target, content: p.content}),
      invoke('secure_storage_set', {request: {key: 'token', value: 'new secret'}}),
      invoke('html_to_word', {request: {html: '<p>converted</p>', file_path: p.document}}),
      invoke('ping', {host: '127.0.0.1'}),
      invoke('printer_list', {}),
    ];
    await report({sent: sent.length});
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""


WRITES_JS = r"""
(async () => {
  try {
    const p = %(params)s;
    const sent = [
      invoke('file_write', {path: p.linked, content: p.content}),
      invoke('file_write', {path: p.shared, content: 'first ' + p.content}),
      invoke('file_write', {path: p.shared, content: 'second ' + p.content}),
    ];
    await report({sent: sent.length});
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""


class ExitLeavesNothingTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(WRITE_HOLD), "build the target tamrik-write-hold")
        self.server = h.ReportServer()
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.held = os.path.join(self.folder, "held")
        self.recorded = os.path.join(self.folder, "recorded")
        self.data = os.path.join(self.folder, "data")
        self.documents = os.path.join(self.folder, "documents")
        self.bin = os.path.join(self.folder, "bin")
        for folder in (self.held, self.recorded, self.data, self.documents, self.bin):
            os.mkdir(folder)
        for name in STAND_INS:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(STAND_IN)
            os.chmod(path, 0o755)
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        for pid in self.recorded_pids().values():
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def recorded_pids(self):
        pids = {}
        for name in STAND_INS:
            try:
                with open(os.path.join(self.recorded, name + ".pid")) as f:
                    pids[name] = int(f.read())
            except (OSError, ValueError):
                pass
        return pids

    def test_sigterm_with_writes_and_programs_in_flight_leaves_nothing_behind(self):
        target = os.path.join(self.folder, "notes.txt")
        old_text = b"the old notes, whole\n" * 1000
        with open(target, "wb") as f:
            f.write(old_text)
        os.chmod(target, 0o640)
        storage = os.path.join(self.data, STORAGE)
        params = {"target": target, "content": "new notes " * (1 << 20),
                  "document": os.path.join(self.documents, "report.docx")}
        files = {"app-config.json": json.dumps({"title": "Leftovers", "version": "1"}),
                 "test.js": PAGE_JS % {"params": json.dumps(params)}}
        # The packed shell stands in the folder whose bin/ holds the converter it runs.
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "leftovers"))
        env = {"LD_PRELOAD": ":".join(p for p in (h.RELEASE_GUARD, WRITE_HOLD) if os.path.exists(p)),
               "TAMRIK_WRITE_HOLD": "notes.txt|secure_storage.enc", "TAMRIK_WRITE_HOLD_DIR": self.held,
               "TAMRIK_STAND_IN_DIR": self.recorded, "XDG_DATA_HOME": self.data,
               "PATH": self.bin + ":" + os.environ.get("PATH", "")}
        self.shell = h.RunningShell(exe, cwd=self.folder, env=env)
        report = self.server.next(timeout=90)
        self.assertNotIn("exception", report.get("event", ""), report)

        held = [os.path.join(self.held, "%d.held" % k) for k in range(2)]
        h.wait_until(lambda: all(os.path.exists(p) for p in held), "both writes were held", self.shell)
        h.wait_until(lambda: len(self.recorded_pids()) == len(STAND_INS), "every stand-in started", self.shell)
        pids = self.recorded_pids()
        self.assertTrue(all(running(pid) for pid in pids.values()), pids)

        self.shell.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.shell.wait(), 128 + signal.SIGTERM, self.shell.stderr_text())
        self.assertNotIn("release-guard", self.shell.stderr_text())

        end = time.time() + h.DEADLINE
        while time.time() < end and any(running(pid) for pid in pids.values()):
            time.sleep(0.1)
        # Every fault at once: each of them is a promise of the exit of its own.
        faults = {}
        outlived = {name: pid for name, pid in pids.items() if running(pid)}
        if outlived:
            faults["programs that outlived the shell"] = outlived
        with open(target, "rb") as f:
            written = f.read()
        if written != old_text:
            faults["the file being written lost its old content"] = "%d bytes now" % len(written)
        if os.stat(target).st_mode & 0o777 != 0o640:
            faults["the file's permission bits changed"] = oct(os.stat(target).st_mode & 0o777)
        leftovers = [os.path.join(root, name) for root, _, names in os.walk(self.folder) for name in names
                     if name.endswith((".part", ".tmp", ".html"))]
        if leftovers:
            faults["side files left behind"] = leftovers
        if os.path.exists(storage):
            faults["a storage file appeared though its write was cancelled"] = storage
        self.assertEqual(faults, {})

    def test_sigterm_waits_for_a_write_in_place_and_cancels_two_writes_of_one_file(self):
        linked = os.path.join(self.folder, "linked.txt")
        shared = os.path.join(self.folder, "shared.txt")
        old_text = b"the old notes, whole\n" * 1000
        for path in (linked, shared):
            with open(path, "wb") as f:
                f.write(old_text)
        os.link(linked, linked + ".second-name")
        # The write into linked.txt goes on when the test opens 0.go; the two side files of shared.txt
        # stay held.
        os.mkfifo(os.path.join(self.held, "0.go"))
        content = "new notes " * (1 << 20)
        params = {"linked": linked, "shared": shared, "content": content}
        files = {"app-config.json": json.dumps({"title": "Writes", "version": "1"}),
                 "test.js": WRITES_JS % {"params": json.dumps(params)}}
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "writes"))
        env = {"LD_PRELOAD": ":".join(p for p in (h.RELEASE_GUARD, WRITE_HOLD) if os.path.exists(p)),
               "TAMRIK_WRITE_HOLD": "linked.txt|shared.txt|shared.txt", "TAMRIK_WRITE_HOLD_DIR": self.held,
               "XDG_DATA_HOME": self.data}
        self.shell = h.RunningShell(exe, cwd=self.folder, env=env)
        report = self.server.next(timeout=90)
        self.assertNotIn("exception", report.get("event", ""), report)
        held = [os.path.join(self.held, "%d.held" % k) for k in range(3)]
        h.wait_until(lambda: all(os.path.exists(p) for p in held), "the three writes were held", self.shell)

        side_files = lambda: [name for name in os.listdir(self.folder) if name.endswith(".part")]
        self.assertEqual(len(side_files()), 2, "each write of shared.txt has a side file of its own")

        self.shell.process.send_signal(signal.SIGTERM)
        # The exit cancels the writes of side files, removing their files, and then waits for the write in
        # place: only now is it let go. (Not blocking: a pipe with no reader left fails at once.)
        h.wait_until(lambda: not side_files(), "the exit cancelled the writes of side files", self.shell)
        try:
            os.close(os.open(os.path.join(self.held, "0.go"), os.O_WRONLY | os.O_NONBLOCK))
        except OSError as error:
            self.fail("the write in place was no longer waiting to go on: %s" % error)
        self.assertEqual(self.shell.wait(), 128 + signal.SIGTERM, self.shell.stderr_text())

        faults = {}
        for name, path, wanted in (("the file written in place", linked, content.encode()),
                                   ("its second name", linked + ".second-name", content.encode()),
                                   ("the file of two cancelled writes", shared, old_text)):
            with open(path, "rb") as f:
                got = f.read()
            if got != wanted:
                faults[name] = "%d bytes, not the %d wanted" % (len(got), len(wanted))
        if side_files():
            faults["side files left behind"] = side_files()
        self.assertEqual(faults, {})


if __name__ == "__main__":
    unittest.main()
