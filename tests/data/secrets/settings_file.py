#!/usr/bin/python3
"""An independent reader and writer of the settings file, on Python's cryptography package.

settings_file.py read PATH SALT [MACHINE_ID]             prints the decrypted JSON text
settings_file.py write PATH SALT TEXT_FILE [MACHINE_ID]  seals the bytes of TEXT_FILE into PATH

Without MACHINE_ID the machine's own identifier is used, read as the system keeps it.
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def machine_id():
    for path in ("/var/lib/dbus/machine-id", "/etc/machine-id"):
        try:
            with open(path, encoding="utf-8") as f:
                return f.read().strip()
        except (OSError, UnicodeDecodeError):
            continue
    raise SystemExit("no machine identifier")


def key(salt, identifier):
    return hashlib.sha256(identifier.encode("utf-8") + salt.encode("ascii")).digest()


def main():
    action, path, salt = sys.argv[1:4]
    rest = sys.argv[4:]
    text_file = rest.pop(0) if action == "write" else None
    identifier = rest[0] if rest else machine_id()
    aead = AESGCM(key(salt, identifier))
    if action == "read":
        with open(path, "rb") as f:
            data = f.read()
        sys.stdout.write(aead.decrypt(data[:12], data[12:], None).decode("utf-8"))
    elif action == "write":
        nonce = os.urandom(12)
        with open(text_file, "rb") as f:
            plaintext = f.read()
        with open(path, "wb") as f:
            f.write(nonce + aead.encrypt(nonce, plaintext, None))
    else:
        raise SystemExit("unknown action " + action)


main()
