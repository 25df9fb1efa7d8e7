#!/usr/bin/env bash
# The merchant application with a protocol-1 cash register on RS232 (byte 460 = 1, 461 = 3, the
# register's handshake 538 = 1; the register a serialpeer on the pty of port 0) and the switch
# peer (PIN 1234 for the card), one run:
#   - first, with shift management on and no shift open: code 3 at once and "Please open shift",
#     nothing to the switch; then a shift is started from the menu (merchant password 4321);
#   - then the register sends a frame: 0x72 { 0xB1 { 0x81 "150000", 0x82 "INV-7" }, the program
#     version "2.5" at 0x72/0xB2/0xA2/0xA1/0xA1/0xA1/0x82 }; the terminal answers ACK and shows
#     "Amount:", "150,000", "IRR" and "Swipe Card" (below the status bar equal to
#     golden/p1_amount.png);
#   - after the swipe and PIN 1234 the 0200 is a plain purchase (the data set's type-14 service is
#     made a type-3 one, so no service payment outranks it): field 3 "000000", field 48 the hex
#     text of the register's request, field 22 "101" (source digit 1: the register), field 32
#     only the request engine's default, no field 33;
#   - on "00" the register receives the code-0 answer: six zero bytes, then 0x72/0xB1 with 0x85 to
#     0x8E from the journal record (0x85 the 0200's trace number, 0x88 = 01 00, 0x8D the amount);
#     the terminal then waits for the register's ACK and sends EOT at least 200 ms after it
#     (version 2.5 asks for the ACK);
#   - the journal record of the sale, as posdat lists it, equals golden/p1_journal.posdat (kind 11,
#     the register's text "INV-7"; the clock set to 2025-03-12 10:30:00 at the start, the record's
#     date that day, its time of day the request's, checked, then written as a token);
#   - the sale's advice (a 0220 of the 0200's trace number) reaches the switch;
#   - the sale's customer and merchant receipts, as printed, equal golden/p1_receipts.txt;
#   - a register of version "2.4": the same sale answered with code 0, but no EOT after its ACK;
#   - then, each from a settled idle screen and with nothing sent to the switch: an amount of 13
#     digits gives the answer of code 150; the register's cancel byte 0x16 while the amount waits
#     for the card gives code 3, and so does Cancel on the PIN form; no card within the operation's
#     time-out gives code 1; with the switch unreachable, a swipe shows "Connection Error" and gives
#     code 5.
#   p1buy_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: p1buy_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: p1buy_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/register_p1.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"  # picture (the helpers below are this test's)
golden="$repo/merchant/purchase/tests/golden"
terminal_runs p1buy

pan=6037991234567890
track="$pan=2912101123456789"
{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 460 u8 1      # cash-register protocol 1"
    echo "put F2.DAT 461 u8 3      # on RS232 (port 0)"
    echo "put F2.DAT 538 u8 1      # the register's handshake"
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    echo "put F2.DAT 624 le16 1    # shift management on (no shift open at the start)"
    echo "put F9V2.DAT 65 u8 3     # service 1001 a plain one: no type-14 service payment"
} >"$runs/set.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/set.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: the data set"; exit 1; }
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
json.dump(s, open(sys.argv[2], "w"))
PY

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" --ctl "prop load $runs/data.props" --ctl "serial add /dev/ttyAMA2 relay /dev/socket/ecr" \
    --ctl "time set 2025-03-12T10:30:00" \
    --switch-script "$runs/switch.json" 2>"$runs/start.err")"
status=$?
root="$(tail -n 1 <<<"$out")"
if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
    echo "FAIL: scripts/terminal ended with $status: $(cat "$runs/start.err")"
    exit 1
fi
roots+=("$root")
export TERMINAL_ROOT="$root"
switch_ledger="$root/sim/switch/ledger.jsonl"

