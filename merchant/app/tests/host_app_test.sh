#!/usr/bin/env bash
# The host exchanges of the running merchant application (scripts/terminal, the programs of this
# build, --bin; a private folder of roots, --runs), against the switch peer:
#   1. a purchase interrupted: hostdrv's purchase is killed while the switch holds its answer,
#      which leaves the pending reversal; merchantapp started on that data sends exactly one 0420
#      for it at its first idle housekeeping pass (field 90: the purchase's MTI, STAN and date;
#      the switch verifies its MAC); after the answer both stores are empty and it stays idle.
#      Then a swipe at idle: one connection to the centre, no message, the card menu's screen drawn.
#   2. the same pending reversal with the working keys missing (no F1.DAT): one key renewal (0700
#      "100007", no "100008"), F1.DAT written, no restart, and the next pass sends the 0420 with a
#      MAC the switch verifies.
#   3. (host_app_test.sh REPO BIN_DIR kills, alone) the pending reversal's drain killed after each
#      mutating file call of merchantapp's main loop in turn (k = 1, 2, ... until a run drains
#      without being killed), restarted until the stores are empty: the stores left by the kill
#      are whole records, a reversal still stored after the kill is sent again once and one
#      cleared is not, none is lost, and every 0420 is the purchase's.
# The terminal's own application loop is ended before hostdrv runs (both work in <root>/data);
# the test then starts merchantapp itself in that folder, its pid in ROOT.app.pid (--stop ends it).
#   host_app_test.sh REPO BIN_DIR [kills [SHARD SHARDS]]
set -uo pipefail
repo="${1:?usage: host_app_test.sh REPO BIN_DIR [kills]}"
bin="$(cd "${2:?usage: host_app_test.sh REPO BIN_DIR [kills]}" && pwd)"
part="${3:-exchanges}"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs th

has_call() { (($(call_at "$@") > 0)); }
ledger() { cat "$root/sim/switch/ledger.jsonl" 2>/dev/null; }
# The connections the switch accepted from the terminal so far.
accepts() { local n; n=$(wc -l <"$root/sim/switch/accepts.log" 2>/dev/null); echo "${n:-0}"; }

