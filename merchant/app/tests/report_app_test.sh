#!/usr/bin/env bash
# The transaction report on the running merchant application (scripts/terminal, the programs of
# this build, --bin; a private folder of roots, --runs), keyed from the menus as a merchant keys
# it, over a transaction journal written by mkjournal.py and a charge-wallet journal written by
# mkwallet.py. What the printer printed (the pages of its log that reached paper) is compared with
# what txn_report_expect.py works out on its own from the same ring files:
#   1. "Transactions", "Invoice", "Base on Date", printed only, every kind, from the day before to
#      today: the record lines in order, a "Daily sum" before the second day's date line and after
#      the last record, each the day's sum; a unit-based campaign payment prints no line; the
#      footer's entries (a purchase of kind 15 in its own entry, a bill in its count and sum).
#   2. "Invoice Sum" by date and by time: no preview page, no "print Report?", the totals printed
#      (the footer's entries of the range, no record line).
#   3. "Bill" by date and by time: the preview pages only, nothing printed.
#   4. "Merchant", "Credit Charge", "Reports", "Invoice", "Base on Date": the kinds list as the
#      permission bytes 766-768 give it; the footer's charge entries and "Charge Prise Sum", the
#      profit of the charge sales (a discounted charge-credit payment adds nothing to it).
#   5. The printer giving up at the page of the fourth record (battery low): the report ends with
#      the three records before it, no daily sum after them, no footer; the idle screen is back.
#   6. Paper out at the page of the fourth record: "Check the Printer" until the paper is back,
#      then the report goes on: every record line once, the footer.
# The cases do not change the journals, so they run as shards side by side, each PART on a terminal
# of its own set up as above: "invoice" 1 and 2, "detail" 3 and 4, "printer" 5 and 6; by default
# ("all") every case on one terminal, in order.
#   report_app_test.sh REPO BIN_DIR [PART]
set -uo pipefail
usage="usage: report_app_test.sh REPO BIN_DIR [invoice|detail|printer]"
repo="${1:?$usage}"
bin="$(cd "${2:?$usage}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
shard_part "$usage" "${3:-all}" invoice detail printer
source "$repo/sim/testsupport/shell/app_screen.sh"  # keys, screen and menu rows (show is this test's)
terminal_runs rp
tests="$repo/merchant/reports/tests"
pages="$repo/merchant/app/tests/report_pages.py"

# The data set: the configured one, the charge-wallet menu shown, the wallet report listing
# top-ups and PIN charges but not group charges.
{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F5.DAT 345 u8 1   # the credit-charge menu"
    echo "put F2.DAT 766 u8 1   # wallet report: top-ups"
    echo "put F2.DAT 767 u8 0   # wallet report: no group charges"
    echo "put F2.DAT 768 u8 1   # wallet report: PIN charges"
} >"$runs/data.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/data.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: data set"; exit 1; }
ctls=(--ctl "time set 2025-03-12T10:30:00")
while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/data.props"

# The journal, oldest first: a purchase the day before the range, three records on 2025-03-11
# (paid below the amount, settled below the amount, a bill), then today a purchase of kind 15, a
# campaign payment counted in units, a purchase, a purchase with id and a charge-credit payment
# (service 13) paid with a discount.
cat >"$runs/journal.json" <<'EOF'
[{"day": 250310, "time": 900, "amount": "9000", "rrn": "000000000009"},
 {"day": 250311, "time": 900, "amount": "1000", "paid": "900", "rrn": "000000000001"},
 {"day": 250311, "time": 930, "amount": "2000", "settled": "1800", "rrn": "000000000002"},
 {"day": 250311, "time": 1000, "code": "400000", "amount": "5000", "rrn": "000000000003"},
 {"day": 250312, "time": 800, "sub": 15, "amount": "3000", "rrn": "000000000004"},
 {"day": 250312, "time": 830, "code": "600272", "pan": "", "unit": 4, "amount": "6000", "paid": "5000", "rrn": "000000000005"},
 {"day": 250312, "time": 900, "amount": "4000", "rrn": "000000000006"},
 {"day": 250312, "time": 930, "code": "800000", "amount": "2500", "rrn": "000000000007"},
 {"day": 250312, "time": 945, "code": "600000", "service": 13, "amount": "10000", "paid": "9000", "rrn": "000000000008"}]
