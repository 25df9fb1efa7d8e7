#!/usr/bin/env bash
# The card purchase on the running merchant application (scripts/terminal, the programs of this
# build, --bin; a private folder of roots, --runs), keyed as a cashier keys it, against the switch
# peer (PIN 1234 for the card):
#   1. approved: swipe at idle, "1" (Purchase) in the card menu, 150000 Enter, PIN 1234 Enter. The
#      0200 equals golden/purchase_0200.hex byte for byte (its PIN block: openssl's triple DES of
#      the format-0 block under the switch's test PIN key); the journal holds one record more
#      (posdat: "00", "150000", the PAN), the reversal store is gone, a 0220 of the same trace
#      follows and is confirmed; the customer receipt's text equals golden/purchase_receipt.txt;
#      Enter on the merchant copy's page prints golden/purchase_merchant_receipt.txt. Then
#      "Print Again" from the menu reprints the stored record: the merchant copy, the customer-copy
#      question, Enter, the customer copy (golden/purchase_reprint.txt), each the sale's receipt
#      but for its title. And the invoice of the day from the menu ("Transactions", "Invoice",
#      "Base on Date", printed): the purchase's line, "Purchase Count" 1, "Purchase Sum" 150,000.
#   2. no answer: the same purchase while the switch holds its answer, 55 s of the terminal's
#      clock on: "TXN Received Error", the no-answer receipt (golden/purchase_no_answer.txt), the
#      journal unchanged; the next purchase's 0200 comes after a 0420 that names the held one.
#   3. switch profile 2, on a terminal of its own: the 0200 equals golden/purchase_0200_profile2.hex
#      (no terminal information) and the advice carries no receipt result.
#   4. the balance inquiry: swipe at idle, "Balance Inquiry" in the card menu, PIN 1234 on the
#      form "Balance" with "1,206Rls Fee". The 0200 equals golden/balance_0200.hex byte for byte;
#      the page shows both amounts of field 54 (golden/balance_page.png); Enter prints the balance
#      receipt (golden/balance_receipt.txt).
#   5. the amount "0": "Invalid Amount"; another key gives the amount form again, Cancel the idle
#      screen, and nothing is sent; the card menu holds "1. Purchase" and "2. Balance Inquiry".
#   6. a terminal of another currency (840), on a terminal of its own: the fee inquiry (0100) and
#      the purchase's 0200 on one connection, each byte for byte; the fee text in the journal
#      record and on the customer receipt (golden/purchase_currency_receipt.txt); a declined fee
#      inquiry stops the next purchase with "No Currency Data".
#   7. on a terminal of its own with the multi purchase, the purchase with id and the barcode
#      reader: the count's refusals and total, the count form's time-out; the id scanned with its
#      amount (and a bad scan); the buy list keyed in the editor, saved and offered at the next
#      purchase.
#   8. on a terminal whose receipt font cannot be loaded: the purchase approved, journalled and
#      advised; "Successful" / "Receipt not printed" in place of the receipts.
# The screens below the status bar equal the pictures reviewed once by eye: the amount form
# (golden/purchase_amount_form.png), the PIN form (purchase_pin_form.png) and the "Successful" /
# "Customer Receipt" box shown while the customer copy prints (purchase_successful_box.png; the
# simulated printer holds the page meanwhile).
# The data set is the configured one with purchases permitted, no cash register driving them, no
# quick access and no saved amounts, so that the card menu and the amount form come up.
# Each terminal's cases are one PART, run as a shard of its own side by side with the others:
# "approved" the first terminal's (1, 2, 4, 5), "profile2" 3, "currency" 6, "entries" 7,
# "nofont" 8; by default ("all") every part, one terminal after the other.
#   purchase_app_test.sh REPO BIN_DIR [SHOTS_DIR [PART]]   (SHOTS_DIR keeps the screen shots; "" for none)
set -uo pipefail
usage="usage: purchase_app_test.sh REPO BIN_DIR [SHOTS_DIR [approved|profile2|currency|entries|nofont]]"
repo="${1:?$usage}"
bin="$(cd "${2:?$usage}" && pwd)"
shots="${3:-}"
golden="$repo/merchant/app/tests/golden"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
shard_part "$usage" "${4:-all}" approved profile2 currency entries nofont
terminal_runs tp
source "$repo/merchant/app/tests/purchase_app_lib.sh"

pan=6037991234567890
track="$pan=2912101123456789"

# The switch: PIN 1234 for the card, PIN blocks kept in the ledger, the second purchase held.
python3 - "$repo/scripts/datasets/switch.json" "$runs/switch.json" "$pan" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["pins"] = {sys.argv[3]: "1234"}
s["ledger_pin_blocks"] = True
s["rules"] = [{"mti": "0200", "occurrence": 2, "action": "hold"}]
s["balances"] = {sys.argv[3]: "0001364C000000012345" "0002364C000000010000"}
json.dump(s, open(sys.argv[2], "w"))
PY
# For the terminals of 6 and 7: the switch answers every request (no held purchase), and declines
# the second fee inquiry.
python3 - "$runs/switch.json" "$runs/switch_answering.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["rules"] = [{"mti": "0100", "occurrence": 2, "set": {"39": "51"}}]
json.dump(s, open(sys.argv[2], "w"))
PY

has_idle_call() { (($(call_at "$root" "state(2, 1, 1, 0)") > 0)); }
# on_data: the cases of the first terminal run (part "approved") and it came up idle.
start_ok=1
on_data() { want approved && ((start_ok)); }
# stop_before NAME: the terminal of the part before stopped, when one runs (part "all").
stop_before() { [[ -z "${root:-}" ]] || stop_current "$1"; }
if want approved; then
    make_set data
    start_terminal data || exit 1
fi

