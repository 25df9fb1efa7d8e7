#!/usr/bin/env python3
"""What the journal report and the shift total report must select and add up, worked out on its
own from the ring files with struct and Python integers (no code of the terminal is used).

    report_expect.py journal JOURNAL KIND DAY [FROM TO] [--account ACC] [--multi]
    report_expect.py shifts JOURNAL SHIFTS DAY [--account ACC] [--multi]

DAY is the record day YYMMDD; FROM and TO the window "hh:mm" (journal by time); --account the
one settlement account chosen (all accounts otherwise); --multi when the terminal settles to
several accounts. The journal prints, newest record first:

    record RRN ACCOUNT_LINE     each printed record; ACCOUNT_LINE 1 when its block shows the
                                settlement account (the flag is set for the rest of the scan by
                                the first record with an account; the block names the account)
    count N
    totals TOTAL SUBSIDY PAID DISCOUNT SETTLEMENT FLAGS   (flags: subsidy, discount, settlement)
    account ACC COUNT TOTAL PAID DISCOUNT SETTLEMENT FLAGS  (per-account entries, first met first)

The shift total report prints its lines as the receipt does: "Shift Number: N" for each shift
with a section, its "Purchase Count" and "Purchase Sum", then "Shift Count: N" and the
all-shift "Purchase Count" and "Purchase Sum".
"""
import argparse
import struct

RECORD = 4476
RING = 2000
SHIFT = 80
SHIFTS = 50
KINDS = {1: ("300000", 0), 2: ("400000", 0), 3: ("000000", 0), 4: ("600000", 0), 7: ("370000", 0),
         10: ("350000", 0), 11: ("800000", 0), 12: ("000000", 11), 13: ("600000", 12), 14: ("900000", 0),
         15: ("000000", 15), 16: ("280000", 2)}


def text(rec, offset, width):
    return rec[offset:offset + width].split(b"\0", 1)[0].decode("latin-1")


def ring(path, size, slots):
    """The records held, newest first."""
    data = open(path, "rb").read()
    count = struct.unpack_from("<H", data, 0)[0]
    held = min(count, slots)
    newest = (count - 1) % slots
    at = [2 + ((newest - k) % slots) * size for k in range(held)]
    return [data[a:a + size] for a in at]


def num(t):
    return int(t) if t.isdigit() else 0


def pan_ok(rec):
    pan = text(rec, 2178, 20)
    return len(pan) > 6 and pan[6:8] != "65"


def has_account(rec):
    if rec[2218] == 0 or rec[2178] == 0:
        return False
    code, sub = text(rec, 61, 7), rec[2285]
    if code == "000000" and pan_ok(rec) and sub == 0:
        return True
    if (code == "600000" or rec[4428] == 1) and sub == 2:
        return True
    return code == "280000"