EOF
# The wallet journal: a PIN charge of the day before, today a PIN charge, a top-up and a group
# charge, each with its profit.
cat >"$runs/wallet.json" <<'EOF'
[{"day": 250311, "time": 1100, "code": "300000", "amount": "10000", "second": "300", "rrn": "000000000024"},
 {"day": 250312, "time": 1000, "code": "300000", "amount": "50000", "second": "1500", "rrn": "000000000021"},
 {"day": 250312, "time": 1010, "code": "370000", "amount": "20000", "second": "600", "rrn": "000000000022"},
 {"day": 250312, "time": 1020, "code": "350000", "amount": "30000", "second": "900", "rrn": "000000000023"}]
EOF
python3 "$repo/merchant/core/tests/journal/mkjournal.py" "$runs/data/F36V2.DAT" --table "$runs/journal.json" &&
    python3 "$tests/mkwallet.py" "$runs/data/F25V2.DAT" "$runs/wallet.json" || { echo "FAIL: journals"; exit 1; }

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" "${ctls[@]}" 2>"$runs/start.err")" || { echo "FAIL: scripts/terminal: $(cat "$runs/start.err")"; exit 1; }
root="$(tail -n 1 <<<"$out")"
[[ -d "$root" && "$root" == "$runs"/* ]] || { echo "FAIL: no root from scripts/terminal"; exit 1; }
roots+=("$root")
export TERMINAL_ROOT="$root"
journal="$root/data/F36V2.DAT"
wallet="$root/data/F25V2.DAT"

show() {
    echo "---- $1"
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    tail -n 5 "$root.app.out"
}
idle_now() { grep -a "merchantapp state(" "$root/sim/calls.log" | tail -n 1 | grep -F "state(2, 1, 1, 0)" >/dev/null; }
idle_since() { tail -n +"$((report_from + 1))" "$root/sim/calls.log" | grep -F "FN_Show_App_Idle" >/dev/null; }

# report PATH...: from the idle screen, the menu path, then the merchant password 4321; sets $report_from (call log) and $log_from (print log) first.
report() {
    until_true 30 idle_now || fail "$*: not idle before the report"
    report_from=$(lines "$root/sim/calls.log")
    log_from=$(lines "$root/sim/printer/print.log")
    open_menu "$1"
    local label
    for label in "$@"; do choose "$label" || { show "$*"; return 1; }; done
    wait_drawn 20 "Merchant Pass" || { fail "$*: no \"Merchant Pass\""; show "$*"; return 1; }
    merchant_password || { show "$*"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
}
# step TEXT [KEY...]: once TEXT is drawn (since $mark_draw), the keys, after which the mark moves on.
step() {
    local text=$1
    shift
    wait_drawn 20 "$text" || { fail "no \"$text\""; return 1; }
    (($#)) || return 0
    mark_draw=$(lines "$root/sim/draw.log")
    keys "$@"
}
# printed: the texts of the pages that reached the paper since $report_from, one a line.
printed() { python3 "$pages" printed "$root/sim/calls.log" "$report_from"; }
# pages_since: the pages printed since $log_from (the printer's log).
pages_since() { tail -n +"$((log_from + 1))" "$root/sim/printer/print.log" 2>/dev/null | grep -c "^page printed"; }
check() { python3 "$pages" "$@" || fail "$2: the printout differs from txn_report_expect.py's ($1)"; }
# time_keys HHMM: the keys that clear a time form (five Backs) and type HHMM.
time_keys() {
    local k=(14 14 14 14 14) i d
    for ((i = 0; i < 4; i++)); do
        d=${1:i:1}
        ((d == 0)) && k+=(11) || k+=($((d + 1)))
    done
    echo "${k[@]}"
}
# question EXPECT: the print question shows the count of records EXPECT gives; Enter.
question() {
    wait_drawn 30 "print Report?" || { fail "no \"print Report?\""; return 1; }
    drawn_part "$(sed -n 's/^count //p' "$1") Transactions" || fail "the question does not show $(sed -n 's/^count //p' "$1") records"
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
}
until_true 60 idle_now || { fail "the application did not come up idle"; exit 1; }
# What the invoice of 1 prints, which 2, 5 and 6 also compare with.
python3 "$tests/txn_report_expect.py" journal "$journal" 250311 250312 >"$runs/invoice.expect"

# ---- 1. The invoice by date over two days.
if want invoice && report Transactions Invoice "Base on Date" &&
    step "Select Presentor" 108 && step "Print" 28 && step "Transaction Type" && step "All" 28 &&
    step "2025/03/12" 14 2 && step "2025/03/11" 28 && step "To Date " 28 && question "$runs/invoice.expect"; then
    until_true 60 idle_since || fail "invoice: not idle after the printout"
    printed >"$runs/invoice.txt"
    check records invoice "$runs/invoice.txt" "$runs/invoice.expect"
    check footer invoice "$runs/invoice.txt" "$runs/invoice.expect"
elif want invoice; then
    fail "invoice: the set-up screens"
    show invoice
fi

# no_record_lines NAME FILE: nothing in FILE is a record line.
no_record_lines() { ! grep -qE '\|[0-9]{12}\|' "$2" || fail "$1: record lines printed"; }
# window FILE: the "From Date" and "To Date" texts printed "YYYY/MM/DD - hh:mm" as the times.
window() {
    python3 - "$1" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
print(" ".join(re.findall(r"^\d{4}/\d\d/\d\d - (\d\d:\d\d)$", t, re.M)[:2]))
PY
}

# ---- 2. The totals by date (from the day before) and by time (today, 09:00 to 09:40 typed): the
# presenter with the preview chosen, yet no preview page and no question; the totals printed.
if want invoice && report Transactions "Invoice Sum" "Base on Date" &&
    step "Select Presentor" && step "Preview & Print" 28 && step "Transaction Type" && step "All" 28 &&
    step "2025/03/12" 14 2 && step "2025/03/11" 28 && step "To Date " 28; then
    until_true 60 idle_since || fail "totals by date: not idle after the printout"
    drawn_part "print Report?" && fail "totals by date: the print question was shown"
    drawn_part " of " && fail "totals by date: a preview page was shown"
    printed >"$runs/totals_date.txt"
    no_record_lines "totals by date" "$runs/totals_date.txt"
    check footer "totals by date" "$runs/totals_date.txt" "$runs/invoice.expect"
elif want invoice; then
    fail "totals by date: the set-up screens"
    show "totals by date"
fi
if want invoice && report Transactions "Invoice Sum" "Base on Time" &&
    step "Select Presentor" && step "Preview & Print" 28 && step "Transaction Type" && step "All" 28 &&
    step "From Date" 28 && step "From" $(time_keys 0900) && step "09:00" 28 && step "To Date " 28 &&
    step "To" $(time_keys 0940) && step "09:40" 28; then
    until_true 60 idle_since || fail "totals by time: not idle after the printout"
    drawn_part "print Report?" && fail "totals by time: the print question was shown"
    drawn_part " of " && fail "totals by time: a preview page was shown"
    printed >"$runs/totals_time.txt"
    no_record_lines "totals by time" "$runs/totals_time.txt"
    times=$(window "$runs/totals_time.txt")
    [[ -n "$times" ]] || fail "totals by time: no printed range with times"
    # shellcheck disable=SC2086
    python3 "$tests/txn_report_expect.py" journal "$journal" 250312 250312 $times >"$runs/totals_time.expect"
    check footer "totals by time ($times)" "$runs/totals_time.txt" "$runs/totals_time.expect"
elif want invoice; then
    fail "totals by time: the set-up screens"
    show "totals by time"
fi

# ---- 3. The detail by date and by time: no presenter list, the preview pages, nothing printed.
for by in Date Time; do
    want detail || break
    if report Transactions Bill "Base on $by" && step "Transaction Type" && step "All" 28 &&
        step "From Date" 28 && { [[ $by == Date ]] || { step "From" $(time_keys 0900) && step "09:00" 28; }; } &&
        step "To Date " 28 && { [[ $by == Date ]] || { step "To" $(time_keys 0940) && step "09:40" 28; }; }; then
        previewed() { drawn_part " of "; }
        until_true 30 previewed || fail "detail by $by: no preview page"
        drawn_part "Select Presentor" && fail "detail by $by: a presenter list was shown"
        for _ in 1 2 3 4 5; do
            until_true 3 idle_since && break
            keys 223
        done
        idle_since || fail "detail by $by: not idle after the preview"
        (($(pages_since) == 0)) || fail "detail by $by: $(pages_since) pages printed"
        [[ -z "$(printed)" ]] || fail "detail by $by: printed $(printed | head -n 3)"
    else
        fail "detail by $by: the set-up screens"
        show "detail by $by"
    fi
done

# ---- 4. The charge-wallet invoice of today.
python3 "$tests/txn_report_expect.py" wallet "$wallet" "$journal" 250312 250312 --topup 1 --multi 0 --pin 1 >"$runs/wallet.expect"
if want detail && report Merchant "Credit Charge" Reports Invoice "Base on Date" && step "Select Presentor" 108 && step "Print" 28 &&
    step "Transaction Type"; then
    # Down through the list until "All" comes round again; every item drawn is compared.
    IFS='|' read -r -a filters <<<"$(sed -n 's/^filters //p' "$runs/wallet.expect")"
    list_from=$mark_draw
    for ((i = 1; i <= ${#filters[@]}; i++)); do
        step "${filters[i - 1]}" 108 || break
    done
    wait_drawn 5 "All" || fail "wallet: the kinds list does not come round to \"All\""
    python3 "$pages" listed "$root/sim/draw.log" "$list_from" "${filters[@]}" ||
        fail "wallet: the kinds list differs from the permission bytes'"
    if step "All" 28 && step "From Date" 28 && step "To Date " 28 && question "$runs/wallet.expect"; then
        until_true 60 idle_since || fail "wallet: not idle after the printout"
        printed >"$runs/wallet.txt"
        check wallet wallet "$runs/wallet.txt" "$runs/wallet.expect"
    else
        fail "wallet: the date forms or the question"
        show wallet
    fi
elif want detail; then
    fail "wallet: the set-up screens"
    show wallet
fi

# invoice_until_question: the invoice of row 1 up to its question (not answered).
invoice_until_question() {
    report Transactions Invoice "Base on Date" && step "Select Presentor" 108 && step "Print" 28 &&
        step "Transaction Type" && step "All" 28 && step "2025/03/12" 14 2 && step "2025/03/11" 28 &&
        step "To Date " 28 && wait_drawn 30 "print Report?"
}
mapfile -t records < <(sed -n 's/^record //p' "$runs/invoice.expect")
# The page of the fourth record: pages are counted from the header's.
fourth_page=5

# ---- 5. The printer giving up (battery low) at the page of the fourth record.
if want printer && invoice_until_question; then
    sim printer fail-at "$fourth_page" -1024 for 1000
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    for _ in $(seq 1 20); do
        until_true 3 idle_since && break
        drawn_part "Battery voltage is low" && { mark_draw=$(lines "$root/sim/draw.log"); keys 28; }
    done
    sim printer fail-at off
    idle_since || fail "printer failing: not idle after the report"
    printed >"$runs/failing.txt"
    got=$(grep -oE '\|[0-9]{12}\|' "$runs/failing.txt" | tr -d '|' | tr '\n' ' ')
    [[ "$got" == "${records[*]:0:3} " ]] || fail "printer failing: record lines \"$got\", not the first three \"${records[*]:0:3}\""
    grep -q "Daily sum" "$runs/failing.txt" && fail "printer failing: a daily sum printed"
    grep -qE "Count$|Count " "$runs/failing.txt" && fail "printer failing: the footer printed"
elif want printer; then
    fail "printer failing: the set-up screens"
    show "printer failing"
fi

# ---- 6. Paper out at the page of the fourth record, then paper in.
if want printer && invoice_until_question; then
    sim printer fail-at "$fourth_page" -3702 for 100000
    mark_draw=$(lines "$root/sim/draw.log")
    box_from=$(lines "$root/sim/calls.log")
    keys 28
    paper_box() { drawn_part "Check the Printer"; }
    if until_true 60 paper_box && wait_ui 20 "MSG_Generator, 2, Error" "$box_from"; then
        # A key while the paper is still out: the report asks the printer again and shows the box
        # again, so it waits for the paper.
        box_from=$(lines "$root/sim/calls.log")
        keys 28
        wait_ui 20 "MSG_Generator, 2, Error" "$box_from" || fail "paper out: a key while the paper was out gave no box again"
        idle_since && fail "paper out: the report ended while the paper was out"
        grep -qE "Count$|Count " <(printed) && fail "paper out: the footer printed while the paper was out"
        sim printer fail-at off
        keys 28
    else
        fail "paper out: no \"Check the Printer\""
        sim printer fail-at off
    fi
    until_true 60 idle_since || fail "paper out: not idle after the report"
    printed >"$runs/paper.txt"
    got=$(grep -oE '\|[0-9]{12}\|' "$runs/paper.txt" | tr -d '|' | tr '\n' ' ')
    [[ "$got" == "${records[*]} " ]] || fail "paper out: record lines \"$got\", not \"${records[*]}\""
    check footer "paper out" "$runs/paper.txt" "$runs/invoice.expect"
elif want printer; then
    fail "paper out: the set-up screens"
    show "paper out"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's transaction report from the menus against txn_report_expect.py: the invoice over two days (record lines, daily sums, footer), the totals by date and time (no preview, no question), the detail previews (nothing printed), the charge-wallet invoice (kinds list, charge entries, profit), the printer giving up and the paper out at the fourth record"
