"""Runs the real tamrik-shell with bundles made by the tests, inside the Xvfb display and D-Bus session that
the test runner started. The page reports to a small HTTP server on 127.0.0.1 that the test runs."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import weakref

import accessibles
import e2e_runner

BUILD = os.environ["TAMRIK_BUILD_DIR"]
SOURCE = os.environ["TAMRIK_SOURCE_DIR"]
SHELL = os.path.join(BUILD, "src", "tamrik-shell")
BUNDLER = os.path.join(BUILD, "tamrik-bundle")
DEV_KEY = os.path.join(SOURCE, "keys", "dev-bundle-key.pem")
DEADLINE = 60.0
RELEASE_GUARD = os.path.join(BUILD, "tamrik-release-guard.so")
STDERR_CHUNK = 1 << 20
STDERR_SHOWN = 3000  # the last characters of a shell's stderr shown with a failure
# The bound of every helper program the harness runs (the bundler, xdotool, xwininfo, import).
HELPER_TIMEOUT = 60.0
CHOOSER_ROLES = {accessibles.Atspi.Role.FILE_CHOOSER}

# A program that only SIGKILL ends: the other signals of an ending session are ignored, so a program gone
# after the shell's end was killed by the shell.
SIGKILL_ONLY_PROGRAM = r"""
import signal, time
for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE):
    signal.signal(s, signal.SIG_IGN)
print("started", flush=True)
while True:
    time.sleep(1)
"""

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from process_tree import web_processes_of  # noqa: E402  (the web processes below a shell; channel_limits_test too)
from report_server import ReportServer  # noqa: E402  (the shared loopback report server)
import shell_bundle  # noqa: E402  (the bundle packed onto the built shell)


# The page every test bundle starts from: it reports its load, runs the checks that the bundle's
# "test.js" defines, and reports their results.
REPORTER_JS = r"""
const REPORT_URL = %(url)s;
const invoke = (cmd, args = {}) =>
  (window.__TAMRIK__?.core?.invoke ?? window.__TAMRIK_INTERNALS__.invoke)(cmd, args);
async function report(payload) {
  await fetch(REPORT_URL, {method: 'POST', headers: {'content-type': 'application/json'},
                           body: JSON.stringify(payload)});
}
window.addEventListener('error', (e) => report({event: 'error', message: String(e.message)}));
"""

INDEX_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title>
<script src="reporter.js"></script></head>
<body><p>test page</p><script src="test.js"></script></body></html>
"""


def make_app_dir(files, report_url):
    """A bundle folder with the reporter, an index page and the given files (name -> text or bytes)."""
    folder = tempfile.mkdtemp(prefix="tamrik-app-")
    everything = {"index.html": INDEX_HTML, "reporter.js": REPORTER_JS % {"url": json.dumps(report_url)}}
    everything.update(files)
    for name, content in everything.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content)
    return folder


def pack(app_dir, out, key=DEV_KEY):
    return shell_bundle.pack(BUILD, app_dir, out, key, timeout=HELPER_TIMEOUT)


def wait_until(condition, what, shell=None):
    """Waits until condition() holds, DEADLINE seconds at most; with a shell, fails as soon as that shell has
    ended instead, telling its exit status and its stderr."""
    end = time.time() + DEADLINE
    while not condition():
        if shell and shell.process.poll() is not None:
            raise AssertionError("the shell ended with status %s before %s: %s" %
                                 (shell.process.returncode, what, shell.stderr_text()))
        if time.time() >= end:
            raise AssertionError("%s did not happen%s" % (what, ": " + shell.stderr_text() if shell else ""))
        time.sleep(0.1)


# The shells not yet stopped, whose stderr a failure shows (see e2e_runner).
running_shells = weakref.WeakSet()


def running_shells_stderr():
    return "".join("stderr of the shell %d (%s; its last %d characters):\n%s\n" %
                   (shell.process.pid, "running" if shell.process.poll() is None else "ended: %d" % shell.process.returncode,
                    STDERR_SHOWN, shell.stderr_text()[-STDERR_SHOWN:]) for shell in list(running_shells))


e2e_runner.failure_notes.append(running_shells_stderr)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=HELPER_TIMEOUT)


