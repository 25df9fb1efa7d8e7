#!/usr/bin/env bash
# The merchant application with a cash register on the SSP1126 link (protocol 4) as
# scripts/terminal runs it, the register being registerpeer.
# LAN (medium 1, the register on the terminal's port 1197):
#   1. the last transaction against an empty journal, the clock at 2025-03-12 10:30: the
#      acknowledgement "15" (field 3 "000000", 11 the transaction serial "000122", 12 the clock's "1030ss",
#      the terminal id, the application version, protocol version "V1.4.0.4", the serial
#      "SN12345", 13 "0312", 59 "2503121030"), then "000008" with "08" and the version, then "17"
#      with "395000", all on one connection; "Please Wait" on the screen (below the status bar
#      equal to golden/please_wait.png), the not-found notification (its beep 4 for 300 ms) and
#      then the idle screen;
#   2. a request with a spoiled MAC: "98" only;
#   3. the register's invalid-data signal: "15", then "04"; a purchase's amount ("000000" with
#      "200") before its card data: "15", then nothing while 5 s of the terminal's clock pass;
#   4. the permission list (balance not permitted, the payment service permitted): "15", then
#      "Checking..." under "Authorized Operations" (equal to golden/checking.png) for one
#      simulated second, "390001" with "00", 48 "0*1*1*1*1*1*1*1*1*", the application version
#      and 60 "100", nothing more, "Successfully" / "Sent" and the idle screen (the session over);
#   5. the echo test against the switch peer: "15", "410003" with "00", then "17" with "390000";
#      then the switch answering "14", "30" and "05" and closing the link without an answer: the
#      register gets "09", "30", "10" and "97", each "17" less than 5 s of the terminal's clock
#      after it (the terminal's boxes do not wait for a key);
#      the terminal id: "15", "810003" with "00", then "17";
#   6. a totals report without field 61: the form "Reports" / "Terminal Pass" (equal to
#      golden/terminal_pass.png), the merchant password keyed, then the empty range's page; a
#      wrong password in field 61: "15", "04" and "Invalid Pin", then the idle screen;
#   7. a balance request in two TCP pieces 50 ms apart: taken whole, acknowledged "15";
#   8. the by-date journal request over six days against a journal written by mkjournal.py while
#      the terminal runs: three "380001" pages of 3, 3 and 1 purchases (by their RRNs, day by day),
#      the last-page mark on the last one only.
#   9. another host connecting while a session is open is refused (its connection closed at once,
#      the refusal in the call log); the session keeps its connection, on which the register's
#      next message is answered;
#  10. 200 connect-request-close visits leave merchantapp with no more open descriptors.
# At start-up the idle screen's link set-up (protocol 4, medium 1) bound the register's listener
# on port 1197 before any register came.
# RS232 (argument "serial": medium 3, the register on the pty of port 0): check 1 again, with at
# least 300 ms of the simulated clock between "000008" and "17".
# Every terminal message is checked by the peer (length, header, 0300 and a good MAC), and every
# MAC of the ledger is computed again with the openssl command: single DES in CBC mode under the
# default "ecr_key", zero IV, over the message from its MTI to the MAC, zero-padded.
# The checks run as shards side by side, each PART on a terminal of its own started as above (the
# checks of one part depend on each other, those of different parts do not): "link" 1, 2, 3, 7
# and 9; "orders" 4, 5 and 6; "journal" 8 and the requests on its journal; "visits" 10; "serial"
# the check on RS232. By default ("all") every part, one terminal after the other. Each register
# session run prints a line "case NAME".
#   ssp1126_app_test.sh REPO BIN_DIR [PART [SHOTS_DIR]]
set -uo pipefail
usage="usage: ssp1126_app_test.sh REPO BIN_DIR [link|orders|journal|visits|serial [SHOTS_DIR]]"
repo="${1:?$usage}"
bin="$(cd "${2:?$usage}" && pwd)"
shots="${4:-}"
golden="$repo/merchant/ecr/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
shard_part "$usage" "${3:-all}" link orders journal visits serial
terminal_runs ssp
root=""

drawn() { grep -qF "$1" "$root/sim/draw.log" 2>/dev/null; }
show() {
    echo "---- $1"
    tail -n 30 "$root.app.out" 2>/dev/null
    grep -E "state\(|FN_Show|SSP1126|net_|OsNet" "$root/sim/calls.log" 2>/dev/null | tail -n 30
    tail -n 10 "$root/sim/register/ledger.jsonl" 2>/dev/null
    grep -F ' text ' "$root/sim/draw.log" 2>/dev/null | grep -v 't1#3' | tail -n 15
}
# register NAME JSON: the register's side, a registerpeer script; 1 when it failed.
register() {
    echo "case $1"
    printf '%s\n' "$2" >"$runs/$1.json"
    TERMINAL_ROOT="$root" timeout 300 "$bin/registerpeer" "$runs/$1.json" >"$runs/$1.out" 2>&1 ||
        { fail "$1: $(cat "$runs/$1.out")"; show "$1"; return 1; }
}

# The switch answers the first echo "00", the next ones "14", "30" and "05", and the fifth not at
# all (the link closed).
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
echo = {"mti": "0100", "proc": "200000"}
s["rules"] = [dict(echo, occurrence=n, set={"39": code}) for n, code in ((2, "14"), (3, "30"), (4, "05"))]
s["rules"].append(dict(echo, occurrence=5, action="close"))
json.dump(s, open(sys.argv[2], "w"))
PY

