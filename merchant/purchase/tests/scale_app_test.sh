#!/usr/bin/env bash
# The merchant application with a weighing scale on RS232 (byte 460 = 6, 461 = 3; the scale a
# serialpeer on the pty of port 0) and the switch peer (PIN 1234 for the card), two short runs:
#   - the Radin scale (byte 546 = 7): its frame 0x72 { 0xB2 { 0xA5 { 0x81 key material of 14
#     characters, 0x82 the amount 150000 enciphered with the key of the terminal id, the serial
#     number and that material (purdrv scale-seal) } } } shows "Amount:", "150,000", "IRR",
#     "Swipe Card"; after the swipe and PIN 1234 the switch gets the 0200 of 150000 and the scale
#     the answer of code 0; a 15-character cipher, or key material of 13 characters, leaves the
#     idle screen set up again with nothing shown and no byte to the scale;
#   - the Dibal scale (byte 546 = 8): a message whose amount text (seven characters after "am" up
#     to '<') is "1500" shows "1,500" and runs the purchase of 1500; a message without an amount
#     shows "Error Receiving Data" and the card is still awaited (the swipe opens the PIN form);
#     the scale never receives a byte.
#   scale_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: scale_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: scale_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/register_p1.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"  # sim, lines (the screen helpers below are this test's)
terminal_runs scale
# The idle screen settled (as register_p1.sh has it), the polls of either scale counted: the Dibal
# scale's line is read 200 bytes at a time.
settled() {
    awk -v from="$1" 'NR > from && index($0, "FN_Show_App_Idle()") { idle = 1; polls = 0 }
        NR > from && idle && index($0, " merchantapp OsPortRecv(0, ") && / = 0$/ { ++polls }
        END { exit !(idle && polls >= 3) }' "$root/sim/calls.log" 2>/dev/null
}

pan=6037991234567890
track="$pan=2912101123456789"
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
json.dump(s, open(sys.argv[2], "w"))
PY

drawn() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F "\"$1\"" >/dev/null; }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F ' text ' | grep -v 't1#3' | tail -n 15
}
# sent_to_scale FROM: the terminal wrote to the scale's port after call-log line FROM.
sent_to_scale() { tail -n +"$(($1 + 1))" "$root/sim/calls.log" | grep ' merchantapp OsPortSend(0, ' >/dev/null; }
zero_0200s() { grep -c '"dir":"in".*"mti":"0200"' "$root/sim/switch/ledger.jsonl"; }
# The 0200s' amounts (field 4), one a line.
amounts() {
    python3 -c 'import json, sys
for m in map(json.loads, open(sys.argv[1])):
    if m["dir"] == "in" and m.get("mti") == "0200": print(bytes.fromhex(m["fields"]["4"]).decode())' \
        "$root/sim/switch/ledger.jsonl"
}
ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }

# start SCALE: a terminal whose scale is of model SCALE, idle and settled.
start() {
    {
        cat "$repo/scripts/datasets/configured.txt"
        echo "put F2.DAT 460 u8 6      # a weighing scale"
        echo "put F2.DAT 461 u8 3      # on RS232 (port 0)"
        echo "put F2.DAT 546 le16 $1   # its model"
        echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    } >"$runs/set$1.txt"
    python3 "$repo/scripts/make_dataset.py" "$runs/set$1.txt" "$runs/data$1" "$runs/data$1.props" ||
        { echo "FAIL: the data set"; exit 1; }
    local out status
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data "$runs/data$1" --ctl "prop load $runs/data$1.props" --ctl "serial add /dev/ttyAMA2 relay /dev/socket/ecr" \
        --switch-script "$runs/switch.json" 2>"$runs/start.err")"
    status=$?
    root="$(tail -n 1 <<<"$out")"
    if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
        echo "FAIL: scripts/terminal ended with $status: $(cat "$runs/start.err")"
        exit 1
    fi
    roots+=("$root")
    export TERMINAL_ROOT="$root"
    mark_draw=0
    until_true 90 ready || { fail "no ready and idle state"; show start; exit 1; }
    settle 0 || { fail "the idle screen did not settle"; show settle; exit 1; }
    step_from=$(lines "$root/sim/calls.log")
}
# pin: PIN 1234 on the PIN form, then Enter on the receipt's page.
pin() {
    until_true 60 drawn "Card Holder Only" || { fail "$1: no PIN form"; show "$1"; return 1; }
    entered "Card PIN:    ••••" 2 3 4 5
    keys 28
    page() { drawn "Press Enter for Print"; }
    until_true 60 page && keys 28
}

# ---- The Radin scale.
start 7
material=12345678901234
# The key: the data set's terminal id and factory serial number (ro.fac.sn), the message's material.
sealed="$("$bin/purdrv" scale-seal 12345678 SN12345 "$material" 150000)" ||
    fail "the amount could not be enciphered"
