#!/usr/bin/env bash
# The online sale of one prepaid charge PIN on the running merchant application (scripts/terminal,
# the programs of this build) against the switch peer, keyed as a cashier keys it: a swipe at idle,
# "Prepaid Recharge", "Prepaid PIN", the group "همراه اول", the service "MCI 10000" (code 7,
# 10,000 rials). The PIN form "Prepaid PIN" shows "10,000 IRR" (golden/charge_pin_form.png,
# reviewed once by eye); PIN 1234. The 0200 "300000" carries the fields of golden/charge_0200.txt;
# the switch answers field 48 "SER0001=PIN0001" and field 55 "Thanks" (and fields 5 and 6, the
# amounts the receipt reads under switch profile 1); the journal record holds
# the field 48 at byte 1107 and the service index 0 at 2256; the customer receipt shows the serial
# and the PIN on their lines, "Thanks" between two lines of asterisks; "Successful", and one 0220.
#   charge_app_test.sh REPO BIN_DIR [SHOTS_DIR]   (SHOTS_DIR keeps the screen shot and the receipt)
set -uo pipefail
repo="${1:?usage: charge_app_test.sh REPO BIN_DIR [SHOTS_DIR]}"
bin="$(cd "${2:?usage: charge_app_test.sh REPO BIN_DIR [SHOTS_DIR]}" && pwd)"
shots="${3:-}"
golden="$repo/merchant/charge/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs tc

pan=6037991234567890
track="$pan=2912101123456789"

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F5.DAT 229 u8 0x31   # charge sales permitted"
    echo "put F5.DAT 238 u8 0x31"
    for b in 345 346 347 348; do echo "put F5.DAT $b u8 1"; done
    echo "put F2.DAT 536 le16 0    # sales not reserved to the cash register"
    echo "put F2.DAT 672 u8 0      # no quick access: a swipe opens the card menu"
    echo "put F2.DAT 596 text 1357 # the merchant password"
    echo "file F6.DAT 72 SVER_1    # one charge group, code 1, \"همراه اول\""
    echo "put F6.DAT 21 u8 1"
    echo "put F6.DAT 22 hex e5e3d1c7e520c7e6e1"
    echo "put F6.DAT 42 text MCI"
    echo "file F7.DAT 52 SVER_1    # its service \"MCI 10000\", code 7"
    echo "put F7.DAT 21 u8 7"
    echo "put F7.DAT 22 text MCI 10000"
    echo "put F7.DAT 42 text 10000"
    echo "put F7.DAT 50 u8 1"
    echo "put F7.DAT 51 u8 1"
} >"$runs/data.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/data.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: data set"; exit 1; }
ctls=(--ctl "time set 2025-03-12T10:30:00")
while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/data.props"
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["rules"] = [{"mti": "0200", "proc": "300000", "set": {"5": "000000010000", "6": "000000010000", "48": "SER0001=PIN0001",
                                                          "55": "Thanks"}}]
json.dump(s, open(sys.argv[2], "w"))
PY

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" "${ctls[@]}" --switch-script "$runs/switch.json" 2>"$runs/start.err")" ||
    { echo "FAIL: scripts/terminal: $(cat "$runs/start.err")"; exit 1; }
root="$(tail -n 1 <<<"$out")"
[[ -d "$root" && "$root" == "$runs"/* ]] || { echo "FAIL: no root from scripts/terminal"; exit 1; }
roots+=("$root")
export TERMINAL_ROOT="$root"
ledger="$root/sim/switch/ledger.jsonl"
source "$repo/sim/testsupport/shell/app_screen.sh"

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 60 has_idle_call || { fail "the application did not come up idle"; exit 1; }

sale() {
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    # The group's row draws "همراه اول" shaped, right to left.
    choose "Prepaid Recharge" && choose "Prepaid PIN" && choose "ﻝﻭﺍ ﻩﺍﺮﻤﻫ" && choose "MCI 10000" || return 1
    wait_drawn 20 "10,000 IRR" || { fail "no \"10,000 IRR\" on the PIN form"; return 1; }
    drawn "Prepaid PIN" "$mark_draw" || fail "the PIN form is not titled \"Prepaid PIN\""
    picture charge_pin_form
    typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    mark_calls=$(lines "$root/sim/calls.log")
    keys 28
    answered() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
    until_true 60 answered || { fail "no 0200 answered"; return 1; }
}

if ! sale; then
    show sale
else
    fields 0200 0 | grep -E '^(2|3|4|22|23|35|48|52)=' >"$root.0200.txt"
    diff -u "$golden/charge_0200.txt" "$root.0200.txt" || fail "the 0200 differs from golden/charge_0200.txt"
    wait_drawn 30 "Successful" || { fail "no \"Successful\""; show receipt; }
    for _ in $(seq 1 10); do
        until_true 2 idle_again "$mark_calls" && break
        keys 28
    done
    idle_again "$mark_calls" || fail "not idle again"
    printed "$mark_calls" >"$root.receipt.txt"
    [[ -n "$shots" ]] && cp "$root.receipt.txt" "$shots/charge_receipt.txt"
    # Each value is printed just before its label: the serial alone, the PIN alone, the amount of
    # field 5 (switch profile 1) and no paid amount besides; the host's text between two lines of asterisks.
    python3 - "$root.receipt.txt" <<'PY' || fail "the receipt: $(cat "$root.receipt.txt")"
import sys
text = [l.strip() for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
def value_of(label):
    i = text.index(label)
    return text[i - 1]
assert value_of("Charge Serial:") == "SER0001", "serial"
assert value_of("Prepaid PIN:") == "PIN0001", "PIN"
assert value_of("Amount:") == "10,000 IRR", "amount"
assert "Affective Amount:" not in text, "the paid amount equals the amount"
stars = [i for i, l in enumerate(text) if l == "*" * 24]
thanks = [i for i, l in enumerate(text) if "Thanks" in l]
assert len(thanks) == 1 and len(stars) == 2 and stars[0] < thanks[0] < stars[1], "Thanks between the asterisks"
PY
    j48=$(dd if="$root/data/F36V2.DAT" bs=1 skip=$((2 + 1107)) count=15 2>/dev/null)
    [[ "$j48" == "SER0001=PIN0001" ]] || fail "the journal's byte 1107 holds \"$j48\""
    idx=$(dd if="$root/data/F36V2.DAT" bs=1 skip=$((2 + 2256)) count=2 2>/dev/null | od -An -tu2 | tr -d ' ')
    [[ "$idx" == 0 ]] || fail "the journal's service index is \"$idx\", not 0"
    advised() { (($(count_in 0220) == 1)); }
    until_true 30 advised || fail "no 0220 after the sale"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's online charge PIN sale end to end against the switch peer"