# picture NAME: the screen below the status bar equals golden/NAME.png (screen_matches; the shot
# is kept as SHOTS_DIR/NAME.png, the first one taken as NAME.first.png for review).
picture() {
    pic_shot="${shots:-$runs}/$1.png"
    mkdir -p "$(dirname "$pic_shot")"
    "$bin/simctl" screen shot "${pic_shot%.png}.first.png" >/dev/null
    screen_matches "$pic_shot" "$golden/$1.png" || fail "the screen differs from golden/$1.png (shot: $pic_shot)"
}

# The printed texts (the printer calls of the call log after line $1, up to line $2 when given),
# one a line, Windows-1256 decoded; {TIME} for the time of day hh:mm:ss given as $3.
printed() {
    python3 - "$root/sim/calls.log" "$1" "${2:-0}" "${3:-}" <<'PY'
import re, sys
path, start, end, time = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
    if n <= start or (end and n > end):
        continue
    m = re.search(r" merchantapp prn\.(\w+)\((.*)\) = ", line)
    if not m:
        continue
    if m.group(1) == "text":
        t = bytes.fromhex(m.group(2)).decode("cp1256", errors="replace")
        if time:
            t = t.replace(time, "{TIME}")
        print(t)
    else:
        print("[%s %s]" % (m.group(1), m.group(2)))
PY
}

# check_0200 GOLDEN [N]: the first (or the N-th, from 0) 0200 of the ledger equals GOLDEN (hex, '#'
# comments) byte for byte; {F11} is the trace it carries (six digits), {F12} the time it carries (checked against the clock), {F52} the PIN block computed here with
# openssl's triple DES of the format-0 block under the switch's test PIN key, {MAC} the MAC the
# switch verified. check_request MTI GOLDEN [N]: the same for a request of another MTI (a golden
# without {F52} is a request without a PIN block).
check_0200() { check_request 0200 "$@"; }
check_request() {
    python3 - "$ledger" "$2" "$root/sim/switch/keys.cfg" "$pan" "${3:-0}" "$1" <<'PY'
import json, re, subprocess, sys
ledger, golden_path, keys, pan = sys.argv[1:5]
msgs = [json.loads(l) for l in open(ledger)]
req = [m for m in msgs if m["dir"] == "in" and m.get("mti") == sys.argv[6]][int(sys.argv[5])]
raw = req.get("raw", "")
f12 = bytes.fromhex(req["fields"]["12"]).decode()
# The format-0 PIN block: 0, the length, the PIN, F padding, XOR the 12 PAN digits before the
# check digit; enciphered by openssl's triple DES (E K1, D K2, E K3) under the test PIN key.
ppk = [l[4:].strip() for l in open(keys) if l.startswith("ppk=")][0]
pin_field = bytes.fromhex(("04" + "1234").ljust(16, "F"))
pan_field = bytes.fromhex("0000" + pan[-13:-1])
block = bytes(a ^ b for a, b in zip(pin_field, pan_field))
f52 = subprocess.run(["openssl", "enc", "-des-ede3", "-nopad", "-K", ppk], input=block,
                     capture_output=True, check=True).stdout.hex()
golden = "".join(re.sub(r"\s", "", l.split("#")[0]) for l in open(golden_path))
f11 = bytes.fromhex(req["fields"]["11"]).decode()
golden = golden.replace("{F11}", f11).replace("{F12}", f12).replace("{F52}", f52)
ok = True
if not re.fullmatch(r"\d{6}", f11):
    print("field 11 %s is not a trace number" % f11)
    ok = False
if not re.fullmatch(r"103\d[0-5]\d", f12):
    print("field 12 %s is not the terminal's time (10:30 to 10:39)" % f12)
    ok = False
if ("{F52}" in golden or "52" in req["fields"]) and req["fields"].get("52") != f52:
    print("field 52 %s, openssl gives %s" % (req["fields"].get("52"), f52))
    ok = False
mac_at = golden.index("{MAC}")
if len(raw) != mac_at + 16 or raw[:mac_at] != golden[:mac_at] or req.get("mac") != 1:
    print("%s raw    %s\ngolden      %s (MAC checked: %s)" % (sys.argv[6], raw, golden, req.get("mac")))
    for i, (a, b) in enumerate(zip(raw, golden)):
        if a != b:
            print("first difference at hex digit %d: %s / %s" % (i, raw[i:i + 24], golden[i:i + 24]))
            break
    ok = False
sys.exit(0 if ok else 1)
PY
}

# journal_records: the record count posdat gives for F36V2.DAT (0 without the file).
journal_records() {
    [[ -e "$root/data/F36V2.DAT" ]] || { echo 0; return; }
    "$bin/posdat" "$root/data/F36V2.DAT" | sed -n '1s/.*, count \([0-9]*\),.*/\1/p'
}

# newest_record TIME: posdat's text of the newest journal record, {TIME} for hh:mm:ss TIME.
newest_record() {
    "$bin/posdat" "$root/data/F36V2.DAT" | awk '/^  \[newest - 0\]/ { on = 1; next } /^  \[/ { on = 0 } on' |
        sed "s/$1/{TIME}/g"
}

# ---- 1. The approved purchase.
if want approved; then
    until_true 60 has_idle_call || { fail "the application did not come up idle"; start_ok=0; }
