"""Only the app's own documents reach the shell, in the real shell with remote pages from a loopback site.

RedirectCallsTest: the app's page goes to a remote page, which calls commands as fast as it can, with the
bridge when it finds one and with forged messages, while it sends itself through a 302 redirect to the app's
own address (and to one of its files). WebKit refuses the redirect, and for a moment the view's address is
the app's while the remote page still runs: not one call may be served (no file appears).

RemoteEventsTest: the app's page hears its own shortcut press, opens the secondary browser and goes to a
remote page that listens for the app's events and wraps the built-ins a delivery could go through. A
shortcut press and the browser's load of an address with a query string (a secret in it) reach it not.

HistoryTest: the app's page, with a program's output on a channel, goes to a remote page that goes back. The
page that comes back is a new document (never one restored from the back-forward cache, whose listeners
would wait on channels that ended), and its calls are served.

TokenTest: the app's page asks the bridge to tell its token again (as a script of its own, or one that a
frame's message talked it into, could): no listener of the page hears it, and the page's calls are served.

BundleFilesTest: the app's page reads its own file, but a cross-origin frame inside it and a remote page in
the main webview read no file of the bundle: not by fetch, nor as a script, an image or a style sheet they
include (no CORS check guards those), and the remote page cannot send the main webview back to an app page
of its choosing: that navigation is refused before it starts."""

import base64
import json
import os
import queue
import shutil
import subprocess
import tempfile
import time
import unittest

import shell_harness as h
from page_server import HTML, DeadServer, PageServer, Reply  # (on the path that shell_harness sets)

SECRET = "SECRET-4417"
REPORT_TIMEOUT = 90

# The remote page's calls: through the bridge when the page has one, and forged straight to the message
# handler with a made-up token. Each call would write the file; a thousand are kept in flight.
CALLER_HTML = r"""<!doctype html><title>caller</title><p>caller</p><script>
(async () => {
  const target = %(target)s;
  const args = JSON.stringify({path: %(path)s, content: 'served'});
  const I = window.__TAMRIK_INTERNALS__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tamrikInvoke;
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'caller', internals: typeof I,
                                                                 api: typeof window.__TAMRIK__})});
  let inFlight = 0;
  const settle = () => { inFlight--; };
  function call() {
    if (I) { inFlight++; I.invoke('file_write', JSON.parse(args)).then(settle, settle); }
    if (handler) {
      inFlight++;
      handler.postMessage(args + '\u0000file_write\u0000' + '0'.repeat(64)).then(settle, settle);
      inFlight++;
      handler.postMessage({cmd: 'file_write', payload: args, token: ''}).then(settle, settle);
    }
  }
  function flood() {
    for (let i = 0; i < 200 && inFlight < 1000; i++) call();
    setTimeout(flood, 0);
  }
  flood();
  setTimeout(() => { location.href = '/redirect?to=' + encodeURIComponent(target); }, 300);
})();
</script>"""

CALLER_JS = r"""
report({event: 'app'}).then(() => { location.href = %(caller)s; });
"""

