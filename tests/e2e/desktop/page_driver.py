"""Drives a page of the real shell step by step: the page asks a loopback server for its next step (a
snippet of script), runs it without waiting for the previous one to end, and posts each step's result
and each event it hears back. So a test can keep one step open (a dialog) while it runs others."""

import itertools
import json
import os
import queue
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from page_server import PageServer, json_reply  # noqa: E402  (the shared loopback page server)

DEADLINE = 60.0

# The page side. `step.code` is the body of an async function with `invoke` in scope.
DRIVER_JS = r"""
const DRIVER_URL = %(url)s;
const invoke = (cmd, args = {}) => window.__TAMRIK__.core.invoke(cmd, args);
async function post(payload) {
  await fetch(DRIVER_URL + '/result', {method: 'POST', headers: {'content-type': 'application/json'},
                                       body: JSON.stringify(payload)});
}
function hear(name) {
  window.addEventListener(name, (e) => post({event: name, detail: e.detail}));
}
async function runStep(step) {
  let result;
  try {
    const body = new (Object.getPrototypeOf(async function () {}).constructor)('invoke', 'hear', step.code);
    result = {id: step.id, value: await body(invoke, hear)};
  } catch (e) {
    result = {id: step.id, thrown: String(e)};
  }
  await post(result);
}
(async () => {
  await post({event: 'loaded'});
  while (true) {
    let step = null;
    try {
      step = await (await fetch(DRIVER_URL + '/next')).json();
    } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
      continue;
    }
    if (step && step.code !== undefined) runStep(step);
  }
})();
"""

INDEX_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><title>driven page</title></head>
<body><p>driven page</p><script src="driver.js"></script></body></html>
"""


class PageDriver:
    def __init__(self):
        steps = self.steps = queue.Queue()
        results = self.results = {}
        events = self.events = queue.Queue()
        arrived = self.arrived = threading.Condition()

        def get(path, query):
            try:
                return json_reply(steps.get(timeout=1.0))
            except queue.Empty:
                return json_reply({})

        def post(path, payload):
            if "event" in payload:
                events.put(payload)
            else:
                with arrived:
                    results[payload["id"]] = payload
                    arrived.notify_all()

        self.server = PageServer(get, post)
        self.url = self.server.origin
        self.ids = itertools.count(1)

    def files(self):
        return {"index.html": INDEX_HTML, "driver.js": DRIVER_JS % {"url": json.dumps(self.url)}}

    def start(self, code):
        """Queues a step and gives its id at once."""
        step_id = next(self.ids)
        self.steps.put({"id": step_id, "code": code})
        return step_id

    def result(self, step_id, timeout=DEADLINE):
        with self.arrived:
            if not self.arrived.wait_for(lambda: step_id in self.results, timeout=timeout):
                raise AssertionError("step %d gave no result" % step_id)
            outcome = self.results.pop(step_id)
        if "thrown" in outcome:
            return {"thrown": outcome["thrown"]}
        return outcome.get("value")

    def has_result(self, step_id):
        with self.arrived:
            return step_id in self.results

    def run(self, code, timeout=DEADLINE):
        return self.result(self.start(code), timeout)

    def call(self, cmd, args=None, timeout=DEADLINE):
        """The envelope (or rejection) of one command."""
        return self.run("return await invoke(%s, %s);" % (json.dumps(cmd), json.dumps(args or {})), timeout)

    def start_call(self, cmd, args=None):
        return self.start("return await invoke(%s, %s);" % (json.dumps(cmd), json.dumps(args or {})))

    def event(self, timeout=DEADLINE):
        return self.events.get(timeout=timeout)

    def no_event(self, wait=1.0):
        try:
            return self.events.get(timeout=wait)
        except queue.Empty:
            return None

    def close(self):
        self.server.close()
