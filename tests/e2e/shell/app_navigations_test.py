"""Only the app replaces its own page, in the real shell with a loopback site.

FrameNavigationTest: a remote frame fills the app's page; it is one link with target=_top. The user
clicks it once, and the frame then sends the top page to its own page by script, and to an address that
cannot be reached (whose failure page would replace the app's page too). Each load is stopped before it
commits, and logged; the app's page is still there and answers, and its own navigation to a remote page
(through a redirect) still goes."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import shell_harness as h
from app_documents_test import DeadServer
from page_server import HTML, PageServer, Reply  # (on the path that shell_harness sets)

DEADLINE = 60.0
STOPPED = "window_shell: a navigation of the app's page that the app did not start was stopped: "

# After the user's click the frame goes on, one step at a time as the test lets it: a load of the top
# page may stop the frame's requests in flight, so each is asked again until answered.
FRAME_HTML = r"""<!doctype html><title>frame</title><body style="margin:0">
<a id=a target=_top href="/evil?via=link" style="display:block;width:100vw;height:100vh">Play video</a>
<script>
const step = async (n) => { for (;;) { try { return await fetch('/proceed?step=' + n); } catch (e) { /* again */ } } };
document.getElementById('a').addEventListener('click', () => {
  (async () => {
    await step('script');
    top.location.href = '/evil?via=script';
    await step('dead');
    top.location.href = %(dead)s;
  })();
});
fetch('/report', {method: 'POST', body: JSON.stringify({event: 'frame-ready'})});
</script></body>"""

EVIL_HTML = r"""<!doctype html><title>evil</title><script>
fetch('/report', {method: 'POST', body: JSON.stringify({event: 'evil', via: new URLSearchParams(location.search).get('via')})});
</script>"""

# The app's page holds the frame; when the test lets it, it says it is still there and goes itself to a
# remote page.
APP_JS = r"""
document.body.style.margin = '0';
const frame = document.createElement('iframe');
frame.src = %(site)s + '/frame';
frame.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0';
document.body.appendChild(frame);
(async () => {
  for (;;) { try { await fetch(%(site)s + '/proceed?step=app'); break; } catch (e) { /* again */ } }
  await report({event: 'still here', served: (await invoke('app_info')).success});
  location.href = %(site)s + '/redirect?to=' + encodeURIComponent('/evil?via=app');
})();
"""


class FrameNavigationTest(unittest.TestCase):
    def test_a_remote_frame_cannot_replace_the_app_page(self):
        folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        reports = queue.Queue()
        steps = {name: threading.Event() for name in ("script", "dead", "app")}
        unreachable = DeadServer()
        self.addCleanup(unreachable.close)
        dead = unreachable.url

        def get(path, query):
            if path == "/frame":
                return Reply(200, (FRAME_HTML % {"dead": json.dumps(dead)}).encode(), HTML)
            if path == "/redirect":
                return Reply(302, b"", HTML, (("Location", query.get("to", "")),))
            if path == "/evil":
                return Reply(200, EVIL_HTML.encode(), HTML)
            if path == "/proceed":
                steps[query.get("step")].wait(DEADLINE)
                return Reply(200, b"{}")
            return Reply(404, b"not here", HTML)

        server = PageServer(get, lambda path, body: reports.put(body) if path == "/report" else None)
        self.addCleanup(server.close)
        site = server.origin
        files = {"app-config.json": json.dumps({"title": "Navigations", "version": "1"}),
                 "test.js": APP_JS % {"site": json.dumps(site)}}
        exe = h.pack(h.make_app_dir(files, site + "/report"), os.path.join(folder, "app"))
        shell = h.RunningShell(exe, cwd="/")
        self.addCleanup(shell.stop)
        window = shell.window("^Navigations$")

        def next_report():
            r = reports.get(timeout=DEADLINE)
            self.assertNotEqual(r.get("event"), "evil", "the frame replaced the app's page: %s" % r)
            return r

        self.assertEqual(next_report(), {"event": "frame-ready"})

        def stopped():
            return {line[len(STOPPED):] for line in shell.stderr_text().splitlines() if line.startswith(STOPPED)}

        def wait_until_stopped(address):
            end = time.time() + DEADLINE
            while address not in stopped():
                self.assertIsNone(shell.process.poll(), "the shell ended")
                if not reports.empty():
                    self.fail("a report came before the load was stopped: %s" % next_report())
                self.assertLess(time.time(), end, "%s was not stopped: %s" % (address, shell.stderr_text()[-3000:]))
                time.sleep(0.1)

        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1"], check=True)
        wait_until_stopped(site + "/evil?via=link")
        steps["script"].set()
        wait_until_stopped(site + "/evil?via=script")
        steps["dead"].set()
        wait_until_stopped(dead)
        steps["app"].set()
        self.assertEqual(next_report(), {"event": "still here", "served": True})
        self.assertEqual(reports.get(timeout=DEADLINE), {"event": "evil", "via": "app"})
        self.assertEqual(stopped(), {site + "/evil?via=link", site + "/evil?via=script", dead})


if __name__ == "__main__":
    unittest.main()
