#!/usr/bin/python3
"""Writes the seed corpus of shell_key_fuzz: small 64-bit little-endian ELF files with a key section, with
none, and with the section count held in section 0.

make_shell_key_corpus.py FOLDER
"""
import os
import struct
import sys

KEY_TEXT = b"A" * 43 + b"=\n\0"  # 44 Base64 characters, a line feed and the NUL: 46 bytes


def elf(sections, extended=False):
    """sections: (name, type, bytes) after the null section; the names section is added last."""
    names = b"\0"
    offsets = []
    for name, _, _ in sections + [(b".shstrtab", 3, b"")]:
        offsets.append(len(names))
        names += name + b"\0"
    body = b""
    placed = []
    data_start = 64
    for (name, kind, content) in sections:
        placed.append((data_start + len(body), len(content)))
        body += content
    placed.append((data_start + len(body), len(names)))
    body += names
    table_offset = data_start + len(body)
    count = len(sections) + 2
    names_index = count - 1
    header = b"\x7fELF" + bytes([2, 1, 1, 0]) + b"\0" * 8
    header += struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0, 0, table_offset, 0, 64, 0, 0, 64,
                          0 if extended else count, 0xFFFF if extended else names_index)
    zero = struct.pack("<IIQQQQIIQQ", 0, 0, 0, 0, 0, count if extended else 0, names_index if extended else 0, 0, 0, 0)
    table = zero
    kinds = [kind for _, kind, _ in sections] + [3]
    for i, (offset, size) in enumerate(placed):
        table += struct.pack("<IIQQQQIIQQ", offsets[i], kinds[i], 0, 0, offset, size, 0, 0, 1, 0)
    return header + body + table


folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
seeds = {
    "key.elf": elf([(b".text", 1, b"\xc3"), (b".tamrik_bundle_key", 1, KEY_TEXT)]),
    "no_key.elf": elf([(b".text", 1, b"\xc3")]),
    "extended_count.elf": elf([(b".tamrik_bundle_key", 1, KEY_TEXT)], extended=True),
}
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