# start_terminal PART MODE: PART's terminal of its own (root $root) on the data set of MODE, "lan"
# or "serial", up to its ready idle state; on the LAN, its register listener bound. 1 when it
# failed.
start_terminal() {
    here=$1
    shift
    mode=$1
    local set_file="$runs/ssp-set-$mode.txt" out status b
    {
        cat "$repo/scripts/datasets/configured.txt"
        echo "put F2.DAT 460 u8 4      # cash-register protocol SSP1126"
        if [[ "$mode" == lan ]]; then
            echo "put F2.DAT 461 u8 1      # on the LAN"
        else
            echo "put F2.DAT 461 u8 3      # on RS232 (port 0)"
        fi
        echo "put F2.DAT 486 text 192.168.001.020   # the terminal's own address"
        for b in 574 575 576 577 578 579 580 581 582; do echo "put F2.DAT $b u8 1"; done
        echo "put F2.DAT 573 u8 0      # balance not permitted"
        echo "put F5.DAT 231 u8 0x31   # the payment service permitted"
        echo "put F2.DAT 596 text 1234 # the merchant password"
        echo "put F2.DAT 666 u8 0      # no failed password yet"
        echo "put F2.DAT 658 le16 1        # the failure beep on"
        echo "file F3.DAT 7 -"
        echo "put F3.DAT 0 text 000122     # the transaction serial"
    } >"$set_file"
    python3 "$repo/scripts/make_dataset.py" "$set_file" "$runs/data-$mode" "$runs/data-$mode.props" ||
        { fail "$here: the data set"; return 1; }

    # On RS232 the register's line (the pty of port 0 with its relay socket) is there before the
    # application opens the port.
    local line=()
    [[ "$mode" == serial ]] && line=(--ctl "serial add /dev/ttyAMA2 relay /dev/socket/register")
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data "$runs/data-$mode" --ctl "prop load $runs/data-$mode.props" "${line[@]}" --switch-script "$runs/switch.json" \
        2>"$runs/start.err")"
    status=$?
    root="$(tail -n 1 <<<"$out")"
    if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
        fail "$here: scripts/terminal ended with $status: $(cat "$runs/start.err")"
        root=""
        return 1
    fi
    roots+=("$root")
    session_calls=0

    ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
    if ! until_true 90 ready; then
        fail "$here: no ready and idle state"
        show start
        return 1
    fi
    if [[ "$mode" == lan ]]; then
        # The idle screen set the link up for SSP1126 on the LAN, which binds the register's listener.
        (($(call_at "$root" "fn_PCPOS_Initialize(1, 4)") > 0)) || fail "$here: no link set-up for SSP1126 on the LAN"
        bound() { (($(TERMINAL_ROOT="$root" "$bin/simctl" net binds 1197 2>/dev/null || echo 0) >= 1)); }
        until_true 120 bound || fail "$here: no listener bound on port 1197"
    fi
    return 0
}

