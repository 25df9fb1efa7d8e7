#!/usr/bin/env python3
"""What the transaction report of the menus must print, worked out on its own from the ring
files with struct and Python integers (no code of the terminal is used).

    txn_report_expect.py journal JOURNAL FROM TO [FROMTIME TOTIME]
    txn_report_expect.py wallet WALLET JOURNAL FROM TO --topup B --multi B --pin B

FROM and TO are record days YYMMDD; FROMTIME and TOTIME "hh:mm" (the by-time ids: the window
runs from FROMTIME on the first day to TOTIME on the last). The journal report, every kind:

    record RRN          each record line of the invoice, in print order (day, then heading, then time)
    count N             the records the report finds (a unit-based campaign payment among them)
    daily DAY SUM       the "Daily sum" of each day with a sum above zero (the settled amount when it
                        differs from the amount, else the paid amount; a unit-based campaign
                        payment adds nothing)
    entry N COUNT SUM   the footer's entries with records: N 0-14, SUM the sum of the amounts (a bill
                        adds only to its sum and count; a unit-based campaign payment to nothing)

The charge-wallet report (B: the permission bytes 766, 767, 768 as 0 or 1):

    filters TITLE|...   the kinds list
    entry N COUNT SUM   the footer's entries 1-4
    profit SUM          entry 13: the profit of the charge sales (never of a charge-credit payment)
"""
import argparse
import struct

RECORD, RING = 4476, 2000
WALLET, WALLET_RING = 1476, 200


def text(rec, offset, width):
    return rec[offset:offset + width].split(b"\0", 1)[0].decode("latin-1")


def ring(path, size, slots):
    """The records held, oldest first."""
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        return []
    count = struct.unpack_from("<H", data, 0)[0]
    held = min(count, slots)
    oldest = (count - held) % slots
    return [data[2 + ((oldest + k) % slots) * size:][:size] for k in range(held)]


def num(t):
    return int(t) if t.isdigit() else 0


def bcd(b):
    return (b >> 4) * 10 + (b & 15)


def in_range(day, hhmm, a):
    """The day inside FROM..TO; by time, the window's ends on the first and last day."""
    if not a.frm <= day <= a.to:
        return False
    if a.times:
        start = int(a.times[0].replace(":", ""))
        end = int(a.times[1].replace(":", ""))
        if day == a.frm and hhmm < start:
            return False
        if day == a.to and hhmm > end:
            return False
    return True


def heading(code, sub, pan_ok):
    """The invoice's heading number of a record (its sort key inside a day)."""
    if code == "000000":
        return {11: 11, 15: 15}.get(sub, 1) if pan_ok else 14
    table = {"280000": 2, "800000": 3, "300000": 4, "370000": 5, "400000": 6, "350000": 8,
             "120000": 9, "000001": 10, "900000": 13, "920000": 13}
    if code in ("600000", "600272"):
        return 12 if sub == 12 else 7
    return table.get(code, 14)


def entry(code, sub, pan):
    pan_ok = len(pan) > 6 and pan[6:8] != "65"
    if code == "000000":
        return {11: 2, 15: 14}.get(sub, 0) if pan_ok else 0
    if code == "800000":
        return 3
    if code == "300000":
        return 4
    if code == "370000":
        return 5
    if code == "350000" and pan_ok:
        return 6
    if code == "400000":
        return 7
    if code in ("600000", "600272"):
        return 11 if sub == 12 else 1 if sub == 2 else 8
    return {"280000": 1, "120000": 9, "000001": 10, "900000": 12, "920000": 12}.get(code, 13)


def journal(a):
    rows = []
    entries = {}
    for rec in ring(a.journal, RECORD, RING):
        code, sub = text(rec, 61, 7), rec[2285]
        # Charge-credit payments (service 13) belong to the charge-wallet report.
        if (code == "600000" or rec[4428] == 1) and rec[4420] == 13:
            continue
        day = struct.unpack_from("<I", rec, 2252)[0]
        hhmm = bcd(rec[2171]) * 100 + bcd(rec[2172])
        if not in_range(day, hhmm, a):
            continue
        amount, paid, settled = text(rec, 68, 13), text(rec, 81, 13), text(rec, 94, 13)
        pan = text(rec, 2178, 20)
        unit_based = code == "600272" and rec[1006] != 0
        key = (rec[2168], rec[2169], rec[2170], heading(code, sub, len(pan) > 6 and pan[6:8] != "65"),
               rec[2171], rec[2172], rec[2173])
        rows.append((key, day, text(rec, 48, 13), unit_based, code, amount, paid, settled))
        if not unit_based:
            e = entries.setdefault(entry(code, sub, pan), [0, 0])
            e[0] += 1
            e[1] += num(amount)
    rows.sort(key=lambda r: r[0])
    print("count %d" % len(rows))
    daily = {}
    for _, day, rrn, unit_based, code, amount, paid, settled in rows:
        if unit_based:
            continue
        print("record %s" % rrn)
        daily[day] = daily.get(day, 0) + num(settled if code != "600272" and settled != amount else paid)
    for day, total in daily.items():
        if total > 0:
            print("daily %d %d" % (day, total))
    for n in sorted(entries):
        print("entry %d %d %d" % (n, *entries[n]))


def wallet(a):
    titles = ["Charge Credit"]
    if a.pin:
        titles.append("PIN Charge")
    if a.topup:
        titles.append("Topup Charge")
    if a.multi:
        titles.append("Multiple Charge")
    if len(titles) > 1:
        titles.insert(0, "All")
    print("filters %s" % "|".join(titles))
    entries, profit = {}, 0
    for rec in ring(a.wallet, WALLET, WALLET_RING):
        code = text(rec, 62, 7)
        day = struct.unpack_from("<I", rec, 1420)[0]
        if not in_range(day, bcd(rec[98]) * 100 + bcd(rec[99]), a):
            continue
        if code in ("300000", "340000") and a.pin:
            n = 2
        elif code in ("370000", "371000") and a.topup:
            n = 3
        elif code in ("350000", "390000") and a.multi and rec[49] != 0:
            n = 4
        else:
            continue
        e = entries.setdefault(n, [0, 0])
        e[0] += 1
        e[1] += num(text(rec, 69, 13))
        profit += num(text(rec, 82, 13))
    for rec in ring(a.journal, RECORD, RING):
        code = text(rec, 61, 7)
        if not ((code == "600000" or rec[4428] == 1) and rec[4420] == 13):
            continue
        day = struct.unpack_from("<I", rec, 2252)[0]
        if not in_range(day, bcd(rec[2171]) * 100 + bcd(rec[2172]), a):
            continue
        e = entries.setdefault(1, [0, 0])
        e[0] += 1
        e[1] += num(text(rec, 68, 13))
    for n in sorted(entries):
        print("entry %d %d %d" % (n, *entries[n]))
    print("profit %d" % profit)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    j = sub.add_parser("journal")
    w = sub.add_parser("wallet")
    w.add_argument("wallet")
    for p in (j, w):
        p.add_argument("journal")
        p.add_argument("frm", type=int)
        p.add_argument("to", type=int)
        p.add_argument("times", nargs="*")
    for name in ("topup", "multi", "pin"):
        w.add_argument("--" + name, type=int, default=0)
    a = ap.parse_args()
    if a.times and len(a.times) != 2:
        ap.error("the window is FROMTIME TOTIME")
    journal(a) if a.what == "journal" else wallet(a)


if __name__ == "__main__":
    main()
