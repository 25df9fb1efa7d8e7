#!/usr/bin/env bash
# The bills and payment services on the running merchant application (scripts/terminal, the
# programs of this build), keyed as a cashier keys them, against the switch peer (PIN 1234 for
# the card). One terminal per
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
#   invoice  quick access 8 to the invoice service "Donation" (id 1002, type 6, one parameter): a
#            swipe at idle sends a 0100 with field 48 "Service=1002@"; the answer's 100-byte field
#            48 (customer "CUST0001", batch 0x0102, invoices due 20250320, 20250321, 20250401)
#            gives the list "     Confrim List" with "12/30", "01/01" and "01/12" and the numbers;
#            the first and third selected in their detail forms, the list confirmed, the date
#            form's 2025/03/12 taken (English: Gregorian, sent as 1403/12/22): the selection 0100's field 48 is "Service=1002@Service2=
#            1002@TotalDueDate=1403/12/22@Id=CUST0001@OrgId=0000000258@Selected=01;03;"; its
#            30-byte answer (token 7, total 250,000) opens "Paid Amount:" with "250,000 IRR" and
#            "DueDate: 1403/12/30"; after PIN 1234 the 0200 carries 4 "000000250000" and 48
#            "Service=1002@TokenId=7", and the journal's record holds the receipt text of both
#            invoices (posdat), which the printed customer receipt carries too.
#   quillet  no quick access, "Donation" a card-first service (type 10) of its group: a wallet
#            card ("60379949...") swiped at idle opens the "Quillet" menu of that group
#            (golden/quillet_menu.png).
#   service  quick access 8 to a plain service "S1" (id 1234, type 0: A a text of 1-10
#            characters, B a choice of 1 "One" and 3 "Three", the amount asked): a swipe at idle
#            opens the text form titled "Message" (golden/service_text_form.png); "77", Enter;
#            "Three" in the choice form (golden/service_choice.png); "Enter Amount" with "IRR",
#            125000 (golden/service_amount_form.png), Enter; "Paid Amount:" with "125,000 IRR" and
#            "Card Holder Only" (golden/service_pin_form.png); after PIN 1234 the switch receives
#            one 0200 with 3 "600000", 4 "000000125000", 48 "Service=1234@A=77@B=3@" and a field
#            52 equal to openssl's triple DES of the format-0 block of 1234 under the test PIN key.
#   service_fa  the same service on a Persian terminal without quick access, entered from the
#            card's menu: a swipe at idle, "Payment Service" (shown once "Water bill" leaves the
#            card's menu for its group's), the group "Charity", "S1"; the
#            same keys and checks of the 0200, the four screens in Persian
#            (golden/service_*_fa.png: "Message", the choice, the amount in rials, the PIN form).
#   bill_app_test.sh REPO BIN_DIR utility|mobile|invoice|quillet|service|service_fa [SHOTS_DIR]
set -uo pipefail
usage="usage: bill_app_test.sh REPO BIN_DIR utility|mobile|invoice|quillet|service|service_fa [SHOTS_DIR]"
repo="${1:?$usage}"
bin="$(cd "${2:?$usage}" && pwd)"
group="${3:?$usage}"
shots="${4:-}"
golden="$repo/merchant/payment/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"
source "$repo/merchant/payment/tests/service_s1.sh"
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
    elif [[ "$group" == invoice ]]; then
        echo "put F2.DAT 672 u8 8      # quick access: a payment service,"
        echo "put F2.DAT 676 le32 1100 # the first of the second group (\"Donation\")"
        echo "put F2.DAT 544 le16 0    # payment services not reserved to the cash register"
        echo "put F5.DAT 231 u8 0x31   # payment services permitted"
        echo "put F9V2.DAT 141 u8 6    # \"Donation\" is an invoice service"
        # Its one parameter (a date row of service 1002): a second F10.DAT record.
        python3 -c 'import struct
