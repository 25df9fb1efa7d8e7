# Sourced by the shell tests of merchantapp under scripts/terminal, after root_procs.sh ($repo,
# $bin and $runs set): the terminal's start, then the keys, the screen, the printer and the
# switch's ledger as the tests drive and read them (picture also needs $golden; $shots optional).

# start_terminal DATA SWITCH_SCRIPT: scripts/terminal on the data folder DATA with the --ctl
# options of $ctls and the switch peer's script; sets $root (stopped at exit), TERMINAL_ROOT and
# $ledger. Exits the test when the terminal does not start.
start_terminal() {
    local out
    out="$(FTK_DRAWLOG=/sim/draw.log timeout 120 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" \
        --data "$1" "${ctls[@]}" --switch-script "$2" 2>"$runs/start.err")" ||
        { echo "FAIL: scripts/terminal: $(cat "$runs/start.err")"; exit 1; }
    root="$(tail -n 1 <<<"$out")"
    [[ -d "$root" && "$root" == "$runs"/* ]] || { echo "FAIL: no root from scripts/terminal"; exit 1; }
    roots+=("$root")
    export TERMINAL_ROOT="$root"
    ledger="$root/sim/switch/ledger.jsonl"
}

sim() { "$bin/simctl" "$@" >/dev/null; }
lines() { wc -l 2>/dev/null <"$1" || echo 0; }
# drawn TEXT MARK: TEXT drawn after draw-log line MARK. The grep reads all its input (no -q): one
# that stops at the first match can end the tail with a broken pipe, which pipefail makes a failure.
drawn() { tail -n +"$(($2 + 1))" "$root/sim/draw.log" | grep -F "\"$1\"" >/dev/null; }
wait_drawn() { until_true "$1" drawn "$2" "$mark_draw"; }
# typed CODE TEXT [CODE TEXT...]: each key pressed once the text the one before drew is there.
typed() {
    while (($# >= 2)); do
        mark_draw=$(lines "$root/sim/draw.log")
        keys "$1"
        wait_drawn 20 "$2" || { fail "key $1 drew no \"$2\""; return 1; }
        shift 2
    done
}
# entered TEXT CODE...: the keys pressed at once (a form keeps the keys queued and takes each in
# turn), then TEXT drawn since the first of them: the form has taken them all.
entered() {
    local text=$1
    shift
    mark_draw=$(lines "$root/sim/draw.log")
    keys "$@"
    wait_drawn 20 "$text" || { fail "keys $* drew no \"$text\""; return 1; }
}
# opened TEXT: the screen opened last (the call log's last screen-open line, below) is TEXT's.
opened() { grep -a ' merchantapp ui(' "$root/sim/calls.log" 2>/dev/null | tail -n 1 | grep -F -- "$1" >/dev/null; }
# merchant_password [DIGITS]: 4321 (or DIGITS) on the password form once it is open (it empties the
# key queue after its drawing), taken when its four stars are drawn.
merchant_password() {
    local pass=${1:-4321} i d codes=()
    until_true 20 opened "ui(frm_getTxt_new, 1, " || { fail "the password form did not open"; return 1; }
    for ((i = 0; i < ${#pass}; i++)); do d=${pass:i:1}; codes+=($((d == 0 ? 11 : d + 1))); done
    entered "****" "${codes[@]}"
}
# ui_opened TEXT FROM: a screen-open line of the call log ("ui(WHAT, N, TITLE)"), written once the
# screen is drawn and its key queue emptied, holding TEXT after call-log line FROM. Keys pressed
# after it are the screen's: a screen that empties the queue after its drawing loses a key pressed
# when only its drawing is seen.
ui_opened() { (($(ui_at "$1" "$2") > 0)); }
# ui_at TEXT FROM: the line number of that line (0: none).
ui_at() {
    awk -v t="$1" -v from="$2" 'NR > from && index($0, " merchantapp ui(") && index($0, t) { print NR; found = 1; exit }
        END { if (!found) print 0 }' "$root/sim/calls.log" 2>/dev/null || echo 0
}
# wait_ui SECONDS TEXT FROM: waits for ui_opened TEXT FROM.
wait_ui() { until_true "$1" ui_opened "$2" "$3"; }
# call_ms LINE: the terminal's time of call-log line LINE, in milliseconds.
call_ms() { date -u -d "$(sed -n "$1{s/ .*//;p;q}" "$root/sim/calls.log")" +%s%3N; }
# choose LABEL: the digit key of the menu row "N. LABEL" drawn since $mark_draw.
row_digit() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | sed -n "s/.*\"\([0-9]\)\. \{0,1\}$1\".*/\1/p" | tail -n 1; }
choose() {
    local d=""
    got_row() { d=$(row_digit "$1"); [[ -n "$d" ]]; }
    until_true 20 got_row "$1" || { fail "no \"$1\" row"; return 1; }
    mark_draw=$(lines "$root/sim/draw.log")
    if [[ "$d" == 0 ]]; then keys 11; else keys $((d + 1)); fi
}
# open_menu LABEL: the Menu key, then a row LABEL drawn (1: none). The key is pressed once, and
# again (at most five times in all) only when the call log shows it was not taken: no menu opened
# on it ("ui(Menu_DrawMenu, ...)") and the idle screen was set up since ("FN_Show_App_Idle()"; it
# empties the key queue, so a key pressed just before it is lost). A menu opened on the key is
# never sent a second one because its rows are slow to reach the draw log.
open_menu() {
    local label=$1 menu_from n
    mark_draw=$(lines "$root/sim/draw.log")
    row_shown() { [[ -n "$(row_digit "$label")" ]]; }
    menu_opened() { (($(call_at "$root" " ui(Menu_DrawMenu, " "$menu_from") > 0)); }
    menu_or_idle() { menu_opened || (($(call_at "$root" " FN_Show_App_Idle() " "$menu_from") > 0)); }
    for n in 1 2 3 4 5; do
        menu_from=$(lines "$root/sim/calls.log")
        keys 139
        until_true 30 menu_or_idle || break
        menu_opened && break
    done
    until_true 30 row_shown
}
# drawn_part TEXT: a text drawn since $mark_draw holds TEXT.
drawn_part() { tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -F -- "$1" >/dev/null; }
count_in() { local n; n=$(grep -c "\"dir\":\"in\".*\"mti\":\"$1\"" "$ledger" 2>/dev/null); echo "${n:-0}"; }
idle_again() { (($(call_at "$root" "state(2, 1, 1, 0)" "$1") > 0)); }
show() {
    echo "---- $1"
    tail -n +"$((mark_draw + 1))" "$root/sim/draw.log" | grep -F ' text ' | grep -v 't1#3' | tail -n 15
    tail -n 5 "$root.app.out"
    cut -c1-300 "$ledger" 2>/dev/null | tail -n 4
}
# picture NAME: the screen below the status bar equals golden/NAME.png (screen_matches; the shot
# is kept as SHOTS_DIR/NAME.png).
picture() {
    pic_shot="${shots:-$runs}/$1.png"
    screen_matches "$pic_shot" "$golden/$1.png" || fail "the screen differs from golden/$1.png (shot: $pic_shot)"
}
# printed MARK: the printed texts after call-log line MARK, one a line, Windows-1256 decoded.
printed() {
    python3 - "$root/sim/calls.log" "$1" <<'PY'
import re, sys
for n, line in enumerate(open(sys.argv[1], encoding="utf-8", errors="replace"), 1):
    m = re.search(r" merchantapp prn\.text\((.*)\) = ", line)
    if n > int(sys.argv[2]) and m:
        print(bytes.fromhex(m.group(1)).decode("cp1256", errors="replace"))
PY
}
# fields MTI N: the fields of the N-th request MTI (from 0) the switch received, "n=text" a line.
fields() {
    python3 - "$ledger" "$1" "$2" <<'PY'
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1])]
req = [m for m in msgs if m["dir"] == "in" and m.get("mti") == sys.argv[2]][int(sys.argv[3])]
for k, v in sorted(req["fields"].items(), key=lambda kv: int(kv[0])):
    print("%s=%s" % (k, "(%d bytes)" % v["len"] if isinstance(v, dict) else bytes.fromhex(v).decode("latin-1")))
PY
}
# has_field FILE N TEXT: the line "N=TEXT" in FILE.
has_field() { grep -qxF "$2=$3" "$1"; }
