#!/usr/bin/env bash
# The merchant application with an SSP1126 register on the LAN (protocol 4, medium 1, the register
# being registerpeer on the terminal's port 1197) and the switch peer (PIN 1234 for the card), a
# card-first purchase end to end, a payment service and the QR orders:
#   1. the register's "000000" with sub-type "100" is acknowledged "15" and "Swipe Card" is shown;
#      another host connecting then (the session open) is refused: its connection closed without
#      a word, the refusal in the call log, and the purchase goes on with the register alone;
#   2. after the swipe the register receives the card data "000003" with the plain purchase
#      offered ("0*Purchase*") and acknowledges it; "Waiting For Amount" is shown;
#   3. the register's amount message ("200": 15000, its terminal id, reference REF-77, version
#      2.5) is acknowledged "15"; PIN 1234 on the PIN form;
#   4. the switch receives one 0200 of 15000 (the data set's type-14 service makes it that
#      service's payment, "600000", "Service=1001@tlv=" and the request's hex; the reference in
#      field 47) and approves; with the result handshake (byte 550) the register receives "000008"
#      with "00" and the amount 15000 in field 54 while the reversal is still stored, confirms 5 s
#      later, and receives the end of exchange "17"; then the reversal is gone, the sale journalled
#      (kind 11) and advised;
#   4a. the register refuses the approval (result 5): "12" follows, the failure receipt, nothing
#      journalled, the reversal kept (its 0420 precedes the next 0200); reference "R1" in field 47;
#   4b. the register never confirms: after the terminal's wait the sale stands, its customer
#      receipt noting "*No Confirmation.Refer to Admin*";
#   5. the register's classic payment service of S7 (id 7000, one kind-8 parameter): the service
#      menu after the swipe, the amount request as card data, the register's total 3000 shared
#      1000 and 2000 confirmed and paid with its reference and shares, the register's result
#      acknowledged, the end of exchange and no cancel after it;
#   6. the QR orders against the QR payment host: "910000" gives the QR ID, "920000" pays it (the
#      paid result with the payer's number, the settled record in F27.DAT), "930000" of an unknown
#      ID inquires without an amount;
#   7. a second terminal without the type-14 service and with the buy type "Seg A" (code "12",
#      parameter flag '1'): purchase type "12" opens the parameter form, "77" typed there gives
#      field 48 "BT=12;BP=77", and the journal record keeps "Seg A".
#   ssp1126_purchase_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: ssp1126_purchase_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: ssp1126_purchase_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs ssppurchase

