"""A small HTTP server on 127.0.0.1 that collects what test and benchmark pages report, in arrival order.

A page reports either by POSTing a JSON object (the end-to-end tests) or by a GET whose query holds the
report (the benchmarks, which send it with a no-cors fetch so that the report costs the page no preflight).
Either way a report is one dict: the JSON object, or the query's names and their first values."""

import http.server
import json
import queue
import threading
import time
import urllib.parse

DEADLINE = 60.0


class ReportServer:
    def __init__(self):
        reports = self.reports = queue.Queue()

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "content-type")
                self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                self.end_headers()

            def do_OPTIONS(self):
                self._answer()

            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
                reports.put({name: values[0] for name, values in query.items()})
                self._answer()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("content-length", "0")))
                reports.put(json.loads(body))
                self._answer()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/report" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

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
        self.server.shutdown()
        self.server.server_close()
