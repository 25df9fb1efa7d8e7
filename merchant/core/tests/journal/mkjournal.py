#!/usr/bin/env python3
"""Writes a transaction journal ring ("F36V2.DAT") of mixed records for the report tests.

The fields are placed by their byte offsets in the 4,476-byte journal record and the ring layout
(a little-endian 16-bit count of records written, then the slots oldest first), independently of
the terminal's code.

    mkjournal.py OUT [--seed N] [--count N] [--dates N] [--first YYMMDD]

Records: every processing code the report knows and some it does not, sub-categories 0, 2, 11,
12, 15 and 20, service type 13 on some "600000" records, empty RRNs, card numbers with "65" as
their 7th and 8th digits, settlement accounts "ACC-A" and "ACC-B", unit bytes of "600272".
"""
import argparse
import random
import struct

RECORD = 4476
RING = 2000
CODES = ["000000", "800000", "300000", "370000", "400000", "280000", "600000", "600272", "350000",
         "120000", "000001", "900000", "920000", "555555"]
SUBS = [0, 0, 0, 2, 11, 12, 15, 20]


def put_text(rec, offset, width, text):
    data = text.encode("ascii")[: width - 1]
    rec[offset:offset + len(data)] = data


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def record(rng, index, first_day, dates):
    rec = bytearray(RECORD)
    put_text(rec, 0, 7, "SVER_2")
    code = rng.choice(CODES)
    day = first_day + rng.randrange(dates)
    hour, minute = rng.randrange(24), rng.randrange(60)
    amount = rng.randrange(1, 10 ** rng.choice([3, 6, 9, 12]))
    paid = amount if rng.random() < 0.7 else rng.randrange(0, amount + 1)
    settled = amount if rng.random() < 0.8 else rng.randrange(0, amount + 1)
    put_text(rec, 25, 7, "%06d" % index)
    put_text(rec, 41, 7, "%06d" % (index * 7 % 1000000))
    put_text(rec, 48, 13, "" if rng.random() < 0.1 else "%012d" % (index * 31))
    put_text(rec, 61, 7, code)
    put_text(rec, 68, 13, str(amount))
    put_text(rec, 81, 13, str(paid))
    put_text(rec, 94, 13, str(settled))
    rec[1006] = rng.choice([0, 0, 1, 3, 5])  # unit code: byte 4 of the campaign block at 1002
    rec[2168:2174] = bytes([bcd(day // 10000), bcd(day // 100 % 100), bcd(day % 100), bcd(hour), bcd(minute), 0])
    pan = "603799%02d%08d" % (rng.choice([12, 65]), index)
    put_text(rec, 2178, 20, pan)
    put_text(rec, 2218, 30, rng.choice(["", "ACC-A", "ACC-B"]))
    struct.pack_into("<I", rec, 2252, day)
    rec[2285] = rng.choice(SUBS)
    rec[4420] = 13 if code == "600000" and rng.random() < 0.3 else 0
    rec[4428] = 1 if rng.random() < 0.05 else 0
    coupon = rng.randrange(0, amount + 1) if rec[2285] == 2 or code == "280000" else 0
    put_text(rec, 4429, 13, str(amount))
    put_text(rec, 4442, 13, str(coupon))
    return rec


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=RING)
    ap.add_argument("--dates", type=int, default=30)
    ap.add_argument("--first", type=int, default=250301)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    count = min(a.count, RING)
    with open(a.out, "wb") as f:
        f.write(struct.pack("<H", count))
        for i in range(count):
            f.write(record(rng, i, a.first, a.dates))


if __name__ == "__main__":
    main()
