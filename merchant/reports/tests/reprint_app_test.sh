#!/usr/bin/env bash
# Receipt reprints and the last receipts on the running merchant application (scripts/terminal, the
# programs of this build), keyed as a cashier keys them, on one terminal whose journal mkjournal.py
# wrote: a purchase (RRN 400000000101), a charge PIN sold with card 6037991234567890 (RRN
# 400000000102, its serial and PIN in the record's text), a campaign payment "600272" (RRN
# 400000000103), a QR purchase whose card text is 4 characters (RRN 400000000104), then 25 purchases of the same card
# (RRNs 400000000201.. 400000000225, 1,000 IRR each a minute apart, the newest 125,000 at 09:15,
# the one before it 24,000 bought for 20,000), after the 20th two records with a 6-character card
# text (code "120000", RRN 400000000301, and a purchase, RRN 400000000302), and last a charge PIN
# of RRN 400000000225 with a 6-character card text.
# The reprint: Menu, "Reports", "Print Again", the kind, the merchant password 4321, then
#   row                                           search            card          expected
#   charge PIN, the paying card                   picked from list  swiped        "In printing", the
#                                                                                 PIN voucher printed
#                                                                                 under "Print Again"
#   charge PIN, track 2's '=' past position 21    typed RRN         swiped        "Invalid Card", nothing
#   charge PIN, another card                      picked from list  swiped        "Invalid Card", nothing
#   purchase                                      typed RRN         none asked    "In printing", printed
#   purchase whose RRN a newer charge PIN shares  picked from list  none asked    the purchase printed,
#                                                                                 not the PIN voucher
#   unknown RRN (purchase)                        typed RRN         none asked    "Transactions" /
#                                                                                 "Not Found", nothing
#   campaign, kind "Payment Service"              picked from list  none asked    "In printing", RRN printed
#   campaign, kind "Payment Segment"              picked from list  none asked    "In printing", RRN printed
#   QR purchase, 4-character card text            typed RRN         none asked    "In printing", RRN printed
# (payment services permitted and a QR wallet of kind 1 show the last three kinds; the kind menu
# shows five rows a page).
# Each row ends on the idle screen. Then idle key '9' and the password open the last receipts: under
# "Amount IRR    Time  Date" the ten newest that pass, newest first, five a page (Down turns the
# page): the "120000" record listed, the purchase with a 6-character card text and the charge PIN
# left out; the first "      125,000   09:15  03/12" (the terminal runs in English: Gregorian month
# and day). Its detail page reads "Purchase" and no "Aff Amount"; the next one's "Buy with
# Discount" and "Aff Amount: 20,000". Enter on the newest and on its detail page prints it again. Opened again and left alone for 40 s of the
# terminal's clock, the list gives the idle screen with nothing printed.
# Last, on a second terminal with several settlement accounts, the account picker before the list:
# one account chosen leaves the other account's purchase out and lists a bill (below).
#   reprint_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: reprint_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: reprint_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/app_screen.sh"
terminal_runs rp

card=6037991234567890
other=6037991234560000

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F5.DAT 227 u8 0x31   # purchase permitted: its reprint item"
    echo "put F5.DAT 229 u8 0x31   # charge PINs permitted: their reprint item"
    echo "put F5.DAT 270 u8 0x30   # one settlement account: no account picker"
    echo "put F5.DAT 231 u8 0x31   # payment services permitted: \"Payment Service\" and \"Payment Segment\""
    echo "put F26.DAT 60 le32 1    # a QR wallet of kind 1: \"QR Purchase\""
    echo "put F2.DAT 536 le16 0    # purchases not reserved to the cash register"
} >"$runs/data.txt"

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
# up_on NAME TABLE: the data set $runs/NAME.txt built into $runs/NAME, the journal table TABLE
# written into its F36V2.DAT, and the terminal started on it (the clock at 2025-03-12 10:30, the
# data set's properties), up at its idle screen; non-zero, with the failing step said, otherwise.
up_on() {
    python3 "$repo/scripts/make_dataset.py" "$runs/$1.txt" "$runs/$1" "$runs/$1.props" ||
        { fail "$1: data set"; return 1; }
    python3 "$repo/merchant/core/tests/journal/mkjournal.py" "$runs/$1/F36V2.DAT" --table "$2" ||
        { fail "$1: mkjournal.py"; return 1; }
    ctls=(--ctl "time set 2025-03-12T10:30:00")
    while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/$1.props"
    start_terminal "$runs/$1" "$repo/scripts/datasets/switch.json"
    until_true 60 has_idle_call || { fail "$1: the application did not come up idle"; return 1; }
}