fi
if on_data && buy_until_pin approved; then
    picture purchase_pin_form
    journal_before=$(journal_records)
    # The printer holds the customer copy, so that the box shown while it prints can be seen.
    sim printer hold on
    pin || show approved
    approved() { (($(count_in 0200) == 1)) && grep -q '"dir":"out".*"mti":"0210"' "$ledger"; }
    if ! until_true 60 approved; then
        sim printer hold off
        fail "approved: no 0200 answered"
        show approved
    else
        if wait_drawn 30 "Customer Receipt" && wait_drawn 1 "Successful"; then
            picture purchase_successful_box
        else
            fail "approved: no \"Successful\" / \"Customer Receipt\" box while the copy prints"
        fi
        sim printer hold off
        # (a) The request, byte for byte.
        check_0200 "$golden/purchase_0200.hex" || fail "approved: the 0200 differs from golden/purchase_0200.hex"
        # (b) The journal, the reversal store, the advice.
        f11=$(python3 -c 'import json,sys; print(bytes.fromhex([json.loads(l) for l in open(sys.argv[1]) if "\"mti\":\"0200\"" in l][0]["fields"]["11"]).decode())' "$ledger")
        advised() { grep -q "\"dir\":\"out\".*\"mti\":\"0230\"" "$ledger"; }
        # The merchant copy's page waits for Enter: Enter prints it.
        wait_drawn 30 "Press Enter for Print" || { fail "approved: no result page"; show approved; }
        receipt_end=$(lines "$root/sim/calls.log")
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        until_true 60 advised || fail "approved: no 0220 confirmed"
        until_true 30 idle_again "$mark_calls" || fail "approved: not idle again"
        python3 - "$ledger" "$f11" <<'PY' || fail "approved: the 0220 does not follow with trace $f11"
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
seq = [m.get("mti") for m in msgs if m["dir"] == "in"]
adv = [m for m in msgs if m["dir"] == "in" and m.get("mti") == "0220"]
ok = seq == ["0200", "0220"] and bytes.fromhex(adv[0]["fields"]["11"]).decode() == sys.argv[2] and adv[0]["mac"] == 1
if not ok:
    print(seq, adv)
sys.exit(0 if ok else 1)
PY
        [[ -e "$root/data/F33V2.DAT" ]] && fail "approved: the reversal store is still there"
        [[ -e "$root/data/F35.DAT" ]] && fail "approved: the advice store is still there"
        journal_after=$(journal_records)
        ((journal_after == journal_before + 1)) || fail "approved: journal records $journal_before -> $journal_after"
        # The new record as posdat prints it (response "00", amount "150000", the masked PAN), and
        # the full PAN where the record keeps it.
        f12=$(python3 -c 'import json,sys; f=bytes.fromhex([json.loads(l) for l in open(sys.argv[1]) if "\"mti\":\"0200\"" in l][0]["fields"]["12"]).decode(); print(f[0:2]+":"+f[2:4]+":"+f[4:6])' "$ledger")
        newest_record "$f12" >"$root.journal.txt"
        diff -u "$golden/purchase_journal.txt" "$root.journal.txt" ||
            fail "approved: the journal record differs from golden/purchase_journal.txt"
        [[ "$(dd if="$root/data/F36V2.DAT" bs=1 skip=$((2 + 2178)) count=17 2>/dev/null | od -An -c | tr -d ' \n')" == "${pan}\\0" ]] ||
            fail "approved: the journal record does not hold the PAN at 2178"
        # (c) The customer receipt: what was printed before the merchant copy's page.
        printed "$mark_calls" "$receipt_end" "$f12" >"$root.receipt.txt"
        if ! diff -u "$golden/purchase_receipt.txt" "$root.receipt.txt"; then
            fail "approved: the customer receipt differs from golden/purchase_receipt.txt"
        fi
        # (d) The merchant copy, printed on Enter at its page (read once its last line is out).
        merchant_printed() { printed "$receipt_end" 0 | grep -xF "[image logo national-network]" >/dev/null; }
        until_true 30 merchant_printed || fail "approved: the merchant copy was not printed whole"
        printed "$receipt_end" 0 "$f12" >"$root.merchant.txt"
        cp "$root.merchant.txt" "${shots:-$runs}/merchant_receipt.txt" 2>/dev/null
        diff -u "$golden/purchase_merchant_receipt.txt" "$root.merchant.txt" ||
            fail "approved: the merchant copy differs from golden/purchase_merchant_receipt.txt"
    fi
fi

# ---- 1b. The reprint from the menu: Menu, "Reports", "Print Again", "Purchase", the merchant
# password 4321, "Select RRN", the purchase's RRN: the merchant copy, the box "Print Card Holder
# Rcpt", Enter, the customer copy (golden/purchase_reprint.txt). Each copy gives back the sale's
# receipt of the stored record: the same lines under the title "Print Again".
# body FILE: the lines of a receipt but the reprint's title "Print Again" and the head that the
# first receipt after the start prints itself (the tax logo and the shop's name; later ones have it
# from the footer before them), for the comparison of a reprint with the sale's receipt.
body() { grep -vxF "Print Again" "$1" | sed '/^\[image logo tax\]$/,+1d'; }
if on_data && [[ -s "$root.merchant.txt" ]]; then
    for _ in $(seq 1 20); do
        until_true 1 idle_again "${mark_calls:-0}" && break
        keys 28
    done
    open_menu Reports
    if choose "Reports" && choose "Print Again" && choose "Purchase"; then
        wait_drawn 20 "Merchant Pass" || fail "reprint: no \"Merchant Pass\""
        merchant_password
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        choose "Select RRN" || show reprint
        rrn_listed() { drawn_part "000000000001"; }
        until_true 20 rrn_listed || { fail "reprint: the purchase's RRN is not listed"; show reprint; }
        reprint_from=$(lines "$root/sim/calls.log")
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        asked() { drawn_part "Print Card Holder Rcpt"; }
        if until_true 30 asked; then
            merchant_end=$(lines "$root/sim/calls.log")
            # The box "OK": Enter prints the customer copy.
            drawn_part "OK" || fail "reprint: the question has no \"OK\""
            keys 28
            until_true 30 idle_again "$reprint_from" || fail "reprint: not idle again"
            { printed "$reprint_from" "$merchant_end" "$f12"; echo "----"; printed "$merchant_end" 0 "$f12"; } >"$root.reprint.txt"
            cp "$root.reprint.txt" "${shots:-$runs}/purchase_reprint.txt" 2>/dev/null
            diff -u "$golden/purchase_reprint.txt" "$root.reprint.txt" ||
                fail "reprint: the copies differ from golden/purchase_reprint.txt"
            printed "$reprint_from" "$merchant_end" "$f12" >"$root.reprint_merchant.txt"
            printed "$merchant_end" 0 "$f12" >"$root.reprint_customer.txt"
            grep -qxF "Print Again" "$root.reprint_merchant.txt" || fail "reprint: the merchant copy is not titled \"Print Again\""
            grep -qxF "Print Again" "$root.reprint_customer.txt" || fail "reprint: the customer copy is not titled \"Print Again\""
            diff -u <(body "$root.merchant.txt") <(body "$root.reprint_merchant.txt") ||
                fail "reprint: the merchant copy is not the sale's"
            diff -u <(body "$root.receipt.txt") <(body "$root.reprint_customer.txt") ||
                fail "reprint: the customer copy is not the sale's"
        else
            fail "reprint: no \"Print Card Holder Rcpt\" after the merchant copy"
            show reprint
        fi
    else
        show reprint
    fi
