#!/usr/bin/env python3
"""Makes the simulator's factory keypad images of the PED (sim/pedimages): for every factory
directory the 28 key images ("0-0.png" .. "0-empty.png", "1-0.png" .. "1-empty.png") and the two
touch-button images "key-enter.png" and "key-cancel.png". Each is a plain 40x40 PNG: a flat
colour, a dark border and the key's label in a blocky 3x5 font. Run once; the output is committed.

    scripts/make_ped_keypad_images.py [OUT_DIR]
"""
import os
import struct
import sys
import zlib

FONT = {  # 3x5, rows top to bottom, bit 2 = left column
    "0": [7, 5, 5, 5, 7], "1": [2, 6, 2, 2, 7], "2": [7, 1, 7, 4, 7], "3": [7, 1, 7, 1, 7],
    "4": [5, 5, 7, 1, 1], "5": [7, 4, 7, 1, 7], "6": [7, 4, 7, 5, 7], "7": [7, 1, 1, 1, 1],
    "8": [7, 5, 7, 5, 7], "9": [7, 5, 7, 1, 7], "X": [5, 5, 2, 5, 5], "C": [7, 4, 4, 4, 7],
    "E": [7, 4, 7, 4, 7],
}
DIRS = ["w225/keypad_np", "w225/ada/keypad_num", "w225/normal/keypad_num", "rk71/keypad_num/ped"] + [
    "r34/keypad_ped/type%d" % i for i in range(6)]
KEYS = [(str(d), str(d)) for d in range(10)] + [("cancel", "X"), ("clear", "C"), ("enter", "E"), ("empty", "")]
SIZE = 40


def png(pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def image(label, fill):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            border = x < 2 or y < 2 or x >= SIZE - 2 or y >= SIZE - 2
            row += [40, 40, 40] if border else list(fill)
        rows.append(row)
    scale = 4
    x0 = (SIZE - 3 * scale * len(label) - scale * (len(label) - 1)) // 2
    y0 = (SIZE - 5 * scale) // 2
    for i, ch in enumerate(label):
        for r, bits in enumerate(FONT[ch]):
            for c in range(3):
                if bits & (4 >> c):
                    for dy in range(scale):
                        for dx in range(scale):
                            x = x0 + i * 4 * scale + c * scale + dx
                            rows[y0 + r * scale + dy][3 * x:3 * x + 3] = [0, 0, 0]
    return png(rows)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "sim", "pedimages")
    base = os.path.join(out, "usr", "share", "tm")
    for d in DIRS:
        os.makedirs(os.path.join(base, d), exist_ok=True)
        for s, fill in ((0, (230, 230, 230)), (1, (200, 220, 240))):
            for name, label in KEYS:
                with open(os.path.join(base, d, "%d-%s.png" % (s, name)), "wb") as f:
                    f.write(image(label, fill))
    for name, label, fill in (("key-enter.png", "E", (120, 200, 120)), ("key-cancel.png", "X", (220, 120, 120))):
        with open(os.path.join(base, name), "wb") as f:
            f.write(image(label, fill))


if __name__ == "__main__":
    main()
