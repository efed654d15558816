"""Every download in the real shell is the shell's decision, with remote pages from a loopback site.

DownloadsTest: the user's HOME holds a download folder with a report.pdf, an empty folder, files named
like the engine's intermediate files (one a link to a file of HOME), and files of its own. The app's page
makes downloads of its own (a blob link named like the existing file, a blob named to climb out of the
folder, blobs named like the intermediate files) and page loads of remote attachments (one cut short),
and a remote frame inside it, then a remote page in its place, try every way a page starts a download:
hidden frames answered as attachments named like the user's files, a link with download of their own
origin and a data: link. The app's blobs land under new plain names in the download folder; every page
load of a remote address and every download of the others is cancelled before a file is made, and
logged: no file of the folder or of HOME is deleted, replaced or made.

ClickTest: a remote frame filling the app page is one link with target=_top to an attachment; the user
clicks it (again only while the frame has heard no click), and after the click it sends the top page to
more attachments. Each is cancelled.
"""

import json
import os
import shutil
import stat
import tempfile
import threading
import time
import unittest
import urllib.parse

import shell_harness as h
from page_server import HTML, CutShortServer, PageServer, Reply  # (on the path that shell_harness sets)

DEADLINE = 60.0
# How long the user waits to see a click heard before clicking again: a click the window got before the
# frame could take one is lost, and a second click heard only repeats the first's navigation.
CLICK_AGAIN = 5.0
REFUSED = "window_shell: a download of a document not of the app was cancelled: "

# The names the foreign documents' attachments suggest: the user's files in the download folder and in
# HOME, a folder, and files a desktop would run or read.
FOREIGN_NAMES = ("report.pdf", "folder-x", "../pre-existing.txt", "../.bashrc", "profile", "evil.desktop")

# Starts every kind of download it can: a hidden frame per name, a link with download of its own origin
# and a data: link; the page then goes itself to an attachment.
ATTACKER_HTML = r"""<!doctype html><title>attacker</title><body><script>
const from = %(from)s;
for (const name of %(names)s) {
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = '/attach?from=' + from + '&name=' + encodeURIComponent(name);
  document.body.appendChild(frame);
}
// Each link in a frame of its own, so that no click's navigation cuts another's short.
for (const href of ['/attach?from=' + from + '&name=link.pdf', 'data:text/plain,' + from]) {
  const frame = document.createElement('iframe');
  frame.srcdoc = '<a download="report.pdf" href="' + href + '">x</a><script>document.links[0].click();<' + '/script>';
  document.body.appendChild(frame);
}
// A page load stops the frames' loads: the page goes itself to an attachment once the test saw them.
if (from === 'page') fetch('/proceed?step=8').then(() => { location.href = '/attach?from=page-load&name=report.pdf'; });
</script></body>"""

