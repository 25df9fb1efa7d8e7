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
# Then, on the same terminal, the card top-up: a swipe at idle, "Prepaid Recharge", "Topup Charge";
# the form opens with "09", 121234567 makes 09121234567; the operators one at a time with MCI
# first (golden/topup_operators.png); Enter, "MCI 10000"; the PIN form "Topup: 09121234567" with
# the service's amount text "00010000" formatted as it is (golden/topup_pin_form.png); PIN 1234.
# The 0200 "370000" carries the fields of golden/topup_0200.txt; the answer's trace number
# "123456" is drawn under "Trace Number:" with "Successful Operation"; the journal's second record
# holds the request's field 48 at byte 1107; the receipt's text equals golden/topup_receipt.txt.
#   charge_app_test.sh REPO BIN_DIR [SHOTS_DIR]   (SHOTS_DIR keeps the screen shots and receipts)
set -uo pipefail
repo="${1:?usage: charge_app_test.sh REPO BIN_DIR [SHOTS_DIR]}"
bin="$(cd "${2:?usage: charge_app_test.sh REPO BIN_DIR [SHOTS_DIR]}" && pwd)"
shots="${3:-}"
golden="$repo/merchant/charge/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"
source "$repo/merchant/charge/tests/charge_dataset.sh"
terminal_runs tc

pan=6037991234567890
track="$pan=2912101123456789"

{
    charge_data_base
    echo "put F5.DAT 229 u8 0x31   # charge sales permitted"
    echo "put F5.DAT 238 u8 0x31"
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
    echo "put F5.DAT 237 u8 0x31   # top-ups permitted"
    echo "put F5.DAT 236 u8 0x31   # the stored-value card scheme"
    echo "put F2.DAT 709 u8 1      # its menu shown"
    topup_groups
    echo "file F13.DAT 219 -"
    topup_service 0 1 "MCI 10000" 00010000 1 2
    topup_service 73 3 "IR 10000" 00010000 2 1
    topup_service 146 9 "MCI 20000" 00020000 1 2
} >"$runs/data.txt"
make_data
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["accounts"] = {"USR001": {"password": "1234", "balance": "12345"}}
s["ledger_pin_blocks"] = True
s["rules"] = [{"mti": "0200", "proc": "300000", "set": {"5": "000000010000", "6": "000000010000", "48": "SER0001=PIN0001",
                                                          "55": "Thanks"}},
              {"mti": "0200", "proc": "370000", "set": {"5": "000000010000", "6": "000000010000", "38": "123456"}}]
json.dump(s, open(sys.argv[2], "w"))
PY

start_terminal "$runs/data" "$runs/switch.json"

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 60 has_idle_call || { fail "the application did not come up idle"; exit 1; }

# pin_answered N: PIN 1234 and Enter on the PIN form; then the N-th 0200 is answered.
pin_answered() {
    local want=$1
    typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    mark_calls=$(lines "$root/sim/calls.log")
    keys 28
    answered() { (($(count_in 0200) == want)) && (($(grep -c '"dir":"out".*"mti":"0210"' "$ledger") == want)); }
    until_true 60 answered || { fail "0200 number $want not answered"; return 1; }
}
# same_request N NAME: the card fields of the N-th 0200 (from 0) equal golden/NAME.txt (the PIN
# block, which the ledger keeps for the sign-in's check, by its length).
same_request() {
    fields 0200 "$1" | sed -E 's/^52=.*/52=(8 bytes)/' | grep -E '^(2|3|4|22|23|35|48|52)=' >"$root.$2.txt"
    diff -u "$golden/$2.txt" "$root.$2.txt" || fail "the 0200 differs from golden/$2.txt"
}
# back_to_idle: Enter on whatever the end of the sale asks, until the idle screen is back.
back_to_idle() {
    for _ in $(seq 1 10); do
        until_true 2 idle_again "$mark_calls" && return 0
        keys 28
    done
    idle_again "$mark_calls"
}

sale() {
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    # The group's row draws "همراه اول" shaped, right to left.
    choose "Prepaid Recharge" && choose "Prepaid PIN" && choose "ﻝﻭﺍ ﻩﺍﺮﻤﻫ" && choose "MCI 10000" || return 1
    wait_drawn 20 "10,000 IRR" || { fail "no \"10,000 IRR\" on the PIN form"; return 1; }
    drawn "Prepaid PIN" "$mark_draw" || fail "the PIN form is not titled \"Prepaid PIN\""
    picture charge_pin_form
    pin_answered 1
}

if ! sale; then
    show sale
else
    same_request 0 charge_0200
    wait_drawn 30 "Successful" || { fail "no \"Successful\""; show receipt; }
    back_to_idle || fail "not idle again"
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

# The card top-up: a swipe at idle, "Prepaid Recharge", "Topup Charge", 09121234567, MCI,
# "MCI 10000", PIN 1234.
topup() {
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    choose "Prepaid Recharge" && choose "Topup Charge" || return 1
    wait_drawn 20 "09" || { fail "the cell number form does not open with \"09\""; return 1; }
    typed 2 091 3 0912 2 09121 3 091212 4 0912123 5 09121234 6 091212345 7 0912123456 8 09121234567 || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    # The operators one at a time, MCI first; Enter takes it.
    wait_drawn 20 "Select Operator" && wait_drawn 5 "MCI" || { fail "MCI is not the first operator"; return 1; }
    picture topup_operators
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    choose "MCI 10000" || return 1
    wait_drawn 20 "Topup: 09121234567" || { fail "no PIN form \"Topup: 09121234567\""; return 1; }
    picture topup_pin_form
    pin_answered 2
}

