#!/usr/bin/env python3
"""Writes the expected F21.DAT and F22.DAT (as hex, 32 bytes a line) of the charge-PIN golden
test: the list "HDR1;1111222233334444=SER001=12345;5555666677778888=SER002=67890" bought under an
MCI service of 20,000 rials (service code byte 0x15, group operator byte 7) by the purchase with
trace number "000123", reference "123456789012" and date 261213, on terminal "12345678"."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def text(s, width):
    b = s.encode()
    assert len(b) < width
    return b + bytes(width - len(b))


tag = text("SVER_1", 7) + bytes(13)
batch = (tag + struct.pack("<I", 0) + text("000123", 8) + struct.pack("<HH", 2, 2) +
         bytes([1, 0, 0, 0]) + struct.pack("<I", 261213) + text("123456789012", 16))
assert len(batch) == 60


def pin(p, serial, code):
    r = (tag + struct.pack("<I", 0) + struct.pack("<h", 1) + text(p, 30) + text(serial, 30) +
         text("HDR1", 20) + bytes([0, 0]) + struct.pack("<I", 0) + text("000123", 8) +
         struct.pack("<h", 1) + bytes(2) + text(code.rjust(20, "0"), 21) +
         text("123456789012", 16)[:15] + struct.pack("<I", 0) + text("12345678", 12) +
         struct.pack("<I", 7) + struct.pack("<I", 0x15))
    assert len(r) == 184
    return r


f21 = struct.pack("<H", 1) + batch
f22 = struct.pack("<H", 2) + pin("1111222233334444", "SER001", "12345") + \
    pin("5555666677778888", "SER002", "67890")
for name, data in (("core3_F21.hex", f21), ("core3_F22.hex", f22)):
    with open(os.path.join(here, name), "w") as f:
        for i in range(0, len(data), 32):
            f.write(data[i:i + 32].hex() + "\n")
