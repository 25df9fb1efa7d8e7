/*
 * Redirects absolute paths into the directory named by TERMINAL_ROOT; relative paths pass through
 * unchanged. The root is read from the environment on first use, trimmed into a static buffer
 * under a mutex, and kept until a reload. The open helpers map into a stack buffer and hand the
 * result to libc.
 */
#include "syscore/termroot.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace {

// The root is kept in a fixed buffer so that the mapping never allocates.
char g_root[PATH_MAX];
std::atomic<bool> g_loaded{false};
std::mutex g_lock;

void load_root_locked() {
    const char *env = getenv("TERMINAL_ROOT");
    size_t n = env ? strlen(env) : 0;
    if (n >= sizeof(g_root)) n = 0;  // an unusable root is treated as none
    memcpy(g_root, env ? env : "", n);
    // "/srv/t//" becomes "/srv/t"; stopping at one character leaves "///" as "/" for the next
    // check.
    while (n > 1 && g_root[n - 1] == '/')
        --n;
    if (n == 1 && g_root[0] == '/') n = 0;  // "/" is the identity mapping
    g_root[n] = '\0';
    // Pairs with the acquire load in root(): a thread that sees true also sees the filled buffer.
    g_loaded.store(true, std::memory_order_release);
}

const char *root() {
    if (!g_loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lk(g_lock);
        // Another thread may have loaded it while this one waited for the lock.
        if (!g_loaded.load(std::memory_order_relaxed)) load_root_locked();
    }
    return g_root;
}

}  // namespace

extern "C" const char *term_root(void) {
    return root();
}

extern "C" void term_root_reload(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    load_root_locked();
}

extern "C" int term_map_path(const char *path, char *out, size_t outsz) {
    if (out && outsz) out[0] = '\0';
    if (!path || !out || outsz == 0) return -1;
    const char *r = root();
    size_t rlen = strlen(r);
    size_t plen = strlen(path);
    bool map = rlen > 0 && path[0] == '/';
    // The prefix must end at a component boundary: with root "/r", "/r/a" stays as it is but "/rx"
    // becomes "/r/rx".
    if (map && strncmp(path, r, rlen) == 0 && (path[rlen] == '/' || path[rlen] == '\0')) {
        map = false;  // already under the root
    }
    size_t total = (map ? rlen : 0) + plen;
    if (total + 1 > outsz) return -1;
    if (map) memcpy(out, r, rlen);
    memcpy(out + (map ? rlen : 0), path, plen + 1);
    return static_cast<int>(total);
}

extern "C" int term_open(const char *path, int flags, mode_t mode) {
    char mapped[PATH_MAX];
    if (term_map_path(path, mapped, sizeof mapped) < 0) {
        errno = path ? ENAMETOOLONG : EFAULT;
        return -1;
    }
    return open(mapped, flags, mode);
}

extern "C" FILE *term_fopen(const char *path, const char *mode) {
    char mapped[PATH_MAX];
    if (term_map_path(path, mapped, sizeof mapped) < 0) {
        errno = path ? ENAMETOOLONG : EFAULT;
        return nullptr;
    }
    return fopen(mapped, mode);
}

namespace term {
std::string map_path(std::string_view path) {
    std::string in(path);
    // Sized for the longest result, root plus path plus terminator; the resize below trims the
    // rest.
    std::string out(in.size() + strlen(root()) + 1, '\0');
    int n = term_map_path(in.c_str(), out.data(), out.size());
    if (n < 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}
}  // namespace term
