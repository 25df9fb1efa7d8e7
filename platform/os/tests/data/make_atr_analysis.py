#!/usr/bin/env python3
"""Records what pcsc-tools' ATR_analysis (Debian package pcsc-tools) reads from the ATRs of its
own list, for the ATR reader's cross-check test (icc_atr_crosscheck_test.cpp).

    platform/os/tests/data/make_atr_analysis.py [COUNT] > platform/os/tests/data/atr_analysis.txt

One line per ATR: "<ATR hex>|<interface bytes>|<historical bytes>|<TCK>|<length verdict>", where the interface bytes
are "TA1=96 TD1=81 ..." in the order ATR_analysis prints them, and TCK is "tck" when it reports a
check byte, else "-"; the length verdict is "truncated" or "too-long" when ATR_analysis
reports one, else "ok". ATR_analysis runs with a private cache holding a fresh copy of the list, so
that it never tries to download a newer one.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

LIST = "/usr/share/pcsc/smartcard_list.txt"


def atrs(count):
    seen, out = set(), []
    for line in open(LIST, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if not re.fullmatch(r"3[BF]( [0-9A-F]{2})+", line) or line in seen:
            continue
        seen.add(line)
        out.append(line)
    return out[:count]


def analyse(atr, env):
    text = subprocess.run(["ATR_analysis", atr], env=env, capture_output=True, text=True).stdout
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    iface = re.findall(r"^\s+(T[ABCD])\((\d+)\) = ([0-9A-F]{2})", text, re.M)
    hist = re.search(r"^\+ Historical bytes: ?([0-9A-F ]*)$", text, re.M)
    tck = "tck" if re.search(r"^\+ TCK = ", text, re.M) else "-"
    # ATR_analysis's own verdict on the length: "truncated", "too-long" or "ok".
    note = "truncated" if "ATR is truncated" in text else "too-long" if "ATR is too long" in text else "ok"
    return "%s|%s|%s|%s|%s" % (atr, " ".join("%s%s=%s" % i for i in iface),
                               hist.group(1).strip() if hist else "", tck, note)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 600
    cache = tempfile.mkdtemp()
    try:
        shutil.copy(LIST, cache)  # fresh: ATR_analysis does not fetch a newer list
        env = dict(os.environ, XDG_CACHE_HOME=cache, HOME=cache)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for line in pool.map(lambda a: analyse(a, env), atrs(count)):
                print(line)
    finally:
        shutil.rmtree(cache)


main()