# The register's script of check 1, over LINK ("1" or "\"serial\", \"port\": 0").
last_transaction_script() {
    printf '%s' '{"steps": [{"connect": '"$1"'}, {"send": {"3": "395000"}},
  {"expect": {"39": "15", "3": "000000", "11": "000122", "41": "12345678", "55": "10.056.05DK",
              "57": "V1.4.0.4", "58": "SN12345", "13": "0312"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "08", "41": "12345678", "47": "10.056.05DK"}, "within_ms": 30000},
  {"expect": {"3": "395000", "39": "17"}, "within_ms": 30000}, {"close": 1}]}'
}
ctl() { TERMINAL_ROOT="$root" "$bin/simctl" "$@" >/dev/null; }
# matches_golden NAME: the screen below the status bar equals golden/NAME.png (screen_matches; the
# shot is kept as NAME-MODE.png in SHOTS_DIR or the runs folder); 1 when it differs. The clock
# stands still.
matches_golden() {
    local shot="${shots:-$runs}/$1-$mode.png"
    screen_matches "$shot" "$golden/$1.png" || { echo "shot: $shot"; return 1; }
}
# drawn_since LINE TEXT: TEXT drawn after line LINE of the draw log.
drawn_since() { tail -n +"$(($1 + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F "$2" >/dev/null; }
lines_of() { wc -l <"$1" 2>/dev/null || echo 0; }
# Check 1: the register's script runs in the background; the clock goes slowly from the request
# on (one simulated second in twenty) and stands still once "Please Wait" is drawn, so that the
# screen is shot before the answer; then it runs at the normal pace again.
last_transaction() {
    local link="$1" shot pid
    ctl time set 2025-03-12T10:30:00 || fail "the clock was not set"
    ctl time rate 0.05 || fail "the clock was not slowed"
    before="$(wc -l <"$root/sim/calls.log")"
    printf '%s\n' "$(last_transaction_script "$link")" >"$runs/last-transaction.json"
    echo "case last-transaction"
    TERMINAL_ROOT="$root" timeout 300 "$bin/registerpeer" "$runs/last-transaction.json" >"$runs/last-transaction.out" 2>&1 &
    pid=$!
    if until_true 120 drawn "Please Wait"; then
        ctl time freeze
        matches_golden please_wait || fail "last transaction: the screen differs from golden/please_wait.png"
    else
        fail "last transaction: \"Please Wait\" was not drawn"
    fi
    ctl time real
    wait "$pid" || { fail "last-transaction: $(cat "$runs/last-transaction.out")"; show last-transaction; }
    notified() { (($(call_at "$root" "OsBeep(4, 300)" "$before") > 0)); }
    until_true 120 notified || { fail "last transaction: no not-found notification"; show last-transaction; }
    idle_again() { (($(call_at "$root" "FN_Show_App_Idle" "$before") > 0)); }
    until_true 120 idle_again || { fail "last transaction: no idle screen after the answer"; show last-transaction; }
}

# back_to_idle NAME: the idle screen and the idle state after the session that began at
# $session_calls: the session is over (the next register connects only then).
back_to_idle() {
    idle_after() {
        local at
        at="$(call_at "$root" "FN_Show_App_Idle" "$session_calls")"
        ((at > 0 && $(call_at "$root" "state(2, 1, 1, 0)" "$at") > 0))
    }
    until_true 120 idle_after || { fail "$1: no idle screen after the session"; show "$1"; }
    session_calls="$(lines_of "$root/sim/calls.log")"
}
session_calls=0

# Check 4: the permission list with balance not permitted and the payment service permitted.
# "Checking..." under "Authorized Operations" stands for one simulated second (the clock slowed,
# then stopped for the picture); the list, the application version and the last-page mark reach
# the register, then nothing more; "Successfully" / "Sent" and the idle screen follow.
authorized_operations() {
    local pid draw
    ctl time set 2025-03-12T10:30:00 || fail "the clock was not set"
    ctl time rate 0.05 || fail "the clock was not slowed"
    draw="$(lines_of "$root/sim/draw.log")"
    printf '%s\n' '{"steps": [{"connect": 1}, {"send": {"3": "390000"}},
      {"expect": {"39": "15"}, "within_ms": 30000},
      {"expect": {"3": "390001", "39": "00", "48": "0*1*1*1*1*1*1*1*1*", "57": "10.056.05DK", "60": "100"},
       "within_ms": 30000},
      {"expect_none_ms": 1000}, {"close": 1}]}' >"$runs/permissions.json"
    echo "case permissions"
    TERMINAL_ROOT="$root" timeout 300 "$bin/registerpeer" "$runs/permissions.json" >"$runs/permissions.out" 2>&1 &
    pid=$!
    checking() { drawn_since "$draw" "Checking..." && drawn_since "$draw" "Authorized Operations"; }
    if until_true 120 checking; then
        ctl time freeze
        matches_golden checking || fail "permissions: the screen differs from golden/checking.png"
    else
        fail "permissions: \"Checking...\" under \"Authorized Operations\" was not drawn"
    fi
    ctl time real
    wait "$pid" || { fail "permissions: $(cat "$runs/permissions.out")"; show permissions; }
    sent() { drawn_since "$draw" "Successfully" && drawn_since "$draw" "Sent"; }
    until_true 120 sent || fail "permissions: \"Successfully\" / \"Sent\" was not drawn"
    # "Checking..." stands one second of the terminal's clock before the list goes and "Successfully"
    # follows: measured on the draw log's simulated milliseconds, not on when the register's peer
    # read the messages (a loaded machine may let it read "15" late). 50 ms of slack for the
    # drawing itself, which the clock's slow pace meanwhile makes a second of real time.
    tail -n +"$((draw + 1))" "$root/sim/draw.log" | python3 -c '
import sys
checking = sent = None
for line in sys.stdin:
    ms, _, text = line.partition(" ")
    if checking is None and "Checking..." in text:
        checking = int(ms)
    elif checking is not None and "Successfully" in text:
        sent = int(ms)
        break
sys.exit(0 if checking is not None and sent is not None and sent - checking >= 950 else
         "Checking... at %s ms, Successfully at %s ms" % (checking, sent))' ||
        fail "permissions: \"Checking...\" stood less than 1 s of the terminal's clock before the list"
    back_to_idle permissions
}

