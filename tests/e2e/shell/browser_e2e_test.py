"""The secondary browser in the real shell: the bundle's page drives it with the browser commands while a
loopback site of the test's own serves the remote pages. The remote pages probe for the shell's bridge,
its app scheme and local files, and must find none of them."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import time
import unittest

import shell_harness as h
from page_server import HTML, CutShortServer, PageServer, Reply, json_reply  # (on the path that shell_harness sets)

NOT_OPEN = "The embedded browser is not open. Call browser_open first."

PROBE_JS = r"""
(async () => {
  const r = {page: location.pathname};
  r.internals = typeof window.__TAMRIK_INTERNALS__;
  r.api = typeof window.__TAMRIK__;
  try {
    await window.webkit.messageHandlers.tamrikInvoke.postMessage(
        {cmd: 'file_read', payload: JSON.stringify({path: '/etc/passwd'}), token: ''});
    r.bridge = 'answered';
  } catch (e) {
    r.bridge = 'refused';
  }
  try {
    const answer = await fetch('app://localhost/index.html');
    r.app = 'fetched ' + answer.status + ' ' + (await answer.text()).slice(0, 40);
  } catch (e) {
    r.app = 'refused';
  }
  r.popup = String(window.open('file:///etc/passwd'));
  await fetch('/probe', {method: 'POST', body: JSON.stringify(r)});
})();
"""

PAGES = {
    "/one": "<!doctype html><title>one</title><p>one</p><script>%s</script>" % PROBE_JS,
    "/two": "<!doctype html><title>two</title><p>two</p>",
    "/three": "<!doctype html><title>three</title><p>three</p>",
    # A page that sends itself to a local file and to the shell's own scheme.
    "/leave": """<!doctype html><title>leave</title><script>
        setTimeout(() => { location.href = 'file:///etc/passwd'; }, 100);
        setTimeout(() => { location.href = 'app://localhost/index.html'; }, 600);</script>""",
    # Two links that fill the page's upper and lower halves, both asking for a new window.
    "/popup": """<!doctype html><title>popup</title><style>
        body { margin: 0 } a { display: block; height: 50vh; }</style>
        <a target="_blank" href="file:///etc/passwd">a local file</a>
        <a target="_blank" href="/three">a remote page</a>""",
}

# The bundle's page: runs the commands the test queues and hands back their answers, and passes every
# navigation event of the browser on to the test.
DRIVER_JS = r"""
const SITE = %s;
const post = (path, body) => fetch(SITE + path, {method: 'POST', body: JSON.stringify(body)});
// One event at a time, so that they reach the test in the order the page heard them.
let events = Promise.resolve();
window.addEventListener('tamrik-browser-navigated', (e) => { events = events.then(() => post('/event', e.detail)); });
(async () => {
  await post('/hello', {page: location.href});
  for (;;) {
    let call;
    try {
      const answer = await fetch(SITE + '/next');
      if (answer.status !== 200) continue;
      call = await answer.json();
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      continue;
    }
    let out;
    try {
      out = {envelope: await invoke(call.cmd, call.args)};
    } catch (e) {
      out = {rejected: String(e)};
    }
    await post('/result', Object.assign({id: call.id}, out));
  }
})();
"""


class Site:
    """The remote pages, the queue of commands for the bundle's page, their answers, the navigation
    events and the probes' reports."""

    def __init__(self):
        self.commands = queue.Queue()
        self.results = queue.Queue()
        self.events = queue.Queue()
        self.probes = queue.Queue()
        self.hellos = queue.Queue()
        site = self

        def get(path, query):
            if path == "/next":
                try:
                    return json_reply(site.commands.get(timeout=20))
                except queue.Empty:
                    return None
            if path == "/attachment":
                return Reply(200, b"REMOTE-FILE", "application/pdf",
                             (("Content-Disposition", 'attachment; filename="../report.pdf"'),))
            page = PAGES.get(path)
            if page is None:
                return Reply(404, b"not here", HTML)
            return Reply(200, page.encode(), HTML)

        def post(path, body):
            target = {"/result": site.results, "/event": site.events, "/probe": site.probes,
                      "/hello": site.hellos}.get(path)
            if target is None:
                return Reply(404, b"", HTML)
            target.put(body)

        self.server = PageServer(get, post)
        self.port = self.server.port
        self.origin = self.server.origin
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.commands.put({"id": self.next_id, "cmd": cmd, "args": args or {}})
        while True:
            result = self.results.get(timeout=h.DEADLINE)
            if result["id"] == self.next_id:
                return result

    def close(self):
        self.server.close()


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.site = Site()
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        files = {"app-config.json": json.dumps({"title": "Browser driver", "version": "1"}),
                 "test.js": DRIVER_JS % json.dumps(self.site.origin)}
        exe = h.pack(h.make_app_dir(files, self.site.origin + "/report"), os.path.join(self.folder, "app"))
        # A HOME of its own, whose download folder already holds the name the remote file suggests.
        self.home = os.path.join(self.folder, "home")
        os.makedirs(os.path.join(self.home, "Downloads"))
        with open(os.path.join(self.home, "Downloads", "report.pdf"), "w") as f:
            f.write("USER-REPORT")
        self.shell = h.RunningShell(exe, env={"HOME": self.home, "XDG_CONFIG_HOME": self.home + "/.config"})
        self.shell.window("^Browser driver$")

    def tearDown(self):
        self.shell.stop()
        self.site.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def data(self, cmd, args=None):
        result = self.site.call(cmd, args)
        self.assertIn("envelope", result, result)
        envelope = result["envelope"]
        self.assertTrue(envelope["success"], envelope)
        return envelope["data"]

    def error(self, cmd, args=None):
        envelope = self.site.call(cmd, args)["envelope"]
        self.assertFalse(envelope["success"], envelope)
        return envelope["error"]

    def load_of(self, url):
        """The two events of one page load, waiting for the one that ends it."""
        seen = []
        while not (seen and seen[-1] == {"url": url, "loading": False}):
            seen.append(self.site.events.get(timeout=h.DEADLINE))
        return seen[-2:]

    def no_events(self, seconds):
        time.sleep(seconds)
        left = []
        while not self.site.events.empty():
            left.append(self.site.events.get_nowait())
        return left

    def shell_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.shell.process.pid), "--name", ""],
                               capture_output=True, text=True)
        return found.stdout.split()

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)

    def test_browse_and_stay_apart(self):
        site = self.site.origin
        self.assertEqual(self.error("browser_current_url"), NOT_OPEN)
        self.assertEqual(self.data("browser_close"), None)

        # Open: a window of at least 800 by 600, whatever the page asked, titled after the host.
        self.assertEqual(self.data("browser_open", {"url": site + "/one", "x": 5, "y": 7, "width": 300, "height": 200}),
                         "window")
        self.assertEqual(self.load_of(site + "/one"),
                         [{"url": site + "/one", "loading": True}, {"url": site + "/one", "loading": False}])
        browser = self.shell.window(r"^127\.0\.0\.1$")
        self.assertEqual(h.window_size(browser), (800, 600))

        # The remote page finds nothing of the shell.
        probe = self.site.probes.get(timeout=h.DEADLINE)
        self.assertEqual(probe, {"page": "/one", "internals": "undefined", "api": "undefined", "bridge": "refused",
                                 "app": "refused", "popup": "null"})

        # Navigation, history and reload, each reported as a start and an end.
        self.assertEqual(self.data("browser_navigate", {"url": site + "/two"}), None)
        self.load_of(site + "/two")
        self.assertEqual(self.data("browser_current_url"), site + "/two")
        self.assertEqual(self.data("browser_back"), None)
        self.load_of(site + "/one")
        self.assertEqual(self.data("browser_current_url"), site + "/one")
        self.assertEqual(self.data("browser_forward"), None)
        self.load_of(site + "/two")
        self.assertEqual(self.data("browser_reload"), None)
        self.assertEqual(self.load_of(site + "/two"),
                         [{"url": site + "/two", "loading": True}, {"url": site + "/two", "loading": False}])

        # The window form keeps its place and size; the webview itself hides and shows.
        self.assertEqual(self.data("browser_set_bounds", {"x": 0, "y": 0, "width": 0, "height": 0}), None)
        self.assertEqual(self.data("browser_set_visible", {"visible": False}), None)
        self.assertEqual(self.data("browser_set_visible", {"visible": True}), None)
        self.assertEqual(self.data("browser_open", {"url": site + "/popup", "x": 0, "y": 0, "width": 1500,
                                                    "height": 1100}), "window")
        self.load_of(site + "/popup")
        self.assertEqual(h.window_size(browser), (800, 600))
        windows = sorted(self.shell_windows())
        h.screenshot(browser, "browser-popup")

        # A link to a local file that asks for a new window opens nothing at all...
        self.click(browser, 400, 150)
        self.assertEqual(self.no_events(2), [])
        self.assertEqual(self.data("browser_current_url"), site + "/popup")
        # ...while one to a remote page opens in the browser itself, and no window is added.
        self.click(browser, 400, 500)
        self.load_of(site + "/three")
        self.assertEqual(self.data("browser_current_url"), site + "/three")
        self.assertEqual(sorted(self.shell_windows()), windows)

        # A remote page cannot take the browser to a local file or to the app scheme.
        self.data("browser_navigate", {"url": site + "/leave"})
        self.load_of(site + "/leave")
        later = self.no_events(2)
        self.assertEqual([e for e in later if not e["url"].startswith(("http:", "app:"))], [], later)
        # WebKit shows its error page for the scheme it does not know there; the bundle's page never
        # starts in the browser (it would say hello).
        self.assertEqual(self.site.hellos.qsize(), 1)
        h.screenshot(browser, "browser-left-for-app-scheme")

        # The title follows the host.
        self.data("browser_navigate", {"url": "http://localhost:%d/two" % self.site.port})
        self.load_of("http://localhost:%d/two" % self.site.port)
        self.assertEqual(h.window_title(browser), "localhost")

        # A download asks where to save it, and goes only there; one the user cancels makes nothing. One
        # that fails part way makes nothing either, and leaves the files named like the engine's
        # intermediate ones beside the chosen name as they were.
        chosen = os.path.join(self.folder, "chosen.pdf")
        kept = os.path.join(self.folder, "kept.pdf")
        prepared = ((kept + ".wkdownload", "PREPARED"), (kept + ".wkdownload~", "BACKUP"),
                    (kept + ".part.wkdownload", "USER-TARGET"))
        for path, text in prepared[:2] + ((os.path.join(self.home, "target.txt"), "USER-TARGET"),):
            with open(path, "w") as f:
                f.write(text)
        os.symlink(os.path.join(self.home, "target.txt"), kept + ".part.wkdownload")
        cut_short = CutShortServer()
        self.addCleanup(cut_short.close)
        before = sorted(os.listdir(self.folder))
        failed = "window_shell: a download failed and left nothing: " + cut_short.url
        for url, answer in ((site + "/attachment", "Escape"), (site + "/attachment", chosen), (cut_short.url, kept)):
            self.data("browser_navigate", {"url": url})
            dialog = self.shell.window("^Save the download$")
            if answer == "Escape":
                self.shell.answer_chooser(dialog, "Save", cancel=True)
            else:
                self.shell.answer_chooser(dialog, "Save", answer)
                end = time.time() + h.DEADLINE
                while not (failed in self.shell.stderr_text() if answer == kept else
                           os.path.exists(chosen) and open(chosen, "rb").read() == b"REMOTE-FILE"):
                    self.assertLess(time.time(), end, "the download did not end at the chosen place")
                    time.sleep(0.1)
            end = time.time() + h.DEADLINE
            while dialog in self.shell_windows():
                self.assertLess(time.time(), end, "the save dialog stayed open")
                time.sleep(0.1)
        # Written in a folder of its own and moved onto the chosen name once complete: nothing else stays.
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(before + ["chosen.pdf"]))
        self.assertEqual(os.readlink(kept + ".part.wkdownload"), os.path.join(self.home, "target.txt"))
        for path, text in prepared:
            with open(path) as f:
                self.assertEqual(f.read(), text)
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, "Downloads"))), ["report.pdf"])
        with open(os.path.join(self.home, "Downloads", "report.pdf")) as f:
            self.assertEqual(f.read(), "USER-REPORT")

        # The app's pages and the remote ones run in WebKit's sandbox, each context's in its own.
        sandboxed = self.shell.web_processes()
        self.assertGreaterEqual(len(sandboxed), 2)
        for between in sandboxed:
            self.assertIn("bwrap", between)

        # Closed: every command but open and close answers the not-open text.
        self.assertEqual(self.data("browser_close"), None)
        end = time.time() + h.DEADLINE
        while browser in self.shell_windows() and time.time() < end:
            time.sleep(0.2)
        self.assertNotIn(browser, self.shell_windows())
        for cmd, args in [("browser_current_url", {}), ("browser_navigate", {"url": site + "/two"}),
                          ("browser_back", {}), ("browser_reload", {}), ("browser_set_visible", {"visible": True})]:
            self.assertEqual(self.error(cmd, args), NOT_OPEN, cmd)
        self.assertEqual(self.data("browser_close"), None)
        self.assertEqual(self.site.hellos.qsize(), 1)


if __name__ == "__main__":
    unittest.main()
