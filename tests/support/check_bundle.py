# Reads a packed bundle with Python's own gzip, tarfile and Ed25519 code and compares it with the app folder
# it was packed from: trailer, signature, every entry's name and bytes, and nothing more or less.
#   check_bundle.py BUNDLE APP_DIR PUBLIC_KEY_BASE64
# Prints "ok N" (N entries) or fails with the first difference.
import base64
import gzip
import hashlib
import io
import os
import struct
import sys
import tarfile

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

bundle, app, public_key = sys.argv[1:4]

with open(bundle, "rb") as f:
    end = f.seek(0, os.SEEK_END)
    f.seek(end - 80)
    trailer = f.read(80)
    signature, magic = trailer[:64], trailer[72:]
    (length,) = struct.unpack("<Q", trailer[64:72])
    assert magic == b"TAMRIKS1", magic
    assert 0 < length <= end - 80, length
    f.seek(end - 80 - length)
    payload = f.read(length)
assert len(payload) == length

digest = hashlib.sha512(payload).digest()
Ed25519PublicKey.from_public_bytes(base64.b64decode(public_key)).verify(signature, b"TAMRIK_BUNDLE_SIG\0" + digest)


def sha1_of(reader):
    h = hashlib.sha1()
    for piece in iter(lambda: reader.read(1 << 20), b""):
        h.update(piece)
    return h.hexdigest()


expected = {}
for root, _, names in os.walk(app):
    for name in names:
        path = os.path.join(root, name)
        with open(path, "rb") as f:
            expected[os.path.relpath(path, app)] = (os.path.getsize(path), sha1_of(f))

found = {}
# Streamed: the archive of the large bundles does not fit in memory twice.
with gzip.GzipFile(fileobj=io.BytesIO(payload)) as unzipped:
    with tarfile.open(fileobj=unzipped, mode="r|") as archive:
        for member in archive:
            assert member.isreg(), (member.name, member.type)
            found[member.name] = (member.size, sha1_of(archive.extractfile(member)))

for name in sorted(set(expected) | set(found)):
    assert expected.get(name) == found.get(name), (name, expected.get(name), found.get(name))
print("ok", len(found))