# Check 6: the report order without a password opens the password form; the right password keyed
# runs the totals report (an empty journal: six empty blocks, as the last page). A wrong password
# in field 61 gives "04" and "Invalid Pin", then the idle screen.
reports() {
    local pid draw
    draw="$(lines_of "$root/sim/draw.log")"
    printf '%s\n' '{"steps": [{"connect": 1},
      {"send": {"3": "380000", "48": "200", "57": "0", "58": "100", "59": "1403/12/01", "60": "1403/12/29"}},
      {"expect": {"39": "15"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00", "48": "4*000000**000000**000000**000000**000000**000000**",
                  "60": "100"}, "within_ms": 60000}, {"close": 1}]}' >"$runs/report-form.json"
    echo "case report-form"
    TERMINAL_ROOT="$root" timeout 300 "$bin/registerpeer" "$runs/report-form.json" >"$runs/report-form.out" 2>&1 &
    pid=$!
    form() { drawn_since "$draw" "Terminal Pass" && drawn_since "$draw" "Reports"; }
    if until_true 120 form; then
        ctl time freeze
        matches_golden terminal_pass || fail "reports: the screen differs from golden/terminal_pass.png"
        ctl time real
        # One key at a time, each once the form shows it (a mark more).
        local k marks=""
        for k in 2 3 4 5; do
            marks+="*"
            ctl key press "$k"
            until_true 60 drawn_since "$draw" "\"$marks\"" || fail "reports: key $k drew no \"$marks\""
        done
        ctl key press 28
    else
        fail "reports: the form \"Reports\" / \"Terminal Pass\" was not drawn"
        ctl time real
    fi
    wait "$pid" || { fail "reports: $(cat "$runs/report-form.out")"; show reports; }
    back_to_idle reports

    # The box of the wrong password stands for seconds of the terminal's clock: it runs ten times
    # faster until the idle screen is back.
    draw="$(lines_of "$root/sim/draw.log")"
    ctl time rate 10
    register wrong-password '{"steps": [{"connect": 1},
      {"send": {"3": "380000", "48": "200", "57": "0", "58": "100", "59": "1403/12/01", "60": "1403/12/29", "61": "9999"}},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"39": "04"}, "within_ms": 30000}, {"close": 1}]}'
    until_true 120 drawn_since "$draw" "Invalid Pin" || fail "reports: \"Invalid Pin\" was not drawn"
    back_to_idle wrong-password
    ctl time real
}

# The payment services of 2025/03/03 in the journal (for check 11): five "600000" records
# (traces and RRNs ending 300 to 304) whose parameter text, 111 times "BillId=1$", reads out as
# 111 times "Enter bill id :Tehran*" (the data set's parameter and its list item): far more than
# one answer holds.
services_rows() {
    local i text
    text="$(printf 'BillId=1$%.0s' $(seq 1 111))"
    for i in 0 1 2 3 4; do
        printf ',\n      {"day": 250303, "time": 90%d, "code": "600000", "trace": "00030%d", "rrn": "00000000030%d", "terminal": "12345678", "field48": "%s"}' \
            "$i" "$i" "$i" "$text"
    done
}

# Check 8: the by-date journal request over 2025/03/07 to 2025/03/12 with the password in field
# 61, against a journal written by mkjournal.py into the running terminal's /data (the terminal
# runs in English, where the request's dates are Gregorian as typed; in Persian they are Solar
# Hijri and converted): seven purchases over those days, besides a bill of the same days, a purchase of the day
# before and one of a card the report leaves out. Three answers of 3, 3 and 1 items, day by day
# from the first, newest first within a day; only the last one carries the last-page mark.
journal_by_date() {
    printf '%s\n' '[{"day": 250306, "time": 915, "rrn": "000000000100"},
      {"day": 250307, "time": 915, "rrn": "000000000101"}, {"day": 250308, "time": 915, "rrn": "000000000102"},
      {"day": 250309, "time": 915, "rrn": "000000000103"}, {"day": 250309, "code": "170000", "rrn": "000000000104"},
      {"day": 250310, "time": 915, "rrn": "000000000105"}, {"day": 250311, "time": 915, "rrn": "000000000106"},
      {"day": 250311, "time": 1000, "rrn": "000000000107", "pan": "6037996512345678"},
      {"day": 250312, "time": 915, "rrn": "000000000108"}, {"day": 250312, "time": 1000, "rrn": "000000000109"},
      {"day": 250304, "time": 900, "trace": "000201", "rrn": "000000000201"},
      {"day": 250304, "time": 905, "code": "300000", "trace": "000201", "rrn": "000000000202",
       "field48": "PIN 1111-2222-3333"}'"$(services_rows)"']' >"$runs/journal.json"
    python3 "$repo/merchant/core/tests/journal/mkjournal.py" "$root/data/F36V2.DAT" --table "$runs/journal.json" ||
        { fail "by date: mkjournal.py"; return; }
    register by-date '{"steps": [{"connect": 1},
      {"send": {"3": "380000", "48": "100", "57": "0", "58": "100", "59": "2025/03/07", "60": "2025/03/12", "61": "1234"}},
      {"expect": {"39": "15"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00", "60": "100"}, "within_ms": 30000},
      {"expect_none_ms": 1000}, {"close": 1}]}'
    python3 - "$root/sim/register/ledger.jsonl" <<'PY' || fail "by date: the pages do not hold 3, 3 and 1 items of the right days"
import json, sys
pages = [m["fields"] for m in map(json.loads, open(sys.argv[1]))
         if m["dir"] == "in" and m.get("fields", {}).get("3") == "380001"][-3:]
items = [[p.get("48", "").split("*")[i:i + 10] for i in range(0, p.get("48", "").count("*"), 10)] for p in pages]
got = [[it[5] for it in page] for page in items]
want = [["000000000101", "000000000102", "000000000103"], ["000000000105", "000000000106", "000000000109"],
        ["000000000108"]]
marks = ["60" in p for p in pages]
if got != want or marks != [False, False, True]:
    sys.exit("pages %s, last-page marks %s" % (got, marks))
PY
    back_to_idle by-date
}

