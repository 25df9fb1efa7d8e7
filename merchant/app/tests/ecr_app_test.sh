#!/usr/bin/env bash
# The merchant application with a cash register on RS232 (protocol 1, free purchase 2) as
# scripts/terminal runs it, the register being a serialpeer on the pty of port 0, and no switch
# listening (the host address is unmapped before the swipe):
#   1. a card swiped at idle: the host link fails, the register receives exactly the answer of
#      result 4, and the screen shows "Connection Error" under "Message" (a shot is kept);
#   2. an empty battery: the register sends a protocol-1 frame (filler, a nested tree, long
#      leaves); the terminal reads it, the register receives the answer of result 3 and the
#      low-battery box is shown;
#   3. a purchase frame with an amount that is not a number, written while ten Cancel presses set
#      the idle screen up again and again: the register port is not opened again, the frame is
#      read whole and answered with result 150.
#   ecr_app_test.sh REPO BIN_DIR SHOT_DIR
# Every set-up of the idle screen resets the card reader, dropping a swipe made before it (the
# register port is opened again only when the link's settings changed: check 3), and one event
# may end in several set-ups (the box's, the handler's and the main loop's own). So a swipe or a
# frame is only made once the idle screen has settled: the main loop has polled the idle register
# line three times since the last set-up (the polls are hot call-log lines, logged only while the
# test asks for them).
set -uo pipefail
repo="${1:?usage: ecr_app_test.sh REPO BIN_DIR SHOT_DIR}"
bin="$(cd "${2:?usage: ecr_app_test.sh REPO BIN_DIR SHOT_DIR}" && pwd)"
shots="${3:?usage: ecr_app_test.sh REPO BIN_DIR SHOT_DIR}"
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: the daemons run under simctl run --uid 0"
    exit 77
fi
mkdir -p "$shots"
base="${TERM_TEST_TMPDIR:-${TMPDIR:-${XDG_CACHE_HOME:-$HOME/.cache}}}"
mkdir -p "$base"
base="$(cd "$base" && pwd -P)"
runs="$(mktemp -d "$base/ecr.XXXXXX")"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/sim/testsupport/shell/register_p1.sh"
root=""

cleanup() {
    local p
    if [[ -n "$root" && -d "$root" ]]; then
        timeout 60 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || true
        for p in $(root_pids "$root"); do kill -KILL "$p" 2>/dev/null; done
    fi
    rm -rf "$runs"
}
trap cleanup EXIT

drawn() { grep -qF "$1" "$root/sim/draw.log" 2>/dev/null; }
ctl() { TERMINAL_ROOT="$root" "$bin/simctl" "$@" >/dev/null; }
show() {
    echo "---- $1"
    tail -n 30 "$root.app.out" 2>/dev/null
    grep -E "state\(|FN_Show|OsPort|OsMsrRead|OsMsrReset|COMMS|OsNet|net_" "$root/sim/calls.log" 2>/dev/null |
        grep -vF "OsPortRecv(0, 1, 100) = 0" | tail -n 30
    cp "$root/sim/calls.log" "$shots/calls-$1-$(basename "$root").log" 2>/dev/null
    grep -F " text " "$root/sim/draw.log" 2>/dev/null | tail -n 20
}
# The configured set, with the register on RS232 under protocol 1 and free purchase off (2).
set_file="$runs/ecr-set.txt"
{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 460 u8 1      # cash-register protocol 1"
    echo "put F2.DAT 461 u8 3      # on RS232"
    echo "put F2.DAT 536 le16 2    # free purchase off"
} >"$set_file"
python3 "$repo/scripts/make_dataset.py" "$set_file" "$runs/data" "$runs/data.props" || { echo "FAIL: the data set"; exit 1; }

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" --ctl "prop load $runs/data.props" --ctl "serial add /dev/ttyAMA2 relay /dev/socket/ecr" --ctl "net ping 8.8.8.8 up" \
    2>"$runs/start.err")"
status=$?
root="$(tail -n 1 <<<"$out")"
if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
    echo "FAIL: scripts/terminal ended with $status: $(cat "$runs/start.err")"
    [[ -d "$root" ]] || root=""
    exit 1
fi

ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
if ! until_true 90 ready; then
    fail "no ready and idle state"
    show start
    exit 1
fi

# No switch: the host address leads nowhere (a connect to it is refused at once).
ctl net unmap 192.168.1.10:8000

# 1. A swipe at idle without a host: the register's answer of result 4 (after the connect's 30 s
# of the terminal's clock), then the box.
printf 'expect 120000 00 00 00 00 00 00 72 06 B1 04 88 02 01 04\n' >"$runs/swipe.peer"
register "$runs/swipe.peer" &
swipe_peer=$!
# The first of a read of the swipe and a reset of the reader after line $before: "read",
# "dropped" or nothing yet.
swipe_fate() {
    awk -v from="$before" 'NR > from && index($0, "OsMsrRead() = 0") { print "read"; exit }
        NR > from && index($0, "OsMsrReset()") { print "dropped"; exit }' "$root/sim/calls.log" 2>/dev/null
}
swipe_done() { [[ -n "$(swipe_fate)" ]]; }
before=0
fate=""
for _ in 1 2 3; do
    settle "$before" || { fail "swipe: the idle screen did not settle"; show settle; break; }
    before=$(grep -c "" "$root/sim/calls.log")
    ctl msr swipe "t2=6037991234567890=2912101123456789"
    until_true 60 swipe_done
    fate="$(swipe_fate)"
    [[ "$fate" == dropped ]] || break
