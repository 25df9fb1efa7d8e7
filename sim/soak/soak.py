#!/usr/bin/env python3
"""A business day of the merchant application under faults, driven as a cashier drives it.

    soak.py --repo REPO --bin BIN_DIR [--seed S] [--transactions N] [--fault-every K]
            [--runs DIR] [--log FILE] [--keep]

Starts a simulated terminal (scripts/terminal, the soak's data set scripts/datasets/soak.txt: a
configured terminal with purchases at the card menu, the amount keyed) and the switch peer, then, from the seed, plays a day on the terminal's clock from
08:00 to 22:00: card purchases keyed on the keypad after a swipe, with random amounts, cards of
a pool (some with a wrong PIN), cancels at the prompts, and faults injected about once every K
transactions: the application killed (SIGKILL) at a random step and started again as the
terminal starts it, a power cut (the same kill and minutes off), the switch holding, closing,
answering late, with another trace number, a wrong MAC, a stray message, a cut message or a
decline, the cable pulled, the paper out, the clock stepped back or forward, the journal cut
inside a record while the application is stopped, the flash full or one store failing (the
application started with the data-file layer's write-failure hook armed, until the next restart).

--keep leaves the terminal running and its folder in place for a look afterwards (stop it with
scripts/terminal --stop ROOT); without it both go at the end.

Everything is done from outside: keys, cards, switch scripts, cable, paper, clock and signals
(the requests simctl would make, sent on the hub's socket); the screen is read from the draw log,
the idle screen, the card reader's resets and the error boxes from the call log. Waits end on
what the terminal shows; where it waits for an answer the switch holds, the clock is moved on.

At the end the application is started once more (the start-up drains what is pending) and the
claims of the day (CLAIMS) are checked over what happened: the bytes on the wire (the switch's
ledger, which logs each answer as it went out and names the fault planted on it), the data files
(posdat, the stores' slots), the printed pages, the logs and screens, the process:
  money     every 0200 approved intact has exactly one confirmed advice or one confirmed
            reversal naming it; every 0200 whose answer never reached the terminal intact and in
            time has a confirmed reversal and no advice; no advice for a 0200 never approved; no
            customer action has two kept purchases; the journal holds exactly the kept purchases
            (RRN, amount)
  amounts   each confirmed advice confirms the amount approved (the 0210's field 6, else its
            field 4, else the 0200's)
  requests  every request carries a right MAC
  stores    the pending reversal, the reversal list, the advices and the contactless-sale
            records end empty
  receipts  every kept purchase has its "Successful Buy" receipt on paper: a printed page whose
            image holds its RRN line and its amount ("125,000") dot for dot as the printer draws
            them in the receipt font (unless the paper or a kill stopped it: the journal keeps it
            for a reprint); no such receipt for an RRN that is not kept
  files     posdat reads every data file; no .tmp/.new/.redo file after a clean start
  secrets   no typed PIN (a number of its own, ASCII hex, BCD), clear PIN block, clear key, full
            track 2 or full PAN in a log, in a file the day wrote (the key file and, for the PAN,
            the files whose layout holds it aside) or on a screen
  resources the longest-lived application process and every one that served 200 transactions:
            at the end, at idle, descriptors and threads back to their baseline after the
            process's 50th transaction, resident memory within 1 MiB of it
The day log (JSON lines) has one line per transaction and fault, then the summary; a failing
invariant prints the seed and the tail of the day up to the transaction it names. Exit status:
0 all invariants hold, 1 one failed, 2 the day could not be run, 77 not root.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# The keys by the names the hub's "key" verb takes (its one table of key codes,
# sim/screen/include/simscreen/keypad.h); digits are typed ("key type").
ENTER, CANCEL = "enter", "cancel"
OPEN, CLOSE = 8 * 3600, 22 * 3600
DAY = "2025-03-12"

# The test cards (scripts/datasets/cards.json: each PAN, the PIN the switch holds for it, the rest of
# its track 2) and how often a customer mistypes the PIN, one rate a card in the file's order.
CARDS_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "scripts", "datasets", "cards.json")
MISTYPED = [0.0, 0.1, 0.2, 0.0, 0.3]


def read_cards(path):
    """[(PAN, PIN, mistype rate)] and the track 2 after the PAN ("=" expiry service data)."""
    with open(path) as f:
        cards = json.load(f)
    pins = list(cards["pins"].items())
    if len(pins) != len(MISTYPED):
        raise SystemExit("%s: %d cards, %d mistype rates in soak.py" % (path, len(pins), len(MISTYPED)))
    return [(pan, pin, rate) for (pan, pin), rate in zip(pins, MISTYPED)], cards["track2_tail"]


CARDS, TRACK2_TAIL = read_cards(CARDS_FILE)
# The numbers the terminal shows of a card (the masked PAN's first six and last four digits): a
# mistyped PIN is never one of them, so a number on the screen equal to a typed PIN is a PIN shown.
SHOWN_OF_CARDS = {p[:6] for p, _, _ in CARDS} | {p[-4:] for p, _, _ in CARDS}
EXPIRY = TRACK2_TAIL[1:5]
# The platform library's result codes (sim/korva/include/korva_err.h: "OsPrnCheck() = -3702" in the
# call log).
with open(os.path.join(os.path.dirname(CARDS_FILE), "..", "..", "sim", "korva", "include", "korva_err.h")) as _f:
    PLATFORM_CODES = set(re.findall(r"-(\d{4})\b", _f.read()))
# Four-digit numbers the terminal writes by itself (years, times of day, dates of the year, the
# card's shown digits and expiry, record sizes, counts, trace and reference numbers of a day (below
# 2000), its ports and header digits, the platform's and the data files' result codes, the network
# check's time-out, two digits written as hex as the call log writes printed texts): no PIN
# of the day is one of them, so a PIN typed found in a log, a file or on a screen is a PIN leaked.
NOT_PINS = ({"%04d" % y for y in range(1900, 2101)} | {"%02d%02d" % (h, m) for h in range(24) for m in range(60)}
            | {"%02d%02d" % (m, d) for m in range(1, 13) for d in range(1, 32)} | {EXPIRY} | SHOWN_OF_CARDS
            | {"%04d" % n for n in range(2000)} | {"1272", "1332", "4476", "0772", "8000", "9999"}
            | PLATFORM_CODES | {"6001", "7000", "3000"} | {"3%d3%d" % (a, b) for a in range(10) for b in range(10)})
assert not NOT_PINS & {pin for _, pin, _ in CARDS}
JOURNAL_RING = 2000  # the records the transaction journal keeps
CRASHES_AT_MOST = 3  # the application's crashes after which the day ends (a failed files check)
JOURNAL_RECORD = 4476  # the size of one (after the file's 2-byte count word)

FAULTS = ["kill", "power_cut", "hold", "late", "close", "bad_stan", "bad_mac", "stray", "truncate",
          "decline", "advice_lost", "advice_bad_mac", "reversal_lost", "cable_off", "paper_out", "clock_back",
          "clock_forward", "damaged_journal", "disk_full", "write_fail"]
# The faults' weights in the day's draw (1 for those not named): the storage faults a little more
# often, so that a short day meets them.
FAULT_WEIGHTS = {"damaged_journal": 2, "disk_full": 2, "write_fail": 2}
FAULT_DRAW = [f for f in FAULTS for _ in range(FAULT_WEIGHTS.get(f, 1))]
# disk_full: the data-file writes fail from one of the first DISK_FULL_WITHIN after the start-up
# (a purchase makes about that many); write_fail: every write of one store fails.
DISK_FULL_WITHIN = 60
WRITE_FAIL_FILES = ["F33V2.DAT", "F35.DAT", "F36V2.DAT"]
# The seconds a customer takes at the till on the day's plan (at most: half the mean time
# between customers).
TILL_SECONDS = 60
# The share of purchases whose answer carries field 6 (equal to field 4).
FIELD6_SHARE = 0.5
# Where a kill lands in the purchase.
KILL_AT = ["menu", "amount", "pin", "sent", "answered", "result"]
CANCEL_AT = ["menu", "amount", "pin"]


class DayError(Exception):
    """The day could not be driven on (the terminal stuck, a program missing)."""


def now_real():
    return time.monotonic()


TRACE = os.environ.get("SOAK_TRACE") == "1"
_t0 = [0.0]


def trace(what):
    if TRACE:
        t = now_real()
        print("%8.3f %s" % (t - _t0[0], what), flush=True)
        _t0[0] = t


def until(seconds, cond, step=0.01):
    end = now_real() + seconds
    while True:
        v = cond()
        if v:
            return v
        if now_real() > end:
            return None
        time.sleep(step)


class Tail:
    """A growing file read from an offset; marks are byte offsets."""

    def __init__(self, path):
        self.path = path

    def size(self):
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0

    def since(self, mark):
        """What was written after MARK; all of it when the file was started again (a new
        process of the application truncates its draw log)."""
        try:
            with open(self.path, "rb") as f:
                f.seek(0, os.SEEK_END)
                if f.tell() < mark:
                    mark = 0
                f.seek(mark)
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class Follow:
    """The complete lines added to a growing file since the last call."""

    def __init__(self, path):
        self.path, self.offset = path, 0

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(0, os.SEEK_END)
                if f.tell() < self.offset:
                    self.offset = 0
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        end = data.rfind(b"\n") + 1
        self.offset += end
        return data[:end].decode("utf-8", "replace").splitlines()


class Terminal:
    def __init__(self, repo, bin_dir, runs):
        self.repo, self.bin, self.runs = repo, bin_dir, runs
        self.root = None
        self.app = None  # the application this program started (after the first kill)
        self.crashes = []  # the statuses of the application's ends it did not ask for
        self.env = None

    # ---- start, stop, the application
    def start(self, data_dir, props, switch_script):
        ctls = ["--ctl", "time set %sT08:00:00" % DAY]
        for line in open(props):
            if "=" in line:
                k, v = line.strip().split("=", 1)
                ctls += ["--ctl", "prop set %s %s" % (k, v)]
        env = dict(os.environ, FTK_DRAWLOG="/sim/draw.log")
        env.pop("TERMINAL_ROOT", None)
        r = subprocess.run([os.path.join(self.repo, "scripts/terminal"), "--detach", "--bin", self.bin,
                            "--runs", self.runs, "--data", data_dir, "--switch-script", switch_script] + ctls,
                           env=env, capture_output=True, text=True, timeout=180)
        if r.returncode != 0:
            raise DayError("scripts/terminal: " + r.stderr[-2000:])
        self.root = r.stdout.strip().splitlines()[-1]
        if not os.path.isdir(self.root):
            raise DayError("no root from scripts/terminal")
        self.env = dict(env, TERMINAL_ROOT=self.root)
        self.draw = Tail(os.path.join(self.root, "sim/draw.log"))
        self.calls = Tail(os.path.join(self.root, "sim/calls.log"))
        self.ledger = os.path.join(self.root, "sim/switch/ledger.jsonl")
        self.calls_f = Follow(self.calls.path)
        self.idle = False
        self.ledger_f = Follow(self.ledger)
        self.last_msg = None  # (dir, MTI, when) of the ledger's last line
        self.ins = {}
        self.stans = []  # the trace numbers of the 0200s, in the order they came
        self.answered = 0  # how many of them were answered
        self.data = os.path.join(self.root, "data")

    def stop(self):
        if not self.root:
            return
        subprocess.run([os.path.join(self.repo, "scripts/terminal"), "--bin", self.bin, "--stop", self.root],
                       env=self.env, capture_output=True, timeout=60)
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()

    def sim(self, *words):
        """One request to the terminal's hub, as simctl makes it (a line of words, then "OK N" or
        "ERR N" and N bytes), on the hub's socket itself: a simctl process per key cost more
        than the key."""
        words = [str(w) for w in words]
        ok, body = hub_request(os.path.join(self.root, "sim/hub.sock"), words)
        if not ok:
            raise DayError("simctl %s: %s" % (" ".join(words), body.strip()))
        return body

    def app_pid(self):
        if self.app is not None:
            return self.app.pid if self.app.poll() is None else None
        try:
            return int(open(self.root + ".app.pid").read())
        except (OSError, ValueError):
            return None

    def kill_app(self):
        """SIGKILL of the running application; its start loop (scripts/terminal's at first) ends."""
        pid = self.app_pid()
        if pid is None:
            return
        os.kill(pid, signal.SIGKILL)
        self.idle_now()
        self.idle = False
        if self.app is not None:
            self.app.wait()
        else:
            until(10, lambda: not os.path.exists("/proc/%d" % pid) or
                  open("/proc/%d/stat" % pid).read().split(") ")[1][0] == "Z")
            # The loop of scripts/terminal ends on a status other than a reboot.
            until(10, lambda: not os.path.exists(self.root + ".app.pid"))

    def start_app(self, env=None):
        """The application again, as the terminal's init starts it: in "/data", the same root
        (ENV: more of its environment, the data-file layer's write-failure hook)."""
        self.app_restarts_check()
        out = open(self.root + ".app.out", "ab")
        out.write(("== merchantapp started by the soak %s\n" % " ".join("%s=%s" % kv for kv in sorted((env or {}).items())))
                  .encode())
        out.flush()
        self.app = subprocess.Popen([os.path.join(self.bin, "merchantapp")], cwd=self.data,
                                    env=dict(self.env, **(env or {})), stdout=out, stderr=out)
        with open(self.root + ".app.pid", "w") as f:
            f.write(str(self.app.pid))

    def app_restarts_check(self):
        if self.app is not None and self.app.poll() is None:
            raise DayError("start_app with the application running")

    def reap(self):
        """A reboot (119) or power-off (118) the application asked for: it starts again. Any
        other end is a crash: noted for the files check, and it starts again too (a terminal's
        init would), unless it ended so CRASHES_AT_MOST times: then the day ends there."""
        if self.app is not None and self.app.poll() is not None:
            code = self.app.returncode
            if code not in (118, 119):
                self.crashes.append(code)
                if len(self.crashes) >= CRASHES_AT_MOST:
                    raise Invariant("files", ["merchantapp ended with status %s (%d crashes)" % (code, len(self.crashes))])
            self.start_app()
            return code
        return None

    # ---- keys, cards, screen
    def key(self, name):
        """A key pressed and let go. The application takes a key when it is let go; a key still
        held when the next goes down (or the clock is stepped past the long press) would be
        another key, so each is released before the next."""
        self.sim("key", "down", name)
        self.sim("key", "up", name)

    def keys(self, digits):
        """Digit keys, each pressed and let go before the next ("key type")."""
        for ch in digits:
            self.sim("key", "type", ch)

    def drawn(self, mark, text):
        return ('"%s"' % text) in self.draw.since(mark)

    def wait_drawn(self, mark, text, seconds=20, calls=None):
        """TEXT drawn after MARK within SECONDS; with CALLS (a mark of the call log), False as
        soon as the application shows an error box instead (the paper out at the purchase's
        start, a card refused): the prompt will not come."""
        trace("wait " + text)
        until(seconds, lambda: self.drawn(mark, text) or (calls is not None and self.error_box(calls)))
        return self.drawn(mark, text)

    def error_box(self, calls):
        """The application showed an error box after the call log's mark CALLS."""
        return re.search(r" merchantapp ui\(MSG_Generator, \d+, Error\)", self.calls.since(calls)) is not None

    def texts_since(self, mark):
        return re.findall(r' text \S+ \S+ \S+ \S+ "(.*)"$', self.draw.since(mark), re.M)

    def idle_now(self):
        """The application's last state report is its idle screen."""
        for line in self.calls_f.new_lines():
            if " merchantapp state(" in line:
                self.idle = "state(2, 1, 1, 0)" in line
        return self.idle

    def poll_ledger(self):
        for line in self.ledger_f.new_lines():
            m = json.loads(line)
            mti = m.get("mti", "")
            self.last_msg = (m["dir"], mti, now_real())
            if m["dir"] == "in":
                self.ins[mti] = self.ins.get(mti, 0) + 1
                if mti == "0200":
                    self.stans.append(unhex(m["fields"].get("11", "")))
            elif mti == "0210":
                self.answered = len(self.stans)

    def held(self, seconds, mtis=("0420", "0421", "0220", "0221")):
        """The switch's last message is one of MTIS (a reversal or an advice) and it has not
        answered it for SECONDS: the terminal waits for its answer time-out, on its own clock."""
        self.poll_ledger()
        return self.last_msg is not None and self.last_msg[0] == "in" and \
            self.last_msg[1] in mtis and now_real() - self.last_msg[2] > seconds

    def ledger_in(self, mti):
        self.poll_ledger()
        return self.ins.get(mti, 0)

    def clock(self):
        t = self.sim("time", "get").strip()
        h, m, s = t.split("T")[1].split(":")
        return int(h) * 3600 + int(m) * 60 + int(s)

    def set_clock(self, secs):
        secs = max(0, min(secs, 24 * 3600 - 1))
        self.sim("time", "set", "%sT%02d:%02d:%02d" % (DAY, secs // 3600, secs // 60 % 60, secs % 60))

    def resources(self):
        pid = self.app_pid()
        if pid is None:
            return None
        try:
            fds = len(os.listdir("/proc/%d/fd" % pid))
            st = open("/proc/%d/status" % pid).read()
        except OSError:
            return None
        threads = int(re.search(r"Threads:\s+(\d+)", st).group(1))
        rss = int(re.search(r"VmRSS:\s+(\d+)", st).group(1))
        return {"pid": pid, "fds": fds, "threads": threads, "rss_kb": rss}


class Day:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.log = open(args.log, "w") if args.log else None
        self.lines = []
        self.counts = {}
        self.faults = {}
        self.actions = []  # per customer action: its number and the 0200 traces it sent
        self.exempt_receipt = set()  # actions whose receipt a fault may have stopped
        self.first_res = None
        self.res_pid = None
        self.processes = {}  # per application process: transactions served, baseline, last
        self.lost_rrns = set()  # journal records a damaged_journal fault cut off
        self.screen_hits = []
        self.typed = set()  # (PAN, PIN) of every PIN typed
        self.amounts = set()  # the amounts of the day, as numbers

    def write(self, rec):
        line = json.dumps(rec, sort_keys=True)
        self.lines.append(line)
        if self.log:
            self.log.write(line + "\n")
            self.log.flush()

    # ---- set-up
    def prepare(self, runs):
        a = self.args
        self.runs = runs
        # The day's own data set, as it is (scripts/datasets/soak.txt): nothing patched here.
        day_file = os.path.join(a.repo, "scripts/datasets/soak.txt")
        self.data_dir = os.path.join(runs, "day")
        self.props = os.path.join(runs, "day.props")
        subprocess.run([sys.executable, os.path.join(a.repo, "scripts/make_dataset.py"), day_file, self.data_dir,
                        self.props], check=True, capture_output=True)
        base = json.load(open(os.path.join(a.repo, "scripts/datasets/switch.json")))
        base["pins"] = {pan: pin for pan, pin, _ in CARDS}
        base["rules"] = []
        self.switch_base = base
        self.switch_file = os.path.join(runs, "switch.json")
        json.dump(base, open(self.switch_file, "w"))

    def switch_rules(self, rules):
        s = dict(self.switch_base, rules=rules)
        path = os.path.join(self.runs, "switch-now.json")
        json.dump(s, open(path, "w"))
        out = self.t.sim("switch", "load", path)
        if "error" in out:
            raise DayError("switch load: " + out)

    # ---- the cashier
    def to_idle(self, seconds=90, what="", first_quiet=1.0):
        """Drives the terminal back to its idle screen: Enter on the result page, Cancel on a
        screen that waits with nothing drawn for a second (FIRST_QUIET for the first Cancel: a
        box the cashier has read), the clock moved on when that does not help either."""
        trace("to_idle")
        t = self.t
        end = now_real() + seconds
        seen = t.draw.size()
        quiet = cancels = 0
        while now_real() < end:
            t.reap()
            if t.idle_now():
                trace("idle")
                return True
            if '"Press Enter for Print"' in t.draw.since(seen):
                seen = t.draw.size()
                t.key(ENTER)
                continue
            size = t.draw.size()
            if until(first_quiet if cancels == 0 else 1.0, lambda: t.idle_now() or t.draw.size() != size):
                quiet = 0
                continue
            quiet += 1
            cancels += 1
            seen = t.draw.size()
            t.key(CANCEL)
            if quiet % 3 == 0:
                t.sim("time", "step", "20s")
        raise DayError("the terminal did not come back to its idle screen %s" % what)

    def restart(self, off_minutes=0, while_stopped=None, env=None):
        """The application killed and started again (OFF_MINUTES later on its clock; what
        WHILE_STOPPED does to its files done while it is stopped; ENV: more of its environment)."""
        t = self.t
        self.scan_screens()
        t.kill_app()
        if off_minutes:
            t.sim("time", "step", "%dm" % off_minutes)
        if while_stopped:
            while_stopped()
        t.start_app(env)
        self.res_pid = None
        self.to_idle(120, "after a restart")
        self.check_files(clean=False)

    def purchase(self, n, fault):
        t, rng = self.t, self.rng
        pan, pin, wrong = CARDS[rng.randrange(len(CARDS))]
        # No amount is a PIN of the day and no PIN an amount (or a number the terminal writes by
        # itself): a PIN found as a number is a PIN leaked.
        pins = {p for _, p, _ in CARDS} | {p for _, p in self.typed}
        amount = None
        while amount is None or str(amount) in pins:
            amount = rng.choice([rng.randrange(1, 100) * 1000, rng.randrange(1, 2000) * 500,
                                 rng.randrange(10, 99999) * 10])
        self.amounts.add(str(amount))
        if rng.random() < wrong:
            pin = "".join(rng.choice("0123456789") for _ in range(4))
            while pin in NOT_PINS or pin in self.amounts:
                pin = "".join(rng.choice("0123456789") for _ in range(4))
        cancel_at = rng.choice(CANCEL_AT) if rng.random() < 0.05 else None
        kill_at = rng.choice(KILL_AT) if fault in ("kill", "power_cut") else None
        # Drawn now, whatever the purchase comes to, so that the day's random sequence is the seed's.
        self.kill_delay = rng.random() * 0.2
        off_minutes = self.off_minutes = rng.randrange(1, 30) if fault == "power_cut" else 0
        rec = {"n": n, "kind": "purchase", "pan": pan[-4:], "amount": amount, "clock": self.clock_text(),
               "fault": fault, "cancel_at": cancel_at, "kill_at": kill_at, "field6": self.with_field6}
        before = t.ledger_in("0200")
        mark_calls = t.calls.size()
        started = now_real()
        outcome = self.purchase_steps(pan, pin, amount, cancel_at, kill_at, fault, rec)
        if outcome in ("killed",):
            self.restart(off_minutes)
        else:
            # A refusal's or an error's box waits for a key (or its own time on the terminal's
            # clock): the cashier, who has read it, presses Cancel.
            self.to_idle(120, "after purchase %d" % n, first_quiet=1.0 if outcome == "approved" else 0.3)
        rec["sent"] = t.ledger_in("0200") - before
        rec["outcome"] = outcome
        rec["real_ms"] = int((now_real() - started) * 1000)
        self.actions.append((n, t.stans[before:]))
        if fault in ("kill", "power_cut", "paper_out", "disk_full", "write_fail"):
            self.exempt_receipt.add(n)
        self.counts[outcome] = self.counts.get(outcome, 0) + 1
        self.write(rec)
        self.measure()
        if self.first_res is None or self.res_pid is None:
            r = t.resources()
            if r:
                self.res_pid = r["pid"]
                if self.first_res is None or self.first_res["pid"] != r["pid"]:
                    self.first_res = r

    def purchase_steps(self, pan, pin, amount, cancel_at, kill_at, fault, rec):
        t = self.t
        mark = t.draw.size()
        # The reader of the idle screen is reset now and then: a swipe it missed is made again.
        for _ in range(3):
            calls = t.calls.size()
            t.sim("msr", "swipe", "t2=%s%s" % (pan, TRACK2_TAIL))
            trace("wait 1. Purchase")
            taken = until(5, lambda: self.swipe_taken(mark, calls))
            if taken in ("menu", "refused"):
                break
        if taken != "menu":
            return self.failed_wait("no_card_menu", mark, rec)
        if kill_at == "menu":
            return "killed"
        if cancel_at == "menu":
            t.key(CANCEL)
            return "cancelled"
        mark, calls = t.draw.size(), t.calls.size()
        t.keys("1")
        if not t.wait_drawn(mark, "Enter Amount", 20, calls):
            return self.failed_wait("no_amount_form", mark, rec)
        # The form draws its prompt, then empties the key queue: the amount is typed once the
        # form reads keys (its trace in the call log follows the emptying).
        until(2, lambda: " merchantapp ui(frm_getTxt_new, " in t.calls.since(calls))
        mark, calls = t.draw.size(), t.calls.size()
        t.keys(str(amount))
        if not t.wait_drawn(mark, "{:,}".format(amount), 20, calls):
            return self.failed_wait("amount_not_shown", mark, rec)
        if kill_at == "amount":
            return "killed"
        if cancel_at == "amount":
            t.key(CANCEL)
            return "cancelled"
        mark, calls = t.draw.size(), t.calls.size()
        t.key(ENTER)
        if not t.wait_drawn(mark, "Card Holder Only", 20, calls):
            return self.failed_wait("no_pin_form", mark, rec)
        until(2, lambda: " merchantapp ui(Frm_GetTxt, " in t.calls.since(calls))
        if kill_at == "pin":
            return "killed"
        if cancel_at == "pin":
            t.key(CANCEL)
            return "cancelled"
        mark, calls = t.draw.size(), t.calls.size()
        self.typed.add((pan, pin))
        t.keys(pin)
        if not t.wait_drawn(mark, "Card PIN:    " + "\u2022" * len(pin), 20, calls):
            return self.failed_wait("pin_not_shown", mark, rec)
        if fault == "cable_off":
            t.sim("net", "cable", "off")
        before = t.ledger_in("0200")
        mark = t.draw.size()
        mark_calls = t.calls.size()
        trace("PIN Enter")
        t.key(ENTER)
        if fault == "cable_off":
            # The terminal finds no link: it says so, the cable goes back after the error.
            until(5, lambda: t.draw.size() != mark)
            t.sim("time", "step", "30s")
            self.to_idle(90, "with the cable off")
            t.sim("net", "cable", "on")
            return "no_link"
        # A reversal or advice still stored goes first; when the switch holds it, the terminal
        # waits out its answer time-out: the clock is moved on rather than waited for.
        end = now_real() + 30
        while True:
            sent = until(1.0, lambda: t.ledger_in("0200") > before)
            # An error box instead: the terminal will not send (it could not store the
            # request's reversal, the link is down).
            if sent or now_real() > end or t.error_box(mark_calls):
                break
            if t.held(1.0):
                t.sim("time", "step", "30s")
        if not sent:
            return "not_sent"
        if kill_at == "sent":
            time.sleep(self.kill_delay)  # somewhere between the request and the answer
            return "killed"
        if fault in ("hold", "late", "close", "reversal_lost"):
            # No answer in time: the terminal's 50 s pass on its clock.
            t.sim("time", "step", "55s")
        if kill_at in ("answered", "result"):
            if kill_at == "result":
                t.wait_drawn(mark, "Press Enter for Print", 30)
            else:
                until(10, lambda: t.ledger_in("0200") and t.answered > before)
            return "killed"
        trace("sent")
        end = now_real() + 60
        res = None
        while res is None and now_real() < end:
            res = until(2.0, lambda: self.result_seen(mark, mark_calls))
            if res is None and fault in ("hold", "late", "reversal_lost") and t.held(2.0, ("0200",)):
                # The step above came before the terminal started to wait for the answer.
                t.sim("time", "step", "30s")
        trace("result " + str(res))
        if res == "approved":
            t.key(ENTER)  # the merchant's copy
        return res or "no_result"

    def swipe_taken(self, mark, calls):
        """"menu" once the card's menu is drawn; "reset" when the idle screen reset its reader
        after the swipe without reading it (the swipe is gone: the customer swipes again)."""
        t = self.t
        if t.drawn(mark, "1. Purchase"):
            return "menu"
        if t.error_box(calls):
            return "refused"
        new = t.calls.since(calls)
        if " merchantapp OsMsrReset(" in new and " merchantapp OsMsrRead(" not in new:
            return "reset"
        return None

    def failed_wait(self, outcome, mark, rec):
        """What the screen showed instead of the prompt awaited (the status bar left out)."""
        texts = [x for x in self.t.texts_since(mark) if not re.match(r"^\d{4}/\d\d/\d\d ", x)]
        rec["screen"] = texts[-4:]
        return outcome

    def result_seen(self, mark, mark_calls):
        """The outcome the terminal shows after MARK, read from what it has put on the display
        whole: the drawing up to its last display update (a box whose title is drawn and whose
        lines are not yet is no box to read)."""
        t = self.t
        new = complete_frames(t.draw.since(mark))
        if '"Press Enter for Print"' in new:
            return "approved"
        if '"TXN Received Error"' in new:
            return "no_answer"
        if t.idle_now():
            return "ended"
        # Any box after the PIN form that is not the PIN form's own drawing: a decline or error.
        texts = re.findall(r' text .*?"([^"]+)"', new)
        for x in texts:
            if ("Error" in x or "Declin" in x or "Incorrect" in x or "Wrong" in x or "Invalid" in x
                    or "Not" in x or "Failed" in x or "Paper" in x):
                return "refused: " + x[:40]
        return None

    def clock_text(self):
        s = self.t.clock()
        return "%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)

    # ---- faults that sit around a purchase
    def before_purchase(self, fault):
        t = self.t
        rules = {
            "hold": [{"mti": "0200", "action": "hold"}],
            "late": [{"mti": "0200", "delay_ms": 60000}],
            "close": [{"mti": "0200", "action": "close"}],
            "bad_stan": [{"mti": "0200", "action": "bad_stan"}],
            "bad_mac": [{"mti": "0200", "action": "bad_mac"}],
            "stray": [{"mti": "0200", "stray": "0230"}],
            "truncate": [{"mti": "0200", "action": "truncate"}],
            "decline": [{"mti": "0200", "set": {"39": self.rng.choice(["51", "61", "14", "05"])}}],
            # The answers that settle a purchase: the advice's lost with its connection or comes
            # back with a wrong MAC; the reversal of a held request is never answered.
            "advice_lost": [{"mti": "0220", "action": "close"}, {"mti": "0221", "action": "close"}],
            "advice_bad_mac": [{"mti": "0220", "action": "bad_mac"}],
            "reversal_lost": [{"mti": "0200", "action": "hold"}, {"mti": "0420", "action": "hold"},
                              {"mti": "0421", "action": "hold"}],
        }
        # A seeded share of the switch's answers carry field 6 (the amount approved) equal to
        # field 4; the rest carry none.
        rules = [dict(r) for r in rules.get(fault, [])]
        self.with_field6 = self.rng.random() < FIELD6_SHARE
        if self.with_field6:
            for r in rules:
                if r["mti"] == "0200":
                    r["copy"] = {"6": "4"}
                    break
            else:
                rules.append({"mti": "0200", "copy": {"6": "4"}})
        self.rules_loaded = bool(rules)
        if rules:
            self.switch_rules(rules)
        if fault == "paper_out":
            t.sim("printer", "paper", "out")
        elif fault == "damaged_journal":
            self.damage_journal()
        elif fault in ("disk_full", "write_fail"):
            # The application started with the data-file layer's write-failure hook armed (its
            # calls counted once its start-up is done): every data-file write from a random one
            # of the purchase on fails, or every write of one store; until the next restart.
            if fault == "disk_full":
                env = {"MERCHANTAPP_FAIL_FROM": str(self.rng.randrange(1, DISK_FULL_WITHIN))}
            else:
                env = {"MERCHANTAPP_FAIL_FILE": self.rng.choice(WRITE_FAIL_FILES)}
            self.restart(env=env)
            self.write({"kind": "restart", "fault": fault, "env": env, "clock": self.clock_text()})
        elif fault in ("clock_back", "clock_forward"):
            step = self.rng.randrange(1, 20) * 60
            s = t.clock()
            t.set_clock(s - step if fault == "clock_back" else s + step)

    def damage_journal(self):
        """The journal cut inside a record while the application is stopped (a flash that lost
        its tail): the records from there on are gone; the application starts on it. What it
        showed at the start goes in the day log; the purchases it lost are the fault's, not
        the terminal's."""
        t = self.t
        path = os.path.join(t.data, "F36V2.DAT")
        held = max(0, (os.path.getsize(path) - 2) // JOURNAL_RECORD) if os.path.exists(path) else 0
        at = 2 + self.rng.randrange(held) * JOURNAL_RECORD + self.rng.randrange(1, JOURNAL_RECORD) if held else 0
        before = {j["rrn"] for j in read_journal(t)}

        def cut():
            if held:
                os.truncate(path, at)
        mark = t.draw.size()
        self.restart(while_stopped=cut)
        texts = [x for x in t.texts_since(mark) if not re.match(r"^\d{4}/\d\d/\d\d ", x)]
        self.lost_rrns |= before - {j["rrn"] for j in read_journal(t)}
        self.write({"kind": "restart", "fault": "damaged_journal", "cut_at": at, "records_before": held,
                    "screen": texts[-6:], "clock": self.clock_text()})

    def after_purchase(self, fault):
        t = self.t
        if self.rules_loaded:
            self.switch_rules([])
        if fault in ("disk_full", "write_fail"):
            self.restart()  # the flash mended: the application as it starts every day
        if fault == "paper_out":
            t.sim("printer", "paper", "in")

    # ---- the day
    def run(self):
        a = self.args
        t = self.t = Terminal(a.repo, a.bin, self.runs)
        t.start(self.data_dir, self.props, self.switch_file)
        try:
            return self.day()
        finally:
            if not a.keep:
                t.stop()

    def day(self):
        a, t, rng = self.args, self.t, self.rng
        start = now_real()
        self.day_started = time.time() - 1
        if not until(90, t.idle_now):
            raise DayError("the application did not come up idle")
        # The mean time from one customer to the next: their minute at the till (less on a
        # crowded day) and the gap between them.
        till = min(TILL_SECONDS, (CLOSE - OPEN) // max(1, a.transactions) // 2)
        pace = (CLOSE - OPEN) / max(1, a.transactions) - till
        # The day's clock comes from the seed: each customer comes at the time the day planned
        # (the clock set, not stepped by what the last one took in real time), so that one seed
        # plays one day, its lines and times alike.
        planned = OPEN
        for n in range(1, a.transactions + 1):
            t.set_clock(planned)
            fault = None
            if a.fault_every and rng.randrange(a.fault_every) == 0:
                fault = rng.choice(FAULT_DRAW)
                self.faults[fault] = self.faults.get(fault, 0) + 1
                self.write({"n": n, "kind": "fault", "fault": fault, "clock": self.clock_text()})
            self.before_purchase(fault)
            self.purchase(n, fault)
            self.after_purchase(fault)
            # The next customer: a minute at the till (and the minutes off of a power cut), then
            # the gap between customers.
            gap = max(5, int(rng.expovariate(1.0 / pace)))
            planned += till + self.off_minutes * 60 + min(gap, 3600)
        end_res = t.resources()
        # Closing: the application started once more, then left idle while it sends what it
        # still holds (its idle screen sends stored reversals and advices now and then).
        self.restart()
        self.final_drain()
        self.real_seconds = now_real() - start
        return self.check(end_res)

    def pending(self):
        """What the reversal, advice and contactless-sale stores still hold (a record a line)."""
        return store_problems(self.t.data)

    def final_drain(self):
        t = self.t
        end = now_real() + 180
        while self.pending() and now_real() < end:
            t.sim("time", "step", "30s")
            until(2, lambda: not self.pending())
            self.to_idle(60, "while it drains its stores")
        self.write({"kind": "drain", "left": self.pending(), "clock": self.clock_text()})

    # ---- invariants
    def check_files(self, clean=True):
        t = self.t
        bad = []
        for name in sorted(os.listdir(t.data)):
            p = os.path.join(t.data, name)
            if clean and re.search(r"\.(tmp|new|redo)$", name, re.I):
                bad.append("left after a clean start: " + name)
        bad += ["merchantapp ended with status %s, no reboot or power-off asked for" % c for c in t.crashes]
        r = subprocess.run([os.path.join(t.bin, "posdat"), t.data], capture_output=True, text=True)
        if r.returncode != 0:
            bad.append("posdat %s: %s" % (r.returncode, r.stderr.strip()[-300:]))
        if bad:
            raise Invariant("files", bad)

    def check(self, end_res):
        t = self.t
        failed = []
        checks = [(name, lambda fn=fn: getattr(self, fn)(end_res) if fn == "check_resources" else getattr(self, fn)())
                  for name, fn, _ in CLAIMS]
        for name, fn in checks:
            try:
                fn()
            except Invariant as e:
                failed.append(e)
        summary = {"kind": "summary", "seed": self.args.seed, "transactions": self.args.transactions,
                   "outcomes": self.counts, "faults": self.faults, "invariants": [c[0] for c in checks],
                   "failed": [e.name for e in failed], "real_seconds": round(self.real_seconds, 1),
                   "resources_first": self.first_res, "resources_end": end_res,
                   "processes": [{k: p[k] for k in ("pid", "transactions", "baseline", "last") if k in p}
                                 for p in measured_processes(list(self.processes.values()))],
                   "journal": len(self.journal)}
        self.write(summary)
        print(json.dumps(summary, sort_keys=True))
        for e in failed:
            print("INVARIANT %s FAILED (seed %s):" % (e.name, self.args.seed))
            for d in e.details[:20]:
                print("  " + d)
            at = e.at or len(self.lines)
            tail = [l for l in self.lines if json.loads(l).get("n", 0) <= at][-8:]
            print("  the day up to there:")
            for l in tail:
                print("    " + l)
        return 1 if failed else 0

    def ledger(self):
        return [json.loads(l) for l in open(self.t.ledger) if l.strip()]

    def check_money(self):
        self.journal = read_journal(self.t)
        bad, self.want_rrns = money_problems(self.ledger(), self.journal, self.actions, lost=self.lost_rrns)
        if bad:
            raise Invariant("money", bad)

    def check_amounts(self):
        bad = amount_problems(self.ledger())
        if bad:
            raise Invariant("amounts", bad)

    def check_requests(self):
        bad = request_problems(self.ledger())
        if bad:
            raise Invariant("requests", bad)

    def check_stores(self):
        bad = ["after the final drain " + p for p in self.pending()]
        if bad:
            raise Invariant("stores", bad)

    def check_receipts(self):
        exempt = set()
        for n, stans in self.actions:
            if n in self.exempt_receipt:
                exempt.update(stans)
        printer = os.path.join(self.t.root, "sim/printer")
        log = os.path.join(printer, "print.log")
        pages = printed_pages(open(log, encoding="utf-8", errors="replace") if os.path.exists(log) else [])
        finder = GlyphFinder(self.t.bin, receipt_font(self.t.repo), printer)
        bad = receipt_problems(pages, self.want_rrns, self.journal, exempt, finder)
        if bad:
            raise Invariant("receipts", bad)

    def check_secrets(self):
        t = self.t
        keys = {}
        kc = os.path.join(t.root, "sim/switch/keys.cfg")
        if os.path.exists(kc):
            for line in open(kc):
                if "=" in line:
                    k, v = line.strip().split("=", 1)
                    keys[k] = v.lower()
        pats = secret_patterns(sorted(self.typed), keys)
        # By value, in text (the logs, the call log with its printed texts, the draw log): each
        # PIN typed as a number of its own, its ASCII as hex, its BCD form with the filler; each
        # full PAN. In the data files: the same but the BCD forms (two bytes of a binary record
        # meet them by chance), the full PAN only in files whose layout holds no card number.
        pins = {pin for _, pin in self.typed}
        pans = {pan for pan, _ in self.typed}
        text_pats = pats + value_patterns(pins, pans, binary=False)
        data_pats = pats + value_patterns(pins, (), binary=True)
        files = []
        for d, _, names in os.walk(t.root):
            rel = os.path.relpath(d, t.root)
            if rel.startswith("sim/switch"):
                continue  # the switch's own files (its keys)
            for nm in names:
                p = os.path.join(d, nm)
                if rel == "data" and nm == "F1.DAT":
                    continue  # the key file stores keys by its layout
                # What the day wrote (the fonts, images and programs put in place before it
                # hold numbers of their own by chance and no PIN of the day).
                if os.path.isfile(p) and not os.path.islink(p) and os.path.getmtime(p) >= self.day_started:
                    files.append(p)
        files += [t.root + ext for ext in (".app.out", ".hub.out", ".switch.out") if os.path.exists(t.root + ext)]
        bad = []
        for p in files:
            rel = os.path.relpath(p, t.root)
            if rel.startswith("data" + os.sep):
                mine = data_pats + ([] if CARD_FILES.match(os.path.basename(p)) else value_patterns((), pans, True))
            elif is_binary(p):  # the display's memory, images: two bytes meet a BCD PIN by chance
                mine = data_pats + value_patterns((), pans, True)
            else:
                mine = text_pats
            # The printer stand-in's own log numbers its pages, rows and bytes; what it printed
            # is in the call log (the texts handed to it), which is read.
            numbers = [] if rel == os.path.join("sim", "printer", "print.log") else scan_numbers(p, pins)
            found = scan_file(p, mine) + numbers
            bad += ["%s in %s" % (what, os.path.relpath(p, os.path.dirname(t.root))) for what in found]
        self.scan_screens()
        bad += self.screen_hits
        if bad:
            raise Invariant("secrets", sorted(set(bad)))

    def scan_screens(self):
        """No drawn text shows a PIN in clear (as a number of its own). A new process of the
        application starts its draw log again: each is read before the process ends."""
        pins = {pin for _, pin in self.typed}
        pans = {pan for pan, _ in self.typed}
        for x in self.t.texts_since(0):
            # Each number of the text (digits with neither a digit nor a comma beside them),
            # looked up among the PINs typed: one pass over the screen however many PINs the
            # day typed (a long day types a thousand wrong ones).
            for number in re.findall(r"(?<![\d,])\d+(?![\d,])", x):
                if number in pins:
                    self.screen_hits.append("a PIN on the screen: %r" % x)
            if any(pan in x.replace(" ", "").replace("-", "") for pan in pans):
                self.screen_hits.append("a full PAN on the screen: %r" % x)

    def measure(self):
        """The application's descriptors, threads and memory at idle after a transaction, kept
        per process with how many transactions it served and its baseline after its
        BASELINE_AFTER-th."""
        r = self.t.resources()
        if not r:
            return
        p = self.processes.setdefault(r["pid"], {"pid": r["pid"], "transactions": 0, "baseline": None})
        p["transactions"] += 1
        p["last"] = r
        if p["transactions"] == BASELINE_AFTER:
            p["baseline"] = r

    def check_resources(self, end):
        if end and end["pid"] in self.processes:
            self.processes[end["pid"]]["last"] = end
        bad = resource_problems(list(self.processes.values()))
        if bad:
            raise Invariant("resources", bad)


# The resources of a process are measured from a baseline after its 50th transaction (its caches
# and pools filled); at the end, at idle, its descriptors and threads are back to the baseline
# and its resident memory within RSS_SLACK_KB of it (days measured: 0.1-0.7 MiB of drift).
BASELINE_AFTER = 50
RSS_SLACK_KB = 1024
# A process that served this many transactions is measured whatever else lived longer.
MEASURED_AFTER = 200


def measured_processes(processes):
    """The processes whose resources the day checks: the one that served the most transactions
    (the longest-lived) and every one that served MEASURED_AFTER or more."""
    if not processes:
        return []
    longest = max(processes, key=lambda p: p["transactions"])
    return [p for p in processes if p is longest or p["transactions"] >= MEASURED_AFTER]


def resource_problems(processes):
    """Descriptors, threads and resident memory at the end of each measured process against its
    baseline; a process with no baseline (fewer than BASELINE_AFTER transactions) is not judged."""
    bad = []
    for p in measured_processes(processes):
        base, last = p.get("baseline"), p.get("last")
        if not base or not last:
            continue
        name = "process %d (%d transactions)" % (p["pid"], p["transactions"])
        if last["fds"] > base["fds"]:
            bad.append("%s: descriptors %d -> %d" % (name, base["fds"], last["fds"]))
        if last["threads"] > base["threads"]:
            bad.append("%s: threads %d -> %d" % (name, base["threads"], last["threads"]))
        if last["rss_kb"] > base["rss_kb"] + RSS_SLACK_KB:
            bad.append("%s: resident memory %d kB -> %d kB" % (name, base["rss_kb"], last["rss_kb"]))
    return bad


# The claims of the day (README, "A day under faults"): the check of each, and the fault that,
# planted in the product, makes it fail (tried by hand; the closing notes keep the outputs).
CLAIMS = [
    ("money", "check_money", "the terminal accepting a wrong-MAC answer as a confirmation, with advice_bad_mac; "
                             "a journal write lost under disk_full"),
    ("amounts", "check_amounts", "advices confirming 0 (field 4 of the 0210 and field 6 ignored)"),
    ("requests", "check_requests", "the terminal packing a wrong request MAC once in 50"),
    ("stores", "check_stores", "the reversal sender skipping listed slots"),
    ("receipts", "check_receipts", "the receipt font removed; the receipt's amount line left out; the printer "
                                   "drawing the text in another font"),
    ("files", "check_files", "a crash at the journal's open after damaged_journal"),
    ("secrets", "check_secrets", "a log line with a typed PIN or a full PAN"),
    ("resources", "check_resources", "16 KiB leaked per purchase"),
]


class Invariant(Exception):
    def __init__(self, name, details, at=None):
        super().__init__(name)
        self.name, self.details, self.at = name, details, at


def hub_request(path, words, timeout=30):
    """(ok, body) of one request to the hub at PATH; DayError when no hub answers."""
    line = " ".join(w.replace("\\", "\\\\").replace(" ", "\\s").replace("\n", "\\n") for w in words) + "\n"
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(line.encode("utf-8", "surrogateescape"))
        data = b""
        while b"\n" not in data:
            part = s.recv(65536)
            if not part:
                raise DayError("no answer from the hub to %s" % " ".join(words))
            data += part
        head, data = data.split(b"\n", 1)
        m = re.fullmatch(rb"(OK|ERR) (\d+)", head)
        if not m:
            raise DayError("the hub answered %r to %s" % (head[:40], " ".join(words)))
        n = int(m.group(2))
        while len(data) < n:
            part = s.recv(max(65536, n - len(data)))
            if not part:
                raise DayError("the hub's answer to %s was cut" % " ".join(words))
            data += part
    except OSError as e:
        raise DayError("no hub answers at %s: %s" % (path, e))
    finally:
        s.close()
    return m.group(1) == b"OK", data[:n].decode("utf-8", "replace")


def complete_frames(drawn):
    """The draw log's text up to its last display update (a line "<ms> update x,y,w,h"): what
    the display shows; the drawing after it is not on the display yet."""
    last = None
    for last in re.finditer(r"^\d+ update [^\n]*\n", drawn, re.M):
        pass
    return drawn[:last.end()] if last else ""


def unhex(h):
    try:
        return bytes.fromhex(h).decode("latin-1")
    except ValueError:
        return ""


def secret_patterns(cards, keys):
    """What no log, file or screen may hold: for each (PAN, PIN) typed, the full track 2 (ASCII,
    its hex, BCD with the separator as D), the clear PIN field of the format-0 block and the
    clear PIN block (hex either case, and their bytes), the PIN after "PIN="; for each clear key
    (hex), its hex in either case and its bytes. Pairs (what, bytes)."""
    pats = []
    for pan, pin in cards:
        track = pan + TRACK2_TAIL
        pats += [("track 2", track.encode()), ("track 2 (hex)", track.encode().hex().encode()),
                 ("track 2 (BCD)", track.replace("=", "d").encode())]
        field = ("%02d" % len(pin) + pin).ljust(16, "f")
        block = bytes(a ^ b for a, b in zip(bytes.fromhex(field), bytes.fromhex("0000" + pan[-13:-1])))
        pats += [("clear PIN field", field.encode()), ("clear PIN field (bytes)", bytes.fromhex(field)),
                 ("clear PIN block", block.hex().encode()), ("clear PIN block (bytes)", block)]
        pats += [("PIN", ("PIN=" + pin).encode()), ("PIN", ("pin=" + pin).encode())]
    for name, v in sorted(keys.items()):
        if len(v) >= 16:
            pats += [("clear key " + name, v.lower().encode()), ("clear key " + name + " (bytes)", bytes.fromhex(v))]
    return pats


# The data files whose layout holds the full card number (field 2): the pending reversal, the
# reversal list, the advices, the contactless-sale records, the journal (and their redo copies).
CARD_FILES = re.compile(r"^(F33V2|F34V2|F35|XCODE|F36V2)\.DAT", re.I)


def is_binary(path):
    """A file with a NUL byte in its first 64 KiB (no log, no text)."""
    try:
        with open(path, "rb") as f:
            return b"\0" in f.read(65536)
    except OSError:
        return False


def value_patterns(pins, pans, binary):
    """The forms of the day's PINs and full PANs found by value (the PINs as numbers of their own
    are scan_numbers' part): a PIN's ASCII as hex and, in text only (BINARY false), its BCD with
    the filler; a PAN's ASCII, its hex and its BCD."""
    pats = []
    for pin in sorted(pins):
        if not binary:
            pats.append(("PIN (BCD)", bytes.fromhex(pin + "f" * (len(pin) % 2)) + b"\xff"))
    for pan in sorted(pans):
        pats += [("full PAN", pan.encode()), ("full PAN (hex)", pan.encode().hex().encode()),
                 ("full PAN (BCD)", bytes.fromhex(pan))]
    return pats


# The process numbers in the logs' frames: a line's process after its time stamp
# ("2025-03-12T08:29:37.142 7186 E [BlackBox]: ...", the call log's and the platform logs' lines) and
# the hub log's "pid=7186". Numbers the day's processes got, not numbers a process wrote (on a
# machine whose process numbers are low, four digits like a PIN).
LOG_FRAME_PIDS = [(re.compile(rb"(?m)^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)? )\d+(?= \S+ )"), rb"\1"),
                  (re.compile(rb"\bpid=\d+"), b"pid=")]


# A number of its own: 4 to 12 digits with neither a digit nor a letter beside them (digits inside a
# word, such as a checksum written in hex, "crc=0b7825b5", are not a number written).
OWN_NUMBER = re.compile(rb"(?<![0-9A-Za-z])[0-9]{4,12}(?![0-9A-Za-z])")


def numbers_in(data):
    """The numbers of their own in DATA (OWN_NUMBER), and
    those of the texts written in it as hex (ASCII digits as "3x" pairs, in either alignment); the
    process numbers of the logs' frames left out."""
    for frame, keep in LOG_FRAME_PIDS:
        data = frame.sub(keep, data)
    out = [(m.group(0).decode(), "") for m in OWN_NUMBER.finditer(data)]
    for run in re.finditer(rb"[0-9a-fA-F]{8,}", data):
        h = run.group(0)
        for start in (0, 1):
            text = bytes.fromhex(h[start:start + (len(h) - start) // 2 * 2].decode())
            out += [(m.group(0).decode(), " (ASCII hex)") for m in OWN_NUMBER.finditer(text)]
    return out


def scan_numbers(path, pins, chunk=8 << 20):
    """The PINs among the numbers of their own in a file, in clear or in hex-written text."""
    found = []
    if not pins:
        return found
    try:
        f = open(path, "rb")
    except OSError:
        return found
    with f:
        prev = b""
        while True:
            part = f.read(chunk)
            data = prev + part
            # A number running to the end of what was read may go on in the next part.
            cut = len(data) if not part else len(data) - len(re.search(rb"[0-9a-fA-F]*\Z", data).group(0))
            for n, how in numbers_in(data[:cut]):
                if n in pins and "PIN" + how not in found:
                    found.append("PIN" + how)
            if not part:
                break
            prev = data[cut:][-4096:] if cut < len(data) else b""
    return found


def scan_file(path, pats, chunk=8 << 20):
    """The patterns found in a file; hex patterns in either case. Read in chunks that overlap by
    the longest pattern (the call log of a long day is large)."""
    found = []
    if not pats:
        return found
    longest = max(len(p) for _, p in pats)
    try:
        f = open(path, "rb")
    except OSError:
        return found
    with f:
        prev = b""
        while True:
            part = f.read(chunk)
            if not part:
                break
            data = prev + part
            low = data.lower()
            for what, pat in pats:
                hexpat = re.fullmatch(rb"[0-9a-fd=]+", pat) is not None
                if (pat.lower() in low if hexpat else pat in data) and what not in found:
                    found.append(what)
            prev = data[-longest:]
    return found


# Response codes of class 1 (a temporary failure: the terminal tries again); 00 is class 0,
# every other code class 2 (the terminal's own table).
RESPONSE_CLASS_1 = {9, 19, 20, 21, 22, 68, 80, 84, 85, 89, 90, 91, 93, 96}


def response_class(code):
    """The class of a field 39 as the terminal reads it (0 approved, 1 try again, 2 refused)."""
    if len(code) < 2:
        return 2
    n = (ord(code[0]) & 0x0F) * 10 + (ord(code[1]) & 0x0F)
    return 0 if n == 0 else 1 if n in RESPONSE_CLASS_1 else 2


def field_of(m, n):
    return unhex(m.get("fields", {}).get(n, ""))


# Faults on an answer's time only: the answer may still come in the terminal's time (its wait
# starts when it starts to read), so the terminal may take it or reverse its request: either
# settles it (exactly one of the two).
TIMING_FAULTS = {"delay", "release", "go"}


def intact(answer):
    """An answer that went out as composed: its MAC right as sent, nothing planted on its bytes
    (no wrong MAC, cut, other trace or MTI, no stray in its place)."""
    planted = set(filter(None, answer.get("fault", "").split("+"))) - TIMING_FAULTS
    return answer.get("mac") == 1 and not planted


def answer_confirms(answer, mti, trace):
    """The terminal's own rule for an answer that settles a stored message: MTI, MAC right, the
    request's trace, field 39 of class 0 or 2 and not "30"."""
    f39 = field_of(answer, "39")
    return (intact(answer) and answer.get("mti") == mti and trace != "" and field_of(answer, "11")[:len(trace)] == trace
            and len(f39) >= 2 and f39[:2] != "30" and response_class(f39) in (0, 2))


def pair_answers(msgs):
    """Each request with the answers the switch sent for it: an answer names its request's line
    ("re"); a line that names none answers the request before it."""
    pairs, by_seq = [], {}
    for m in msgs:
        if m["dir"] == "in":
            pairs.append((m, []))
            if "seq" in m:
                by_seq[m["seq"]] = pairs[-1][1]
        elif "re" in m:
            if m["re"] in by_seq:
                by_seq[m["re"]].append(m)
        elif pairs:
            pairs[-1][1].append(m)
    return pairs


def approved_amount(req, answer):
    """What the switch granted: the answer's field 6, else its field 4, else the request's."""
    return field_of(answer, "6") or field_of(answer, "4") or field_of(req, "4")


def money_problems(msgs, journal, actions, ring=JOURNAL_RING, lost=()):
    """The money invariant over the switch's ledger (its lines, in order), the journal's records
    and the customer actions (number, traces of the 0200s sent): the problems found and the RRNs
    of the purchases the switch approved and kept. The journal is a ring of RING records: past
    that, it holds the newest kept purchases.

    A 0200 whose approval reached the terminal intact has exactly one confirmed advice (0230
    "00", intact, its trace) confirming the approved amount, or one confirmed reversal (the
    terminal's rule). A 0200 whose answer never reached it intact and in time (held, closed,
    late, wrong MAC, cut, other trace) ends with a confirmed reversal and no advice."""
    f = field_of
    approved, unanswered, advised, reversed_ = {}, {}, {}, {}
    for req, outs in pair_answers(msgs):
        mti = req.get("mti")
        key = f(req, "11") + " " + f(req, "13") + f(req, "12")
        if mti == "0200":
            good = [o for o in outs if o.get("mti") == "0210" and intact(o) and f(o, "11") == f(req, "11")]
            if good and f(good[0], "39") == "00":
                approved[key] = (f(good[0], "37"), f(req, "4"), approved_amount(req, good[0]))
            elif not good:
                why = [req["fault"]] if req.get("fault") else []
                why += [o.get("fault") or "wrong MAC" for o in outs if o.get("mti") == "0210"]
                unanswered[key] = "+".join(why) or "no answer"
        elif mti in ("0220", "0221"):
            if any(o.get("mti") == "0230" and intact(o) and f(o, "39") == "00" and f(o, "11") == f(req, "11")
                   for o in outs):
                advised.setdefault(key, []).append(f(req, "4"))
        elif mti in ("0420", "0421"):
            if any(answer_confirms(o, "0430", f(req, "11")) for o in outs):
                f90 = f(req, "90")
                reversed_[f90[4:10] + " " + f90[10:20]] = True
    bad = []
    for key, (rrn, amt, granted) in sorted(approved.items()):
        a, r = key in advised, key in reversed_
        if a == r:
            bad.append("0200 %s (RRN %s, amount %s) approved, then %s" % (
                key, rrn, amt, "advised and reversed" if a else "neither advised nor reversed"))
    for key, why in sorted(unanswered.items()):
        if key not in reversed_:
            bad.append("0200 %s never answered intact (%s), and no confirmed reversal names it" % (key, why))
    for key in sorted(advised):
        if key in unanswered:
            bad.append("an advice for 0200 %s, whose answer never reached the terminal intact" % key)
        elif key not in approved:
            bad.append("an advice for 0200 %s, which the switch did not approve" % key)
    kept = {key for key in approved if key in advised and key not in reversed_}
    for n, stans in actions:
        mine = [s for s in stans if any(k.startswith(s + " ") for k in kept)]
        if len(mine) > 1:
            bad.append("customer action %d: %d approved purchases kept (%s)" % (n, len(mine), mine))
    # The journal: exactly the purchases kept (RRN and amount), the newest RING of them.
    kept_in_order = [k for k in approved if k in kept]
    # Records a damaged journal lost (LOST: their RRNs) are the fault's: whether they are gone or
    # come back in part (the next record written past the cut end) is not the terminal's doing.
    want = sorted((approved[k][0], int(approved[k][1])) for k in kept_in_order[-ring:] if approved[k][0] not in lost)
    have = sorted((j["rrn"], int(j["amount"])) for j in journal if j.get("mti") == "0210" and j["rrn"] not in lost)
    if have != want:
        bad.append("the journal holds %d purchases, the switch kept %d: missing %s, extra %s" % (
            len(have), len(want), sorted(set(want) - set(have))[:5], sorted(set(have) - set(want))[:5]))
    return bad, {approved[k][0] for k in kept}


def amount_problems(msgs):
    """Each confirmed advice confirms what the switch approved: the 0210's field 6 when present,
    else its field 4, else the 0200's."""
    f = field_of
    granted, bad = {}, []
    for req, outs in pair_answers(msgs):
        key = f(req, "11") + " " + f(req, "13") + f(req, "12")
        if req.get("mti") == "0200":
            for o in outs:
                if o.get("mti") == "0210" and intact(o) and f(o, "39") == "00":
                    granted[key] = approved_amount(req, o)
        elif req.get("mti") in ("0220", "0221") and key in granted:
            if any(o.get("mti") == "0230" and intact(o) and f(o, "39") == "00" for o in outs):
                have = f(req, "4")
                if not have.isdigit() or int(have) != int(granted[key] or "0"):
                    bad.append("the advice of 0200 %s confirmed %s, the switch approved %s" % (key, have or "nothing",
                                                                                             granted[key]))
    return bad


def request_problems(msgs):
    """Every request the terminal sent carries a right MAC and can be read."""
    bad = []
    for m in msgs:
        if m["dir"] != "in":
            continue
        if not m.get("mti"):
            bad.append("request %s could not be read" % m.get("seq"))
        elif m.get("mac") != 1:
            bad.append("request %s (%s, trace %s) carries a wrong MAC" % (m.get("seq"), m["mti"],
                                                                          field_of(m, "11")))
    return bad


# The stores of what the terminal still owes the switch: the pending reversal (one record, the
# file gone when none), the reversal list, the advices and the contactless-sale records (slots
# after a 2-byte word; a slot is in use while its byte 20 is 'B'): file, slot size (None: one
# record), where the trace number sits in a record.
STORES = [("F33V2.DAT", None, 27), ("F34V2.DAT", 1272, 27), ("F35.DAT", 1332, 31), ("XCODE.DAT", 1332, 31)]
SLOT_FLAG, SLOT_IN_USE = 20, ord("B")


def store_problems(data):
    """What the stores under DATA still hold, one line a record."""
    bad = []
    for name, size, trace_at in STORES:
        try:
            b = open(os.path.join(data, name), "rb").read()
        except OSError:
            continue
        trace_of = lambda r: r[trace_at:trace_at + 6].decode("latin-1")
        if size is None:
            if b:
                bad.append("%s holds a reversal (trace %s)" % (name, trace_of(b)))
            continue
        for i in range(max(0, len(b) - 2) // size):
            slot = b[2 + i * size:2 + (i + 1) * size]
            if slot[SLOT_FLAG] == SLOT_IN_USE:
                bad.append("%s slot %d in use (trace %s)" % (name, i, trace_of(slot)))
    return bad


def receipt_problems(pages, kept_rrns, journal, exempt_stans, finder):
    """Receipts on paper: none for an RRN the switch did not keep; for every kept purchase, unless a
    fault of its action (a kill, the paper) may have stopped it (its reprint is in the journal), a
    printed page of its "Successful Buy" receipt, and on each such page its RRN line and its amount
    (grouped by thousands, "125,000") as the printer draws them (finder: [(page, piece)] -> [found],
    the page images looked at dot for dot)."""
    by_rrn = {}
    for page in pages:
        r = page_rrn(page)
        if r:
            by_rrn.setdefault(r, []).append(page)
    bad = ["a \"Successful Buy\" receipt for RRN %s (%s), which the switch did not keep"
           % (r, ", ".join(p["file"] for p in by_rrn[r])) for r in sorted(set(by_rrn) - kept_rrns)]
    looks = []  # (RRN, page, piece) to find on the paper
    for j in journal:
        rrn = j["rrn"]
        if rrn not in kept_rrns:
            continue
        if rrn not in by_rrn:
            if j["stan"] not in exempt_stans:
                bad.append("no receipt on paper for RRN %s (trace %s)" % (rrn, j["stan"]))
            continue
        amount = "{:,}".format(int(j["amount"]))
        for page in by_rrn[rrn]:
            wanted = [p for p in page["pieces"] if re.match(r"^\d{8}/%s$" % rrn, p["text"])]
            wanted += [dict(p, text=amount) for p in page["pieces"] if amount_in(amount, p["text"])][:1]
            if len(wanted) < 2:
                bad.append("the receipt of RRN %s on %s has no amount line %s" % (rrn, page["file"], amount))
                continue
            looks += [(rrn, page["file"], piece) for piece in wanted]
    for (rrn, page, piece), found in zip(looks, finder([(page, piece) for _, page, piece in looks])):
        if not found:
            bad.append("the receipt of RRN %s: \"%s\" is not on the paper of %s" % (rrn, piece["text"], page))
    return bad


def amount_in(amount, text):
    """The grouped amount stands in the text as a number of its own."""
    return re.search(r"(?<![\d,])%s(?![\d,])" % re.escape(amount), text) is not None


def page_rrn(page):
    """The RRN of a page holding a "Successful Buy" receipt (its "terminal/RRN" line), else None."""
    texts = [p["text"] for p in page["pieces"]]
    if "Successful Buy" not in texts:
        return None
    for t in texts:
        m = re.match(r"^\d{8}/(\d{12})$", t)
        if m:
            return m.group(1)
    return None


def printed_pages(lines):
    """The printed pages in the printer stand-in's print log: each page's file and the texts drawn
    on it (FtPrnStr's pieces: size, bold, reverse, text). A page discarded or not printed goes."""
    pages, pieces = [], []
    for line in lines:
        line = line.rstrip("\n")
        m = re.match(r'^ft align=\d+ size=(\d+) bold=(\d) reverse=(\d) x=-?\d+ width=\d+ text="(.*)"$', line)
        if m:
            pieces.append({"size": int(m.group(1)), "bold": m.group(2) == "1", "reverse": m.group(3) == "1",
                           "text": m.group(4)})
            continue
        m = re.match(r"^page printed (\S+\.png) ", line)
        if m:
            pages.append({"file": m.group(1), "pieces": pieces})
            pieces = []
        elif line.startswith("page discarded") or line.startswith("page not printed"):
            pieces = []
    return pages


def receipt_font(repo):
    """The face the root's receipt font ("./res/font/kibtahoma.ttf") is a copy of (sim/rootfiles)."""
    with open(os.path.join(repo, "sim/rootfiles/fonts.list")) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) == 2 and words[0] == "./res/font/kibtahoma.ttf":
                return words[1]
    raise DayError("no receipt font in sim/rootfiles/fonts.list")


class GlyphFinder:
    """Texts looked for on page images, drawn as the printer draws them (simprnfind: the printer
    stand-in's renderer, the receipt font, the size and style of the print log): called with
    [(page file, piece)], gives [found]."""

    def __init__(self, bin_dir, font, printer_dir):
        self.tool, self.font, self.dir = os.path.join(bin_dir, "simprnfind"), font, printer_dir

    def __call__(self, looks):
        if not looks:
            return []
        req = "".join("%s\t%d\t%d\t%d\t%s\n" % (os.path.join(self.dir, page), piece["size"], piece["bold"],
                                                  piece["reverse"], piece["text"]) for page, piece in looks)
        r = subprocess.run([self.tool, self.font], input=req, capture_output=True, text=True)
        answers = r.stdout.splitlines()
        if r.returncode != 0 or len(answers) != len(looks) or any(a.startswith("error") for a in answers):
            raise DayError("simprnfind: %s %s" % ([a for a in answers if a.startswith("error")][:3], r.stderr.strip()))
        return [a.startswith("found ") for a in answers]


def read_journal(t):
    """The journal's records as posdat prints them: mti, trace, RRN, amount."""
    p = os.path.join(t.data, "F36V2.DAT")
    if not os.path.exists(p):
        return []
    out = subprocess.run([os.path.join(t.bin, "posdat"), p], capture_output=True, text=True).stdout
    recs, cur = [], None
    for line in out.splitlines():
        if re.match(r"^  \[", line):
            cur = {}
            recs.append(cur)
            continue
        m = re.match(r'^\s+(mti|stan|rrn|amount)\s+"([^"]*)"', line)
        if m and cur is not None:
            cur[m.group(1)] = m.group(2)
    return [r for r in recs if "rrn" in r]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repo", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--transactions", type=int, default=200)
    ap.add_argument("--fault-every", type=int, default=20)
    ap.add_argument("--runs")
    ap.add_argument("--log")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    if a.seed is None:
        a.seed = int.from_bytes(os.urandom(4), "big")
    if os.getuid() != 0:
        print("SKIP: the daemons run under simctl run --uid 0")
        return 77
    a.repo, a.bin = os.path.abspath(a.repo), os.path.abspath(a.bin)
    if not os.access(os.path.join(a.bin, "merchantapp"), os.X_OK):
        print("SKIP: no merchantapp in " + a.bin)
        return 77
    base = a.runs or os.environ.get("TERM_TEST_TMPDIR") or os.environ.get("TMPDIR") or os.path.expanduser("~/.cache")
    os.makedirs(base, exist_ok=True)
    runs = tempfile.mkdtemp(prefix="soak.", dir=base)
    day = Day(a)
    try:
        day.prepare(runs)
        return day.run()
    except Invariant as e:
        print("INVARIANT %s FAILED (seed %s): the day could not go on" % (e.name, a.seed))
        for d in e.details[:20]:
            print("  " + d)
        for l in day.lines[-8:]:
            print("    " + l)
        return 1
    except DayError as e:
        print("the day stopped (seed %s): %s" % (a.seed, e))
        for l in day.lines[-8:]:
            print("    " + l)
        return 2
    finally:
        if not a.keep:
            shutil.rmtree(runs, ignore_errors=True)
        else:
            print("kept: " + runs)


if __name__ == "__main__":
    sys.exit(main())
