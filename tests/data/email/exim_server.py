#!/usr/bin/python3
"""Debian's exim as an SMTP server on 127.0.0.1, at a port the system picks (printed as the first line of
standard output): each connection is handed to "exim4 -bs" as inetd would, with a configuration of its own
in OUT. Login (PLAIN and LOGIN) as USER with PASSWORD is needed to send; messages stay in OUT's queue.

exim_server.py serve OUT --user USER --password PASSWORD [--cert CERT --key KEY] [--auth-after-tls]
exim_server.py messages OUT

With a certificate the server offers STARTTLS; --auth-after-tls offers AUTH only on an encrypted connection.
Like strict servers, it refuses a message that holds a line of more than 998 octets ("550 Line too long").

"messages" prints, as JSON, the queued messages in the order they arrived, each as Python's email package
reads it: the raw text, its longest line, the header values decoded, the addresses of From, To and Cc as
[display name, address], the text of those headers and Subject as its RFC 2047 decoder reads them, the
Message-ID and the parser's defects.
"""
import argparse
import email
import email.policy
from email.header import decode_header, make_header
import getpass
import json
import os
import socket
import subprocess
import sys

EXIM = "/usr/sbin/exim4"

CONFIG = """\
primary_hostname = exim.test
spool_directory = @OUT@/spool
log_file_path = @OUT@/log/%slog
exim_user = @USER@
exim_group = @GROUP@
never_users =
keep_environment =
queue_only = true
@SIZE@
@TLS@
auth_advertise_hosts = @AUTH_HOSTS@
acl_smtp_rcpt = acl_rcpt
acl_smtp_data = acl_data

begin acl
acl_rcpt:
  deny !authenticated = *
  accept
acl_data:
  deny message = Line too long
       condition = ${if > {$max_received_linelength}{998}}
  accept

begin authenticators
plain_server:
  driver = plaintext
  public_name = PLAIN
  server_condition = ${if and {{eq{$auth2}{@LOGIN@}}{eq{$auth3}{@PASSWORD@}}}}
  server_set_id = $auth2
login_server:
  driver = plaintext
  public_name = LOGIN
  server_prompts = Username:: : Password::
  server_condition = ${if and {{eq{$auth1}{@LOGIN@}}{eq{$auth2}{@PASSWORD@}}}}
  server_set_id = $auth1
"""


def config_path(out):
    return os.path.join(out, "exim.conf")


def exim_text(value):
    """A literal for an exim expansion: the characters it would expand escaped."""
    return "".join("\\" + c if c in "\\${}" else c for c in value)


def serve(args):
    for folder in ("spool", "log"):
        os.makedirs(os.path.join(args.out, folder), exist_ok=True)
    tls = ""
    if args.cert:
        tls = f"tls_advertise_hosts = *\ntls_certificate = {args.cert}\ntls_privatekey = {args.key}"
    user = getpass.getuser()
    with open(config_path(args.out), "w") as f:
        values = {"@OUT@": args.out, "@USER@": user, "@GROUP@": str(os.getgid()), "@TLS@": tls,
                  "@SIZE@": f"message_size_limit = {args.size_limit}" if args.size_limit else "",
                  "@AUTH_HOSTS@": "${if eq{$tls_in_cipher}{}{}{*}}" if args.auth_after_tls else "*",
                  "@LOGIN@": exim_text(args.user), "@PASSWORD@": exim_text(args.password)}
        text = CONFIG
        for key, value in values.items():
            text = text.replace(key, value)
        f.write(text)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)
    children = []
    while True:
        conn, _ = server.accept()
        children.append(subprocess.Popen([EXIM, "-C", config_path(args.out), "-bs"], stdin=conn, stdout=conn))
        conn.close()
        children = [child for child in children if child.poll() is None]


def addresses(header):
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def messages(args):
    spool = os.path.join(args.out, "spool", "input")
    names = [n for n in os.listdir(spool) if n.endswith("-D")] if os.path.isdir(spool) else []
    names.sort(key=lambda n: os.stat(os.path.join(spool, n)).st_mtime_ns)
    out = []
    for name in names:
        raw = subprocess.run([EXIM, "-C", config_path(args.out), "-Mvc", name[:-2]], check=True,
                             capture_output=True).stdout
        message = email.message_from_bytes(raw, policy=email.policy.default)
        unparsed = email.message_from_bytes(raw, policy=email.policy.compat32)
        headers = {}
        defects = [str(d) for d in message.defects]
        for key, value in message.items():
            headers.setdefault(key, []).append(str(value))
            defects += [f"{key}: {d}" for d in value.defects]
        out.append({
            "raw": raw.decode("utf-8", "replace"),
            "longest_line": max(len(line.rstrip(b"\r")) for line in raw.split(b"\n")),
            "headers": headers,
            "from": addresses(message["From"]),
            "to": addresses(message["To"]),
            "cc": addresses(message["Cc"]),
            "decoded": {key: str(make_header(decode_header(unparsed[key].replace("\n", ""))))
                        for key in ("From", "To", "Cc", "Subject") if unparsed[key] is not None},
            "message_id": str(message["Message-ID"]) if message["Message-ID"] else None,
            "defects": defects,
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


parser = argparse.ArgumentParser()
parser.add_argument("action", choices=["serve", "messages"])
parser.add_argument("out")
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--auth-after-tls", action="store_true")
parser.add_argument("--size-limit", default="")
args = parser.parse_args()
serve(args) if args.action == "serve" else messages(args)