class RunningShell:
    def __init__(self, executable, cwd=None, env=None):
        environment = dict(os.environ)
        # The web processes run in WebKit's sandbox, as they do for the user.
        environment.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        # Every shell runs under the release guard when the build has it (see tests/support/release_guard.c).
        if os.path.exists(RELEASE_GUARD):
            environment["LD_PRELOAD"] = RELEASE_GUARD
        environment.update(env or {})
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([executable], cwd=cwd or tempfile.gettempdir(), env=environment,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        running_shells.add(self)

    def window(self, title_pattern):
        """The X window id of the shell's top-level window whose title matches, waiting for it."""
        end = time.time() + DEADLINE
        while time.time() < end:
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                                    "--name", title_pattern], capture_output=True, text=True, timeout=HELPER_TIMEOUT)
            ids = found.stdout.split()
            if ids:
                return ids[0]
            if self.process.poll() is not None:
                raise AssertionError("the shell ended with status %s: %s" % (self.process.returncode, self.stderr_text()))
            time.sleep(0.2)
        raise AssertionError("no window titled %r appeared" % title_pattern)

    def key(self, window, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False, timeout=HELPER_TIMEOUT)
        time.sleep(0.3)
        for k in keys:
            # XTEST events to the focused window: GTK ignores synthetic (XSendEvent) key presses.
            subprocess.run(["xdotool", "key", k], check=True, timeout=HELPER_TIMEOUT)
            time.sleep(0.3)

    def focus_dialog(self, window, roles, label=None):
        """Gives the dialog (its X window) the keyboard, and its view on the accessibility bus (found by its
        role and a label it shows) once it has it: keys typed from then on reach the part it shows focused."""
        xdotool("windowfocus", "--sync", window)
        dialog = accessibles.Window.wait(self.process, roles, label)
        dialog.wait_focused()
        return dialog

    def answer_chooser(self, window, accept, path=None, cancel=False):
        """Answers the file chooser in the X window as a person would. With a path, it is put into the
        chooser's name entry (a save chooser's) or location entry (opened with Ctrl+L) and confirmed with
        Return; without, what the chooser shows is confirmed; with cancel, it is closed with Escape. accept
        is its accept button's label. Each key waits for what it needs: a key given too early is lost (a
        chooser takes Return only once its accept button is enabled, after it has read the entry)."""
        dialog = self.focus_dialog(window, CHOOSER_ROLES)
        if cancel:
            xdotool("key", "Escape")
            return
        if path is not None:
            if dialog.focused_text() is None:
                xdotool("key", "ctrl+l")
                accessibles.wait_for(lambda: dialog.focused_text() is not None, "the chooser's location entry",
                                     self.process)
            # Given whole, not typed: the entry completes a typed prefix while the chooser reads the folder,
            # and on a starved machine that completion swallows a key ("/tm/..." for "/tmp/...").
            dialog.fill_focused_entry(path)
            dialog.wait_text(path)
        dialog.wait_button_enabled(accept)
        xdotool("key", "Return")

    def web_processes(self):
        """Each web process of the shell, with the names of the programs between the shell and it."""
        return [between for _, between in web_processes_of(self.process.pid)]

    def stderr_text(self):
        # Read at offsets, never by seeking: the shell and its web processes write at the offset of the
        # file they share with this process, and a seek back to the start would have their next lines
        # written over the earlier ones.
        text = bytearray()
        while chunk := os.pread(self.stderr.fileno(), STDERR_CHUNK, len(text)):
            text += chunk
        return text.decode(errors="replace")

    def wait(self, timeout=DEADLINE):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=DEADLINE)
        running_shells.discard(self)
        self.stderr.close()


class ShellTestCase(unittest.TestCase):
    """A test of one shell at a time, whose page reports to self.server, with a scratch folder of its own;
    the shell a test keeps in self.shell is stopped after it."""

    def setUp(self):
        self.server = ReportServer()
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def window_title(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                          check=True, timeout=HELPER_TIMEOUT).stdout.rstrip("\n")


def window_geometry(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True,
                          timeout=HELPER_TIMEOUT).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def window_size(window):
    return window_geometry(window)[2:]


def screenshot(window, name):
    """Keeps a picture of the window where a person would look: the build's e2e-screenshots folder. The
    screen is captured and cut to the window, since the webview draws outside the window's own picture."""
    folder = os.path.join(BUILD, "e2e-screenshots")
    os.makedirs(folder, exist_ok=True)
    x, y, width, height = window_geometry(window)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                    os.path.join(folder, name + ".png")], check=False, timeout=HELPER_TIMEOUT)


def raw_bundle(out, files, key=DEV_KEY, signed=True):
    """Packs files (name -> text or bytes) without the producer's checks, so that bundles the producer
    refuses to make (no app-config.json, an unsigned trailer, a key the shell does not trust) can be tried too."""
    import gzip
    import hashlib
    import io
    import struct
    import tarfile

    from cryptography.hazmat.primitives.serialization import load_pem_private_key

    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, content in files.items():
            data = content.encode() if isinstance(content, str) else content
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    payload = gzip.compress(archive.getvalue())
    if signed:
        with open(key, "rb") as f:
            private = load_pem_private_key(f.read(), password=None)
        message = b"TAMRIK_BUNDLE_SIG\0" + hashlib.sha512(payload).digest()
        signature, magic = private.sign(message), b"TAMRIKS1"
    else:
        signature, magic = bytes(64), b"TAMRIK\0\0"
    with open(SHELL, "rb") as f:
        image = f.read()
    with open(out, "wb") as f:
        f.write(image + b"\0" + payload + signature + struct.pack("<Q", len(payload)) + magic)
    os.chmod(out, 0o755)
    return out


def copy_shell(folder):
    """A copy of the bare shell (no bundle appended) in folder."""
    target = os.path.join(folder, "tamrik-shell")
    shutil.copy(SHELL, target)
    return target
