"""The real tamrik-shell under Xvfb: bundles made here, windows read back from the window system, the
page's requests over the app scheme and its commands, the menu, and exit statuses."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import shell_harness as h

PROBE_JS = r"""
(async () => {
  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(loads));
  const asset = await fetch('app://localhost/css/site.css');
  const missing = await fetch('app://localhost/no/such/file.txt');
  let rejection = null;
  try { await invoke('no_such_command'); } catch (e) { rejection = String(e); }
  await report({
    event: 'load', loads,
    info: await invoke('app_info'),
    dir: await invoke('app_dir'),
    secure: window.isSecureContext,
    asset: {status: asset.status, type: asset.headers.get('content-type'),
            cors: asset.headers.get('access-control-allow-origin'), body: await asset.text()},
    missing: {status: missing.status, body: await missing.text()},
    rejection,
  });
  if (%(exit)s) await invoke('app_exit');
})();
"""


def probe_bundle(server, folder, config, exit_after=False, extra=None):
    files = {"app-config.json": json.dumps(config), "css/site.css": "body { color: green }",
             "test.js": PROBE_JS % {"exit": "true" if exit_after else "false"}}
    files.update(extra or {})
    return h.pack(h.make_app_dir(files, server.url), os.path.join(folder, "app"))


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.server = h.ReportServer()
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.shells = []

    def tearDown(self):
        for shell in self.shells:
            shell.stop()
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, executable, env=None):
        shell = h.RunningShell(executable, env=env)
        self.shells.append(shell)
        return shell

    def test_bundle_page_in_its_window(self):
        exe = probe_bundle(self.server, self.folder, {"title": "Notes", "version": "2.5", "width": 1024,
                                                      "height": 768, "extra": {"ignored": True}})
        # The level asked for is overridden: only error records may be written.
        shell = self.start(exe, env={"TAMRIK_LOG": "debug"})
        report = self.server.next()
        window = shell.window("^Notes$")
        h.screenshot(window, "bundle-page")
        self.assertEqual(h.window_title(window), "Notes")
        self.assertEqual(h.window_size(window), (1024, 768))
        self.assertEqual(report["loads"], 1)
        self.assertEqual(report["info"]["data"], {"name": "Notes", "version": "2.5", "platform": "Linux"})
        self.assertEqual(report["dir"]["data"], self.folder)
        self.assertTrue(report["secure"])
        self.assertEqual(report["asset"], {"status": 200, "type": "text/css; charset=utf-8", "cors": None,
                                           "body": "body { color: green }"})
        self.assertEqual(report["missing"]["status"], 404)
        self.assertEqual(report["rejection"], "Command no_such_command not found")
        self.assertNotRegex(shell.stderr_text(), r"(?m)^\[\S+ (info|warning|debug|trace) ")

    def test_bad_bundles_open_the_error_window(self):
        good = probe_bundle(self.server, self.folder, {"title": "Good", "version": "1"})
        with open(good, "rb") as f:
            packed = f.read()
        other_key = os.path.join(self.folder, "other.pem")
        subprocess.run([h.BUNDLER, "keygen", "--out", other_key], check=True, capture_output=True)
        page = {"index.html": "<p>never shown</p>"}

        def write(name, data):
            path = os.path.join(self.folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o755)
            return path

        middle = len(packed) - 200
        cases = [
            ("bare shell", h.copy_shell(self.folder), "No payload found: "),
            ("tampered", write("tampered", packed[:middle] + bytes([packed[middle] ^ 1]) + packed[middle + 1:]),
             "Invalid app signature: "),
            ("truncated", write("truncated", packed[:-1]), ""),
            ("foreign key", h.raw_bundle(os.path.join(self.folder, "foreign"),
                                         dict(page, **{"app-config.json": '{"title":"x","version":"1"}'}), key=other_key),
             "Invalid app signature: "),
            ("unsigned", h.raw_bundle(os.path.join(self.folder, "unsigned"),
                                      dict(page, **{"app-config.json": '{"title":"x","version":"1"}'}), signed=False),
             "Invalid app signature: "),
            ("without config", h.raw_bundle(os.path.join(self.folder, "noconfig"), page),
             "Payload missing app-config.json"),
            ("invalid config", h.raw_bundle(os.path.join(self.folder, "badconfig"),
                                            dict(page, **{"app-config.json": '{"title": "x"}'})),
             "Invalid app-config.json: missing field `version` at line 1 column 14"),
        ]
        for name, exe, message in cases:
            with self.subTest(name):
                shell = self.start(exe)
                window = shell.window("^Tamrik Shell - ")
                title = h.window_title(window)
                self.assertTrue(title.startswith("Tamrik Shell - " + message), title)
                self.assertEqual(h.window_size(window), (800, 600))
                time.sleep(1.5)  # long enough for the error page to be drawn in the picture
                h.screenshot(window, "error-" + name.replace(" ", "-"))
                self.assertIsNone(shell.process.poll(), "a bad bundle stopped the shell")
                shell.stop()

    def test_broken_icon_keeps_the_default(self):
        exe = probe_bundle(self.server, self.folder, {"title": "Iconless", "version": "1"},
                           extra={"icon.png": "this is text, not a picture"})
        shell = self.start(exe)
        self.assertEqual(self.server.next()["event"], "load")
        shell.window("^Iconless$")
        self.assertIsNone(shell.process.poll())

    def test_app_exit_ends_with_status_zero(self):
        exe = probe_bundle(self.server, self.folder, {"title": "Leaving", "version": "1"}, exit_after=True)
        shell = self.start(exe)
        self.assertEqual(self.server.next()["event"], "load")
        self.assertEqual(shell.wait(), 0)

    def test_without_a_display_ends_with_status_one(self):
        exe = probe_bundle(self.server, self.folder, {"title": "Headless", "version": "1"})
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND")}
        # GDK looks for "wayland-0" in the runtime folder when WAYLAND_DISPLAY is unset: an empty one has none.
        environment["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(dir=self.folder)
        done = subprocess.run([exe], env=environment, cwd=self.folder, capture_output=True, text=True,
                              timeout=h.DEADLINE)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"^building the application failed: [^\n]*no display is reachable\n"
                                      r"The app needs a graphical display \(X11 or Wayland\): .*xvfb-run")

    def test_menu_exit_and_reload(self):
        exe = probe_bundle(self.server, self.folder, {"title": "Menus", "version": "1"})
        shell = self.start(exe)
        self.assertEqual(self.server.next()["loads"], 1)
        window = shell.window("^Menus$")
        # View > Reload: a new page load in the same session.
        shell.key(window, "F10", "Right", "Right", "Down", "Return")
        self.assertEqual(self.server.next()["loads"], 2)
        # File > Exit closes the only window; the process ends with status 0.
        shell.key(window, "F10", "Down", "Return")
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