if ! topup; then
    show topup
else
    same_request 1 topup_0200
    wait_drawn 30 "123456" || fail "no trace number \"123456\""
    drawn "Trace Number:" "$mark_draw" || fail "no \"Trace Number:\""
    drawn "Successful Operation" "$mark_draw" || fail "no \"Successful Operation\""
    back_to_idle || fail "not idle again after the top-up"
    printed "$mark_calls" | sed -E 's#^2025/03/12 - [0-9]{2}:[0-9]{2}:[0-9]{2}$#2025/03/12 - {TIME}#' >"$root.topup_receipt.txt"
    [[ -n "$shots" ]] && cp "$root.topup_receipt.txt" "$shots/topup_receipt.txt"
    diff -u "$golden/topup_receipt.txt" "$root.topup_receipt.txt" || fail "the receipt differs from golden/topup_receipt.txt"
    j48=$(dd if="$root/data/F36V2.DAT" bs=1 skip=$((2 + 4476 + 1107)) count=15 2>/dev/null)
    [[ "$j48" == "9121234567=0=0=" ]] || fail "the top-up's journal byte 1107 holds \"$j48\""
fi

# The low-value account's sign-in: Menu, "Terminal", "Low Payment", "Login"; the user id "USR001"
# keyed with the alpha key (an eighth character is refused: the form takes 4 to 7); password
# 1234. The 0100 "000000" carries the fields of golden/lowpay_login_0100.txt and in field 52
# OpenSSL's triple DES of the password digits and four zero bytes under the switch's PIN key;
# "Login" under "Message"; then a stored-value card presented at idle is read and opens the
# contactless card menu.
sign_in() {
    mark_draw=$(lines "$root/sim/draw.log")
    menu_shown() { [[ -n "$(row_digit "Terminal")" ]]; }
    for _ in 1 2 3 4 5; do
        sim key press 139
        until_true 4 menu_shown && break
    done
    choose "Terminal" && choose "Low Payment" && choose "Login" || return 1
    wait_drawn 20 "Username" || { fail "no \"Username\" form"; return 1; }
    # U: 8 and five alpha presses (8 t u v T U); S: 7 and six (7 p r s P R S); R: 7 and five.
    typed 9 8 69 t 69 u 69 v 69 T 69 U 8 U7 69 Up 69 Ur 69 Us 69 UP 69 UR 69 US \
        8 US7 69 USp 69 USr 69 USs 69 USP 69 USR 11 USR0 11 USR00 2 USR001 2 USR0011 || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    sim key press 3
    eighth() { drawn "USR00112" "$mark_draw"; }
    until_true 2 eighth && fail "the user-id form took an eighth character"
    typed 14 USR001 || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    sim key press 28
    wait_drawn 20 "Password" || { fail "no \"Password\" form"; return 1; }
    typed 2 "*" 3 "**" 4 "***" 5 "****" || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    mark_calls=$(lines "$root/sim/calls.log")
    sim key press 28
    login_answered() { (($(count_in 0100) == 1)) && grep -q '"dir":"out".*"mti":"0110"' "$ledger"; }
    until_true 60 login_answered || { fail "no 0100 answered"; return 1; }
    wait_drawn 20 "Message" && drawn "Login" "$mark_draw" || { fail "no \"Login\" under \"Message\""; return 1; }
}

if ! sign_in; then
    show sign_in
else
    fields 0100 0 | grep -E '^(3|4|32|48)=' >"$root.lowpay_login_0100.txt"
    diff -u "$golden/lowpay_login_0100.txt" "$root.lowpay_login_0100.txt" ||
        fail "the 0100 differs from golden/lowpay_login_0100.txt"
    f52=$(python3 - "$ledger" <<'PY'
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
print([m for m in msgs if m["dir"] == "in" and m.get("mti") == "0100"][0]["fields"]["52"])
PY
)
    ppk=1c1c1c1c1c1c1c1c2a2a2a2a2a2a2a2a3b3b3b3b3b3b3b3b
    want=$(printf '1234\0\0\0\0' | openssl enc -des-ede3 -nopad -K "$ppk" | od -An -tx1 | tr -d ' \n')
    [[ -n "$want" && "${f52,,}" == "$want" ]] || fail "the 0100's field 52 is \"$f52\", not the account block \"$want\""
    # The box gives way to the idle screen; a card presented there is read (block 28 with the
    # key-settings file's keys A and B) and opens the contactless card menu.
    until_true 10 idle_again "$mark_calls" || keys 28
    cat >"$runs/svcard" <<'CARD'
type A
uid 12 00 34 56
mifare 1k
key 7 A 5B17C0E29A44
key 7 B D3086F1E7B25
block 28 01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00
CARD
    mark_draw=$(lines "$root/sim/draw.log")
    sim picc put "$runs/svcard"
    wait_drawn 20 "1. Increase Credit" || { fail "a card at idle opened no contactless menu"; show idle_card; }
    sim picc remove
    keys 223
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's online charge PIN sale, top-up and low-value sign-in end to end against the switch peer"