# count DIR MTI [PROC]: the ledger's messages of that direction, MTI (and processing code prefix).
# One grep (the waits below ask every pass): the switch peer writes each message as one line of
# compact JSON, "dir" before "mti", the fields as hex of their text.
count() {
    local proc="${3:-}" hex="" c i n
    for ((i = 0; i < ${#proc}; i++)); do
        printf -v c '%02x' "'${proc:i:1}"
        hex+="$c"
    done
    local pattern="\"dir\":\"$1\",.*\"mti\":\"$2\","
    [[ -n "$proc" ]] && pattern+=".*[{,]\"3\":\"$hex"
    n=$(grep -c -- "$pattern" "$root/sim/switch/ledger.jsonl" 2>/dev/null)
    echo "${n:-0}"
}

# The switch holds its answer to the purchase.
hold="$runs/hold.json"
python3 - "$repo/scripts/datasets/switch.json" "$hold" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s.setdefault("rules", []).insert(0, {"mti": "0200", "action": "hold"})
json.dump(s, open(sys.argv[2], "w"))
PY

# prepare [NOKEYS]: a configured terminal whose application loop is ended once it is idle; a
# purchase of hostdrv killed while the switch holds its answer. Sets $root.
prepare() {
    local out loop app drv
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data configured --switch-script "$hold" 2>"$runs/start.err")" || { fail "scripts/terminal: $(cat "$runs/start.err")"; return 1; }
    root="$(tail -n 1 <<<"$out")"
    [[ -d "$root" && "$root" == "$runs"/* ]] || { fail "no root from scripts/terminal"; return 1; }
    roots+=("$root")
    until_true 60 has_call "$root" "state(2, 1, 1, 0)" || { fail "$1: the application did not come up idle"; return 1; }
    loop="$(awk '$1 == "merchantapp-loop" { print $2 }' "$root.pids")"
    app="$(cat "$root.app.pid" 2>/dev/null)"
    kill "$loop"
    until_true 20 eval '! alive "$app"' || { fail "$1: the application loop did not end"; return 1; }
    TERMINAL_ROOT="$root" "$bin/hostdrv" purchase 3567682554028949 12500 1234 >"$root.hostdrv.out" 2>&1 &
    drv=$!
    held() { (($(count in 0200) == 1)); }
    until_true 30 held || { fail "$1: the purchase did not reach the switch"; kill -KILL "$drv"; return 1; }
    kill -KILL "$drv"
    wait "$drv" 2>/dev/null
    [[ -s "$root/data/F33V2.DAT" ]] || { fail "$1: the killed purchase left no pending reversal"; return 1; }
}

# run_app [NAME=VALUE...]: merchantapp in <root>/data, as the terminal's loop starts it (with these
# variables added). Its first housekeeping pass at idle comes after a minute of the terminal's
# clock: once the idle screen is up, that clock runs ten times faster (the switch answers in
# milliseconds; the host's time-outs stay seconds).
run_app() {
    local from
    from=$(wc -l <"$root/sim/calls.log")
    (cd "$root/data" && exec env "$@" TERMINAL_ROOT="$root" FTK_DRAWLOG=/sim/draw.log "$bin/merchantapp") >>"$root.app.out" 2>&1 &
    app=$!
    echo "$app" >"$root.app.pid"
    mark=$(wc -l <"$root/sim/calls.log")
    idle_shown() { (($(call_at "$root" "FN_Show_App_Idle()" "$from") > 0)); }
    until_true 60 idle_shown && TERMINAL_ROOT="$root" "$bin/simctl" time rate 10 >/dev/null
}

# The 0420 of the purchase: field 90 holds the 0200's MTI, STAN and date; the MAC verified.
check_reversal() {
    python3 - "$root/sim/switch/ledger.jsonl" <<'PY' || fail "$1: the 0420 does not match the purchase"
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
f = lambda m, n: bytes.fromhex(m.get("fields", {}).get(n, "")).decode("latin-1")
buy = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0200"][0]
rev = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0420"][0]
f90 = f(rev, "90")
ok = f90.startswith("0200" + f(buy, "11")) and (f(buy, "7") or f(buy, "13")) in f90 and rev["mac"] == 1
ok = ok and f(rev, "11") and f(rev, "2") == f(buy, "2") and f(rev, "4") == f(buy, "4")
if not ok:
    print("0200:", buy, "\n0420:", rev)
sys.exit(0 if ok else 1)
PY
}

# housekeeping_pass [STEP]: the terminal's clock put forward STEP (10s: the idle housekeeping's
# period) and the pass that follows seen: each pass at the idle screen draws the screen's logo. The
# main loop runs one pass at a time, so a second pass seen means the first one (and what it sent)
# has ended.
logo_since() { tail -n +"$(($1 + 1))" "$root/sim/draw.log" | grep " bg t1#2 style=0 0,0,320,182 " >/dev/null; }
housekeeping_pass() {
    local from
    from=$(wc -l <"$root/sim/draw.log")
    TERMINAL_ROOT="$root" "$bin/simctl" time step "${1:-10s}" >/dev/null
    until_true 30 logo_since "$from"
}

stores_empty() { [[ ! -e "$root/data/F33V2.DAT" && ! -e "$root/data/F34V2.DAT" ]]; }
reversed() { (($(count in 0420) >= 1 && $(count out 0430) >= 1)) && stores_empty; }

# 1. The interrupted purchase, then a swipe at idle.
if [[ "$part" == exchanges ]] && prepare interrupted; then
    run_app
    if ! until_true 120 reversed; then
        fail "interrupted: no 0420 answered and stores emptied"
        tail -n 30 "$root.app.out"; ledger | cut -c1-200
    else
        TERMINAL_ROOT="$root" "$bin/simctl" time real >/dev/null
        check_reversal interrupted
        # Ten minutes on, two passes of the housekeeping: the first has ended.
        housekeeping_pass 600s && housekeeping_pass || fail "interrupted: no housekeeping pass at idle"
        (($(count in 0420) == 1)) || fail "interrupted: $(count in 0420) reversals sent"
        alive "$app" || fail "interrupted: merchantapp ended"
        # A swipe at idle: the terminal calls the centre (the host route set, no connection
        # error) and sends nothing yet; it leaves idle for the card's menu, drawn below the status bar.
        before=$(ledger | wc -l)
        accepted=$(accepts)
        mark=$(wc -l <"$root/sim/calls.log")
        drawn=$(wc -l <"$root/sim/draw.log")
        TERMINAL_ROOT="$root" "$bin/simctl" msr swipe t2=6037991234567890123=2512101234567890 >/dev/null
        left_idle() { (($(call_at "$root" "state(2, 1, 0, 0)" "$mark") > 0)); }
        until_true 20 left_idle || fail "swipe: the terminal did not leave idle"
        (($(call_at "$root" "OsMsrRead() = 0" "$mark") > 0)) || fail "swipe: the card was not read"
        (($(call_at "$root" "OsNetSetRoute(" "$mark") > 0)) || fail "swipe: no call to the centre"
        # The connection is made before the menu is drawn (below); the switch logs it on its own.
        connected() { (($(accepts) > accepted)); }
        until_true 20 connected || fail "swipe: no connection to the switch"
        # The screen below the status bar (rows 18 on) shows other content than the idle screen.
        main_crc() { grep -F " bitmap screen 0,18,320,240<-" | tail -n 1 | sed 's/.*crc=//'; }
        idle_crc="$(head -n "$drawn" "$root/sim/draw.log" | main_crc)"
        screen_drawn() { local c; c="$(tail -n +"$((drawn + 1))" "$root/sim/draw.log" | main_crc)"; [[ -n "$c" && "$c" != "$idle_crc" ]]; }
        if ! until_true 20 screen_drawn; then
            fail "swipe: the card menu's screen was not drawn (idle crc $idle_crc)"
            tail -n +"$((drawn + 1))" "$root/sim/draw.log" | grep -v "t1#3" | tail -n 20
        fi
        tail -n +"$((drawn + 1))" "$root/sim/draw.log" | grep -F "Error" >/dev/null && fail "swipe: an error box was drawn"
        (($(ledger | wc -l) == before)) || fail "swipe: messages went to the switch"
        (($(accepts) == accepted + 1)) || fail "swipe: $(($(accepts) - accepted)) connections to the switch, not one"
    fi
fi

# 2. The pending reversal with the working keys missing.
if [[ "$part" == exchanges ]] && prepare nokeys; then
    rm -f "$root/data/F1.DAT"
    run_app
    renewed() { (($(count in 0700 100007) >= 1 && $(count out 0710) >= 1)) && [[ -s "$root/data/F1.DAT" ]]; }
    if ! until_true 120 renewed; then
        fail "no keys: no key renewal"
        tail -n 30 "$root.app.out"; ledger | cut -c1-200
    else
        until_true 120 reversed || fail "no keys: no 0420 after the renewal"
        TERMINAL_ROOT="$root" "$bin/simctl" time real >/dev/null
        check_reversal "no keys"
        (($(count in 0700 100007) == 1)) || fail "no keys: $(count in 0700 100007) renewals"
        (($(count in 0700 100008) == 0)) || fail "no keys: a 100008 was sent"
        alive "$app" || fail "no keys: merchantapp ended"
        grep -q "status 119" "$root.app.out" && fail "no keys: the application rebooted"
        (($(call_at "$root" "state(2, 1," "$mark") > 0)) || fail "no keys: the trace shows no KeyState 1"
    fi
fi

# 3. The drain killed at each mutating file call of the main loop. The send period is 0, so the
# drain starts at the first housekeeping pass (ten seconds of the terminal's clock at idle).
# stop_app: merchantapp ended (killed) and reaped.
stop_app() {
    kill -KILL "$app" 2>/dev/null
    wait "$app" 2>/dev/null
}
# run_drain [NAME=VALUE...]: merchantapp started as run_app starts it, its start-up at ten times
# the speed; at idle the clock is put forward to the first housekeeping pass, and the drain runs at
# the normal speed.
run_drain() {
    local from
    from=$(wc -l <"$root/sim/calls.log")
    TERMINAL_ROOT="$root" "$bin/simctl" time rate 10 >/dev/null
    (cd "$root/data" && exec env "$@" TERMINAL_ROOT="$root" FTK_DRAWLOG=/sim/draw.log "$bin/merchantapp") >>"$root.app.out" 2>&1 &
    app=$!
    idle_shown() { (($(call_at "$root" "FN_Show_App_Idle()" "$from") > 0)); }
    until_true 60 idle_shown
    TERMINAL_ROOT="$root" "$bin/simctl" time rate 1 >/dev/null
    TERMINAL_ROOT="$root" "$bin/simctl" time step 10s >/dev/null
}
# pending_reversals: 1 when the stores still hold the interrupted purchase's reversal (the pending
# file, or a slot in use of the list; a stop while it moves leaves it in both), else 0; each copy
# checked to be the whole record as first stored, and the list to hold it once: "torn: ..." if not.
pending_reversals() {
    local size=1272 first="$runs/kills.data/F33V2.DAT" list="$root/data/F34V2.DAT" n=0 file=0 len at flag
    if [[ -e "$root/data/F33V2.DAT" ]]; then
        cmp -s "$first" "$root/data/F33V2.DAT" || { echo "torn: F33V2.DAT is not the stored reversal"; return; }
        file=1
    fi
    if [[ -e "$list" ]]; then
        len=$(stat -c %s "$list")
        if ((len >= 2 + size && (len - 2) % size)); then
            echo "torn: F34V2.DAT of $len bytes holds a part of a slot"
            return
        fi
        for ((at = 2; at + size <= len; at += size)); do
            flag=$(od -An -tu1 -j $((at + 20)) -N1 "$list" | tr -d ' ')
            ((flag == 66)) || continue  # 'B': in use
            cmp -s -i 22:$((at + 22)) -n $((size - 22)) "$first" "$list" ||
                { echo "torn: a slot in use of F34V2.DAT is not the stored reversal"; return; }
            n=$((n + 1))
        done
    fi
    ((n <= 1)) || { echo "torn: F34V2.DAT lists the reversal $n times"; return; }
    echo $((n + file > 0))
}
# in_seg MTI FROM / out_seg MTI FROM: the ledger's messages of that direction after line FROM.
in_seg() { ledger | tail -n +"$(($2 + 1))" | grep -c "\"dir\":\"in\",.*\"mti\":\"$1\","; }
out_seg() { ledger | tail -n +"$(($2 + 1))" | grep -c "\"dir\":\"out\",.*\"mti\":\"$1\","; }
# The shard's kill points: k = SHARD + 1, SHARD + 1 + SHARDS, ... until a run drains unkilled.
shard="${4:-0}" shards="${5:-1}"
if [[ "$part" == kills ]] && prepare kills; then
    printf '0000' | dd of="$root/data/F2.DAT" bs=1 seek=604 conv=notrunc status=none
    cp -a "$root/data" "$runs/kills.data"
    completed=0 tried=0
    for ((k = shard + 1; k <= 60 && !completed; k += shards)); do
        tried=$((tried + 1))
        rm -rf "$root/data" && cp -a "$runs/kills.data" "$root/data"
        start=$(ledger | wc -l)
        run_drain MERCHANTAPP_KILL_AFTER=$k
        ended_or_drained() { ! alive "$app" || { stores_empty && (($(out_seg 0430 "$start") >= 1)); }; }
        if ! until_true 60 ended_or_drained; then
            fail "kill $k: neither killed nor drained"
            stop_app
            break
        fi
        if alive "$app"; then
            # The drain ran past its last mutating call: no kill point left.
            completed=1
            stop_app
            (($(in_seg 0420 "$start") == 1)) || fail "kill $k: $(in_seg 0420 "$start") reversals from an undisturbed drain"
            continue
        fi
        wait "$app" 2>/dev/null
        killed=$(ledger | wc -l)
        sent_killed=$(in_seg 0420 "$start")
        ((sent_killed <= 1)) || fail "kill $k: $sent_killed reversals sent before the kill"
        pending=$(pending_reversals)
        if [[ "$pending" == torn* ]]; then
            fail "kill $k: $pending"
            continue
        fi
        run_drain
        drained() { stores_empty && { ((pending == 0)) || (($(out_seg 0430 "$killed") >= 1)); }; }
        if ! until_true 60 drained; then
            fail "kill $k: the restarted application left the stores ($pending pending): $(ls "$root/data" | grep -E 'F3[34]V2')"
            stop_app
            continue
        fi
        # Another pass of housekeeping run to its end: nothing more is sent.
        housekeeping_pass && housekeeping_pass || fail "kill $k: no housekeeping pass after the drain"
        stop_app
        sent_after=$(in_seg 0420 "$killed")
        # What was stored is sent once more, what was cleared is not; none is lost.
        ((sent_after == pending)) || fail "kill $k: $sent_after reversals after the restart, $pending stored"
        ((sent_killed + sent_after >= 1)) || fail "kill $k: the reversal was lost"
        (($(in_seg 0200 "$start") == 0)) || fail "kill $k: a purchase was sent again"
    done
    ((completed)) || fail "the drain never ran to its end unkilled"
    echo "kills: $tried runs of shard $shard of $shards, the last one undisturbed"
    # Every 0420 in the ledger is the purchase's (field 90), its MAC verified.
    python3 - "$root/sim/switch/ledger.jsonl" <<'PY' || fail "kills: a 0420 not of the purchase"
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
f = lambda m, n: bytes.fromhex(m.get("fields", {}).get(n, "")).decode("latin-1")
buy = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0200"][0]
revs = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0420"]
bad = [r for r in revs if not (f(r, "90").startswith("0200" + f(buy, "11")) and r["mac"] == 1
                              and f(r, "2") == f(buy, "2") and f(r, "4") == f(buy, "4"))]
for r in bad:
    print("0420:", r)
sys.exit(1 if bad or not revs else 0)
PY
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
[[ "$part" == kills ]] && { echo "merchantapp's reversal drain killed at each file call: nothing lost, nothing sent twice"; exit 0; }
echo "merchantapp's host exchanges: one 0420 for an interrupted purchase, one key renewal without keys, a swipe's call to the centre"
