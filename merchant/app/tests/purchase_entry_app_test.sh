#!/usr/bin/env bash
# The purchase's entry checks on the running merchant application (scripts/terminal, the programs of
# this build, --bin; a private folder of roots, --runs), keyed as a cashier keys them, against the
# switch peer (PIN 1234 for both cards). Each terminal is started on the data set its rows need:
#   1. a retail-chain cash register (protocol 3): the card menu's "Purchase", "Multi Purchase" and
#      "Purchase With ID" and a purchase id scanned at idle are each refused with "PC to ECR" /
#      "is Enable", the idle screen follows, and nothing goes to the switch;
#   2. a register of protocol 1 that keys the amounts itself (byte 536 = 2): the same entries
#      refused; then, with the quick access to the purchase with id, the swipe's quick entry too;
#   3. shift management on with no shift open: "Please open shift" / "via menu" under "Shift is
#      Enable", kept until 5 s of the terminal's clock have passed, then the idle screen;
#   4. no register, no shift: the amount "000" gives "Invalid Amount", another key the amount form
#      again, Cancel the idle screen; a card of segment "12" buys with the buy type that asks a
#      parameter (code "12345", "ABC" keyed with the alpha key): field 48 "BT=12345;BP=ABC" and
#      field 32 the text at byte 695; with the buy type without one "BT=12345;BP="; the multi
#      purchase of at most 999: the count 999 of 999,999,999,999 gives "Invalid Amount" and no
#      request, Cancel the idle screen.
# PART "registers" runs 1 and 2, "entries" 3 and 4 (two shards side by side); by default all.
#   purchase_entry_app_test.sh REPO BIN_DIR [registers|entries]
set -uo pipefail
usage="usage: purchase_entry_app_test.sh REPO BIN_DIR [registers|entries]"
repo="${1:?$usage}"
bin="$(cd "${2:?$usage}" && pwd)"
shots=""
golden="$repo/merchant/app/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
shard_part "$usage" "${3:-all}" registers entries
terminal_runs tpe

pan=6037991234567890
track="$pan=2912101123456789"
# A card of the segment cards' prefix 621986 followed by the buy types' segment "12".
seg_pan=6219861234567890
seg_track="$seg_pan=2912101123456789"
source "$repo/merchant/app/tests/purchase_app_lib.sh"

# The switch: PIN 1234 for both cards, every request answered.
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" "$seg_pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234", sys.argv[4]: "1234"}
s["rules"] = []
json.dump(s, open(sys.argv[2], "w"))
PY

# The id of the purchase with id (type 2, with its amount) as a barcode gives it.
id_scan=2411234567890123456789012345671500
# The multi purchase, the purchase with id and the barcode reader on the USB port.
entry_lines=(
    "put F2.DAT 680 u8 1      # the multi purchase offered"
    "put F5.DAT 271 u8 0x31   # purchase with id permitted"
    "put F2.DAT 660 le16 1    # barcode reader on"
    "put F2.DAT 662 le16 13   # on the USB port"
)

# has_idle_call: the idle screen was shown since the start.
has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }

# up NAME SET [LINE...]: the terminal before stopped, the data set SET made of the LINEs, its
# terminal started with the barcode reader plugged and up at the idle screen.
up() {
    local name=$1 set=$2
    shift 2
    [[ -n "${root:-}" ]] && stop_current "$name"
    make_set "$set" "$@"
    ctls+=(--ctl "barcode plug" --ctl "barcode kind message")
    start_terminal "$set" && until_true 60 has_idle_call || { fail "$name: the terminal did not come up idle"; return 1; }
    mark_calls=$(lines "$root/sim/calls.log")
}

# idle_shown MARK: the idle screen drawn (its handler called) after call-log line MARK. (The state
# the main loop logs does not change when a refusal at idle ends on the idle screen again.)
idle_shown() { (($(call_at "$root" "FN_Show_App_Idle()" "$1") > 0)); }

# box_then_idle NAME LINE1 LINE2: the box of the two lines is drawn, then the idle screen is back
# (the box's 5 s on the terminal's clock stepped past, at most twice).
box_then_idle() {
    wait_drawn 30 "$2" && wait_drawn 1 "$3" || { fail "$1: no \"$2\" / \"$3\""; show "$1"; return 1; }
    local from=$mark_calls
    for _ in 1 2; do
        sim time step 6s
        until_true 10 idle_shown "$from" && break
    done
    idle_shown "$from" || { fail "$1: no idle screen after the box"; show "$1"; return 1; }
    mark_calls=$(lines "$root/sim/calls.log")
}

