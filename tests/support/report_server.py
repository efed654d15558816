"""A small HTTP server on 127.0.0.1 that collects what test and benchmark pages report, in arrival order.

A page reports either by POSTing a JSON object (the end-to-end tests) or by a GET whose query holds the
report (the benchmarks, which send it with a no-cors fetch so that the report costs the page no preflight).
Either way a report is one dict: the JSON object, or the query's names and their first values."""

import queue
import time

from page_server import PageServer

DEADLINE = 60.0


class ReportServer:
    def __init__(self):
        reports = self.reports = queue.Queue()

        def get(path, query):
            reports.put(query)

        def post(path, body):
            reports.put(body)

        self.server = PageServer(get, post)
        self.url = self.server.origin + "/report"

    def next(self, timeout=DEADLINE):
        return self.reports.get(timeout=timeout)

    def drain(self):
        while not self.reports.empty():
            self.reports.get_nowait()

    def wait_for(self, event, process, deadline=DEADLINE):
        """The first report whose "event" is `event`, skipping others; fails when the program ends first."""
        end = time.time() + deadline
        while time.time() < end:
            if process.poll() is not None:
                raise RuntimeError("the program ended with status %d before the page reported %s" %
                                   (process.returncode, event))
            try:
                report = self.reports.get(timeout=0.2)
            except queue.Empty:
                continue
            if report.get("event") == event:
                return report
        raise RuntimeError("the page did not report %s within %.0f s" % (event, deadline))

    def close(self):
        self.server.close()
