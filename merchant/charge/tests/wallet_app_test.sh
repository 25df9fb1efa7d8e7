#!/usr/bin/env bash
# The charge wallet's balance on the running merchant application (scripts/terminal, the programs
# of this build) against the switch peer, keyed as a cashier keys it: Menu, "Merchant", "Credit
# Charge", "Credit Balance" (no password asked). The switch answers "850000" with
# the balance 12,345 (field 54 "0001364C000000012345"): one 0100 "850000" reaches it, "ChargeWallet
# balance" and "12,345 IRR" are drawn, and Enter prints the balance receipt ("Balance:"). Then
# "Charge Gift" from the same menu (the password when asked): the gift table prints the switch's
# rates 1.5 and 2.5 as 15 and 25 per 1000. Between them the reprint of a wallet-paid top-up stored
# in the wallet journal (F25V2.DAT, record "371000" for 9351234567, type 1): "Credit Charge",
# "Reports", "Charge Print Again", "Topup Charge", the password, "Select RRN", its RRN: the customer
# copy "Topup Charge-Amazing Irancell" with the cell "0935-**-567", "Prn Merchant Rcpt?" (F2.DAT
# 664 = 1), Enter, the merchant copy; the texts equal golden/wallet_topup_reprint.txt.
# Then the wallet-paid top-up from the charge wallet's sale menu (Menu, "Merchant", "Credit Charge",
# "Prepaid Recharge", "Topup Charge"): the merchant password 1357, 09121234567, MCI, "MCI 10000" and
# no PIN asked. The 0200 "371000" carries field 2 "9879871111111111", the entry codes 001/010 of a
# card-less sale and no field 35 or 52; "Trace Number:" shows the answer's "654321"; the record goes
# to F25V2.DAT with the request's field 48 at byte 607; the customer copy prints, and with byte 664
# set, "Prn Merchant Rcpt?" and Enter print the merchant copy.
# Then "Increase Credit" from the wallet's menu: the 0100 "840000" (field 2 "9879871111111111", field
# 4 twelve zeros) answered with the balance 100,000, which the amount form names as its maximum;
# the card swiped, 100000 and PIN 1234 make the card purchase; its approval sends the 0200
# "860000" with the purchase's PAN, amount and RRN; "Credit Amount" shows "100,000 IRR", and a key
# prints the credit receipt with the purchase's card and reference.
#   wallet_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: wallet_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: wallet_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"
source "$repo/merchant/charge/tests/charge_dataset.sh"
terminal_runs wa

{
    charge_data_base
    echo "put F5.DAT 237 u8 0x31   # the charge wallet permitted"
    echo "put F2.DAT 596 text 1357 # the merchant password"
    echo "put F2.DAT 666 u8 0      # no failed password yet"
    echo "put F2.DAT 664 u8 1      # the merchant copy of a wallet sale on request"
    # The charge wallet's purchase service (type 13), beside the fixtures' two.
    echo "put F9V2.DAT 227 hex 00"
    echo "put F9V2.DAT 152 text SVER_2"
    echo "put F9V2.DAT 172 le32 1003"
    echo "put F9V2.DAT 176 text Wallet credit"
    echo "put F9V2.DAT 196 text 000000"
    echo "put F9V2.DAT 217 u8 13"
    echo "put F9V2.DAT 220 le32 258"
    topup_groups
    # The wallet journal: its count, then one 1,476-byte record of a wallet-paid top-up.
    echo "file F25V2.DAT 1478 -"
    echo "put F25V2.DAT 0 le16 1"
    cw() { echo "put F25V2.DAT $(($1 + 2)) $2 $3"; }
    cw 0 text SVER_2
    cw 21 text 0200
    cw 26 text 000321
    cw 33 text 12345678
    cw 42 text 654321
    cw 49 text 000777888999
    cw 62 text 371000
    cw 69 text 10000
    cw 95 hex 250312103045
    cw 155 hex 3030
    cw 607 text 9351234567=1
    cw 1420 le32 250312
    echo "file F13.DAT 146 -"
    topup_service 0 1 "MCI 10000" 00010000 1 1
    topup_service 73 3 "IR 10000" 00010000 2 1
} >"$runs/data.txt"
make_data
pan=6037991234567890
track="$pan=2912101123456789"
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["wallet"] = {"balance": "000000012345"}
s["rules"] = [{"mti": "0200", "proc": "371000", "set": {"38": "654321"}},
              {"mti": "0100", "proc": "840000", "set": {"4": "000000100000"}},
              {"mti": "0200", "proc": "000000", "set": {"5": "000000100000", "6": "000000100000"}}]