# refused NAME: the card menu's entries and a scanned purchase id each refused by the register.
refused() {
    local item
    for item in "Purchase" "Multi Purchase" "Purchase With ID"; do
        mark_calls=$(lines "$root/sim/calls.log")
        card_item "$item" "$1 \"$item\"" && box_then_idle "$1 \"$item\"" "PC to ECR" "is Enable"
    done
    mark_calls=$(lines "$root/sim/calls.log")
    mark_draw=$(lines "$root/sim/draw.log")
    scanned "$id_scan"
    box_then_idle "$1 scanned id" "PC to ECR" "is Enable"
    (($(count_in 0200) == 0)) || fail "$1: a purchase request went to the switch"
}

# ---- 1. The retail-chain register (protocol 3).
if want registers && up "protocol 3" ecr3 "${entry_lines[@]}" "put F2.DAT 460 u8 3     # the retail chain's register"; then
    refused "protocol 3"
fi

# ---- 2. A protocol-1 register that keys the amounts (536 = 2), then its quick purchase with id.
if want registers && up "protocol 1" ecr1 "${entry_lines[@]}" "put F2.DAT 460 u8 1     # a register of protocol 1" \
    "put F2.DAT 536 le16 2    # the register keys the amounts"; then
    refused "protocol 1"
fi
if want registers && up "protocol 1 quick access" ecr1quick "${entry_lines[@]}" "put F2.DAT 460 u8 1" "put F2.DAT 536 le16 2" \
    "put F2.DAT 672 u8 9      # quick access: the purchase with id" "put F2.DAT 676 s32 0"; then
    # The quick entry came from the card: the card menu follows the box.
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    if wait_drawn 30 "PC to ECR" && wait_drawn 1 "is Enable"; then
        mark_draw=$(lines "$root/sim/draw.log")
        sim time step 6s
        wait_drawn 20 "1. Purchase" || { fail "protocol 1 quick access: no card menu after the box"; show "protocol 1 quick access"; }
    else
        fail "protocol 1 quick access: no \"PC to ECR\" / \"is Enable\""
        show "protocol 1 quick access"
    fi
    (($(count_in 0200) == 0)) || fail "protocol 1 quick access: a purchase request went to the switch"
fi

# ---- 3. Shift management on, no shift open.
if want entries && up shift shift "put F2.DAT 624 le16 1    # shift management on"; then
    mark_calls=$(lines "$root/sim/calls.log")
    if card_item "Purchase" shift; then
        if wait_drawn 30 "Please open shift" && wait_drawn 1 "via menu" && wait_drawn 1 "Shift is Enable"; then
            sim time step 6s
            if until_true 20 idle_shown "$mark_calls"; then
                # The box's time on the terminal's clock (the call log's times): from the box to
                # the idle screen at least 5 s.
                python3 - "$root/sim/calls.log" "$mark_calls" <<'PY' || fail "shift: the idle screen came before 5 s"
import datetime, sys
t = lambda l: datetime.datetime.fromisoformat(l.split()[0])
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()[int(sys.argv[2]):]
box = next(i for i, l in enumerate(lines) if "Shift is Enable" in l)
idle = next(l for l in lines[box:] if "FN_Show_App_Idle()" in l)
gap = (t(idle) - t(lines[box])).total_seconds()
print("shift box to idle screen: %.3f s" % gap)
sys.exit(0 if gap >= 5 else 1)
PY
            else
                fail "shift: no idle screen after the box"
                show shift
            fi
        else
            fail "shift: no \"Please open shift\" / \"via menu\" under \"Shift is Enable\""
            show shift
        fi
    fi
    (($(count_in 0200) == 0)) || fail "shift: a purchase request went to the switch"
fi

