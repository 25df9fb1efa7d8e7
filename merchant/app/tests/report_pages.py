#!/usr/bin/env python3
"""The printed transaction report read back and compared with txn_report_expect.py's figures.

    report_pages.py printed CALLS_LOG FROM        the texts of the pages that reached the paper
                                                  (printer calls after line FROM; a page whose
                                                  start failed gives nothing), one a line
    report_pages.py records NAME PRINTED EXPECT   the record lines, in order, and the daily sums
    report_pages.py footer NAME PRINTED EXPECT    the footer's entries of the transaction journal
    report_pages.py wallet NAME PRINTED EXPECT    the charge-wallet footer and "Charge Prise Sum"
    report_pages.py listed DRAW_LOG FROM TITLE... the kinds list drawn after line FROM is TITLE...

A printed pair of texts (a label and its value) comes in either order (see pairs).
"""
import re
import sys

RECORD_LINE = re.compile(r"\|(\d{12})\|")
NUMBER = re.compile(r"^-?[\d,]+( IRR| Rls)?$")
LABEL = re.compile(r"(Count|Sum|sum)$")  # the labels of the sums and counts

JOURNAL_LABELS = {0: ("Purchase Count", "Purchase Sum"), 1: ("Credit Purchase Count", "Total Credit Purchase Sum"),
                  2: ("Multi Purpose Count", "Multi Purpose Sum"), 3: ("Purchase With ID Count", "Purchase With ID Sum"),
                  4: ("Charge Count", "Charge Sum"), 5: ("Topup Count", "Topup Sum"),
                  6: ("MultiCharge Count", "MultiCharge Sum"), 7: ("Bill Count", "Bill Sum"),
                  11: ("Payment Segment Count", "Payment Segment Sum"), 12: ("QR Purchase Count", "QR Purchase Sum"),
                  14: ("MAN Card Charge Count", "Charge MAN Card Sum")}
WALLET_LABELS = {1: ("Credit Charge Count", "Credit Charge Sum"), 2: ("Single Charge Count", "Single Charge Sum"),
                 3: ("Topup Count", "Topup Sum"), 4: ("Group Charge Count", "Group Charge Sum")}


def printed(calls, start):
    page, out = [], []
    for n, line in enumerate(open(calls, encoding="utf-8", errors="replace"), 1):
        if n <= start:
            continue
        m = re.search(r" merchantapp (prn\.text|OsPrnStart)\((.*)\) = (-?\d+)", line)
        if not m:
            continue
        if m.group(1) == "prn.text":
            page.append(bytes.fromhex(m.group(2)).decode("cp1256", errors="replace"))
        else:
            if m.group(3) == "0":
                out += page
            page = []
    return out


def read(path):
    return [l.rstrip("\n") for l in open(path)]


def pairs(got):
    """(label, value) of each label of a count or sum: its value is the number just before it when
    no label before took that one, else the number just after it ("" when neither is a number)."""
    texts = [t.strip() for t in got if t.strip()]
    taken, out = set(), []
    for i, t in enumerate(texts):
        if not LABEL.search(t):
            continue
        at = None
        if i > 0 and NUMBER.match(texts[i - 1]) and i - 1 not in taken:
            at = i - 1
        elif i + 1 < len(texts) and NUMBER.match(texts[i + 1]):
            at = i + 1
        if at is not None:
            taken.add(at)
        out.append((t, re.sub(r" (IRR|Rls)$", "", texts[at]) if at is not None else ""))
    return out


def value(got, label):
    """The number printed with the label (None when the label is not printed)."""
    return next((v for l, v in pairs(got) if l == label), None)


def expected(path):
    return [l.split() for l in open(path)]


def records(name, got, want):
    ok = True
    rrns = [m.group(1) for l in got for m in [RECORD_LINE.search(l)] if m]
    wanted = [w[1] for w in want if w[0] == "record"]
    if rrns != wanted:
        print("%s: record lines %s, the script %s" % (name, rrns, wanted))
        ok = False
    sums = [i for i, l in enumerate(got) if l.strip() == "Daily sum"]
    values = [v for l, v in pairs(got) if l == "Daily sum"]
    daily = ["{:,}".format(int(w[2])) for w in want if w[0] == "daily"]
    if values != daily:
        print("%s: daily sums %s, the script %s" % (name, values, daily))
        ok = False
    # Each day's sum before the next day's date line; the last after the last record line.
    lines = [i for i, l in enumerate(got) if RECORD_LINE.search(l)]
    head = next((i for i, l in enumerate(got) if l.strip() == "To Date"), -1)
    days = [i for i, l in enumerate(got) if i > head and re.fullmatch(r"\d{4}/\d\d/\d\d", l.strip())]
    if lines and sums and (len(days) != len(sums) or any(not days[k] < sums[k] for k in range(len(sums)))
                           or any(not sums[k] < days[k + 1] for k in range(len(sums) - 1)) or sums[-1] < lines[-1]):
        print("%s: daily sums at lines %s, date lines at %s, record lines at %s" % (name, sums, days, lines))
        ok = False
    return ok


def footer(name, got, want, labels):
    entries = {int(w[1]): (w[2], "{:,}".format(int(w[3]))) for w in want if w[0] == "entry"}
    ok = True
    for n, (count_label, sum_label) in labels.items():
        if n not in entries:
            if value(got, count_label) is not None:
                print("%s: entry %d printed, the script has none" % (name, n))
                ok = False
            continue
        printed_pair = (value(got, count_label), value(got, sum_label))
        if printed_pair != entries[n]:
            print("%s: entry %d printed %s, the script %s" % (name, n, printed_pair, entries[n]))
            ok = False
    return ok


def listed(draw_log, start, titles):
    names = ["All", "Charge Credit", "PIN Charge", "Topup Charge", "Multiple Charge"]
    seen = []
    for line in open(draw_log, encoding="utf-8", errors="replace").read().splitlines()[start:]:
        if " text " not in line:
            continue
        for t in re.findall(r'"([^"]*)"', line):
            t = re.sub(r"^\d\.\s?", "", t).strip()
            if t in names and t not in seen:
                seen.append(t)
    if seen != titles:
        print("listed %s, expected %s" % (seen, titles))
        return False
    return True


def main():
    what = sys.argv[1]
    if what == "printed":
        print("\n".join(printed(sys.argv[2], int(sys.argv[3]))))
        return 0
    if what == "listed":
        return 0 if listed(sys.argv[2], int(sys.argv[3]), sys.argv[4:]) else 1
    name, got, want = sys.argv[2], read(sys.argv[3]), expected(sys.argv[4])
    if what == "records":
        ok = records(name, got, want)
    elif what == "footer":
        ok = footer(name, got, want, JOURNAL_LABELS)
    else:
        ok = footer(name, got, want, WALLET_LABELS)
        profit = "{:,}".format(int(next(w[1] for w in want if w[0] == "profit")))
        if value(got, "Charge Prise Sum") != profit:
            print("%s: \"Charge Prise Sum\" %r, the script %s" % (name, value(got, "Charge Prise Sum"), profit))
            ok = False
    if not ok:
        print("---- printed:\n" + "\n".join(l for l in got if l.strip()))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
