# Sourced by the merchantapp tests with a cash register (the caller sets $repo, $bin and
# failures=0, and has run terminal_runs): the configured terminal with the switch peer taking PIN
# 1234 for the card $pan, started with its own settings, and the helpers of the checks.

# register_app_start SETTINGS OPTIONS...: the data set of scripts/datasets/configured.txt and the
# lines SETTINGS, the terminal started with OPTIONS added (scripts/terminal), then ready and idle.
# Sets $root (exported as TERMINAL_ROOT) and $ledger (the register's); exits on failure.
register_app_start() {
    { cat "$repo/scripts/datasets/configured.txt"; printf '%s\n' "$1"; } >"$runs/set.txt"
    shift
    python3 "$repo/scripts/make_dataset.py" "$runs/set.txt" "$runs/data" "$runs/data.props" ||
        { echo "FAIL: the data set"; exit 1; }
    python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
json.dump(s, open(sys.argv[2], "w"))
PY
    local out status
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data "$runs/data" --ctl "prop load $runs/data.props" "$@" \
        --switch-script "$runs/switch.json" 2>"$runs/start.err")"
    status=$?
    root="$(tail -n 1 <<<"$out")"
    if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
        echo "FAIL: scripts/terminal ended with $status: $(cat "$runs/start.err")"
        exit 1
    fi
    roots+=("$root")
    export TERMINAL_ROOT="$root"
    ledger="$root/sim/register/ledger.jsonl"
    mark_draw=0
    until_true 90 ready || { fail "no ready and idle state"; show start; exit 1; }
}

sim() { "$bin/simctl" "$@" >/dev/null; }
golden="$repo/merchant/ecr/tests/golden"
# matches_golden NAME: the screen below the status bar equals golden/NAME.png (screen_matches; the
# shot is kept in SHOTS_DIR or the runs folder); 1 when it differs.
matches_golden() {
    local shot="${SHOTS_DIR:-$runs}/$1.png"
    screen_matches "$shot" "$golden/$1.png" || { echo "shot: $shot"; return 1; }
}
lines() { wc -l <"$1" 2>/dev/null || echo 0; }
# TEXT drawn since line $mark_draw of the draw log. The grep reads all its input (no -q): one that
# stops at the first match can end the tail with a broken pipe, which pipefail makes a failure (a
# loaded machine's scheduling decides whether the tail still writes when the grep ends).
drawn() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F "\"$1\"" >/dev/null; }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    tail -n 8 "$ledger" 2>/dev/null
}
ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
ready_from() { (($(call_at "$root" "state(2, 1, 1, 0)" "$1") > 0)); }
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d '\n' | sed 's/^ //'; }
# The text zero-padded to 16 bytes, in hexadecimal.
pad16() { local h; h="$(hexof "$1")"; printf '%s%s' "$h" "$(printf ' 00%.0s' $(seq 1 $((16 - ${#1}))))"; }

# p2_sale_script CONNECT CODE_HEX TEXT_HEX AMOUNT_HEX [ACK_AFTER_MS]: the protocol-2 register's
# script of one sale (JSON): the step CONNECT, the 45-byte card information, ACK (ACK_AFTER_MS of
# the simulated clock later), the request of 1500 (echo byte 0x5A), the terminal's ACK, the
# 100-byte result with those fields, the clear PAN and the terminal id, ACK, then EOT.
p2_sale_script() {
    local info="02 00 40 89 $(hexof $pan) $(printf '00 %.0s' {1..13})03 $(hexof 12345678) 00 03 C2"
    cat <<EOF
{"protocol": 2, "steps": [$1,
  {"expect_frame": {"size": 45, "hex": "$info"}, "within_ms": 60000},
  {"control": "06", "after_ms": ${5:-0}},
  {"request": {"echo": 90, "amount": "1500"}},
  {"expect_control": "06", "within_ms": 30000},
  {"expect_frame": {"type": "92", "size": 100,
                    "bytes": {"4": "5A $2", "11": "$3", "33": "$4",
                              "51": "$(hexof $pan) 00 00 00 00", "71": "$(hexof 12345678)"}},
   "within_ms": 120000},
  {"control": "06"},
  {"expect_control": "04", "within_ms": 30000}, {"close": 1}]}
EOF
}

# register_swipe SCRIPT CMD...: registerpeer runs SCRIPT in the background ($peer; its output in
# SCRIPT.out), $mark_draw is the draw log's end, then the card is swiped until CMD holds.
register_swipe() {
    local listen
    listen=$(grep -o '"listen": *[0-9]*' "$1" | head -n 1 | grep -o '[0-9]*$')
    TERMINAL_ROOT="$root" timeout 180 "$bin/registerpeer" "$1" >"$1.out" 2>&1 &
    peer=$!
    # A register serving on a port is listening before the swipe: the terminal dials it once the
    # card is read, and a refused connection is the application's "LAN Connection Error".
    if [[ -n "$listen" ]]; then
        until_true 30 port_listening "$listen" || fail "the register does not listen on port $listen"
    fi
    mark_draw=$(lines "$root/sim/draw.log")
    shift
    swipe_until "$@"
}

# swipe_until CMD...: the card ($track) swiped until the application has read it (swipe, which
# swipes again after a reader reset), then CMD holds.
swipe_until() { swipe "$track" && until_true 60 "$@"; }
# pin_and_result: PIN 1234 on the PIN form, then Enter on an approved purchase's result page.
pin_and_result() {
    local k
    until_true 60 drawn "Card Holder Only" || { fail "no PIN form"; show pin; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    keys 2 3 4 5
    until_true 20 drawn "Card PIN:    ••••" || { fail "the PIN 1234 was not taken"; show pin; return 1; }
    keys 28
    page() { drawn "Press Enter for Print"; }
    until_true 60 page || { fail "no result page"; return 1; }
    keys 28
}
# frames_sound: every terminal frame in the register's ledger was sound.
frames_sound() {
    python3 - "$ledger" <<'PY'
import json, sys
units = list(map(json.loads, open(sys.argv[1])))
sys.exit(1 if any(u["dir"] == "in" and u.get("frame_ok") is False for u in units) else 0)
PY
}
