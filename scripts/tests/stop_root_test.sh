#!/usr/bin/env bash
# scripts/terminal --stop ROOT ends the programs listed for ROOT and nothing else: a listed pid
# that now belongs to another process (the program ended and the PC gave its pid to another) is
# left alone, whether it is in ROOT.pids or ROOT.app.pid.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TERM_TEST_TMPDIR:-${TMPDIR:-/tmp}}/stoproot.XXXXXX")"
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
root="$work/t.root" other="$work/t.other"
mkdir -p "$root" "$other" "$work/bin"

alive() { kill -0 "$1" 2>/dev/null && [[ "$(awk '{ print $3 }' "/proc/$1/stat")" != Z ]]; }
# Stand-in processes (not pauses): one of the root, one of another terminal, one of nobody's.
TERMINAL_ROOT="$root" sleep 300 &  # pause-ok: a process of the root
ours=$!
TERMINAL_ROOT="$other" sleep 300 &  # pause-ok: a process of another terminal
theirs=$!
env -u TERMINAL_ROOT sleep 300 &  # pause-ok: a process of no terminal
foreign=$!
pids=("$ours" "$theirs" "$foreign")
printf 'switchpeer %s\nsimwin %s\nmerchantapp-loop %s\n' "$ours" "$theirs" "$foreign" >"$root.pids"
echo "$foreign" >"$root.app.pid"

"$repo/scripts/terminal" --bin "$work/bin" --stop "$root"
wait "$ours" 2>/dev/null || true

status=0
alive "$ours" && { echo "FAIL: the root's own program was not ended"; status=1; }
alive "$theirs" || { echo "FAIL: another terminal's process that took a listed pid was ended"; status=1; }
alive "$foreign" || { echo "FAIL: a process of no terminal that took a listed pid was ended"; status=1; }
[[ -e "$root.pids" || -e "$root.app.pid" ]] && { echo "FAIL: the pid lists were left"; status=1; }
((status == 0)) && echo "PASS: only the root's own programs ended"
exit $status
