# Shared by the scripts: where things are, and how to configure and build one configuration.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The project's tools and Python modules are Debian's packages: Debian's programs come first, so a
# Python of a version manager (a shim earlier in PATH, without those modules and slow to start)
# is not the one the builds and tests run.
export PATH="/usr/bin:/bin:$PATH"
jobs="$(nproc 2>/dev/null || echo 2)"

# build_config NAME [cmake options...]: configures (once) and builds build/NAME.
# BUILD_TARGET, when set, names the one target to build.
build_config() {
    local name="$1"; shift
    local dir="$repo/build/$name"
    # Configured every time: folders that joined the build since are picked up (a second or so).
    cmake -S "$repo" -B "$dir" -G Ninja "$@" >/dev/null
    if [[ -n "${BUILD_TARGET:-}" ]]; then
        cmake --build "$dir" -j "$jobs" --target "$BUILD_TARGET"
    else
        cmake --build "$dir" -j "$jobs"
    fi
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
