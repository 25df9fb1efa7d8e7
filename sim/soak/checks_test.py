#!/usr/bin/env python3
"""The soak's checks on small hand-made days: each fault of the money, receipt and secret
invariants is caught, and a sound day passes. And the driving: the hub's requests on its socket
as simctl makes them, and what the waits read from the draw log, the call log and the ledger."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402


def hx(text):
    return text.encode().hex()


def msg(direction, mti, mac=1, **fields):
    return {"dir": direction, "mti": mti, "mac": mac,
            "fields": {k[1:]: hx(v) for k, v in fields.items()}}


def buy(stan, amount, code="00", rrn=None, answered=True, time="103000"):
    """A 0200 and, when answered, its 0210."""
    out = [msg("in", "0200", f11=stan, f4="%012d" % amount, f12=time, f13="0312")]
    if answered:
        out.append(msg("out", "0210", f11=stan, f39=code, f37=rrn or "%012d" % int(stan), f12=time, f13="0312"))
    return out


def advice(stan, ok=True, mac=1, time="103000"):
    return [msg("in", "0220", f11=stan, f12=time, f13="0312"),
            msg("out", "0230", mac=mac, f11=stan, f39="00" if ok else "96")]


def reversal(stan, time="103000"):
    return [msg("in", "0420", f11="9" + stan[1:], f90="0200" + stan + "0312" + time + "0" * 22),
            msg("out", "0430", f11="9" + stan[1:], f39="00")]


def rec(stan, amount, rrn=None):
    return {"mti": "0210", "stan": stan, "rrn": rrn or "%012d" % int(stan), "amount": str(amount)}


class Money(unittest.TestCase):
    CASES = [
        # name, ledger, journal, actions, what the problems name (none: the day is sound)
        ("advised", buy("000001", 5000) + advice("000001"), [rec("000001", 5000)], [(1, ["000001"])], None),
        ("reversed", buy("000002", 5000) + reversal("000002"), [], [(1, ["000002"])], None),
        ("declined, no advice", buy("000003", 5000, code="55"), [], [(1, ["000003"])], None),
        ("unanswered and reversed", buy("000004", 5000, answered=False) + reversal("000004"), [],
         [(1, ["000004"])], None),
        ("approved, never settled", buy("000005", 5000), [], [(1, ["000005"])], "neither advised nor reversed"),
        ("approved, advised and reversed", buy("000006", 5000) + advice("000006") + reversal("000006"),
         [rec("000006", 5000)], [(1, ["000006"])], "advised and reversed"),
        ("advice refused by the switch", buy("000007", 5000) + advice("000007", ok=False), [rec("000007", 5000)],
         [(1, ["000007"])], "neither advised nor reversed"),
        ("advice answer with a bad MAC", buy("000008", 5000) + advice("000008", mac=0), [rec("000008", 5000)],
         [(1, ["000008"])], "neither advised nor reversed"),
        ("advice for a decline", buy("000009", 5000, code="51") + advice("000009"), [], [(1, ["000009"])],
         "did not approve"),
        ("journal misses a kept purchase", buy("000010", 5000) + advice("000010"), [], [(1, ["000010"])],
         "missing [('000000000010', 5000)]"),
        ("journal keeps a reversed purchase", buy("000011", 5000) + reversal("000011"), [rec("000011", 5000)],
         [(1, ["000011"])], "extra [('000000000011', 5000)]"),
        ("journal amount differs", buy("000012", 5000) + advice("000012"), [rec("000012", 5500)],
         [(1, ["000012"])], "missing"),
        ("one customer, two kept purchases",
         buy("000013", 5000) + advice("000013") + buy("000014", 5000, time="103100") + advice("000014", time="103100"),
         [rec("000013", 5000), rec("000014", 5000)], [(1, ["000013", "000014"])], "customer action 1"),
    ]

    def test_timing_faults(self):
        """An answer only held back (delay, release, go) may come in the terminal's time: taken
        and advised, or reversed, it is settled; its bytes spoiled, it never counts."""
        def late(fault, mac=1):
            lines = buy("000020", 5000)
            lines[1] = dict(lines[1], fault=fault, mac=mac)
            return lines
        cases = [
            ("delayed, taken and advised", late("delay") + advice("000020"), [rec("000020", 5000)], None),
            ("delayed, reversed", late("delay") + reversal("000020"), [], None),
            ("delayed, neither", late("delay"), [], "neither advised nor reversed"),
            ("released, taken and advised", late("release") + advice("000020"), [rec("000020", 5000)], None),
            ("delayed and its MAC spoiled, advised", late("bad_mac+delay", mac=0) + advice("000020"),
             [rec("000020", 5000)], "whose answer never reached the terminal intact"),
        ]
        for name, ledger, journal, want in cases:
            with self.subTest(name):
                bad, _ = soak.money_problems(ledger, journal, [(1, ["000020"])])
                if want is None:
                    self.assertEqual(bad, [])
                else:
                    self.assertTrue(any(want in b for b in bad), bad)

    def test_cases(self):
        for name, ledger, journal, actions, want in self.CASES:
            with self.subTest(name):
                bad, kept = soak.money_problems(ledger, journal, actions)
                if want is None:
                    self.assertEqual(bad, [])
                else:
                    self.assertTrue(any(want in b for b in bad), bad)

    def test_journal_ring_keeps_the_newest(self):
        ledger = buy("000001", 5000) + advice("000001") + buy("000002", 7000) + advice("000002")
        actions = [(1, ["000001"]), (2, ["000002"])]
        bad, kept = soak.money_problems(ledger, [rec("000002", 7000)], actions, ring=1)
        self.assertEqual(bad, [])
        self.assertEqual(kept, {"000000000001", "000000000002"})
        bad, _ = soak.money_problems(ledger, [rec("000001", 5000)], actions, ring=1)
        self.assertTrue(any("missing [('000000000002', 7000)]" in b for b in bad), bad)

    def test_records_a_damaged_journal_lost(self):
        """Records cut off by a damaged journal are the fault's, gone or back in part; the others
        are still owed."""
        ledger = buy("000001", 5000) + advice("000001") + buy("000002", 7000) + advice("000002")
        actions = [(1, ["000001"]), (2, ["000002"])]
        lost = {"000000000001"}
        for journal in ([rec("000002", 7000)], [rec("000001", 5000), rec("000002", 7000)]):
            bad, _ = soak.money_problems(ledger, journal, actions, lost=lost)
            self.assertEqual(bad, [])
        bad, _ = soak.money_problems(ledger, [], actions, lost=lost)
        self.assertTrue(any("missing [('000000000002', 7000)]" in b for b in bad), bad)

    def test_kept_rrns_are_the_advised_ones(self):
        ledger = buy("000001", 5000) + advice("000001") + buy("000002", 7000) + reversal("000002")
        _, kept = soak.money_problems(ledger, [rec("000001", 5000)], [(1, ["000001"]), (2, ["000002"])])
        self.assertEqual(kept, {"000000000001"})


BIN = os.environ.get("SOAK_BIN", "")
HAVE_PEER = all(os.access(os.path.join(BIN, p), os.X_OK) for p in ("simhub", "switchpeer", "hostdrv", "posdat"))
CARD, CARD_PIN = "6037991234567890", "4826"


class RealSwitch:
    """The switch peer and the test driver of the host link on a terminal root of their own: a
    LAN link to the peer, terminal "12345678", the test keys, a frozen clock. The ledger lines
    the checks read are the peer's own."""

    def __init__(self, d):
        self.root = os.path.join(d, "root")
        self.env = dict(os.environ, TERMINAL_ROOT=self.root)
        self.procs = []
        os.makedirs(os.path.join(self.root, "data"))
        self.procs.append(subprocess.Popen([os.path.join(BIN, "simhub"), "--root", self.root],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env))
        sock = os.path.join(self.root, "sim/hub.sock")
        end = soak.now_real() + 20
        while soak.now_real() < end:
            try:
                if soak.hub_request(sock, ["ping"], timeout=2)[0]:
                    break
            except soak.DayError:
                time.sleep(0.01)
        cfg = bytearray(772)

        def put(off, text):
            cfg[off:off + len(text)] = text.encode()
        cfg[584], cfg[70], cfg[94], cfg[410], cfg[709] = 1, 2, 2, 2, 1
        for off, text in ((72, "192.168.001.010"), (88, "8000"), (96, "192.168.001.020"), (112, "255.255.255.000"),
                          (128, "192.168.001.001"), (384, "192.168.001.010"), (400, "8000"),
                          (412, "192.168.001.020"), (428, "255.255.255.000"), (444, "192.168.001.001"),
                          (585, "12345678"), (626, "581672041"), (58, "0003"), (63, "0004")):
            put(off, text)
        cfg[608], cfg[609] = 364 & 0xFF, 364 >> 8
        self.write("F2.DAT", bytes(cfg))
        self.write("F3.DAT", b"000122\0")
        self.write("F1.DAT", bytes.fromhex("ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                                           "e327a4a062c75b179123193206871280ca4a108aab086ecb"))
        for font in ("/usr/font/zunfont.ttf", "/data/opt/fonts/kibtahoma.ttf", "/usr/font/tm_font"):
            os.makedirs(os.path.dirname(self.root + font), exist_ok=True)
            shutil.copyfile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", self.root + font)
        for c in ("screen model keypad320 32", "time set 2025-03-12T10:30:00", "time freeze"):
            self.ctl(c)
        self.peer = None

    def write(self, name, data):
        with open(os.path.join(self.root, "data", name), "wb") as f:
            f.write(data)

    def ctl(self, line):
        ok, body = soak.hub_request(os.path.join(self.root, "sim/hub.sock"), line.split())
        if not ok:
            raise AssertionError("simctl %s: %s" % (line, body))
        return body

    def rules(self, *rules):
        """The peer (started again) with these script rules and the card's PIN."""
        if self.peer:
            self.peer.kill()
            self.peer.wait()
        ports = os.path.join(self.root, "sim/switch/ports")
        if os.path.exists(ports):
            os.remove(ports)
        script = os.path.join(self.root, "script.json")
        with open(script, "w") as f:
            json.dump({"pins": {CARD: CARD_PIN}, "rules": list(rules)}, f)
        self.peer = subprocess.Popen([os.path.join(BIN, "switchpeer"), "--script", script],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        if not soak.until(20, lambda: os.path.exists(ports)):
            raise AssertionError("the switch peer did not start")
        for line in open(ports):
            kind, port = line.split()
            if kind == "lan":
                self.ctl("net map 192.168.1.10:8000 127.0.0.1:" + port)

    def drv(self, *args):
        r = subprocess.run([os.path.join(BIN, "hostdrv")] + list(args), env=self.env, capture_output=True,
                           text=True, timeout=60)
        return r.stdout

    def ledger(self):
        path = os.path.join(self.root, "sim/switch/ledger.jsonl")
        if not os.path.exists(path):
            return []
        return [json.loads(line) for line in open(path) if line.strip()]

    def stores(self):
        return soak.store_problems(os.path.join(self.root, "data"))

    def journal(self):
        t = soak.Terminal("/repo", BIN, self.root)
        t.data = os.path.join(self.root, "data")
        return soak.read_journal(t)

    def close(self):
        """The peer killed; the hub stopped as the test support stops it (SIGTERM: it ends the
        services it started), killed when it does not end."""
        if self.peer:
            self.peer.kill()
            self.peer.wait()
        for p in self.procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@unittest.skipUnless(HAVE_PEER, "SOAK_BIN names no build with simhub, switchpeer, hostdrv and posdat")
class FromTheRealSwitch(unittest.TestCase):
    """The checks on days the real switch peer logged: a purchase settled by the host link's
    settlement routine (hostdrv), then its stores sent (drain), under a planted fault. Each row:
    the rules, whether the stores are drained after, and what the checks find."""

    def day(self, rules, drain=(), amount="125000"):
        """A purchase under RULES, then, unless DRAIN is None, its stores sent under the rules
        DRAIN (at most three passes)."""
        with private_dir() as d:
            sw = RealSwitch(d)
            try:
                sw.rules(*rules)
                out = sw.drv("--journal", "purchase", CARD, amount, CARD_PIN)
                if drain is not None:
                    sw.rules(*drain)
                    for _ in range(3):
                        sw.drv("drain")
                        if not sw.stores():
                            break
                ledger = sw.ledger()
                stans = [soak.field_of(m, "11") for m in ledger if m["dir"] == "in" and m.get("mti") == "0200"]
                bad, _ = soak.money_problems(ledger, sw.journal(), [(1, stans)])
                return {"ledger": ledger, "money": bad, "amounts": soak.amount_problems(ledger),
                        "requests": soak.request_problems(ledger), "stores": sw.stores(), "drv": out}
            finally:
                sw.close()

    def test_rows(self):
        rows = [
            # name, the purchase's rules, the drain's rules (None: no drain), {check: what its
            # problems name (None: none)}
            ("sound", [], [], {"money": None, "amounts": None, "requests": None, "stores": None}),
            ("field 6 equal to field 4", [{"mti": "0200", "copy": {"6": "4"}}], [],
             {"money": None, "amounts": None, "stores": None}),
            ("a partial approval: field 6 below field 4", [{"mti": "0200", "set": {"6": "000000100000"}}], [],
             {"money": None, "amounts": None, "stores": None}),
            ("the advice answer's MAC wrong, then sent again", [{"mti": "0220", "action": "bad_mac"}], [],
             {"money": None, "stores": None}),
            ("the advice answer's MAC wrong, not sent again", [{"mti": "0220", "action": "bad_mac"}], None,
             {"money": "neither advised nor reversed", "stores": "F35.DAT slot 0 in use"}),
            ("the purchase's answer cut, reversed", [{"mti": "0200", "action": "truncate"}], [],
             {"money": None, "stores": None}),
            ("the purchase's answer with a wrong MAC, not reversed", [{"mti": "0200", "action": "bad_mac"}], None,
             {"money": "never answered intact (bad_mac)", "stores": "F33V2.DAT holds a reversal"}),
            ("the purchase's answer with another trace, reversed", [{"mti": "0200", "action": "bad_stan"}], [],
             {"money": None, "stores": None}),
            ("the purchase closed on, reversed", [{"mti": "0200", "action": "close"}], [],
             {"money": None, "stores": None}),
            ("the reversal answered \"30\"", [{"mti": "0200", "action": "close"}],
             [{"mti": "0420", "set": {"39": "30"}}], {"money": "never answered intact (close)"}),
            ("the reversal answered with another trace", [{"mti": "0200", "action": "close"}],
             [{"mti": "0420", "action": "bad_stan"}],
             {"money": "never answered intact (close)", "stores": "F34V2.DAT slot 0 in use"}),
            ("the reversal answered with a wrong MAC", [{"mti": "0200", "action": "close"}],
             [{"mti": "0420", "action": "bad_mac"}],
             {"money": "never answered intact (close)", "stores": "F34V2.DAT slot 0 in use"}),
        ]
        for name, rules, drained, want in rows:
            with self.subTest(name):
                got = self.day(rules, drained)
                for check, what in want.items():
                    if what is None:
                        self.assertEqual(got[check], [], (check, got))
                    else:
                        self.assertTrue(any(what in b for b in got[check]), (check, got))

    def test_planted_answer_faults_are_logged_as_sent(self):
        """The ledger line of an answer describes the bytes that went out and names the fault."""
        got = self.day([{"mti": "0220", "action": "bad_mac"}], drain=None)
        outs = [m for m in got["ledger"] if m["dir"] == "out" and m.get("mti") == "0230"]
        self.assertEqual(len(outs), 1, got["ledger"])
        self.assertEqual((outs[0]["mac"], outs[0].get("fault")), (0, "bad_mac"))
        got = self.day([{"mti": "0200", "action": "truncate"}], drain=None)
        out = [m for m in got["ledger"] if m["dir"] == "out" and m.get("mti") == "0210"][0]
        self.assertEqual((out["mac"], out.get("fault")), (0, "truncate"))
        self.assertEqual(len(bytes.fromhex(out["raw"])) - 2, int(out["raw"][:4], 16))

    def test_wrong_request_mac(self):
        """A terminal that packs its requests under a wrong key: the switch refuses them ("63")
        and the day fails on them."""
        with private_dir() as d:
            sw = RealSwitch(d)
            try:
                key = bytearray(open(os.path.join(sw.root, "data/F1.DAT"), "rb").read())
                key[0] ^= 0x01
                sw.write("F1.DAT", bytes(key))
                sw.rules()
                sw.drv("--journal", "purchase", CARD, "125000", CARD_PIN)
                ledger = sw.ledger()
            finally:
                sw.close()
        req = [m for m in ledger if m["dir"] == "in" and m.get("mti") == "0200"]
        ans = [m for m in ledger if m["dir"] == "out" and m.get("mti") == "0210"]
        self.assertEqual(req[0]["mac"], 0, ledger)
        self.assertEqual(soak.field_of(ans[0], "39"), "63")
        self.assertTrue(any("carries a wrong MAC" in b for b in soak.request_problems(ledger)))


class Resources(unittest.TestCase):
    @staticmethod
    def proc(pid, n, base, last):
        res = lambda fds, threads, rss: {"pid": pid, "fds": fds, "threads": threads, "rss_kb": rss}
        return {"pid": pid, "transactions": n, "baseline": res(*base) if base else None, "last": res(*last)}

    def test_cases(self):
        cases = [
            # name, processes, what the problems name (None: none)
            ("steady", [self.proc(1, 200, (20, 5, 13000), (20, 5, 13500))], None),
            ("16 KiB a purchase for 150 purchases", [self.proc(1, 200, (20, 5, 13000), (20, 5, 15400))],
             "resident memory 13000 kB -> 15400 kB"),
            ("a descriptor more", [self.proc(1, 120, (20, 5, 13000), (21, 5, 13000))], "descriptors 20 -> 21"),
            ("a thread more", [self.proc(1, 120, (20, 5, 13000), (20, 6, 13000))], "threads 5 -> 6"),
            ("the longest-lived is measured, a short one is not",
             [self.proc(1, 80, (20, 5, 13000), (20, 5, 13100)), self.proc(2, 30, None, (30, 9, 99000))], None),
            ("every process of 200 transactions is measured",
             [self.proc(1, 300, (20, 5, 13000), (20, 5, 13100)), self.proc(2, 200, (20, 5, 13000), (22, 5, 13000))],
             "process 2 (200 transactions): descriptors"),
            ("no baseline: fewer than 50 transactions", [self.proc(1, 40, None, (40, 9, 99000))], None),
        ]
        for name, procs, want in cases:
            with self.subTest(name):
                bad = soak.resource_problems(procs)
                if want is None:
                    self.assertEqual(bad, [])
                else:
                    self.assertTrue(any(want in b for b in bad), bad)


TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")


def piece(text, size=16, bold=1, reverse=0):
    return 'ft align=3 size=%d bold=%d reverse=%d x=0 width=100 text="%s"' % (size, bold, reverse, text)


def receipt(rrn, amount, page, amount_line=True):
    """The print log of one "Successful Buy" page (its RRN line, its amount line) and its print."""
    return ([piece("2025/03/12 - 10:30:00"), piece("Successful Buy"), "line height=26",
             piece("12345678/" + rrn), piece("Terminal ID/RRN"), "line height=19"]
            + ([piece("{:,} IRR".format(amount), 28, 1, 1), piece("Amount:", 28, 1, 1), "line height=37"]
               if amount_line else []) + ["page printed %s rows=131" % page])


class Receipts(unittest.TestCase):
    def test_pages_of_the_print_log(self):
        log = (receipt("000000000001", 5000, "page-0001.png")
               + [piece("Successful Buy"), piece("12345678/000000000007"), "page discarded rows=40 (closed)"]
               + [piece("Successful Buy"), piece("12345678/000000000008"), "page not printed: paper out"]
               + ["image rows=70 bytes=72 indent=0", "page printed page-0002.png rows=70"])
        pages = soak.printed_pages(line + "\n" for line in log)
        self.assertEqual([p["file"] for p in pages], ["page-0001.png", "page-0002.png"])
        self.assertEqual(soak.page_rrn(pages[0]), "000000000001")
        self.assertEqual(pages[0]["pieces"][-2], {"size": 28, "bold": True, "reverse": True, "text": "5,000 IRR"})
        self.assertIsNone(soak.page_rrn(pages[1]))

    def test_cases(self):
        journal = [rec("000001", 5000), rec("000002", 16000)]
        kept = {"000000000001", "000000000002"}
        first = receipt("000000000001", 5000, "page-0001.png")
        both = first + receipt("000000000002", 16000, "page-0002.png")
        cases = [
            # name, print log, exempt traces, what is not on the paper, what the problems name
            ("all printed", both, set(), set(), None),
            ("one missing", first, set(), set(), "no receipt on paper for RRN 000000000002"),
            ("missing, its action was killed", first, {"000002"}, set(), None),
            ("a receipt the switch did not keep", both + receipt("000000000009", 700, "page-0003.png"), set(),
             set(), "RRN 000000000009 (page-0003.png), which the switch did not keep"),
            ("the amount line left out", first + receipt("000000000002", 16000, "page-0002.png", False), set(),
             set(), "RRN 000000000002 on page-0002.png has no amount line 16,000"),
            ("another amount printed", first + receipt("000000000002", 1600, "page-0002.png"), set(),
             set(), "has no amount line 16,000"),
            ("the amount not on the image", both, set(), {("page-0002.png", "16,000")},
             "\"16,000\" is not on the paper of page-0002.png"),
            ("the RRN not on the image", both, set(), {("page-0001.png", "12345678/000000000001")},
             "\"12345678/000000000001\" is not on the paper of page-0001.png"),
            ("a second copy blank", both + receipt("000000000001", 5000, "page-0003.png"), set(),
             {("page-0003.png", "5,000")}, "\"5,000\" is not on the paper of page-0003.png"),
        ]
        # What a sound day looks for: on each receipt's page its RRN line and its amount, in the size
        # and style of the amount line.
        looks = []
        soak.receipt_problems(soak.printed_pages(line + "\n" for line in both), kept, journal, set(),
                              lambda ls: looks.extend(ls) or [True] * len(ls))
        self.assertEqual([(page, p["text"], p["size"], p["reverse"]) for page, p in looks],
                         [("page-0001.png", "12345678/000000000001", 16, False), ("page-0001.png", "5,000", 28, True),
                          ("page-0002.png", "12345678/000000000002", 16, False), ("page-0002.png", "16,000", 28, True)])
        for name, log, exempt, blank, want in cases:
            with self.subTest(name):
                def finder(ls):
                    return [(page, p["text"]) not in blank for page, p in ls]
                pages = soak.printed_pages(line + "\n" for line in log)
                bad = soak.receipt_problems(pages, kept, journal, exempt, finder)
                if want is None:
                    self.assertEqual(bad, [])
                else:
                    self.assertTrue(any(want in b for b in bad), bad)

    @unittest.skipUnless(os.path.exists(os.path.join(os.environ.get("SOAK_BIN", ""), "simprnfind")),
                         "no simprnfind in SOAK_BIN")
    def test_on_a_page_the_printer_printed(self):
        # A customer receipt the merchant application printed on the simulated printer, and a
        # blank page: the amount and the RRN line are found only as the printer drew them.
        with open(os.path.join(TESTDATA, "receipt_page.log")) as log:
            pages = soak.printed_pages(log)
        self.assertEqual(soak.page_rrn(pages[0]), "000000000001")
        font = soak.receipt_font(os.path.dirname(os.path.dirname(os.path.dirname(TESTDATA))))
        amount = {"size": 28, "bold": True, "reverse": True, "text": "230,540"}
        rrn = {"size": 16, "bold": True, "reverse": False, "text": "12345678/000000000001"}
        rows = [
            ("the amount", "receipt_page.png", amount, font, True),
            ("the RRN line", "receipt_page.png", rrn, font, True),
            ("another amount", "receipt_page.png", dict(amount, text="230,541"), font, False),
            ("another size", "receipt_page.png", dict(amount, size=27), font, False),
            ("not bold", "receipt_page.png", dict(amount, bold=False), font, False),
            ("not reversed", "receipt_page.png", dict(amount, reverse=False), font, False),
            ("blank paper", "blank_page.png", amount, font, False),
            ("another font", "receipt_page.png", amount, font.replace("DejaVuSans.ttf", "DejaVuSerif.ttf"), False),
        ]
        for name, page, p, face, want in rows:
            with self.subTest(name):
                finder = soak.GlyphFinder(os.environ["SOAK_BIN"], face, TESTDATA)
                self.assertEqual(finder([(page, p)]), [want])


class Secrets(unittest.TestCase):
    PAN, PIN = "6037991234567890", "4826"
    KEY = "1c1c1c1c1c1c1c1c2a2a2a2a2a2a2a2a"

    def scan(self, data, chunk=8 << 20):
        base = os.environ.get("TERM_TEST_TMPDIR") or os.environ.get("TMPDIR") or os.path.expanduser("~/.cache")
        os.makedirs(base, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=base) as f:
            f.write(data)
            f.flush()
            return soak.scan_file(f.name, soak.secret_patterns([(self.PAN, self.PIN)], {"ppk": self.KEY}), chunk)

    def test_forms(self):
        track = self.PAN + soak.TRACK2_TAIL
        field = bytes.fromhex("044826ffffffffff")
        block = bytes(a ^ b for a, b in zip(field, bytes.fromhex("0000" + self.PAN[-13:-1])))
        cases = [
            ("track 2", b"swipe t2=" + track.encode() + b"\n", "track 2"),
            ("track 2 as hex", b"read(" + track.encode().hex().upper().encode() + b")", "track 2 (hex)"),
            ("track 2 as BCD", track.replace("=", "D").encode(), "track 2 (BCD)"),
            ("PIN field as hex", b"blk 044826FFFFFFFFFF", "clear PIN field"),
            ("PIN field as bytes", b"\x00" + field + b"\x00", "clear PIN field (bytes)"),
            ("PIN block as hex", block.hex().upper().encode(), "clear PIN block"),
            ("PIN block as bytes", b"xx" + block, "clear PIN block (bytes)"),
            ("PIN after its name", b"entered PIN=4826 ok", "PIN"),
            ("key as hex", self.KEY.upper().encode(), "clear key ppk"),
            ("key as bytes", bytes.fromhex(self.KEY), "clear key ppk (bytes)"),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                self.assertIn(want, self.scan(data))

    def scan_values(self, data, binary=False, chunk=8 << 20):
        base = os.environ.get("TERM_TEST_TMPDIR") or os.environ.get("TMPDIR") or os.path.expanduser("~/.cache")
        os.makedirs(base, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=base) as f:
            f.write(data)
            f.flush()
            pats = soak.value_patterns({self.PIN}, () if binary else {self.PAN}, binary)
            return soak.scan_file(f.name, pats, chunk) + soak.scan_numbers(f.name, {self.PIN}, chunk)

    def test_by_value(self):
        cases = [
            # name, data, found in text, found in a data file
            ("the PIN as a number of its own", b"entered 4826 ok", ["PIN"], ["PIN"]),
            ("the PIN at the start and the end", b"4826", ["PIN"], ["PIN"]),
            ("the PIN's ASCII as hex", b"buf 34383236", ["PIN (ASCII hex)"], ["PIN (ASCII hex)"]),
            ("the PIN's digits in a longer number written as hex", b"303030303030303034383236", [], []),
            ("the PIN as hex, off the pair boundary", b"x334383236", ["PIN (ASCII hex)"], ["PIN (ASCII hex)"]),
            ("the PIN in BCD with its filler", b"\x01\x48\x26\xff\x00", ["PIN (BCD)"], []),
            ("the full PAN", b"card 6037991234567890.", ["full PAN"], []),
            ("the full PAN as hex", b"36303337393931323334353637383930", ["full PAN (hex)"], []),
            ("the full PAN in BCD", bytes.fromhex("6037991234567890"), ["full PAN (BCD)"], []),
            ("the PIN's digits in a longer number", b"RRN 000000004826 at 14826", [], []),
            ("the masked PAN", b"603799******7890", [], []),
            # A log's frame numbers its processes (four digits on a machine whose process numbers
            # are low): a process number equal to a PIN is no PIN written; the line's text is read.
            ("a log line's process number", b"2025-03-12T08:29:37.142 4826 E [BlackBox]: start\n", [], []),
            ("a call log line's process number", b"x\n2025-03-12T08:29:37.142 4826 merchantapp OsSleep(5) = 0\n",
             [], []),
            ("the hub log's process number", b"2025-03-12T08:29:37 pm request 3 pid=4826 prog=merchantapp\n", [], []),
            ("the PIN in a log line's text", b"2025-03-12T08:29:37.142 7186 E [BlackBox]: got 4826\n", ["PIN"],
             ["PIN"]),
            ("the PIN after the time stamp in a text", b"at 2025-03-12T08:29:37 4826 typed\n", ["PIN"], ["PIN"]),
            # Digits inside a word (a checksum written in hex) are no number written.
            ("the PIN's digits inside a hex checksum", b"bitmap of 320x240 crc=0b4826b5\n", [], []),
        ]
        for name, data, in_text, in_data in cases:
            with self.subTest(name):
                self.assertEqual(sorted(self.scan_values(data)), sorted(in_text))
                self.assertEqual(sorted(self.scan_values(data, binary=True)), sorted(in_data))

    def test_numbers_across_chunks(self):
        for data, want in ((b"." * 100 + b"4826" + b"." * 100, ["PIN"]), (b"." * 99 + b"148267" + b"." * 99, [])):
            for chunk in (3, 101, 102, 104, 4096):
                with self.subTest(data=data[95:110], chunk=chunk):
                    self.assertEqual(self.scan_values(data, binary=True, chunk=chunk), want)

    def test_no_pin_of_the_day_is_a_number_the_terminal_writes(self):
        for pin in {p for _, p, _ in soak.CARDS}:
            self.assertNotIn(pin, soak.NOT_PINS)
        # ... nor a result code the call log shows ("OsPrnCheck() = -3702", "OsPiccClose() = -2952",
        # "journal not written (-6001)", "OsNetPing(8.8.8.8,3000)") or two digits of a printed text
        # as the call log writes it in hex ("prn.text(3535)": "55"; a time's seconds "3334").
        for n in ("2025", "1030", "0312", "2912", "1272", "7890", "3702", "2952", "6001", "3000", "3535", "3334"):
            self.assertIn(n, soak.NOT_PINS)

    def test_clean_text_passes(self):
        # The masked PAN, the amounts and times that share the PIN's digits are no secret.
        self.assertEqual(self.scan(b"603799-**-7890 4,826 IRR 14:48:26 RRN 000000004826 " + self.PAN.encode()), [])

    def test_pattern_across_chunks(self):
        data = b"." * 100 + b"PIN=4826" + b"." * 100
        for chunk in (3, 101, 104, 4096):
            with self.subTest(chunk=chunk):
                self.assertEqual(self.scan(data, chunk), ["PIN"])


def private_dir():
    base = os.environ.get("TERM_TEST_TMPDIR") or os.environ.get("TMPDIR") or os.path.expanduser("~/.cache")
    os.makedirs(base, exist_ok=True)
    return tempfile.TemporaryDirectory(dir=base)


class HubRequest(unittest.TestCase):
    """One request on a stand-in hub's socket: the line it gets, and the answer as it comes (in
    pieces, cut short, garbled)."""

    def ask(self, words, *reply):
        with private_dir() as d:
            path = os.path.join(d, "hub.sock")
            srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            srv.bind(path)
            srv.listen(1)
            got = []

            def serve():
                c, _ = srv.accept()
                data = b""
                while not data.endswith(b"\n"):
                    data += c.recv(4096)
                got.append(data)
                for piece in reply:
                    c.sendall(piece)
                c.close()

            th = threading.Thread(target=serve)
            th.start()
            try:
                return soak.hub_request(path, words, timeout=5), got
            except soak.DayError as e:
                return e, got
            finally:
                th.join(5)
                srv.close()

    def test_requests_and_answers(self):
        cases = [
            # name, words, answer pieces, the line the hub gets, the result
            ("plain", ["time", "get"], [b"OK 20\n2025-03-12T08:00:00\n"], b"time get\n",
             (True, "2025-03-12T08:00:00\n")),
            ("an error", ["key", "down", "x"], [b"ERR 12\nbad key code"], b"key down x\n", (False, "bad key code")),
            ("space, backslash and newline in a word", ["switch", "load", "/a b\\c\nd"], [b"OK 0\n"],
             b"switch load /a\\sb\\\\c\\nd\n", (True, "")),
            ("answer in pieces", ["ping"], [b"O", b"K 5\npo", b"ng\n"], b"ping\n", (True, "pong\n")),
            ("a body longer than one read", ["calllog", "show"], [b"OK 200000\n" + b"x" * 200000], b"calllog show\n",
             (True, "x" * 200000)),
            ("cut short", ["ping"], [b"OK 10\npong"], b"ping\n", "cut"),
            ("no header", ["ping"], [b"pong\n"], b"ping\n", "answered"),
            ("nothing", ["ping"], [], b"ping\n", "no answer"),
        ]
        for name, words, reply, line, want in cases:
            with self.subTest(name):
                result, got = self.ask(words, *reply)
                self.assertEqual(got, [line])
                if isinstance(want, str):
                    self.assertIsInstance(result, soak.DayError)
                    self.assertIn(want, str(result))
                else:
                    self.assertEqual(result, want)

    def test_no_hub(self):
        with private_dir() as d:
            with self.assertRaises(soak.DayError):
                soak.hub_request(os.path.join(d, "hub.sock"), ["ping"])


class Waits(unittest.TestCase):
    """What the waits of the day read: the card's menu or the reader reset under the swipe, an
    error box instead of a prompt, a reversal the switch holds."""

    def terminal(self, d, draw="", calls="", ledger=()):
        t = soak.Terminal("/repo", "/bin", d)
        for name, text in (("draw.log", draw), ("calls.log", calls)):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        with open(os.path.join(d, "ledger.jsonl"), "w") as f:
            f.writelines(json.dumps(m) + "\n" for m in ledger)
        t.draw, t.calls = soak.Tail(os.path.join(d, "draw.log")), soak.Tail(os.path.join(d, "calls.log"))
        t.ledger_f, t.last_msg, t.ins, t.stans, t.answered = soak.Follow(os.path.join(d, "ledger.jsonl")), None, {}, [], 0
        return t

    def test_swipe(self):
        call = "2025-03-12T09:00:06.683 7 merchantapp %s = 0\n"
        menu = '1 text t1#2 10,10 fg=ff000000 font/24/0 "1. Purchase"\n'
        cases = [
            ("menu drawn", menu, call % "OsMsrRead()", "menu"),
            ("reader reset, nothing read", "", call % "OsMsrClose()" + call % "OsMsrOpen()" + call % "OsMsrReset()",
             "reset"),
            ("read, then reset", "", call % "OsMsrRead()" + call % "OsMsrReset()", None),
            ("an error box", "", call % "OsMsrRead()" + call % "ui(MSG_Generator, 1, Error)", "refused"),
            ("another program's reset", "", "2025-03-12T09:00:06.683 8 tessard OsMsrReset() = 0\n", None),
            ("nothing yet", "", "", None),
        ]
        for name, draw, calls, want in cases:
            with self.subTest(name), private_dir() as d:
                day = soak.Day.__new__(soak.Day)
                day.t = self.terminal(d, draw, calls)
                self.assertEqual(soak.Day.swipe_taken(day, 0, 0), want)

    def test_prompt_or_error_box(self):
        call = "2025-03-12T08:00:05.001 7 merchantapp ui(MSG_Generator, %d, %s) = 0\n"
        amount = '1 text t1#2 10,10 fg=ff000000 font/24/0 "Enter Amount"\n'
        cases = [
            # name, draw log, call log, the answer, whether the wait ends before its 2 s
            ("the prompt", amount, "", True, True),
            ("the paper out", "", call % (2, "Error"), False, True),
            ("a message box is no error", "", call % (2, "Message"), False, False),
        ]
        for name, draw, calls, want, early in cases:
            with self.subTest(name), private_dir() as d:
                t = self.terminal(d, draw, calls)
                start = soak.now_real()
                self.assertEqual(t.wait_drawn(0, "Enter Amount", 2.0, 0), want)
                took = soak.now_real() - start
                self.assertTrue(took < 1.0 if early else took >= 2.0, took)

    def test_outcome_from_a_whole_box(self):
        """The outcome is read from what the display shows whole: a box whose title is drawn
        and whose lines are not (no display update yet) is not read; the same box drawn whole is."""
        title = '5 text t1#2 10,10 fg=ff000000 font/24/0 "Error"\n'
        line = '6 text t1#3 10,40 fg=ff000000 font/24/0 "TXN Received Error"\n'
        update = "7 update 0,0,320,240\n"
        cases = [
            ("the title only, not on the display", title, None),
            ("the title on the display, its line not yet", title + update + line, "refused: Error"),
            ("the whole box on the display", title + line + update, "no_answer"),
            ("the result page", '1 text t1#2 0,0 fg=0 font/24/0 "Press Enter for Print"\n' + update, "approved"),
        ]
        for name, draw, want in cases:
            with self.subTest(name), private_dir() as d:
                day = soak.Day.__new__(soak.Day)
                day.t = self.terminal(d, draw=draw)
                day.t.calls_f, day.t.idle = soak.Follow(os.path.join(d, "calls.log")), False
                self.assertEqual(soak.Day.result_seen(day, 0, 0), want)

    def test_pin_on_the_screen(self):
        cases = [
            ("the PIN alone", "4826", True),
            ("the PIN in a sentence", "Your PIN 4826.", True),
            ("another typed PIN", "code 0071 ok", True),
            ("the PIN's digits in a longer number", "RRN 000000004826", False),
            ("an amount with the PIN's digits", "4,826 IRR", False),
            ("an amount that ends the same", "14,826", False),
            ("the masked PIN", "Card PIN:    \u2022\u2022\u2022\u2022", False),
        ]
        for name, text, hit in cases:
            with self.subTest(name), private_dir() as d:
                day = soak.Day.__new__(soak.Day)
                day.t = self.terminal(d, draw='1 text t1#2 10,10 fg=ff000000 font/24/0 "%s"\n' % text)
                day.typed, day.screen_hits = {("6037991234567890", "4826"), ("5894631187203364", "0071")}, []
                day.scan_screens()
                self.assertEqual(bool(day.screen_hits), hit, day.screen_hits)

    def test_held(self):
        def m(direction, mti):
            return {"dir": direction, "mti": mti, "fields": {"11": hx("000001")}}
        cases = [
            ("a reversal unanswered", [m("in", "0200"), m("out", "0210"), m("in", "0420")], True),
            ("an advice unanswered", [m("in", "0221")], True),
            ("the reversal answered", [m("in", "0420"), m("out", "0430")], False),
            ("a purchase unanswered", [m("in", "0200")], False),
            ("nothing", [], False),
        ]
        for name, ledger, want in cases:
            with self.subTest(name), private_dir() as d:
                t = self.terminal(d, ledger=ledger)
                self.assertEqual(t.held(-1), want)
                self.assertFalse(t.held(60))  # not for long yet
        # A purchase the switch holds, when the day asks for that.
        with private_dir() as d:
            t = self.terminal(d, ledger=[m("in", "0420"), m("out", "0430"), m("in", "0200")])
            self.assertTrue(t.held(-1, ("0200",)))
            self.assertFalse(t.held(-1))


if __name__ == "__main__":
    unittest.main()
