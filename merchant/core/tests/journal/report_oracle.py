#!/usr/bin/env python3
"""Applies the transaction report's rules to a journal ring on its own, with struct: which
records are listed, their order and the category sums.

    report_oracle.py JOURNAL MODE|FROM|TO|FROMTIME|TOTIME|FILTER|ACCOUNT ...

Each query as the receipt driver's "report" command takes it: MODE 0 by date and time of day, 1
by date only; FROM and TO are YYMMDD; the times "hh:mm"; FILTER 0 for every category; ACCOUNT
empty, or the settlement account that must match (records with an account only). Prints for each
query the line the driver's command prints:

    report RESULT count=N order=STAN,... sums=S0,...,S14 coupon=C,P,T
"""
import struct
import sys

RECORD = 4476
RING = 2000


def text(rec, offset, width):
    raw = rec[offset:offset + width]
    return raw.split(b"\0", 1)[0].decode("latin-1")


def category(rec):
    code, sub, flag = text(rec, 61, 7), rec[2285], rec[4428]
    if code == "000000":
        return sub or 1
    for c, k in (("800000", 3), ("300000", 4), ("370000", 5), ("400000", 6), ("280000", 2)):
        if code == c:
            return k
    if flag == 1 or code in ("600000", "600272"):
        return sub or 7
    if code == "350000":
        return None if not text(rec, 48, 13) else 8
    return {"120000": 9, "000001": 10, "900000": 13, "920000": 13}.get(code, 14)


def has_account(rec):
    if rec[2218] == 0:
        return False
    code, pan, kind = text(rec, 61, 7), text(rec, 2178, 20), rec[2285]
    if code == "000000" and len(pan) > 6 and not (len(pan) >= 8 and pan[6:8] == "65") and kind == 0:
        return True
    if (code == "600000" or rec[4428] == 1) and kind == 2:
        return True
    return code == "280000"


def in_time(day, hour, minute, to_day, th, tm, from_day, fh, fm):
    if from_day < day < to_day:
        return True
    if day == from_day and day != to_day:
        return (hour == fh and minute >= fm) or hour > fh
    if day == to_day and day != from_day:
        return (hour == th and minute <= tm) or hour < th
    if day == from_day == to_day and th >= fh:
        return ((hour == fh == th and fm <= minute <= tm) or (hour == fh and hour != th and minute >= fm)
                or (hour == th and hour != fh and minute <= tm) or fh < hour < th)
    return False


def main():
    data = open(sys.argv[1], "rb").read()
    count = struct.unpack_from("<H", data, 0)[0]
    held = min(count, RING)
    slots = [data[2 + i * RECORD:2 + (i + 1) * RECORD] for i in range(held)]
    for query in sys.argv[2:]:
        report(slots, count, *query.split("|"))


def report(slots, count, mode, from_day, to_day, from_time, to_time, flt, account):
    mode, from_day, to_day, flt = int(mode), int(from_day), int(to_day), int(flt)
    account = account or None
    fh, fm = int(from_time[:2]), int(from_time[3:5])
    th, tm = int(to_time[:2]), int(to_time[3:5])
    held = len(slots)
    newest = (count - 1) % RING
    sums = [0] * 15
    coupon = [0, 0]
    nodes = []  # built at the head: oldest first in the end
    for k in range(held):
        rec = slots[(newest - k) % RING]
        code = text(rec, 61, 7)
        if (code == "600000" or rec[4428] == 1) and rec[4420] == 13:
            continue
        if mode not in (0, 1):
            continue
        day = struct.unpack_from("<I", rec, 2252)[0]
        if day > to_day or day < from_day:
            continue
        if mode == 0:
            hour = (rec[2171] >> 4) * 10 + (rec[2171] & 15)
            minute = (rec[2172] >> 4) * 10 + (rec[2172] & 15)
            if not in_time(day, hour, minute, to_day, th, tm, from_day, fh, fm):
                continue
        cat = category(rec)
        if cat is None or (flt and flt != cat):
            continue
        if account is not None and has_account(rec) and text(rec, 2218, 30) != account:
            continue
        settled, amount = text(rec, 94, 13), text(rec, 68, 13)
        if code != "600272":
            if cat < 15:
                sums[cat] += int(settled or "0")
            if rec[2285] == 2 or code == "280000":
                coupon[0] += int(text(rec, 4442, 13) or "0")
                coupon[1] += int(settled or "0")
        elif rec[1006] == 0 and cat < 15:
            sums[cat] += int(amount or "0")
        nodes.insert(0, (bytes(rec[2168:2171]), cat, bytes(rec[2171:2174]), text(rec, 25, 7)))
    # The exchange sort: contents exchanged when a later node sorts before the current one.
    # Nodes of different dates never compare, so it runs over the positions of each date alone.
    by_date = {}
    for position, node in enumerate(nodes):
        by_date.setdefault(node[0], []).append(position)
    for positions in by_date.values():
        group = [nodes[p] for p in positions]
        for i in range(len(group)):
            for j in range(i + 1, len(group)):
                a, b = group[j], group[i]
                if a[1] < b[1] or (a[1] == b[1] and a[2] < b[2]):
                    group[i], group[j] = group[j], group[i]
        for p, node in zip(positions, group):
            nodes[p] = node
    result = 0 if nodes else -6
    print("report %d count=%d order=%s sums=%s coupon=%d,%d,%d" % (
        result, len(nodes), ",".join(n[3] for n in nodes), ",".join(str(s) for s in sums),
        coupon[0], coupon[1], coupon[0] + coupon[1]))


if __name__ == "__main__":
    main()
