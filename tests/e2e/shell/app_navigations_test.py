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
from page_server import HTML, DeadServer, PageServer, Reply  # (on the path that shell_harness sets)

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
// Asked again until answered: a load the app's page starts meanwhile may stop the request.
(async () => { for (;;) { try { return await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'frame-ready'})}); } catch (e) { /* again */ } } })();
</script></body>"""

EVIL_HTML = r"""<!doctype html><title>evil</title><script>
fetch('/report', {method: 'POST', body: JSON.stringify({event: 'evil', via: new URLSearchParams(location.search).get('via')})});
</script>"""

# The app's page holds the frame; when the test lets it, it says it is still there and goes itself to a
# remote page.
APP_JS = r"""
addEventListener('error', (e) => report({event: 'exception', message: String(e.message)}));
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

        ready = []

        def next_report():
            r = reports.get(timeout=DEADLINE)
            while r == {"event": "frame-ready"} and ready:
                r = reports.get(timeout=DEADLINE)  # a report made again whose first answer was lost
            if r == {"event": "frame-ready"}:
                ready.append(r)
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


# A frame that, after the user's one click, runs ACTION (with step() and the site's origin SITE) in the
# app's page, which first runs APP (with SITE) and, when the test lets it, says it is still there.
STEP_FRAME_HTML = r"""<!doctype html><title>frame</title><body style="margin:0">
<div id=a style="display:block;width:100vw;height:100vh">Play video</div>
<script>
const SITE = location.origin;
const step = async (n) => { for (;;) { try { return await fetch('/proceed?step=' + n); } catch (e) { /* again */ } } };
document.getElementById('a').addEventListener('click', () => { (async () => { %(action)s })(); });
// Asked again until answered: a load the app's page starts meanwhile may stop the request.
(async () => { for (;;) { try { return await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'frame-ready'})}); } catch (e) { /* again */ } } })();
</script></body>"""

STEP_APP_JS = r"""
addEventListener('error', (e) => report({event: 'exception', message: String(e.message)}));
const SITE = %(site)s;
%(app)s
const frame = document.createElement('iframe');
frame.src = SITE + '/frame';
frame.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0';
document.body.style.margin = '0';
document.body.appendChild(frame);
(async () => {
  for (;;) { try { await fetch(SITE + '/proceed?step=app'); break; } catch (e) { /* again */ } }
  await report({event: 'still here', served: (await invoke('app_info')).success});
})();
"""


class FrameStepsTest(unittest.TestCase):
    """One scene a case: the frame's script after the click, what the app's page does first, the
    addresses whose refusal the test waits for."""

    def scene(self, action, app=""):
        folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.reports = queue.Queue()
        self.frame_ready = False
        self.evil_gets = []
        gate = threading.Condition()

        def get(path, query):
            if path == "/frame":
                return Reply(200, (STEP_FRAME_HTML % {"action": action}).encode(), HTML)
            if path == "/evil":
                with gate:
                    self.evil_gets.append(query.get("via"))
                    gate.notify_all()
                return Reply(200, EVIL_HTML.encode(), HTML)
            if path == "/proceed":
                # step=app waits for the test; step=N (a number) for the N-th request of /evil.
                name = query.get("step")
                if name == "app":
                    self.app_step.wait(DEADLINE)
                else:
                    with gate:
                        gate.wait_for(lambda: len(self.evil_gets) >= int(name), DEADLINE)
                return Reply(200, b"{}")
            return Reply(404, b"not here", HTML)

        self.app_step = threading.Event()
        server = PageServer(get, lambda path, body: self.reports.put(body) if path == "/report" else None)
        self.addCleanup(server.close)
        self.site = server.origin
        files = {"app-config.json": json.dumps({"title": "Steps", "version": "1"}),
                 "test.js": STEP_APP_JS % {"site": json.dumps(self.site), "app": app}}
        exe = h.pack(h.make_app_dir(files, self.site + "/report"), os.path.join(folder, "app"))
        self.shell = h.RunningShell(exe, cwd="/")
        self.addCleanup(self.shell.stop)
        window = self.shell.window("^Steps$")
        self.assertEqual(self.next_report(), {"event": "frame-ready"})
        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1"], check=True)

    def next_report(self):
        r = self.reports.get(timeout=DEADLINE)
        while r == {"event": "frame-ready"} and self.frame_ready:
            r = self.reports.get(timeout=DEADLINE)  # a report made again whose first answer was lost
        self.frame_ready = self.frame_ready or r == {"event": "frame-ready"}
        self.assertNotEqual(r.get("event"), "evil", "the frame replaced the app's page: %s" % r)
        return r

    def stopped(self):
        return [line[len(STOPPED):] for line in self.shell.stderr_text().splitlines() if line.startswith(STOPPED)]

    def wait_until_stopped(self, address):
        end = time.time() + DEADLINE
        while address not in self.stopped():
            self.assertIsNone(self.shell.process.poll(), "the shell ended")
            if not self.reports.empty():
                self.fail("a report came before the load was stopped: %s" % self.next_report())
            self.assertLess(time.time(), end, "%s was not stopped: %s" % (address, self.shell.stderr_text()[-3000:]))
            time.sleep(0.1)

    def assert_app_still_here(self):
        self.app_step.set()
        self.assertEqual(self.next_report(), {"event": "still here", "served": True})

    def test_addresses_that_load_nothing_do_not_replace_the_app(self):
        # Their load fails before any request: the shell's failure page would stand in the app's place.
        for address in ("about:tamrik-was-here", "tamrikx://evil"):
            with self.subTest(address=address):
                self.scene("top.location = %s;" % json.dumps(address))
                self.wait_until_stopped(address)
                self.assert_app_still_here()
                self.doCleanups()

    def test_a_navigation_the_app_cancelled_permits_nothing(self):
        # The usual "open external links elsewhere": the app's own listener cancels the navigation.
        app = r"""
navigation.addEventListener('navigate', (e) => { if (e.destination.url.startsWith(SITE)) e.preventDefault(); });
location.href = SITE + '/evil?via=cancelled';
"""
        self.scene("top.location = SITE + '/evil?via=cancelled';", app)
        self.wait_until_stopped(self.site + "/evil?via=cancelled")
        self.assert_app_still_here()

    def test_repeated_refusals_cannot_flood_the_log(self):
        # The same address again and again, then ever new ones: each load is stopped, and the log
        # holds a bounded number of lines.
        action = r"""
for (let i = 1; i <= 40; ++i) {
  top.location = SITE + '/evil?via=' + (i <= 10 ? 'again' : 'new' + i);
  await step(i);
}
"""
        self.scene(action)
        end = time.time() + DEADLINE
        while len(self.evil_gets) < 40:
            self.assertLess(time.time(), end, "the frame did not go on: %s" % self.evil_gets)
            time.sleep(0.1)
        self.assert_app_still_here()
        lines = self.stopped()
        self.assertEqual(lines.count(self.site + "/evil?via=again"), 1, lines)
        self.assertLess(len(lines), 30, lines)


if __name__ == "__main__":
    unittest.main()
