#!/usr/bin/env python3
"""Writes data/ada_keypad.png: a 480x240 picture of a 3x4 keypad (a light cell with a dark frame
per key and a dark gap between keys), the face of the accessibility keyboard in the tests."""
import os
import struct
import zlib

W, H, COLS, ROWS = 480, 240, 3, 4


def pixel(x, y):
    cw, rh = W // COLS, H // ROWS
    c, r = x // cw, y // rh
    cx, cy = x - c * cw, y - r * rh
    m = min(rh // 9, cw // 9)
    if cx < m or cy < m or cx >= cw - m or cy >= rh - m:
        return (40, 40, 48)  # the gap between keys
    if cx < m + 3 or cy < m + 3 or cx >= cw - m - 3 or cy >= rh - m - 3:
        return (20, 60, 120)  # the key's frame
    shade = 200 + 4 * (r * COLS + c)
    return (shade, shade, 230)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\0" + bytes(v for x in range(W) for v in pixel(x, y)) for y in range(H))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "ada_keypad.png")
with open(out, "wb") as f:
    f.write(png)
