#!/usr/bin/env bash
# The merchant application with an SSP1126 register on the LAN (protocol 4, medium 1, the register
# being registerpeer on the terminal's port 1197) and the switch peer (PIN 1234 for the card), a
# card-first purchase end to end:
#   1. the register's "000000" with sub-type "100" is acknowledged "15" and "Swipe Card" is shown;
#   2. after the swipe the register receives the card data "000003" with the plain purchase
#      offered ("0*Purchase*") and acknowledges it; "Waiting For Amount" is shown;
#   3. the register's amount message ("200": 15000, its terminal id, reference REF-77, version
#      2.5) is acknowledged "15"; PIN 1234 on the PIN form;
#   4. the switch receives one 0200 of 15000 and approves; the register receives "000008" with
#      "00" and the amount 15000 in field 54, acknowledges, and receives the end of exchange "17".
# Then a payment service ordered by the register (the plain service S1 of the payment tests):
#   5. the register's "600000" with sub-type "100" is acknowledged "15"; "Swipe Card" under
#      "Payment Service"; after the swipe the service menu, "Charity", "S1", "77" for A, "Three"
#      for B; the amount step asks the register: card data "600003" with "0*Enter Amount*";
#   6. the register acknowledges and sends its amount ("200": 125000, one share 125000); the
#      terminal shows "Amount:" / "125000 IRR" / "Confirm Amount"; Enter, PIN 1234;
#   7. the switch receives a 0200 "600000" of 125000 with field 48 "Service=1234@A=77@B=3@"; the
#      register's ledger holds the terminal's result "000008" with "00" and 125000 in field 54,
#      and after its acknowledgement the end of exchange "17".
#   ssp1126_purchase_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: ssp1126_purchase_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: ssp1126_purchase_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
source "$repo/merchant/payment/tests/service_s1.sh"
terminal_runs ssppurchase

pan=6037991234567890
track="$pan=2912101123456789"
{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 460 u8 4      # cash-register protocol SSP1126"
    echo "put F2.DAT 461 u8 1      # on the LAN"
    echo "put F2.DAT 486 text 192.168.001.020   # the terminal's own address"
    for b in 573 574 575 576 577 578 579 580 581 582; do echo "put F2.DAT $b u8 1"; done
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    echo "put F5.DAT 231 u8 0x31   # payment services permitted"
    service_s1
} >"$runs/set.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/set.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: the data set"; exit 1; }
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
json.dump(s, open(sys.argv[2], "w"))
PY

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" --ctl "prop load $runs/data.props" --switch-script "$runs/switch.json" 2>"$runs/start.err")"
status=$?
root="$(tail -n 1 <<<"$out")"
if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
    echo "FAIL: scripts/terminal ended with $status: $(cat "$runs/start.err")"
    exit 1
fi
roots+=("$root")
export TERMINAL_ROOT="$root"
ledger="$root/sim/register/ledger.jsonl"
switch_ledger="$root/sim/switch/ledger.jsonl"

sim() { "$bin/simctl" "$@" >/dev/null; }
drawn() { grep -qF "\"$1\"" "$root/sim/draw.log" 2>/dev/null; }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    grep -F ' text ' "$root/sim/draw.log" 2>/dev/null | grep -v 't1#3' | tail -n 15
    tail -n 8 "$ledger" 2>/dev/null
}
ready() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
until_true 90 ready || { fail "no ready and idle state"; show start; exit 1; }

