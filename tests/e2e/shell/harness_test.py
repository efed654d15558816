"""The harness itself, with no display: what a shell writes on stderr is all kept however often a test
reads it, and the e2e runner shows a failure the moment it happens and ends a test that hangs, naming it."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import shell_harness as h

LINES = 20000
HERE = os.path.dirname(os.path.abspath(__file__))


class StderrTest(unittest.TestCase):
    def test_reading_the_stderr_loses_no_line_the_program_writes_meanwhile(self):
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as program:
            program.write("#!%s\nimport os\nfor i in range(%d):\n    os.write(2, b'line %%06d\\n' %% i)\n"
                          % (sys.executable, LINES))
        self.addCleanup(os.unlink, program.name)
        os.chmod(program.name, 0o755)
        shell = h.RunningShell(program.name)
        self.addCleanup(shell.stop)
        while shell.process.poll() is None:
            shell.stderr_text()
        self.assertEqual(shell.stderr_text().splitlines(), ["line %06d" % i for i in range(LINES)])


# A suite whose first test fails and whose second hangs.
FIXTURE = textwrap.dedent("""
    import sys, threading, unittest

    class Fixture(unittest.TestCase):
        def test_1_fails(self):
            self.assertEqual("seen", "FAILURE-TEXT")

        def test_2_hangs(self):
            print("HANG-STARTED", file=sys.stderr, flush=True)
            threading.Event().wait()
""")


class RunnerTest(unittest.TestCase):
    def test_a_failure_shows_at_once_and_a_hang_ends_named(self):
        folder = tempfile.mkdtemp(prefix="tamrik-runner-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "fixture_test.py"), "w") as f:
            f.write(FIXTURE)
        environment = dict(os.environ, PYTHONPATH=HERE, TAMRIK_E2E_TIMEOUT="45", TAMRIK_E2E_MARGIN="25")
        run = subprocess.run([sys.executable, "-m", "e2e_runner", "fixture_test"], cwd=folder, env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=h.DEADLINE)
        out = run.stdout
        self.assertNotEqual(run.returncode, 0, out)
        # The failure's text stands before the next test starts, and the hang is named with its traceback.
        self.assertLess(out.index("FAILURE-TEXT"), out.index("HANG-STARTED"), out)
        self.assertIn("test_2_hangs", out[out.index("HANG-STARTED"):], out)
        self.assertIn("in test_2_hangs", out, out)


if __name__ == "__main__":
    unittest.main()