# The journal, oldest first.
python3 - "$runs/journal.json" "$card" <<'PY'
import json, sys
card = sys.argv[2]
rows = [
    {"day": 250312, "time": 830, "code": "000000", "trace": "000101", "rrn": "400000000101", "pan": card,
     "amount": "50000"},
    {"day": 250312, "time": 835, "code": "300000", "trace": "000102", "rrn": "400000000102", "pan": card,
     "amount": "20000", "field48": "1122334455=9876543210987"},
    # A campaign payment ("600272"), reprinted as a payment service and as a payment segment.
    {"day": 250312, "time": 840, "code": "600272", "trace": "000103", "rrn": "400000000103", "pan": card,
     "amount": "15000"},
    # A QR purchase whose card text is 4 characters: no card length test keeps it out.
    {"day": 250312, "time": 845, "code": "900000", "trace": "000104", "rrn": "400000000104", "pan": "1234",
     "amount": "9000"},
]
for i in range(1, 26):
    minute = 8 * 60 + 50 + i
    rows.append({"day": 250312, "time": minute // 60 * 100 + minute % 60, "code": "000000",
                 "trace": "%06d" % (200 + i), "rrn": "4000000002%02d" % i, "pan": card,
                 "amount": "125000" if i == 25 else str(1000 * i)})
    if i == 24:
        rows[-1]["paid"] = "20000"  # bought with a discount
    if i == 20:
        # Two records with a 6-character card text: code "120000" is listed among the last
        # receipts, the purchase is not.
        rows.append({"day": 250312, "time": 910, "code": "120000", "trace": "000301", "rrn": "400000000301",
                     "pan": "603799", "amount": "7000"})
        rows.append({"day": 250312, "time": 910, "code": "000000", "trace": "000302", "rrn": "400000000302",
                     "pan": "603799", "amount": "8000"})
# The newest record: a charge PIN sharing the newest purchase's RRN (a 6-character card text keeps
# it out of the charge PIN list and the last receipts).
rows.append({"day": 250312, "time": 916, "code": "300000", "trace": "000226", "rrn": "400000000225", "pan": "603799",
             "amount": "30000", "field48": "5566778899=1111222233334"})
json.dump(rows, open(sys.argv[1], "w"))
PY
up_on data "$runs/journal.json" || exit 1

