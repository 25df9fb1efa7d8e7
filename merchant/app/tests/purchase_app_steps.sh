# Sourced by the card-purchase tests of merchantapp under scripts/terminal, after root_procs.sh
# ($repo, $bin, $runs, $pan and $track set; $golden and $shots for the pictures): the data sets, the
# terminal's start and stop, the keys, the screen, the card menu, the PIN, the printed texts and the
# switch's ledger as the purchase tests drive and read them.

# make_set NAME [LINE...]: the data set $runs/NAME (the configured one with the four lines below
# and the extra LINEs) and its properties as --ctl options in $ctls.
make_set() {
    local name=$1
    shift
    {
        cat "$repo/scripts/datasets/configured.txt"
        echo "put F5.DAT 227 u8 0x31   # purchase permitted"
        echo "put F5.DAT 228 u8 0x31   # balance inquiry permitted"
        echo "put F2.DAT 536 le16 0    # purchases not reserved to the cash register"
        echo "put F2.DAT 672 u8 0      # no quick access: a swipe opens the card menu"
        echo "drop F30.DAT             # no saved amounts: Purchase opens the amount form"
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

sim() { "$bin/simctl" "$@" >/dev/null; }
lines() { wc -l <"$1" 2>/dev/null || echo 0; }
# drawn TEXT FROM: the draw log holds the text after line FROM.
drawn() { tail -n +"$(($2 + 1))" "$root/sim/draw.log" | grep -qF "\"$1\""; }
# wait_drawn SECONDS TEXT: waits for TEXT drawn after $mark_draw.
wait_drawn() { until_true "$1" drawn "$2" "$mark_draw"; }
keys() { local k; for k in "$@"; do sim key press "$k"; done; }
# typed CODE TEXT [CODE TEXT...]: each key pressed once the text the one before drew is there.
typed() {
    while (($# >= 2)); do
        mark_draw=$(lines "$root/sim/draw.log")
        sim key press "$1"
        wait_drawn 10 "$2" || { fail "key $1 drew no \"$2\""; return 1; }
        shift 2
    done
}
count_in() { local n; n=$(grep -c "\"dir\":\"in\".*\"mti\":\"$1\"" "$ledger" 2>/dev/null); echo "${n:-0}"; }
idle_again() { (($(call_at "$root" "state(2, 1, 1, 0)" "$1") > 0)); }
show() {
    echo "---- $1"
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    tail -n 5 "$root.app.out"
    cut -c1-200 "$ledger" 2>/dev/null | tail -n 4
}

# picture NAME: the screen below the status bar (which shows the clock) equals golden/NAME.png,
# reviewed once by eye; the shot (kept as SHOTS_DIR/NAME.png) is taken again for up to 5 s, until
# the last drawing reached the screen.
picture() {
    pic_shot="${shots:-$runs}/$1.png"
    pic_golden="$golden/$1.png"
    mkdir -p "$(dirname "$pic_shot")"
    rm -f "${pic_shot%.png}.first.png"
    if ! command -v compare >/dev/null; then
        echo "note: no ImageMagick compare, $1 is not compared"
        return 0
    fi
    until_true 5 same_picture || fail "the screen differs from golden/$1.png (shot: $pic_shot)"
}
same_picture() {
    "$bin/simctl" screen shot "$pic_shot" >/dev/null || return 1
    [[ -e "${pic_shot%.png}.first.png" ]] || cp "$pic_shot" "${pic_shot%.png}.first.png"  # for review
    [[ "$(compare -metric AE "$pic_shot[320x222+0+18]" "$pic_golden" null: 2>&1)" == 0 ]]
}

# buy_until_pin NAME [PROMPT CODE TEXT...]: swipe at idle, "1" in the card menu, the amount keyed
# (by default 150000: each key CODE pressed once the form shows TEXT), Enter; ends on the PIN form,
# which shows PROMPT (by default "150,000 IRR").
buy_until_pin() {
    local name=$1 prompt="150,000 IRR"
    local amount=(2 1 6 15 11 150 11 1,500 11 15,000 11 150,000)
    (($# > 1)) && { prompt=$2; amount=("${@:3}"); }
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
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

# The printed texts (the printer calls of the call log after line $1, up to line $2 when given),
# one a line, Windows-1256 decoded; {TIME} for the time of day hh:mm:ss given as $3.
printed() {
    python3 - "$root/sim/calls.log" "$1" "${2:-0}" "${3:-}" <<'PY'
import re, sys
path, start, end, time = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
    if n <= start or (end and n > end):
        continue
    m = re.search(r" merchantapp prn\.(\w+)\((.*)\) = ", line)
    if not m:
        continue
    if m.group(1) == "text":
        t = bytes.fromhex(m.group(2)).decode("cp1256", errors="replace")
        if time:
            t = t.replace(time, "{TIME}")
        print(t)
    else:
        print("[%s %s]" % (m.group(1), m.group(2)))
PY
}

# check_0200 GOLDEN [N]: the first (or the N-th, from 0) 0200 of the ledger equals GOLDEN (hex, '#'
# comments) byte for byte; {F11} is the trace it carries (six digits), {F12} the time it carries (checked against the clock), {F52} the PIN block computed here with
# openssl's triple DES of the format-0 block under the switch's test PIN key, {MAC} the MAC the
# switch verified. check_request MTI GOLDEN [N]: the same for a request of another MTI (a golden
# without {F52} is a request without a PIN block).
check_0200() { check_request 0200 "$@"; }
check_request() {
    python3 - "$ledger" "$2" "$root/sim/switch/keys.cfg" "$pan" "${3:-0}" "$1" <<'PY'
import json, re, subprocess, sys
ledger, golden_path, keys, pan = sys.argv[1:5]
msgs = [json.loads(l) for l in open(ledger)]
req = [m for m in msgs if m["dir"] == "in" and m.get("mti") == sys.argv[6]][int(sys.argv[5])]
raw = req.get("raw", "")
f12 = bytes.fromhex(req["fields"]["12"]).decode()
# The format-0 PIN block: 0, the length, the PIN, F padding, XOR the 12 PAN digits before the
# check digit; enciphered by openssl's triple DES (E K1, D K2, E K3) under the test PIN key.
ppk = [l[4:].strip() for l in open(keys) if l.startswith("ppk=")][0]
pin_field = bytes.fromhex(("04" + "1234").ljust(16, "F"))
pan_field = bytes.fromhex("0000" + pan[-13:-1])
block = bytes(a ^ b for a, b in zip(pin_field, pan_field))
f52 = subprocess.run(["openssl", "enc", "-des-ede3", "-nopad", "-K", ppk], input=block,
                     capture_output=True, check=True).stdout.hex()
golden = "".join(re.sub(r"\s", "", l.split("#")[0]) for l in open(golden_path))
f11 = bytes.fromhex(req["fields"]["11"]).decode()
golden = golden.replace("{F11}", f11).replace("{F12}", f12).replace("{F52}", f52)
ok = True
if not re.fullmatch(r"\d{6}", f11):
    print("field 11 %s is not a trace number" % f11)
    ok = False
if not re.fullmatch(r"103\d[0-5]\d", f12):
    print("field 12 %s is not the terminal's time (10:30 to 10:39)" % f12)
    ok = False
if ("{F52}" in golden or "52" in req["fields"]) and req["fields"].get("52") != f52:
    print("field 52 %s, openssl gives %s" % (req["fields"].get("52"), f52))
    ok = False
mac_at = golden.index("{MAC}")
if len(raw) != mac_at + 16 or raw[:mac_at] != golden[:mac_at] or req.get("mac") != 1:
    print("%s raw    %s\ngolden      %s (MAC checked: %s)" % (sys.argv[6], raw, golden, req.get("mac")))
    for i, (a, b) in enumerate(zip(raw, golden)):
        if a != b:
            print("first difference at hex digit %d: %s / %s" % (i, raw[i:i + 24], golden[i:i + 24]))
            break
    ok = False
sys.exit(0 if ok else 1)
PY
}

# journal_records: the record count posdat gives for F36V2.DAT (0 without the file).
journal_records() {
    [[ -e "$root/data/F36V2.DAT" ]] || { echo 0; return; }
    "$bin/posdat" "$root/data/F36V2.DAT" | sed -n '1s/.*, count \([0-9]*\),.*/\1/p'
}

# newest_record TIME: posdat's text of the newest journal record, {TIME} for hh:mm:ss TIME.
newest_record() {
    "$bin/posdat" "$root/data/F36V2.DAT" | awk '/^  \[newest - 0\]/ { on = 1; next } /^  \[/ { on = 0 } on' |
        sed "s/$1/{TIME}/g"
}

# has_idle_call: the idle screen was shown since the start.
has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }

# row_digit LABEL: the digit of the menu row "N. LABEL" drawn since $mark_draw.
row_digit() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | sed -n "s/.*\"\([0-9]\)\. \{0,1\}$1\".*/\1/p" | tail -n 1; }
# choose LABEL: that row's digit key, once the row is drawn.
choose() {
    local d=""
    got_row() { d=$(row_digit "$1"); [[ -n "$d" ]]; }
    until_true 20 got_row "$1" || { fail "no \"$1\" row"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    if [[ "$d" == 0 ]]; then sim key press 11; else sim key press $((d + 1)); fi
}
# open_menu LABEL: the Menu key, pressed again (at most five times) until a row LABEL is drawn.
open_menu() {
    local label=$1
    mark_draw=$(lines "$root/sim/draw.log")
    row_shown() { [[ -n "$(row_digit "$label")" ]]; }
    for _ in 1 2 3 4 5; do
        sim key press 139
        until_true 4 row_shown && break
    done
}
# merchant_password: 4321 keyed on the password form, a key at a time.
merchant_password() { local k; for k in 5 4 3 2; do sim key press "$k"; sleep 0.2; done; }
# drawn_part TEXT: a drawn text holding TEXT since $mark_draw.
drawn_part() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -qF -- "$1"; }

# stop_current NAME: the terminal running now stopped (a failure of NAME if it does not stop).
stop_current() { timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "$1: the terminal before did not stop"; }
# accepts: the connections the switch accepted.
accepts() { local n; n=$(wc -l <"$root/sim/switch/accepts.log" 2>/dev/null); echo "${n:-0}"; }

# card_item LABEL NAME [TRACK]: swipe at idle (track 2 $track unless TRACK) and the card menu's
# item LABEL.
card_item() {
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=${3:-$track}"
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