fi

# ---- 1c. The transaction report from the menu: Menu, "Transactions", "Invoice", "Base on Date",
# the merchant password 4321, the second presenter ("Print"), all kinds, today's date proposed for
# both ends, "1 Transactions" / "print Report?" answered Enter: the printed invoice holds the
# purchase's line (its time and RRN), "Purchase Count" 1 and "Purchase Sum" 150,000 IRR.
if on_data && [[ -s "$root.merchant.txt" ]]; then
    idle_now() { grep -a "merchantapp state(" "$root/sim/calls.log" | tail -n 1 | grep -F "state(2, 1, 1, 0)" >/dev/null; }
    until_true 30 idle_now || fail "invoice: not idle after the reprint"
    open_menu Transactions
    report_from=$(lines "$root/sim/calls.log")
    if choose "Transactions" && choose "Invoice" && choose "Base on Date"; then
        wait_drawn 20 "Merchant Pass" || fail "invoice: no \"Merchant Pass\""
        merchant_password
        mark_draw=$(lines "$root/sim/draw.log")
        keys 28
        # The presenter (Down to the second, "Print"), the kinds ("All"), then the two date forms
        # with today's date proposed.
        wait_drawn 20 "Select Presentor" && typed 108 "Print" && keys 28 || fail "invoice: no presenter list"
        wait_drawn 20 "Transaction Type" && wait_drawn 5 "All" && keys 28 || fail "invoice: no kinds list"
        wait_drawn 20 "From Date" && wait_drawn 5 "2025/03/12" && keys 28 || fail "invoice: no \"From Date\" form"
        wait_drawn 20 "To Date " && keys 28 || fail "invoice: no \"To Date\" form"
        # The count of records found, and the question to print them.
        wait_drawn 30 "print Report?" && drawn "1 Transactions" "$mark_draw" && keys 28 ||
            fail "invoice: no \"1 Transactions\" / \"print Report?\""
        # The printout over, the idle screen is back.
        report_done() { tail -n +"$((report_from + 1))" "$root/sim/calls.log" | grep -F "FN_Show_App_Idle" >/dev/null; }
        until_true 60 report_done || fail "invoice: not idle after the printout"
        # Written out first: grep -q leaves the pipe at its first match, which fails the writer
        # (a broken pipe) and so the whole pipeline under pipefail.
        printed "$report_from" >"$root.invoice.txt"
        if grep -qxF "Purchase Sum" "$root.invoice.txt"; then
            cp "$root.invoice.txt" "${shots:-$runs}/purchase_invoice.txt" 2>/dev/null
            grep -qxF "10:30|000000000001|" "$root.invoice.txt" || fail "invoice: the purchase's line is not printed"
            grep -A5 -xF "Purchase Count" "$root.invoice.txt" | grep -xF "1" >/dev/null ||
                grep -B5 -xF "Purchase Count" "$root.invoice.txt" | grep -xF "1" >/dev/null || fail "invoice: the purchase count is not 1"
            grep -A5 -xF "Purchase Sum" "$root.invoice.txt" | grep -xF "150,000 IRR" >/dev/null ||
                grep -B5 -xF "Purchase Sum" "$root.invoice.txt" | grep -xF "150,000 IRR" >/dev/null || fail "invoice: the purchase sum is not 150,000"
        else
            fail "invoice: no \"Purchase Sum\" printed"
            show invoice
        fi
    else
        show invoice
    fi
fi

# ---- 2. No answer, then the next purchase.
if on_data && (($(count_in 0200) == 1)) && buy_until_pin "no answer"; then
    cp "$root/data/F36V2.DAT" "$runs/journal.before"
    pin || show "no answer"
    held() { (($(count_in 0200) == 2)); }
    if ! until_true 60 held; then
        fail "no answer: the 0200 did not reach the switch"
        show "no answer"
    else
        [[ -s "$root/data/F33V2.DAT" ]] || fail "no answer: no reversal stored while the answer is awaited"
        sim time step 55s
        if ! wait_drawn 30 "TXN Received Error"; then
            fail "no answer: no \"TXN Received Error\""
            show "no answer"
        fi
        # The error box waits for a key or its time; the no-answer receipt follows.
        receipt_done() { grep -q "prn.image(logo national-network)" <(tail -n +"$((mark_calls + 1))" "$root/sim/calls.log"); }
        for _ in $(seq 1 30); do
            receipt_done && break
            keys 28
            until_true 1 receipt_done && break
        done
        until_true 30 idle_again "$mark_calls" || fail "no answer: not idle again"
        f12=$(python3 -c 'import json,sys; f=bytes.fromhex([json.loads(l) for l in open(sys.argv[1]) if "\"mti\":\"0200\"" in l][1]["fields"]["12"]).decode(); print(f[0:2]+":"+f[2:4]+":"+f[4:6])' "$ledger")
        printed "$mark_calls" 0 "$f12" >"$root.no_answer.txt"
        diff -u "$golden/purchase_no_answer.txt" "$root.no_answer.txt" ||
            fail "no answer: the receipt differs from golden/purchase_no_answer.txt"
        cmp -s "$runs/journal.before" "$root/data/F36V2.DAT" || fail "no answer: the journal changed"
        # The next purchase: the held one's 0420 goes first.
        if buy_until_pin next; then
            pin || show next
            third() { (($(count_in 0200) == 3)) && grep -q '"dir":"out".*"mti":"0430"' "$ledger"; }
            until_true 60 third || { fail "next: no 0420 answered and third 0200"; show next; }
            python3 - "$ledger" <<'PY' || fail "next: the 0420 does not precede the next 0200 or does not name the held one"
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
ins = [m for m in msgs if m["dir"] == "in"]
f = lambda m, n: bytes.fromhex(m.get("fields", {}).get(n, "")).decode("latin-1")
buys = [i for i, m in enumerate(ins) if m.get("mti") == "0200"]
revs = [i for i, m in enumerate(ins) if m.get("mti") == "0420"]
ok = len(revs) == 1 and buys[1] < revs[0] < buys[2]
if ok:
    held, rev = ins[buys[1]], ins[revs[0]]
    ok = f(rev, "90").startswith("0200" + f(held, "11")) and rev["mac"] == 1
