#!/usr/bin/env bash
# The purchase kinds that change the request or the forms, on the running merchant application
# (scripts/terminal, the programs of this build, --bin; a private folder of roots, --runs), keyed as
# a cashier keys them against the switch peer (PIN 1234 for the card), on one terminal whose data
# set permits them all: purchase with id and the barcode reader, the wallet and Rightel phone
# tokens on the terminal's reader, the charge wallet's purchase service.
#   a. "Increase Credit" (Menu, "Merchant", "Credit Charge"): the wallet's 0100 "840000" answered
#      with 100,000, the card swiped; the amount form's subtitle names the maximum "حداکثر100,000";
#      100001 gives "MaxAmount" / "100,000", another key the amount form again; 100000 is taken and
#      the PIN form is titled "Credit Amount". Cancel there: the idle screen, no 0200.
#   b. "Purchase With ID", "Barcode Scan": a scan of 35 characters (a type-2 id of 30 and its
#      amount 15000) skips the amount form; the 0200 carries field 3 "800000", field 4 15000 and in
#      field 63 the first 30 characters.
#   c. A phone whose wallet answers a token (kind 1): its PIN form shows the "PIN2:" mask of twelve
#      places, Enter after 4 digits sends nothing, a 13th digit is not taken; the 0200 carries no
#      field 2 and no field 35, the token text in field 36, and in field 52 the block of the 12
#      digits for the token's card (openssl's triple DES of the format-0 block).
#   d. A phone with a Rightel token only (kind 2, a track 2 of 37 characters): the wallet's SELECT fails, the box
#      asks for the phone's removal; left on the reader past the 10 s of that wait, the Rightel
#      token is read. Its PIN form takes four digits; the 0200 carries the card in field 2 and the
#      track in field 35, no field 36.
#   purchase_kinds_app_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: purchase_kinds_app_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: purchase_kinds_app_test.sh REPO BIN_DIR}" && pwd)"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
terminal_runs tpk
source "$repo/merchant/app/tests/purchase_app_lib.sh"

pan=6037991234567890
track="$pan=2912101123456789"

make_set kinds \
    "put F5.DAT 271 u8 0x31   # purchase with id permitted" \
    "put F2.DAT 660 le16 1    # barcode reader on" \
    "put F2.DAT 662 le16 13   # on the USB port" \
    "put F5.DAT 268 u8 0x31   # wallet token on the terminal's reader" \
    "put F5.DAT 269 u8 0x31   # Rightel token on the terminal's reader" \
    "put F5.DAT 345 u8 1      # the charge wallet's menu" \
    "put F9V2.DAT 227 hex 00  # the charge wallet's purchase service (type 13), beside the set's two" \
    "put F9V2.DAT 152 text SVER_2" \
    "put F9V2.DAT 172 le32 1003" \
    "put F9V2.DAT 176 text Wallet credit" \
    "put F9V2.DAT 196 text 000000" \
    "put F9V2.DAT 217 u8 13" \
    "put F9V2.DAT 220 le32 258"
ctls+=(--ctl "barcode plug" --ctl "barcode kind message")

# The switch: PIN 1234 for the card, PIN blocks in the ledger, the wallet's balance 100,000.
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["ledger_pin_blocks"] = True
s["rules"] = [{"mti": "0100", "proc": "840000", "set": {"4": "000000100000"}}]
json.dump(s, open(sys.argv[2], "w"))
PY
has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
start_terminal kinds && until_true 60 has_idle_call || { fail "the terminal did not come up idle"; exit 1; }