# password: the merchant password 4321 once its form is drawn, and Enter once its stars are.
password() {
    wait_drawn 20 "Merchant Pass" || { fail "$1: no \"Merchant Pass\""; return 1; }
    merchant_password || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
}
# digits TEXT: the keys of a number, taken once the form shows the whole number.
digits() {
    local i d codes=()
    for ((i = 0; i < ${#1}; i++)); do d=${1:i:1}; codes+=($((d == 0 ? 11 : d + 1))); done
    entered "$1" "${codes[@]}"
}
# printed_with TEXT: a printed text holding TEXT after call-log line $mark_calls (its hex in the
# printer calls: one grep, cheap enough to poll).
printed_with() {
    tail -n +"$((mark_calls + 1))" "$root/sim/calls.log" | grep -F ' merchantapp prn.text(' |
        grep -qi -- "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')"
}
prints() { tail -n +"$((mark_calls + 1))" "$root/sim/calls.log" | grep ' merchantapp prn\.' >/dev/null; }
# idle_shown: the idle screen drawn after call-log line $mark_calls (a flow started from an idle key
# runs within the idle step, so the step's state line does not change).
# One program a pass: the waits poll it on a loaded machine.
idle_shown() {
    awk -v from="$mark_calls" 'NR > from && (index($0, " merchantapp FN_Show_App_Idle(") || index($0, " merchantapp state(2, 1, 1, 0)")) {
        found = 1; exit } END { exit !found }' "$root/sim/calls.log"
}
# back_idle NAME: the idle screen after $mark_calls.
back_idle() {
    until_true 20 idle_shown && return 0
    fail "$1: not idle again"
    show "$1"
    return 1
}

# choose_kind LABEL: the kind's row, Down pressed (at most ten times) until its page is drawn: the
# menu shows five rows a page.
choose_kind() {
    local label=$1
    kind_shown() { [[ -n "$(row_digit "$label")" ]]; }
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        until_true 2 kind_shown && break
        keys 108
    done
    choose "$label"
}

# reprint NAME KIND HOW RRN TRACK2 OUTCOME: one row of the table above. HOW is "list" (the newest
# record of the kind, first in the list, picked with Enter) or "typed"; TRACK2 is swiped when the
# card is asked for ("-": none may be asked); OUTCOME is "printed TEXT" (the box "In printing" and
# TEXT on the page), "Invalid Card" or "Not Found".
reprint() {
    local name=$1 kind=$2 how=$3 rrn=$4 track2=$5 outcome=$6
    mark_calls=$(lines "$root/sim/calls.log")
    open_menu Reports
    choose "Reports" && choose "Print Again" && choose_kind "$kind" || { show "$name"; return 1; }
    password "$name" || { show "$name"; return 1; }
    if [[ "$how" == list ]]; then
        choose "Select RRN" || { show "$name"; return 1; }
        listed() { drawn_part "$rrn"; }
        until_true 20 listed || { fail "$name: $rrn is not listed"; show "$name"; return 1; }
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
    else
        choose "RRN" || { show "$name"; return 1; }
        wait_drawn 20 "RRN" || { fail "$name: no RRN form"; show "$name"; return 1; }
        digits "$rrn" || { show "$name"; return 1; }
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
    fi
    if [[ "$track2" != - ]]; then
        wait_drawn 20 "Swipe Card" || { fail "$name: no \"Swipe Card\""; show "$name"; return 1; }
        mark_draw=$(lines "$root/sim/draw.log")
        sim msr swipe "t2=$track2"
    fi
    case "$outcome" in
    printed\ *)
        wait_drawn 20 "In printing" || { fail "$name: no \"In printing\""; show "$name"; }
        local text=${outcome#printed }
        until_true 20 printed_with "$text" || fail "$name: \"$text\" not printed"
        printed_with "Print Again" || fail "$name: the page is not titled \"Print Again\""
        printed_with "$rrn" || fail "$name: the page does not carry the RRN $rrn"
        ;;
    found)
        wait_drawn 20 "In printing" || { fail "$name: no \"In printing\""; show "$name"; }
        until_true 20 printed_with "$rrn" || fail "$name: the RRN $rrn is not printed"
        ;;
    *)
        wait_drawn 20 "$outcome" || { fail "$name: no \"$outcome\""; show "$name"; }
        [[ "$outcome" == "Not Found" ]] && { drawn_part "Transactions" || fail "$name: the box is not titled \"Transactions\""; }
        keys 223  # the box waits for a key
        ;;
    esac
    # A purchase asks for the customer copy: Cancel leaves it.
    if [[ "$kind" == Purchase && "$outcome" == printed* ]]; then
        asked() { drawn_part "Print Card Holder Rcpt"; }
        until_true 20 asked && keys 223
    fi
    back_idle "$name"
    [[ "$track2" == - ]] && drawn "Swipe Card" "$mark_calls_draw" && fail "$name: a card was asked for"
    if [[ "$outcome" != printed* && "$outcome" != found ]] && prints; then fail "$name: something was printed"; printed "$mark_calls"; fi
    return 0
}

