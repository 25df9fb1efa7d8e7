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
source "$repo/merchant/ecr/tests/register_app.sh"
terminal_runs lanapp

pan=6037991234567890
track="$pan=2912101123456789"
protocol=2
[[ "$mode" == central ]] && protocol=5

# A free loopback port for the register's server.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
register_app_start "put F2.DAT 460 u8 $protocol      # the register's protocol
put F2.DAT 461 u8 1      # over the LAN
put F2.DAT 462 text 192.168.001.050  # the register's address and port
put F2.DAT 478 text 1197
put F5.DAT 227 u8 0x31   # purchase permitted" --ctl "net map 192.168.1.50:1197 127.0.0.1:$port"
if [[ "$mode" == lan ]]; then
    p2_sale_script "{\"listen\": $port, \"within_ms\": 60000}" "30 30" "$(pad16 APPROVED)" "00 00 00 00 15 00" \
        >"$runs/peer.json"
else
    cat >"$runs/peer.json" <<EOF
{"steps": [{"listen": $port, "within_ms": 60000},
  {"expect_handshake": "12345678", "within_ms": 30000},
  {"send": {"3": "395000"}},
  {"expect": {"39": "15", "41": "12345678", "57": "V1.0.0.0"}, "within_ms": 30000}, {"close": 1}]}
EOF
fi
first() { grep -qF '"dir":"in"' "$ledger" 2>/dev/null; }
register_swipe "$runs/peer.json" first
until_true 30 drawn "Connect to ECR" || fail "no \"Connect to ECR\""
[[ "$mode" == lan ]] && pin_and_result
wait "$peer" || { fail "the register: $(cat "$runs/peer.json.out")"; show "$mode"; }
if [[ "$mode" == central ]]; then
    [[ "$("$bin/simctl" net binds 1197)" == 0 ]] || fail "a listener was bound on port 1197"
else
    frames_sound || fail "a broken terminal frame"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with a register over the LAN ($mode)"