if not ok:
    print([m.get("mti") for m in ins], [f(ins[i], "90") for i in revs])
sys.exit(0 if ok else 1)
PY
        fi
    fi
fi

# ---- 4. The balance inquiry from the card menu.
if on_data; then
    # The purchase before may still wait on its pages: Enter until the idle screen is back.
    for _ in $(seq 1 20); do
        until_true 1 idle_again "${mark_calls:-0}" && break
        keys 28
    done
    sent_before=$(count_in 0200)
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    if ! wait_drawn 30 "1. Purchase"; then
        fail "balance: no card menu after the swipe"
        show balance
    else
        # The item's number as the menu drew it; the keypad's code of digit d is d + 1.
        item=$(tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -o '"[1-9]\. Balance Inquiry"' | head -n 1 | cut -c2)
        [[ -n "$item" ]] || fail "balance: no \"Balance Inquiry\" in the card menu"
        mark_draw=$(lines "$root/sim/draw.log")
        keys $((item + 1))
        if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "1,206Rls Fee" && wait_drawn 5 "Balance"; then
            pin || show balance
            answered() { (($(count_in 0200) == sent_before + 1)) && wait_drawn 1 "Print Receipt?"; }
            if until_true 60 answered; then
                check_0200 "$golden/balance_0200.hex" "$sent_before" ||
                    fail "balance: the 0200 differs from golden/balance_0200.hex"
                [[ -n "$shots" ]] && grep '"dir":"in".*"mti":"0200"' "$ledger" | sed -n "$((sent_before + 1))p" >"$shots/balance_0200.json"
                picture balance_page
                receipt_from=$(lines "$root/sim/calls.log")
                keys 28
                until_true 30 idle_again "$mark_calls" || fail "balance: not idle again"
                # The receipt's time is the answer's (fields 12 and 13 echo the request's).
                f12=$(python3 -c 'import json,sys; f=bytes.fromhex([json.loads(l) for l in open(sys.argv[1]) if "\"mti\":\"0200\"" in l and "\"dir\":\"in\"" in l][int(sys.argv[2])]["fields"]["12"]).decode(); print(f[0:2]+":"+f[2:4]+":"+f[4:6])' "$ledger" "$sent_before")
                printed "$receipt_from" 0 "$f12" >"$root.balance.txt"
                cp "$root.balance.txt" "${shots:-$runs}/balance_receipt.txt" 2>/dev/null
                diff -u "$golden/balance_receipt.txt" "$root.balance.txt" ||
                    fail "balance: the receipt differs from golden/balance_receipt.txt"
            else
                fail "balance: no answered 0200 and result page"
                show balance
            fi
        else
            fail "balance: no PIN form \"Balance\" with \"1,206Rls Fee\""
            show balance
        fi
    fi
fi

# ---- 5. The amount "0" refused on the running application: "Invalid Amount"; another key gives
# the amount form again, Cancel the idle screen; nothing goes to the switch. The card menu lists
# the items the terminal's permissions allow, numbered in their order.
if on_data; then
    for _ in $(seq 1 20); do
        until_true 1 idle_again "${mark_calls:-0}" && break
        keys 28
    done
    sent_before=$(count_in 0200)
    mark_draw=$(lines "$root/sim/draw.log")
    sim msr swipe "t2=$track"
    if ! wait_drawn 30 "1. Purchase"; then
        fail "amount 0: no card menu after the swipe"
        show "amount 0"
    else
        until_true 3 false  # the whole menu drawn
        items=$(tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -o '"[1-9]\. [^"]*"' | tr -d '"' | sort -u | paste -sd '|')
        [[ "$items" == "1. Purchase|2. Balance Inquiry" ]] || fail "amount 0: the card menu's items are \"$items\""
        mark_draw=$(lines "$root/sim/draw.log")
        keys 2
        if ! wait_drawn 20 "Enter Amount" || ! typed 11 0; then
            fail "amount 0: no amount form"
            show "amount 0"
        else
            mark_draw=$(lines "$root/sim/draw.log")
            keys 28
            wait_drawn 10 "Invalid Amount" || fail "amount 0: no \"Invalid Amount\""
            mark_draw=$(lines "$root/sim/draw.log")
            keys 2  # another key: the amount form again
            if wait_drawn 10 "Enter Amount" && typed 11 0; then
                mark_draw=$(lines "$root/sim/draw.log")
                mark_calls=$(lines "$root/sim/calls.log")
                keys 28
                wait_drawn 10 "Invalid Amount" || fail "amount 0: no \"Invalid Amount\" the second time"
                keys 223  # Cancel: the idle screen
                until_true 20 idle_again "$mark_calls" || fail "amount 0: Cancel did not give the idle screen"
            else
                fail "amount 0: another key did not give the amount form again"
                show "amount 0"
            fi
            (($(count_in 0200) == sent_before)) || fail "amount 0: a request went to the switch"
        fi
    fi
fi

