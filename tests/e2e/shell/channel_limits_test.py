"""Channels in the real shell under load and across pages.

ChannelFloodTest (slow): `yes` spawned with a channel that only counts, for 60 s, beside a numbered stream:
the shell's and the web process's memory stay near where they started, a shell_kill of a second `yes` is
answered at once and its "Terminated" arrives, and the numbered lines reach the page in order, none lost.

ChannelPagesTest: a page spawns a program and reloads, the new page spawns its own and then follows a
plain link to a loopback page that would try the bridge's callback registry (it finds none): no line of a
program reaches a page other than the one that spawned it.

ChannelCrossingTest: a page floods its channel with `yes` and then goes to a loopback page that wraps
Map.prototype.get, so that every callback id the bridge looks up hands it the message: in run after run,
not one line of the old program reaches it, though batches of them were on their way as the page changed.

LongLinesTest: lines of tens of megabytes, one ended and one without an end, between short lines: the page
gets each whole and in order (its bytes compared through their SHA-256 with Python's), nothing lost."""

import hashlib
import json
import os
import queue
import shutil
import tempfile
import time
import unittest

import shell_harness as h
from page_server import HTML, PageServer, Reply  # (on the path that shell_harness sets)

FLOOD_SECONDS = 60
NUMBERED_LINES = 2000000
MEMORY_SLACK = 100 * 1024 * 1024
HELD_SAMPLES = 5  # a second apart

