#!/usr/bin/env python3
"""Bill ID / payment ID rule, written from the rule alone, as the reference of the bill tests.

bill_ref.py gen N M SEED: prints N valid pairs, then M pairs with one digit changed, one
"BILL PAY VERDICT" line each (VERDICT 0 accepted, 255 refused)."""
import random
import sys


def check(digits):
    total, w = 0, 2
    for ch in reversed(digits):
        total += int(ch) * w
        w = 2 if w == 7 else w + 1
    r = total % 11
    return '0' if r < 2 else str(11 - r)


def verdict(bill, pay):
    if not (bill.isdigit() and pay.isdigit()) or len(bill) < 6 or len(bill) > 13 or len(pay) > 13:
        return 255
    if bill[-1] != check(bill[:-1]):
        return 255
    if len(pay) <= 4:
        return 255
    if len(pay) == 5:
        pay = '0' + pay
    if pay[-2] != check(pay[:-2]):
        return 255
    return 0 if pay[-1] == check(bill + pay[:-1]) else 255


def make(rng):
    body = str(rng.randint(1, 9)) + ''.join(rng.choice('0123456789') for _ in range(rng.randint(3, 10)))
    body += str(rng.randint(1, 9))  # the type digit
    bill = body + check(body)
    amount = str(rng.randint(1, 9999999))
    pay = amount + ''.join(rng.choice('0123456789') for _ in range(2))
    pay = pay + check(pay)
    pay = pay + check(bill + pay)
    return bill, pay[-13:] if len(pay) > 13 else pay


def main():
    if len(sys.argv) == 5 and sys.argv[1] == 'gen':
        n, m, rng = int(sys.argv[2]), int(sys.argv[3]), random.Random(int(sys.argv[4]))
        valid = []
        while len(valid) < n:
            b, p = make(rng)
            if verdict(b, p) == 0:
                valid.append((b, p))
        for b, p in valid:
            print(b, p, 0)
        for _ in range(m):
            b, p = rng.choice(valid)
            which = rng.randint(0, 1)
            s = list(b if which == 0 else p)
            i = rng.randrange(len(s))
            s[i] = rng.choice([c for c in '0123456789' if c != s[i]])
            if which == 0:
                b = ''.join(s)
            else:
                p = ''.join(s)
            print(b, p, verdict(b, p))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