# request KIND SELECTION FIRST [LAST [DATE]]: the register's journal request with the merchant
# password, as the "send" of a registerpeer script.
request() {
    printf '{"3": "380000", "48": "100", "57": "%s", "58": "%s", "59": "%s"%s%s, "61": "1234"}' \
        "$1" "$2" "$3" "${4:+, \"60\": \"$4\"}" "${5:+, \"62\": \"$5\"}"
}
# in_pages: the journal pages ("380001") the terminal sent since ledger line $ledger_mark, one
# JSON object of fields a line.
in_pages() {
    tail -n +"$((ledger_mark + 1))" "$root/sim/register/ledger.jsonl" |
        python3 -c 'import json, sys
for m in map(json.loads, sys.stdin):
    if m["dir"] == "in" and m.get("fields", {}).get("3") == "380001":
        print(json.dumps(m["fields"]))'
}

idle_soon() {
    ctl time rate 100
    back_to_idle "$1"
    ctl time real
}
# Checks 9 to 13 on the journal of check 8, each request a session of its own:
#   9. refusals and empty answers: a range across a month, "04" and "Invalid Data"; a range with
#      no record, "08"; by time from 23:30 to 00:15, "08"; kind "4", or a date of 9 characters: the
#      acknowledgement and then no answer;
#  10. by trace number "000201", which a newer charge-PIN record shares with a purchase: one page,
#      the purchase (kind "0", its trace and RRN), never the PIN record's text;
#  11. the payment services (kind "6", one a page) of 2025/03/03: five pages, newest first, each
#      field 48 within 1,000 bytes, ending in the terminal id, its parameter text read out and cut
#      to what the page leaves; the last-page mark on the last only;
#  12. ESC on the terminal as the request is taken: "98", no page;
#  13. the register closing its link after the first of five pages: one "No Connection" box (the
#      one page that failed; no page is tried after it), no "Successfully", the idle screen.
journal_requests() {
    local draw pid

    # A refused, empty, cancelled or broken request leaves the session open until the register's
    # time-out (500 s of the terminal's clock) brings the idle screen back, with the listener: the
    # clock runs a hundred times faster until then.
    draw="$(lines_of "$root/sim/draw.log")"
    register across-month '{"steps": [{"connect": 1}, {"send": '"$(request 0 100 2025/02/27 2025/03/03)"'},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"39": "04"}, "within_ms": 30000},
      {"expect_none_ms": 2000}, {"close": 1}]}'
    drawn_since "$draw" "Invalid Data" || fail "across a month: \"Invalid Data\" was not drawn"
    idle_soon across-month
    local row
    for row in "none-in-range:$(request 0 100 2025/03/13 2025/03/18)" \
        "past-midnight:$(request 0 300 23:30 00:15 2025/03/09)"; do
        register "${row%%:*}" '{"steps": [{"connect": 1}, {"send": '"${row#*:}"'},
          {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"39": "08"}, "within_ms": 30000},
          {"expect_none_ms": 2000}, {"close": 1}]}'
        idle_soon "${row%%:*}"
    done
    for row in "kind-4:$(request 4 100 2025/03/07 2025/03/12)" "nine-characters:$(request 0 100 2025/03/7 2025/03/12)"; do
        register "${row%%:*}" '{"steps": [{"connect": 1}, {"send": '"${row#*:}"'},
          {"expect": {"39": "15"}, "within_ms": 30000}, {"expect_none_ms": 3000}, {"close": 1}]}'
        idle_soon "${row%%:*}"
    done

    ledger_mark="$(lines_of "$root/sim/register/ledger.jsonl")"
    register by-serial '{"steps": [{"connect": 1}, {"send": '"$(request 0 200 000201)"'},
      {"expect": {"39": "15"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00", "60": "100"}, "within_ms": 30000},
      {"expect_none_ms": 1000}, {"close": 1}]}'
    in_pages | python3 -c 'import json, sys
pages = [json.loads(l) for l in sys.stdin]
items = [p.get("48", "").split("*") for p in pages]
ok = len(pages) == 1 and items[0][0] == "0" and items[0][3] == "000201" and items[0][5] == "000000000201"
sys.exit(0 if ok and "PIN 1111" not in pages[0].get("48", "") else "pages %s" % pages)' ||
        fail "by serial: not the purchase alone"
    idle_soon by-serial

    # Check 11, at the normal pace (each page waits 200 ms after it).
    ledger_mark="$(lines_of "$root/sim/register/ledger.jsonl")"
    register services '{"steps": [{"connect": 1}, {"send": '"$(request 6 100 2025/03/03 2025/03/03)"'},
      {"expect": {"39": "15"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000}, {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000}, {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000},
      {"expect": {"3": "380001", "39": "00", "60": "100"}, "within_ms": 30000},
      {"expect_none_ms": 1000}, {"close": 1}]}'
    in_pages | python3 -c 'import json, sys
pages = [json.loads(l) for l in sys.stdin]
texts = [p.get("48", "") for p in pages]
rrns = [t.split("*")[5] if t.count("*") > 5 else "" for t in texts]
bad = [len(t) for t in texts if len(t) > 999 or not t.startswith("6*") or not t.endswith("*12345678*")
       or "=Enter bill id :Tehran*Enter bill id :Tehran*" not in t]
