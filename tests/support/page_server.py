"""The loopback HTTP server behind the test and benchmark pages' servers: it listens on 127.0.0.1 on a
free port, answers every request with the headers a page of another origin (app://) needs to read the
answer, and hands each request to the owner's functions:

    get(path, query) and post(path, body), each giving a Reply (or None for "204 No Content"); a Reply
    may carry more headers (a redirect's Location).

`query` holds the query's names and their first values; `body` is the request's JSON, None when empty."""

import http.server
import json
import queue
import threading
import urllib.parse
from typing import NamedTuple


class Reply(NamedTuple):
    status: int
    body: bytes = b""
    content_type: str = "application/json"
    headers: tuple = ()  # more (name, value) pairs, such as a redirect's Location


NO_CONTENT = Reply(204)
HTML = "text/html; charset=utf-8"


def json_reply(value):
    return Reply(200, json.dumps(value).encode())


class PageServer:
    def __init__(self, get, post):
        class Handler(http.server.BaseHTTPRequestHandler):
            def _send(self, reply):
                reply = reply or NO_CONTENT
                self.send_response(reply.status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "content-type")
                self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(len(reply.body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in reply.headers:
                    self.send_header(name, value)
                self.end_headers()
                try:
                    self.wfile.write(reply.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page has gone (the shell ended)

            def do_OPTIONS(self):
                self._send(NO_CONTENT)

            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                query = {name: values[0] for name, values in urllib.parse.parse_qs(url.query).items()}
                self._send(get(url.path, query))

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("content-length", "0")))
                self._send(post(urllib.parse.urlparse(self.path).path, json.loads(raw) if raw else None))

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        # A connection the shell resets between the server's select and its accept would leave a blocking
        # accept waiting for the next one, and close() waiting on it for ever: the accept gives up instead.
        self.server.socket.settimeout(1.0)
        self.port = self.server.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AcceptingServer:
    """Listens on 127.0.0.1 on a free port, below the HTTP layer, and hands each connection it accepts to
    `answer(connection)` on a thread of its own, one after another, closing it after; `url` is `path` there."""

    def __init__(self, path, answer):
        import socket
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.url = "http://127.0.0.1:%d%s" % (self.socket.getsockname()[1], path)

        def serve():
            while True:
                try:
                    connection, _ = self.socket.accept()
                except OSError:
                    return  # closed
                with connection:
                    answer(connection)

        threading.Thread(target=serve, daemon=True).start()

    def close(self):
        self.socket.close()


class CutShortServer(AcceptingServer):
    """Answers every request with an attachment named `name` whose answer promises more bytes than it sends,
    then closes the connection: a download of `url` fails part way."""

    def __init__(self, name="report.pdf"):
        head = ("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 100000\r\n"
                "Content-Disposition: attachment; filename=\"%s\"\r\n\r\nPART" % name).encode()

        def answer(connection):
            connection.recv(65536)
            connection.sendall(head)

        super().__init__("/broken", answer)


class DeadServer(AcceptingServer):
    """Accepts connections and closes each at once, unanswered; `connections` gets an item for each one closed."""

    def __init__(self):
        self.connections = queue.Queue()

        def answer(connection):
            connection.close()
            self.connections.put(1)

        super().__init__("/unreachable", answer)
