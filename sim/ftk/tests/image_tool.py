#!/usr/bin/python3
"""Reads image files the way an outside tool would, for the image tests.

  image_tool.py bmp FILE   -> header fields from the BMP file header and information header
  image_tool.py png FILE   -> size, depth, colour type, interlace, text chunks, RGBA pixels (hex)
  image_tool.py make OUT KIND  -> writes a small PNG of the given kind with pypng
"""
import struct
import sys

import png


def bmp(path):
    d = open(path, 'rb').read()
    (magic, size, r1, r2, offset) = struct.unpack_from('<2sIHHI', d, 0)
    (hsize, w, h, planes, bits, comp, isize, xr, yr, used, imp) = struct.unpack_from('<IiiHHIIiiII', d, 14)
    print('magic=%s filesize=%d size=%d reserved=%d,%d offset=%d header=%d width=%d height=%d '
          'planes=%d bits=%d compression=%d imagesize=%d res=%d,%d colours=%d,%d'
          % (magic.decode(), len(d), size, r1, r2, offset, hsize, w, h, planes, bits, comp, isize,
             xr, yr, used, imp))
    if bits == 1:
        print('palette=' + d[54:62].hex())
    print('pixels=' + d[offset:].hex())


def readpng(path):
    r = png.Reader(filename=path)
    w, h, rows, info = r.asRGBA8()
    px = b''.join(bytes(row) for row in rows)
    r = png.Reader(filename=path)
    texts = []
    for kind, data in r.chunks():
        if kind == b'tEXt':
            k, v = data.split(b'\0', 1)
            texts.append('%s=%s' % (k.decode(), v.decode()))
    r = png.Reader(filename=path)
    r.preamble()
    print('width=%d height=%d depth=%d colortype=%d interlace=%d' % (w, h, r.bitdepth, r.color_type, r.interlace))
    print('text=' + ';'.join(texts))
    print('pixels=' + px.hex())


def make(out, kind):
    # Pixels chosen so that every kind decodes to the same four RGBA pixels where it can.
    if kind == 'grey':
        png.Writer(2, 2, greyscale=True, bitdepth=8).write(open(out, 'wb'), [[0, 255], [128, 64]])
    elif kind == 'grey2':
        png.Writer(2, 2, greyscale=True, bitdepth=2).write(open(out, 'wb'), [[0, 3], [2, 1]])
    elif kind == 'greyalpha':
        png.Writer(2, 2, greyscale=True, alpha=True).write(open(out, 'wb'), [[0, 255, 255, 0], [128, 128, 64, 255]])
    elif kind == 'rgb16':
        png.Writer(2, 1, greyscale=False, bitdepth=16).write(open(out, 'wb'), [[65535, 0, 0, 0, 0, 65535]])
    elif kind == 'palette':
        # tRNS: the second palette entry is half transparent
        png.Writer(2, 1, palette=[(255, 0, 0, 255), (0, 0, 255, 128)], bitdepth=8).write(open(out, 'wb'), [[0, 1]])
    elif kind == 'rgba':
        png.Writer(2, 1, greyscale=False, alpha=True).write(open(out, 'wb'), [[1, 2, 3, 4, 250, 251, 252, 253]])
    elif kind == 'rgbtrns':
        png.Writer(2, 1, greyscale=False, transparent=(0, 255, 0)).write(open(out, 'wb'), [[0, 255, 0, 9, 8, 7]])
    elif kind == 'interlaced':
        png.Writer(3, 3, greyscale=False, interlace=True).write(open(out, 'wb'), [[i * 9 + j * 3 + k for j in range(3) for k in range(3)] for i in range(3)])
    else:
        raise SystemExit('unknown kind ' + kind)


if __name__ == '__main__':
    if sys.argv[1] == 'bmp':
        bmp(sys.argv[2])
    elif sys.argv[1] == 'png':
        readpng(sys.argv[2])
    else:
        make(sys.argv[2], sys.argv[3])
