# Sourced by the shell tests that run scripts/terminal: what runs in a terminal root, bounded
# waits, the keys, the call log, and the failure count. The caller sets failures=0 first.

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The pids of the processes that run in root $1 (their environment holds TERMINAL_ROOT=$1). One
# grep reads every environment (NUL-separated entries): a loop of two programs per process took
# minutes on a loaded machine.
root_pids() {
    grep -lszxF "TERMINAL_ROOT=$1" /proc/[0-9]*/environ | sed 's#^/proc/\([0-9]*\)/environ$#\1#'
}

# Alive and not a zombie (read by the shell itself: the waits below call it every pass).
alive() {
    local stat state
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    state="${stat##*) }"
    state="${state%% *}"
    [[ -n "$state" && "$state" != Z ]]
}

# nap SECONDS: waits without starting a process (a read with a time-out on a pipe that nobody
# writes to; a sleep program started on every pass of a wait cost more than the wait itself).
nap() {
    [[ -n "${nap_fd:-}" ]] || exec {nap_fd}<> <(:)
    read -r -t "$1" -u "$nap_fd" _ || :
}

# Waits (at most 10 s) until no process of root $1 is left; prints those left.
none_left() {
    local left p left_pass
    for ((left_pass = 0; left_pass < 100; left_pass++)); do
        left=""
        for p in $(root_pids "$1"); do alive "$p" && left+=" $p"; done
        [[ -z "$left" ]] && return 0
        nap 0.1  # pause-ok: the poll interval of this bounded wait
    done
    for p in $left; do echo "    left: $p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"; done
    return 1
}

# shard_part USAGE PART NAME...: for a test whose cases run as shards side by side (each PART a
# CTest entry of its own): sets $part to PART, one of the NAMEs or "all" (every part, in order);
# anything else prints USAGE and ends the script with 2. `want NAME` then holds when NAME's cases
# run.
shard_part() {
    local usage=$1 name
    part=$2
    shift 2
    for name in all "$@"; do
        [[ "$part" == "$name" ]] && return 0
    done
    echo "$usage" >&2
    exit 2
}
want() { [[ "$part" == all || "$part" == "$1" ]]; }

# until_true SECONDS CMD...: runs CMD every 0.1 s until it succeeds (0) or SECONDS (whole) of real
# time have passed since the first run (1); CMD runs at least once, and once more after the bound,
# so a pass that a loaded machine made late still counts. Bounded by the PC's clock, not by a count
# of passes: on a loaded machine a pass (CMD and its nap) takes far longer than 0.1 s, and a count
# of 300 passes made "30 s" last minutes.
until_true() {
    local until_end=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000))
    shift
    while :; do
        "$@" && return 0
        ((${EPOCHREALTIME/[.,]/} < until_end)) || return 1
        nap 0.1  # pause-ok: the poll interval of this bounded wait
    done
}

# keys CODE...: each key of the terminal of $TERMINAL_ROOT pressed and released before the next
# (the hub's "key press" releases a key 100 ms of the terminal's clock later from a thread of its
# own: keys pressed in a row could then reach the application out of order, a key pressed while
# Enter is held is shifted by 28, and a clock that stands still never releases it).
keys() {
    local k
    for k in "$@"; do "$bin/simctl" key down "$k" >/dev/null && "$bin/simctl" key up "$k" >/dev/null; done
}

# swipe TRACK2: the card swiped on the terminal of $TERMINAL_ROOT until a program has read it (the
# hub's count of read swipes grew). A swipe that a reader reset wipes before it is read (a screen
# that sets itself up again, such as the idle screen drawn again just after the idle state is
# logged, resets the reader) is swiped again once the hub holds it no longer; at most five swipes.
swipe() {
    local n before
    swipe_gone() { [[ "$("$bin/simctl" msr get 2>/dev/null)" == "msr pending 0" ]]; }
    for n in 1 2 3 4 5; do
        before=$("$bin/simctl" msr taken)
        "$bin/simctl" msr swipe "t2=$1" >/dev/null
        until_true 30 swipe_gone || return 1
        (($("$bin/simctl" msr taken) > before)) && return 0
    done
    return 1
}

# port_listening PORT: a socket of this machine listens on TCP port PORT (the kernel's socket
# tables, IPv4 and IPv6; state 0A is LISTEN).
port_listening() {
    awk -v port=":$(printf '%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The line number of the first call-log line of root $1 holding $2 after line $3 (0: none).
call_at() {
    awk -v t="$2" -v from="${3:-0}" 'NR > from && index($0, t) { print NR; found = 1; exit } END { if (!found) print 0 }' \
        "$1/sim/calls.log" 2>/dev/null || echo 0
}

# terminal_runs PREFIX: for the tests of scripts/terminal (the caller sets $repo and $bin): skips
# (77) unless root; $runs, a private folder of roots named PREFIX.XXXXXX; $roots, the terminals
# started, each stopped (and anything left of it killed) at exit, when $runs is removed.
terminal_runs() {
    if [[ "$(id -u)" != 0 ]]; then
        echo "SKIP: the daemons run under simctl run --uid 0"
        exit 77
    fi
    local base="${TERM_TEST_TMPDIR:-${TMPDIR:-${XDG_CACHE_HOME:-$HOME/.cache}}}"
    mkdir -p "$base"
    runs="$(mktemp -d "$base/$1.XXXXXX")"
    roots=()
    trap terminal_runs_cleanup EXIT
}
terminal_runs_cleanup() {
    local r p
    for r in "${roots[@]}"; do
        timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$r" >/dev/null 2>&1 || true
        for p in $(root_pids "$r"); do kill -KILL "$p" 2>/dev/null; done
    done
    # TERM_KEEP_RUNS=1 keeps the roots (logs, draw logs, ledgers) for a look after a failure.
    if [[ -n "${TERM_KEEP_RUNS:-}" ]]; then
        echo "kept: $runs"
        return
    fi
    rm -rf "$runs"
}

# screen_matches SHOT GOLDEN [CROP]: the part CROP of root $root's screen (default 320x222+0+18,
# below a keypad model's status bar, which shows the clock) equals the PNG GOLDEN, reviewed once by
# eye; 1 when it differs. The shot (kept as SHOT) is taken again for up to 5 s, until the last
# drawing reached the screen. Without ImageMagick's compare: a note, and 0. FTK_UPDATE_GOLDENS=1
# writes GOLDEN from a shot that differs (look at each one before keeping it).
screen_matches() {
    local shot=$1 golden_png=$2 crop=${3:-320x222+0+18}
    mkdir -p "$(dirname "$shot")"
    if ! command -v compare >/dev/null; then
        echo "note: no ImageMagick compare, $golden_png is not compared"
        return 0
    fi
    same_screen() {
        TERMINAL_ROOT="$root" "$bin/simctl" screen shot "$shot" >/dev/null || return 1
        [[ "$(compare -metric AE "$shot[$crop]" "$golden_png" null: 2>&1)" == 0 ]]
    }
    until_true 5 same_screen && return 0
    if [[ "${FTK_UPDATE_GOLDENS:-}" == 1 ]]; then
        convert "$shot[$crop]" +repage "$golden_png" && echo "note: $golden_png written"
        return 0
    fi
    return 1
}
