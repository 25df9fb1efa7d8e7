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
#   wallet_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: wallet_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: wallet_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"
terminal_runs wa

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F5.DAT 237 u8 0x31   # the charge wallet permitted"
    for b in 345 346 347 348; do echo "put F5.DAT $b u8 1"; done
    echo "put F2.DAT 596 text 1357 # the merchant password"
    echo "put F2.DAT 666 u8 0      # no failed password yet"
    echo "put F2.DAT 664 u8 1      # the merchant copy offered"
    echo "file F12.DAT 166 SVER_1  # top-up groups: MCI (id 1, operator 0), Irancell (id 2, operator 1)"
    echo "put F12.DAT 21 u8 1"
    echo "put F12.DAT 22 u8 0"
    echo "put F12.DAT 23 hex e5e3d1c7e520c7e6e1"
    echo "put F12.DAT 43 text MCI"
    echo "put F12.DAT 83 text SVER_1"
    echo "put F12.DAT 104 u8 2"
    echo "put F12.DAT 105 u8 1"
    echo "put F12.DAT 106 hex c7edd1c7e4d3e1"
    echo "put F12.DAT 126 text Irancell"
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
} >"$runs/data.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/data.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: data set"; exit 1; }
ctls=(--ctl "time set 2025-03-12T10:30:00")
while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/data.props"
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["wallet"] = {"balance": "000000012345"}
json.dump(s, open(sys.argv[2], "w"))
PY

start_terminal "$runs/data" "$runs/switch.json"

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 60 has_idle_call || { fail "the application did not come up idle"; exit 1; }

mark_draw=$(lines "$root/sim/draw.log")
menu_shown() { d=$(row_digit "Merchant"); [[ -n "$d" ]]; }
for _ in 1 2 3 4 5; do
    sim key press 139
    until_true 4 menu_shown && break
done
if choose "Merchant" && choose "Credit Charge" && choose "Credit Balance"; then
    answered() { grep -q '"dir":"out".*"mti":"0110"' "$ledger" 2>/dev/null; }
    until_true 60 answered || { fail "no 0100 answered"; show balance; }
    n=$(grep -c '"dir":"in".*"mti":"0100".*"3":"383530303030"' "$ledger" 2>/dev/null)
    [[ "${n:-0}" == 1 ]] || { fail "0100 \"850000\" sent ${n:-0} times"; show balance; }
    until_true 20 drawn "12,345 IRR" "$mark_draw" || { fail "no \"12,345 IRR\""; show balance; }
    drawn "ChargeWallet balance" "$mark_draw" || fail "no \"ChargeWallet balance\""
    calls_mark=$(lines "$root/sim/calls.log")
    sim key press 28
    hex=$(printf 'Balance:' | od -An -tx1 | tr -d ' \n')
    printed() { tail -n +"$((calls_mark + 1))" "$root/sim/calls.log" | grep -F ' prn.text(' | grep -qi "$hex"; }
    until_true 20 printed || { fail "Enter printed no \"Balance:\""; show receipt; }
fi

# The reprint of the stored wallet top-up.
mark_draw=$(lines "$root/sim/draw.log")
for _ in 1 2 3 4 5; do
    sim key press 139
    until_true 4 menu_shown && break
done
calls_mark=$(lines "$root/sim/calls.log")
drawn_part() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -qF -- "$1"; }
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
    for k in 2 4 6 8; do sim key press "$k"; sleep 0.2; done  # 1357
    mark_draw=$(lines "$root/sim/draw.log")
    sim key press 28
    choose "Select RRN" || show reprint
    rrn_listed() { drawn_part "000777888999"; }
    until_true 20 rrn_listed || { fail "reprint: the record's RRN is not listed"; show reprint; }
    mark_draw=$(lines "$root/sim/draw.log")
    sim key press 28
    asked() { drawn_part "Prn Merchant Rcpt?"; }
    if until_true 30 asked; then
        customer_end=$(lines "$root/sim/calls.log")
        mark_draw=$(lines "$root/sim/draw.log")
        sim key press 28
        idle_back() { idle_again "$customer_end"; }
        until_true 30 idle_back || fail "reprint: not idle again"
        sleep 0.5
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
        fail "reprint: no \"Prn Merchant Rcpt?\" after the customer copy"
        show reprint
    fi
else
    show reprint
fi
for _ in $(seq 1 10); do
    until_true 1 idle_again "$calls_mark" && break
    sim key press 28
done

# The gift table from the same menu (the switch's rates 1.5 and 2.5): 15 and 25 per 1000 printed.
mark_draw=$(lines "$root/sim/draw.log")
for _ in 1 2 3 4 5; do
    sim key press 139
    until_true 4 menu_shown && break
done
calls_mark=$(lines "$root/sim/calls.log")
if choose "Merchant" && choose "Credit Charge" && choose "Charge Gift"; then
    hex=$(printf '15Tooman gift' | od -An -tx1 | tr -d ' \n')
    asked() { drawn "Merchant Pass" "$mark_draw" || printed; }
    until_true 20 asked
    if ! printed; then
        for k in 2 4 6 8; do sim key press "$k"; sleep 0.2; done  # 1357
        sim key press 28
    fi
    for g in 15 25; do
        hex=$(printf '%sTooman gift' "$g" | od -An -tx1 | tr -d ' \n')
        until_true 30 printed || { fail "no \"${g}Tooman gift\" printed"; show gift; }
    done
fi

((failures == 0)) && echo "PASS" || echo "FAIL: $failures"
((failures == 0))
