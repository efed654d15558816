"""Runs e2e suites as `python3 -m unittest -v` does, for a run that ctest's timeout may cut short:

- each failure's traceback is shown the moment it happens, with what the harness adds (the stderr of the
  shells still running), not only at the end, which a run cut short never reaches;
- a test still running when the suite's time is nearly up (TAMRIK_E2E_TIMEOUT, ctest's timeout of the
  suite, less TAMRIK_E2E_MARGIN) is named, every thread's traceback is shown, and the run ends with a
  failure, before ctest kills it and keeps no line that has not ended.

    python3 -m e2e_runner test_module_or_name...
"""

import faulthandler
import os
import sys
import threading
import time
import unittest

SUITE_TIMEOUT = float(os.environ.get("TAMRIK_E2E_TIMEOUT", "600"))
MARGIN = float(os.environ.get("TAMRIK_E2E_MARGIN", "30"))
# When even the watchdog thread cannot run (a thread holding the interpreter), faulthandler's own thread
# shows the tracebacks and ends the run this much later.
BACKSTOP = 10.0
HUNG_STATUS = 3

# Functions giving more text to show with a failure or a hang; the harness adds one for its shells.
failure_notes = []


def notes():
    return "".join(note() for note in failure_notes)


class Watchdog:
    def __init__(self, end):
        self.end = end
        self.timer = None

    def arm(self, test):
        left = max(self.end - time.monotonic(), 0.0)
        self.timer = threading.Timer(left, self.hung, (test,))
        self.timer.daemon = True
        self.timer.start()
        faulthandler.dump_traceback_later(left + BACKSTOP, exit=True)

    def disarm(self):
        faulthandler.cancel_dump_traceback_later()
        if self.timer:
            self.timer.cancel()

    @staticmethod
    def hung(test):
        sys.stderr.write("\nHUNG: %s ran until the suite's time was nearly up; its threads:\n" % test.id())
        sys.stderr.flush()
        faulthandler.dump_traceback(all_threads=True)
        sys.stderr.write(notes())
        sys.stderr.flush()
        os._exit(HUNG_STATUS)


class ShownAtOnce(unittest.TextTestResult):
    watchdog = Watchdog(time.monotonic() + SUITE_TIMEOUT - MARGIN)

    def startTest(self, test):
        super().startTest(test)
        self.watchdog.arm(test)

    def stopTest(self, test):
        self.watchdog.disarm()
        super().stopTest(test)

    def addError(self, test, err):
        super().addError(test, err)
        self.show("ERROR", test, err)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.show("FAIL", test, err)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.show("FAIL" if issubclass(err[0], test.failureException) else "ERROR", subtest, err)

    def show(self, flavour, test, err):
        self.stream.writeln("\n%s: %s\n%s%s" % (flavour, self.getDescription(test), self._exc_info_to_string(err, test), notes()))
        self.stream.flush()


def main():
    unittest.main(module=None, testRunner=unittest.TextTestRunner(resultclass=ShownAtOnce, verbosity=2))


if __name__ == "__main__":
    # Run as the module the harness imports, so that the notes it adds are the ones shown.
    import e2e_runner
    e2e_runner.main()
