"""Desktop commands in the real shell: system-wide shortcuts pressed with xdotool, message boxes and file
choosers answered with xdotool, the clipboard against xclip, notifications received by a notification
daemon on the private bus, and shell_open through stand-in launchers."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import accessibles
import shell_harness as h
from page_driver import PageDriver

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
# A picture that Debian ships on every system (debconf's).
PICTURE = "/usr/share/pixmaps/debian-logo.png"
BOX_ROLES = {accessibles.Atspi.Role.ALERT, accessibles.Atspi.Role.DIALOG}
# The button of each chooser command that Return presses.
ACCEPT_BUTTON = {"open": "Open", "pick_folder": "Select", "save": "Save"}


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.driver = PageDriver()
        self.folder = tempfile.mkdtemp(prefix="tamrik-desktop-")
        self.shell = None
        self.helpers = []

    def tearDown(self):
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
                helper.wait()
        if self.shell:
            self.shell.stop()
        self.driver.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, title, env=None):
        files = self.driver.files()
        files["app-config.json"] = json.dumps({"title": title, "version": "1"})
        app = os.path.join(self.folder, "app")
        os.makedirs(app)
        exe = h.pack(h.make_app_dir(files, "unused"), os.path.join(app, "shell"))
        self.shell = h.RunningShell(exe, cwd="/", env={**self.private_desktop(), **(env or {})})
        self.assertEqual(self.driver.event(), {"event": "loaded"})
        self.app_folder = app
        return self.shell

    def private_desktop(self):
        """The user's folders and settings of this test alone. A file chooser lists the recent files and
        keeps its settings for the next: those of other runs (or of runs at the same time) would change
        what it shows and where keys go. Choosers start in the shell's folder, never in the recent files,
        where a typed location is not taken."""
        folders = {name: os.path.join(self.folder, "home", part)
                   for name, part in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                                      ("XDG_CACHE_HOME", "cache"))}
        for folder in folders.values():
            os.makedirs(folder)
        settings = os.path.join(folders["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        return {**folders, "GSETTINGS_BACKEND": "keyfile"}

    def helper(self, *argv, **kwargs):
        process = subprocess.Popen(list(argv), **kwargs)
        self.helpers.append(process)
        return process

    def ok(self, envelope, data=None):
        self.assertTrue(envelope.get("success"), envelope)
        self.assertEqual(envelope["data"], data, envelope)
        self.assertIsNone(envelope["error"])

    def failed(self, envelope, text):
        self.assertEqual((envelope.get("success"), envelope.get("data"), envelope.get("error")), (False, None, text))

    # ---- windows of the shell ----

    def visible_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.shell.process.pid),
                                "--name", ""], capture_output=True, text=True)
        return set(found.stdout.split())

    def new_window(self, before):
        """A dialog window that was not there before (choosers have no title to find them by)."""
        end = time.time() + h.DEADLINE
        while time.time() < end:
            for window in self.visible_windows() - before:
                try:
                    if h.window_size(window)[0] > 200:
                        return window
                except subprocess.CalledProcessError:
                    pass
            time.sleep(0.2)
        raise AssertionError("no dialog window appeared")

    def titled(self, pattern):
        """The shell's visible window whose title matches, waiting for it."""
        end = time.time() + h.DEADLINE
        while time.time() < end:
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                    str(self.shell.process.pid), "--name", pattern], capture_output=True, text=True)
            if found.stdout.split():
                return found.stdout.split()[0]
            time.sleep(0.2)
        raise AssertionError("no window titled %r appeared" % pattern)

    def answer_box(self, title, message, key):
        """Answers the open message box of this title and message with one key."""
        self.shell.focus_dialog(self.titled("^%s$" % re.escape(title)), BOX_ROLES, message)
        xdotool("key", key)

    def chooser(self, cmd, args, path=None, cancel=False):
        """Runs a chooser command, answers its chooser (see RunningShell.answer_chooser) and gives the
        envelope."""
        before = self.visible_windows()
        step = self.driver.start_call(cmd, args)
        self.shell.answer_chooser(self.new_window(before), ACCEPT_BUTTON[cmd], path, cancel)
        return self.driver.result(step)

    # ---- shortcuts ----

    def test_global_shortcuts(self):
        self.start("Shortcuts")
        self.driver.run("hear('tamrik-global-shortcut');")
        register = lambda s: self.driver.call("global_shortcut_register", {"shortcut": s})
        for accepted in ("Ctrl+Alt+K", "ctrl+alt+k", "F9", "MediaPlayPause", "VolumeUp", "Alt+R",
                         "CommandOrControl+Shift+S", "Ctrl+Alt+Digit1", "Ctrl+Alt+\\"):
            self.ok(register(accepted))
        self.failed(register("Shift + a"),
                    "Global shortcut 'Shift + a' is not allowed: keys used for typing need Ctrl, Alt or Super "
                    "(e.g. 'Ctrl+Alt+ a'). F1-F24 and media keys can be used alone.")
        self.failed(register("F25"), "Invalid global shortcut 'F25': Couldn't recognize \"F25\" as a valid key for hotkey")

        # One press of a combination registered under two spellings: the first registration's text.
        xdotool("key", "ctrl+alt+k")
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "Ctrl+Alt+K", "state": "pressed"})
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "Ctrl+Alt+K", "state": "released"})
        self.assertIsNone(self.driver.no_event(0.5))

        # A held key repeats for 1.5 s: still one press and one release.
        xdotool("keydown", "F9")
        time.sleep(1.5)
        xdotool("keyup", "F9")
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "F9", "state": "pressed"})
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "F9", "state": "released"})
        self.assertIsNone(self.driver.no_event(0.5))

        # With NumLock on the combination still fires; a backslash arrives escaped and whole.
        xdotool("key", "Num_Lock")
        xdotool("key", "ctrl+alt+backslash")
        xdotool("key", "Num_Lock")
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "Ctrl+Alt+\\", "state": "pressed"})
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "Ctrl+Alt+\\", "state": "released"})

        # Unregistered (under another spelling): no more events; unknown texts unregister as success.
        self.ok(self.driver.call("global_shortcut_unregister", {"shortcut": "CTRL+ALT+K"}))
        self.ok(self.driver.call("global_shortcut_unregister", {"shortcut": "Ctrl+Alt+J"}))
        self.ok(self.driver.call("global_shortcut_unregister", {"shortcut": "Ctrl++"}))
        xdotool("key", "ctrl+alt+k")
        self.assertIsNone(self.driver.no_event(1.0))

        # The limit of 20, counted afresh after unregistering all.
        self.ok(self.driver.call("global_shortcut_unregister_all"))
        xdotool("key", "F9")
        self.assertIsNone(self.driver.no_event(1.0))
        for round_ in range(2):
            for letter in "ABCDEFGHIJKLMNOPQRST":
                self.ok(register("Ctrl+Alt+" + letter))
            self.failed(register("Ctrl+Alt+U"), "Could not register global shortcut 'Ctrl+Alt+U': an app can "
                                                "register at most 20 global shortcuts")
            self.ok(register("ctrl+alt+a"))
            self.ok(self.driver.call("global_shortcut_unregister_all"))

        # A combination another X client holds.
        grabber = self.helper(PYTHON, os.path.join(HERE, "key_grabber.py"), "g", stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
        self.assertEqual(grabber.stdout.readline().strip(), "grabbed")
        self.failed(register("Ctrl+Alt+G"), "Could not register global shortcut 'Ctrl+Alt+G': the key combination "
                                            "is already grabbed by another program")
        self.ok(self.driver.call("global_shortcut_unregister", {"shortcut": "Ctrl+Alt+G"}))
        grabber.stdin.close()
        grabber.wait()
        self.ok(register("Ctrl+Alt+G"))
        xdotool("key", "ctrl+alt+g")
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "Ctrl+Alt+G", "state": "pressed"})
        self.assertEqual(self.driver.event()["detail"], {"shortcut": "Ctrl+Alt+G", "state": "released"})

    # ---- dialogs ----

    def test_message_boxes(self):
        self.start("Boxes")
        # While a box is open, other commands are answered.
        step = self.driver.start_call("show_message_dialog", {"title": "Notice", "message": "Saved", "kind": "ERROR"})
        self.titled("^Notice$")
        self.ok(self.driver.call("clipboard_write_text", {"text": "meanwhile"}))
        confirm = self.driver.start_call("show_confirm_dialog", {"title": "Second box", "message": "Both open?"})
        second = self.titled("^Second box$")
        self.assertFalse(self.driver.has_result(step))
        h.screenshot(second, "desktop-confirm")
        self.answer_box("Second box", "Both open?", "Return")
        self.ok(self.driver.result(confirm), True)
        self.assertFalse(self.driver.has_result(step))
        self.answer_box("Notice", "Saved", "Return")
        self.ok(self.driver.result(step))

        step = self.driver.start_call("show_confirm_dialog", {"title": "Leave?", "message": "Unsaved changes"})
        self.answer_box("Leave?", "Unsaved changes", "Escape")
        self.ok(self.driver.result(step), False)

        rejected = self.driver.call("show_message_dialog", {"title": "No message"})
        self.assertEqual(rejected, {"thrown": "invalid args `message` for command `show_message_dialog`: command "
                                              "show_message_dialog missing required key message"})

    def test_file_choosers(self):
        self.start("Choosers")
        for name in ("a.txt", "b.csv"):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(name)
        os.mkdir(os.path.join(self.folder, "sub"))
        in_folder = lambda name: os.path.join(self.folder, name)

        self.ok(self.chooser("open", {"options": {"filters": [{"name": "Text", "extensions": ["txt", 5]}]}},
                             in_folder("a.txt")), [in_folder("a.txt")])
        self.ok(self.chooser("open", {"options": {"multiple": True}}, in_folder("b.csv")), [in_folder("b.csv")])
        self.ok(self.chooser("open", {"options": "not an object"}, cancel=True), [])
        self.ok(self.chooser("pick_folder", {}, in_folder("sub") + "/"), in_folder("sub"))
        self.ok(self.chooser("pick_folder", {}, cancel=True), None)

        # The save chooser suggests defaultPath, else "untitled.txt", in the folder it opens on (the app's).
        self.ok(self.chooser("save", {"defaultPath": "report.csv", "filters": [["Text", ["txt"]]]}),
                os.path.join(self.app_folder, "report.csv"))
        self.ok(self.chooser("save", {}), os.path.join(self.app_folder, "untitled.txt"))
        self.ok(self.chooser("save", {}, in_folder("new.txt")), in_folder("new.txt"))
        self.ok(self.chooser("save", {"defaultPath": "x.txt"}, cancel=True), None)
        rejected = self.driver.call("save", {"filters": [{"name": "Text"}]})
        self.assertEqual(rejected, {"thrown": "invalid args `filters` for command `save`: missing field `extensions`"})

    # ---- clipboard ----

    def test_clipboard_with_another_program(self):
        self.start("Clipboard")
        text = "héllo ✓ — from the page"
        self.ok(self.driver.call("clipboard_write_text", {"text": text}))
        read = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10)
        self.assertEqual(read.stdout, text)
        # Other programs would read a text with a NUL cut short: it is refused, and the clipboard keeps its text.
        self.failed(self.driver.call("clipboard_write_text", {"text": "a\u0000b"}),
                    "Error writing to clipboard: the text holds a NUL character, which the desktop's clipboard cannot carry")
        read = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10)
        self.assertEqual(read.stdout, text)

        owner = self.helper("xclip", "-quiet", "-selection", "clipboard", "-i", stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write("from xclip ✓\nsecond line".encode())
        owner.stdin.close()
        time.sleep(0.5)
        self.ok(self.driver.call("clipboard_read_text"), "from xclip ✓\nsecond line")

        picture = self.helper("xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", PICTURE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.ok(self.driver.call("clipboard_read_text"), "")
        picture.kill()

    # ---- notifications ----

    def test_notifications_reach_the_daemon(self):
        record = os.path.join(self.folder, "notifications.jsonl")
        daemon = self.helper(PYTHON, os.path.join(HERE, "notification_recorder.py"), record,
                             stdout=subprocess.PIPE, text=True)
        self.assertEqual(daemon.stdout.readline().strip(), "ready")
        self.start("Notifier")
        self.ok(self.driver.call("notification_send", {"title": "Backup done", "body": "3 files ✓"}))
        self.ok(self.driver.call("notification_send", {"title": "Title only", "body": None}))
        self.ok(self.driver.call("notification_send", {"title": "Empty body", "body": ""}))
        end = time.time() + h.DEADLINE
        lines = []
        while time.time() < end and len(lines) < 3:
            time.sleep(0.2)
            if os.path.exists(record):
                with open(record, encoding="utf-8") as f:
                    lines = [json.loads(line) for line in f]
        self.assertEqual([(n["summary"], n["body"]) for n in lines],
                         [("Backup done", "3 files ✓"), ("Title only", ""), ("Empty body", "")])
        self.assertTrue(lines[0]["app_name"])  # the product's name

        # No daemon: still success.
        daemon.kill()
        daemon.wait()
        self.ok(self.driver.call("notification_send", {"title": "Nobody listens"}))
        rejected = self.driver.call("notification_send", {"body": "no title"})
        self.assertTrue(rejected["thrown"].startswith("invalid args `title`"), rejected)

    # ---- launchers ----

    def test_shell_open_launchers(self):
        standins = os.path.join(self.folder, "launchers")
        os.mkdir(standins)
        record = os.path.join(self.folder, "launches.jsonl")
        names = ["xdg-open", "gio", "gnome-open", "kde-open"]
        for name in names:
            shutil.copy(os.path.join(HERE, "launcher_standin.py"), os.path.join(standins, name))
            os.chmod(os.path.join(standins, name), 0o755)
        self.start("Opener", env={"PATH": standins, "TAMRIK_LAUNCH_RECORD": record})

        def launched():
            end = time.time() + h.DEADLINE
            while time.time() < end:
                if os.path.exists(record) and os.path.getsize(record) > 0:
                    with open(record, encoding="utf-8") as f:
                        lines = [json.loads(line) for line in f]
                    os.remove(record)
                    return lines
                time.sleep(0.1)
            raise AssertionError("no launcher ran")

        target = "https://example.com/a b?x=1"
        expected = [("xdg-open", [target]), ("gio", ["open", target]), ("gnome-open", [target]),
                    ("kde-open", ["--", target])]
        # Each launcher is used when those before it are missing; the launcher's own failure is not awaited.
        for i, (name, args) in enumerate(expected):
            self.ok(self.driver.call("shell_open", {"target": target}))
            self.assertEqual(launched(), [{"name": name, "args": args, "stdin": "/dev/null"}])
            if i == 0:
                # An empty target names nothing: no launcher is started for it (the next launch is the only one).
                self.failed(self.driver.call("shell_open", {"target": ""}),
                            "Error opening '': the target is empty: pass a URL, a file or a folder")
                # A target that looks like an option still reaches the launcher as a target.
                self.ok(self.driver.call("shell_open", {"target": "-rf"}))
                self.assertEqual(launched()[0]["args"], ["./-rf"])
            os.remove(os.path.join(standins, name))
        self.failed(self.driver.call("shell_open", {"target": target}),
                    "Error opening '%s': no launcher worked, at least one error" % target)
        self.assertEqual(self.driver.call("shell_open", {}),
                         {"thrown": "invalid args `target` for command `shell_open`: command shell_open missing "
                                    "required key target"})


if __name__ == "__main__":
    unittest.main()
