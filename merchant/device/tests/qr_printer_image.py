#!/usr/bin/env python3
"""The printer image of a QR code, from qrencode's own drawing of the symbol.

    qr_printer_image.py TEXT SCALE   ->  the image's bytes in hex on one line

qrencode -8 -l M -m 0 -t ASCII draws each module as two characters ('#' dark). The image is a
row count (modules x scale), then per dot row its length in bytes (big-endian, 2 bytes) and the
dots, 8 a byte, most significant first, each module repeated scale times both ways."""
import subprocess
import sys

text, scale = sys.argv[1], int(sys.argv[2])
art = subprocess.run(["qrencode", "-8", "-l", "M", "-m", "0", "-t", "ASCII", text],
                     check=True, capture_output=True, text=True).stdout
rows = [line[0::2] for line in art.splitlines() if line.strip()]
width = len(rows[0])
row_bytes = (width * scale + 7) // 8
out = bytearray([len(rows) * scale & 0xFF])
for modules in rows:
    dots = bytearray(row_bytes)
    for x, m in enumerate(modules):
        if m == "#":
            for s in range(scale):
                d = x * scale + s
                dots[d // 8] |= 0x80 >> (d % 8)
    line = bytes([row_bytes >> 8, row_bytes & 0xFF]) + bytes(dots)
    out += line * scale
print(out.hex())
