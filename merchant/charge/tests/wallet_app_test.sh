#!/usr/bin/env bash
# The charge wallet's balance on the running merchant application (scripts/terminal, the programs
# of this build) against the switch peer, keyed as a cashier keys it: Menu, "Merchant", "Credit
# Charge", "Credit Balance" (no password asked). The switch answers "850000" with
# the balance 12,345 (field 54 "0001364C000000012345"): one 0100 "850000" reaches it, "ChargeWallet
# balance" and "12,345 IRR" are drawn, and Enter prints the balance receipt ("Balance:"). Then
# "Charge Gift" from the same menu (the password when asked): the gift table prints the switch's
# rates 1.5 and 2.5 as 15 and 25 per 1000.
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
