"""The example app of docs/guide.md, examples/notes, packed as the guide packs it and run as it is: its
window title shows that every step of its start-up answered (the database, the rows it reads, the channel
of the program it spawns), and Python's sqlite3 reads the database it wrote."""

import glob
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import shell_harness as h

EXAMPLE = os.path.join(h.SOURCE, "examples", "notes")


class ExampleAppTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tamrik-example-")
        self.env = {"XDG_DATA_HOME": os.path.join(self.folder, "data")}
        self.app = h.pack(EXAMPLE, os.path.join(self.folder, "field-notes"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_starts_keeps_notes_and_reads_its_channel(self):
        system = os.uname()
        on = " on %s %s$" % (system.sysname, system.release.replace(".", r"\."))
        shell = h.RunningShell(self.app, env=self.env)
        try:
            shell.window("^Field Notes: 0 notes" + on)
        finally:
            shell.stop()
        databases = glob.glob(os.path.join(self.folder, "data", "*", "field-notes", "notes.db"))
        self.assertEqual(len(databases), 1, "the app keeps one database in a folder of its own in the data folder")
        with sqlite3.connect(databases[0]) as db:
            db.execute("INSERT INTO notes (text, added) VALUES ('first', datetime('now'))")

        # A second start lists what the database holds, and a note typed into the form is added.
        shell = h.RunningShell(self.app, env=self.env)
        try:
            window = shell.window("^Field Notes: 1 notes" + on)
            subprocess.run(["xdotool", "mousemove", "--window", window, "300", "158", "click", "1"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "50", "second"], check=True)
            subprocess.run(["xdotool", "key", "Return"], check=True)
            shell.window("^Field Notes: 2 notes" + on)
            h.screenshot(window, "example_notes")
        finally:
            shell.stop()
        with sqlite3.connect(databases[0]) as db:
            self.assertEqual([row[0] for row in db.execute("SELECT text FROM notes ORDER BY id")], ["first", "second"])


if __name__ == "__main__":
    unittest.main()