marks = ["60" in p for p in pages]
want = ["00000000030%d" % i for i in (4, 3, 2, 1, 0)]
if rrns != want or bad or marks != [False] * 4 + [True]:
    sys.exit("RRNs %s, pages out of shape %s, last-page marks %s" % (rrns, bad, marks))' ||
        fail "services: the pages of the payment services"
    idle_soon services

    # Check 12: ESC on the terminal once the request is acknowledged, before the first record is
    # read (the clock a hundred times slower meanwhile, so that the terminal still waits before it
    # reads the password): "98" and no page.
    ledger_mark="$(lines_of "$root/sim/register/ledger.jsonl")"
    printf '%s\n' '{"steps": [{"connect": 1}, {"send": '"$(request 6 100 2025/03/03 2025/03/03)"'},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"39": "98"}, "within_ms": 30000},
      {"expect_none_ms": 1000}, {"close": 1}]}' >"$runs/esc.json"
    ctl time rate 0.01
    echo "case esc"
    TERMINAL_ROOT="$root" timeout 300 "$bin/registerpeer" "$runs/esc.json" >"$runs/esc.out" 2>&1 &
    pid=$!
    acknowledged() { tail -n +"$((ledger_mark + 1))" "$root/sim/register/ledger.jsonl" | grep '"dir":"in".*"39":"15"' >/dev/null; }
    if until_true 60 acknowledged; then
        ctl key press 223
    else
        fail "ESC: no acknowledgement"
    fi
    ctl time real
    wait "$pid" || { fail "ESC: $(cat "$runs/esc.out")"; show esc; }
    (($(in_pages | wc -l) == 0)) || fail "ESC: $(in_pages | wc -l) pages, not none"
    idle_soon esc

    # Check 13.
    draw="$(lines_of "$root/sim/draw.log")"
    ledger_mark="$(lines_of "$root/sim/register/ledger.jsonl")"
    local calls_mark
    calls_mark="$(lines_of "$root/sim/calls.log")"
    register close-early '{"steps": [{"connect": 1}, {"send": '"$(request 6 100 2025/03/03 2025/03/03)"'},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"3": "380001", "39": "00"}, "within_ms": 30000},
      {"close": 1}]}'
    until_true 120 drawn_since "$draw" "No Connection" || fail "close early: \"No Connection\" was not drawn"
    idle_soon close-early
    drawn_since "$draw" "Successfully" && fail "close early: \"Successfully\" was drawn"
    # One failed page, one box: the pages after it were never tried.
    local boxes
    boxes="$(tail -n +"$((calls_mark + 1))" "$root/sim/calls.log" | grep -c 'ui(MSG_Generator, 2, Message)')"
    ((boxes == 1)) || fail "close early: $boxes \"No Connection\" boxes, not 1"
}

# acks_on_clock: the acknowledgement's time (12) and date-time (59) come from the terminal's clock,
# set to 10:30:00 just before the last transaction's request (check 1); a slow build answers a
# second or more later.
acks_on_clock() {
    python3 - "$root/sim/register/ledger.jsonl" <<'PY' || fail "$here: the acknowledgement's time is not the terminal's clock"
import json, re, sys
acks = [m["fields"] for m in map(json.loads, open(sys.argv[1]))
        if m["dir"] == "in" and m.get("fields", {}).get("39") == "15" and "12" in m["fields"]]
ok = acks and re.fullmatch(r"1030[0-5][0-9]", acks[0]["12"]) and acks[0].get("59") == "2503121030"
sys.exit(0 if ok else 1)
PY
}

# finish_terminal MIN_MACS: the ledger of the terminal of $root holds no terminal message with bad
# framing or MAC, and at least MIN_MACS terminal MACs equal openssl's; then the terminal is stopped
# and nothing of it is left.
finish_terminal() {
    grep -q '"framing_ok":false\|"mac_ok":false' <(grep '"dir":"in"' "$root/sim/register/ledger.jsonl") &&
        fail "$here: the ledger holds a terminal message with bad framing or MAC"

    # Every terminal MAC again, with openssl: the last block of the CBC encipherment of bytes 7 to
    # length - 8, zero-padded, equals the message's last 8 bytes. The helper runs the openssl
    # command for each message (four at a time, a program a MAC: the visits' two hundred MACs took
    # a minute and a half of a loaded machine as three programs each, one after the other) and
    # prints "differs MAC OPENSSL" for each that differs, then "checked COUNT".
    local macs=0 word mac got
    while read -r word mac got; do
        case "$word" in
            differs) fail "$here: a terminal MAC differs from openssl's: $mac, openssl $got" ;;
            checked) macs=$mac ;;
        esac
    done < <(python3 - "$root/sim/register/ledger.jsonl" 0123456789abcdef <<'PY'
import json, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

def openssl_mac(m):
    b = bytes.fromhex(m["hex"].replace(" ", ""))
    body = b[7:len(b) - 8]
    body += bytes((8 - len(body) % 8) % 8)
    out = subprocess.run(["openssl", "enc", "-des-cbc", "-K", sys.argv[2], "-iv", "0000000000000000", "-nopad",
                          "-provider", "legacy", "-provider", "default"], input=body, capture_output=True).stdout
    return b[-8:].hex(), out[-8:].hex() if len(out) >= 8 else "none"

ins = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in"]
with ThreadPoolExecutor(4) as pool:
    for mac, got in pool.map(openssl_mac, ins):
        if got != mac:
            print("differs", mac, got)
print("checked", len(ins))
PY
)
    ((macs >= $1)) || fail "$here: only $macs terminal MACs were checked with openssl"

    timeout 60 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "$here: --stop ended with $?"
    none_left "$root" || fail "$here: programs of $root still run after --stop"
    root=""
}