# The rows; the draw-log mark before each row tells whether a card was asked for. The late '=' comes
# right after the paying card: its track starts with the paying card's 16 digits, so a PAN cut at a
# fixed length, or one left from the swipe before, would print the voucher.
row() { echo "-- $1 (at ${SECONDS} s)"; mark_calls_draw=$(lines "$root/sim/draw.log"); reprint "$@"; }
row "charge PIN, the paying card" "Prepaid PIN" list 400000000102 "$card=2912101123456789" "printed 9876543210987"
row "charge PIN, '=' past position 21" "Prepaid PIN" typed 400000000102 "${card}123456=29121" "Invalid Card"
row "charge PIN, another card" "Prepaid PIN" list 400000000102 "$other=2912101123456789" "Invalid Card"
row "purchase by typed RRN" Purchase typed 400000000101 - "printed 50,000"
row "purchase picked, a newer charge PIN shares its RRN" Purchase list 400000000225 - "printed 125,000"
printed_with "1111222233334" && fail "purchase picked: the charge PIN sharing its RRN was printed"
row "unknown RRN" Purchase typed 400000000999 - "Not Found"
row "campaign as a payment service" "Payment Service" list 400000000103 - found
row "campaign as a payment segment" "Payment Segment" list 400000000103 - found
row "QR purchase, 4-character card text" "QR Purchase" typed 400000000104 - found

# The last receipts from idle key '9'.
# last_list NAME: '9' at idle, the password, the list drawn with its heading and its first row lit.
last_list() {
    mark_draw=$(lines "$root/sim/draw.log")
    mark_ui=$(lines "$root/sim/calls.log")
    keys 10
    password "$1" || { show "$1"; return 1; }
    wait_drawn 20 "Amount IRR    Time  Date" || { fail "$1: no list heading"; show "$1"; return 1; }
    lit 0
}
# lit ROW: the list drawn with row ROW (from 0) lit after call-log line $mark_ui; the list takes
# keys from then on.
lit() {
    wait_ui 20 "MSG_DisplayMessage_TransactionDetail_New, $1, " "$mark_ui" && return 0
    fail "last receipts: the list with row $1 lit was not drawn"
    show "last receipts"
    return 1
}
# downs N ROW: Down pressed N times on the list; row ROW lit at the end.
downs() {
    mark_ui=$(lines "$root/sim/calls.log")
    local i
    for ((i = 0; i < $1; i++)); do keys 108; done
    lit "$2"
}
# rows FROM: the list rows drawn after draw-log line FROM, in the order drawn, each once.
rows() {
    tail -n +"$(($1 + 1))" "$root/sim/draw.log" | grep -F ' text ' |
        sed -n 's/.*"\( *[0-9][0-9,]*   [0-9][0-9]:[0-9][0-9]  [0-9][0-9]\/[0-9][0-9]\)".*/\1/p' | awk '!seen[$0]++'
}
mark_calls=$(lines "$root/sim/calls.log")
echo "-- last receipts (at ${SECONDS} s)"
if last_list "last receipts"; then
    # Five rows a page: the first page, then Down five times for the second.
    list_from=$mark_draw
    page_full() { (($(rows "$list_from" | wc -l) >= $1)); }
    until_true 10 page_full 5 || fail "last receipts: fewer than 5 rows on the first page"
    downs 5 5
    until_true 10 page_full 10 || fail "last receipts: fewer than 10 rows on two pages"
    rows "$list_from" >"$runs/rows.txt"
    python3 - "$runs/rows.txt" <<'PY' || fail "last receipts: the rows are not the ten newest passing, newest first"
import sys
rows = [l.rstrip("\n") for l in open(sys.argv[1])]
row = lambda paid, hhmm: "%13s%8s%7s" % ("{:,}".format(paid), hhmm, "03/12")
want = []
for i in range(25, 16, -1):
    want.append(row({25: 125000, 24: 20000}.get(i, 1000 * i), "%02d:%02d" % divmod(8 * 60 + 50 + i, 60)))
    if i == 21:
        want.append(row(7000, "09:10"))  # code "120000", 6-character card text
if rows != want or rows[0] != "      125,000   09:15  03/12":
    print("rows  ", rows, "\nwanted", want)
    sys.exit(1)
