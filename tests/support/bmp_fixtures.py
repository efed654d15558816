#!/usr/bin/python3
"""Writes BMP files byte by byte, each beside the pixels it holds as RGBA (NAME.rgba, rows from the top).

  bmp_fixtures.py FOLDER

16-bit bit fields with an alpha mask, in each header that can give one: a4r4g4b4-v5.bmp (BITMAPV5HEADER),
a1r5g5b5-v4.bmp (BITMAPV4HEADER), a4r4g4b4-v3.bmp (the 56-byte BITMAPV3INFOHEADER) and
a4r4g4b4-alpha-bit-fields.bmp (BITMAPINFOHEADER with BI_ALPHABITFIELDS, the four masks after it); and
x4r4g4b4-v5.bmp, whose alpha mask is zero, so opaque. A channel of n bits with value v is v * 255 / (2^n - 1)
rounded, as the masks of the Windows bitmap headers define the channels.

OS/2 1.x bitmaps (12-byte header, three-byte palette entries) whose palette holds fewer entries than the
depth allows, the pixel rows starting at the file header's offset right after it: os2-8bit-16.bmp (8 bits,
16 entries) and os2-4bit-5.bmp (4 bits, 5 entries).
"""
import struct
import sys

WIDTH, HEIGHT = 5, 3
BI_BITFIELDS, BI_ALPHABITFIELDS = 3, 6


def file_header(pixels_at, size):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, pixels_at)


def rows(row_bytes):
    """The rows (given from the top) bottom-up, each padded to four bytes."""
    out = b""
    for row in reversed(row_bytes):
        out += row + b"\x00" * (-len(row) % 4)
    return out


def scaled(value, bits):
    return round(value * 255 / ((1 << bits) - 1)) if bits else 255


def sixteen_bit(path, header_size, compression, masks):
    """masks: (red, green, blue, alpha) as (shift, bits)."""
    values, rgba = [], b""
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            channel = [(x * 5 + y * 3 + k * 7) % (1 << bits) for k, (_, bits) in enumerate(masks)]
            unused = 0 if masks[3][1] else 0x5000  # bits outside every mask, which must not show
            row.append(sum(v << shift for v, (shift, _) in zip(channel, masks)) | unused)
            rgba += bytes(scaled(v, bits) for v, (_, bits) in zip(channel, masks))
        values.append(row)
    pixel_rows = rows([b"".join(struct.pack("<H", v) for v in row) for row in values])
    mask_words = [((1 << bits) - 1) << shift if bits else 0 for shift, bits in masks]
    info = struct.pack("<IiiHHIIiiII", header_size, WIDTH, HEIGHT, 1, 16, compression, len(pixel_rows), 2835, 2835, 0, 0)
    if header_size == 40:  # the masks follow the header
        extra = struct.pack("<IIII", *mask_words) if compression == BI_ALPHABITFIELDS else struct.pack("<III", *mask_words[:3])
    else:
        info += struct.pack("<IIII", *mask_words)
        info += b"\x00" * (header_size - len(info))  # colour space, end points, gamma (V4), intent and profile (V5)
        extra = b""
    pixels_at = 14 + len(info) + len(extra)
    data = info + extra + pixel_rows
    write(path, file_header(pixels_at, 14 + len(data)) + data, rgba)


def os2(path, bits, colours):
    palette = [(17 * i % 256, 255 - 40 * i % 256, 90 + 30 * i % 166) for i in range(colours)]
    indices = [[(x + 2 * y) % colours for x in range(WIDTH)] for y in range(HEIGHT)]
    def packed(row):
        per_byte = 8 // bits
        out = bytearray((len(row) + per_byte - 1) // per_byte)
        for x, i in enumerate(row):
            out[x // per_byte] |= i << (8 - bits * (1 + x % per_byte))
        return bytes(out)
    header = struct.pack("<IHHHH", 12, WIDTH, HEIGHT, 1, bits)
    table = b"".join(bytes([b, g, r]) for r, g, b in palette)
    pixels_at = 14 + len(header) + len(table)
    data = header + table + rows([packed(row) for row in indices])
    rgba = b"".join(bytes(palette[i]) + b"\xff" for row in indices for i in row)
    write(path, file_header(pixels_at, 14 + len(data)) + data, rgba)


def write(path, data, rgba):
    with open(path, "wb") as f:
        f.write(data)
    with open(path[:-4] + ".rgba", "wb") as f:
        f.write(rgba)


folder = sys.argv[1]
argb4444 = ((8, 4), (4, 4), (0, 4), (12, 4))
sixteen_bit(f"{folder}/a4r4g4b4-v5.bmp", 124, BI_BITFIELDS, argb4444)
sixteen_bit(f"{folder}/a1r5g5b5-v4.bmp", 108, BI_BITFIELDS, ((10, 5), (5, 5), (0, 5), (15, 1)))
sixteen_bit(f"{folder}/a4r4g4b4-v3.bmp", 56, BI_BITFIELDS, argb4444)
sixteen_bit(f"{folder}/a4r4g4b4-alpha-bit-fields.bmp", 40, BI_ALPHABITFIELDS, argb4444)
sixteen_bit(f"{folder}/x4r4g4b4-v5.bmp", 124, BI_BITFIELDS, ((8, 4), (4, 4), (0, 4), (12, 0)))
os2(f"{folder}/os2-8bit-16.bmp", 8, 16)
os2(f"{folder}/os2-4bit-5.bmp", 4, 5)
