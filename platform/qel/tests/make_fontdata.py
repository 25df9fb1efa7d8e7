#!/usr/bin/env python3
"""Writes bitmap font-data files (version 257, little-endian) and the picture that drawing
"ABCA" with the three-glyph font must give, computed here independently of the library.

usage: make_fontdata.py OUTDIR
Files: glyphs3.fnt, one.fnt, short12.fnt, count_past_end.fnt, offset_past.fnt, extent_past.fnt,
pitch_small.fnt, version256.fnt, expected.png (320x240, text at x 10, y 10, size 16, white)."""
import struct
import sys
import zlib

W, H = 320, 240


def glyph(code, x, y, w, h, advance, mono, pitch, rows):
    """A glyph: rows is a list of h strings of w characters, '#' inked."""
    data = bytearray()
    for r in rows:
        row = bytearray(pitch)
        for i, ch in enumerate(r):
            if ch != '#':
                continue
            if mono:
                row[i // 8] |= 0x80 >> (i % 8)  # most significant bit leftmost
            else:
                row[i] = 0xFF
        data += row
    return dict(code=code, x=x, y=y, w=w, h=h, advance=advance, mono=mono, pitch=pitch,
                rows=rows, data=bytes(data))


GLYPHS = [
    glyph(0x41, 1, 10, 10, 10, 12, 1, 2, [
        "##......##", "#.#....#.#", "#..#..#..#", "#...##...#", "#...##...#",
        "#..#..#..#", "#.#....#.#", "##......##", "#........#", "##########"]),
    glyph(0x42, 0, 12, 7, 12, 9, 0, 8, [
        "######.", "#.....#", "#.....#", "#.....#", "######.", "#.....#",
        "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "######."]),
    glyph(0x43, 1, 5, 5, 5, 0, 1, 1, ["#####", "#....", "#....", "#....", "#####"]),
]
TEXT = "ABCA"


def advance(g):
    return g["advance"] if g["advance"] else g["w"] + g["x"] + 1


def font_file(glyphs, version=257, count=None, patch=None):
    area = bytearray()
    table = bytearray()
    for g in glyphs:
        off = len(area)
        area += g["data"]
        table += struct.pack("<BBBBHBBB3sI", g["x"], g["y"], g["w"], g["h"], g["code"],
                             g["advance"], g["mono"], g["pitch"], b"\0\0\0", off)
    head = struct.pack("<IIBBH", version, len(glyphs) if count is None else count, 10, 16, 0)
    out = bytearray(head + table + area)
    if patch:
        patch(out)
    return bytes(out)


def png(path, pixels):
    raw = b"".join(b"\0" + bytes(pixels[y * W * 4:(y + 1) * W * 4]) for y in range(H))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def expected_picture():
    pixels = bytearray([0, 0, 0, 255] * (W * H))
    x0, y0, size = 10, 10, 16
    baseline = y0 + size - size // 6
    pen = x0
    by_code = {g["code"]: g for g in GLYPHS}
    for ch in TEXT:
        g = by_code[ord(ch)]
        for j, r in enumerate(g["rows"]):
            for i, c in enumerate(r):
                if c == '#':
                    px, py = pen + g["x"] + i, baseline - g["y"] + j
                    pixels[(py * W + px) * 4:(py * W + px) * 4 + 4] = bytes([255, 255, 255, 255])
        pen += advance(g)
    return pixels


def set_u32(off, value):
    return lambda b: b.__setitem__(slice(off, off + 4), struct.pack("<I", value))


def main(out):
    files = {
        "glyphs3.fnt": font_file(GLYPHS),
        "one.fnt": font_file(GLYPHS[1:2]),
        "short12.fnt": font_file([])[:12],
        "count_past_end.fnt": font_file(GLYPHS, count=1000),
        # glyph 2's bitmap offset (record at 12 + 16*2, offset field at +12) past the area
        "offset_past.fnt": font_file(GLYPHS, patch=set_u32(12 + 32 + 12, 100000)),
        # glyph 0's offset moved so that offset + pitch*h runs 1 byte past the area
        "extent_past.fnt": font_file(GLYPHS, patch=set_u32(
            12 + 12, len(b"".join(g["data"] for g in GLYPHS)) - 20 + 1)),
        # glyph 0: 1-bit, w 10 needs a pitch of 2
        "pitch_small.fnt": font_file(GLYPHS, patch=lambda b: b.__setitem__(12 + 8, 1)),
        "version256.fnt": font_file(GLYPHS, version=256),
    }
    for name, data in files.items():
        with open(f"{out}/{name}", "wb") as f:
            f.write(data)
    png(f"{out}/expected.png", expected_picture())
    widths = sum(advance({g["code"]: g for g in GLYPHS}[ord(c)]) for c in TEXT)
    print(widths)


if __name__ == "__main__":
    main(sys.argv[1])
