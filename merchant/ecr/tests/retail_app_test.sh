#!/usr/bin/env bash
# The merchant application with the retail chain's cash register (protocol 3, registerpeer on the
# pty of port 0) and the switch peer (PIN 1234 for the card), one run in the terminal's language:
#   en: a swipe at idle shows "Fetching Amount"; the register receives exactly the 37-byte card
#       information (clear PAN, no terminal id), answers ACK and sends a request of 1500 with two
#       items, which the terminal acknowledges; the form "Transaction Type" offers "Purchase" and
#       "Payment Service" (equal to golden/retail_choice-en.png and, after Down,
#       golden/retail_service-en.png); Up and Enter take the purchase, PIN
#       1234; the register receives the 88-byte result: the echo byte, "00", "APPROVED", the
#       request's amount in bytes 33-40, the clear PAN, the terminal id, no RRN; after its ACK,
#       EOT;
#   fa: the same up to the form, in Persian (golden/retail_choice-fa.png, retail_service-fa.png).
# Every terminal frame is checked by the peer (LEN, ETX, LRC) and kept in its ledger.
#   retail_app_test.sh REPO BIN_DIR [en|fa]
set -uo pipefail
repo="${1:?usage: retail_app_test.sh REPO BIN_DIR [en|fa]}"
bin="$(cd "${2:?usage: retail_app_test.sh REPO BIN_DIR [en|fa]}" && pwd)"
mode="${3:-en}"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/merchant/ecr/tests/register_app.sh"
terminal_runs retailapp

pan=6037991234567890
track="$pan=2912101123456789"

settings="put F2.DAT 460 u8 3      # the retail chain's register
put F2.DAT 461 u8 3      # on RS232 (port 0)
put F5.DAT 227 u8 0x31   # purchase permitted"
[[ "$mode" == fa ]] && settings+=$'\nput F2.DAT 656 u8 0       # language: Persian'
register_app_start "$settings" --ctl "serial add /dev/ttyAMA2 relay /dev/socket/register"

card_info="02 00 32 89 $(hexof $pan) $(printf '00 %.0s' {1..13})03 00 03 B8"
items='["A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0", "A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1"]'
if [[ "$mode" == fa ]]; then
    tail_steps='{"close": 1}'
else
    tail_steps='{"expect_frame": {"type": "92", "size": 88,
                    "bytes": {"4": "5A 30 30", "11": "'"$(pad16 APPROVED)"'", "33": "00 00 00 00 00 00 15 00 00 00 00 00 00 00 00 00 00 01",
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
card_read() { grep -qF '"type":"89"' "$ledger" 2>/dev/null; }
register_swipe "$runs/peer.json" card_read
[[ "$mode" == fa ]] || { drawn "Fetching Amount" && drawn "From Cash Register"; } ||
    fail "no \"Fetching Amount\" / \"From Cash Register\""
matches_golden "retail_choice-$mode" || { fail "the transaction-kind form differs from golden/retail_choice-$mode.png"; show form; }
sim key press 108  # Down: the second choice
matches_golden "retail_service-$mode" || { fail "the second choice differs from golden/retail_service-$mode.png"; show form; }
if [[ "$mode" == en ]]; then
    # Up, then Enter once "Purchase" is drawn again (each key released at once: an Enter sent
    # while Up was still held was taken on the second choice under load).
    mark_draw=$(lines "$root/sim/draw.log")
    sim key press 103 0  # Up
    purchase_drawn() { drawn "Purchase"; }
    until_true 10 purchase_drawn || fail "Up did not bring back \"Purchase\""
    sim key press 28 0  # "Purchase"
    pin_and_result
fi
wait "$peer" || { fail "the register: $(cat "$runs/peer.json.out")"; show result; }
[[ "$mode" == fa ]] || frames_sound || fail "a broken terminal frame"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with the retail chain's register ($mode)"
