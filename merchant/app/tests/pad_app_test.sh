#!/usr/bin/env bash
# The external PIN pad under the running merchant application (scripts/terminal --pinpad, the
# programs of this build, --bin; a private folder of roots, --runs). The data set is the configured
# one with the pad on (TerminalConfig byte 665 = 1), its PED paired (PosAuthorization byte 240 '1'),
# the wallet token on (268 '1', 269 '0'), no stored-value scheme (236 '0') and the merchant's name
# "Test Shop"; the terminal's clock is 2025-03-12 10:30:00 and the PIN daemon admits callers.
#  1. The start-up as the pad reads it, in order: the pairing (the challenge, which the pad
#     accepts, the link interval, three session-key writes), the version reads, the PED open, the
#     language, the three start-up beeps, the merchant's name, the clock record, the contactless
#     reader's query, its card events off, the token flags, the stripe reader's query; at the idle
#     screen the card events off again and the pad's idle screen.
#  2. A phone in the pad's field tapped at the idle screen: the wallet's SELECT reaches the pad, the
#     pad beeps once and asks for the phone's removal on its own screen; once the phone is taken
#     away the token is raised as a card (the card menu on the terminal). Back at the idle screen,
#     a card swiped on the pad (37 characters of track 2) is raised as a card the same way.
#  2c. A card swiped on the terminal, its purchase of 150,000: Cancel on the pad gives the amount
#     form again; then the PIN typed on the pad: the pad's block (under the PIN key of the pairing)
#     is deciphered by the terminal, which builds the switch's block under its own key; the
#     switch's PIN check passes, field 52 is openssl's block of 1234 under the switch's test PIN
#     key, field 22 names the pad.
#  2d. The next purchase's amount taken from the saved list: Cancel on the pad gives the list again.
#  2e. A card of segment "12" buying with the buy type that asks a parameter: after the parameter
#     the PIN is taken on the terminal's own form, not on the pad (field 22's PIN-entry digit 1,
#     the terminal's; the switch's check of 1234 passes).
#  3. A pad reporting version 1.04: too old. The pad is set off in memory (no PED open, no set-up,
#     no idle-screen command) and the terminal still reaches its idle screen.
#   pad_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: pad_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: pad_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs tpad
[[ -x "$bin/simpinpad" && -x "$bin/tessard" ]] || { echo "SKIP: simpinpad or tessard not built"; exit 77; }

name_hex="$(printf 'Test Shop' | od -An -tx1 | tr -d ' \n')$(printf '0%.0s' $(seq 1 62))"
{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 665 u8 1          # the external PIN pad"
    echo "put F5.DAT 20 hex $name_hex  # merchant's name (40 bytes)"
    echo "put F5.DAT 227 u8 0x31       # purchase permitted"
    echo "put F5.DAT 236 u8 0x30       # no stored-value card scheme"
    echo "put F5.DAT 240 u8 0x31       # the pad's PED paired"
    echo "put F5.DAT 268 u8 0x31       # wallet token"
    echo "put F5.DAT 269 u8 0x30       # no Rightel token"
    echo "put F2.DAT 536 le16 0        # purchases not reserved to the cash register"
    echo "put F2.DAT 672 u8 0          # no quick access: a card opens the card menu"
    # A buy type of segment "12" that asks a parameter (F17.DAT: segment at 20, kind at 24, title
    # at 25, code at 42, the parameter's prompt at 47), for step 2e.
    echo "file F17.DAT 64 SVER_1"
    echo "put F17.DAT 20 text 12"
    echo "put F17.DAT 24 u8 0x31"
    echo "put F17.DAT 25 text Param Buy"
    echo "put F17.DAT 42 hex 3132333435"
    echo "put F17.DAT 47 text Plate No"
} >"$runs/pad.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/pad.txt" "$runs/pad" "$runs/pad.props" || { echo "FAIL: data set"; exit 1; }
# The buy list's saved amounts (the data-file tests' F30.DAT, which the configured set leaves out):
# the purchase asks the amount's way.
cp "$repo/merchant/core/tests/posdat/fixtures/F30.DAT" "$runs/pad/" || { echo "FAIL: F30.DAT"; exit 1; }
ctls=(--ctl "time set 2025-03-12T10:30:00" --ctl "prop set ro.fac.drovak_debug_level 1")
while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/pad.props"

