#!/usr/bin/python3
"""Deterministic test data for the archive benchmarks.

  make_data.py tree DIR   a mixed tree of about 200 MB: many small text files, logs, CSV, source-like
                          files, some incompressible binaries and a few large files
  make_data.py file PATH  one mixed file of about 500 MB
"""
import os
import random
import sys

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but "
         "have an they you were her she there one all we their can has been if more when will would who so "
         "no archive folder entry deflate stream header record value index table query result window").split()


def text_block(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def csv_block(rng, size):
    out = []
    n = 0
    i = 0
    while n < size:
        line = f"{i},{rng.randint(0, 10**6)},{rng.choice(WORDS)},{rng.random():.6f},2026-0{rng.randint(1, 9)}-1{rng.randint(0, 9)}\n"
        out.append(line)
        n += len(line)
        i += 1
    return "".join(out).encode()[:size]


def mixed(rng, size, text, csv):
    """Text, tables and random bytes in pieces, like a real file set."""
    parts = []
    left = size
    while left > 0:
        piece = min(left, rng.randint(64 * 1024, 4 * 1024 * 1024))
        kind = rng.random()
        if kind < 0.45:
            start = rng.randint(0, len(text) - piece) if piece < len(text) else 0
            parts.append(text[start:start + piece])
        elif kind < 0.75:
            start = rng.randint(0, len(csv) - piece) if piece < len(csv) else 0
            parts.append(csv[start:start + piece])
        else:
            parts.append(rng.randbytes(piece))
        left -= len(parts[-1])
    return b"".join(parts)[:size]


def make_tree(root):
    rng = random.Random(20261215)
    text = text_block(rng, 8 * 1024 * 1024)
    csv = csv_block(rng, 8 * 1024 * 1024)
    total = 0
    for i in range(3000):  # small files, 1-40 KB
        folder = os.path.join(root, f"docs/d{i % 40:02d}/s{i % 7}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(1024, 40 * 1024)
        start = rng.randint(0, len(text) - size)
        with open(os.path.join(folder, f"note{i:04d}.txt"), "wb") as f:
            f.write(text[start:start + size])
        total += size
    for i in range(150):  # medium files, 100 KB - 1 MB
        folder = os.path.join(root, f"data/m{i % 10}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(100 * 1024, 1024 * 1024)
        with open(os.path.join(folder, f"table{i:03d}.csv"), "wb") as f:
            f.write(mixed(rng, size, text, csv))
        total += size
    os.makedirs(os.path.join(root, "media"), exist_ok=True)
    for i in range(20):  # already compressed media: random bytes
        size = rng.randint(200 * 1024, 2 * 1024 * 1024)
        with open(os.path.join(root, f"media/photo{i:02d}.jpg"), "wb") as f:
            f.write(rng.randbytes(size))
        total += size
    big = 200 * 1024 * 1024 - total
    for i, share in enumerate((0.5, 0.3, 0.2)):  # a few large files make up the rest
        with open(os.path.join(root, f"large{i}.bin"), "wb") as f:
            f.write(mixed(rng, int(big * share), text, csv))


def make_file(path):
    rng = random.Random(500)
    text = text_block(rng, 16 * 1024 * 1024)
    csv = csv_block(rng, 16 * 1024 * 1024)
    with open(path, "wb") as f:
        for _ in range(10):
            f.write(mixed(rng, 50 * 1024 * 1024, text, csv))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("tree", "file"):
        sys.exit(__doc__)
    (make_tree if sys.argv[1] == "tree" else make_file)(sys.argv[2])