PY
    # detail_of RRN: Enter on the lit row; its detail page, drawn since $mark_draw and open (it
    # empties the key queue after its drawing).
    detail_of() {
        mark_draw=$(lines "$root/sim/draw.log")
        mark_ui=$(lines "$root/sim/calls.log")
        keys 28
        detail() { drawn_part "RRN: $1"; }
        until_true 20 detail "$1" && wait_ui 20 "MSG_DisplayMessage_OnlyPreview" "$mark_ui" ||
            { fail "last receipts: no detail page of $1"; show "last receipts"; return 1; }
    }
    # back_to_list ROW: Down on a detail page gives the list again, row ROW lit.
    back_to_list() {
        mark_draw=$(lines "$root/sim/draw.log")
        mark_ui=$(lines "$root/sim/calls.log")
        keys 108
        wait_drawn 20 "Amount IRR    Time  Date" || fail "last receipts: no list after a detail page"
        lit "$1"
    }
    # Down five times more comes round to the newest, paid in full: "Purchase", no "Aff Amount".
    downs 5 0
    if detail_of 400000000225; then
        drawn "Purchase" "$mark_draw" || fail "last receipts: the purchase paid in full is not titled \"Purchase\""
        drawn_part "Aff Amount" && fail "last receipts: \"Aff Amount\" on the purchase paid in full"
    fi
    # The next, bought with a discount: "Buy with Discount", the amount and what was paid.
    back_to_list 0
    downs 1 1
    if detail_of 400000000224; then
        drawn "Buy with Discount" "$mark_draw" || fail "last receipts: the discounted purchase is not titled \"Buy with Discount\""
        drawn "Amount: 24,000" "$mark_draw" || fail "last receipts: no \"Amount: 24,000\" on the discounted purchase"
        drawn "Aff Amount: 20,000" "$mark_draw" || fail "last receipts: no \"Aff Amount: 20,000\" on the discounted purchase"
    fi
    # Down nine times from there comes round to the newest; Enter on its detail page prints it again.
    back_to_list 1
    downs 9 0
    detail_of 400000000225
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    wait_drawn 20 "In printing" || fail "last receipts: no \"In printing\""
    until_true 20 printed_with "400000000225" || fail "last receipts: the newest receipt is not printed again"
    printed_with "Print Again" || fail "last receipts: the page is not titled \"Print Again\""
    asked() { drawn_part "Print Card Holder Rcpt"; }
    until_true 20 asked && keys 223
    back_idle "last receipts"
fi
# Left alone for 40 s: the idle screen, nothing printed. The 40 s are counted on the terminal's
# clock from the list's drawing whatever the machine's load: the clock stands still once the list
# is up, a Down (which lights the next row and leaves the list's time running) tells the stopped
# time by its call-log line, the clock is stepped to 30 s after the drawing and a second Down still
# lights a row (the list checks its time before each key); 11 s more close it.
mark_calls=$(lines "$root/sim/calls.log")
echo "-- last receipts left alone (at ${SECONDS} s)"
list_mark=$mark_calls
if last_list "last receipts left"; then
    mark_calls=$(lines "$root/sim/calls.log")
    sim time freeze
    if downs 1 1; then
        gone=$(($(call_ms "$(ui_at "TransactionDetail_New, 1, " "$list_mark")") -
            $(call_ms "$(ui_at "TransactionDetail_New, 0, " "$list_mark")")))
        if ((gone < 30000)); then
            sim time step "$((30000 - gone))ms"
            downs 1 2 || fail "last receipts left: the list closed within 30 s"
            idle_shown && fail "last receipts left: the list closed within 30 s"
            sim time step 11s
            until_true 20 idle_shown || { fail "last receipts left: no idle screen after 40 s"; show "last receipts left"; }
            prints && fail "last receipts left: something was printed"
        else
            fail "last receipts left: $gone ms of the terminal's clock between the list's drawing and a Down"
        fi
    fi
    sim time real
fi

