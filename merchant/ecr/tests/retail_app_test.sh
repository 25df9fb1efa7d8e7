#!/usr/bin/env bash
# The merchant application with the retail chain's cash register (protocol 3, registerpeer on the
# pty of port 0) and the switch peer (PIN 1234 for the card), one run in the terminal's language:
#   en: a swipe at idle shows "Fetching Amount"; the register receives exactly the 37-byte card
#       information (clear PAN, no terminal id), answers ACK and sends a request of 1500 with two
#       items, which the terminal acknowledges; the form "Transaction Type" offers "Purchase" and
#       "Payment Service" (equal to golden/retail_choice-en.png); Enter takes the purchase, PIN
#       1234; the register receives the 88-byte result: the echo byte, "00", "APPROVED", the
#       request's amount in bytes 33-40, the clear PAN, the terminal id, no RRN; after its ACK,
#       EOT;
#   fa: the same up to the form, in Persian (golden/retail_choice-fa.png).
# Every terminal frame is checked by the peer (LEN, ETX, LRC) and kept in its ledger.
#   retail_app_test.sh REPO BIN_DIR [en|fa]
set -uo pipefail
repo="${1:?usage: retail_app_test.sh REPO BIN_DIR [en|fa]}"
bin="$(cd "${2:?usage: retail_app_test.sh REPO BIN_DIR [en|fa]}" && pwd)"
mode="${3:-en}"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs retailapp
golden="$repo/merchant/ecr/tests/golden"

pan=6037991234567890
track="$pan=2912101123456789"

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 460 u8 3      # the retail chain's register"
    echo "put F2.DAT 461 u8 3      # on RS232 (port 0)"
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    [[ "$mode" == fa ]] && echo "put F2.DAT 656 u8 0       # language: Persian"
} >"$runs/set.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/set.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: the data set"; exit 1; }
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
json.dump(s, open(sys.argv[2], "w"))
PY

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" --ctl "prop load $runs/data.props" --ctl "serial add /dev/ttyAMA2 relay /dev/socket/register" \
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

sim() { "$bin/simctl" "$@" >/dev/null; }
lines() { wc -l <"$1" 2>/dev/null || echo 0; }
drawn() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -qF "\"$1\""; }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    tail -n 8 "$ledger" 2>/dev/null
}
ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 90 ready || { fail "no ready and idle state"; show start; exit 1; }

# matches_golden NAME: the screen below the status bar equals golden/NAME.png (the shot is kept in
# SHOTS_DIR or the runs folder); 1 when it differs.
matches_golden() {
    local name=$1 shot="${SHOTS_DIR:-$runs}/$1.png"
    mkdir -p "$(dirname "$shot")"
    same_picture() {
        sim screen shot "$shot" &&
            [[ "$(compare -metric AE "$shot[320x222+0+18]" "$golden/$name.png" null: 2>&1)" == 0 ]]
    }
    if ! command -v compare >/dev/null; then
        echo "note: no ImageMagick compare, the screen is not compared with golden/$1.png"
        return 0
    fi
    until_true 5 same_picture || { echo "shot: $shot"; return 1; }
}

hexof() { printf '%s' "$1" | od -An -tx1 | tr -d '\n' | sed 's/^ //'; }
card_info="02 00 32 89 $(hexof $pan) $(printf '00 %.0s' {1..13})03 00 03 B8"
approved="$(hexof APPROVED) $(printf '00 %.0s' {1..8})"
items='["A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0", "A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1"]'
if [[ "$mode" == fa ]]; then
    tail_steps='{"close": 1}'
else
    tail_steps='{"expect_frame": {"type": "92", "size": 88,
                    "bytes": {"4": "5A 30 30", "11": "'"$approved"'", "33": "00 00 00 00 00 00 15 00 00 00 00 00 00 00 00 00 00 01",
                              "51": "'"$(hexof $pan)"' 00 00 00 00", "71": "'"$(hexof 12345678)"' 00 00 01"}},
   "within_ms": 120000},
  {"control": "06"}, {"expect_control": "04", "within_ms": 30000}, {"close": 1}'
fi
cat >"$runs/peer.json" <<EOF
{"protocol": 3, "steps": [{"connect": "serial", "port": 0},
  {"expect_frame": {"size": 37, "hex": "$card_info"}, "within_ms": 60000},
  {"control": "06"},
  {"request": {"echo": 90, "amount": "1500", "items": $items}},
  {"expect_control": "06", "within_ms": 30000},
  $tail_steps]}
EOF
TERMINAL_ROOT="$root" timeout 180 "$bin/registerpeer" "$runs/peer.json" >"$runs/peer.out" 2>&1 &
peer=$!
mark_draw=$(lines "$root/sim/draw.log")
# A swipe made while the idle screen sets itself up again is dropped with the reader's reset.
card_read() { grep -qF '"type":"89"' "$ledger" 2>/dev/null; }
for _ in 1 2 3; do
    sim msr swipe "t2=$track"
    until_true 10 card_read && break
done
[[ "$mode" == fa ]] || { drawn "Fetching Amount" && drawn "From Cash Register"; } ||
    fail "no \"Fetching Amount\" / \"From Cash Register\""
matches_golden "retail_choice-$mode" || { fail "the transaction-kind form differs from golden/retail_choice-$mode.png"; show form; }
if [[ "$mode" == en ]]; then
    sim key press 28  # "Purchase"
    until_true 60 drawn "Card Holder Only" || { fail "no PIN form"; show pin; }
    for k in 1 2 3 4; do
        sim key press $((k + 1))
        nap 0.2
    done
    sim key press 28
    page() { drawn "Press Enter for Print"; }
    until_true 60 page || fail "no result page"
    sim key press 28
fi
wait "$peer" || { fail "the register: $(cat "$runs/peer.out")"; show result; }
if [[ "$mode" == en ]]; then
    python3 - "$ledger" <<'PY' || fail "a broken terminal frame"
import json, sys
units = list(map(json.loads, open(sys.argv[1])))
sys.exit(1 if any(u["dir"] == "in" and u.get("frame_ok") is False for u in units) else 0)
PY
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with the retail chain's register ($mode)"