cat >"$runs/purchase.json" <<'EOF2'
{"steps": [{"connect": 1}, {"send": {"3": "000000", "46": "100"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000003", "57": "0*Purchase*", "41": "12345678"}, "within_ms": 60000},
  {"send": {"3": "000004"}},
  {"expect_none_ms": 500},
  {"send": {"3": "000000", "46": "200", "4": "000000015000", "41": "12345678", "56": "REF-77", "57": "2.5"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00", "54": "15000"}, "within_ms": 120000},
  {"send": {"3": "000004"}},
  {"expect": {"39": "17"}, "within_ms": 30000}, {"close": 1}]}
EOF2
timeout 240 "$bin/registerpeer" "$runs/purchase.json" >"$runs/purchase.out" 2>&1 &
peer=$!
if until_true 60 drawn "Swipe Card"; then
    # A swipe made while the screen sets itself up again is dropped with the reader's reset.
    for _ in 1 2 3; do
        sim msr swipe "t2=$track"
        until_true 10 drawn "Waiting For Amount" && break
    done
    drawn "Waiting For Amount" || { fail "no \"Waiting For Amount\" after the swipe"; show swipe; }
    if until_true 60 drawn "Card Holder Only"; then
        for k in 1 2 3 4; do
            sim key press $((k + 1)) 0
            sleep 0.2
        done
        sim key press 28
        page() { drawn "Press Enter for Print"; }
        until_true 60 page && sim key press 28
    else
        fail "no PIN form"
        show pin
    fi
else
    fail "no \"Swipe Card\""
    show order
fi
wait "$peer" || { fail "register: $(cat "$runs/purchase.out")"; show purchase; }
python3 - "$switch_ledger" <<'PY' || fail "the switch did not see one 0200 of 15000"
import json, sys
reqs = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
sys.exit(0 if len(reqs) == 1 and bytes.fromhex(reqs[0]["fields"]["4"]).decode() == "000000015000" else 1)
PY

# ---- The payment service ordered by the register.
lines() { wc -l <"$1" 2>/dev/null || echo 0; }
# drawn_since MARK TEXT: TEXT drawn after draw-log line MARK.
drawn_since() { tail -n +"$(($1 + 1))" "$root/sim/draw.log" 2>/dev/null | grep -qF "\"$2\""; }
# typed KEY TEXT [KEY TEXT...]: each key once the text the one before drew is there.
typed() {
    local mark
    while (($# >= 2)); do
        mark=$(lines "$root/sim/draw.log")
        sim key press "$1"
        until_true 10 drawn_since "$mark" "$2" || { fail "key $1 drew no \"$2\""; return 1; }
        shift 2
    done
}
# choose MARK LABEL: the digit key of the menu row "N. LABEL" drawn since MARK.
choose() {
    local d=""
    row() { d=$(tail -n +"$(($1 + 1))" "$root/sim/draw.log" | sed -n "s/.*\"\([0-9]\)\. \{0,1\}$2\".*/\1/p" | tail -n 1); [[ -n "$d" ]]; }
    until_true 20 row "$1" "$2" || { fail "no \"$2\" row"; return 1; }
    sim key press $((d + 1))
}
# The purchase's session over: the terminal's last state is the idle one.
idle_now() { grep -a "merchantapp state(" "$root/sim/calls.log" | tail -n 1 | grep -qF "state(2, 1, 1, 0)"; }
until_true 60 idle_now || fail "not idle after the purchase"
mark=$(lines "$root/sim/draw.log")
reg_mark=$(lines "$ledger")
cat >"$runs/service.json" <<'EOF2'
{"steps": [{"connect": 1}, {"send": {"3": "600000", "46": "100"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "600003", "57": "0*Enter Amount*"}, "within_ms": 120000},
  {"send": {"3": "000004"}},
  {"expect_none_ms": 500},
  {"send": {"3": "600000", "46": "200", "4": "000000125000", "47": "125000,"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00", "54": "125000"}, "within_ms": 120000},
  {"send": {"3": "000004"}},
  {"expect": {"39": "17"}, "within_ms": 30000}, {"close": 1}]}
EOF2
timeout 240 "$bin/registerpeer" "$runs/service.json" >"$runs/service.out" 2>&1 &
peer=$!
if until_true 60 drawn_since "$mark" "Payment Service" && until_true 10 drawn_since "$mark" "Swipe Card"; then
    mark=$(lines "$root/sim/draw.log")
    for _ in 1 2 3; do
        sim msr swipe "t2=$track"
        until_true 10 drawn_since "$mark" "1. Charity" && break
    done
    if choose "$mark" Charity && choose "$mark" S1 && until_true 20 drawn_since "$mark" "Enter A" &&
        typed 8 7 8 77 28 "Pick B" 108 Three; then
        mark=$(lines "$root/sim/draw.log")
        sim key press 28
        if until_true 60 drawn_since "$mark" "Confirm Amount" && drawn_since "$mark" "125000 IRR"; then
            mark=$(lines "$root/sim/draw.log")
            sim key press 28
            if until_true 30 drawn_since "$mark" "Card Holder Only"; then
                typed 2 "Card PIN:    •---" 3 "Card PIN:    ••--" 4 "Card PIN:    •••-" 5 "Card PIN:    ••••" &&
                    sim key press 28
            else
                fail "service: no PIN form after the register's amount"
                show service-pin
            fi
        else
            fail "service: no \"Confirm Amount\" of \"125000 IRR\""
            show service-amount
        fi
    else
        show service-walk
    fi
else
    fail "service: no \"Swipe Card\" under \"Payment Service\""
    show service-order
fi
# The result boxes and receipt pages wait for a key.
peer_done() { ! alive "$peer"; }
for _ in $(seq 1 20); do
    until_true 2 peer_done && break
    sim key press 28
done
wait "$peer" || { fail "service: register: $(cat "$runs/service.out")"; show service; }
python3 - "$switch_ledger" <<'PY' || fail "service: the switch did not see the payment's 0200"
import json, sys
reqs = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
f = {k: bytes.fromhex(v).decode("latin-1") for k, v in reqs[-1]["fields"].items() if isinstance(v, str)} if reqs else {}
ok = len(reqs) == 2 and f.get("3") == "600000" and f.get("4") == "000000125000" and f.get("48") == "Service=1234@A=77@B=3@"
sys.exit(0 if ok else "0200s %d, the last %s" % (len(reqs), f))
PY

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with an SSP1126 register on the LAN: a card-first purchase, a payment service ordered by the register"
