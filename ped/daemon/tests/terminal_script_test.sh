#!/usr/bin/env bash
# scripts/terminal as a user runs it, on the programs of this build (--bin: no set-up, no build)
# and a private folder of roots (--runs):
#   1. --detach prints the root and leaves the hub, the black-box service, corehostd (when built)
#      and tessard running (the hub answers, ROOT.pids names them, tessard's pid file holds its pid, a request
#      is answered); --stop ROOT ends every program of that root.
#   2. in the foreground, Ctrl-C (SIGINT to its process group, as a terminal sends it) does too.
# "Every program of the root" is every process whose environment names it as TERMINAL_ROOT.
#   terminal_script_test.sh REPO BIN_DIR
set -uo pipefail
repo="${1:?usage: terminal_script_test.sh REPO BIN_DIR}"
bin="$(cd "${2:?usage: terminal_script_test.sh REPO BIN_DIR}" && pwd)"
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: the daemons run under simctl run --uid 0"
    exit 77
fi
base="${TERM_TEST_TMPDIR:-${TMPDIR:-${XDG_CACHE_HOME:-$HOME/.cache}}}"
mkdir -p "$base"
runs="$(mktemp -d "$base/ts.XXXXXX")"
failures=0
source "$repo/sim/testsupport/shell/root_procs.sh"
roots=()

# After a failure, what the script under test left of this test's own roots is ended here, by pid.
cleanup() {
    local r p
    [[ -n "${fgpid:-}" ]] && kill -KILL -- "-$fgpid" 2>/dev/null
    for r in "${roots[@]}"; do
        timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$r" >/dev/null 2>&1 || true
        for p in $(root_pids "$r"); do kill -KILL "$p" 2>/dev/null; done
    done
    rm -rf "$runs"
}
trap cleanup EXIT

# What a started terminal must show: the hub, the three services of ROOT.pids alive, tessard's
# pid file, an answered request.
check_running() {
    local r="$1" name pid n=0
    TERMINAL_ROOT="$r" timeout 10 "$bin/simctl" ping >/dev/null 2>&1 || fail "the hub of $r does not answer"
    [[ -f "$r.pids" ]] || { fail "no $r.pids"; return; }
    local names=(sim-binder-svc tessard)
    [[ -x "$bin/corehostd" ]] && names+=(corehostd)  # started when it was built
    for name in "${names[@]}"; do
        pid="$(awk -v n="$name" '$1 == n { print $2 }' "$r.pids")"
        if [[ -z "$pid" ]]; then
            fail "$name is not in $r.pids"
        elif ! alive "$pid"; then
            fail "$name ($pid) is not running"
        else
            n=$((n + 1))
        fi
    done
    pid="$(awk '$1 == "tessard" { print $2 }' "$r.pids")"
    [[ "$(tr -d '\0' <"$r/tmp/run/tessard.pid" 2>/dev/null)" == "$pid" ]] ||
        fail "tessard.pid does not hold tessard's pid $pid"
    local ans
    ans="$(TERMINAL_ROOT="$r" timeout 10 "$bin/pedclient" req 65 0 2>&1)" || fail "pedclient req 65 0: $ans"
    [[ "$ans" == ans* ]] || fail "no answer to request 65: $ans"
    # The hub and its own helpers run besides the three services.
    local all
    all="$(root_pids "$r" | wc -l)"
    ((all > n)) || fail "only $all processes run in $r"
}

# 1. --detach, then --stop.
out="$(timeout 60 "$repo/scripts/terminal" --detach --bin "$bin" --runs "$runs" --data fresh 2>"$runs/detach.err")"
status=$?
root="$(tail -n 1 <<<"$out")"
if ((status != 0)) || [[ ! -d "$root" || "$root" != "$runs"/* ]]; then
    fail "--detach ended with $status and printed no root of $runs (last line: $root)"
    cat "$runs/detach.err"
else
    roots+=("$root")
    grep -q "Stop it with: scripts/terminal --stop $root" <<<"$out" || fail "--detach does not say how to stop it"
    check_running "$root"
    timeout 30 "$repo/scripts/terminal" --bin "$bin" --stop "$root" || fail "--stop ended with $?"
    none_left "$root" || fail "programs of $root still run after --stop"
    [[ ! -e "$root.pids" ]] || fail "$root.pids is still there"
    TERMINAL_ROOT="$root" timeout 10 "$bin/simctl" ping >/dev/null 2>&1 && fail "the hub still answers after --stop"
fi

# 2. The foreground terminal and Ctrl-C. Job control gives it its own process group, whose
# SIGINT is not ignored (as in an interactive shell).
set -m
"$repo/scripts/terminal" --bin "$bin" --runs "$runs" --data fresh >"$runs/fg.out" 2>&1 &
fgpid=$!
set +m
# Up (it says so once its stop on Ctrl-C is in place), or ended; read by the shell itself.
fg_up_or_ended() {
    local lines
    mapfile -t lines <"$runs/fg.out"
    [[ " ${lines[*]} " == *" Ctrl-C stops it. "* ]] || ! kill -0 "$fgpid" 2>/dev/null
}
fg_ended() { ! kill -0 "$fgpid" 2>/dev/null; }
until_true 60 fg_up_or_ended
root="$(sed -n 's/^A simulated terminal runs under \(.*\) (hub pid .*/\1/p' "$runs/fg.out")"
if ! grep -q "Ctrl-C stops it." "$runs/fg.out" || [[ -z "$root" ]]; then
    fail "the foreground terminal did not come up"
    cat "$runs/fg.out"
else
    roots+=("$root")
    check_running "$root"
    kill -INT -- "-$fgpid"
    until_true 30 fg_ended || fail "scripts/terminal still runs 30 s after Ctrl-C"
    wait "$fgpid"
    status=$?
    ((status == 0)) || fail "scripts/terminal ended with $status after Ctrl-C"
    none_left "$root" || fail "programs of $root still run after Ctrl-C"
fi
fgpid=""

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "scripts/terminal: detach, stop and Ctrl-C leave nothing running"