done_parts=()

if want link && start_terminal link lan; then
    last_transaction 1

    register spoiled-mac '{"steps": [{"connect": 1}, {"send": {"3": "310000"}, "spoil_mac": true},
      {"expect": {"39": "98"}, "within_ms": 30000}, {"expect_none_ms": 1000}, {"close": 1}]}'

    # "04" follows the box of the invalid data, which stands for 5 s of the terminal's clock: it
    # runs ten times faster meanwhile.
    ctl time rate 10
    register invalid-data '{"steps": [{"connect": 1}, {"send": {"3": "000006"}},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"39": "04"}, "within_ms": 30000}, {"close": 1}]}'
    ctl time real

    # A purchase's amount before its card data: "15", then nothing while 5 s of the terminal's
    # clock pass (the register watches the link all along, the clock ten times faster); the link
    # still serves the register's next message afterwards. The session ends by its time-out (20 s
    # of the terminal's clock), after which the listener is bound again for the next register.
    binds() { TERMINAL_ROOT="$root" "$bin/simctl" net binds 1197 2>/dev/null || echo 0; }
    ctl time rate 10
    register early-amount '{"steps": [{"connect": 1}, {"send": {"3": "000000", "46": "200", "4": "000000015000"}},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect_none_ms": 5000},
      {"send": {"3": "000004"}}, {"expect": {"39": "15"}, "within_ms": 30000}, {"close": 1}]}'
    python3 - "$root/sim/register/ledger.jsonl" <<'PY' || fail "early amount: the terminal sent within 5 s after \"15\""
import json, sys
got = list(map(json.loads, open(sys.argv[1])))
order = max(i for i, m in enumerate(got) if m["dir"] == "out" and m.get("fields", {}).get("46") == "200")
ack = next(i for i in range(order + 1, len(got)) if got[i]["dir"] == "in")
nxt = next(i for i in range(ack + 1, len(got)) if got[i]["dir"] == "out")
quiet = got[nxt]["sim_ms"] - got[ack]["sim_ms"]
between = [m for m in got[ack + 1:nxt] if m["dir"] == "in"]
if got[ack]["fields"].get("39") != "15" or between or quiet < 5000:
    sys.exit("after \"15\": %s within %d ms" % ([m["fields"] for m in between], quiet))
PY
    # The listener's bind the register connected to (the peer keeps "PORT BINDS" of its last
    # connection): a later bind is the one after this session. A count read before the session
    # could be passed by the previous session's own late bind while this one still runs.
    binds_used="$(awk '{ print $2 }' "$root/sim/register/last_port" 2>/dev/null)"
    rebound() { (($(binds) > ${binds_used:-0})); }
    until_true 120 rebound || fail "early amount: the listener was not bound again after the session"
    ctl time real


    register two-pieces '{"steps": [{"connect": 1}, {"send": {"3": "310000"}, "split": 12, "gap_ms": 50},
      {"expect": {"39": "15", "3": "000000"}, "within_ms": 30000}, {"close": 1}]}'


    # Another host connecting while the session is open (from the register's first request on):
    # refused, its connection closed without a word and the refusal logged; the session keeps
    # the register's connection, whose invalid-data signal is answered "15" and "04" (the box of
    # the invalid data stands for 5 s of the terminal's clock, here ten times faster).
    ctl time rate 10
    refusals_before="$(grep -c 'SSP1126LanRefuse(' "$root/sim/calls.log")"
    register refuse-second '{"steps": [{"connect": 1}, {"send": {"3": "000004"}}, {"expect": {"39": "15"}, "within_ms": 300000},
      {"second": {"3": "000004"}, "within_ms": 300000},
      {"send": {"3": "000006"}}, {"expect": {"39": "15"}, "within_ms": 300000}, {"expect": {"39": "04"}, "within_ms": 300000},
      {"close": 1}]}'
    refused() { tail -n +1 "$root/sim/calls.log" | grep 'SSP1126LanRefuse(' | tail -n +"$((refusals_before + 1))" | grep -F 'a session is open' >/dev/null; }
    refused || fail "refuse: no refusal of the second connection in the call log"
    ctl time real

    acks_on_clock
    finish_terminal 10
    done_parts+=("the last transaction, a spoiled MAC, invalid data, an early amount, a request in two pieces, a second host refused during a session")
fi

if want orders && start_terminal orders lan; then
    authorized_operations

    # The echo test against the switch peer, which answers "00"; the end of exchange carries
    # "390000".
    register echo-test '{"steps": [{"connect": 1}, {"send": {"3": "410000"}},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"3": "410003", "39": "00"}, "within_ms": 60000},
      {"expect": {"3": "390000", "39": "17"}, "within_ms": 30000}, {"close": 1}]}'
    back_to_idle echo-test
    # The other outcomes, by the switch's answer: the code the register gets.
    for row in 14:09 30:30 05:10 none:97; do
        register "echo-${row%%:*}" '{"steps": [{"connect": 1}, {"send": {"3": "410000"}},
          {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"3": "410003", "39": "'"${row##*:}"'"}, "within_ms": 60000},
          {"expect": {"3": "390000", "39": "17"}, "within_ms": 30000}, {"close": 1}]}'
        back_to_idle "echo-${row%%:*}"
    done
    python3 - "$root/sim/register/ledger.jsonl" <<'PY' || fail "echo: the end of exchange waited for a box"
