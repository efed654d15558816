#!/usr/bin/python3
"""Writes GIF files whose LZW streams use all 4,096 codes: 8-bit noise that fills the code table early.

  gif_full_table.py FOLDER

deferred.gif: once the table is full the encoder keeps sending 12-bit codes of the full table and no clear
code (a "deferred clear", which the GIF format allows); cleared.gif: the encoder assigns code 4095 and
then sends a clear code at 12 bits. Each is 96 x 64 pixels; its LZW stream is written here code by code.
"""
import random
import struct
import sys


def lzw(pixels, min_size, clear_when_full):
    clear, end = 1 << min_size, (1 << min_size) + 1
    def fresh():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_size + 1
    table, next_code, size = fresh()
    out, acc, bits = bytearray(), 0, 0
    def emit(code):
        nonlocal acc, bits
        acc |= code << bits
        bits += size
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    emit(clear)
    word = b""
    for p in pixels:
        longer = word + bytes([p])
        if longer in table:
            word = longer
            continue
        emit(table[word])
        if next_code >= (1 << size) and size < 12:
            size += 1
        if next_code < 4096:
            table[longer] = next_code
            next_code += 1
        if clear_when_full and next_code == 4096:
            emit(clear)
            table, next_code, size = fresh()
        word = bytes([p])
    emit(table[word])
    emit(end)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(path, clear_when_full):
    width, height = 96, 64
    random.seed(36)
    pixels = [random.randrange(256) if (x * y) % 5 else (x + 2 * y) % 256 for y in range(height) for x in range(width)]
    palette = b"".join(bytes([i, 255 - i, (i * 7) % 256]) for i in range(256))
    data = lzw(pixels, 8, clear_when_full)
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette)
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([8])
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00;"
    with open(path, "wb") as f:
        f.write(out)


gif(f"{sys.argv[1]}/deferred.gif", False)
gif(f"{sys.argv[1]}/cleared.gif", True)
