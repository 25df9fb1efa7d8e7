# Shared by the scripts: where things are, and how to configure and build one configuration.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The project's tools and Python modules are Debian's packages: Debian's programs come first, so a
# Python of a version manager (a shim earlier in PATH, without those modules and slow to start)
# is not the one the builds and tests run.
export PATH="/usr/bin:/bin:$PATH"
jobs="$(nproc 2>/dev/null || echo 2)"

# usage [STATUS]: prints the calling script's opening comment (its options) and exits with STATUS
# (0 by default): for -h, --help, and an option the script does not know, before anything is built.
usage() {
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
    exit "${1:-0}"
}

# build_config NAME [cmake options...]: configures build/NAME when it needs it and builds it.
# BUILD_TARGET, when set, names the targets to build (words); without it everything is built.
# Configured only when the folder has no build.ninja or was configured with other options (kept
# in its "term-configure.options"): a changed CMakeLists.txt, and a new folder under the globbed
# ones (CONFIGURE_DEPENDS), make ninja run cmake again itself. The configure's and the build's
# progress and errors go to the standard output (ninja writes a failed command's output there).
build_config() {
    local name="$1"; shift
    local dir="$repo/build/$name" stamp options
    stamp="$dir/term-configure.options"
    options="$(printf '%s\n' -G Ninja "$@")"
    if [[ ! -f "$dir/build.ninja" || ! -f "$stamp" || "$(cat "$stamp")" != "$options" ]]; then
        rm -f "$stamp"
        cmake -S "$repo" -B "$dir" -G Ninja "$@" || return
        printf '%s\n' "$options" >"$stamp"
    fi
    local targets=()
    # shellcheck disable=SC2206 # the targets are words
    [[ -z "${BUILD_TARGET:-}" ]] || targets=(--target $BUILD_TARGET)
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# A short private temporary folder for test roots (Unix socket paths are limited to 107 bytes),
# in the user's cache folder: the tests leave the machine's own /tmp alone.
make_test_tmp() {
    local base="${XDG_CACHE_HOME:-$HOME/.cache}" t
    mkdir -p "$base"
    t="$(mktemp -d "$base/tt.XXXXXX")"
    echo "$t"
}

# Where scripts/setup.d/60-armhf unpacks what the armhf build takes from packages that cannot be
# installed beside the PC's (cmake/armhf.cmake computes the same folder).
armhf_extra_dir() {
    echo "${TERM_ARMHF_EXTRA:-${XDG_CACHE_HOME:-$HOME/.cache}/terminal-armhf-extra}"
}