FLOOD_JS = r"""
(async () => {
  try {
    const Channel = window.__TAMRIK__.core.Channel;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const until = async (test, ms) => {
      const end = Date.now() + ms;
      while (!test() && Date.now() < end) await sleep(20);
      return test();
    };
    const spawn = (program, args, onMessage) =>
      invoke('shell_spawn', {program, args, options: {}, onEvent: new Channel(onMessage)});
    const start = Date.now();
    const flood = {lines: 0, wrong: 0, end: null};
    const a = await spawn('yes', [], (m) => {
      if (m.event === 'Stdout') { flood.lines++; if (m.payload !== 'y\n') flood.wrong++; }
      else flood.end = m;
    });
    let killedEnd = null;
    const b = await spawn('yes', [], (m) => { if (m.event !== 'Stdout') killedEnd = m; });
    const numbered = {next: 1, wrong: 0, end: null};
    const c = await spawn('seq', ['1', String(%(numbered)d)], (m) => {
      if (m.event === 'Stdout') { if (m.payload !== numbered.next + '\n') numbered.wrong++; numbered.next++; }
      else numbered.end = m;
    });
    await report({event: 'started', pids: [a.data, b.data, c.data]});
    await sleep(5000 - (Date.now() - start));
    const asked = performance.now();
    const kill = await invoke('shell_kill', {pid: b.data});
    const killMs = performance.now() - asked;
    await until(() => killedEnd, 10000);
    const terminatedMs = performance.now() - asked;
    await sleep(%(seconds)d * 1000 - (Date.now() - start));
    const floodLinesAt60 = flood.lines;
    await invoke('shell_kill', {pid: a.data});
    await until(() => flood.end && numbered.end, 30000);
    await report({event: 'done', kill, killMs, killedEnd, terminatedMs, floodLinesAt60, flood, numbered});
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""

# The first page spawns the old program and reloads; the page after the reload spawns its own, listens,
# then follows a link to the loopback page. Which one runs is told by the navigation's type.
PAGES_JS = r"""
(async () => {
  try {
    const Channel = window.__TAMRIK__.core.Channel;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const ticker = %(ticker)s;
    const reloaded = performance.getEntriesByType('navigation')[0].type === 'reload';
    const got = [];
    const channel = new Channel((m) => got.push(m));
    const spawn = await invoke('shell_spawn', {program: %(python)s, args: ['-u', ticker, reloaded ? 'new' : 'old'],
                                               options: {}, onEvent: channel});
    while (got.length < 3) await sleep(20);
    if (!reloaded) {
      await report({event: 'old', pid: spawn.data, channel: channel.id, got});
      location.reload();
      return;
    }
    // Callbacks of the registry itself, as a hostile script of the page would make them.
    const internals = window.__TAMRIK_INTERNALS__;
    const stray = [];
    const ids = [];
    for (let i = 0; i < 200; i++) ids.push(internals.transformCallback((m) => stray.push(m)));
    await sleep(1500);
    await invoke('shell_kill', {pid: spawn.data});
    await sleep(300);
    await report({event: 'new', pid: spawn.data, channel: channel.id, ids, got, stray});
    const link = document.createElement('a');
    link.href = %(remote)s;
    link.textContent = 'away';
    document.body.appendChild(link);
    link.click();
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""

REMOTE_HTML = r"""<!doctype html><title>remote</title><p>remote</p><script>
(async () => {
  const r = {event: 'remote', internals: typeof window.__TAMRIK_INTERNALS__, got: []};
  if (window.__TAMRIK_INTERNALS__) {
    const internals = window.__TAMRIK_INTERNALS__;
    r.ids = [];
    for (let i = 0; i < 200; i++) r.ids.push(internals.transformCallback((m) => r.got.push(m)));
  }
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
})();
</script>"""

SECRET = "SOME-SECRET"

# The app page floods its channel, tells its program's id and, while the lines still pour in, leaves.
CROSSING_JS = r"""
(async () => {
  try {
    let lines = 0;
    const channel = new window.__TAMRIK__.core.Channel((m) => { if (m.event === 'Stdout') lines++; });
    const spawn = await invoke('shell_spawn', {program: 'yes', args: [%(secret)s], options: {}, onEvent: channel});
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await report({event: 'app', pid: spawn.data, lines});
    location.href = %(remote)s;
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""

# Before any other script of its own, the loopback page makes every lookup of the bridge's callbacks
# that finds nothing give a callback of its own, which keeps what it is handed.
CROSSING_REMOTE_HTML = r"""<!doctype html><html><head><title>remote</title><script>
const r = {event: 'remote', internals: typeof window.__TAMRIK_INTERNALS__, messages: 0, secret: 0, sample: []};
const get = Map.prototype.get;
Map.prototype.get = function (key) {
  const own = get.call(this, key);
  if (own !== undefined || typeof key !== 'number') return own;
  return (message) => {
    r.messages++;
    if (JSON.stringify(message).includes(%(secret)s)) r.secret++;
    if (r.sample.length < 3) r.sample.push(message);
  };
};
setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify(r)}), 3000);
</script></head><body><p>remote</p></body></html>"""

TICKER = r"""
import sys, time
n = 0
while True:
    n += 1
    print("%s %d" % (sys.argv[1], n), flush=True)
    time.sleep(0.02)
