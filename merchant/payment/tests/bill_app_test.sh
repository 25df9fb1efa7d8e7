#!/usr/bin/env bash
# The bills on the running merchant application (scripts/terminal, the programs of this build),
# keyed as a cashier keys them, against the switch peer (PIN 1234 for the card). One terminal per
# flow group:
#   utility  the USB barcode reader (port 13) on: a gas bill of 125,000 rials scanned at idle
#            ("00001234567340000012530182") connects and asks for the card under "Bill Payment"
#            (golden/bill_swipe.png); after the swipe the PIN form is titled "Gas" with
#            "125,000 IRR" and "Card Holder Only" (golden/bill_pin_form.png); after PIN 1234 the
#            switch receives one 0200 "400000" with field 48 "123456734=12530182", fields 2, 35
#            and 52 and no field 4; "Trace Number:" and "Printing Receipt" are drawn, the bill
#            receipt prints ("Gas", the IDs, the amount "125,000" of the payment ID, as the answer
#            has no field 4), the journal gains one record whose byte 2284 is 2.
#   mobile   quick access 3 with kind 2: a swipe at idle opens the bill-kind choice of a land
#            line, "Full Term bill", the number "02112345678"; the switch receives a 0100 "170000"
#            with field 4 "0" and field 48 "2112345678=2=4" and answers "912345653=8530110":
#            "85,000" and "Confirm Please" under "Cellphone Bill" (golden/mci_confirm.png); Enter,
#            PIN 1234: the 0200 "400000" with the answer's IDs and without field 4, and the
#            receipt carries "Line Number" with the number and the amount "85,000".
#   bill_app_test.sh REPO BIN_DIR utility|mobile [SHOTS_DIR]
set -uo pipefail
repo="${1:?usage: bill_app_test.sh REPO BIN_DIR utility|mobile [SHOTS_DIR]}"
bin="$(cd "${2:?usage: bill_app_test.sh REPO BIN_DIR utility|mobile [SHOTS_DIR]}" && pwd)"
group="${3:?usage: bill_app_test.sh REPO BIN_DIR utility|mobile [SHOTS_DIR]}"
shots="${4:-}"
golden="$repo/merchant/payment/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"
terminal_runs tb

pan=6037991234567890
track="$pan=2912101123456789"

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    echo "put F2.DAT 536 le16 0    # purchases not reserved to the cash register"
    if [[ "$group" == utility ]]; then
        echo "put F2.DAT 660 le16 1    # barcode scanner on"
        echo "put F2.DAT 662 le16 13   # on the USB port"
        echo "put F2.DAT 672 u8 0      # no quick access"
    else
        echo "put F2.DAT 672 u8 3      # quick access: the bills,"
        echo "put F2.DAT 676 le32 2    # the land-line bill (kind 0 opens the utility bill beside the set's bill services)"
        echo "put F5.DAT 230 u8 0x31   # bills permitted"
    fi
} >"$runs/data.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/data.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: data set"; exit 1; }
ctls=(--ctl "time set 2025-03-12T10:30:00")
[[ "$group" == utility ]] && ctls+=(--ctl "barcode plug" --ctl "barcode kind message")
while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/data.props"
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["rules"] = [{"mti": "0100", "proc": "170000", "set": {"48": "912345653=8530110"}}]
json.dump(s, open(sys.argv[2], "w"))
PY

start_terminal "$runs/data" "$runs/switch.json"

journal_records() {
    [[ -e "$root/data/F36V2.DAT" ]] || { echo 0; return; }
    "$bin/posdat" "$root/data/F36V2.DAT" | sed -n '1s/.*, count \([0-9]*\),.*/\1/p'
}
# pin [stars]: 1234 Enter, on the card-PIN form (or on the text form that shows stars).
pin() {
    if [[ "${1:-}" == stars ]]; then
        typed 2 "*" 3 "**" 4 "***" 5 "****" || return 1
    else
        typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" || return 1
    fi
    mark_draw=$(lines "$root/sim/draw.log")
    mark_calls=$(lines "$root/sim/calls.log")
    keys 28
}

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 60 has_idle_call || { fail "the application did not come up idle"; exit 1; }
journal_before=$(journal_records)

