#!/usr/bin/env bash
# build_config (scripts/lib.sh) on a small project of its own: the first call configures and
# builds only BUILD_TARGET; a second with nothing changed does not configure (build.ninja keeps its
# time); a touched CMakeLists.txt, a new folder with a CMakeLists.txt (a CONFIGURE_DEPENDS glob, as
# cmake/TermHelpers.cmake globs) and other options each configure again; a compile error is shown
# on the standard output (the compiler's message and ninja's) and the call fails. No script sends
# that output to /dev/null.
#   build_config_test.sh TMPDIR
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tmp="$(mktemp -d "${1:?usage: build_config_test.sh TMPDIR}/bc.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

source "$here/../lib.sh"
repo="$tmp/src"   # build_config's checkout: the small project
jobs=2
mkdir -p "$repo"
cat >"$repo/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(mini LANGUAGES C)
file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_SOURCE_DIR}/${child}/CMakeLists.txt)
        add_subdirectory(${child})
    endif()
endforeach()
add_executable(hello hello.c)
add_executable(other other.c)
CM
echo 'int main(void) { return 0; }' >"$repo/hello.c"
echo 'int main(void) { return 0; }' >"$repo/other.c"
stamp() { stat -c %.9Y "$repo/build/mini/build.ninja" 2>/dev/null; }

# build NAME: build_config of target hello with option X=$x; its output in $tmp/NAME.out.
x=1
build() { BUILD_TARGET=hello build_config mini -DX=$x >"$tmp/$1.out" 2>&1; }

build first || fail "first: build_config failed: $(tail -n 5 "$tmp/first.out")"
[[ -x "$repo/build/mini/hello" ]] || fail "first: hello not built"
[[ -e "$repo/build/mini/other" ]] && fail "first: other built, though BUILD_TARGET names hello alone"
grep -q "Linking C executable hello" "$tmp/first.out" || fail "first: no build progress shown"
t0=$(stamp)

build second || fail "second: build_config failed"
[[ "$(stamp)" == "$t0" ]] || fail "second: configured again with nothing changed"
grep -q "Configuring" "$tmp/second.out" && fail "second: cmake configured"

# configured CASE: the build folder was configured again since the time before.
configured() {
    local t
    t=$(stamp)
    [[ "$t" != "$t0" ]] || fail "$1: not configured again"
    t0=$t
}
sleep 0.01  # pause-ok: the touched file's time must differ from build.ninja's (file time resolution)
touch "$repo/CMakeLists.txt"
build touched || fail "touched: build_config failed"
configured "a touched CMakeLists.txt"

mkdir -p "$repo/newdir"
echo 'add_executable(newprog ../hello.c)' >"$repo/newdir/CMakeLists.txt"
build newdir || fail "newdir: build_config failed"
configured "a new folder"
grep -q "newprog" "$repo/build/mini/build.ninja" || fail "a new folder: its target is not in build.ninja"

x=2
build options || fail "options: build_config failed"
configured "other options"
grep -q "^X:UNINITIALIZED=2" "$repo/build/mini/CMakeCache.txt" || fail "other options: X is not 2 in the cache"
build options_again || fail "options again: build_config failed"
[[ "$(stamp)" == "$t0" ]] || fail "the same options again: configured again"

echo 'int main(void) { return not_declared_anywhere; }' >"$repo/hello.c"
if BUILD_TARGET=hello build_config mini -DX=$x >"$tmp/broken.out" 2>/dev/null; then
    fail "a compile error: build_config succeeded"
fi
grep -q "not_declared_anywhere" "$tmp/broken.out" || fail "a compile error: the compiler's message is not on the standard output"
grep -q "build stopped" "$tmp/broken.out" || fail "a compile error: ninja's end is not on the standard output"

# Every script's build shows its output: none sends build_config's to /dev/null.
hidden="$(grep -n 'build_config.*>[[:space:]]*/dev/null' "$here"/../* 2>/dev/null)"
[[ -z "$hidden" ]] || fail "a script hides its build's output: $hidden"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "build_config: configures only when needed, builds the named target, shows a compile error"
