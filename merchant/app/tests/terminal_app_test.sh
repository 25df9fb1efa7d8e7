#!/usr/bin/env bash
# The merchant application as scripts/terminal runs it (the programs of this build, --bin; a
# private folder of roots, --runs), against the switch peer:
#   1. --data configured: it reaches the idle screen (the trace's ready and idle state after the
#      idle screen's call, drawn texts in its draw log), key '6' opens the device menu, ten
#      minutes of idle send nothing to the switch; --stop ends it, its loop and the rest. The idle
#      screen equals golden/app_idle_v480.png, and on the R67 model golden/app_idle_R67.png.
#   2. --data download: the first idle step downloads the configuration from the switch, the
#      program reboots (119) and the loop starts it again, which comes up configured and idle. The
#      switch offers 12 charge groups: the first 10 are kept in F6.DAT (posdat), the log names
#      the 2 dropped.
#   3. a W245 with an empty battery: the program powers off (118) and the terminal stops itself.
#   4. --data fresh: the first-configuration wizard; ten minutes on, no link, no message.
#   5. the download's reboot refused: "Rebooting" on the screen, the program waits asleep.
#   6. the default set (configured): the sale the printed help shows, its lines run as printed,
#      each once the screen it names is drawn: a listed card, approved, receipts with their text;
#      with the test cards' switch script (scripts/datasets/cards.json) another PIN is refused
#      with "55" and "Wrong Password", the card's own PIN approved.
# Every case starts a terminal of its own, so the cases run as shards side by side, each PART
# one: "idle" 1 and the R67's, "download" 2 and 5, "fresh" 4 and 3, "sale" 6; by default ("all")
# every case, one terminal after the other.
#   terminal_app_test.sh REPO BIN_DIR [SHOTS_DIR [PART]]   (SHOTS_DIR keeps the screen shots; "" for none)
set -uo pipefail
usage="usage: terminal_app_test.sh REPO BIN_DIR [SHOTS_DIR [idle|download|fresh|sale]]"
repo="${1:?$usage}"
bin="$(cd "${2:?$usage}" && pwd)"
shots="${3:-}"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
shard_part "$usage" "${4:-all}" idle download fresh sale
terminal_runs ta

has_call() { (($(call_at "$@") > 0)); }

# step_ten_minutes: the terminal's clock ten minutes on, and then a text drawn at the new time (the
# draw log's first field is the clock's milliseconds): the status bar's clock, the wizard's page
# drawn again; the application's loops have run on past the ten minutes.
step_ten_minutes() {
    local from
    from=$(wc -l <"$root/sim/draw.log")
    TERMINAL_ROOT="$root" "$bin/simctl" time step 600s >/dev/null
    drawn_later() {
        awk -v from="$from" 'NR == from { t0 = $1 } NR > from && $2 == "text" && $1 - t0 >= 600000 { f = 1; exit }
            END { exit !f }' "$root/sim/draw.log"
    }
    until_true 30 drawn_later
}

# start ARGS...: a detached terminal of this build; sets $root.
start() {
    local out status
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" "$@" \
        2>"$runs/start.err")"
    status=$?
    printf '%s\n' "$out" >"$runs/start.out"
    root="$(tail -n 1 <<<"$out")"
    if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
        fail "scripts/terminal $* ended with $status: $(cat "$runs/start.err")"
        root=""
        return 1
    fi
    roots+=("$root")
}

# stop: scripts/terminal --stop, then nothing of the root is left.
stop() {
    timeout 60 "$repo/scripts/terminal" --bin "$bin" --stop "$root" || fail "--stop ended with $?"
    none_left "$root" || fail "programs of $root still run after --stop"
    [[ ! -e "$root.pids" && ! -e "$root.app.pid" ]] || fail "$root.pids or $root.app.pid is still there"
}

# idle_picture NAME CROP: the screen below the status bar (which shows the clock; CROP is that part,
# "WxH+0+BAR") equals golden/NAME.png (screen_matches; the shot is kept as SHOTS_DIR/NAME.png).
idle_picture() {
    local shot="${shots:-$runs}/$1.png"
    screen_matches "$shot" "$repo/merchant/app/tests/golden/$1.png" "$2" ||
        fail "the idle screen differs from golden/$1.png (shot: $shot)"
}