sim() { "$bin/simctl" "$@" >/dev/null; }
lines() { wc -l <"$1" 2>/dev/null || echo 0; }
drawn() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F "\"$1\"" >/dev/null; }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    cat "$runs/sale.peer.out" 2>/dev/null | tail -n 12
}
ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 90 ready || { fail "no ready and idle state"; show start; exit 1; }
settle 0 || { fail "the idle screen did not settle"; show settle; exit 1; }

step_from=0
# Rows of the same run, each from a settled idle screen: the register's frame, then the answer it
# must receive (six zero bytes, then 0x72/0xB1 with 0x88 = 01 and the code), nothing to the switch.
row() {
    local name=$1 tree=$2 extra=$3 code=$4 action=${5:-} before peer
    # Settled since the step before began: the idle screen is set up again at its end.
    settle "$step_from" || { fail "$name: the idle screen did not settle"; show "$name"; return; }
    step_from=$(lines "$root/sim/calls.log")
    before=$(grep -c '"mti":"0200"' "$switch_ledger")
    : >"$runs/$name.peer"
    p1_frame "$runs/$name.peer" "$tree"
    printf '%b' "$extra" >>"$runs/$name.peer"
    printf 'skip 60000 6\nexpect 60000 72 06 B1 04 88 02 01 %s\n' "$code" >>"$runs/$name.peer"
    mark_draw=$(lines "$root/sim/draw.log")
    register "$runs/$name.peer" &
    peer=$!
    [[ -z "$action" ]] || "$action" "$name"
    wait "$peer" || { show "$name"; cat "$runs/$name.peer.out"; }
    [[ "$(grep -c '"mti":"0200"' "$switch_ledger")" == "$before" ]] || fail "$name: a 0200 went to the switch"
}
# The amount shown, the card swiped, then Cancel on the PIN form.
cancel_pin() {
    until_true 60 drawn "Swipe Card" || { fail "$1: no \"Swipe Card\""; return; }
    sim msr swipe "t2=$track"
    until_true 60 drawn "Card Holder Only" || { fail "$1: no PIN form"; return; }
    keys 223
}
# The amount shown, then no card: the terminal's clock runs fast past the operation's time-out.
no_card() {
    until_true 60 drawn "Swipe Card" || { fail "$1: no \"Swipe Card\""; return; }
    sim time rate 20
}
amount() { echo "el(0x72, children=(el(0xB1, children=(el(0x81, b\"$1\"),)),))"; }

# Shift management on and no shift open: code 3 at once (no ACK first) and "Please open shift";
# nothing to the switch. Then a shift is opened from the menu for the rest of the run.
shift_closed() {
    until_true 60 drawn "Please open shift" || { fail "$1: no \"Please open shift\""; return; }
    keys 28  # the notice waits up to 5 s for a key
}
row shift "$(amount 150000)" '' 03 shift_closed
has_row() { [[ -n "$(row_digit "$1")" ]]; }
open_shift() {
    settle "$step_from" || { fail "the idle screen did not settle before the shift"; return 1; }
    local i
    for i in 1 2 3 4 5; do
        mark_draw=$(lines "$root/sim/draw.log")
        keys 139
        until_true 4 has_row "Terminal" && break
    done
    choose "Terminal" && choose "Shift Management" && choose "Start Shift" || return 1
    until_true 20 drawn "Merchant Pass" || { fail "no merchant password form"; return 1; }
    merchant_password || return 1
    keys 28
    until_true 20 drawn "New Shift Began" || { fail "no \"New Shift Began\""; return 1; }
    step_from=$(lines "$root/sim/calls.log")
    keys 28
}
open_shift || show shift

# The register's side: the request, the terminal's ACK, the answer (its six-byte head, then one
# element), the register's ACK, the EOT.
tree='el(0x72, children=(el(0xB1, children=(el(0x81, b"150000"), el(0x82, b"INV-7"))),
    el(0xB2, children=(el(0xA2, children=(el(0xA1, children=(el(0xA1, children=(
        el(0xA1, children=(el(0x82, b"2.5"),)),)),)),)),)),))'
