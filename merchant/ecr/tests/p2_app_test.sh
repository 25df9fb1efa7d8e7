#!/usr/bin/env bash
# The merchant application with a protocol-2 cash register on RS232 (medium 3, the register being
# registerpeer on the pty of port 0) and the switch peer (PIN 1234 for the card), one run:
#   1. a purchase: a swipe at idle shows "Fetching Amount" / "From Cash Register" / "Please Wait"
#      (below the status bar equal to golden/fetching_amount.png, shot while the register holds
#      its ACK and the clock stands still); the register
#      receives exactly the 45-byte card information, answers ACK and sends the request of 1500
#      (echo byte 0x5A), which the terminal acknowledges; PIN 1234 on the PIN form; the register
#      receives the 100-byte result: the echo byte, "00", "APPROVED" zero-padded to 16, the switch's
#      amount 1500 as 12 BCD digits, the clear PAN, the terminal id, the trace number as the 0200
#      carried it; after the register's ACK the EOT comes at least 200 ms later;
#   2. a refusal: the same with PIN 9999; the result carries "55", "INCORRECT PIN" and no amount.
# Every terminal frame is checked by the peer (LEN, ETX, LRC) and kept in its ledger.
#   p2_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: p2_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: p2_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/merchant/ecr/tests/register_app.sh"
terminal_runs p2app

pan=6037991234567890
track="$pan=2912101123456789"

register_app_start "put F2.DAT 460 u8 2      # cash-register protocol 2
put F2.DAT 461 u8 3      # on RS232 (port 0)
put F5.DAT 227 u8 0x31   # purchase permitted" --ctl "serial add /dev/ttyAMA2 relay /dev/socket/register"
switch_ledger="$root/sim/switch/ledger.jsonl"

# sale NAME PIN CODE_HEX TEXT_HEX AMOUNT_HEX: one swipe, the register's side run by registerpeer
# in the background, the PIN keyed on the PIN form; 1 when a step failed.
sale() {
    local name=$1 pin=$2 code=$3 text=$4 amount=$5 k codes
    # The first sale's register holds its ACK for 3 s of the terminal's clock, which stands still
    # once the box is drawn: the box is shot before the card information is answered.
    local hold=0
    [[ "$name" == purchase ]] && hold=3000
    p2_sale_script '{"connect": "serial", "port": 0}' "$code" "$text" "$amount" "$hold" >"$runs/$name.json"
    calls_from=$(lines "$root/sim/calls.log")
    register_swipe "$runs/$name.json" drawn "Fetching Amount"
    if ((hold)); then
        sim time freeze
        matches_golden fetching_amount || fail "$name: the box differs from golden/fetching_amount.png"
        sim time real
    fi
    drawn "From Cash Register" || fail "$name: no \"Fetching Amount\" / \"From Cash Register\""
    until_true 60 drawn "Card Holder Only" || { fail "$name: no PIN form"; show "$name"; }
    # Each digit released before the next is pressed (keys): a press held 100 ms of the terminal's
    # clock could still be down when the next press of the same digit came (PIN 9999 on a loaded
    # machine), which swallowed it.
    codes=()
    for k in $(sed 's/./& /g' <<<"$pin"); do codes+=($((k + 1))); done
    mark_draw=$(lines "$root/sim/draw.log")
    keys "${codes[@]}"
    until_true 20 drawn "Card PIN:    $(sed 's/./•/g' <<<"$pin")" || fail "$name: the PIN $pin was not taken"
    keys 28
    # An approved purchase's result page waits for Enter (the merchant copy), while the register
    # still waits or after it is done.
    page() { drawn "Press Enter for Print"; }
    if [[ "$code" == "30 30" ]]; then
        until_true 60 page || fail "$name: no result page"
        keys 28
    fi
    wait "$peer" || { fail "$name: $(cat "$runs/$name.json.out")"; show "$name"; return 1; }
    back() { ready_from "$calls_from"; }
    until_true 30 back || { fail "$name: not idle again"; show "$name"; }
}

sale purchase 1234 "30 30" "$(pad16 APPROVED)" "00 00 00 00 15 00"
# The trace number of the result (bytes 82-84, BCD) is the 0200's.
python3 - "$ledger" "$switch_ledger" <<'PY' || fail "purchase: the result's trace number is not the 0200's"
import json, sys
frames = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("type") == "92"]
reqs = [m for m in map(json.loads, open(sys.argv[2])) if m["dir"] == "in" and m.get("mti") == "0200"]
stan = bytes.fromhex(reqs[0]["fields"]["11"]).decode()
sys.exit(0 if frames and frames[0]["hex"].replace(" ", "")[164:170] == stan else 1)
PY
sale refusal 9999 "35 35" "$(pad16 "INCORRECT PIN")" "00 00 00 00 00 00"

# Every frame sound; each EOT at least 200 ms after the register's ACK of a result.
python3 - "$ledger" <<'PY' || fail "a broken terminal frame, or an EOT sooner than 200 ms after the ACK"
import json, sys
units = list(map(json.loads, open(sys.argv[1])))
if any(u["dir"] == "in" and u.get("frame_ok") is False for u in units):
    sys.exit(1)
acked = None
gaps = []
for i, u in enumerate(units):
    if u["dir"] == "in" and u.get("type") == "92":
        acked = "result"
    elif acked == "result" and u["dir"] == "out" and u["hex"] == "06":
        acked = u["real_ms"]
    elif isinstance(acked, int) and u["dir"] == "in" and u["hex"] == "04":
        gaps.append(u["real_ms"] - acked)
        acked = None
sys.exit(0 if len(gaps) == 2 and min(gaps) >= 200 else 1)
PY

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with a protocol-2 register on RS232: a purchase and a refusal"