show() {
    echo "---- $1"
    tail -n 40 "$root.app.out" 2>/dev/null
    grep -E "state\(|FN_Show|fnNewTerm|OsReboot|OsPowerOff|Agent" "$root/sim/calls.log" 2>/dev/null | tail -n 20
}

# 1. Configured: the idle screen.
if want idle && start --data configured --ctl "time set 2025-03-12T10:30:00"; then
    if ! until_true 60 has_call "$root" "state(2, 1, 1, 0)"; then
        fail "configured: no ready and idle state"
        show configured
    else
        idle=$(call_at "$root" "FN_Show_App_Idle()")
        ((idle > 0 && idle < $(call_at "$root" "state(2, 1, 1, 0)"))) || fail "configured: no idle screen before the idle state"
        has_call "$root" "COMMS_Init" || has_call "$root" "OsNetSetConfig(" || fail "configured: the host link was not opened"
        app="$(cat "$root.app.pid" 2>/dev/null)"
        [[ -n "$app" ]] && alive "$app" || fail "configured: no running merchantapp in $root.app.pid"
        grep -q "^merchantapp-loop " "$root.pids" || fail "configured: the application's loop is not in $root.pids"
        grep -q "^switchpeer " "$root.pids" || fail "configured: the switch peer is not in $root.pids"
        [[ -s "$root/sim/draw.log" ]] || fail "configured: nothing drawn"
        idle_picture app_idle_v480 320x222+0+18
        # Key '6' (key code 7) opens the device menu.
        TERMINAL_ROOT="$root" "$bin/simctl" key press 7 >/dev/null
        until_true 20 grep -qF "Device Informatio" "$root/sim/draw.log" || fail "configured: key 6 drew no device menu"
        # Back to idle (Cancel), then ten minutes of idle: nothing reaches the switch.
        TERMINAL_ROOT="$root" "$bin/simctl" key press 223 >/dev/null
        step_ten_minutes || fail "configured: nothing drawn ten minutes on"
        [[ -s "$root/sim/switch/ledger.jsonl" ]] && fail "configured: messages went to the switch at idle"
    fi
    stop
    [[ -n "${app:-}" ]] && alive "$app" && fail "configured: merchantapp $app still runs"
fi

# 1b. Configured on the large touch model: its idle screen.
if want idle && start --model R67 --data configured --ctl "time set 2025-03-12T10:30:00"; then
    if until_true 60 has_call "$root" "state(2, 1, 1, 0)"; then
        idle_picture app_idle_R67 480x754+0+46
    else
        fail "R67: no ready and idle state"
        show R67
    fi
    stop
fi

# 2. Download: the configuration download, the reboot and the restart; 12 charge groups offered.
want download && python3 - "$repo/scripts/datasets/switch.json" "$runs/switch12.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["terminal"]["charge_groups"] = [{"id": i, "name": "Op %d" % i, "title": "Charge %d" % i} for i in range(1, 13)]
json.dump(s, open(sys.argv[2], "w"))
PY
if want download && start --data download --ctl "time rate 50" --switch-script "$runs/switch12.json"; then
    restarted() { grep -q "^== merchantapp start 2" "$root.app.out" 2>/dev/null; }
    if ! until_true 90 restarted; then
        fail "download: merchantapp was not started again"
        show download
    else
        grep -q "ended with status 119" "$root.app.out" || fail "download: the first run did not end with 119"
        grep -q '"dir":"in".*"mti":"0700"\|"mti":"0700".*"dir":"in"' "$root/sim/switch/ledger.jsonl" ||
            fail "download: no 0700 reached the switch"
        grep '"dir":"in"' "$root/sim/switch/ledger.jsonl" | grep '"mac":0' >/dev/null && fail "download: a request's MAC failed"
        [[ -s "$root/data/F5.DAT" ]] || fail "download: no authorisation record written"
        first_reboot=$(call_at "$root" "OsReboot() = 0")
        ((first_reboot > 0)) || fail "download: no accepted reboot"
        ready_again() { (($(call_at "$root" "state(2, 1, 1, 0)" "$first_reboot") > 0)); }
        until_true 60 ready_again || { fail "download: the restart did not come up ready and idle"; show download; }
        [[ "$(grep -c "^== merchantapp start" "$root.app.out")" == 2 ]] || fail "download: more than one restart"
        # The charge groups in the switch's order up to the table's 10; one log line for the rest.
        groups="$("$bin/posdat" "$root/data/F6.DAT" | awk '$1 == "groupCode" { printf "%s ", $2 }')"
        [[ "$groups" == "1 2 3 4 5 6 7 8 9 10 " ]] || fail "download: F6.DAT holds the charge groups '$groups', not 1 to 10"
        grep -qF "charge groups: 2 entries over the table's 10 dropped" "$root/sim/log/main.log" ||
            fail "download: no log line of the 2 charge groups dropped"
    fi
    stop