r = bytearray(132); r[0:7] = b"SVER_1\0"; r[20] = 1; r[21:25] = b"Date"; r[41:45] = b"Date"; r[61] = 14
r[63:65] = b"10"; r[65:67] = b"10"; r[88:92] = struct.pack("<I", 1002)
print("put F10.DAT 132 hex " + r.hex())'
    elif [[ "$group" == service || "$group" == service_fa ]]; then
        if [[ "$group" == service ]]; then
            echo "put F2.DAT 672 u8 8      # quick access: a payment service,"
            echo "put F2.DAT 676 le32 1100 # the first of the second group"
        else
            echo "put F2.DAT 672 u8 0      # no quick access: the card's menu"
            echo "put F2.DAT 656 u8 0      # language: Persian"
            echo "put F9V2.DAT 74 u8 0     # \"Water bill\" in its group's menu: \"Payment Service\" shows"
        fi
        echo "put F2.DAT 544 le16 0    # payment services not reserved to the cash register"
        echo "put F5.DAT 231 u8 0x31   # payment services permitted"
        service_s1
    elif [[ "$group" == quillet ]]; then
        echo "put F2.DAT 672 u8 0      # no quick access"
        echo "put F2.DAT 544 le16 0    # payment services not reserved to the cash register"
        echo "put F5.DAT 231 u8 0x31   # payment services permitted"
        echo "put F9V2.DAT 141 u8 10   # \"Donation\" is a card-first service of the wallet scheme"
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
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" "$group" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["rules"] = [{"mti": "0100", "proc": "170000", "set": {"48": "912345653=8530110"}}]
# The invoice service: the selection's answer (token 7, the first and third invoice's total), and
# the customer's three open invoices.
def invoice(ident, number, due, amount):
    return ident.to_bytes(2, "big") + (number + due + amount).encode()
invoices = b"CUST0001" + bytes([1, 2]) + invoice(1, "00000101", "20250320", "000000100000") + \
    invoice(2, "00000202", "20250321", "000000070000") + invoice(3, "00000303", "20250401", "000000150000")
selection = b"CUST0001" + b"20250320" + (7).to_bytes(2, "big") + b"000000250000"
s["rules"] += [{"mti": "0100", "proc": "600000", "contains": {"48": "Selected="}, "set": {"39": "00"},
                "set_hex": {"48": selection.hex()}},
               {"mti": "0100", "proc": "600000", "set": {"39": "00"}, "set_hex": {"48": invoices.hex()}},
               # The payment's approval with its amount in field 5, as this switch profile carries it.
               {"mti": "0200", "proc": "600000", "set": {"5": "000000250000"}}]
if sys.argv[4].startswith("service"):
    s["ledger_pin_blocks"] = True  # field 52 of the payment, checked with openssl below
json.dump(s, open(sys.argv[2], "w"))
PY

start_terminal "$runs/data" "$runs/switch.json"

journal_records() {
    [[ -e "$root/data/F36V2.DAT" ]] || { echo 0; return; }
    "$bin/posdat" "$root/data/F36V2.DAT" | sed -n '1s/.*, count \([0-9]*\),.*/\1/p'
}
# pin [stars|fa]: 1234 Enter, on the card-PIN form (or on the text form that shows stars, or the
# Persian card-PIN form).
pin() {
    if [[ "${1:-}" == stars ]]; then
        typed 2 "*" 3 "**" 4 "***" 5 "****" || return 1
    elif [[ "${1:-}" == fa ]]; then
        typed 2 "---•    :ﺕﺭﺎﮐ ﺰﻣﺭ" 3 "--••    :ﺕﺭﺎﮐ ﺰﻣﺭ" 4 "-•••    :ﺕﺭﺎﮐ ﺰﻣﺭ" 5 "••••    :ﺕﺭﺎﮐ ﺰﻣﺭ" || return 1
    else
        typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" || return 1
    fi
    mark_draw=$(lines "$root/sim/draw.log")
    mark_calls=$(lines "$root/sim/calls.log")
    keys 28
}