# ---- 3. Switch profile 2: the same purchase on a terminal of its own; its 0200 carries no
# terminal information (golden/purchase_0200_profile2.hex), nor does the advice that follows.
if want profile2; then
    stop_before "profile 2"
    # The working keys of F1.DAT are kept under the transport key of the profile: the set's keys
    # (under "tkey") are enciphered again under "tkey_Kib2" (both the documented defaults).
    f1=$(python3 - "$repo/scripts/datasets/configured.txt" <<'PY'
import re, subprocess, sys
enc = [l.split()[4] for l in open(sys.argv[1]) if re.match(r"put F1\.DAT 0 hex ", l)][0]
def des(op, key, data):  # single DES in CBC from a zero vector: triple DES with one key thrice
    return subprocess.run(["openssl", "enc", "-des-ede3-cbc", "-nopad", op, "-K", key * 3, "-iv", "0" * 16],
                          input=data, capture_output=True, check=True).stdout
out = b""
for half in (bytes.fromhex(enc[:48]), bytes.fromhex(enc[48:96])):
    out += des("-e", "9d40c7e85b36f1a2", des("-d", "3e0f71d9b4a28c65", half))
print(out.hex())
PY
)
    make_set profile2 "put F2.DAT 709 u8 2     # switch profile 2" "put F1.DAT 0 hex $f1"
    if start_terminal profile2 && until_true 60 has_idle_call && buy_until_pin "profile 2"; then
        pin || show "profile 2"
        wait_drawn 30 "Press Enter for Print" || { fail "profile 2: no result page"; show "profile 2"; }
        keys 28
        advised() { grep -q '"dir":"out".*"mti":"0230"' "$ledger"; }
        if until_true 60 advised; then
            check_0200 "$golden/purchase_0200_profile2.hex" ||
                fail "profile 2: the 0200 differs from golden/purchase_0200_profile2.hex"
            grep -q '"dir":"in".*"mti":"0220".*"121"' "$ledger" && fail "profile 2: the advice carries field 121"
        else
            fail "profile 2: no 0220 confirmed"
            show "profile 2"
        fi
    fi
fi

# ---- 6. Another currency (840), on a terminal of its own: after the PIN the fee inquiry (0100
# "111000", field 4 "0") goes first, then the purchase's 0200 on the same connection, both byte for
# byte (golden/purchase_0100_currency.hex, purchase_0200_currency.hex). The journal record holds
# the amount 1000 and the fee text; the customer receipt prints it (golden/purchase_currency_receipt.txt).
# The next purchase's fee inquiry is declined: "No Currency Data", and no purchase request.
accepts() { local n; n=$(wc -l <"$root/sim/switch/accepts.log" 2>/dev/null); echo "${n:-0}"; }
if want currency; then
    stop_before currency
    make_set currency "put F2.DAT 608 le16 840   # the terminal's currency: US dollars"
    switch_json="$runs/switch_answering.json"
    if start_terminal currency && until_true 60 has_idle_call; then
        accepted=$(accepts)
        if buy_until_pin currency "1,000 Dollar" 2 1 11 10 11 100 11 1,000; then
            pin || show currency
            wait_drawn 60 "Press Enter for Print" || { fail "currency: no result page"; show currency; }
            receipt_end=$(lines "$root/sim/calls.log")
            (($(accepts) == accepted + 1)) || fail "currency: $(($(accepts) - accepted)) connections to the switch, not one"
            f12=$(python3 -c 'import json,sys; f=bytes.fromhex([json.loads(l) for l in open(sys.argv[1]) if "\"mti\":\"0200\"" in l][0]["fields"]["12"]).decode(); print(f[0:2]+":"+f[2:4]+":"+f[4:6])' "$ledger")
            keys 28
            until_true 30 idle_again "$mark_calls" || fail "currency: not idle again"
            seq=$(python3 -c 'import json,sys; print(" ".join(m.get("mti","?") for m in map(json.loads, open(sys.argv[1])) if m["dir"] == "in"))' "$ledger")
            [[ "$seq" == "0100 0200"* ]] || fail "currency: the requests are \"$seq\", not the 0100 then the 0200"
            check_request 0100 "$golden/purchase_0100_currency.hex" || fail "currency: the 0100 differs from golden/purchase_0100_currency.hex"
            check_0200 "$golden/purchase_0200_currency.hex" || fail "currency: the 0200 differs from golden/purchase_0200_currency.hex"
            # The journal record: the amount at 68, the fee text at 107.
            python3 - "$root/data/F36V2.DAT" <<'PY' || fail "currency: the journal record does not hold the amount and the fee text"
import sys
j = open(sys.argv[1], "rb").read()
want = b"Exchange Rate: 42000\r\nWage of txn: 2% as fee.\0"
ok = len(j) == 2 + 4476 and j[2 + 68:2 + 73] == b"1000\0" and j[2 + 107:2 + 107 + len(want)] == want
if not ok:
    print(len(j), j[2 + 68:2 + 73], j[2 + 107:2 + 160])
sys.exit(0 if ok else 1)
PY
            printed "$mark_calls" "$receipt_end" "$f12" >"$root.currency.txt"
            cp "$root.currency.txt" "${shots:-$runs}/purchase_currency_receipt.txt" 2>/dev/null
            diff -u "$golden/purchase_currency_receipt.txt" "$root.currency.txt" ||
                fail "currency: the customer receipt differs from golden/purchase_currency_receipt.txt"
        fi
        # The second fee inquiry is declined ("51"): "No Currency Data", not the decline's text.
        if buy_until_pin "currency declined" "1,000 Dollar" 2 1 11 10 11 100 11 1,000; then
            pin || show "currency declined"
            wait_drawn 60 "No Currency Data" || { fail "currency declined: no \"No Currency Data\""; show "currency declined"; }
            (($(count_in 0100) == 2)) || fail "currency declined: no second fee inquiry"
            (($(count_in 0200) == 1)) || fail "currency declined: a purchase request went out"
        fi
    else
        fail "currency: the terminal did not come up idle"
    fi
fi

