#!/usr/bin/python3
"""A scripted SMTP server for protocol faults, one connection at a time, on 127.0.0.1 at a port the
system picks (printed as the first line of standard output). Every line received goes to LOG.

fake_smtp_server.py SCRIPT LOG

SCRIPT: no-starttls (offers AUTH but not STARTTLS), no-auth (offers no login), noop-refused (accepts the
login, refuses NOOP), drop (closes the connection after EHLO), refuse-rcpt (refuses every recipient),
endless-greeting (a greeting of "220-" lines that never ends), wide-greeting (the same with lines of 8
KiB), slow-greeting (one "220-" line every 0.2 s for 30 s, then the greeting's last line), slow-steps
(takes a message, but answers every step only after 0.6 s), pipelining (offers PIPELINING, and answers
MAIL only once the next command has come or 10 s have passed, logging which), stop-reading (takes DATA,
then reads no more), greet-late (sends the first byte of its greeting at once and the rest only after
4 s, and logs any connection that comes meanwhile with the first bytes sent on it; offers no STARTTLS),
tls-held (speaks TLS from the start, with the certificate and key CERT KEY, and completes a handshake
only on a second connection that comes while the first is still open; it logs which it was).

fake_smtp_server.py tls-held LOG CERT KEY
"""
import select
import socket
import sys
import time

script, log_path = sys.argv[1], sys.argv[2]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def hold_greeting():
    """Waits 4 s before the rest of the greeting, taking any other connection that comes meanwhile."""
    end = time.monotonic() + 4
    while (left := end - time.monotonic()) > 0:
        if not select.select([server], [], [], left)[0]:
            continue
        other, _ = server.accept()
        other.settimeout(2)
        try:
            first = other.recv(16)
        except OSError:
            first = b""
        log("a second connection came before the greeting, sending %s" % first.hex())
        other.close()


def hold_for_a_probe(first):
    """Keeps the first connection waiting for a handshake it never starts; takes the next one with TLS when
    it comes while the first is open, and closes it unanswered when the first has been given up."""
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    probe, _ = server.accept()
    # The first was closed before the probe came when its end has arrived: nothing else is sent on it.
    if select.select([first], [], [], 0)[0] and not first.recv(1):
        log("the probe came after the first connection was given up")
        probe.close()
        return
    log("the probe came while the first connection waited")
    with context.wrap_socket(probe, server_side=True) as tls:
        tls.sendall(b"220 fake.server ESMTP\r\n")


def serve(conn):
    reader = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode("ascii") + b"\r\n")

    if script.endswith("-greeting"):
        line = "220-" + ("x" * 8192 if script == "wide-greeting" else "fake.server says hello")
        batch = ((line + "\r\n") * (1 if script == "slow-greeting" else 64)).encode("ascii")
        while script != "slow-greeting":
            conn.sendall(batch)
        for _ in range(150):
            conn.sendall(batch)
            time.sleep(0.2)
    if script == "greet-late":
        conn.sendall(b"2")
        hold_greeting()
    if script == "slow-steps":
        plain_send = send

        def send(text):
            time.sleep(0.6)
            plain_send(text)

    if script == "tls-held":
        return hold_for_a_probe(conn)
    send(("20" if script == "greet-late" else "220") + " fake.server ESMTP")
    waiting = []
    while True:
        line = waiting.pop() if waiting else reader.readline()
        if not line:
            return
        command = line.decode("latin-1").rstrip("\r\n")
        log(command)
        verb = command.split(" ")[0].upper()
        if verb == "EHLO":
            if script == "drop":
                return
            if script == "no-auth":
                send("250-fake.server\r\n250 SIZE 10000")
            elif script == "pipelining":
                send("250-fake.server\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN")
            else:
                send("250-fake.server\r\n250 AUTH PLAIN LOGIN")
        elif verb == "AUTH":
            send("235 2.7.0 Authentication successful")
        elif verb == "NOOP":
            send("502 5.5.1 NOOP not here" if script == "noop-refused" else "250 OK")
        elif verb == "MAIL":
            if script == "pipelining":
                conn.settimeout(10)
                try:
                    waiting.append(reader.readline())
                    log("the next command came before the MAIL reply")
                except socket.timeout:
                    log("MAIL was answered alone")
                conn.settimeout(None)
            send("250 OK")
        elif verb == "RCPT":
            send("550 5.1.1 No such user" if script == "refuse-rcpt" else "250 OK")
        elif verb == "DATA":
            send("354 End data with <CR><LF>.<CR><LF>")
            if script == "stop-reading":
                time.sleep(3600)
            while reader.readline() not in (b".\r\n", b""):
                pass
            send("250 OK queued")
        elif verb == "QUIT":
            send("221 Bye")
            return
        else:
            send("502 5.5.2 Command not implemented")


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
while True:
    conn, _ = server.accept()
    try:
        serve(conn)
    except OSError:
        pass
    finally:
        conn.close()