# choose_fa LABEL: the digit key of the Persian menu row holding LABEL and its number (a Persian
# digit beside a '.', "LABEL .N" or "LABEL.N "), once the row is drawn since $mark_draw.
fa_row_digit() {
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | python3 -c '
import re, sys
label, found = sys.argv[1], ""
for line in sys.stdin:
    m = re.search(r"\"(.*)\"$", line.rstrip("\n"))
    if m and label in m.group(1):
        rest = m.group(1).replace(label, "", 1)
        d = re.search(r"\.([\u06f0-\u06f9])", rest)
        if d:
            found = ord(d.group(1)) - 0x6f0
print(found)' "$1"
}
choose_fa() {
    local d=""
    got_row() { d=$(fa_row_digit "$1"); [[ -n "$d" ]]; }
    until_true 20 got_row "$1" || { fail "no \"$1\" row"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    if [[ "$d" == 0 ]]; then sim key press 11; else sim key press $((d + 1)); fi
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
                wait_drawn 20 "Printing Receipt" || fail "utility: no \"Printing Receipt\""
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
elif [[ "$group" == invoice ]]; then
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    if ! wait_drawn 30 "     Confrim List"; then
        fail "invoice: no invoice list after the swipe"
        show invoice
    else
        fields 0100 0 >"$root.0100a.txt"
        has_field "$root.0100a.txt" 48 "Service=1002@" || fail "invoice: the invoice request's field 48"
        for t in "1. 12/30 00000101" "2. 01/01 00000202" "3. 01/12 00000303"; do
            drawn "$t" "$mark_draw" || fail "invoice: the list lacks \"$t\""
        done
        # The first and the third invoice selected in their detail forms, then the list confirmed.
        typed 108 "1. 12/30 00000101" 28 "Invoice No: 00000101" 108 "Selected" 28 "1. * 12/30 00000101" \
            108 "2. 01/01 00000202" 108 "3. 01/12 00000303" 28 "Invoice No: 00000303" 108 "Selected" \
            28 "3. * 01/12 00000303" 108 "     Confrim List" 28 "Enter Invoice Date" || show invoice
        # English: today's date in the Gregorian calendar that the form checks; sent in Solar Hijri.
        drawn "2025/03/12" "$mark_draw" || fail "invoice: the date form lacks today's date"
        typed 28 "Confirm Please" || show invoice
        drawn "Send 02Invoice(s) " "$mark_draw" || fail "invoice: no \"Send 02Invoice(s) \""
        typed 28 "Paid Amount:" || show invoice
        if drawn "250,000 IRR" "$mark_draw" && drawn "DueDate: 1403/12/30" "$mark_draw"; then
            fields 0100 1 >"$root.0100b.txt"
            has_field "$root.0100b.txt" 48 \
                "Service=1002@Service2=1002@TotalDueDate=1403/12/22@Id=CUST0001@OrgId=0000000258@Selected=01;03;" ||
                fail "invoice: the selection's field 48: $(grep '^48=' "$root.0100b.txt")"
            pin || show invoice
            answered() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
            if until_true 60 answered; then
                fields 0200 0 >"$root.0200.txt"
                for g in "3=600000" "4=000000250000" "48=Service=1002@TokenId=7" "52=(8 bytes)"; do
                    has_field "$root.0200.txt" "${g%%=*}" "${g#*=}" || fail "invoice: the 0200 lacks $g"
                done
                for _ in $(seq 1 10); do
                    until_true 2 idle_again "$mark_calls" && break
                    keys 1
                done
                idle_again "$mark_calls" || fail "invoice: not idle again"
                after=$(journal_records)
                ((after == journal_before + 1)) || fail "invoice: journal records $journal_before -> $after"
                "$bin/posdat" "$root/data/F36V2.DAT" >"$root.journal.txt"
                for t in "Customer number: CUST0001" "Paid invoice(s)" ".1 Invoice 101with amount: " "100,000 IRR" \
                    ".2 Invoice 303with amount: " "150,000 IRR" "DueDate:  1403/12/30" "Take care of this receipt."; do
                    grep -qF "$t" "$root.journal.txt" || fail "invoice: the receipt text lacks \"$t\""
                done
                grep -qF "Invoice 202" "$root.journal.txt" && fail "invoice: the receipt text lists the unselected invoice"
                # An invoice service's receipt carries that text on paper, under the amount.
                printed "$mark_calls" >"$root.receipt.txt"
                for t in "Customer Receipt" "Successful Operation" "250,000 IRR" "Customer number: CUST0001" \
                    "Paid invoice(s)" ".1 Invoice 101with amount: " "100,000 IRR" ".2 Invoice 303with amount: " \
                    "150,000 IRR" "DueDate:  1403/12/30" "Take care of this receipt."; do
                    grep -qF "$t" "$root.receipt.txt" || fail "invoice: the printed receipt lacks \"$t\""
                done
                grep -qF "Invoice 202" "$root.receipt.txt" && fail "invoice: the printed receipt lists the unselected invoice"
            else
                fail "invoice: no 0200 answered"
                show invoice
            fi
        else
            fail "invoice: no \"250,000 IRR\" and \"DueDate: 1403/12/30\" on the PIN form"
            show invoice
        fi
    fi
elif [[ "$group" == service || "$group" == service_fa ]]; then
    # The texts of the walk as the draw log holds them (Persian shaped, in the order drawn).
    declare -A t
    if [[ "$group" == service ]]; then
        lang=""
        t=([message]="Message" [7]="7" [77]="77" [amount_form]="Enter Amount" [irr]="IRR" [1]="1" [12]="12"
            [125]="125" [1,250]="1,250" [12,500]="12,500" [125,000]="125,000" [holder]="Card Holder Only"
            [paid]="Paid Amount:" [sum]="125,000 IRR")
    else
        lang=_fa
        t=([service]="ﺖﺧﺍﺩﺮﭘ ﺲﻳﻭﺮﺳ" [s1]="S۱" [message]="ﻡﺎﻐﻴﭘ" [7]="۷" [77]="۷۷" [amount_form]="ﺪﻴﻨﮐ ﺩﺭﺍﻭ ﺍﺭ ﻎﻠﺒﻣ"
            [irr]="ﻝﺎﻳﺭ" [1]="۱" [12]="۱۲" [125]="۱۲۵" [1,250]="۱,۲۵۰" [12,500]="۱۲,۵۰۰" [125,000]="۱۲۵,۰۰۰"
            [holder]="ﻱﺮﺘﺸﻣ ﻂﺳﻮﺗ ﺎﻣﺍﺰﻟﺍ" [paid]=":ﻲﺘﺧﺍﺩﺮﭘ ﻎﻠﺒﻣ" [sum]="ﻝﺎﻳﺭ ۱۲۵,۰۰۰")
    fi
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    # Persian: the card's menu, "Payment Service", the group "Charity", "S1".
    if [[ "$group" == service_fa ]]; then
        choose_fa "${t[service]}" && choose_fa Charity && choose_fa "${t[s1]}" || show service
    fi
    if ! wait_drawn 30 "Enter A" || ! drawn "${t[message]}" "$mark_draw"; then
        fail "service: no text form \"Enter A\" titled \"${t[message]}\""
        show service
    elif ! typed 8 "${t[7]}" 8 "${t[77]}"; then
        show service
    else
        picture "service_text_form$lang"
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        # The one-at-a-time choice: Down to "Three", Enter.
        if ! wait_drawn 20 "Pick B" || ! wait_drawn 5 "One" || ! typed 108 "Three"; then
            fail "service: no choice \"Pick B\" of \"One\" and \"Three\""
            show service
        else
            picture "service_choice$lang"
            mark_draw=$(lines "$root/sim/draw.log")
            keys 28
            if ! wait_drawn 20 "${t[amount_form]}" || ! drawn "${t[irr]}" "$mark_draw" ||
                ! typed 2 "${t[1]}" 3 "${t[12]}" 6 "${t[125]}" 11 "${t[1,250]}" 11 "${t[12,500]}" 11 "${t[125,000]}"; then
                fail "service: no amount form \"${t[amount_form]}\" in \"${t[irr]}\""
                show service
            else
                picture "service_amount_form$lang"
                mark_draw=$(lines "$root/sim/draw.log")
                keys 28
                if wait_drawn 20 "${t[holder]}" && wait_drawn 5 "${t[paid]}" && wait_drawn 5 "${t[sum]}"; then
                    picture "service_pin_form$lang"
                    pin "${lang:+fa}" || show service
                    answered() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
                    if until_true 60 answered; then
                        fields 0200 0 >"$root.0200.txt"
                        for g in "2=$pan" "3=600000" "4=000000125000" "48=Service=1234@A=77@B=3@"; do
                            has_field "$root.0200.txt" "${g%%=*}" "${g#*=}" || fail "service: the 0200 lacks $g"
                        done
                        # Field 52: the format-0 block of 1234 XOR the PAN block, enciphered by
                        # openssl's triple DES under the switch's test PIN key.
                        python3 - "$ledger" "$root/sim/switch/keys.cfg" "$pan" <<'PY' || fail "service: field 52 is not the PIN block of 1234"
import json, subprocess, sys
ledger, keys, pan = sys.argv[1:4]
req = [json.loads(l) for l in open(ledger) if '"mti":"0200"' in l and '"dir":"in"' in l][0]
ppk = [l[4:].strip() for l in open(keys) if l.startswith("ppk=")][0]
block = bytes(a ^ b for a, b in zip(bytes.fromhex("041234FFFFFFFFFF"), bytes.fromhex("0000" + pan[-13:-1])))
want = subprocess.run(["openssl", "enc", "-des-ede3", "-nopad", "-K", ppk], input=block,
                      capture_output=True, check=True).stdout.hex()
if req["fields"].get("52") != want:
    print("field 52 %s, openssl gives %s" % (req["fields"].get("52"), want))
    sys.exit(1)
PY
                        for _ in $(seq 1 10); do
                            until_true 2 idle_again "$mark_calls" && break
                            keys 28
                        done
                        idle_again "$mark_calls" || fail "service: not idle again"
                    else
                        fail "service: no 0200 answered"
                        show service
                    fi
                else
                    fail "service: no PIN form \"${t[paid]}\" with \"${t[sum]}\""
                    show service
                fi
            fi
        fi
    fi
elif [[ "$group" == quillet ]]; then
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=6037994912345678=2912101123456789"
    if wait_drawn 30 "Quillet" && wait_drawn 5 "1. Donation"; then
        picture quillet_menu
    else
        fail "quillet: no \"Quillet\" menu with \"1. Donation\" after the swipe"
        show quillet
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
echo "merchantapp's $group flow end to end against the switch peer"