# ---- 7. A terminal of its own with the multi purchase (at most 20), the purchase with id and the
# barcode reader on, keyed as the cashier keys them:
#   a. "Multi Purchase", 1500 a unit: the count 21 gives "Count Exceeds", 0 "Count Less than
#      limit", another key the count form again; 20 goes on with 30,000 on the PIN form and in the
#      0200's field 4. A count form left for 20 s of the terminal's clock gives the idle screen.
#   b. "Purchase With ID", the entry way "Barcode Scan": a scan of "123" gives "Invalid Barcode", another key the
#      scan prompt again, Cancel the idle screen; a scan of a type-2 id followed by 1500 skips the
#      amount form and sends field 3 "800000", field 4 1500 and the id in field 63.
#   c. "Define Buy List" from the menu, the merchant password, 1000, 2000 and 3000 added, the first
#      removed (the editor against golden/buylist_editor.png), "Save List", OK: F30.DAT equals
#      golden/buylist_f30.hex, posdat prints it as the purchase tests' golden/buylist_posdat.txt;
#      the next purchase offers the two amounts in "Amounts" and takes the one chosen.
if want entries; then
    stop_before entries
    make_set entries \
        "put F2.DAT 680 u8 1      # the multi purchase offered" \
        "put F2.DAT 681 text 20   # at most 20 a purchase" \
        "put F5.DAT 271 u8 0x31   # purchase with id permitted" \
        "put F2.DAT 660 le16 1    # barcode reader on" \
        "put F2.DAT 662 le16 13   # on the USB port"
    ctls+=(--ctl "barcode plug" --ctl "barcode kind message")
    switch_json="$runs/switch_answering.json"
    if start_terminal entries && until_true 60 has_idle_call; then
        # a. The count and its refusals.
        if card_item "Multi Purchase" multi && wait_drawn 20 "Enter Amount" &&
            typed 2 1 6 15 11 150 11 1,500 && mark_draw=$(lines "$root/sim/draw.log") && keys 28 &&
            wait_drawn 20 "Purchase Count" && wait_drawn 1 "Maximum count is 20"; then
            for row in "21:Count Exceeds" "0:Count Less than limit"; do
                count=${row%%:*}
                codes=()
                for ((i = 0; i < ${#count}; i++)); do d=${count:i:1}; codes+=($((d == 0 ? 11 : d + 1))); done
                entered "$count" "${codes[@]}" || show multi
                mark_draw=$(lines "$root/sim/draw.log")
                keys 28
                wait_drawn 10 "${row#*:}" || { fail "multi: the count $count gives no \"${row#*:}\""; show multi; }
                mark_draw=$(lines "$root/sim/draw.log")
                keys 2  # another key: the count form again
                wait_drawn 10 "Purchase Count" || { fail "multi: no count form after \"${row#*:}\""; show multi; }
            done
            mark_draw=$(lines "$root/sim/draw.log")
            keys 3 11
            wait_drawn 10 "20" || fail "multi: the count form does not show 20"
            mark_draw=$(lines "$root/sim/draw.log")
            keys 28
            if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "30,000 IRR"; then
                pin
                answered_0200 multi 1 && [[ "$(field_of 0 4)" == 000000030000 ]] ||
                    fail "multi: the 0200's amount is \"$(field_of 0 4)\", not 20 x 1500"
            else
                fail "multi: no PIN form for 30,000 IRR"
                show multi
            fi
        else
            fail "multi: no count form after the unit"
        fi
        # The count form left alone: the idle screen after 20 s.
        if card_item "Multi Purchase" "multi time-out" && wait_drawn 20 "Enter Amount" && typed 2 1 &&
            mark_draw=$(lines "$root/sim/draw.log") && keys 28 && wait_drawn 20 "Purchase Count"; then
            mark_calls=$(lines "$root/sim/calls.log")
            sim time step 21s
            until_true 20 idle_again "$mark_calls" || fail "multi time-out: no idle screen after 20 s"
        fi
        # b. The purchase with id from the barcode reader.
        id=241123456789012345678901234567
        if scan_prompt "id scan"; then
            mark_draw=$(lines "$root/sim/draw.log")
            sim barcode scan 123
            wait_drawn 10 "Invalid Barcode" || { fail "id scan: \"123\" gives no \"Invalid Barcode\""; show "id scan"; }
            mark_draw=$(lines "$root/sim/draw.log")
            keys 2
            wait_drawn 10 "Please Scan Barcode" || fail "id scan: another key does not wait for the next scan"
            mark_draw=$(lines "$root/sim/draw.log")
            sim barcode scan "${id}1500"
            if wait_drawn 20 "Card Holder Only" && wait_drawn 5 "1,500 IRR"; then
                drawn "Enter Amount" "$mark_draw" && fail "id scan: the amount form was shown"
                pin
                if answered_0200 "id scan" 2; then
                    [[ "$(field_of 1 3)" == 800000 && "$(field_of 1 4)" == 000000001500 && "$(field_of 1 63)" == "$id" ]] ||
                        fail "id scan: the 0200 carries 3 \"$(field_of 1 3)\", 4 \"$(field_of 1 4)\", 63 \"$(field_of 1 63)\""
                fi
            else
                fail "id scan: no PIN form for 1,500 IRR after the scan"
                show "id scan"
            fi
        fi
        if scan_prompt "id scan cancelled"; then
            mark_draw=$(lines "$root/sim/draw.log")
            sim barcode scan 123
            wait_drawn 10 "Invalid Barcode" || fail "id scan cancelled: no \"Invalid Barcode\""
            mark_calls=$(lines "$root/sim/calls.log")
            keys 223
            until_true 20 idle_again "$mark_calls" || fail "id scan cancelled: Cancel does not give the idle screen"
        fi
        # c. The buy list keyed from the menu.
        open_menu Merchant
        if choose "Merchant" && choose "Management" && choose "Define Buy List" && wait_drawn 20 "Merchant Pass"; then
            merchant_password
            mark_draw=$(lines "$root/sim/draw.log")
            keys 28
            # listed TEXT: a row holding TEXT drawn since $mark_draw (rows are drawn "N. Item  1,000").
            listed() { until_true 10 drawn_part "$1"; }
            listed "Add Item" || { fail "buy list: no editor"; show "buy list"; }
            for amount in 1000:2 2000:3 3000:4; do
                mark_draw=$(lines "$root/sim/draw.log")
                keys 28  # "Add Item"
                wait_drawn 10 "Enter Amount" || { fail "buy list: no amount form for ${amount%:*}"; show "buy list"; break; }
                typed "${amount#*:}" "${amount:0:1}" 11 "${amount:0:1}0" 11 "${amount:0:1}00" 11 "${amount:0:1},000" || break
                mark_draw=$(lines "$root/sim/draw.log")
                keys 28
                listed "Item  ${amount:0:1},000" || { fail "buy list: ${amount%:*} not listed"; show "buy list"; break; }
            done
            # The first item chosen, Clear removes it.
            mark_draw=$(lines "$root/sim/draw.log")
            keys 2 14
            listed "1. Item  2,000" && listed "2. Item  3,000" || fail "buy list: no list of 2,000 and 3,000 after the removal"
            # Once the list without it is drawn, 1,000 is not drawn again (on a slow machine the
            # first key's redraw, which still holds it, may come after the mark).
            tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' |
                sed -n '/1\. Item  2,000/,$p' | grep -F "Item  1,000" >/dev/null &&
                fail "buy list: 1,000 still listed after its removal"
            picture buylist_editor
            # Down to "Save List", Enter, OK.
            mark_draw=$(lines "$root/sim/draw.log")
            keys 108 28
            # The question empties the key queue once drawn: Enter goes after its open line.
            wait_drawn 10 "Changes Save?" && until_true 20 opened "ui(frm_list, " ||
                { fail "buy list: no \"Changes Save?\""; show "buy list"; }
            mark_draw=$(lines "$root/sim/draw.log")
            mark_calls=$(lines "$root/sim/calls.log")
            keys 28
            wait_drawn 10 "Operation Successful" || { fail "buy list: no \"Operation Successful\""; show "buy list"; }
            until_true 20 idle_again "$mark_calls" || keys 28
            python3 - "$root/data/F30.DAT" "$golden/buylist_f30.hex" <<'PY' || fail "buy list: F30.DAT differs from golden/buylist_f30.hex"
import re, sys
got = open(sys.argv[1], "rb").read().hex()
want = "".join(re.sub(r"\s", "", l.split("#")[0]) for l in open(sys.argv[2]))
if got != want:
    print("F30.DAT %s\ngolden  %s" % (got, want))
sys.exit(0 if got == want else 1)
PY
            "$bin/posdat" "$root/data/F30.DAT" | diff -u "$repo/merchant/purchase/tests/golden/buylist_posdat.txt" - ||
                fail "buy list: posdat's text of F30.DAT differs from merchant/purchase/tests/golden/buylist_posdat.txt"
            # The next purchase: the amount's way ("Enter Amount" or "Amounts"), then "Amounts" lists
            # both; the second is taken.
            until_true 20 idle_again "$mark_calls" || keys 223
            sent_before=$(count_in 0200)
            if card_item "Purchase" "saved amounts" && choose "Amounts" && wait_drawn 20 "Amounts" &&
                listed "1. Item  2,000" && choose "Item  3,000" && wait_drawn 20 "Card Holder Only" &&
                wait_drawn 5 "3,000 IRR"; then
                pin
                answered_0200 "saved amounts" $((sent_before + 1)) && [[ "$(field_of "$sent_before" 4)" == 000000003000 ]] ||
                    fail "saved amounts: the 0200's amount is \"$(field_of "$sent_before" 4)\", not 3000"
            else
                fail "saved amounts: no \"Amounts\" menu giving the PIN form for 3,000 IRR"
                show "saved amounts"
            fi
        else
            fail "buy list: no \"Define Buy List\" with the merchant password from the menu"
            show "buy list"
        fi
        (($(count_in 0200) == 3)) || fail "entries: $(count_in 0200) purchase requests, not 3"
    else
        fail "entries: the terminal did not come up idle"
    fi
fi

# ---- 8. A terminal whose receipt font cannot be loaded (a damaged "./res/font/kibtahoma.ttf"):
# the purchase is approved, journalled and advised, and the customer copy, which would go out
# without its text, counts as not printed: "Successful" / "Receipt not printed", no merchant copy.
if want nofont; then
    stop_before "no receipt font"
    make_set nofont
    mkdir -p "$runs/nofont/res/font"
    echo "not a font" >"$runs/nofont/res/font/kibtahoma.ttf"
    if start_terminal nofont && until_true 60 has_idle_call && buy_until_pin "no receipt font"; then
        journal_before=$(journal_records)
        pin || show "no receipt font"
        wait_drawn 60 "Receipt not printed" || { fail "no receipt font: no \"Receipt not printed\""; show "no receipt font"; }
        drawn "Press Enter for Print" "$mark_draw" && fail "no receipt font: the merchant copy was offered"
        (($(journal_records) == journal_before + 1)) || fail "no receipt font: the purchase was not journalled"
        advised() { grep -q '"dir":"out".*"mti":"0230"' "$ledger"; }
        until_true 60 advised || fail "no receipt font: no 0220 confirmed"
        grep -q 'FtFontLoad("./res/font/kibtahoma.ttf") = -' "$root/sim/calls.log" ||
            fail "no receipt font: the receipt font loaded"
    fi
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "merchantapp's card purchase: the 0200 byte for byte (profiles 1 and 2), journal, advice, receipt and screens; its reprint and invoice from the menu; no answer: error, receipt, reversal before the next purchase; the balance inquiry's 0200, page and receipt; another currency: fee inquiry, 0200, fee text, declined fee; the multi purchase's count, the scanned purchase id, the buy list keyed; without a receipt font the receipt counts as not printed"
