"""Spawned programs in the real shell: the page starts a Python script that prints a line a second and
reads its standard input, gets the lines live on its channel, writes to it and kills it; a second one left
running is gone (killed) after File > Exit. Every program the page starts gets only its three standard
streams."""

import json
import os
import time
import unittest

import shell_harness as h

ENGINE = h.SIGKILL_ONLY_PROGRAM

TICKER = r"""
import sys, threading, time
def tick():
    n = 0
    while True:
        n += 1
        print("tick %d" % n, flush=True)
        time.sleep(1)
threading.Thread(target=tick, daemon=True).start()
for line in sys.stdin:
    print("echo:" + line.rstrip("\n"), flush=True)
"""

SCRIPT_JS = r"""
(async () => {
  try {
    const Channel = (window.__TAMRIK__?.core?.Channel ?? window.__TAMRIK_INTERNALS__.Channel);
    const events = [];
    const arrivals = [];
    let wake = null;
    const channel = new Channel((message) => {
      events.push(message);
      arrivals.push(Date.now());
      if (wake) wake();
    });
    const until = async (test) => {
      while (!test()) await new Promise((resolve) => { wake = resolve; setTimeout(resolve, 200); });
    };
    const ticks = () => events.filter((e) => e.event === 'Stdout' && e.payload.startsWith('tick'));
    const spawn = await invoke('shell_spawn', {program: %(python)s, args: ['-u', %(ticker)s], options: {},
                                               onEvent: channel});
    await until(() => ticks().length >= 3);
    const write = await invoke('shell_stdin_write', {pid: spawn.data, buffer: 'hello page\n'});
    await until(() => events.some((e) => e.payload === 'echo:hello page\n'));
    const kill = await invoke('shell_kill', {pid: spawn.data});
    await until(() => events.some((e) => e.event === 'Terminated'));
    const tickTimes = events.map((e, i) => [e, arrivals[i]]).filter(([e]) => e.event === 'Stdout' &&
                                                                            e.payload.startsWith('tick'))
                            .map(([, t]) => t);
    const leftChannel = new Channel(() => {});
    const left = await invoke('shell_spawn', {program: %(python)s, args: ['-u', %(engine)s], options: {},
                                              onEvent: leftChannel});
    await report({spawn, write, kill, events, tickTimes, left});
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""

# Each way the page starts a program lists the descriptors of the program it started.
DESCRIPTORS_JS = r"""
(async () => {
  try {
    const Channel = (window.__TAMRIK__?.core?.Channel ?? window.__TAMRIK_INTERNALS__.Channel);
    const list = {command: '/bin/sh', args: ['-c', 'ls /proc/$$/fd; :']};
    const run = await invoke('run_command', {request: list});
    const batch = await invoke('run_commands_batch', {request: {commands: [list, list]}});
    let spawned = '';
    let done;
    const ended = new Promise((resolve) => { done = resolve; });
    const channel = new Channel((message) => {
      if (message.event === 'Stdout') spawned += message.payload;
      else if (message.event === 'Terminated') done();
    });
    await invoke('shell_spawn', {program: list.command, args: list.args, options: {}, onEvent: channel});
    await ended;
    await report({run: run.data.stdout, batch: batch.data.results.map((r) => r.stdout), spawned});
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""


class SpawnedProgramsTest(h.ShellTestCase):
    def test_lines_live_stdin_kill_and_exit(self):
        ticker = os.path.join(self.folder, "ticker.py")
        engine = os.path.join(self.folder, "engine.py")
        with open(ticker, "w") as f:
            f.write(TICKER)
        with open(engine, "w") as f:
            f.write(ENGINE)
        script = SCRIPT_JS % {"python": json.dumps("/usr/bin/python3"), "ticker": json.dumps(ticker),
                              "engine": json.dumps(engine)}
        files = {"app-config.json": json.dumps({"title": "Spawned", "version": "1"}), "test.js": script}
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "app"))
        self.shell = h.RunningShell(exe, cwd="/")
        r = self.server.next(timeout=90)
        self.assertNotIn("exception", r.get("event", ""), r)
        self.assertTrue(r["spawn"]["success"], r["spawn"])
        self.assertEqual(r["write"], {**r["write"], "success": True, "data": None, "error": None})
        self.assertTrue(r["kill"]["success"])
        stdout = [e["payload"] for e in r["events"] if e["event"] == "Stdout"]
        self.assertEqual(stdout[:3], ["tick 1\n", "tick 2\n", "tick 3\n"])
        self.assertIn("echo:hello page\n", stdout)
        self.assertEqual(r["events"][-1], {"event": "Terminated", "payload": {"code": None, "signal": 9}})
        # Live: the ticks arrived about a second apart, not all at once at the end.
        times = r["tickTimes"]
        self.assertGreaterEqual(times[2] - times[0], 1500, times)

        # The second program is still running; File > Exit kills it.
        left = r["left"]["data"]
        self.assertTrue(os.path.exists("/proc/%d" % left))
        window = self.shell.window("^Spawned$")
        self.shell.key(window, "F10", "Down", "Return")
        self.assertEqual(self.shell.wait(), 0)
        end = time.time() + 10
        while time.time() < end and os.path.exists("/proc/%d" % left):
            time.sleep(0.1)
        # Once the shell is gone its killed children are reaped by init: no process of that id remains,
        # or one that is no longer our script.
        if os.path.exists("/proc/%d/cmdline" % left):
            with open("/proc/%d/cmdline" % left, "rb") as f:
                self.assertNotIn(engine.encode(), f.read())

    def test_children_get_only_their_standard_streams(self):
        # The real shell holds many descriptors of WebKit and GLib; none of them reaches a child.
        files = {"app-config.json": json.dumps({"title": "Descriptors", "version": "1"}), "test.js": DESCRIPTORS_JS}
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "app"))
        self.shell = h.RunningShell(exe, cwd="/")
        r = self.server.next(timeout=90)
        self.assertNotIn("exception", r.get("event", ""), r)
        # run_command's children inherit the shell's standard input, when the shell has one.
        for listed in [r["run"]] + r["batch"]:
            self.assertIn(listed, ("0\n1\n2\n", "1\n2\n"))
        self.assertEqual(r["spawned"], "0\n1\n2\n")


if __name__ == "__main__":
    unittest.main()