pan=6037991234567890
track="$pan=2912101123456789"
{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F2.DAT 460 u8 4      # cash-register protocol SSP1126"
    echo "put F2.DAT 461 u8 1      # on the LAN"
    echo "put F2.DAT 486 text 192.168.001.020   # the terminal's own address"
    echo "put F2.DAT 550 u8 1      # the register confirms each result (result handshake)"
    for b in 573 574 575 576 577 578 579 580 581 582; do echo "put F2.DAT $b u8 1"; done
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    echo "put F5.DAT 231 u8 0x31   # payment services permitted"
    # The second service ("Donation" of the group "Charity") becomes S7: id 7000, type 0, its
    # amount asked, one kind-8 parameter "T" (the register's amounts, F10.DAT record 2).
    echo "put F9V2.DAT 96 le32 7000"
    echo "put F9V2.DAT 100 text S7"
    echo "put F9V2.DAT 128 hex 00000000000000000000000000"
    echo "put F9V2.DAT 141 u8 0"
    echo "put F9V2.DAT 148 text 01"
    python3 -c 'import struct
r = bytearray(132); r[0:7] = b"SVER_1\0"
for off, data in ((20, bytes([1])), (21, b"T"), (41, b"Enter T"), (61, bytes([8])), (63, b"10"), (65, b"01"),
                  (88, struct.pack("<I", 7000))):
    r[off:off + len(data)] = data
print("put F10.DAT 132 hex " + r.hex())'
    # One QR provider, the register's QR orders use it: "QR1" shows the QR (type 1, display mode
    # 1, kind 1, 30 s).
    echo "file F26.DAT 92 SVER_1"
    echo "put F26.DAT 20 text QR1"
    echo "put F26.DAT 37 text QR1"
    for f in 56:1 60:1 72:1 80:30 88:2; do echo "put F26.DAT ${f%%:*} le32 ${f#*:}"; done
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
drawn_since() { tail -n +"$(($1 + 1))" "$root/sim/draw.log" 2>/dev/null | grep -F "$2" >/dev/null; }
# pin_keyed: PIN 1234 on the PIN form, taken when the form shows its four dots, and Enter.
pin_keyed() {
    local m
    m=$(wc -l <"$root/sim/draw.log")
    keys 2 3 4 5
    until_true 20 drawn_since "$m" "Card PIN:    ••••" || fail "the PIN 1234 was not taken"
    keys 28
}
# pages_done: Enter on each receipt page drawn since draw-log line $m; true once the register's
# peer ($peer) has ended.
pages_done() {
    alive "$peer" || return 0
    if drawn_since "$m" "Press Enter for Print"; then
        m=$(wc -l <"$root/sim/draw.log")
        keys 28
    fi
    return 1
}
# register_holds F3 F39: the register's ledger holds more terminal messages of field 3 F3 and
# field 39 F39 than it did at the last mark_register.
register_count() { grep '"dir": *"in"' "$ledger" 2>/dev/null | grep "\"3\": *\"$1\"" | grep -c "\"39\": *\"$2\""; }
mark_register() { reg_mark=$(register_count "$1" "$2"); }
register_holds() { (($(register_count "$1" "$2") > ${reg_mark:-0})); }
until_true 90 ready || { fail "no ready and idle state"; show start; exit 1; }

cat >"$runs/purchase.json" <<'EOF2'
{"steps": [{"connect": 1}, {"send": {"3": "000000", "46": "100"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"second": {"3": "000000", "46": "100"}, "within_ms": 30000},
  {"expect": {"3": "000003", "57": "0*Purchase*", "41": "12345678"}, "within_ms": 60000},
  {"send": {"3": "000004"}},
  {"expect_none_ms": 500},
  {"send": {"3": "000000", "46": "200", "4": "000000015000", "41": "12345678", "56": "REF-77", "57": "2.5"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00", "54": "15000"}, "within_ms": 120000},
  {"delay_ms": 5000},
  {"send": {"3": "000004"}},
  {"expect": {"39": "17"}, "within_ms": 30000}, {"close": 1}]}
EOF2
timeout 240 "$bin/registerpeer" "$runs/purchase.json" >"$runs/purchase.out" 2>&1 &
peer=$!
if until_true 60 drawn "Swipe Card"; then
    # A swipe made while the screen sets itself up again is dropped with the reader's reset: swipe
    # swipes again then.
    swipe "$track" && until_true 60 drawn "Waiting For Amount" ||
        { fail "no \"Waiting For Amount\" after the swipe"; show swipe; }
    if until_true 60 drawn "Card Holder Only"; then
        pin_keyed
        # The result handshake: the register holds "00" (5 s before it confirms) while the
        # request's reversal is still stored; the confirmation removes it.
        if until_true 60 register_holds 000008 00; then
            [[ -e "$root/data/F33V2.DAT" ]] || fail "handshake: the reversal was removed before the register had \"00\""
        else
            fail "handshake: no \"00\" to the register"
        fi
        page() { drawn "Press Enter for Print"; }
        until_true 60 page && keys 28
    else
        fail "no PIN form"
        show pin
    fi
else
    fail "no \"Swipe Card\""
    show order
fi
wait "$peer" || { fail "register: $(cat "$runs/purchase.out")"; show purchase; }
grep 'SSP1126LanRefuse(' "$root/sim/calls.log" | grep -F 'a session is open' >/dev/null ||
    fail "no refusal of the second host in the call log"
# The data set's type-14 service (id 1001) makes the register's purchase a payment of that service:
# field 3 "600000", field 48 "Service=1001@tlv=" and the register's request as hex text; the
# register's reference data in field 47.
python3 - "$switch_ledger" <<'PY' || fail "the switch did not see one 0200 of 15000 as the service's payment"
import json, re, sys
reqs = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
if len(reqs) != 1:
    sys.exit("%d 0200" % len(reqs))
t = {k: bytes.fromhex(v).decode("latin-1") for k, v in reqs[0]["fields"].items() if isinstance(v, str)}
if t.get("4") != "000000015000" or t.get("3") != "600000" or t.get("47") != "@SSPRF=REF-77" or \
        not re.fullmatch(r"Service=1001@tlv=([0-9A-F]{2})*", t.get("48", "")):
    sys.exit("fields 3 %r, 4 %r, 47 %r, 48 %r" % (t.get("3"), t.get("4"), t.get("47"), t.get("48")))
print("note: field 48 of the register's purchase: " + t["48"])
PY

# After the confirmed approval: the reversal removed, the sale journalled as a register purchase
# (kind 11) and its advice sent.
[[ ! -e "$root/data/F33V2.DAT" ]] || fail "handshake: the reversal is still stored after the confirmation"
journal_count() { "$bin/posdat" "$root/data/F36V2.DAT" 2>/dev/null | sed -n 's/.*, count \([0-9]*\),.*/\1/p'; }
"$bin/posdat" "$root/data/F36V2.DAT" >"$runs/journal1.txt" 2>&1
[[ "$(journal_count)" == 1 ]] && grep -qE '^ +receiptVariant +11$' "$runs/journal1.txt" ||
    { fail "the confirmed sale is not journalled as one register purchase"; cat "$runs/journal1.txt"; }
advices() { grep -c '"dir":"in".*"mti":"0220"' "$switch_ledger"; }
advised() { (($(advices) >= 1)); }
until_true 30 advised || fail "no 0220 of the confirmed sale"

# switch_in: the MTIs the switch received, one a line, in order.
switch_in() { python3 -c 'import json, sys
for m in map(json.loads, open(sys.argv[1])):
    if m["dir"] == "in": print(m.get("mti"))' "$switch_ledger"; }
# The printed texts after call-log line $1, one a line.
printed_since() {
    python3 - "$root/sim/calls.log" "$1" <<'PY'
import re, sys
for n, line in enumerate(open(sys.argv[1], encoding="utf-8", errors="replace"), 1):
    m = re.search(r" merchantapp prn\.text\((.*)\) = ", line)
    if n > int(sys.argv[2]) and m:
        print(bytes.fromhex(m.group(1)).decode("cp1256", errors="replace"))
PY
}
# ssp_sale NAME REF REPLY...: the register's purchase command, the swipe and PIN 1234, then the
# register's REPLY steps (JSON) after it has read "00"; every receipt page is passed with Enter
# until the register's script ends. Without a reply the clock runs 20 times faster once "00" is
# read, past the terminal's wait for the confirmation.
ssp_sale() {
    local name=$1 ref=$2 replies=$3 m i
    cat >"$runs/$name.json" <<EOF2
{"steps": [{"connect": 1}, {"send": {"3": "000000", "46": "100"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000003", "57": "0*Purchase*"}, "within_ms": 60000},
  {"send": {"3": "000004"}},
  {"expect_none_ms": 500},
  {"send": {"3": "000000", "46": "200", "4": "000000015000", "41": "12345678", "56": "$ref", "57": "2.5"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00"}, "within_ms": 120000},
  $replies, {"close": 1}]}
EOF2
    mark_register 000008 00
    m=$(wc -l <"$root/sim/draw.log")
    timeout 240 "$bin/registerpeer" "$runs/$name.json" >"$runs/$name.out" 2>&1 &
    peer=$!
    until_true 60 drawn_since "$m" "Swipe Card" || { fail "$name: no \"Swipe Card\""; show "$name"; }
    swipe "$track" && until_true 60 drawn_since "$m" "Waiting For Amount"
    if until_true 60 drawn_since "$m" "Card Holder Only"; then
        pin_keyed
        if [[ "$replies" != *'"send"'* ]]; then
            until_true 60 register_holds 000008 00 && sim time rate 20
        fi
        m=$(wc -l <"$root/sim/draw.log")
        until_true 60 pages_done
    else
        fail "$name: no PIN form"
        show "$name"
    fi
    wait "$peer" || { fail "$name register: $(cat "$runs/$name.out")"; show "$name"; }
    sim time real
}

# The register refuses the approval (result 5): it then hears "12"; the failure receipt
# ("Purchase") is printed, nothing more is journalled, the reversal stays and goes to the switch
# (0420) before the next request. The register's reference data "R1" goes in field 47.
pages=$(wc -l <"$root/sim/calls.log")
ssp_sale refused R1 '{"send": {"3": "000005"}}, {"expect": {"39": "17"}, "within_ms": 30000},
  {"expect": {"39": "12"}, "within_ms": 60000}, {"send": {"3": "000004"}},
  {"expect": {"39": "17"}, "within_ms": 30000}'
python3 - "$switch_ledger" <<'PY' || fail "refused: the 0200 does not carry the reference \"@SSPRF=R1\""
import json, sys
reqs = [m["fields"] for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
sys.exit(0 if len(reqs) == 2 and bytes.fromhex(reqs[-1].get("47", "")).decode() == "@SSPRF=R1" else 1)
PY
# The failure receipt follows the register's exchange (after the failure's display).
failure_printed() { printed_since "$pages" >"$runs/refused.paper"; grep -qF "Purchase" "$runs/refused.paper"; }
until_true 30 failure_printed && ! grep -qF "Customer Receipt" "$runs/refused.paper" ||
    { fail "refused: not the failure receipt"; cat "$runs/refused.paper"; }
[[ "$(journal_count)" == 1 ]] || fail "refused: the journal holds $(journal_count) records"
[[ -e "$root/data/F33V2.DAT" ]] || fail "refused: the purchase's reversal is not kept"

# The register's confirmation missing: the terminal waits for it, then the sale stands (journalled)
# with "*No Confirmation.Refer to Admin*" on the customer receipt. The refused purchase's 0420 went
# out before this sale's 0200.
pages=$(wc -l <"$root/sim/calls.log")
ssp_sale unconfirmed REF-78 '{"expect": {"39": "17"}, "within_ms": 120000}'
# The receipt and the record follow the register's end of exchange.
noted() { printed_since "$pages" >"$runs/unconfirmed.paper"; grep -qF "*No Confirmation.Refer to Admin*" "$runs/unconfirmed.paper"; }
until_true 30 noted || { fail "unconfirmed: no note on the customer receipt"; cat "$runs/unconfirmed.paper"; }
two_records() { [[ "$(journal_count)" == 2 ]]; }
until_true 30 two_records || fail "unconfirmed: the journal holds $(journal_count) records"
[[ "$(switch_in | grep -E '^0(200|420)$' | tail -n 3 | tr '\n' ' ')" == "0200 0420 0200 " ]] ||
    fail "the refused purchase's 0420 not before the next 0200: $(switch_in | tr '\n' ' ')"

# The register's payment service (classic): "600000" with "100": "15" and "Swipe Card" under
# "Payment Service"; after the swipe the service menu, "Charity", S7; the amount request goes to
# the register as card data "600003" with "0*Enter Amount*", acknowledged; "wait for recieve" /
# "Amount"; the register's amounts ("200": 3000 shared 1000 and 2000, reference REF-77): "Amount:",
# "3000 IRR", "Confirm Amount"; Enter and the PIN; the switch gets the 0200 of 3000 with the
# reference and the shares; the register receives "000008" with "00", acknowledges, receives "17"
# and nothing more (no cancel after the reported approval).
mark=$(wc -l <"$root/sim/draw.log")
cat >"$runs/service.json" <<'EOF2'
{"steps": [{"connect": 1}, {"send": {"3": "600000", "46": "100"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "600003", "57": "0*Enter Amount*", "41": "12345678"}, "within_ms": 120000},
  {"send": {"3": "000004"}},
  {"expect_none_ms": 500},
  {"send": {"3": "600000", "46": "200", "4": "3000", "47": "1000,2000,|,3,4,", "56": "REF-77"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00"}, "within_ms": 120000},
  {"send": {"3": "000004"}},
  {"expect": {"39": "17"}, "within_ms": 30000}, {"expect_none_ms": 2000}, {"close": 1}]}
EOF2
timeout 240 "$bin/registerpeer" "$runs/service.json" >"$runs/service.out" 2>&1 &
peer=$!
service_flow() {
    until_true 60 drawn_since "$mark" "Swipe Card" && drawn_since "$mark" "Payment Service" ||
        { fail "service: no \"Swipe Card\" under \"Payment Service\""; return; }
    local m
    m=$(wc -l <"$root/sim/draw.log")
    swipe "$track" && until_true 60 drawn_since "$m" "1. Charity" || { fail "service: no service menu after the swipe"; return; }
    m=$(wc -l <"$root/sim/draw.log")
    keys 2   # "1": Charity
    until_true 20 drawn_since "$m" "1. S7" || { fail "service: S7 not offered"; return; }
    keys 2   # "1": S7
    until_true 60 drawn_since "$m" "wait for recieve" && drawn_since "$m" "Amount" ||
        { fail "service: no \"wait for recieve\" / \"Amount\""; return; }
    until_true 60 drawn_since "$m" "Confirm Amount" || { fail "service: no \"Confirm Amount\""; return; }
    # The page's lines may still be drawn after its title: both are awaited.
    confirmation_drawn() { drawn_since "$m" "3000 IRR" && drawn_since "$m" "Amount:"; }
    until_true 10 confirmation_drawn || fail "service: the confirmation lacks \"3000 IRR\""
    keys 28
    until_true 60 drawn_since "$m" "Card Holder Only" || { fail "service: no PIN form"; return; }
    pin_keyed
    # The receipt's page: Enter once it asks for it, until the register's exchange is over.
    m=$(wc -l <"$root/sim/draw.log")
    until_true 60 pages_done
}
service_flow
wait "$peer" || { fail "service register: $(cat "$runs/service.out")"; show service; }
python3 - "$switch_ledger" <<'PY' || fail "the switch did not see the service's 0200 of 3000 with the reference and the shares"
import json, sys
reqs = [m["fields"] for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
t = {k: bytes.fromhex(v).decode("latin-1") for k, v in reqs[-1].items() if isinstance(v, str)}
sys.exit(0 if len(reqs) == 4 and t.get("4") == "000000003000" and t.get("47") == "@SSPRF=REF-77" and
         t.get("48") == "Service=7000@T=1000,2000@" else 1)
PY

# The register's QR orders against the QR payment host (a second switch peer, "switch-qr", now
# behind the host address): "910000" of 1500 gives the QR ID ("910003", field 57) built with the
# serial the next request carries; "920000" of that ID sends the QR request, keeps an awaiting
# record in F27.DAT, shows the QR and inquires: paid, the register gets "000008" with "00" and the
# payer's number in field 62; "930000" of an unknown ID sends an inquiry with an empty field 4.
qr_ledger="$root/sim/switch-qr/ledger.jsonl"
printf '%s\n' '{"qr": {"pending": 1, "payer": "09121234567"}}' >"$runs/qr.json"
"$bin/switchpeer" --name switch-qr --script "$runs/qr.json" >"$runs/qr.out" 2>&1 &
qr_ports() { [[ -s "$root/sim/switch-qr/ports" ]]; }
until_true 10 qr_ports || fail "the QR host did not start: $(cat "$runs/qr.out")"
sim net map 192.168.1.10:8000 "127.0.0.1:$(awk '$1 == "lan" { print $2 }' "$root/sim/switch-qr/ports")"
# register_got FIELD=VALUE...: the fields of the register's last received message holding these,
# as JSON ("" when none).
register_got() {
    python3 - "$ledger" "$@" <<'PY'
import json, sys
got = [m.get("fields", {}) for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in"]
want = dict(a.split("=", 1) for a in sys.argv[2:])
hits = [f for f in got if all(f.get(k) == v for k, v in want.items())]
print(json.dumps(hits[-1]) if hits else "")
PY
}
# qr_requests MTI: the QR host's requests of that MTI, one JSON line of texts each.
qr_requests() {
    python3 - "$qr_ledger" "$1" <<'PY'
import json, sys
for m in map(json.loads, open(sys.argv[1])):
    if m["dir"] == "in" and m.get("mti") == sys.argv[2]:
        print(json.dumps({k: bytes.fromhex(v).decode("latin-1") for k, v in m["fields"].items() if isinstance(v, str)}))
PY
}
register() {
    printf '%s\n' "$2" >"$runs/$1.json"
    timeout 180 "$bin/registerpeer" "$runs/$1.json" >"$runs/$1.out" 2>&1 || { fail "$1: $(cat "$runs/$1.out")"; show "$1"; }
}
sim time rate 10
register qr-id '{"steps": [{"connect": 1}, {"send": {"3": "910000", "4": "000000001500"}},
  {"expect": {"39": "15"}, "within_ms": 30000}, {"expect": {"3": "910003", "41": "12345678"}, "within_ms": 60000},
  {"close": 1}]}'
qr_id="$(register_got 3=910003 | python3 -c 'import json, sys; print(json.loads(sys.stdin.read() or "{}").get("57", ""))')"
[[ "$qr_id" =~ ^12345678[1-9][0-9]*20[0-9]{10}$ ]] || fail "QR ID \"$qr_id\" is not the terminal id, a serial, \"20\" and the clock"
register qr-pay '{"auto_ack": true, "steps": [{"connect": 1}, {"send": {"3": "920000", "48": "'"$qr_id"'"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00", "54": "000000001500", "62": "09121234567"}, "within_ms": 600000}, {"close": 1}]}'
qr_requests 0200 >"$runs/qr-0200.jsonl"
qr_requests 0100 >"$runs/qr-0100.jsonl"
python3 - "$qr_id" "$runs/qr-0200.jsonl" "$runs/qr-0100.jsonl" <<'PY' ||
import json, sys
qr_id = sys.argv[1]
pays, asks = ([json.loads(l) for l in open(f)] for f in sys.argv[2:])
ok = len(pays) == 1 and pays[0]["3"] == "910000" and pays[0]["4"] == "000000001500" and \
    pays[0]["48"].startswith(qr_id + ";") and qr_id[8:].startswith(str(int(pays[0]["11"])) + "20") and \
    len(asks) == 2 and all(a["48"].startswith(qr_id + ";") for a in asks)
sys.exit(0 if ok else "0200 %s, 0100 %s" % (pays, asks))
PY
    fail "QR payment: the host did not get one request of the ID (with the ID's serial) and its two inquiries"
# The QR's record in F27.DAT, settled by the paid inquiry (written once the register has its
# result: waited for, bounded).
qr_settled() {
    "$bin/posdat" "$root/data/F27.DAT" >"$runs/f27.txt" 2>&1
    grep -q "serial *\"$qr_id\"" "$runs/f27.txt" && grep -q 'state *0$' "$runs/f27.txt" &&
        grep -q '1 record' "$runs/f27.txt"
}
until_true 30 qr_settled || { fail "F27.DAT does not hold the settled record of $qr_id"; cat "$runs/f27.txt"; }
# The inquiry of an ID the host never saw: its 0100 carries no amount (twelve zeros).
register qr-inquiry '{"steps": [{"connect": 1}, {"send": {"3": "930000", "48": "1234567812"}},
  {"expect": {"39": "15"}, "within_ms": 30000}, {"close": 1}]}'
unknown_asked() { qr_requests 0100 | grep '"48": "1234567812;' >/dev/null; }
if until_true 60 unknown_asked; then
    qr_requests 0100 | grep '"48": "1234567812;' | grep '"4": "000000000000"' >/dev/null ||
        fail "the unknown ID's inquiry carries an amount: $(qr_requests 0100 | tail -n 1)"
else
    fail "no inquiry of the unknown QR ID"
fi
sim time real

# 7. A second terminal on the same data set, but with service 1001 a plain one (no type-14 service
#    outranks the buy type) and the first buy type "Seg A" of code "12", whose parameter flag is
#    '1': the register's amount message with purchase type "12" (field 55) opens the parameter
#    form ("Car id"), "77" typed there goes out as field 48 "BT=12;BP=77", and the journal record
#    keeps the buy type's title "Seg A" (byte 2286).
timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" >/dev/null 2>&1 || fail "the first terminal did not stop"
{
    cat "$runs/set.txt"
    echo "put F9V2.DAT 65 u8 3     # service 1001 a plain one"
    echo "put F17.DAT 25 hex 53656720410000000000000000000000  # title \"Seg A\""
    echo "put F17.DAT 42 hex 3132000000                        # code \"12\""
} >"$runs/set_bt.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/set_bt.txt" "$runs/data_bt" "$runs/data_bt.props" ||
    { echo "FAIL: the buy-type data set"; exit 1; }
out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/data_bt" --ctl "prop load $runs/data_bt.props" --switch-script "$runs/switch.json" 2>"$runs/start_bt.err")"
status=$?
root="$(tail -n 1 <<<"$out")"
if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
    echo "FAIL: scripts/terminal ended with $status: $(cat "$runs/start_bt.err")"
    exit 1
fi
roots+=("$root")
export TERMINAL_ROOT="$root"
ledger="$root/sim/register/ledger.jsonl"
switch_ledger="$root/sim/switch/ledger.jsonl"
until_true 90 ready || { fail "buy type: no ready and idle state"; show start_bt; }
cat >"$runs/buytype.json" <<'EOF2'
{"steps": [{"connect": 1}, {"send": {"3": "000000", "46": "100"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000003"}, "within_ms": 60000},
  {"send": {"3": "000004"}},
  {"expect_none_ms": 500},
  {"send": {"3": "000000", "46": "200", "4": "000000015000", "41": "12345678", "55": "12", "57": "2.5"}},
  {"expect": {"39": "15"}, "within_ms": 30000},
  {"expect": {"3": "000008", "39": "00"}, "within_ms": 120000},
  {"send": {"3": "000004"}},
  {"expect": {"39": "17"}, "within_ms": 30000}, {"close": 1}]}
EOF2
timeout 240 "$bin/registerpeer" "$runs/buytype.json" >"$runs/buytype.out" 2>&1 &
peer=$!
if until_true 60 drawn "Swipe Card"; then
    swipe "$track"
    if until_true 60 drawn "Car id"; then
        m=$(wc -l <"$root/sim/draw.log")
        keys 8 8  # "77" (a digit d is key d + 1)
        until_true 20 drawn_since "$m" '"77"' || fail "buy type: \"77\" was not taken"
        keys 28
    else
        fail "buy type: no parameter form \"Car id\""
        show buytype
    fi
    if until_true 60 drawn "Card Holder Only"; then
        pin_keyed
        m=$(wc -l <"$root/sim/draw.log")
        until_true 60 pages_done
    else
        fail "buy type: no PIN form"
        show buytype
    fi
else
    fail "buy type: no \"Swipe Card\""
    show buytype
fi
wait "$peer" || { fail "buy type register: $(cat "$runs/buytype.out")"; show buytype; }
python3 - "$switch_ledger" <<'PY' || fail "buy type: not one plain 0200 with \"BT=12;BP=77\""
import json, sys
reqs = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"]
if len(reqs) != 1:
    sys.exit("%d 0200" % len(reqs))
t = {k: bytes.fromhex(v).decode("latin-1") for k, v in reqs[0]["fields"].items() if isinstance(v, str)}
if t.get("3") != "000000" or t.get("48") != "BT=12;BP=77":
    sys.exit("fields 3 %r, 48 %r" % (t.get("3"), t.get("48")))
print("note: field 48 of the buy type's purchase: " + t["48"])
PY
# The register has its answer before the terminal has written the record: the record is awaited.
journal_keeps_title() {
    "$bin/posdat" "$root/data/F36V2.DAT" >"$runs/journal_bt.txt" 2>&1 &&
        grep -qE '^ +subtitle +"Seg A"$' "$runs/journal_bt.txt"
}
until_true 15 journal_keeps_title ||
    { fail "buy type: the journal record does not keep \"Seg A\""; cat "$runs/journal_bt.txt"; }
grep -E '^ +(subtitle|procCode|receiptVariant) ' "$runs/journal_bt.txt" | sed 's/^ */note: journal /'

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp with an SSP1126 register on the LAN: a card-first purchase, the QR orders"