if [[ "$group" == utility ]]; then
    mark_draw=$(lines "$root/sim/draw.log")
    sim barcode scan 00001234567340000012530182
    if ! wait_drawn 30 "Swipe Card" || ! drawn "Bill Payment" "$mark_draw"; then
        fail "utility: no \"Swipe Card\" under \"Bill Payment\" after the scan"
        show utility
    else
        picture bill_swipe
        mark_draw=$(lines "$root/sim/draw.log")
        sim msr swipe "t2=$track"
        if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "125,000 IRR" && wait_drawn 5 "Gas"; then
            picture bill_pin_form
            pin || show utility
            answered() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
            if until_true 60 answered; then
                fields 0200 0 >"$root.0200.txt"
                for g in "2=$pan" "3=400000" "35=$track" "48=123456734=12530182" "52=(8 bytes)"; do
                    has_field "$root.0200.txt" "${g%%=*}" "${g#*=}" || fail "utility: the 0200 lacks $g"
                done
                grep -q '^4=' "$root.0200.txt" && fail "utility: the 0200 carries field 4"
                wait_drawn 20 "Trace Number:" || fail "utility: no \"Trace Number:\""
                drawn "Printing Receipt" "$mark_draw" || fail "utility: no \"Printing Receipt\""
                for _ in $(seq 1 10); do
                    until_true 2 idle_again "$mark_calls" && break
                    keys 28
                done
                idle_again "$mark_calls" || fail "utility: not idle again"
                printed "$mark_calls" >"$root.receipt.txt"
                # The amount is the payment ID's: the answer carries no field 4 under this profile.
                for t in "Bill Payment Gas" 123456734 12530182 "Successful Operation" "125,000"; do
                    grep -qF "$t" "$root.receipt.txt" || fail "utility: the receipt lacks \"$t\""
                done
                after=$(journal_records)
                ((after == journal_before + 1)) || fail "utility: journal records $journal_before -> $after"
                kind=$(dd if="$root/data/F36V2.DAT" bs=1 skip=$((2 + journal_before * 4476 + 2284)) count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
                [[ "$kind" == 2 ]] || fail "utility: the journal record's byte 2284 is \"$kind\", not 2"
            else
                fail "utility: no 0200 answered"
                show utility
            fi
        else
            fail "utility: no PIN form \"Gas\" with \"125,000 IRR\""
            show utility
        fi
    fi
else
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    # The one-at-a-time choice: Down to "Full Term bill", Enter.
    if ! wait_drawn 30 "Periodic Bill" || ! typed 108 "Full Term bill"; then
        fail "mobile: no bill-kind choice after the swipe"
        show mobile
    else
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        if ! wait_drawn 20 "Line Number"; then
            fail "mobile: no \"Line Number\" form"
            show mobile
        else
            # "0" is there: 2112345678.
            typed 3 02 2 021 2 0211 3 02112 4 021123 5 0211234 6 02112345 7 021123456 8 0211234567 9 02112345678 || show mobile
            keys 28
            asked() { wait_drawn 1 "Confirm Please"; }
            if until_true 60 asked && wait_drawn 1 "Cellphone Bill" && wait_drawn 1 "85,000"; then
                picture mci_confirm
                fields 0100 0 >"$root.0100.txt"
                for g in "3=170000" "4=000000000000" "48=2112345678=2=4"; do
                    has_field "$root.0100.txt" "${g%%=*}" "${g#*=}" || fail "mobile: the 0100 lacks $g"
                done
                mark_draw=$(lines "$root/sim/draw.log")
                keys 28
                if wait_drawn 20 "Card Holder Only"; then
                    pin stars || show mobile
                    answered() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
                    if until_true 60 answered; then
                        fields 0200 0 >"$root.0200.txt"
                        has_field "$root.0200.txt" 3 400000 || fail "mobile: the 0200 is not \"400000\""
                        has_field "$root.0200.txt" 48 "912345653=8530110" || fail "mobile: the 0200's field 48"
                        grep -q '^4=' "$root.0200.txt" && fail "mobile: the 0200 carries field 4"
                        for _ in $(seq 1 10); do
                            until_true 2 idle_again "$mark_calls" && break
                            keys 28
                        done
                        idle_again "$mark_calls" || fail "mobile: not idle again"
                        printed "$mark_calls" >"$root.receipt.txt"
                        grep -qF "Line Number" "$root.receipt.txt" || fail "mobile: the receipt lacks \"Line Number\""
                        grep -qF "2112345678" "$root.receipt.txt" || fail "mobile: the receipt lacks the number"
                        grep -qF "85,000" "$root.receipt.txt" || fail "mobile: the receipt lacks the amount \"85,000\""
                    else
                        fail "mobile: no 0200 answered"
                        show mobile
                    fi
                else
                    fail "mobile: no PIN form after Enter"
                    show mobile
                fi
            else
                fail "mobile: no \"85,000\" / \"Confirm Please\" under \"Cellphone Bill\""
                show mobile
            fi
        fi
    fi
fi
[[ -n "$shots" && -e "$root.receipt.txt" ]] && cp "$root.receipt.txt" "$shots/${group}_receipt.txt"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's $group bill end to end against the switch peer"