# start PAD_OPTION...: a terminal with the pad; sets $root.
start() {
    local out
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data "$runs/pad" "$@" "${ctls[@]}" 2>"$runs/start.err")" || { fail "scripts/terminal: $(cat "$runs/start.err")"; return 1; }
    root="$(tail -n 1 <<<"$out")"
    [[ -d "$root" && "$root" == "$runs"/* ]] || { fail "no root from scripts/terminal"; return 1; }
    roots+=("$root")
    export TERMINAL_ROOT="$root"
}
pad() { "$bin/simpinpad" ctl "$@"; }
sim() { "$bin/simctl" "$@"; }
requests() { pad transcript | sed -n 's/^< //p'; }
has_call() { (($(call_at "$@") > 0)); }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    grep -F ' text ' "$root/sim/draw.log" | tail -n 10
    echo "-- pad log"; pad log | tail -n 20
    echo "-- pad requests"; requests | tail -n 40
}
# in_order FILE PATTERN...: each pattern (the start of a request) matched by a later request than
# the one before; prints the first pattern not found.
in_order() {
    python3 - "$@" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
at = 0
for want in sys.argv[2:]:
    while at < len(lines) and not lines[at].startswith(want):
        at += 1
    if at == len(lines):
        print("missing (in order): " + want)
        sys.exit(1)
    at += 1
PY
}

# marks: $mark, the draw log's length, and $ui_mark, the call log's, before a key or a card.
marks() {
    mark=$(wc -l <"$root/sim/draw.log")
    ui_mark=$(wc -l <"$root/sim/calls.log")
}
# ui_since TEXT: a screen-open or row line of the call log ("ui(WHAT, N, TITLE)", "row(N, S, TEXT)")
# holding TEXT after $ui_mark. A screen writes its line once it is drawn and its key queue emptied,
# a menu each row once drawn: keys pressed after it are the screen's.
ui_since() {
    awk -v t="$1" -v from="$ui_mark" 'NR > from && (index($0, " merchantapp ui(") || index($0, " merchantapp row(")) &&
        index($0, t) { f = 1; exit } END { exit !f }' "$root/sim/calls.log" 2>/dev/null
}
# idle_settled FROM: the idle screen is up to stay: the main loop's last state (after call-log line
# FROM) is the idle one, and no drawing of it again is due. A message box of type 2 or 5 has the
# loop draw the idle screen again right after the idle state (which resets the card readers and the
# pad); the idle screen writes its line once it has set them up.
idle_settled() {
    awk -v from="$1" '!index($0, " merchantapp ") { next }
        index($0, " merchantapp ui(MSG_Generator, 2,") || index($0, " merchantapp ui(MSG_Generator, 5,") { due = 1; st = 0; next }
        index($0, " merchantapp ui(") { st = 0; next }
        index($0, " merchantapp state(") { st = index($0, "state(2, 1, 1, 0)") > 0; idle = NR > from && st; next }
        index($0, " merchantapp FN_Show_App_Idle()") { if (st) due = 0 }
        END { exit !(idle && !due) }' "$root/sim/calls.log" 2>/dev/null
}

# ---- 1. start-up and the idle pad ----
# The switch knows PIN 1234 for the card and keeps the PIN blocks in its ledger (step 2c).
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {"6037991234567890": "1234", "6219861234567890": "1234"}
s["ledger_pin_blocks"] = True
json.dump(s, open(sys.argv[2], "w"))
PY
start --pinpad --switch-script "$runs/switch.json" || exit 1
until_true 60 has_call "$root" "state(2, 1, 1, 0)" || { fail "no idle state"; show idle; exit 1; }
idle_pad() { requests | grep -x "8E 00 8E" >/dev/null; }
until_true 20 idle_pad || fail "the pad's idle screen was not asked"
requests >"$runs/startup.req"
# The pad's log is read through its control socket, which a loaded machine may answer late: the
# read is retried until it holds the verdict.
pad_verdict() { pad log >"$runs/pad.log" 2>/dev/null && grep -q "challenge ok\|challenge bad" "$runs/pad.log"; }
until_true 20 pad_verdict || true
grep -q "challenge ok" "$runs/pad.log" || fail "the pad did not accept the challenge"
grep -q "challenge bad" "$runs/pad.log" && fail "a challenge was refused"
# The frames built by hand from the command tables (merchant/pinpad/tests/pad_frames.py): the
# challenge (34 bytes of data), the link interval of 2000 ms, the three session-key writes (class
# 2, sub-command 10), the reads of the version (0xB0, then 0x90 twice), the PED open, the language
# (English), the beeps (1, 350), (3, 250), (1, 250), the name, the clock record of 2025-03-12 10:30,
# the contactless reader's query (item 11), card events off, the flags (Rightel 0, wallet 1,
# scheme 0), the stripe reader's query (item 14), then card events off and the idle screen.
in_order "$runs/startup.req" \
    "98 22 10 " "FF 00 08 02 03 00 04 00 00 07 D0 25" "FF 00 BC 02 0A " "FF 00 BC 02 0A " "FF 00 BC 02 0A " \
    "B0 00 B0" "90 00 90" "90 00 90" \
    "FF 00 02 02 01 FE" "FF 00 03 02 2C 01 D3" \
    "B6 05 01 00 00 01 5E ED" "B6 05 03 00 00 00 FA 4A" "B6 05 01 00 00 00 FA 48" \
    "FF 00 0B 02 2E 54 65 73 74 20 53 68 6F 70 EA" \
    "FF 00 20 01 01 00 1C E9 07 00 00 03 00 00 00 0C 00 00 00 0A 00 00 00 1E " \
    "BA 01 0B B0" "FF 00 03 02 31 00 CF" "FF 00 05 02 32 00 01 00 CB" "BA 01 0E B5" \
    "FF 00 03 02 31 00 CF" "8E 00 8E" || { fail "the start-up's requests"; show startup; }
# The session keys stored by the pad: the PIN, MAC and data keys (types 3, 4, 5).
keys="$(pad keys)"
for t in 3 4 5; do grep -q "^$t " <<<"$keys" || fail "no session key of type $t at the pad: $keys"; done

# ---- 2. a phone in the pad's field at the idle screen ----
token_hex="$(printf '%s' '603799|6037991234567890|1234' | od -An -tx1 | tr -s ' \n' ' ')"
printf 'type A\nuid 11 22 33 44\napdu 00 A4 04 00 05 54 6F 6C 76 61 80 => %s 90 00\n' "$token_hex" >"$runs/phone.card"
mark=$(wc -l <"$root/sim/draw.log")
beeps_before=$(pad beeps | grep -cx "4 100")
pad card put "$runs/phone.card" >/dev/null
pad event tap >/dev/null
selected() { pad card log | grep -i "00 A4 04 00 05 54 6F 6C 76 61" >/dev/null; }
until_true 20 selected || { fail "no SELECT of the wallet in the pad's field"; show select; }
removal() { pad screen | grep -F "| Please remove" >/dev/null && pad screen | grep -F "| your device." >/dev/null; }
until_true 20 removal || { fail "no removal prompt on the pad"; show removal; }
# The phone stays two seconds of the terminal's clock: one beep. The removal wait asks the pad
# whether the phone is gone every 20 ms; two of its questions after the step: the wait is past it.
removal_polls() { pad transcript | grep -cx "< F1 00 03 B5 52 00 15"; }
polls=$(removal_polls)
sim time step 2s >/dev/null
polled_past() { (($(removal_polls) >= polls + 2)); }
until_true 20 polled_past || fail "the removal wait did not ask the pad after the two seconds"
n=$(($(pad beeps | grep -cx "4 100") - beeps_before))
((n == 1)) || fail "the pad beeped $n times for the removal"
pad card remove >/dev/null
menu() { tail -n +"$((mark + 1))" "$root/sim/draw.log" | grep -F '"1. Purchase"' >/dev/null; }
until_true 30 menu || { fail "the token raised no card menu"; show menu; }
received() { pad screen | grep -F "| Receiving Data" >/dev/null; }
until_true 10 received || { fail "the pad did not show Receiving Data"; show received; }

# ---- 2b. a card swiped on the pad at the idle screen: its track 2 raised as a card ----
calls_mark=$(wc -l <"$root/sim/calls.log")
sim key press 223 >/dev/null
idle_again() { has_call "$root" "state(2, 1, 1, 0)" "$calls_mark"; }
until_true 30 idle_again || { fail "no idle screen after Cancel"; show cancel; }
until_true 30 idle_settled "$calls_mark" || fail "the idle screen after Cancel did not settle"
mark=$(wc -l <"$root/sim/draw.log")
pad event swipe "6037991234567890=29121011234567890123" >/dev/null
until_true 30 menu || { fail "the pad's swipe raised no card menu"; show swipe; }

# ---- 2c. a card swiped on the terminal, its purchase with the PIN typed on the pad ----
# Cancel, the swipe at idle, "1. Purchase", "1. Enter Amount", 150000 Enter: the pad shows the
# amount; Cancel on the pad gives the terminal's amount form again. 150000 Enter once more: the pad
# takes the PIN (1234); its block, under the PIN key the pairing gave it, is deciphered by the
# terminal, which builds the switch's block under its own PIN key. The switch's PIN check passes
# (it approves), field 52 equals openssl's triple DES of the format-0 block under the switch's test
# PIN key, and field 22 says the PIN came from the pad.
calls_mark=$(wc -l <"$root/sim/calls.log")
sim key press 223 >/dev/null
until_true 30 idle_again || { fail "pad purchase: no idle screen after Cancel"; show cancel; }
until_true 30 idle_settled "$calls_mark" || fail "pad purchase: the idle screen did not settle"
pad pin cancel >/dev/null
drawn_since() { tail -n +"$((mark + 1))" "$root/sim/draw.log" | grep -F "\"$1\"" >/dev/null; }
# purchase_way NAME ROW: the card swiped at idle, "1. Purchase" in its menu, and the menu of the
# amount's way awaited until its row ROW is drawn (the data set keeps saved amounts).
purchase_way() {
    marks
    sim msr swipe "t2=6037991234567890=2912101123456789" >/dev/null
    until_true 30 menu || { fail "$1: no card menu after the swipe"; show swipe; }
    # The card menu takes keys once the main loop is back (its state line).
    menu_state() { has_call "$root" "state(2, 1, 0, 0)" "$ui_mark"; }
    until_true 30 menu_state || fail "$1: the card menu left no state line"
    marks
    keys 2  # "1. Purchase"
    until_true 20 drawn_since "$2" || fail "$1: no choice of the amount's way"
    until_true 20 ui_since "frm_menu, " || fail "$1: the menu of the amount's way did not open"
}
purchase_way "pad purchase" "1. Enter Amount"
marks
keys 2
# drawn_after FIRST THEN: THEN drawn after the first FIRST drawn since $mark.
drawn_after() {
    tail -n +"$((mark + 1))" "$root/sim/draw.log" |
        awk -v a="\"$1\"" -v b="\"$2\"" 'index($0, a) { on = 1 } on && index($0, b) { f = 1 } END { exit !f }'
}
# amount_150000: 150000 keyed on the amount form (drawn since $mark), Enter.
amount_150000() {
    until_true 20 drawn_since "Enter Amount" || return 1
    until_true 20 ui_since "frm_getTxt_new, " || return 1
    keys 2 6 11 11 11 11
    until_true 20 drawn_since "150,000" || fail "pad purchase: the amount form does not show 150,000"
    marks
    keys 28
}
if amount_150000; then
    # Cancel on the pad: the amount form again.
    pad_cancelled() { drawn_after "Waiting For Pin" "Enter Amount"; }
    until_true 30 pad_cancelled || { fail "pad purchase: Cancel on the pad gave no amount form again"; show "pad cancel"; }
    pad pin 1234 >/dev/null
    amount_150000 || fail "pad purchase: no amount form after the pad's Cancel"
    ledger="$root/sim/switch/ledger.jsonl"
    answered() { grep -q '"dir":"out".*"mti":"0210"' "$ledger" 2>/dev/null; }
    if until_true 60 answered; then
        python3 - "$ledger" "$root/sim/switch/keys.cfg" <<'PY' || fail "pad purchase: the 0200's PIN block, field 22 or the approval"
import json, subprocess, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
req = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0200"][0]
ans = [m for m in msgs if m["dir"] == "out" and m.get("mti") == "0210"][0]
text = lambda m, n: bytes.fromhex(m["fields"].get(n, "")).decode("latin-1")
ppk = [l[4:].strip() for l in open(sys.argv[2]) if l.startswith("ppk=")][0]
block = bytes(a ^ b for a, b in zip(bytes.fromhex("041234FFFFFFFFFF"), bytes.fromhex("0000" + "6037991234567890"[-13:-1])))
f52 = subprocess.run(["openssl", "enc", "-des-ede3", "-nopad", "-K", ppk], input=block,
                     capture_output=True, check=True).stdout.hex()
ok = req["fields"].get("52") == f52 and text(req, "22").endswith("2") and text(ans, "39") == "00" and req["mac"] == 1
if not ok:
    print("52 %s (openssl %s), 22 %r, answer %r" % (req["fields"].get("52"), f52, text(req, "22"), text(ans, "39")))
sys.exit(0 if ok else 1)
PY
        # ---- 2d. the amount taken from the saved list: Cancel on the pad gives the list again ----
        # Enter on the result pages until the idle screen is back; the swipe, "1. Purchase",
        # "2. Amounts", the first amount (50,000): the pad shows it, Cancel there, the list
        # "Amounts" again; Cancel on the terminal: the idle screen, no second request.
        calls_mark=$(wc -l <"$root/sim/calls.log")
        for _ in $(seq 1 20); do
            until_true 1 idle_again && break
            sim key press 28 >/dev/null
        done
        until_true 30 idle_settled "$calls_mark" || fail "saved list: the idle screen did not settle"
        pad pin cancel >/dev/null
        purchase_way "saved list" "2. Amounts"
        marks
        keys 3  # "2. Amounts"
        listed() { tail -n +"$((mark + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -F "Item  50,000" >/dev/null; }
        if until_true 20 listed; then
            until_true 20 ui_since "frm_menu_AmountList, " || fail "saved list: the list did not open"
            marks
            keys 2  # the first amount
            list_again() { drawn_after "Waiting For Pin" "Amounts"; }
            until_true 30 list_again || { fail "saved list: Cancel on the pad gave no list again"; show "saved list"; }
            until_true 20 ui_since "frm_menu_AmountList, " || fail "saved list: the list did not open again"
            calls_mark=$(wc -l <"$root/sim/calls.log")
            keys 223
            until_true 30 idle_again || fail "saved list: Cancel on the list gave no idle screen"
            n=$(grep -c '"dir":"in".*"mti":"0200"' "$ledger")
            ((n == 1)) || fail "saved list: $n purchase requests, not the one before"
        else
            fail "saved list: no list of the saved amounts"
            show "saved list"
        fi
    else
        fail "pad purchase: no 0200 answered"
        show "pad purchase"
    fi
else
    fail "pad purchase: no amount form"
    show "pad purchase"
fi

# ---- 2e. a buy type's parameter: the PIN on the terminal although the pad is on ----
# Enter until the idle screen is back (the main loop's last state is the idle one); the segment
# card swiped on the terminal, "Multi Purpose", "Payment", "1. Param Buy", 1500 Enter, the
# parameter 7 Enter: the terminal's PIN form ("Card Holder Only"), 1234 keyed there; the second 0200 is approved, its field 22 ends in the
# terminal's PIN-entry digit 1 (the pad's is 2) and field 48 is "BT=12345;BP=7".
idle_now() { grep -a "merchantapp state(" "$root/sim/calls.log" | tail -n 1 | grep -F "state(2, 1, 1, 0)" >/dev/null; }
for _ in $(seq 1 20); do
    until_true 1 idle_now && break
    sim key press 28 >/dev/null
done
until_true 30 idle_settled 0 || fail "buy type: the idle screen did not settle"
marks
sim msr swipe "t2=6219861234567890=2912101123456789" >/dev/null
# step LABEL: once the row "N. LABEL" is drawn, its digit key.
step() {
    local d=""
    row() { d=$(tail -n +"$((mark + 1))" "$root/sim/draw.log" | sed -n "s/.*\"\([0-9]\)\. $1\".*/\1/p" | tail -n 1); [[ -n "$d" ]]; }
    until_true 20 row "$1" || return 1
    until_true 20 ui_since ", $d. $1)" || return 1
    marks
    keys $((d + 1))
}
ledger="$root/sim/switch/ledger.jsonl"
if until_true 30 menu_state && step "Multi Purpose" && step "Payment" && step "Param Buy" &&
    until_true 20 drawn_since "Enter Amount" && until_true 20 ui_since "frm_getTxt_new, "; then
    keys 2 6 11 11
    until_true 20 drawn_since "1,500" || fail "buy type: the amount form does not show 1,500"
    marks
    keys 28
    until_true 20 drawn_since "Plate No" || fail "buy type: no parameter form"
    until_true 20 ui_since "Frm_GetTxt, " || fail "buy type: the parameter form did not open"
    marks
    keys 8
    until_true 20 drawn_since "7" || fail "buy type: the parameter form does not show 7"
    marks
    keys 28
    if until_true 20 drawn_since "Card Holder Only" && until_true 20 ui_since "Frm_GetTxt, "; then
        keys 2 3 4 5 28
        second() { (($(grep -c '"dir":"out".*"mti":"0210"' "$ledger" 2>/dev/null) == 2)); }
        if until_true 60 second; then
            python3 - "$ledger" <<'PY' || fail "buy type: the 0200's PIN entry or the approval"
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
req = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0200"][1]
ans = [m for m in msgs if m["dir"] == "out" and m.get("mti") == "0210"][1]
text = lambda m, n: bytes.fromhex(m["fields"].get(n, "")).decode("latin-1")
ok = text(req, "48") == "BT=12345;BP=7" and text(req, "22").endswith("1") and text(ans, "39") == "00"
if not ok:
    print("48 %r, 22 %r, answer %r" % (text(req, "48"), text(req, "22"), text(ans, "39")))
sys.exit(0 if ok else 1)
PY
        else
            fail "buy type: no second 0200 answered"
            show "buy type"
        fi
    else
        fail "buy type: no PIN form on the terminal after the parameter"
        show "buy type"
    fi
else
    fail "buy type: no buy type \"Param Buy\" from the segment card's menu"
    show "buy type"
fi
timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1

# ---- 3. a pad too old ----
start --pinpad-version 1.04 || exit 1
until_true 60 has_call "$root" "state(2, 1, 1, 0)" || { fail "1.04: no idle state"; show idle104; exit 1; }
until_true 30 idle_settled 0 || fail "1.04: the idle screen did not settle"
requests >"$runs/old.req"
grep -qx "90 00 90" "$runs/old.req" || fail "1.04: the version was not read"
grep -qx "FF 00 02 02 01 FE" "$runs/old.req" && fail "1.04: the PED was opened"
grep -q "^FF 00 05 02 32 " "$runs/old.req" && fail "1.04: the token flags were sent"
grep -qx "8E 00 8E" "$runs/old.req" && fail "1.04: the pad was still driven at the idle screen"

((failures == 0)) && echo "OK" || echo "FAILED: $failures"
exit $((failures > 0))
