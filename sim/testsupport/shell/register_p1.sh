# Sourced by the shell tests that play a protocol-1 cash register on the pty of serial port 0 with
# serialpeer (the caller sets $root, $bin and failures=0, and sources root_procs.sh first).

# p1_frame OUT TREE_PYTHON: writes to OUT a serialpeer "send" line of one protocol-1 frame: a start
# byte 0xA0... the 5-byte head (byte 0 not kept; LE16 at bytes 1-2 the body's length plus 4) and
# the body, the TLV tree that the Python expression TREE_PYTHON builds with el(tag, value=b"",
# children=()) (one-byte tags; lengths of one byte, or 0x81 n, or 0x82 hi lo).
p1_frame() {
    python3 - "$1" "$2" <<'PY'
import sys

def el(tag, value=b"", children=()):
    content = value + b"".join(children)
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + content

body = eval(sys.argv[2])
n = len(body) + 4
frame = bytes([0x02, 0xA0, n & 0xFF, n >> 8, 0x00, 0x00]) + body
with open(sys.argv[1], "a") as f:
    f.write("send " + " ".join("%02X" % b for b in frame) + "\n")
PY
}

# register SCRIPT_FILE: the register's side of the line, a serialpeer script on the relay of
# /dev/socket/ecr (its waits at most 120 s), its transcript in SCRIPT_FILE.out; 1 when it failed.
register() {
    TERMINAL_ROOT="$root" timeout 180 "$bin/serialpeer" /dev/socket/ecr "$1" >"$1.out" 2>&1 ||
        { fail "register script $(basename "$1") failed: $(cat "$1.out")"; return 1; }
}

# Every set-up of the idle screen resets the card reader, dropping a swipe made before it, and one
# event may end in several set-ups. settled FROM: after call-log line
# FROM the idle screen was set up, and since its last set-up the main loop has polled the register
# line three times and found it silent (the polls are hot call-log lines, logged only while the
# test asks for them).
settled() {
    awk -v from="$1" 'NR > from && index($0, "FN_Show_App_Idle()") { idle = 1; polls = 0 }
        NR > from && idle && index($0, " merchantapp OsPortRecv(0, 1, 100) = 0") { ++polls }
        END { exit !(idle && polls >= 3) }' "$root/sim/calls.log" 2>/dev/null
}
# settle FROM: waits (at most 60 s) until the idle screen has settled after line FROM.
settle() {
    local ok=0
    TERMINAL_ROOT="$root" "$bin/simctl" calllog hot >/dev/null
    until_true 60 settled "$1" || ok=1
    TERMINAL_ROOT="$root" "$bin/simctl" calllog cold >/dev/null
    return $ok
}