# ---- Several settlement accounts, on a terminal of its own (the permission brings the account
# picker into the last receipts). F18.DAT holds "Main" (102-680-208179, active) and "Savings"
# (0100-3242-1), F19.DAT their validation record. The journal, oldest first: a purchase settled to
# Savings, a purchase settled to Main, a bill payment whose record carries Main's account text (a
# bill has no settlement account by its kind, so no text keeps it out). With Savings chosen (page 3
# of the picker: "All", then the active account first) the list holds the bill and the Savings
# purchase, newest first; Main's purchase, drawn between them were it listed, is left out. With
# "All" chosen (page 1) the three are listed.
echo "-- one account chosen (at ${SECONDS} s)"
timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "accounts: the first terminal did not stop"
main_acc=102-680-208179
savings_acc=0100-3242-1
{
    cat "$runs/data.txt"
    echo "put F5.DAT 270 u8 0x31   # several settlement accounts: the account picker"
    echo "file F18.DAT 240 SVER_1"
    echo "put F18.DAT 20 text IR120170000000102680208179"
    echo "put F18.DAT 54 u8 0x31   # Main: the active account"
    echo "put F18.DAT 55 text Main"
    echo "put F18.DAT 75 text Main"
    echo "put F18.DAT 95 text $main_acc"
    echo "put F18.DAT 120 text SVER_1"
    echo "put F18.DAT 140 text IR120170000000010032421000"
    echo "put F18.DAT 174 u8 0x30"
    echo "put F18.DAT 175 text Savings"
    echo "put F18.DAT 195 text Savings"
    echo "put F18.DAT 215 text $savings_acc"
    echo "file F19.DAT 40 SVER_1"
    echo "put F19.DAT 20 hex 250301090000   # list and active-account times"
    echo "put F19.DAT 30 hex 250301090000"
} >"$runs/accounts.txt"
cat >"$runs/accounts.json" <<EOF
[{"time": 901, "code": "000000", "trace": "000401", "rrn": "400000000401", "amount": "12000", "account": "$savings_acc"},
 {"time": 902, "code": "000000", "trace": "000402", "rrn": "400000000402", "amount": "11000", "account": "$main_acc"},
 {"time": 903, "code": "400000", "trace": "000403", "rrn": "400000000403", "amount": "13000", "account": "$main_acc"}]
EOF
accounts_ok=1
up_on accounts "$runs/accounts.json" || accounts_ok=0
# pick_page N: Down on the account picker, its page N of 3 drawn.
pick_page() {
    mark_draw=$(lines "$root/sim/draw.log")
    keys 108
    wait_drawn 10 "Select Account - $1 From 3"
}
# for_account NAME PAGE LABEL ROW...: '9' at idle, the password, the picker's page PAGE (its line
# LABEL) chosen with Enter: the list rows are the ROWs, in that order (the last one drawn means every
# row above it was drawn too).
for_account() {
    local name=$1 page=$2 label=$3 p got want
    shift 3
    mark_calls=$(lines "$root/sim/calls.log")
    mark_draw=$(lines "$root/sim/draw.log")
    keys 10
    password "$name" && wait_drawn 20 "Select Account - 1 From 3" ||
        { fail "$name: no account picker of three pages"; show "$name"; return 1; }
    for ((p = 2; p <= page; p++)); do
        pick_page "$p" || { fail "$name: no picker page $p"; show "$name"; return 1; }
    done
    wait_drawn 10 "$label" || { fail "$name: no \"$label\" on picker page $page"; show "$name"; return 1; }
    list_from=$(lines "$root/sim/draw.log")
    mark_draw=$list_from
    keys 28
    if wait_drawn 20 "${!#}"; then
        got=$(rows "$list_from")
        want=$(printf '%s\n' "$@")
        [[ "$got" == "$want" ]] || fail "$name: the list is [$got], not [$want]"
    else
        fail "$name: \"${!#}\" is not listed"
        show "$name"
    fi
    keys 223
    back_idle "$name"
}
if ((accounts_ok)); then
    bill=$(printf '%13s%8s%7s' 13,000 09:03 03/12)
    main_buy=$(printf '%13s%8s%7s' 11,000 09:02 03/12)
    savings_buy=$(printf '%13s%8s%7s' 12,000 09:01 03/12)
    for_account "accounts, Savings chosen" 3 Savings "$bill" "$savings_buy"
    for_account "accounts, all" 1 All "$bill" "$main_buy" "$savings_buy"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's reprints (charge PIN with the paying card, another card, a bad track; a purchase by RRN; an unknown RRN) and the last receipts (the ten newest passing, the detail pages paid in full and with a discount, the reprint of one, the 40 s time-out, one settlement account chosen and all)"