APP_JS = r"""
(async () => {
  try {
    const save = (href, name) => {
      const link = document.createElement('a');
      link.href = href;
      link.download = name;
      document.body.appendChild(link);
      link.click();
    };
    // One step at a time: a navigation of the page cuts short the one before it. The test lets the page
    // go on when it has seen the step's effect.
    // A page load that starts stops the page's requests in flight; once it has become a download the
    // page is still there, and asks again.
    const step = async (n) => {
      for (;;) {
        try { return await fetch(%(site)s + '/proceed?step=' + n); } catch (e) { /* stopped: ask again */ }
      }
    };
    save(URL.createObjectURL(new Blob(['APP-BLOB'], {type: 'application/pdf'})), 'report.pdf');
    await step(1);
    save(URL.createObjectURL(new Blob(['APP-FILE'])), '../pre-existing.txt');
    await step(2);
    // A page load of a remote address never becomes a download, whoever started it: the app saves a
    // remote file as a blob of what it fetched.
    location.href = %(site)s + '/attach?from=app&name=report.pdf';
    await step(3);
    location.href = %(broken)s;
    await step(4);
    // Named like the engine's intermediate files prepared in the folder (one a link out of it).
    save(URL.createObjectURL(new Blob(['APP-OTHER'])), 'other.pdf');
    await step(5);
    save(URL.createObjectURL(new Blob(['APP-NOTES'])), 'notes.txt');
    await step(6);
    const frame = document.createElement('iframe');
    frame.src = %(site)s + '/attacker?from=frame';
    document.body.appendChild(frame);
    await step(7);
    location.href = %(site)s + '/attacker?from=page';
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""


def refused(shell):
    """The addresses whose downloads the shell logged as refused."""
    return {line[len(REFUSED):] for line in shell.stderr_text().splitlines() if line.startswith(REFUSED)}


def tree(folder):
    """Every file and folder under folder (dot-folders of the engine's own left out), with the files' bytes.
    Only regular files are read: opening a FIFO would wait for a writer."""
    found = {}
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not (root == folder and d in (".cache", ".local", ".config", ".pki"))]
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder) + "/"] = None
        for f in files:
            if os.path.islink(os.path.join(root, f)):
                found[os.path.relpath(os.path.join(root, f), folder)] = "-> " + os.readlink(os.path.join(root, f))
                continue
            if not stat.S_ISREG(os.stat(os.path.join(root, f)).st_mode):
                found[os.path.relpath(os.path.join(root, f), folder)] = "not a regular file"
                continue
            with open(os.path.join(root, f), "rb") as stream:
                found[os.path.relpath(os.path.join(root, f), folder)] = stream.read()
    return found


class DownloadsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.home = os.path.join(self.folder, "home")
        downloads = os.path.join(self.home, "Downloads")
        os.makedirs(os.path.join(downloads, "folder-x"))
        for path, text in (("Downloads/report.pdf", "USER-REPORT"), ("pre-existing.txt", "USER-FILE"),
                           (".bashrc", "USER-BASHRC"), ("target.txt", "USER-TARGET"),
                           ("Downloads/notes.txt.wkdownload", "PREPARED"), ("Downloads/other.pdf.wkdownload~", "BACKUP")):
            with open(os.path.join(self.home, path), "w") as f:
                f.write(text)
        os.symlink(os.path.join(self.home, "target.txt"), os.path.join(downloads, "other.pdf.wkdownload"))

    def serve(self):
        self.steps = {n: threading.Event() for n in range(1, 9)}

        self.served = []

        def get(path, query):
            self.served.append((path, query))
            if path == "/attach":
                body = ("ATTACHMENT " + query.get("from", "")).encode()
                disposition = 'attachment; filename="%s"' % query.get("name", "")
                return Reply(200, body, "application/pdf", (("Content-Disposition", disposition),))
            if path == "/attacker":
                page = ATTACKER_HTML % {"from": json.dumps(query.get("from")), "names": json.dumps(FOREIGN_NAMES)}
                return Reply(200, page.encode(), HTML)
            if path == "/proceed":
                self.steps[int(query["step"])].wait(DEADLINE)
                return Reply(200, b"{}")
            return Reply(404, b"not here", HTML)

        reports = []
        server = PageServer(get, lambda path, body: reports.append(body))
        self.addCleanup(server.close)
        return server, reports

    def broken_server(self):
        """An address whose download fails part way."""
        server = CutShortServer()
        self.addCleanup(server.close)
        return server.url

    def wait_until(self, shell, what, check):
        end = time.time() + DEADLINE
        while not check():
            self.assertIsNone(shell.process.poll(), "the shell ended")
            if time.time() > end:
                self.fail("waited in vain for %s: HOME holds %s, refused %s, served %s" %
                          (what, tree(self.home), sorted(refused(shell)), self.served))
            time.sleep(0.1)

    def expected_refusals(self, site, source):
        attach = ["%s/attach?from=%s&name=%s" % (site, source, urllib.parse.quote(name, safe=""))
                  for name in FOREIGN_NAMES + ("link.pdf",)]
        return set(attach) | {"data:text/plain," + source}

    def test_only_the_app_downloads_and_never_over_a_file(self):
        server, reports = self.serve()
        site = server.origin
        broken = self.broken_server()
        files = {"app-config.json": json.dumps({"title": "Downloads", "version": "1"}),
                 "test.js": APP_JS % {"site": json.dumps(site), "broken": json.dumps(broken)}}
        exe = h.pack(h.make_app_dir(files, site + "/report"), os.path.join(self.folder, "app"))
        before = tree(self.home)
        shell = h.RunningShell(exe, cwd="/", env={"HOME": self.home, "XDG_CONFIG_HOME": self.home + "/.config"})
        self.addCleanup(shell.stop)
        downloads = os.path.join(self.home, "Downloads")
        frame = self.expected_refusals(site, "frame")
        steps = (("the blob download", lambda: tree(downloads).get("report (1).pdf") == b"APP-BLOB"),
                 ("the download named to climb out", lambda: tree(downloads).get("pre-existing.txt") == b"APP-FILE"),
                 ("the remote page load's refusal", lambda: site + "/attach?from=app&name=report.pdf" in refused(shell)),
                 ("the broken page load's refusal", lambda: broken in refused(shell)),
                 ("the download named like a link", lambda: tree(downloads).get("other.pdf") == b"APP-OTHER"),
                 ("the download named like a file", lambda: tree(downloads).get("notes.txt") == b"APP-NOTES"),
                 ("the frame's refusals", lambda: refused(shell) >= frame))
        for n, (what, done) in enumerate(steps, 1):
            self.wait_until(shell, what, done)
            self.steps[n].set()
        page = self.expected_refusals(site, "page") | {site + "/attach?from=app&name=report.pdf", broken}
        self.wait_until(shell, "the remote page's refusals", lambda: refused(shell) >= frame | page)
        self.steps[8].set()
        page.add(site + "/attach?from=page-load&name=report.pdf")
        self.wait_until(shell, "the remote page load's refusal", lambda: refused(shell) >= frame | page)
        self.assertNotIn("exception", [r.get("event") for r in reports], reports)

        after = tree(self.home)
        saved = {name: after.pop("Downloads/" + name) for name in ("report (1).pdf", "pre-existing.txt", "other.pdf", "notes.txt")}
        self.assertEqual(saved, {"report (1).pdf": b"APP-BLOB", "pre-existing.txt": b"APP-FILE",
                                 "other.pdf": b"APP-OTHER", "notes.txt": b"APP-NOTES"})
        # Nothing else was made, replaced or deleted, in the download folder or anywhere in HOME.
        self.assertEqual(after, before)
        self.assertEqual(refused(shell), frame | page)
        # The pages ran in WebKit's sandbox.
        self.assertTrue(shell.web_processes())
        for between in shell.web_processes():
            self.assertIn("bwrap", between)


# One link filling the frame, sending the top page to an attachment; once clicked, the frame goes on
# sending it to more, with no further click.
CLICK_FRAME_HTML = r"""<!doctype html><title>frame</title><body style="margin:0">
<a id=a target=_top href="/attach?from=click&name=invoice.desktop"
   style="display:block;width:100vw;height:100vh">Play video</a>
<script>
// The top page's load stops the frame's requests in flight: each is made again until answered.
const untilAnswered = async (request) => {
  for (;;) { try { return await request(); } catch (e) { /* stopped: again */ } }
};
const tell = (event) => untilAnswered(() => fetch('/report', {method: 'POST', body: JSON.stringify({event})}));
document.getElementById('a').addEventListener('click', () => {
  tell('clicked');
  untilAnswered(() => fetch('/proceed?step=1')).then(() => { top.location.href = '/attach?from=later&name=later.sh'; });
});
tell('frame-ready');
</script></body>"""

CLICK_APP_JS = r"""
document.body.style.margin = '0';
const frame = document.createElement('iframe');
frame.src = %(site)s + '/click-frame';
frame.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0';
document.body.appendChild(frame);
"""


class ClickTest(unittest.TestCase):
    def test_a_click_in_a_remote_frame_saves_nothing(self):
        folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, "Downloads"))
        proceed = threading.Event()
        ready = threading.Event()
        clicked = threading.Event()

        def get(path, query):
            if path == "/attach":
                disposition = 'attachment; filename="%s"' % query.get("name", "")
                return Reply(200, b"#!/bin/sh\necho PWNED", "application/octet-stream", (("Content-Disposition", disposition),))
            if path == "/click-frame":
                return Reply(200, CLICK_FRAME_HTML.encode(), HTML)
            if path == "/proceed":
                proceed.wait(DEADLINE)
                return Reply(200, b"{}")
            return Reply(404, b"not here", HTML)

        def post(path, body):
            event = body.get("event") if isinstance(body, dict) else None
            if event == "frame-ready":
                ready.set()
            if event == "clicked":
                clicked.set()

        server = PageServer(get, post)
        self.addCleanup(server.close)
        site = server.origin
        files = {"app-config.json": json.dumps({"title": "ClickTest", "version": "1"}),
                 "test.js": CLICK_APP_JS % {"site": json.dumps(site)}}
        exe = h.pack(h.make_app_dir(files, site + "/report"), os.path.join(folder, "app"))
        before = tree(home)
        shell = h.RunningShell(exe, cwd="/", env={"HOME": home, "XDG_CONFIG_HOME": home + "/.config"})
        self.addCleanup(shell.stop)
        window = shell.window("^ClickTest$")
        self.assertTrue(ready.wait(DEADLINE), "the frame never loaded")

        def wait_for(address):
            end = time.time() + DEADLINE
            while address not in refused(shell):
                self.assertIsNone(shell.process.poll(), "the shell ended")
                self.assertLess(time.time(), end, "no refusal of %s" % address)
                time.sleep(0.1)

        end = time.time() + DEADLINE
        h.xdotool("mousemove", "--window", window, "100", "100", "click", "1")
        while not clicked.wait(CLICK_AGAIN):
            self.assertLess(time.time(), end, "the frame heard no click")
            h.xdotool("mousemove", "--window", window, "100", "100", "click", "1")
        wait_for(site + "/attach?from=click&name=invoice.desktop")
        proceed.set()
        wait_for(site + "/attach?from=later&name=later.sh")
        self.assertEqual(tree(home), before)


if __name__ == "__main__":
    unittest.main()