radin_tree() {
    echo "el(0x72, children=(el(0xB2, children=(el(0xA5, children=(el(0x81, b\"$1\"), el(0x82, b\"$2\"))),)),))"
}
: >"$runs/radin.peer"
p1_frame "$runs/radin.peer" "$(radin_tree "$material" "$sealed")"
# The terminal's ACK (byte 538 of the data set), the answer's six-byte head and its element.
printf 'expect 30000 06\nskip 120000 6\nelement 60000\n' >>"$runs/radin.peer"
mark_draw=$(lines "$root/sim/draw.log")
register "$runs/radin.peer" &
peer=$!
if until_true 60 drawn "Swipe Card"; then
    for t in "Amount:" "150,000" "IRR"; do drawn "$t" || fail "Radin: the amount screen has no \"$t\""; done
    sim msr swipe "t2=$track"
    pin Radin
else
    fail "Radin: no \"Swipe Card\" for the enciphered amount"
    show radin
fi
wait "$peer"
[[ "$(amounts)" == 000000150000 ]] || fail "Radin: the switch got the 0200s of $(amounts | tr '\n' ' ')"
grep -qE '^element 72 .*88 02 01 00' "$runs/radin.peer.out" ||
    fail "Radin: no code-0 answer to the scale: $(cat "$runs/radin.peer.out")"
# The call log shows writes to the scale's port (what the checks of "no byte" below look for).
sent_to_scale 0 || fail "Radin: the answer's write is not in the call log"

# Frames that give no amount: the idle screen is set up again, nothing is shown or sent.
no_amount() {
    local name=$1 tree=$2 from
    settle "$step_from" || { fail "$name: the idle screen did not settle before"; show "$name"; return; }
    from=$(lines "$root/sim/calls.log")
    mark_draw=$(lines "$root/sim/draw.log")
    : >"$runs/$name.peer"
    p1_frame "$runs/$name.peer" "$tree"
    register "$runs/$name.peer"
    # The frame read (the reader's "Receiving Data"), then the idle screen again.
    settle "$from" || fail "$name: no idle screen after the frame"
    drawn "Swipe Card" && fail "$name: an amount was shown"
    sent_to_scale "$from" && fail "$name: the terminal wrote to the scale"
    step_from=$from
}
no_amount cipher15 "$(radin_tree "$material" "${sealed:0:15}")"
no_amount material13 "$(radin_tree "${material:0:13}" "$sealed")"
[[ "$(zero_0200s)" == 1 ]] || fail "Radin: a refused frame reached the switch"
timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "the Radin terminal did not stop"

# ---- The Dibal scale.
start 8
from=$step_from
mark_draw=$(lines "$root/sim/draw.log")
printf 'text amXXXXX1500<\n' >"$runs/dibal.peer"
register "$runs/dibal.peer"
if until_true 60 drawn "Swipe Card"; then
    for t in "Amount:" "1,500" "IRR"; do drawn "$t" || fail "Dibal: the amount screen has no \"$t\""; done
    sim msr swipe "t2=$track"
    pin Dibal
else
    fail "Dibal: no \"Swipe Card\" for the amount 1500"
    show dibal
fi
sold() { [[ "$(amounts)" == 000000001500 ]]; }
until_true 30 sold || fail "Dibal: the switch got the 0200s of $(amounts | tr '\n' ' ')"

# A message without an amount: "Error Receiving Data", and the card still awaited.
settle "$step_from" || { fail "Dibal: the idle screen did not settle after the sale"; show dibal; }
step_from=$(lines "$root/sim/calls.log")
mark_draw=$(lines "$root/sim/draw.log")
printf 'text scale ready\n' >"$runs/dibal2.peer"
register "$runs/dibal2.peer"
if until_true 60 drawn "Error Receiving Data"; then
    drawn "Swipe Card" && fail "Dibal: an amount was shown for a message without one"
    sim msr swipe "t2=$track"
    if until_true 60 drawn "Card Holder Only"; then
        keys 223
        settle "$step_from" || fail "Dibal: no idle screen after Cancel on the PIN form"
    else
        fail "Dibal: the swipe after \"Error Receiving Data\" opened no PIN form"
        show dibal2
    fi
else
    fail "Dibal: no \"Error Receiving Data\" for a message without an amount"
    show dibal2
fi
[[ "$(zero_0200s)" == 1 ]] || fail "Dibal: a request without an amount reached the switch"
sent_to_scale "$from" && fail "Dibal: the terminal wrote to the scale"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with the Radin and the Dibal scale: the amounts, the purchase, the refused frames"
