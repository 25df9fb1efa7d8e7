#!/usr/bin/env bash
# The merchant application with a cash register reached over the LAN: the register peer is a TCP
# server on a loopback port that the configured register address "192.168.001.050":"1197" is
# mapped to (simctl net map); the switch peer takes the purchase (PIN 1234 for the card).
#   lan:     protocol 2 over the LAN: a swipe at idle shows "Connect to ECR"; the register receives
#            the 45-byte card information over TCP, answers ACK and sends the request of 1500; the
#            terminal acknowledges it; PIN 1234; the register receives the 100-byte result ("00",
#            "APPROVED", the switch's amount), answers ACK and receives EOT on the same connection.
#   central: the central mode: a swipe sends exactly the 20-byte handshake "Pos:12345678?" and
#            zeros; the server then sends SSP1126 "395000" on that connection and receives the
#            acknowledgement with field 57 "V1.0.0.0"; nothing was bound on port 1197.
#   lan_app_test.sh REPO BIN_DIR lan|central
set -uo pipefail
repo="${1:?usage: lan_app_test.sh REPO BIN_DIR lan|central}"
bin="$(cd "${2:?usage: lan_app_test.sh REPO BIN_DIR lan|central}" && pwd)"
mode="${3:?usage: lan_app_test.sh REPO BIN_DIR lan|central}"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs lanapp

pan=6037991234567890
track="$pan=2912101123456789"
protocol=2
[[ "$mode" == central ]] && protocol=5

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 460 u8 $protocol      # the register's protocol"
    echo "put F2.DAT 461 u8 1      # over the LAN"
    echo "put F2.DAT 462 text 192.168.001.050  # the register's address and port"
    echo "put F2.DAT 478 text 1197"
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
} >"$runs/set.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/set.txt" "$runs/data" "$runs/data.props" || { echo "FAIL: the data set"; exit 1; }
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
json.dump(s, open(sys.argv[2], "w"))
PY
# A free loopback port for the register's server.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data" --ctl "prop load $runs/data.props" --ctl "net map 192.168.1.50:1197 127.0.0.1:$port" \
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

hexof() { printf '%s' "$1" | od -An -tx1 | tr -d '\n' | sed 's/^ //'; }
if [[ "$mode" == lan ]]; then
    card_info="02 00 40 89 $(hexof $pan) $(printf '00 %.0s' {1..13})03 $(hexof 12345678) 00 03 C2"
    approved="$(hexof APPROVED) $(printf '00 %.0s' {1..8})"
    cat >"$runs/peer.json" <<EOF
{"protocol": 2, "steps": [{"listen": $port, "within_ms": 60000},
  {"expect_frame": {"size": 45, "hex": "$card_info"}, "within_ms": 30000},
  {"control": "06"},
  {"request": {"echo": 90, "amount": "1500"}},
  {"expect_control": "06", "within_ms": 30000},
  {"expect_frame": {"type": "92", "size": 100,
                    "bytes": {"4": "5A 30 30", "11": "$approved", "33": "00 00 00 00 15 00",
                              "51": "$(hexof $pan)", "71": "$(hexof 12345678)"}}, "within_ms": 120000},
  {"control": "06"},
  {"expect_control": "04", "within_ms": 30000}, {"close": 1}]}
EOF
else
    cat >"$runs/peer.json" <<EOF
{"steps": [{"listen": $port, "within_ms": 60000},
  {"expect_handshake": "12345678", "within_ms": 30000},
  {"send": {"3": "395000"}},
  {"expect": {"39": "15", "41": "12345678", "57": "V1.0.0.0"}, "within_ms": 30000}, {"close": 1}]}
EOF
fi
TERMINAL_ROOT="$root" timeout 180 "$bin/registerpeer" "$runs/peer.json" >"$runs/peer.out" 2>&1 &
peer=$!
mark_draw=$(lines "$root/sim/draw.log")
first() { grep -qF '"dir":"in"' "$ledger" 2>/dev/null; }
# A swipe made while the idle screen sets itself up again is dropped with the reader's reset.
for _ in 1 2 3; do
    sim msr swipe "t2=$track"
    until_true 10 first && break
done
drawn "Connect to ECR" || fail "no \"Connect to ECR\""
if [[ "$mode" == lan ]]; then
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
wait "$peer" || { fail "the register: $(cat "$runs/peer.out")"; show "$mode"; }
if [[ "$mode" == central ]]; then
    [[ "$("$bin/simctl" net binds 1197)" == 0 ]] || fail "a listener was bound on port 1197"
else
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
echo "merchantapp with a register over the LAN ($mode)"
