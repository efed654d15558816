#!/usr/bin/python3
"""Writes GIF files whose LZW streams are written here code by code.

  gif_lzw_fixtures.py FOLDER

Streams that use all 4,096 codes, 8-bit noise that fills the code table early: deferred.gif, where once the
table is full the encoder keeps sending 12-bit codes of the full table and no clear code (a "deferred clear",
which the GIF format allows), and cleared.gif, where the encoder assigns code 4095 and then sends a clear code
at 12 bits. Each is 96 x 64 pixels.

Streams of a 16-colour image whose LZW minimum code size is above 8, which the GIF format allows up to 11
(codes are at most 12 bits wide): wide9.gif and wide10.gif, whose codes start 10 and 11 bits wide and
grow; wide11.gif, whose codes are 12 bits wide from the first, with a deferred clear once its table of
2,046 free codes is full; wide11-cleared.gif, the same with a clear code whenever the table is full.
"""
import random
import struct
import sys


def lzw(pixels, min_size, clear_when_full):
    clear, end = 1 << min_size, (1 << min_size) + 1
    def fresh():
        return {(i,): i for i in range(clear)}, end + 1, min_size + 1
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
    word = ()
    for p in pixels:
        longer = word + (p,)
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
        word = (p,)
    emit(table[word])
    emit(end)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(path, clear_when_full, min_size=8, colours=256):
    width, height = 96, 64
    random.seed(36)
    pixels = [random.randrange(colours) if (x * y) % 5 else (x + 2 * y) % colours for y in range(height) for x in range(width)]
    table_bits = colours.bit_length() - 1
    palette = b"".join(bytes([i * 255 // (colours - 1), 255 - i * 255 // (colours - 1), (i * 7) % 256]) for i in range(colours))
    data = lzw(pixels, min_size, clear_when_full)
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF0 | (table_bits - 1), 0, 0) + palette)
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([min_size])
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00;"
    with open(path, "wb") as f:
        f.write(out)


gif(f"{sys.argv[1]}/deferred.gif", False)
gif(f"{sys.argv[1]}/cleared.gif", True)
for size in (9, 10):
    gif(f"{sys.argv[1]}/wide{size}.gif", False, size, 16)
gif(f"{sys.argv[1]}/wide11.gif", False, 11, 16)
gif(f"{sys.argv[1]}/wide11-cleared.gif", True, 11, 16)