fi

# 4. Fresh: the first-configuration wizard on its language page (a first run cannot be left, so
# the main loop does not start), and ten minutes later still no link and nothing at the switch.
if want fresh && start --data fresh; then
    # The prompt "Choose Language" in Persian, as the draw log holds it (shaped letters, drawn
    # right to left).
    if ! until_true 60 grep -qF "ﻥﺎﺑﺯ ﺏﺎﺨﺘﻧﺍ" "$root/sim/draw.log"; then
        fail "fresh: the wizard's language page was not drawn"
        show fresh
    else
        has_call "$root" "InitialBillTypes" || fail "fresh: the wizard did not build its lists"
        [[ -s "$root/data/F37.DAT" ]] || fail "fresh: the application information was not written"
        step_ten_minutes || fail "fresh: nothing drawn ten minutes on"
        has_call "$root" "state(" && fail "fresh: the main loop started"
        has_call "$root" "OsNetSetConfig(" && fail "fresh: the network was configured"
        [[ -s "$root/sim/switch/ledger.jsonl" ]] && fail "fresh: messages went to the switch"
    fi
    stop
fi

# 5. The download's reboot refused: the program tells the user to restart and waits asleep (it
# is not started again, and uses no CPU).
if want download && start --data download --ctl "time rate 50" --ctl "power refuse reboot 5"; then
    # Refused, then the box "Rebooting" drawn (its call-log line follows the refused request's), after
    # which the program only waits.
    refused() {
        awk 'index($0, " merchantapp OsReboot() = -") { r = 1 } r && index($0, " merchantapp ui(MSG_Generator, 2, ") { b = 1; exit }
            END { exit !b }' "$root/sim/calls.log" 2>/dev/null && grep -qF "Rebooting" "$root/sim/draw.log" 2>/dev/null
    }
    if ! until_true 90 refused; then
        fail "refused reboot: no refused request or no \"Rebooting\" on the screen"
        show refused
    else
        app="$(cat "$root.app.pid" 2>/dev/null)"
        # The CPU ticks of the waiting (main) thread; the status-bar and power-event threads go on
        # as at idle (their cost is the polling benchmarks').
        ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }
        if [[ -z "$app" ]] || ! alive "$app"; then
            fail "refused reboot: merchantapp ended"
        else
            t0=$(ticks "$app")
            sleep 2  # pause-ok: the CPU used over a length of time is what is measured
            t1=$(ticks "$app")
            # Under 1 % of 2 s: at most 2 ticks of 10 ms.
            ((t1 - t0 <= 2)) || fail "refused reboot: merchantapp's main thread used $((t1 - t0)) CPU ticks in 2 s while waiting"
        fi
        [[ "$(grep -c "^== merchantapp start" "$root.app.out")" == 1 ]] || fail "refused reboot: merchantapp was started again"
    fi
    stop
fi

# 3. A W245 with an empty battery powers off: the terminal stops itself.
if want fresh && start --model W245 --data fresh --ctl "battery 0" --ctl "time rate 100"; then
    gone() { [[ ! -e "$root.pids" ]] && ! TERMINAL_ROOT="$root" timeout 5 "$bin/simctl" ping >/dev/null 2>&1; }
    if ! until_true 60 gone; then
        fail "W245: the terminal did not stop after the power-off"
        show W245
    fi
    grep -q "ended with status 118" "$root.app.out" || fail "W245: merchantapp did not end with 118"
    [[ "$(grep -c "^== merchantapp start" "$root.app.out")" == 1 ]] || fail "W245: merchantapp was started again"
    none_left "$root" || fail "W245: programs of $root still run after the power-off"
fi

