#!/usr/bin/env python3
"""Writes a transaction journal ring ("F36V2.DAT") of mixed records for the report tests.

The fields are placed by their byte offsets in the 4,476-byte journal record and the ring layout
(a little-endian 16-bit count of records written, then the slots oldest first), independently of
the terminal's code.

    mkjournal.py OUT [--seed N] [--count N] [--dates N] [--first YYMMDD]
    mkjournal.py OUT --table ROWS.json [--shifts SHIFTS.json SHIFTS_OUT]

With --table the records come from a JSON list, oldest first, one object a record with any of
these keys (defaults in brackets): day YYMMDD [250312], time hhmm [1000], code ["000000"], sub [0],
pan ["6037991234567890"], amount, paid, settled ["1000"; paid and settled default to amount],
subsidy [""], account [""], shift [""], rrn [""], trace [""], terminal [""],
field48 (byte 1107) [""], service (byte 4420) [0], wallet (byte 4428) [0], unit (byte 1006) [0]. More rows than the ring holds are written as the terminal appends
them: slot (n mod 2,000), the count of records ever written in front. --shifts writes a shift
ring ("F31.DAT", 80-byte records, 50 slots) from a JSON list of objects with the keys start,
end, number, next, state, language, auto (defaults "", "", 0, 0, 2, 1, 2) the same way.

Records: every processing code the report knows and some it does not, sub-categories 0, 2, 11,
12, 15 and 20, service type 13 on some "600000" records, empty RRNs, card numbers with "65" as
their 7th and 8th digits, settlement accounts "ACC-A" and "ACC-B", unit bytes of "600272".
"""
import argparse
import json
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


def table_record(row):
    rec = bytearray(RECORD)
    put_text(rec, 0, 7, "SVER_2")
    day, hhmm = row.get("day", 250312), row.get("time", 1000)
    amount = row.get("amount", "1000")
    put_text(rec, 25, 7, row.get("trace", ""))
    put_text(rec, 32, 9, row.get("terminal", ""))
    put_text(rec, 48, 13, row.get("rrn", ""))
    put_text(rec, 61, 7, row.get("code", "000000"))
    put_text(rec, 68, 13, amount)
    put_text(rec, 81, 13, row.get("paid", amount))
    put_text(rec, 94, 13, row.get("settled", amount))
    put_text(rec, 1107, 1000, row.get("field48", ""))
    rec[1006] = row.get("unit", 0)
    rec[2168:2174] = bytes([bcd(day // 10000), bcd(day // 100 % 100), bcd(day % 100), bcd(hhmm // 100),
                            bcd(hhmm % 100), 0])
    put_text(rec, 2178, 20, row.get("pan", "6037991234567890"))
    put_text(rec, 2218, 30, row.get("account", ""))
    struct.pack_into("<I", rec, 2252, day)
    put_text(rec, 2264, 6, row.get("shift", ""))
    rec[2285] = row.get("sub", 0)
    rec[4420] = row.get("service", 0)
    rec[4428] = row.get("wallet", 0)
    put_text(rec, 4442, 13, row.get("subsidy", ""))
    return bytes(rec)


def shift_record(row):
    rec = bytearray(80)
    put_text(rec, 0, 20, "SVER_1")
    put_text(rec, 28, 22, row.get("start", ""))
    put_text(rec, 50, 22, row.get("end", ""))
    struct.pack_into("<HHh", rec, 72, row.get("number", 0), row.get("next", 0), row.get("state", 2))
    rec[78], rec[79] = row.get("language", 1), row.get("auto", 2)
    return bytes(rec)


def write_ring(path, records, size, slots):
    """The records appended one by one: slot (n mod slots); the count folds past 65,535."""
    ring = [bytes(size)] * min(len(records), slots)
    for n, rec in enumerate(records):
        ring[n % slots] = rec
    count = len(records)
    if count > 65535:
        count = slots + count % slots
    with open(path, "wb") as f:
        f.write(struct.pack("<H", count))
        for rec in ring:
            f.write(rec)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table")
    ap.add_argument("--shifts", nargs=2, metavar=("SHIFTS", "OUT"))
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=RING)
    ap.add_argument("--dates", type=int, default=30)
    ap.add_argument("--first", type=int, default=250301)
    a = ap.parse_args()
    if a.table:
        write_ring(a.out, [table_record(r) for r in json.load(open(a.table))], RECORD, RING)
        if a.shifts:
            write_ring(a.shifts[1], [shift_record(r) for r in json.load(open(a.shifts[0]))], 80, 50)
        return
    rng = random.Random(a.seed)
    count = min(a.count, RING)
    with open(a.out, "wb") as f:
        f.write(struct.pack("<H", count))
        for i in range(count):
            f.write(record(rng, i, a.first, a.dates))


if __name__ == "__main__":
    main()
