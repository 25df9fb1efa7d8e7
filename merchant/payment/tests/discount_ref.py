#!/usr/bin/env python3
"""Reference of the campaign discount, in exact arithmetic: reads rows "amount whole hundredths
minimum maximum" and prints the amount to pay of each (the discount's rule of the campaign step)."""
import sys
from fractions import Fraction


def pay(amount, whole, hundredths, minimum, maximum):
    pct = Fraction(whole) + Fraction(hundredths, 100)
    discount = Fraction(amount) * pct / 100
    if minimum != 0 or maximum != 0:
        if minimum != 0 and minimum > discount:
            discount = Fraction(minimum)
        if maximum != 0 and maximum < discount:
            discount = Fraction(maximum)
        if pct == 0 and minimum == maximum:
            discount = Fraction(minimum)
    rest = amount - discount
    if rest < 0:
        return 0
    return int(rest)  # int() truncates toward zero


for line in open(sys.argv[1]):
    a, w, h, mn, mx = (int(x) for x in line.split())
    print(pay(a, w, h, mn, mx))