"""


# What the page has `cat` print: short lines around two long ones, the last without an end. The
# unit mixes one- to four-byte characters with characters JSON escapes, and its length shares no factor
# with the sizes the shell reads and holds in, so characters and escapes fall across every cut.
LONG_UNIT = "a\u00e9\u20ac\U0001F600\"\\\t\x01z"
LONG_LINE_BYTES = 36 * 1024 * 1024


def long_lines():
    repeats = LONG_LINE_BYTES // len(LONG_UNIT.encode())
    return ["first\n", LONG_UNIT * repeats + "\n", "middle\n", (LONG_UNIT[::-1] + "q") * repeats]


LONG_LINES_JS = r"""
(async () => {
  try {
    const Channel = window.__TAMRIK__.core.Channel;
    const seen = [];
    let done;
    const finished = new Promise((resolve) => { done = resolve; });
    const channel = new Channel(async (m) => {
      if (m.event !== 'Stdout') {
        seen.push({event: m.event, payload: m.payload});
        done();
        return;
      }
      const bytes = new TextEncoder().encode(m.payload);
      seen.push({event: m.event, bytes: bytes.length, tail: m.payload.slice(-3),
                 digest: crypto.subtle.digest('SHA-256', bytes)});
    });
    const spawn = await invoke('shell_spawn', {program: '/bin/cat', args: [%(output)s], options: {},
                                               onEvent: channel});
    await finished;
    for (const s of seen) {
      if (!s.digest) continue;
      s.sha = Array.from(new Uint8Array(await s.digest), (b) => b.toString(16).padStart(2, '0')).join('');
      delete s.digest;
    }
    await report({event: 'done', spawn, seen});
  } catch (e) {
    await report({event: 'exception', message: String(e && e.stack || e)});
  }
})();
"""


def resident_bytes(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def web_processes(shell_pid):
    return [pid for pid, _ in h.web_processes_of(shell_pid)]


class ShellCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tamrik-e2e-")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, script, report_url):
        files = {"app-config.json": json.dumps({"title": "Channels", "version": "1"}), "test.js": script}
        exe = h.pack(h.make_app_dir(files, report_url), os.path.join(self.folder, "app"))
        self.shell = h.RunningShell(exe, cwd="/")


class ChannelFloodTest(ShellCase):
    def test_flood_is_bounded_and_commands_are_served(self):
        server = h.ReportServer()
        self.addCleanup(server.close)
        self.start(FLOOD_JS % {"numbered": NUMBERED_LINES, "seconds": FLOOD_SECONDS}, server.url)
        started = server.next(timeout=90)
        self.assertEqual(started.get("event"), "started", started)
        shell_pid = self.shell.process.pid
        time.sleep(1)
        webs = web_processes(shell_pid)
        self.assertTrue(webs, "no web process of the shell")
        first = {"shell": resident_bytes(shell_pid), "web": sum(resident_bytes(p) for p in webs)}
        samples = []  # MiB of the shell and the web process, a second apart
        done = None
        while done is None:
            try:
                done = server.next(timeout=1)
            except queue.Empty:
                pass
            now = {"shell": resident_bytes(shell_pid), "web": sum(resident_bytes(p) for p in web_processes(shell_pid))}
            samples.append((now["shell"] >> 20, now["web"] >> 20))
            self.assertIsNone(self.shell.process.poll(), "the shell ended")
        self.assertEqual(done.get("event"), "done", done)
        print("%d lines of yes in %d s; resident MiB (shell, web) a second apart: %s" %
              (done["floodLinesAt60"], FLOOD_SECONDS, samples))
        # What a process holds for HELD_SAMPLES samples running: the web process's garbage of a burst of
        # batches can stand until its collector runs, later the busier the machine (once, on a slower
        # machine, 160 MiB for one second; on a loaded one 145 MiB for two); memory that grows with the
        # flood stays and is caught all the same.
        for i, name in enumerate(("shell", "web")):
            windows = zip(*(samples[k:] for k in range(HELD_SAMPLES)))
            held = max(min(sample[i] for sample in window) for window in windows) << 20
            self.assertLess(held - first[name], MEMORY_SLACK, (name, first, samples))
        # The kill is served at once although the page is flooded, and the killed program's end arrives.
        self.assertTrue(done["kill"]["success"], done["kill"])
        self.assertLess(done["killMs"], 1000)
        self.assertEqual(done["killedEnd"], {"event": "Terminated", "payload": {"code": None, "signal": 9}})
        self.assertLess(done["terminatedMs"], 10000)
        # Every line of both streams, in order.
        self.assertEqual(done["flood"]["wrong"], 0)
        self.assertGreater(done["floodLinesAt60"], 100000)
        self.assertEqual(done["flood"]["end"], {"event": "Terminated", "payload": {"code": None, "signal": 9}})
        self.assertEqual(done["numbered"]["wrong"], 0)
        self.assertEqual(done["numbered"]["next"], NUMBERED_LINES + 1)
        self.assertEqual(done["numbered"]["end"], {"event": "Terminated", "payload": {"code": 0, "signal": None}})


class ChannelPagesTest(ShellCase):
    def test_no_line_reaches_a_page_that_did_not_spawn_it(self):
        reports = queue.Queue()
        site = PageServer(lambda path, query: Reply(200, REMOTE_HTML.encode(), HTML) if path == "/remote" else None,
                          lambda path, body: reports.put(body))
        self.addCleanup(site.close)
        ticker = os.path.join(self.folder, "ticker.py")
        with open(ticker, "w") as f:
            f.write(TICKER)
        script = PAGES_JS % {"python": json.dumps("/usr/bin/python3"), "ticker": json.dumps(ticker),
                             "remote": json.dumps(site.origin + "/remote")}
        self.start(script, site.origin + "/report")

        def next_report():
            r = reports.get(timeout=90)
            self.assertNotEqual(r.get("event"), "exception", r)
            return r

        old = next_report()
        self.addCleanup(lambda: os.path.exists("/proc/%d" % old["pid"]) and os.kill(old["pid"], 9))
        self.assertEqual(old["event"], "old")
        self.assertTrue(all(m["payload"].startswith("old ") for m in old["got"]), old)
        new = next_report()
        self.assertEqual(new["event"], "new")
        # The reloaded page hears only its own program, and has ids of its own.
        payloads = [m.get("payload") for m in new["got"] if m["event"] == "Stdout"]
        self.assertTrue(payloads and all(p.startswith("new ") for p in payloads), new["got"][:10])
        self.assertEqual(new["stray"], [])
        self.assertNotIn(old["channel"], new["ids"] + [new["channel"]])
        remote = next_report()
        self.assertEqual(remote["event"], "remote")
        self.assertEqual(remote["internals"], "undefined")  # a remote page gets no bridge at all
        self.assertEqual(remote["got"], [])
        self.assertTrue(os.path.exists("/proc/%d" % old["pid"]))  # the old program ran on all along


class ChannelCrossingTest(ShellCase):
    RUNS = 3

    def test_no_line_of_a_flooded_channel_reaches_the_next_page(self):
        reports = queue.Queue()
        remote = CROSSING_REMOTE_HTML % {"secret": json.dumps(SECRET)}
        site = PageServer(lambda path, query: Reply(200, remote.encode(), HTML) if path == "/remote" else None,
                          lambda path, body: reports.put(body))
        self.addCleanup(site.close)
        seen = []
        for run in range(self.RUNS):
            self.start(CROSSING_JS % {"secret": json.dumps(SECRET), "remote": json.dumps(site.origin + "/remote")},
                       site.origin + "/report")
            app = reports.get(timeout=90)
            self.assertEqual(app.get("event"), "app", app)
            self.addCleanup(lambda pid=app["pid"]: os.path.exists("/proc/%d" % pid) and os.kill(pid, 9))
            self.assertGreater(app["lines"], 1000, "the flood had not begun")
            page = reports.get(timeout=90)
            self.assertEqual(page.get("event"), "remote", page)
            self.assertEqual(page["internals"], "undefined")  # a remote page gets no bridge at all
            seen.append(page["messages"])
            self.assertEqual((page["messages"], page["secret"]), (0, 0), "run %d: %r" % (run, page["sample"]))
            self.shell.stop()
            self.shell = None
        print("messages of the old program seen by the remote page, run by run: %s" % seen)


class LongLinesTest(ShellCase):
    def test_long_lines_arrive_whole_and_in_order(self):
        server = h.ReportServer()
        self.addCleanup(server.close)
        output = os.path.join(self.folder, "long_lines.txt")
        with open(output, "wb") as f:
            f.write("".join(long_lines()).encode())
        self.start(LONG_LINES_JS % {"output": json.dumps(output)}, server.url)
        done = server.next(timeout=120)
        self.assertEqual(done.get("event"), "done", done)
        self.assertTrue(done["spawn"]["success"], done["spawn"])
        expected = [{"event": "Stdout", "bytes": len(line.encode()), "tail": line[-3:],
                     "sha": hashlib.sha256(line.encode()).hexdigest()} for line in long_lines()]
        expected.append({"event": "Terminated", "payload": {"code": 0, "signal": None}})
        self.assertEqual(done["seen"], expected)
        self.assertGreater(expected[1]["bytes"], LONG_LINE_BYTES - 20)


if __name__ == "__main__":
    unittest.main()
