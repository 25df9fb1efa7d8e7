#!/usr/bin/env python3
"""Writes the journal migration fixtures: an old wrapped F36.DAT (stored count 6, four
4,428-byte records tagged "SVER_1", record i holding bytes (i * 7 + k) & 0xFF after its tag)
and the F36V2.DAT it must become: the records oldest first (slot 6 mod 4 = 2 first), tagged
"SVER_2", each followed by 48 zero bytes, under a count of 4."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def old_record(i):
    body = bytes(((i * 7 + k) & 0xFF) for k in range(4428))
    return b"SVER_1\0" + body[7:]


slots = [5, 6, 3, 4]  # records 3 and 4 are the oldest: written before the ring wrapped
old = struct.pack("<H", 6) + b"".join(old_record(i) for i in slots)
new = struct.pack("<H", 4) + b"".join(
    b"SVER_2\0" + old_record(slots[(2 + n) % 4])[7:] + bytes(48) for n in range(4))
with open(os.path.join(here, "core3_F36.DAT"), "wb") as f:
    f.write(old)
with open(os.path.join(here, "core3_F36V2.DAT"), "wb") as f:
    f.write(new)