def journal(a):
    code, sub = KINDS[a.kind]
    per_account_kind = a.multi and a.kind in (3, 16)
    totals = [0] * 5  # total subsidy paid discount settlement
    flags = [0, 0, 0]
    accounts = {}  # account -> [count, total, paid, discount, settlement, discount flag, settlement flag]
    count, line = 0, 0
    window = None
    if a.window:
        f, t = a.window
        window = (int(f[:2]) * 60 + int(f[3:]), int(t[:2]) * 60 + int(t[3:]))
    for rec in ring(a.journal, RECORD, RING):
        rc = text(rec, 61, 7)
        if rc.startswith("600000") and rec[4420] == 13:
            continue
        if per_account_kind and a.account and has_account(rec) and text(rec, 2218, 30) != a.account:
            continue
        matches = (rc == code and pan_ok(rec) and rec[2285] == sub) or \
            (code == "600000" and (rc == "600000" or rec[4428] == 1) and rec[2285] == sub) or \
            (code == "600000" and rc == "600272") or (code == "900000" and rc == "900000")
        if not matches:
            continue
        if window:
            at = ((rec[2171] >> 4) * 10 + (rec[2171] & 15)) * 60 + (rec[2172] >> 4) * 10 + (rec[2172] & 15)
            if window[1] // 60 < window[0] // 60 or not window[0] <= at <= window[1]:
                continue
        if struct.unpack_from("<I", rec, 2252)[0] != a.day:
            continue
        amount, paid, settled = text(rec, 68, 13), text(rec, 81, 13), text(rec, 94, 13)
        subsidy = text(rec, 4442, 13)
        if rc == "600272":
            if rec[1006] == 0:
                totals[0] += num(amount)
                totals[2] += num(paid)
                if paid and paid != amount:
                    flags[1] = 1
                    totals[3] += num(amount) - num(paid)
        else:
            credit = rec[2285] == 2 or rc == "280000"
            totals[0] += num(amount)
            if credit:
                flags[0] = 1
                totals[1] += num(subsidy)
            totals[2] += num(paid)
            totals[4] += num(settled)
            if settled != amount:
                flags[2] = 1
            expected = num(paid) + num(subsidy) if credit else num(paid)
            if (str(expected) != amount if credit else paid != amount):
                flags[1] = 1
                totals[3] += num(amount) - expected
        count += 1
        if per_account_kind and not a.account and has_account(rec):
            e = accounts.setdefault(text(rec, 2218, 30)[:24], [0, 0, 0, 0, 0, 0, 0])
            e[0] += 1
            e[1] += num(amount)
            e[2] += num(paid)
            e[4] += num(settled)
            if paid != amount:
                e[3] += num(amount) - num(paid)
                e[5] = 1
            if settled != amount:
                e[6] = 1
        if a.multi and not a.account and has_account(rec):
            line = 1
        # The block shows the line when the flag is set and the record names an account.
        print("record %s %d" % (text(rec, 48, 13), line and len(text(rec, 2218, 30)) > 3))
    print("count %d" % count)
    print("totals %s %d%d%d" % (" ".join(str(v) for v in totals), *flags))
    for acc, e in accounts.items():
        print("account %s %d %d %d %d %d %d%d" % (acc, *e))


def amount_text(v):
    return "{:,}".format(v) + " IRR"


def shifts(a):
    kept = ring(a.shifts, SHIFT, SHIFTS)
    known = {struct.unpack_from("<H", r, 72)[0] for r in kept}
    slots = {}  # number -> [count, sum] of category 0, in the order first met
    all_count, all_sum = 0, 0
    for rec in ring(a.journal, RECORD, RING):
        t = text(rec, 2264, 6)
        n = int(t) if t.isdigit() else 0
        if n not in known or (text(rec, 61, 7).startswith("600000") and rec[4420] == 13):
            continue
        pan = text(rec, 2178, 20)
        if struct.unpack_from("<I", rec, 2252)[0] != a.day or n == 0 or len(pan) <= 6 or pan.startswith("65"):
            continue
        slot = slots.setdefault(n, [0, 0])
        code, sub = text(rec, 61, 7), rec[2285]
        category = 1 if sub == 2 or code == "280000" else 2 if sub == 11 else 3 if sub == 15 else 0
        if category != 2 and a.account and a.multi and has_account(rec) and text(rec, 2218, 30) != a.account:
            continue
        if category == 0:
            slot[0] += 1
            slot[1] += num(text(rec, 68, 13))
            all_count += 1
            all_sum += num(text(rec, 68, 13))
    for n, (c, s) in slots.items():
        rec = next((r for r in kept if struct.unpack_from("<H", r, 72)[0] == n and struct.unpack_from("<H", r, 74)[0] != 0
                    and (struct.unpack_from("<h", r, 76)[0] == 1 or r[50] != 0)), None)
        if rec is None:
            continue
        print("Shift Number: %d" % n)
        print("Purchase Count: %d" % c)
        print("Purchase Sum: %s" % amount_text(s))
    print("Shift Count: %d" % len(slots))
    print("Purchase Count: %d" % all_count)
    print("Purchase Sum: %s" % amount_text(all_sum))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    j = sub.add_parser("journal")
    j.add_argument("journal")
    j.add_argument("kind", type=int)
    j.add_argument("day", type=int)
    j.add_argument("window", nargs="*")
    s = sub.add_parser("shifts")
    s.add_argument("journal")
    s.add_argument("shifts")
    s.add_argument("day", type=int)
    for p in (j, s):
        p.add_argument("--account", default="")
        p.add_argument("--multi", action="store_true")
    a = ap.parse_args()
    if a.what == "journal":
        if a.window and len(a.window) != 2:
            ap.error("the window is FROM TO")
        journal(a)
    else:
        shifts(a)


if __name__ == "__main__":
    main()