json.dump(s, open(sys.argv[2], "w"))
PY

start_terminal "$runs/data" "$runs/switch.json"

# The merchant-copy question ("Prn Merchant Rcpt?") waits 5 s of the terminal's clock for Enter,
# and the key is pressed once the question is drawn: on a loaded machine that can be later. So the
# clock runs at a tenth of its pace from the key that leads to the question (slow_clock: the
# question stays 50 s, and the sale's exchange and the printing before it, which wait on the
# clock, still go on), stands still once the question is drawn (asked_clock), and runs at real
# pace again once the question has taken its key (real_clock FROM: its box's call-log line
# "ui(MSG_Generator, 0, Message)", written once it is answered, after call-log line FROM).
slow_clock() { sim time rate 0.1; }
asked_clock() { sim time freeze; }
real_clock() {
    box_answered() { (($(call_at "$root" " ui(MSG_Generator, 0, Message) " "$1") > 0)); }
    until_true 30 box_answered "$1"
    sim time real
}

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 60 has_idle_call || { fail "the application did not come up idle"; exit 1; }

open_menu Merchant
if choose "Merchant" && choose "Credit Charge" && choose "Credit Balance"; then
    answered() { grep -q '"dir":"out".*"mti":"0110"' "$ledger" 2>/dev/null; }
    until_true 60 answered || { fail "no 0100 answered"; show balance; }
    n=$(grep -c '"dir":"in".*"mti":"0100".*"3":"383530303030"' "$ledger" 2>/dev/null)
    [[ "${n:-0}" == 1 ]] || { fail "0100 \"850000\" sent ${n:-0} times"; show balance; }
    until_true 20 drawn "12,345 IRR" "$mark_draw" || { fail "no \"12,345 IRR\""; show balance; }
    drawn "ChargeWallet balance" "$mark_draw" || fail "no \"ChargeWallet balance\""
    calls_mark=$(lines "$root/sim/calls.log")
    keys 28
    hex=$(printf 'Balance:' | od -An -tx1 | tr -d ' \n')
    printed_hex() { tail -n +"$((calls_mark + 1))" "$root/sim/calls.log" | grep -F ' prn.text(' | grep -i "$hex" >/dev/null; }
    until_true 20 printed_hex || { fail "Enter printed no \"Balance:\""; show receipt; }
fi

# The reprint of the stored wallet top-up.
open_menu Merchant
calls_mark=$(lines "$root/sim/calls.log")
# printed_texts MARK: the printed texts after call-log line MARK, one a line, Windows-1256 decoded
# (the balance check above took the name "printed").
printed_texts() {
    python3 - "$root/sim/calls.log" "$1" <<'PY'
import re, sys
for n, line in enumerate(open(sys.argv[1], encoding="utf-8", errors="replace"), 1):
    m = re.search(r" merchantapp prn\.text\((.*)\) = ", line)
    if n > int(sys.argv[2]) and m:
        print(bytes.fromhex(m.group(1)).decode("cp1256", errors="replace"))
PY
}
if choose "Merchant" && choose "Credit Charge" && choose "Reports" && choose "Charge Print Agai" && choose "Topup Charge"; then
    until_true 20 drawn "Merchant Pass" "$mark_draw" || fail "reprint: no \"Merchant Pass\""
    merchant_password 1357 || show "password"
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    choose "Select RRN" || show reprint
    rrn_listed() { drawn_part "000777888999"; }
    until_true 20 rrn_listed || { fail "reprint: the record's RRN is not listed"; show reprint; }
    mark_draw=$(lines "$root/sim/draw.log")
    slow_clock
    keys 28
    asked() { drawn_part "Prn Merchant Rcpt?"; }
    if until_true 30 asked; then
        asked_clock
        customer_end=$(lines "$root/sim/calls.log")
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        real_clock "$customer_end"
        idle_back() { idle_again "$customer_end"; }
        until_true 30 idle_back || fail "reprint: not idle again"
        printed_texts "$calls_mark" >"$root.reprint.txt"
        printed_texts "$customer_end" >"$root.reprint_merchant.txt"
        customer=$(head -n "$(($(lines "$root.reprint.txt") - $(lines "$root.reprint_merchant.txt")))" "$root.reprint.txt")
        grep -qF "0935-**-567" <<<"$customer" || fail "reprint: no masked cell \"0935-**-567\" on the customer copy"
        grep -qF "Topup Charge-Amazing Irancell" <<<"$customer" || fail "reprint: no \"Topup Charge-Amazing Irancell\""
        [[ -s "$root.reprint_merchant.txt" ]] || fail "reprint: Enter printed no merchant copy"
        diff -u "$repo/merchant/charge/tests/golden/wallet_topup_reprint.txt" "$root.reprint.txt" ||
            fail "reprint: the copies differ from golden/wallet_topup_reprint.txt"
        [[ -n "${WALLET_APP_SHOTS:-}" ]] && cp "$root.reprint.txt" "$WALLET_APP_SHOTS/wallet_topup_reprint.txt"
    else
        sim time real
        fail "reprint: no \"Prn Merchant Rcpt?\" after the customer copy"
        show reprint
    fi