: >"$runs/sale.peer"
p1_frame "$runs/sale.peer" "$tree"
printf 'expect 30000 06\nskip 120000 6\nelement 30000\nsend 06\nexpect 30000 04\n' >>"$runs/sale.peer"
settle "$step_from" || { fail "the idle screen did not settle after the shift began"; show sale; }
mark_draw=$(lines "$root/sim/draw.log")
step_from=$(lines "$root/sim/calls.log")
sale_from=$step_from
register "$runs/sale.peer" &
peer=$!

until_true 60 drawn "Swipe Card" || { fail "no \"Swipe Card\" after the request"; show amount; }
for t in "Amount:" "150,000" "IRR"; do drawn "$t" || fail "the amount screen has no \"$t\""; done
sim time freeze
picture p1_amount
sim time real
sim msr swipe "t2=$track"
until_true 60 drawn "Card Holder Only" || { fail "no PIN form"; show pin; }
entered "Card PIN:    ••••" 2 3 4 5
keys 28
page() { drawn "Press Enter for Print"; }
until_true 60 page && keys 28
wait "$peer" || { fail "the register's side"; show sale; }

python3 - "$switch_ledger" "$runs/sale.peer" "$runs/sale.peer.out" <<'PY' || fail "the 0200 or the answer to the register"
import json, re, sys
reqs = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
if not reqs:
    sys.exit("no 0200")
f = reqs[0]["fields"]
txt = lambda k: bytes.fromhex(f[k]).decode("latin-1") if k in f else None
request = open(sys.argv[2]).read().split("\n")[0].split()[1:]
body = "".join(request[6:])
bad = []
# A plain purchase: the register's request in hex as field 48, the register as the source (the
# first digit of field 22; magnetic stripe, PIN on the terminal); field 32 only the request
# engine's default (the acquirer of byte 626), no field 33.
if txt("3") != "000000": bad.append("field 3 %r" % txt("3"))
if txt("48") != body.upper(): bad.append("field 48 %r, the request %r" % (txt("48"), body))
if txt("22") != "101": bad.append("field 22 %r" % txt("22"))
if txt("32") != "581672041": bad.append("field 32 %r" % txt("32"))
if "33" in f: bad.append("field 33 present")
out = open(sys.argv[3]).read()
m = re.search(r"^element (.*)$", out, re.M)
if not m:
    sys.exit("no answer element: " + out)
b = bytes.fromhex(m.group(1).replace(" ", ""))
def parse(b):
    items, i = [], 0
    while i < len(b):
        tag, n = b[i], b[i + 1]; i += 2
        if n == 0x81: n = b[i]; i += 1
        elif n == 0x82: n = b[i] << 8 | b[i + 1]; i += 2
        items.append((tag, b[i:i + n])); i += n
    return items
root = parse(b)
if len(root) != 1 or root[0][0] != 0x72: sys.exit("root %r" % root)
b1 = parse(root[0][1])
if len(b1) != 1 or b1[0][0] != 0xB1: sys.exit("0xB1 %r" % b1)
kids = dict(parse(b1[0][1]))
if sorted(kids) != list(range(0x85, 0x8F)): bad.append("tags %s" % [hex(t) for t in kids])
if kids.get(0x88) != b"\x01\x00": bad.append("0x88 %r" % kids.get(0x88))
if kids.get(0x85, b"").decode() != txt("11"): bad.append("0x85 %r, field 11 %r" % (kids.get(0x85), txt("11")))
if kids.get(0x8D, b"").decode().lstrip("0") != "150000": bad.append("0x8D %r" % kids.get(0x8D))
if kids.get(0x8A, b"").decode() != "603799******7890" and kids.get(0x8A, b"").decode() != "6037991234567890":
    bad.append("0x8A %r" % kids.get(0x8A))
