#!/usr/bin/env bash
# A phone token at the idle screen of the running merchant application (scripts/terminal, the
# programs of this build, --bin; a private folder of roots, --runs): the data set is the configured
# one with the wallet token on the terminal's reader (PosAuthorization byte 268 '1', 269 '0') and
# purchases permitted. A type-B phone whose wallet answers the SELECT of "Tolva" with a 28-character
# token is put on the reader: the SELECT is in `simctl picc log`, the box "Please remove" /
# "your device." shows once while the phone stays, and after `simctl picc remove` the token is
# raised as a card at the idle screen, whose card menu comes up.
#   phone_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: phone_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: phone_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs tph

{
    cat "$repo/scripts/datasets/configured.txt"
    echo "put F5.DAT 227 u8 0x31   # purchase permitted"
    echo "put F5.DAT 268 u8 0x31   # wallet token on the terminal's reader"
    echo "put F5.DAT 269 u8 0x30   # no Rightel token"
    echo "put F2.DAT 536 le16 0    # purchases not reserved to the cash register"
    echo "put F2.DAT 672 u8 0      # no quick access: a card opens the card menu"
} >"$runs/phone.txt"
python3 "$repo/scripts/make_dataset.py" "$runs/phone.txt" "$runs/phone" "$runs/phone.props" || { echo "FAIL: data set"; exit 1; }
ctls=(--ctl "time set 2025-03-12T10:30:00")
while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/phone.props"

out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
    --data "$runs/phone" "${ctls[@]}" 2>"$runs/start.err")" || { fail "scripts/terminal: $(cat "$runs/start.err")"; exit 1; }
root="$(tail -n 1 <<<"$out")"
[[ -d "$root" && "$root" == "$runs"/* ]] || { fail "no root from scripts/terminal"; exit 1; }
roots+=("$root")
export TERMINAL_ROOT="$root"
sim() { "$bin/simctl" "$@"; }
has_call() { (($(call_at "$@") > 0)); }
show() {
    echo "---- $1"
    tail -n 20 "$root.app.out" 2>/dev/null
    grep -F ' text ' "$root/sim/draw.log" | tail -n 15
    sim picc log | tail -n 10
}

until_true 60 has_call "$root" "state(2, 1, 1, 0)" || { fail "no idle state"; show idle; exit 1; }

# The phone: its wallet answers "603799|6037991234567890|1234" (28 characters), 90 00.
token_hex="$(printf '%s' '603799|6037991234567890|1234' | od -An -tx1 | tr -s ' \n' ' ')"
printf 'type B\nuid 11 22 33 44\napdu 00 A4 04 00 05 54 6F 6C 76 61 80 => %s 90 00\n' "$token_hex" >"$runs/phone.card"
mark=$(wc -l <"$root/sim/draw.log")
sim picc put "$runs/phone.card" >/dev/null
selected() { sim picc log | grep -i "apdu cid 0 00 A4 04 00 05 54 6F 6C 76 61 80" >/dev/null; }
until_true 30 selected || { fail "no SELECT of the wallet in the reader's log"; show select; }
removal() { tail -n +"$((mark + 1))" "$root/sim/draw.log" | grep -F '"Please remove"' >/dev/null; }
until_true 20 removal || { fail "no removal box"; show removal; }
# The phone stays two seconds of the terminal's clock: the box is drawn once.
sim time step 2s >/dev/null
until_true 1 false
n=$(tail -n +"$((mark + 1))" "$root/sim/draw.log" | grep -cF '"Please remove"')
((n == 1)) || fail "the removal box was drawn $n times"
mark=$(wc -l <"$root/sim/draw.log")
sim picc remove >/dev/null
menu() { tail -n +"$((mark + 1))" "$root/sim/draw.log" | grep -F '"1. Purchase"' >/dev/null; }
until_true 30 menu || { fail "the token raised no card menu"; show menu; }

((failures == 0)) && echo "OK" || echo "FAILED: $failures"
exit $((failures > 0))