else
    show reprint
fi
for _ in $(seq 1 10); do
    until_true 1 idle_again "$calls_mark" && break
    keys 28
done

# The gift table from the same menu (the switch's rates 1.5 and 2.5): 15 and 25 per 1000 printed.
open_menu Merchant
calls_mark=$(lines "$root/sim/calls.log")
if choose "Merchant" && choose "Credit Charge" && choose "Charge Gift"; then
    hex=$(printf '15Tooman gift' | od -An -tx1 | tr -d ' \n')
    asked() { drawn "Merchant Pass" "$mark_draw" || printed_hex; }
    until_true 20 asked
    if ! printed_hex; then
        merchant_password 1357 || show "password"
        keys 28
    fi
    for g in 15 25; do
        hex=$(printf '%sTooman gift' "$g" | od -An -tx1 | tr -d ' \n')
        until_true 30 printed_hex || { fail "no \"${g}Tooman gift\" printed"; show gift; }
    done
fi

# The wallet-paid top-up from the wallet's sale menu: password, cell number, operator, amount, no PIN.
topup() {
    open_menu Merchant
    choose "Merchant" && choose "Credit Charge" && choose "Prepaid Recharge" && choose "Topup Charge" || return 1
    wait_drawn 20 "Merchant Pass" || { fail "no merchant password asked"; return 1; }
    merchant_password 1357 || show "password"
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    wait_drawn 30 "09" || { fail "the cell number form does not open with \"09\""; return 1; }
    typed 2 091 3 0912 2 09121 3 091212 4 0912123 5 09121234 6 091212345 7 0912123456 8 09121234567 || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    wait_drawn 20 "Select Operator" && wait_drawn 5 "MCI" || { fail "MCI is not the first operator"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    calls_mark=$(lines "$root/sim/calls.log")
    slow_clock
    choose "MCI 10000" || return 1
    answered() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
    until_true 60 answered || { fail "no 0200 answered"; return 1; }
}
if ! topup; then
    sim time real
    show topup
else
    fields 0200 0 >"$root.topup_0200.txt"
    for want in 2=9879871111111111 3=371000 4=000000010000 22=001 23=010 48=9121234567=0=0=; do
        has_field "$root.topup_0200.txt" "${want%%=*}" "${want#*=}" || fail "the 0200 lacks $want: $(cat "$root.topup_0200.txt")"
    done
    grep -qE '^(35|52)=' "$root.topup_0200.txt" && fail "the wallet-paid 0200 carries a track or PIN block"
    drawn "Topup: 09121234567" "$mark_draw" && fail "a PIN form opened"
    wait_drawn 30 "654321" || fail "no trace number \"654321\""
    wait_drawn 30 "Trace Number:" || fail "no \"Trace Number:\""
    wait_drawn 30 "Prn Merchant Rcpt?" || { fail "byte 664 asked no merchant copy"; show merchant_copy; }
    asked_clock
    box_from=$(lines "$root/sim/calls.log")
    keys 28
    real_clock "$box_from"
    merchant_copy() { printed "$calls_mark" | grep "Merchant rcp" >/dev/null; }  # read whole: no broken pipe
    until_true 30 merchant_copy || fail "Enter printed no merchant copy: $(printed "$calls_mark")"
    n=$(printed "$calls_mark" | grep -c "Customer rcp")
    [[ "$n" == 1 ]] || fail "$n customer copies printed"
    # The journal holds the stored top-up of the reprint check and now this sale: one of its
    # 1,476-byte records carries the request's field 48 at byte 607.
    j48=$(python3 - "$root/data/F25V2.DAT" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
n = int.from_bytes(d[0:2], "little")
print(" ".join(d[2 + i * 1476 + 607:2 + i * 1476 + 622].decode("latin-1") for i in range(n)))
PY
)
    [[ " $j48 " == *" 9121234567=0=0= "* ]] || fail "no F25V2.DAT record holds the field 48 at byte 607: \"$j48\""
    [[ -e "$root/data/F36V2.DAT" ]] && fail "the wallet-paid top-up went to the card journal"
fi

# "Increase Credit": the wallet check, the card purchase bounded by the balance, then the credit.
credit() {
    open_menu Merchant
    choose "Merchant" && choose "Credit Charge" && choose "Increase Credit" || return 1
    checked() { (($(count_in 0100) >= 3)) && (($(grep -c '"dir":"out".*"mti":"0110"' "$ledger") >= 3)); }
    until_true 60 checked || { fail "no 0100 \"840000\" answered"; return 1; }
    wait_drawn 20 "Swipe Card" || { fail "no swipe asked"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    # The amount form under the balance: "حداکثر100,000" (drawn shaped, right to left).
    wait_drawn 20 "100,000ﺮﺜﮐﺍﺪﺣ" || { fail "the amount form does not name the balance"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    entered "100,000" 2 11 11 11 11 11 || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" || return 1
    calls_mark=$(lines "$root/sim/calls.log")
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    # The credit is shown with the question of its receipt, which waits 20 s of the terminal's
    # clock for a key: the clock runs at a tenth of its pace from then until the receipt is
    # printed (the checks of the requests below come before the key).
    wait_drawn 60 "Print Receipt?" || { fail "no credit shown"; return 1; }
    slow_clock
    drawn "Credit Amount" "$mark_draw" || { fail "no \"Credit Amount\""; return 1; }
}
if ! credit; then
    sim time real
    show credit
else
    fields 0100 2 >"$root.check.txt"
    for want in 2=9879871111111111 3=840000 4=000000000000; do
        has_field "$root.check.txt" "${want%%=*}" "${want#*=}" || fail "the 0100 lacks $want: $(cat "$root.check.txt")"
    done
    (($(count_in 0200) == 3)) || fail "$(count_in 0200) requests 0200, not the top-up's, the purchase's and the credit's"
    fields 0200 1 >"$root.purchase.txt"
    fields 0200 2 >"$root.credit.txt"
    rrn=$(python3 - "$ledger" <<'PY'
import json, sys
out = [json.loads(l) for l in open(sys.argv[1]) if '"dir":"out"' in l]
ans = [m for m in out if m.get("mti") == "0210"][1]
print(bytes.fromhex(ans["fields"]["37"]).decode("latin-1"))
PY
)
    has_field "$root.purchase.txt" 4 000000100000 || fail "the purchase is not of 100,000: $(cat "$root.purchase.txt")"
    for want in "2=$pan" 3=860000 4=000000100000 "37=$rrn"; do
        has_field "$root.credit.txt" "${want%%=*}" "${want#*=}" || fail "the 0200 \"860000\" lacks $want: $(cat "$root.credit.txt")"
    done
    drawn "100,000 IRR" "$mark_draw" || fail "no \"100,000 IRR\" credited"
    keys 28
    credit_receipt() { printed "$calls_mark" | grep "Credit Amount:" >/dev/null; }
    until_true 30 credit_receipt || { fail "a key printed no credit receipt"; show credit_receipt; }
    sim time real
    # The credit receipt carries the purchase: its card and its reference (each value printed
    # just before its label); the amount credited, which is what the purchase paid (no second
    # amount).
    printed "$calls_mark" >"$root.credit_receipt.txt"
    python3 - "$root.credit_receipt.txt" "$rrn" <<'PY' || fail "the credit receipt: $(cat "$root.credit_receipt.txt")"
import sys
text = [l.strip() for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
def value_of(label):
    return text[text.index(label) - 1]
assert text.count("Buy Wallet Credit") == 1, "one credit receipt"
assert value_of("Card Number:") == "603799-**-7890", "the purchase's card"
assert value_of("Trace/RRN:").endswith("/" + sys.argv[2]), "the purchase's RRN"
at = text.index("Credit Amount:")
assert [l for l in text[at + 1:] if l][0] == "100,000 IRR", "credited"
assert "Paid Amount:" not in text, "paid as much as credited"
PY
fi

((failures == 0)) && echo "PASS" || echo "FAIL: $failures"
((failures == 0))