done
[[ "$fate" == read ]] || { fail "swipe: the card was not read (${fate:-no read, no reset})"; show swipe; }
# The connect's 30 s are of the terminal's clock: it runs ten times faster until the register has
# its answer.
ctl time rate 10
# (its failure is counted here: it ran in a subshell)
wait "$swipe_peer" || { fail "swipe: the register did not receive the answer of result 4"; show swipe; }
ctl time real
if until_true 30 drawn "Connection Error"; then
    shot="$shots/connection-error-$(basename "$root").png"
    ctl screen shot "$shot"
    [[ "$(head -c 8 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
        fail "swipe: no PNG shot at $shot"
    # The text drawn just before the line is the box's title.
    title="$(grep -F ' text ' "$root/sim/draw.log" | grep -B1 -F '"Connection Error"' | head -n 1)"
    [[ "$title" == *'"Message"'* ]] || fail "swipe: \"Connection Error\" is not under \"Message\": $title"
else
    fail "swipe: \"Connection Error\" was not shown"
    show swipe
fi

# Back at idle after the swipe (the box ends by itself or on Cancel), and settled.
box_line=$(call_at "$root" "OsMsrRead() = 0" "$before")
ctl key press 223
settle "$box_line" || { fail "swipe: the idle screen did not come back and settle"; show idle; }

# 2. An empty battery: the register's frame is read, the answer of result 3 comes back.
ctl battery 0
: >"$runs/battery.peer"
p1_frame "$runs/battery.peer" 'b"\x00\xff" + el(0x72, children=(
    el(0xB1, children=(el(0x81, b"125000"), el(0x82, b"REF-20250312-77"))),
    el(0xB2, children=(el(0xA2, children=(el(0xA1, children=(el(0xA1, children=(
        el(0xA1, children=(el(0x82, b"3.1.0"),)),)),)),)),)),
    el(0xA4, bytes([0x90]) + b"1" * 30),
    el(0x83, b"a" * 127), el(0x84, b"b" * 128), el(0x86, b"c" * 256)))'
# Six bytes of the buffer's head (what the frame left there), then the answer of result 3.
printf 'skip 60000 6\nexpect 60000 72 06 B1 04 88 02 01 03\n' >>"$runs/battery.peer"
register "$runs/battery.peer" || show battery
until_true 30 drawn "Low Battery" || { fail "battery: no low-battery box"; show battery; }

# 3. A frame while the idle screen is set up again and again: ten Cancel presses at idle, each one
# a set-up of the idle screen (which sets up the register link from the configuration and
# flushes the keys, so each press waits until the idle screen has settled), the register's
# purchase frame written after the third. Its amount is not a number, which is answered at once
# with result 150. The link's settings did not change, so the port is not opened again and the
# frame is read whole and answered. The battery is full again (an empty one shows its box at
# every set-up).
ctl battery 4
# Cancel ends the low-battery box; on a loaded machine the box may come once more before the
# power thread has read the full battery (or the press may come before the box reads keys), so
# Cancel is pressed again, at most three times, until the idle screen has settled.
settled_idle=0
for _ in 1 2 3; do
    before=$(grep -c "" "$root/sim/calls.log")
    ctl key press 223
    if settle "$before"; then settled_idle=1; break; fi
done
((settled_idle)) || { fail "redraws: the idle screen did not settle"; show redraws; }
before=$(grep -c "" "$root/sim/calls.log")
since() { tail -n +"$((before + 1))" "$root/sim/calls.log" | grep -cF "$1"; }
: >"$runs/redraws.peer"
p1_frame "$runs/redraws.peer" 'b"\x00\xff" + el(0x72, children=(
    el(0xB1, children=(el(0x81, b"12x500"), el(0x82, b"REF-20250312-78"))),
    el(0x83, b"a" * 127), el(0x84, b"b" * 128), el(0x86, b"c" * 256)))'
printf 'skip 60000 6\nexpect 60000 72 06 B1 04 88 02 01 96\n' >>"$runs/redraws.peer"
redraw_peer=""
for i in 1 2 3 4 5 6 7 8 9 10; do
    from=$(grep -c "" "$root/sim/calls.log")
    ctl key press 223 0
    settle "$from" || { fail "redraws: press $i, the idle screen did not settle"; break; }
    if ((i == 3)); then
        register "$runs/redraws.peer" &
        redraw_peer=$!
    fi
done
if [[ -n "$redraw_peer" ]]; then
    wait "$redraw_peer" || { fail "redraws: the frame was not answered"; show redraws; }
fi
setups=$(since "FN_Show_App_Idle()")
((setups >= 10)) || fail "redraws: $setups set-ups of the idle screen, fewer than ten"
opens=$(since "merchantapp OsPortOpen(0")
((opens == 0)) || fail "redraws: port 0 opened again $opens time(s)"

timeout 60 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "--stop ended with $?"
none_left "$root" || fail "programs of $root still run after --stop"
root=""

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp on a protocol-1 register line: result 4 after a swipe without a host, result 3 at an empty battery, result 150 during idle redraws"
