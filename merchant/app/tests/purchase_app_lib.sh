# Sourced by the shell tests of the card purchase on merchantapp (purchase_app_test.sh,
# purchase_kinds_app_test.sh) after root_procs.sh, with $repo, $bin, $runs, $track (the card's track
# 2) and $ctls set: the data set and terminal start, the keys, the screen and the switch's ledger as
# the purchase tests drive and read them. buy_until_pin calls the sourcing test's picture on the
# run it names "approved".
# The keys, the menu rows (row_digit, choose, open_menu), the draw-log waits and the merchant
# password are the shared app shell's; the helpers below are the purchase tests' own and stand over
# that shell's namesakes.
source "$repo/sim/testsupport/shell/app_screen.sh"

# make_set NAME [LINE...]: the data set $runs/NAME (the configured one, ready to sell as it is,
# with the extra LINEs) and its properties as --ctl options in $ctls.
make_set() {
    local name=$1
    shift
    {
        cat "$repo/scripts/datasets/configured.txt"
        local l
        for l in "$@"; do echo "$l"; done
    } >"$runs/$name.txt"
    python3 "$repo/scripts/make_dataset.py" "$runs/$name.txt" "$runs/$name" "$runs/$name.props" || { echo "FAIL: data set"; exit 1; }
    ctls=(--ctl "time set 2025-03-12T10:30:00")
    local prop value
    while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/$name.props"
}

# start_terminal SET: merchantapp on data set $runs/SET with the switch; sets $root and $ledger.
start_terminal() {
    local out
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data "$runs/$1" "${ctls[@]}" --switch-script "${switch_json:-$runs/switch.json}" 2>"$runs/start.err")" ||
        { fail "scripts/terminal: $(cat "$runs/start.err")"; return 1; }
    root="$(tail -n 1 <<<"$out")"
    [[ -d "$root" && "$root" == "$runs"/* ]] || { fail "no root from scripts/terminal"; return 1; }
    roots+=("$root")
    export TERMINAL_ROOT="$root"
    ledger="$root/sim/switch/ledger.jsonl"
}

show() {
    echo "---- $1"
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    tail -n 5 "$root.app.out"
    cut -c1-200 "$ledger" 2>/dev/null | tail -n 4
}

# buy_until_pin NAME [PROMPT CODE TEXT...]: swipe at idle, "1" in the card menu, the amount keyed
# (by default 150000: each key CODE pressed once the form shows TEXT), Enter; ends on the PIN form,
# which shows PROMPT (by default "150,000 IRR").
buy_until_pin() {
    local name=$1 prompt="150,000 IRR"
    local amount=(2 1 6 15 11 150 11 1,500 11 15,000 11 150,000)
    (($# > 1)) && { prompt=$2; amount=("${@:3}"); }
    mark_draw=$(lines "$root/sim/draw.log")
    swipe "$track"
    wait_drawn 30 "1. Purchase" || { fail "$name: no card menu after the swipe"; show "$name"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    keys 2
    wait_drawn 20 "Enter Amount" || { fail "$name: no amount form"; show "$name"; return 1; }
    typed "${amount[@]}" || { show "$name"; return 1; }
    [[ "$name" == approved ]] && picture purchase_amount_form
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    wait_drawn 20 "Card Holder Only" || { fail "$name: no PIN form"; show "$name"; return 1; }
    wait_drawn 5 "$prompt" || fail "$name: the PIN form does not show \"$prompt\""
}

# pin: 1234 Enter.
pin() {
    typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" || return 1
    mark_draw=$(lines "$root/sim/draw.log")
    mark_calls=$(lines "$root/sim/calls.log")
    keys 28
}

# stop_current NAME: the terminal of $root stopped (a failure of NAME when it does not stop).
stop_current() { timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "$1: the terminal before did not stop"; }

# until_read READ RESET CMD...: runs CMD (a swipe or a scan at idle) until the application read it
# (a call-log line after it matching the extended regular expression READ); 1 when it did not. The
# idle screen opens and resets its readers each time it is drawn, and on the way back to idle it
# is drawn twice: an input made between the two is dropped by the second reset (the call RESET
# follows it and no read does), so it is made again, three times at most.
until_read() {
    local read=$1 reset=$2 from try
    shift 2
    read_since() { tail -n +"$((from + 1))" "$root/sim/calls.log" | grep -E "$read" >/dev/null; }
    for try in 1 2 3; do
        from=$(lines "$root/sim/calls.log")
        "$@"
        until_true 10 read_since && return 0
        (($(call_at "$root" "$reset" "$from") > 0)) || return 1
    done
    return 1
}
# scanned CODE: CODE scanned at idle until the application read it from the scanner's port.
scanned() { until_read ' OsPortRecv\(13, .*\) = [1-9]' 'OsPortReset(13)' sim barcode scan "$1"; }

# card_item LABEL NAME: swipe at idle and the card menu's item LABEL.
card_item() {
    mark_draw=$(lines "$root/sim/draw.log")
    swipe "$track"
    wait_drawn 30 "1. Purchase" || { fail "$2: no card menu after the swipe"; show "$2"; return 1; }
    choose "$1" || { show "$2"; return 1; }
}

# answered_0200 NAME N: the N-th 0200 answered and the merchant copy's page; Enter on it.
answered_0200() {
    local want=$2
    got() { (($(count_in 0200) == want)) && wait_drawn 1 "Press Enter for Print"; }
    until_true 60 got || { fail "$1: no 0200 answered"; show "$1"; return 1; }
    keys 28
    until_true 30 idle_again "$mark_calls" || fail "$1: not idle again"
}

# field_of N FIELD: the text of FIELD in the N-th (from 0) 0200.
field_of() { python3 -c 'import json,sys; print(bytes.fromhex([m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"][int(sys.argv[2])]["fields"].get(sys.argv[3], "")).decode("latin-1"))' "$ledger" "$1" "$2"; }

# scan_prompt NAME: the card menu's "Purchase With ID", then the entry way shown one at a
# time ("ID List", "Manual", "Barcode Scan": the data set holds ids): Down twice, each once
# the item before is drawn, Enter; ends on the scan prompt.
scan_prompt() {
    card_item "Purchase With ID" "$1" || return 1
    wait_drawn 20 "Entry Type:" && wait_drawn 5 "ID List" || { fail "$1: no entry way"; show "$1"; return 1; }
    typed 108 "Manual" 108 "Barcode Scan" || { show "$1"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    wait_drawn 20 "Please Scan Barcode" || { fail "$1: no scan prompt"; show "$1"; return 1; }
}
