#!/usr/bin/env python3
"""Writes a charge-wallet journal ring ("F25V2.DAT": a little-endian 16-bit count of records
written, then 200 slots of 1,476 bytes, oldest first) from a JSON list of records, placing the
fields by their byte offsets, independently of the terminal's code.

    mkwallet.py OUT ROWS.json

One object a record, oldest first, with any of these keys (defaults in brackets): day YYMMDD
[250312], time hhmm [1000], code ["300000"], amount ["1000"], second (the profit, or the paid
amount, at byte 82) [amount], rrn [""], trace [""], credit (byte 20) [0].
"""
import json
import struct
import sys

RECORD = 1476
RING = 200


def put_text(rec, offset, width, text):
    data = text.encode("ascii")[: width - 1]
    rec[offset:offset + len(data)] = data


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def wallet_record(row):
    rec = bytearray(RECORD)
    put_text(rec, 0, 7, "SVER_2")
    day, hhmm = row.get("day", 250312), row.get("time", 1000)
    amount = row.get("amount", "1000")
    rec[20] = row.get("credit", 0)
    put_text(rec, 21, 5, "0200")
    put_text(rec, 26, 7, row.get("trace", ""))
    put_text(rec, 49, 13, row.get("rrn", ""))
    put_text(rec, 62, 7, row.get("code", "300000"))
    put_text(rec, 69, 13, amount)
    put_text(rec, 82, 13, row.get("second", amount))
    rec[95:101] = bytes([bcd(day // 10000), bcd(day // 100 % 100), bcd(day % 100), bcd(hhmm // 100),
                         bcd(hhmm % 100), 0])
    rec[155:157] = b"00"
    struct.pack_into("<I", rec, 1420, day)
    return bytes(rec)


def main():
    out, rows = sys.argv[1], json.load(open(sys.argv[2]))
    ring = [bytes(RECORD)] * min(len(rows), RING)
    for n, row in enumerate(rows):
        ring[n % RING] = wallet_record(row)
    with open(out, "wb") as f:
        f.write(struct.pack("<H", len(rows)))
        for rec in ring:
            f.write(rec)


if __name__ == "__main__":
    main()