# digits TEXT: the keypad codes of the digits of TEXT (digit d is d + 1, 0 is 11).
digits() { local i d; for ((i = 0; i < ${#1}; i++)); do d=${1:i:1}; echo $((d == 0 ? 11 : d + 1)); done; }
# amount_typed TEXT: TEXT keyed on the amount form, each key once the form shows the digits so far
# grouped by thousands.
amount_typed() {
    local i
    for ((i = 1; i <= ${#1}; i++)); do
        typed "$(digits "${1:i-1:1}")" "$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"${1:0:i}")" || return 1
    done
}
# mask N: the second PIN's line with N digits typed.
mask() {
    local s="PIN2:    " i
    for ((i = 0; i < 12; i++)); do if ((i < $1)); then s+="•"; else s+="-"; fi; done
    printf '%s' "$s"
}
# phone NAME LINES...: a type-B phone whose APDU rules are LINES, put on the terminal's reader.
phone() {
    local name=$1
    shift
    { echo "type B"; echo "uid 11 22 33 44"; printf '%s\n' "$@"; } >"$runs/$name.card"
    "$bin/simctl" picc put "$runs/$name.card" >/dev/null
}
hexof() { printf '%s' "$1" | od -An -tx1 | tr -s ' \n' ' '; }
# fields_check N WANT...: the N-th 0200's fields: "F=TEXT" present with that text, "-F" absent.
fields_check() {
    local n=$1 w
    shift
    for w in "$@"; do
        if [[ "$w" == -* ]]; then
            [[ -z "$(field_of "$n" "${w#-}")" ]] || echo "field ${w#-} present: \"$(field_of "$n" "${w#-}")\""
        else
            [[ "$(field_of "$n" "${w%%=*}")" == "${w#*=}" ]] || echo "field ${w%%=*} \"$(field_of "$n" "${w%%=*}")\", not \"${w#*=}\""
        fi
    done
}

# to_idle: Cancel (at most five times) until the main loop is idle again, so that a row that
# failed half-way leaves the next one its start.
idle_now() { grep -a "merchantapp state(" "$root/sim/calls.log" | tail -n 1 | grep -F "state(2, 1, 1, 0)" >/dev/null; }
to_idle() {
    local n
    for n in 1 2 3 4 5; do
        until_true 2 idle_now && return 0
        keys 223
    done
    fail "no idle screen before the next row"
}

# ---- a. The charge wallet's purchase (kind -10): the amount bounded by the wallet's balance.
open_menu Merchant
if choose "Merchant" && choose "Credit Charge" && choose "Increase Credit"; then
    checked() { (($(count_in 0100) == 1)) && grep -q '"dir":"out".*"mti":"0110"' "$ledger"; }
    until_true 60 checked || { fail "wallet: no 0100 answered"; show wallet; }
    [[ "$(python3 -c 'import json,sys; print(bytes.fromhex([m for m in map(json.loads, open(sys.argv[1])) if m.get("mti") == "0100"][0]["fields"]["3"]).decode())' "$ledger")" == 840000 ]] ||
        fail "wallet: the 0100 is not \"840000\""
    if wait_drawn 20 "Swipe Card"; then
        mark_draw=$(lines "$root/sim/draw.log")
        sim msr swipe "t2=$track"
        # "حداکثر100,000" in Windows-1256, drawn shaped right to left.
        wait_drawn 20 "100,000ﺮﺜﮐﺍﺪﺣ" && drawn "Charge Credit" "$mark_draw" ||
            { fail "wallet: the amount form \"Charge Credit\" does not name the maximum"; show wallet; }
        amount_typed 100001 || show wallet
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        wait_drawn 10 "MaxAmount" && wait_drawn 1 "100,000" || { fail "wallet: 100001 gives no \"MaxAmount\" / \"100,000\""; show wallet; }
        mark_draw=$(lines "$root/sim/draw.log")
        keys 2  # another key: the amount form again
        wait_drawn 10 "Enter Amount" || { fail "wallet: no amount form after \"MaxAmount\""; show wallet; }
        amount_typed 100000 || show wallet
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "100,000 IRR"; then
            drawn "Credit Amount" "$mark_draw" || fail "wallet: the PIN form is not titled \"Credit Amount\""
            mark_calls=$(lines "$root/sim/calls.log")
            keys 223
            until_true 20 idle_again "$mark_calls" || fail "wallet: Cancel on the PIN form gives no idle screen"
        else
            fail "wallet: 100000 gives no PIN form for 100,000 IRR"
            show wallet
        fi
        (($(count_in 0200) == 0)) || fail "wallet: a purchase request went out"
    else
        fail "wallet: no \"Swipe Card\" after the balance"
        show wallet
    fi
else
    show wallet
fi

to_idle
# ---- b. Purchase with id, a scan of 35 characters.
# A type-2 id with its Verhoeff check digits (over the type, the id's body and the 15-digit amount,
# then over the same reversed), followed by its amount: 30 + 5 characters.
id35=$(python3 - <<'PY'
D = [[0,1,2,3,4,5,6,7,8,9],[1,2,3,4,0,6,7,8,9,5],[2,3,4,0,1,7,8,9,5,6],[3,4,0,1,2,8,9,5,6,7],[4,0,1,2,3,9,5,6,7,8],
     [5,9,8,7,6,0,4,3,2,1],[6,5,9,8,7,1,0,4,3,2],[7,6,5,9,8,2,1,0,4,3],[8,7,6,5,9,3,2,1,0,4],[9,8,7,6,5,4,3,2,1,0]]
P = [[0,1,2,3,4,5,6,7,8,9],[1,5,7,6,2,8,3,0,9,4],[5,8,0,3,7,9,6,1,4,2],[8,9,1,6,0,4,3,5,2,7],
     [9,4,5,3,1,2,6,8,7,0],[4,2,8,6,5,7,3,9,0,1],[2,7,9,3,8,0,6,4,1,5],[7,0,4,6,9,1,3,2,5,8]]
INV = [0,4,3,2,1,5,6,7,8,9]
def check(s):
    c = 0
    for i, ch in enumerate(reversed(s)):
        c = D[c][P[(i + 1) % 8][int(ch)]]
    return str(INV[c])
body, amount = "2" + "987654321098765432109876543", "15000"
f = amount.rjust(15, "0")
print(body[0] + check(body + f) + check(body[::-1] + f[::-1]) + body[1:] + amount)
PY
)
((${#id35} == 35)) || fail "id scan: the scanned text has ${#id35} characters"
sent_before=$(count_in 0200)
if scan_prompt "id scan"; then
    mark_draw=$(lines "$root/sim/draw.log")
    sim barcode scan "$id35"
    if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "15,000 IRR"; then
        drawn "Enter Amount" "$mark_draw" && fail "id scan: the amount form was shown"
        pin
        if answered_0200 "id scan" $((sent_before + 1)); then
            bad=$(fields_check "$sent_before" 3=800000 4=000000015000 "63=${id35:0:30}")
            [[ -z "$bad" ]] || fail "id scan: $bad"
        fi
    else
        fail "id scan: no PIN form for 15,000 IRR after the scan"
        show "id scan"
    fi
fi

# token_menu NAME: waits for the card menu the phone on the reader raised, then takes the phone
# away and chooses "Purchase"; ends on the amount form.
token_menu() {
    wait_drawn 30 "1. Purchase" || { fail "$1: the phone raised no card menu"; show "$1"; return 1; }
    "$bin/simctl" picc remove >/dev/null
    choose "Purchase" && wait_drawn 20 "Enter Amount" || { fail "$1: no amount form"; show "$1"; return 1; }
}

to_idle
# ---- c. The wallet token (kind 1): the second PIN of 5 to 12 digits, no card number sent.
token="603799|6037991234567890|1234"
sent_before=$(count_in 0200)
mark_draw=$(lines "$root/sim/draw.log")
phone wallet "apdu 00 A4 04 00 05 54 6F 6C 76 61 80 => $(hexof "$token") 90 00"
if wait_drawn 30 "Please remove" && "$bin/simctl" picc remove >/dev/null && token_menu "wallet token"; then
    amount_typed 1500
    mark_draw=$(lines "$root/sim/draw.log")
    keys 28
    if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "PIN2:    ------------"; then
        for i in 1 2 3 4; do typed "$(digits "$i")" "$(mask "$i")" || break; done
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28  # 4 digits: too few, the form stays
        typed "$(digits 5)" "$(mask 5)" || fail "wallet token: the form did not stay after Enter with 4 digits"
        (($(count_in 0200) == sent_before)) || fail "wallet token: 4 digits were sent"
        for i in 6 7 8 9 10 11 12; do typed "$(digits $((i % 10)))" "$(mask "$i")" || break; done
        # A 13th digit: not taken (field 52 below is the block of the 12). Released at once: the
        # key filter reports a key on its release, and one released while Enter is held is
        # shifted by Enter (which then goes unreported), as a slow machine had it with the usual
        # 100 ms press.
        sim key press 4 0
        mark_calls=$(lines "$root/sim/calls.log")
        keys 28
        if answered_0200 "wallet token" $((sent_before + 1)); then
            bad=$(fields_check "$sent_before" -2 -35 "36=$token" 4=000000001500)
            [[ -z "$bad" ]] || fail "wallet token: $bad"
            # The PIN block of the 12 digits for the token's card, as openssl enciphers it under
            # the switch's test PIN key.
            python3 - "$ledger" "$root/sim/switch/keys.cfg" "$sent_before" <<'PY' || fail "wallet token: field 52 is not the block of the 12 digits"
import json, subprocess, sys
req = [m for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in" and m.get("mti") == "0200"][int(sys.argv[3])]
ppk = [l[4:].strip() for l in open(sys.argv[2]) if l.startswith("ppk=")][0]
pan = "6037991234567890"
block = bytes(a ^ b for a, b in zip(bytes.fromhex("0C123456789012FF"), bytes.fromhex("0000" + pan[-13:-1])))
f52 = subprocess.run(["openssl", "enc", "-des-ede3", "-nopad", "-K", ppk], input=block,
                     capture_output=True, check=True).stdout.hex()
if req["fields"].get("52") != f52:
    print("52 %s, openssl %s" % (req["fields"].get("52"), f52))
    sys.exit(1)
PY
        fi
    else
        fail "wallet token: no \"PIN2:\" form"
        show "wallet token"
    fi
else
    fail "wallet token: the phone was not read"
    show "wallet token"
fi

to_idle
# ---- d. The Rightel token (kind 2): the track read from the phone (37 characters, as the reader
# takes it), the card's four-digit PIN.
rtrack="$pan=29121011234567890123"
sent_before=$(count_in 0200)
mark_draw=$(lines "$root/sim/draw.log")
phone rightel "apdu 00 A4 04 00 10 A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41 * => 90 00" \
    "apdu 80 CB 00 00 * => $(hexof "$rtrack") 90 00"
if wait_drawn 30 "Please remove"; then
    # The wallet's wait for the removal lasts 10 s of the terminal's clock; then the Rightel read.
    sim time step 11s
    if token_menu "rightel token"; then
        amount_typed 1500
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "Card PIN:    ----"; then
            pin
            if answered_0200 "rightel token" $((sent_before + 1)); then
                bad=$(fields_check "$sent_before" "2=$pan" "35=$rtrack" -36 4=000000001500)
                [[ -z "$bad" ]] || fail "rightel token: $bad"
            fi
        else
            fail "rightel token: no four-digit PIN form"
            show "rightel token"
        fi
    fi
else
    fail "rightel token: the wallet's SELECT did not wait for the removal"
    show "rightel token"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's purchase kinds: the charge wallet's amount bounded by its balance, a 35-character purchase id scanned, the wallet token's second PIN, the Rightel token's track"