# 6. The printed help's sale on the default data set. help_sale PIN NAME: runs the help's sale lines
# as printed ("simctl ..." then the screen it leads to in quotes), the PIN line with PIN; each line
# once the screen the line before names is drawn (after that line). Ends after the last line, or,
# with another PIN than the card's, after that PIN's Enter.
help_sale() {
    local pin=$1 name=$2 line cmd want="" from=0 n=0
    while IFS= read -r line; do
        cmd="$(sed -E 's/^ *(simctl [^ ]+( [^ ]+)*)( {2,}.*)?$/\1/' <<<"$line")"
        [[ "$cmd" == "simctl key type 4826" ]] && cmd="simctl key type $pin"
        if [[ -n "$want" ]]; then
            drawn_after() { tail -n +"$((from + 1))" "$root/sim/draw.log" | grep -F "\"$want\"" >/dev/null; }
            until_true 60 drawn_after || { fail "$name: \"$want\" not drawn before: $cmd"; show "$name"; return 1; }
        fi
        from=$(wc -l <"$root/sim/draw.log")
        want="$(sed -nE 's/.*"([^"]+)"$/\1/p' <<<"$line")"
        # shellcheck disable=SC2086 # the help's words
        TERMINAL_ROOT="$root" PATH="$bin:$PATH" $cmd >/dev/null || { fail "$name: $cmd failed"; return 1; }
        n=$((n + 1))
        # Another PIN than the card's: the sale ends at the switch's answer (the PIN's Enter).
        [[ "$pin" != 4826 && "$want" == "Press Enter for Print" ]] && return 0
    done < <(sed -n '/^A sale of/,/^The test cards/p' "$runs/start.out" | grep '^    simctl ')
    ((n == 8)) || fail "$name: the help's sale has $n lines, not 8"
}
dark_pixels() { convert "$1" -threshold 50% -negate -format "%[fx:round(mean*w*h)]" info:; }
# answered_sale NAME PIN CODE: on the started terminal, once idle, the help's sale with PIN, up to
# the switch's 0210, whose field 39 must be CODE (hex of its text); 1 when the sale did not get
# that far (the failure already told).
answered_sale() {
    local name=$1 pin=$2 code=$3 ledger="$root/sim/switch/ledger.jsonl"
    if ! until_true 60 has_call "$root" "state(2, 1, 1, 0)"; then
        fail "$name: the terminal did not come up idle"
        show "$name"
        return 1
    fi
    help_sale "$pin" "$name" || return 1
    until_true 30 grep -q '"dir":"out".*"mti":"0210"' "$ledger" || fail "$name: no 0210 answer"
    grep '"dir":"out".*"mti":"0210"' "$ledger" | grep "\"39\":\"$code\"" >/dev/null ||
        fail "$name: the switch's field 39 is not the expected $code"
}
if want sale && start --ctl "time set 2025-03-12T10:30:00"; then
    if answered_sale sale 4826 3030; then
        grep -qF '"125,000 IRR"' "$root/sim/draw.log" || fail "sale: the amount 125,000 IRR was not shown"
        idle_after_sale() { (($(grep -c "state(2, 1, 1, 0)" "$root/sim/calls.log") >= 2)); }
        until_true 60 idle_after_sale || fail "sale: not idle again after the receipts"
        grep -q 'FtFontLoad("./res/font/kibtahoma.ttf") = 0' "$root/sim/calls.log" || fail "sale: the receipt font did not load"
        grep -q 'FtPrnStr(.*) = -' "$root/sim/calls.log" && fail "sale: a receipt line was not printed"
        grep -q 'FtPrnStr("125,000 IRR") = 0' "$root/sim/calls.log" || fail "sale: the receipt has no amount line"
        if command -v convert >/dev/null; then
            most=0
            for page in "$root"/sim/printer/page-*.png; do
                d=$(dark_pixels "$page")
                ((d > most)) && most=$d
            done
            # A receipt's text lines: thousands of dark dots (the logos alone are on pages of their own).
            ((most > 5000)) || fail "sale: no printed page holds the receipt's text (most dark dots $most)"
        fi
    fi
    stop
fi
cards="$repo/scripts/datasets/cards.json"
if want sale && start --switch-script "$cards" --ctl "time set 2025-03-12T10:30:00"; then
    if answered_sale wrong_pin 1111 3535; then
        until_true 30 grep -qF "Wrong Password" "$root/sim/draw.log" || fail "wrong PIN: no \"Wrong Password\""
    fi
    stop
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "scripts/terminal runs merchantapp: wizard when fresh, idle when configured, restarted after a download's reboot, asleep after a refused one, stopped by a power-off"