# The EOT at least 200 ms after the register's ACK (transcript lines "+S.mmm > 06", "+S.mmm < 04").
ack = eot = None
for l in out.splitlines():
    m = re.match(r"^\+(\d+\.\d+) ([<>]) (.*)$", l)
    if not m: continue
    t, d, h = float(m.group(1)), m.group(2), m.group(3).strip()
    if d == ">" and h == "06": ack = t
    if d == "<" and h.endswith("04") and ack is not None: eot = t
if ack is None or eot is None or eot - ack < 0.2: bad.append("ACK %s, EOT %s" % (ack, eot))
if bad:
    sys.exit("; ".join(bad))
PY

# The journal record of the sale: a register purchase (kind 11) that keeps the register's text
# "INV-7", as posdat lists it (golden/p1_journal.posdat). The terminal's clock was set to
# 2025-03-12 10:30:00 at the start: the date number and the date of the date-time are that day's;
# the date-time's time of day is the request's (fields 13 and 12, which the switch echoes) and lies
# between 10:30:00 and the clock's time now, and only that time of day is written as a token. The
# trace number, approval and reference are the first sale's (the data set's and the switch's). The
# shift number is the shift opened above ("1"): the builder writes it for a purchase ("000000")
# and a purchase with an ID.
"$bin/posdat" "$root/data/F36V2.DAT" >"$runs/journal.posdat" 2>&1 || fail "posdat of the journal"
python3 - "$runs/journal.posdat" "$switch_ledger" "$("$bin/simctl" time)" >"$runs/p1_journal.posdat" <<'PY' ||
import json, re, sys
lines = open(sys.argv[1]).read().splitlines()
reqs = [m["fields"] for m in map(json.loads, open(sys.argv[2])) if m["dir"] == "in" and m.get("mti") == "0200"]
f = {k: bytes.fromhex(v).decode("latin-1") for k, v in reqs[0].items() if isinstance(v, str)}
now = re.search(r"T(\d\d):(\d\d):(\d\d)", sys.argv[3])
if not now:
    sys.exit("the clock: %r" % sys.argv[3])
now = "".join(now.groups())
for i, line in enumerate(lines):
    m = re.match(r"^( +dateTime +)(\d\d)-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$", line)
    if not m:
        continue
    mmdd, hhmmss = m.group(3) + m.group(4), "".join(m.group(5, 6, 7))
    if mmdd != f.get("13") or hhmmss != f.get("12") or not "103000" <= hhmmss <= now:
        sys.exit("dateTime %r: the request's date %r and time %r, the clock %s" % (line, f.get("13"), f.get("12"), now))
    lines[i] = "%s%s-%s-%s hh:mm:ss" % (m.group(1), m.group(2), m.group(3), m.group(4))
print("\n".join(lines))
PY
    fail "the journal's date-time is not the request's time on the terminal's clock"
if [[ -n "${FTK_UPDATE_GOLDENS:-}" ]]; then
    cp "$runs/p1_journal.posdat" "$golden/p1_journal.posdat"
elif ! diff -u "$golden/p1_journal.posdat" "$runs/p1_journal.posdat"; then
    fail "the journal record differs from golden/p1_journal.posdat"
fi

# The sale's advice follows: a 0220 of the approved 0200's trace number.
advised() {
    python3 - "$switch_ledger" <<'PY'
import json, sys
msgs = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in"]
sale = [m["fields"].get("11") for m in msgs if m.get("mti") == "0200"][:1]
sys.exit(0 if sale and any(m.get("mti") == "0220" and m["fields"].get("11") == sale[0] for m in msgs) else 1)
PY
}
until_true 30 advised || fail "no 0220 of the sale"

