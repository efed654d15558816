#!/usr/bin/python3
"""A real SMTP server for the e-mail tests, on aiosmtpd, listening on a loopback address (127.0.0.1 and a
port the system picks, unless told otherwise).

smtp_server.py MODE OUT_DIR [--cert CERT --key KEY] [--user U --password P] [--no-plain] [--host H --port N]
               [--max-recipients N] [--unknown ADDRESS] [--final-delay SECONDS]

MODE: plain (no TLS at all), starttls (STARTTLS required before the login) or tls (TLS from the first
byte). Login is required. The first line on standard output is the port. Every command the server sees
goes to OUT_DIR/commands.txt; every accepted message to OUT_DIR/message-N.json: the envelope, the
mechanism of the login, whether the session was encrypted, the raw text, and the message as Python's
email package reads it. --max-recipients N answers 452 to every recipient past the Nth of a transaction;
--unknown refuses that recipient with 550 (where 452 does not come first);
--final-delay waits that long before it answers the end of a message.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "content_type_header": part.get("Content-Type"),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "payload_base64": base64.b64encode(payload).decode("ascii"),
            "text": part.get_content() if part.get_content_maintype() == "text" else None,
        })
    headers = {}
    for name in ("From", "To", "Cc", "Bcc", "Subject", "Date", "MIME-Version", "Content-Type"):
        value = message.get(name)
        headers[name] = None if value is None else str(value)
    return {
        "headers": headers,
        "header_names": list(message.keys()),
        "is_multipart": message.is_multipart(),
        "content_type": message.get_content_type(),
        "parts": parts,
        "defects": [str(d) for d in message.defects],
    }


class Recorder:
    def __init__(self, out, max_recipients=None, final_delay=0, unknown=None):
        self.out = out
        self.unknown = unknown
        self.count = 0
        self.max_recipients = max_recipients
        self.final_delay = final_delay

    def log(self, line):
        with open(os.path.join(self.out, "commands.txt"), "a") as f:
            f.write(line + "\n")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.log("EHLO " + hostname)
        session.host_name = hostname
        return responses

    async def handle_NOOP(self, server, session, envelope, arg):
        self.log("NOOP")
        return "250 OK"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.log(" ".join(["MAIL", address] + list(mail_options)))
        envelope.mail_from = address
        envelope.mail_options = list(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.max_recipients is not None and len(envelope.rcpt_tos) >= self.max_recipients:
            self.log("RCPT " + address + " deferred")
            return "452 4.5.3 Too many recipients"
        if address == self.unknown:
            self.log("RCPT " + address + " refused")
            return "550 5.1.1 No such user"
        self.log("RCPT " + address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.log("DATA")
        if self.final_delay:
            await asyncio.sleep(self.final_delay)
        self.count += 1
        raw = envelope.original_content
        record = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "mechanism": getattr(session, "tamrik_mechanism", None),
            "login": getattr(session, "tamrik_login", None),
            "encrypted": server.transport.get_extra_info("ssl_object") is not None,
            "raw": raw.decode("latin-1"),
            "parsed": parse(raw),
        }
        with open(os.path.join(self.out, "message-%d.json" % self.count), "w") as f:
            json.dump(record, f)
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["plain", "starttls", "tls"])
    parser.add_argument("out")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--no-plain", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-recipients", type=int)
    parser.add_argument("--final-delay", type=float, default=0)
    parser.add_argument("--unknown")
    args = parser.parse_args()

    recorder = Recorder(args.out, args.max_recipients, args.final_delay, args.unknown)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        recorder.log("AUTH %s %s" % (mechanism, "accepted" if ok else "refused"))
        if ok:
            session.tamrik_mechanism = mechanism
            session.tamrik_login = args.user
        # Not handled here: aiosmtpd answers a refusal with its 535 reply.
        return AuthResult(success=ok, handled=False)

    context = None
    if args.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    def factory():
        return SMTP(recorder, hostname="test.server", authenticator=authenticate, auth_required=True,
                    # Implicit TLS protects the whole session, which aiosmtpd does not see by itself.
                    auth_require_tls=args.mode == "starttls",
                    auth_exclude_mechanism=["PLAIN"] if args.no_plain else None,
                    tls_context=context if args.mode == "starttls" else None,
                    require_starttls=args.mode == "starttls")

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=context if args.mode == "tls" else None))
    print(sock.getsockname()[1], flush=True)
    loop.run_forever()


main()