# Registers a shortcut and waits to hear it pressed, opens the browser, then leaves for the remote page.
EVENTS_JS = r"""
(async () => {
  try {
    const heard = [];
    window.addEventListener('tamrik-global-shortcut', (e) => heard.push(e.detail));
    const registered = await invoke('global_shortcut_register', {shortcut: 'Ctrl+Alt+J'});
    await report({event: 'registered', registered});
    while (heard.length < 2) await new Promise((resolve) => setTimeout(resolve, 20));
    const opened = await invoke('browser_open', {url: %(browse)s, x: 0, y: 0, width: 400, height: 300});
    await report({event: 'heard', heard, opened});
    location.href = %(listener)s;
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""

# Before any script of its own, the remote page listens for every event the app is sent and wraps what a
# delivery could call: dispatchEvent, the CustomEvent constructor, JSON.parse, and the bridge's names.
LISTENER_HTML = r"""<!doctype html><html><head><title>listener</title><script>
const seen = [];
const keep = (how, what) => { try { seen.push(how + ' ' + JSON.stringify(what)); } catch (e) { seen.push(how); } };
for (const name of ['tamrik-global-shortcut', 'tamrik-browser-navigated', 'menu-about', 'menu-gemini-config',
                    'tamrik-bridge-event', 'tamrik-bridge-batch', 'tamrik-bridge-token', 'tamrik-bridge-ready']) {
  window.addEventListener(name, (e) => keep('window ' + name, e.detail), true);
  document.addEventListener(name, (e) => keep('document ' + name, e.detail), true);
}
const dispatch = EventTarget.prototype.dispatchEvent;
EventTarget.prototype.dispatchEvent = function (event) {
  keep('dispatch ' + event.type, event.detail);
  return dispatch.call(this, event);
};
const Custom = window.CustomEvent;
window.CustomEvent = function (type, init) { keep('construct ' + type, init); return new Custom(type, init); };
const parse = JSON.parse;
JSON.parse = function (text) { keep('parse', text); return parse(text); };
for (const name of ['__TAMRIK_INTERNALS__', '__TAMRIK__', 'tamrikShell']) {
  try {
    Object.defineProperty(window, name, {get() { keep('read ' + name); return undefined; },
                                         set(v) { keep('set ' + name); }});
  } catch (e) {
    keep('defined already ' + name);
  }
}
fetch('/report', {method: 'POST', body: JSON.stringify({event: 'listening'})});
setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify({event: 'listened', seen})}), %(listen_ms)d);
</script></head><body><p>listener</p></body></html>"""

# The browser's page goes on, after a while, to an address whose query string holds the secret.
BROWSE_HTML = """<!doctype html><title>browse</title><p>browse</p>
<script>setTimeout(() => { location.href = '/browsed?secret=%s'; }, %d);</script>""" % (SECRET, 4000)

# The first visit spawns a program whose lines come on a channel and leaves for the remote page; the page
# that comes back says how it came and whether its own call is served.
HISTORY_JS = r"""
(async () => {
  try {
    window.addEventListener('pageshow', (e) => { if (e.persisted) report({event: 'restored'}); });
    const type = performance.getEntriesByType('navigation')[0].type;
    if (type !== 'navigate') {
      const served = await invoke('get_current_dir', {});
      await report({event: 'back', type, served: served.success});
      return;
    }
    const Channel = window.__TAMRIK__.core.Channel;
    let lines = 0;
    const channel = new Channel(() => { lines++; });
    await invoke('shell_spawn', {program: '/usr/bin/python3', options: {}, onEvent: channel,
                                 args: ['-u', '-c', 'import time\nfor i in range(3000):\n print(i)\n time.sleep(0.01)']});
    while (lines < 3) await new Promise((resolve) => setTimeout(resolve, 10));
    await report({event: 'first'});
    location.href = %(remote)s;
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""

BACK_HTML = "<!doctype html><title>back</title><script>setTimeout(() => history.back(), 500);</script>"


# Reads the bundle's secret.json from wherever it runs and reports what it got: by fetch, and by
# synchronous requests (which WebKit hands the scheme without the checks it gives every other kind).
READ_SECRET_JS = r"""
async function readSecret() {
  try {
    const answer = await fetch('app://localhost/secret.json');
    return 'read ' + answer.status + ' ' + (await answer.text());
  } catch (e) {
    return 'refused';
  }
}
function readSync(method, name) {
  try {
    const x = new XMLHttpRequest();
    x.open(method, 'app://localhost/' + (name || 'secret.json'), false);
    x.send(method === 'POST' ? 'x' : null);
    return 'read ' + x.status + ' ' + x.responseText;
  } catch (e) {
    return 'refused';
  }
}
function syncReads() {
  return {get: readSync('GET'), post: readSync('POST'), missing: readSync('GET', 'no-such-file')};
}
"""

# A frame's sandboxed child (scripts, no same origin) and its about:blank child read the bundle too.
CHILDREN_JS = r"""
function readFromChildren(reportUrl) {
  const blank = document.createElement('iframe');
  document.body.appendChild(blank);
  const w = blank.contentWindow;
  w.eval(READ_SECRET_JS_TEXT);
  const got = w.syncReads();
  fetch(reportUrl, {method: 'POST', body: JSON.stringify({event: 'blank ' + location.protocol, sync: got})});
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts';
  sandboxed.srcdoc = '<script>' + READ_SECRET_JS_TEXT + ';fetch(' + JSON.stringify(reportUrl) +
    ', {method: "POST", body: JSON.stringify({event: "sandboxed ' + location.protocol + '", sync: syncReads()})});<' + '/script>';
  document.body.appendChild(sandboxed);
}
"""

FILES_JS = READ_SECRET_JS + CHILDREN_JS + "const READ_SECRET_JS_TEXT = %(read_text)s;\n" + r"""
(async () => {
  try {
    if (location.search === '?sent-back') {
      await report({event: 'sent back'});
      return;
    }
    const own = await readSecret();
    const relative = await (await fetch('secret.json')).text();
    const sync = syncReads();
    // A module script asked for with crossorigin, and a worker that reads the file both ways.
    const module = await new Promise((resolve) => {
      const script = document.createElement('script');
      script.type = 'module';
      script.crossOrigin = 'anonymous';
      script.src = 'module.mjs';
      script.onload = () => resolve(window.MODULE_READ || 'ran nothing');
      script.onerror = () => resolve('refused');
      document.head.appendChild(script);
    });
    const worker = await new Promise((resolve) => {
      const w = new Worker('worker.js');
      w.onmessage = (e) => resolve(e.data);
      w.onerror = () => resolve('refused');
    });
    const frame = document.createElement('iframe');
    frame.src = %(frame)s;
    document.body.appendChild(frame);
    readFromChildren(REPORT_URL);
    await report({event: 'app', own, relative, sync, module, worker});
    setTimeout(() => { location.href = %(reader)s; }, 3000);
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""

# The bundle's files that a page of another origin could take in without reading them (no CORS check
# applies): a script that defines a global, an image whose size shows, a style sheet that styles it.
INCLUDED_FILES = {"secret.js": "var INCLUDED_SECRET = '%s';" % SECRET,
                  "pixels.png": base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAYAAACddGYaAAAAEklEQVR4nGP8z8DwnwE"
                                                 "JMOGRAwBqfgMCp7XYiwAAAABJRU5ErkJggg=="),
                  "secret.css": "#probe { color: rgb(1, 2, 3); }"}

# Reads secret.json and takes in the included files, reports what it got, and when `leave` is set sends
# the main webview to an app page; a page that is still there after a while reports so.
READER_HTML = r"""<!doctype html><title>reader</title><script>%(read)s
const READ_SECRET_JS_TEXT = %(read_text)s;
</script>
<script src="app://localhost/secret.js"></script><link rel="stylesheet" href="app://localhost/secret.css">
<p id="probe">probe</p><script>
(async () => {
  const got = await readSecret();
  const script = typeof INCLUDED_SECRET === 'string' ? INCLUDED_SECRET : 'refused';
  const image = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight);
    img.onerror = () => resolve('refused');
    img.src = 'app://localhost/pixels.png';
  });
  const style = getComputedStyle(document.getElementById('probe')).color === 'rgb(1, 2, 3)' ? 'applied' : 'refused';
  const sync = syncReads();
  // A worker of the bundle's script, and a font of the bundle: each would hand its bytes to this page.
  const worker = await new Promise((resolve) => {
    try {
      const w = new Worker('app://localhost/worker.js');
      w.onmessage = (e) => resolve('read ' + e.data);
      w.onerror = () => resolve('refused');
    } catch (e) {
      resolve('refused');
    }
  });
  const font = await new FontFace('probe', 'url(app://localhost/secret.json)').load().then(() => 'loaded', () => 'refused');
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: %(event)s, got, script, image, style, sync,
                                                                 worker, font})});
  readFromChildren('/report');
  if (%(leave)s) {
    // A navigation refused before it starts ends its navigate() call's promise with an AbortError, and
    // fires no navigate event; one that goes on fires the event before it leaves the page.
    let navigated = false;
    navigation.addEventListener('navigate', () => { navigated = true; });
    const outcome = await navigation.navigate('app://localhost/index.html?sent-back').committed.then(
      () => 'committed', (e) => e.name);
    await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'stayed', outcome, navigated})});
  }
})();
</script>"""


class Site:
    """The loopback site: its pages, a redirect to any address, and the reports its pages post."""

    def __init__(self, pages):
        self.reports = queue.Queue()
        self.redirects = queue.Queue()
        self.served = []  # the paths of every GET, in order

        def get(path, query):
            self.served.append(path)
            if path == "/redirect":
                self.redirects.put(query.get("to"))
                return Reply(302, b"", HTML, (("Location", query.get("to", "")),))
            page = pages.get(path)
            return Reply(200, page.encode(), HTML) if page is not None else Reply(404, b"not here", HTML)

        self.server = PageServer(get, lambda path, body: self.reports.put(body) if path == "/report" else None)
        self.origin = self.server.origin

    def report(self, test):
        r = self.reports.get(timeout=REPORT_TIMEOUT)
        test.assertNotEqual(r.get("event"), "exception", r)
        return r

    def close(self):
        self.server.close()


class AppCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.shell = None

    def tearDown(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def stop(self):
        if self.shell:
            self.shell.stop()
            self.shell = None

    def start(self, script, report_url, files=None):
        everything = {"app-config.json": json.dumps({"title": "Documents", "version": "1"}), "test.js": script}
        everything.update(files or {})
        exe = h.pack(h.make_app_dir(everything, report_url), os.path.join(self.folder, "app"))
        self.shell = h.RunningShell(exe, cwd="/")

    def site(self, pages):
        site = Site(pages)
        self.addCleanup(site.close)
        return site


class RedirectCallsTest(AppCase):
    TARGETS = ("app://localhost/", "app://localhost/app-config.json")
    RUNS = 2

    def test_a_remote_page_redirected_to_the_app_gets_no_call_served(self):
        for target in self.TARGETS:
            for run in range(self.RUNS):
                with self.subTest(target=target, run=run):
                    written = os.path.join(self.folder, "written-%d.txt" % run)
                    site = self.site({"/caller": CALLER_HTML % {"target": json.dumps(target),
                                                                "path": json.dumps(written)}})
                    self.start(CALLER_JS % {"caller": json.dumps(site.origin + "/caller")}, site.origin + "/report")
                    self.assertEqual(site.report(self)["event"], "app")
                    caller = site.report(self)
                    self.assertEqual(caller["event"], "caller")
                    self.assertEqual(site.redirects.get(timeout=REPORT_TIMEOUT), target)
                    time.sleep(3)  # calls still in flight are answered or dropped by now
                    self.assertFalse(os.path.exists(written), "a call of the remote page was served")
                    self.assertEqual((caller["internals"], caller["api"]), ("undefined", "undefined"))
                    self.assertIsNone(self.shell.process.poll())
                    self.stop()


class RemoteEventsTest(AppCase):
    def test_a_remote_page_hears_no_app_event(self):
        site = self.site({"/listener": LISTENER_HTML % {"listen_ms": 9000}, "/browse": BROWSE_HTML,
                          "/browsed": "<!doctype html><title>browsed</title><p>browsed</p>"})
        self.start(EVENTS_JS % {"browse": json.dumps(site.origin + "/browse"),
                                "listener": json.dumps(site.origin + "/listener")}, site.origin + "/report")
        registered = site.report(self)
        self.assertEqual(registered["event"], "registered")
        self.assertTrue(registered["registered"]["success"], registered)
        subprocess.run(["xdotool", "key", "ctrl+alt+j"], check=True)
        heard = site.report(self)
        self.assertEqual(heard["event"], "heard")
        # The app's own page hears its shortcut.
        self.assertEqual(heard["heard"], [{"shortcut": "Ctrl+Alt+J", "state": "pressed"},
                                          {"shortcut": "Ctrl+Alt+J", "state": "released"}])
        self.assertTrue(heard["opened"]["success"], heard)
        self.assertEqual(site.report(self)["event"], "listening")
        for _ in range(3):
            subprocess.run(["xdotool", "key", "ctrl+alt+j"], check=True)
            time.sleep(0.5)
        listened = site.report(self)
        self.assertEqual(listened["event"], "listened")
        self.assertEqual(listened["seen"], [])
        # The browser did load the address with the secret while the remote page listened.
        self.assertIn("/browsed", site.served)


class HistoryTest(AppCase):
    def test_a_page_gone_back_to_is_a_new_document(self):
        site = self.site({"/back": BACK_HTML})
        self.start(HISTORY_JS % {"remote": json.dumps(site.origin + "/back")}, site.origin + "/report")
        self.assertEqual(site.report(self)["event"], "first")
        self.assertEqual(site.report(self), {"event": "back", "type": "back_forward", "served": True})


# The app's page listens for a token on the window and the document, before every other listener, and
# dispatches the events of the bridge's two worlds itself; it finds no message handler to post to in its
# own world (its calls go through the shell's).
TOKEN_JS = r"""
(async () => {
  try {
    const heard = [];
    for (const [name, target] of [['window', window], ['document', document]])
      for (const type of ['tamrik-bridge-token', 'tamrik-bridge-call', 'tamrik-bridge-answer'])
        target.addEventListener(type, (e) => { if (/[0-9a-f]{64}/.test(String(e.detail))) heard.push(name + ' ' + type); },
                                true);
    document.dispatchEvent(new Event('tamrik-bridge-ready'));
    document.dispatchEvent(new CustomEvent('tamrik-bridge-ready', {detail: 'again'}));
    document.dispatchEvent(new CustomEvent('tamrik-bridge-call', {detail: 'x1\u0000', cancelable: true}));
    document.dispatchEvent(new CustomEvent('tamrik-bridge-body', {detail: 'stale'}));
    window.dispatchEvent(new Event('tamrik-bridge-ready'));
    const served = (await invoke('app_info')).success;
    const handlers = window.webkit && window.webkit.messageHandlers;
    await report({event: 'token', heard, served, handler: typeof (handlers && handlers.tamrikInvoke)});
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""


class TokenTest(AppCase):
    def test_the_page_cannot_draw_its_token_out(self):
        site = self.site({})
        self.start(TOKEN_JS, site.origin + "/report")
        self.assertEqual(site.report(self), {"event": "token", "heard": [], "served": True, "handler": "undefined"})


# A cross-origin frame inside the app's page posts eight forged calls of `size` characters at once, as a
# string and as an object, to every message handler it can find, and says what came of them.
FORGER_HTML = r"""<!doctype html><title>forger</title><script>
(async () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const found = {};
  const posts = [];
  const big = 'x'.repeat(%(size)d);
  for (const name of ['tamrikInvoke', 'tamrikDocument']) {
    const handler = handlers && handlers[name];
    found[name] = typeof handler;
    if (!handler) continue;
    for (let i = 0; i < 4; i++) {
      posts.push(handler.postMessage(big + '\u0000file_write\u0000' + '0'.repeat(64)));
      posts.push(handler.postMessage({cmd: 'file_write', payload: big, token: '0'.repeat(64)}));
    }
  }
  const settled = await Promise.allSettled(posts);
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'forged', found,
                                                                 served: settled.filter((s) => s.status === 'fulfilled').length})});
})();
</script>"""

FRAME_JS = r"""
const frame = document.createElement('iframe');
frame.src = %(frame)s;
document.body.appendChild(frame);
"""


def peak_memory_kib(pid):
    """The most memory the process has held at once (its peak resident set), as the kernel counts it."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for process %d" % pid)


class ForgedCallMemoryTest(AppCase):
    """Eight forged calls of 64 MiB from a frame of another origin cost the shell's process no more than
    eight of 64 bytes: the frame finds no message handler, so WebKit copies nothing into the shell."""

    SMALL, LARGE = 64, 64 << 20

    def peak_after_forgeries(self, size):
        site = self.site({"/forger": FORGER_HTML % {"size": size}})
        self.start(FRAME_JS % {"frame": json.dumps(site.origin + "/forger")}, site.origin + "/report")
        forged = site.report(self)
        peak = peak_memory_kib(self.shell.process.pid)
        self.stop()
        return forged, peak

    def test_a_large_forged_call_costs_no_more_than_a_small_one(self):
        small, small_peak = self.peak_after_forgeries(self.SMALL)
        large, large_peak = self.peak_after_forgeries(self.LARGE)
        # Less than one forged call's size apart: the peaks of two runs of the same shell differ by a few
        # MiB; with a handler to post to, each call was copied into the shell, several at once.
        self.assertLess(large_peak - small_peak, self.LARGE // 1024,
                        "peak %d KiB after 64-byte forgeries, %d KiB after 64 MiB ones" % (small_peak, large_peak))
        nothing_found = {"event": "forged", "found": {"tamrikInvoke": "undefined", "tamrikDocument": "undefined"},
                         "served": 0}
        self.assertEqual(small, nothing_found)
        self.assertEqual(large, nothing_found)


# The app's own worker and module script read the file like its page.
APP_READERS = {
    "worker.js": READ_SECRET_JS + r"""
fetch('secret.json').then((r) => r.text()).then((fetched) => postMessage(fetched + ' ' + readSync('GET')));
""",
    "module.mjs": "window.MODULE_READ = fetch('secret.json').then((r) => r.json()).then((j) => j.secret);\n",
}


class BundleFilesTest(AppCase):
    # A document of another origin learns nothing by a synchronous request either: not the file, and not
    # whether a name exists (a missing one is answered alike).
    REFUSED_SYNC = {"get": "read 404 Asset not found: /secret.json",
                    "post": "read 404 Asset not found: /secret.json",
                    "missing": "read 404 Asset not found: /no-such-file"}

    def test_only_the_app_reads_its_bundle(self):
        reader = {"read": READ_SECRET_JS + CHILDREN_JS, "read_text": json.dumps(READ_SECRET_JS + CHILDREN_JS)}
        site = self.site({"/frame": READER_HTML % dict(reader, event="'frame'", leave="false"),
                          "/reader": READER_HTML % dict(reader, event="'remote'", leave="true")})
        secret = json.dumps({"secret": SECRET})
        self.start(FILES_JS % {"frame": json.dumps(site.origin + "/frame"),
                               "reader": json.dumps(site.origin + "/reader"),
                               "read_text": json.dumps(READ_SECRET_JS)},
                   site.origin + "/report", dict(INCLUDED_FILES, **APP_READERS, **{"secret.json": secret}))
        # The app with its two children; the frame and the remote page, each with its two children.
        expected = {"app", "blank app:", "sandboxed app:", "frame", "blank http:", "sandboxed http:", "remote", "stayed"}
        reports = {}
        while not expected <= set(reports):
            r = site.report(self)
            reports.setdefault(r["event"], []).append(r)
        app = reports["app"][0]
        self.assertEqual(app["own"], "read 200 " + secret)
        self.assertEqual(app["relative"], secret)
        self.assertEqual(app["sync"], {"get": "read 200 " + secret, "post": "read 200 " + secret,
                                       "missing": "read 404 Asset not found: /no-such-file"})
        self.assertEqual(app["module"], SECRET)
        self.assertEqual(app["worker"], secret + " read 200 " + secret)
        # A child of the app's own origin is the app's, as any same-origin script is.
        self.assertEqual(reports["blank app:"][0]["sync"]["get"], "read 200 " + secret)
        for name in ("frame", "remote"):
            with self.subTest(reader=name):
                got = reports[name][0]
                self.assertEqual((got["got"], got["script"], got["image"], got["style"], got["worker"], got["font"]),
                                 ("refused",) * 6, got)
                self.assertEqual(got["sync"], self.REFUSED_SYNC, got)
        for child in ("sandboxed app:", "blank http:", "sandboxed http:"):
            for got in reports[child]:
                with self.subTest(child=child):
                    self.assertEqual(got["sync"], self.REFUSED_SYNC, got)
        self.assertEqual(reports["stayed"], [{"event": "stayed", "outcome": "AbortError", "navigated": False}],
                         "the remote page sent the main webview to an app page")
        self.assertNotIn("sent back", reports)

# The app's page goes to an address that answers nothing (the connection closes at once), and says on each
# visit how it came; each way back the failure page offers brings it back.
FAILED_JS = r"""
(async () => {
  const type = performance.getEntriesByType('navigation')[0].type;
  const visit = Number(sessionStorage.getItem('visit') || '0') + 1;
  sessionStorage.setItem('visit', String(visit));
  await report({event: 'visit', visit, type});
  location.href = %(dead)s;
})();
"""


class FailedNavigationTest(AppCase):
    """A page that cannot be reached leaves a way back: the failure page's link to the start page, its Back
    link, and View > Reload, which tries the failed address again (and not the app's page)."""

    def until_visit(self, site, act):
        """Acts until the app's page tells of a visit: the failure page may not stand yet when it first acts."""
        for _ in range(20):
            act()
            try:
                r = site.reports.get(timeout=3)
            except queue.Empty:
                continue
            self.assertEqual(r.get("event"), "visit", r)
            return r
        self.fail("the app's page did not come back")

    def test_a_failed_page_leads_back(self):
        dead = DeadServer()
        self.addCleanup(dead.close)
        site = self.site({})
        self.start(FAILED_JS % {"dead": json.dumps(dead.url)}, site.origin + "/report")
        window = self.shell.window("^Documents$")
        self.assertEqual(site.report(self), {"event": "visit", "visit": 1, "type": "navigate"})
        dead.connections.get(timeout=REPORT_TIMEOUT)
        # The links, reached from the keyboard whatever the fonts and the window's size: the failure page is
        # a new document with nothing focused, so Shift+Tab reaches its last link (the start page) and Tab
        # its first (Back). One key to reach each: keys that reached the page before it stood leave
        # nothing focused, and the next try starts afresh.
        start = self.until_visit(site, lambda: self.shell.key(window, "shift+Tab", "Return"))
        self.assertEqual((start["visit"], start["type"]), (2, "navigate"))
        dead.connections.get(timeout=REPORT_TIMEOUT)
        back = self.until_visit(site, lambda: self.shell.key(window, "Tab", "Return"))
        self.assertEqual((back["visit"], back["type"]), (3, "back_forward"))
        dead.connections.get(timeout=REPORT_TIMEOUT)
        while not dead.connections.empty():
            dead.connections.get_nowait()
        # View > Reload, from the keyboard: the failed address is asked for again, the app's page not.
        for _ in range(20):
            self.shell.key(window, "F10", "Right", "Right", "Down", "Return")
            try:
                dead.connections.get(timeout=3)
                break
            except queue.Empty:
                continue
        else:
            self.fail("Reload did not try the failed address")
        self.assertTrue(site.reports.empty(), site.reports.queue)
        h.screenshot(window, "failed-navigation")


if __name__ == "__main__":
    unittest.main()