# The sale's receipts as printed (the customer copy, then the merchant copy that Enter on "Press
# Enter for Print" asked for) equal golden/p1_receipts.txt; the request's time of day (field 12,
# which the answer echoes) is written {TIME}.
settle "$step_from" || fail "the idle screen did not settle after the sale"
f12=$(python3 -c 'import json,sys; f=bytes.fromhex([m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"][0]["fields"]["12"]).decode(); print(f[0:2]+":"+f[2:4]+":"+f[4:6])' "$switch_ledger")
printed "$sale_from" | sed "s/$f12/{TIME}/g" >"$runs/p1_receipts.txt"
if [[ -n "${FTK_UPDATE_GOLDENS:-}" ]]; then
    cp "$runs/p1_receipts.txt" "$golden/p1_receipts.txt"
elif ! diff -u "$golden/p1_receipts.txt" "$runs/p1_receipts.txt"; then
    fail "the sale's receipts differ from golden/p1_receipts.txt"
fi

# Version "2.4": the same sale, but such a register expects no acknowledgement step: the terminal
# neither waits for its ACK nor sends EOT (the ACK sent anyway gets nothing back within 2 s).
settle "$step_from" || { fail "version 2.4: the idle screen did not settle"; show v24; }
step_from=$(lines "$root/sim/calls.log")
: >"$runs/v24.peer"
p1_frame "$runs/v24.peer" "${tree/2.5/2.4}"
printf 'expect 30000 06\nskip 120000 6\nelement 30000\nsend 06\nskip 2000 1\n' >>"$runs/v24.peer"
mark_draw=$(lines "$root/sim/draw.log")
TERMINAL_ROOT="$root" timeout 180 "$bin/serialpeer" /dev/socket/ecr "$runs/v24.peer" >"$runs/v24.peer.out" 2>&1 &
peer=$!
until_true 60 drawn "Swipe Card" || { fail "version 2.4: no \"Swipe Card\""; show v24; }
sim msr swipe "t2=$track"
until_true 60 drawn "Card Holder Only" || { fail "version 2.4: no PIN form"; show v24; }
entered "Card PIN:    ••••" 2 3 4 5
keys 28
until_true 60 page && keys 28
wait "$peer"
grep -qE '^element 72 .*88 02 01 00' "$runs/v24.peer.out" || fail "version 2.4: no code-0 answer: $(cat "$runs/v24.peer.out")"
grep -qF 'line 6: fewer than 1 bytes came' "$runs/v24.peer.out" ||
    fail "version 2.4: the terminal answered the ACK: $(cat "$runs/v24.peer.out")"

# An amount of 13 digits: TLV 150 at once, with no ACK first (its six-byte head is what the frame
# left in the buffer).
row long "$(amount 1500000000000)" '' 96
# The register's cancel byte (0x16) while the amount waits for the card: TLV 3.
row cancel "$(amount 150000)" 'expect 30000 06\nwait 1500\nsend 16\n' 03
# Cancel on the PIN form: TLV 3.
row pincancel "$(amount 150000)" 'expect 30000 06\n' 03 cancel_pin
# No swipe within the operation's time-out: TLV 1.
row nocard "$(amount 150000)" 'expect 30000 06\n' 01 no_card
sim time real
# The switch unreachable at the swipe (its address unmapped): "Check the network", then
# "Connection Error", TLV 5; the connect's time-out runs on a clock ten times faster.
unreachable() {
    until_true 60 drawn "Swipe Card" || { fail "$1: no \"Swipe Card\""; return; }
    sim net unmap 192.168.1.10:8000
    sim time rate 10
    sim msr swipe "t2=$track"
    # The link's own error box waits for a key; then the purchase's box, which ends by itself.
    until_true 60 drawn "Check the network" || fail "$1: no \"Check the network\""
    keys 223
    until_true 60 drawn "Connection Error" || fail "$1: no \"Connection Error\""
}
row unreachable "$(amount 150000)" 'expect 30000 06\n' 05 unreachable
sim time real

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with a protocol-1 register: the request, the ACK, the amount, the purchase, the answer, the EOT"