import json, sys
got = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in"]
late = []
for i, m in enumerate(got):
    if m.get("fields", {}).get("3") == "410003":
        end = next((n for n in got[i + 1:] if n.get("fields", {}).get("39") == "17"), None)
        if end is None or end["sim_ms"] - m["sim_ms"] >= 5000:
            late.append(m["fields"].get("39"))
sys.exit("late after %s" % late if late else 0)
PY

    register terminal-id '{"steps": [{"connect": 1}, {"send": {"3": "810000"}},
      {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"3": "810003", "39": "00", "41": "12345678"}, "within_ms": 30000},
      {"expect": {"39": "17"}, "within_ms": 30000}, {"close": 1}]}'
    back_to_idle terminal-id

    reports
    finish_terminal 10
    done_parts+=("the permission list, the echo test, the terminal id, the report form and a wrong password")
fi

if want journal && start_terminal journal lan; then
    journal_by_date
    journal_requests
    finish_terminal 10
    done_parts+=("the journal by date and the requests on it")
fi

if want visits && start_terminal visits lan; then
    # 200 connect-request-close visits: merchantapp holds as many descriptors after them as before.
    # Each visit's session ends by its time-out (20 s of the terminal's clock), so the clock runs
    # a hundred times faster; the register's waits run on that clock too, and are long enough for
    # a loaded machine (50 simulated minutes are 30 s).
    app_pid=""
    for p in $(root_pids "$root"); do [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == merchantapp ]] && app_pid=$p; done
    fds() { find "/proc/$app_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
    if [[ -z "$app_pid" ]]; then
        fail "no merchantapp process"
    else
        # The count before is taken once a first visit's session is over and the listener bound
        # again: the descriptors the first session opens for the terminal's life (those of the
        # register's link) are then counted.
        binds() { TERMINAL_ROOT="$root" "$bin/simctl" net binds 1197 2>/dev/null || echo 0; }
        ctl time rate 100
        register visit-first '{"steps": [{"connect": 1}, {"send": {"3": "000004"}},
          {"expect": {"39": "15"}, "within_ms": 3000000}, {"close": 1}]}'
        binds_used="$(awk '{ print $2 }' "$root/sim/register/last_port" 2>/dev/null)"
        rebound() { (($(binds) > ${binds_used:-0})); }
        until_true 120 rebound || fail "visits: the listener was not bound again after the first visit"
        ctl time real
        fds_before="$(fds)"
        {
            printf '{"steps": ['
            for i in $(seq 1 200); do
                printf '{"connect": 1}, {"send": {"3": "000004"}}, {"expect": {"39": "15"}, "within_ms": 3000000}, {"close": 1}'
                ((i < 200)) && printf ', '
            done
            printf ']}\n'
        } >"$runs/visits.json"
        ctl time rate 100
        echo "case visits"
        TERMINAL_ROOT="$root" timeout 240 "$bin/registerpeer" "$runs/visits.json" >"$runs/visits.out" 2>&1 ||
            { fail "visits: $(cat "$runs/visits.out")"; show visits; }
        ctl time real
        as_before() { (($(fds) <= fds_before)); }
        until_true 60 as_before || fail "after 200 register visits merchantapp holds $(fds) descriptors, before $fds_before"
    fi
    finish_terminal 201
    done_parts+=("200 visits")
fi

if want serial && start_terminal serial serial; then
    last_transaction '"serial", "port": 0'
    # The register's end of exchange goes at least 300 ms of the simulated clock after "000008":
    # measured on the terminal's own sends on port 0 (the call log's times are the terminal's
    # clock), the n-th of them the n-th terminal message in the register's ledger (the same
    # length), not on when the register's peer read them (a loaded machine may let it read "08"
    # late).
    python3 - "$root/sim/register/ledger.jsonl" "$root/sim/calls.log" <<'PY' || fail "serial: less than 300 ms between \"000008\" and \"17\""
import datetime, json, re, sys
ins = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("link") == "serial"]
sends = [(datetime.datetime.fromisoformat(g[1]), int(g[2])) for g in
         (re.match(r"(\S+) \d+ merchantapp OsPortSend\(0, (\d+)\) = 0$", line.rstrip()) for line in open(sys.argv[2])) if g]
sizes = [len(bytes.fromhex(m["hex"].replace(" ", ""))) for m in ins]
if [n for _, n in sends] != sizes:
    sys.exit("the sends on port 0 %s are not the ledger's messages %s" % ([n for _, n in sends], sizes))
at = {m["fields"].get("39"): t for m, (t, _) in zip(ins, sends)}
gap = (at["17"] - at["08"]).total_seconds() * 1000 if "08" in at and "17" in at else None
sys.exit(0 if gap is not None and gap >= 300 else "\"08\" to \"17\": %s ms" % gap)
PY
    acks_on_clock
    finish_terminal 3
    done_parts+=("over RS232: the last transaction")
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp on an SSP1126 register ($part): $(IFS=';'; echo "${done_parts[*]}")"