# ---- 4. The amount, the buy types and the multi purchase's total, on one terminal.
# Two buy types of segment "12" (F17.DAT, 64-byte records: segment at 20, kind at 24, title at 25,
# code at 42, the parameter's prompt at 47), the first asking a parameter.
buy_types=(
    "file F17.DAT 128 SVER_1"
    "put F17.DAT 20 text 12" "put F17.DAT 24 u8 0x31" "put F17.DAT 25 text Param Buy"
    "put F17.DAT 42 hex 3132333435" "put F17.DAT 47 text Plate No"
    "put F17.DAT 64 text SVER_1"
    "put F17.DAT 84 text 12" "put F17.DAT 88 u8 0x30" "put F17.DAT 89 text Plain Buy"
    "put F17.DAT 106 hex 3132333435"
)
# amount_keys AMOUNT: the key codes of AMOUNT's digits, each with the text the form then shows.
amount_keys() {
    local i part d
    for ((i = 1; i <= ${#1}; i++)); do
        part=${1:0:i}
        d=${part: -1}
        echo "$((d == 0 ? 11 : d + 1))"
        sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$((10#$part))"
    done
}
# seg_buy NAME TYPE: the segment card swiped, "Multi Purpose", "Payment", the buy type TYPE, 1,500.
seg_buy() {
    local track=$seg_track  # the track card_item swipes
    card_item "Multi Purpose" "$1" && choose "Payment" && choose "$2" &&
        wait_drawn 20 "Enter Amount" && typed 2 1 6 15 11 150 11 1,500 || { show "$1"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
}
if want entries && up entries entries "${entry_lines[@]}" "${buy_types[@]}" \
    "put F2.DAT 681 text 999   # at most 999 a purchase" \
    "put F2.DAT 695 text 777666555   # the buy types' acquiring institution"; then
    # a. The amount "000": "Invalid Amount"; another key the form again; Cancel the idle screen.
    if card_item "Purchase" "amount 000" && wait_drawn 20 "Enter Amount"; then
        for end in again idle; do
            keys 11 11 11
            mark_draw=$(lines "$root/sim/draw.log")
            mark_calls=$(lines "$root/sim/calls.log")
            keys 28
            wait_drawn 10 "Invalid Amount" || { fail "amount 000: no \"Invalid Amount\""; show "amount 000"; break; }
            mark_draw=$(lines "$root/sim/draw.log")
            if [[ $end == again ]]; then
                keys 2
                wait_drawn 10 "Enter Amount" || { fail "amount 000: another key gives no amount form"; show "amount 000"; break; }
            else
                keys 223
                until_true 20 idle_shown "$mark_calls" || fail "amount 000: Cancel gives no idle screen"
            fi
        done
    fi
    # b. The buy type with a parameter: its prompt, "ABC" (2, then Alpha until the letter shows),
    # the PIN on the terminal's form; field 48 the code and the parameter, field 32 byte 695's text.
    if seg_buy "buy type" "Param Buy" && wait_drawn 20 "Plate No"; then
        typed 3 2 69 a 69 b 69 c 69 A 3 A2 69 Aa 69 Ab 69 Ac 69 AA 69 AB 3 AB2 69 ABa 69 ABb 69 ABc 69 ABA 69 ABB 69 ABC &&
            mark_draw=$(lines "$root/sim/draw.log") && keys 28 &&
            wait_drawn 20 "Card Holder Only" && wait_drawn 5 "1,500 IRR" || { fail "buy type: no PIN form after the parameter"; show "buy type"; }
        pin
        if answered_0200 "buy type" 1; then
            [[ "$(field_of 0 48)" == "BT=12345;BP=ABC" && "$(field_of 0 32)" == 777666555 ]] ||
                fail "buy type: the 0200 carries 48 \"$(field_of 0 48)\", 32 \"$(field_of 0 32)\""
        fi
    else
        fail "buy type: no parameter form \"Plate No\""
    fi
    # c. The buy type without a parameter: straight to the PIN; field 48 with an empty parameter.
    if seg_buy "plain buy type" "Plain Buy" && wait_drawn 20 "Card Holder Only" && wait_drawn 5 "1,500 IRR"; then
        drawn "Plate No" "$mark_draw" && fail "plain buy type: a parameter was asked"
        pin
        if answered_0200 "plain buy type" 2; then
            [[ "$(field_of 1 48)" == "BT=12345;BP=" ]] || fail "plain buy type: the 0200 carries 48 \"$(field_of 1 48)\""
        fi
    else
        fail "plain buy type: no PIN form"
    fi
    # d. The multi purchase: 999 of 999,999,999,999 is past 12 digits: "Invalid Amount", nothing sent.
    sent=$(count_in 0200)
    mapfile -t unit < <(amount_keys 999999999999)
    if card_item "Multi Purchase" "multi total" && wait_drawn 20 "Enter Amount" && typed "${unit[@]}" &&
        mark_draw=$(lines "$root/sim/draw.log") && keys 28 &&
        wait_drawn 20 "Purchase Count" && wait_drawn 1 "Maximum count is 999"; then
        typed 10 9 10 99 10 999
        mark_draw=$(lines "$root/sim/draw.log")
        mark_calls=$(lines "$root/sim/calls.log")
        keys 28
        if wait_drawn 10 "Invalid Amount"; then
            drawn "Card Holder Only" "$mark_draw" && fail "multi total: a PIN form was shown"
            keys 223
            until_true 20 idle_shown "$mark_calls" || fail "multi total: Cancel gives no idle screen"
        else
            fail "multi total: 999 x 999,999,999,999 gives no \"Invalid Amount\""
            show "multi total"
        fi
        (($(count_in 0200) == sent)) || fail "multi total: a purchase request went to the switch"
    else
        fail "multi total: no count form of at most 999"
        show "multi total"
    fi
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's purchase entries: refused under both registers and a closed shift, the amount of zeros, the buy type's parameter and code in the request, the multi purchase's total past 12 digits"
