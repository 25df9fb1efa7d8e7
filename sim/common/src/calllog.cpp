// The per-terminal call log, "<root>/sim/calls.log". Each record is one write(2) to a file opened
// with O_APPEND, so lines of several processes never interleave.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "sim/client.h"
#include "sim/protocol.h"
#include "syscore/termroot.h"

namespace sim {

namespace {

std::atomic<int> g_fd{-1};
std::atomic<pid_t> g_fd_pid{0};
std::mutex g_open_lock;

// Returns this process's descriptor, opening it on first use, or -1. The first check takes no
// lock. After a fork the stored pid differs from getpid(), so the child falls through and opens
// its own. A failed open is not remembered, so the next call tries again.
int log_fd() {
    pid_t me = getpid();
    int fd = g_fd.load(std::memory_order_acquire);
    if (fd >= 0 && g_fd_pid.load(std::memory_order_relaxed) == me) return fd;
    std::lock_guard<std::mutex> lk(g_open_lock);
    // Another thread may have opened the log while this one waited for the lock.
    fd = g_fd.load();
    if (fd >= 0 && g_fd_pid.load() == me) return fd;
    const char *root = term_root();
    if (!root[0]) return -1;
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/sim/calls.log", root) >= static_cast<int>(sizeof path))
        return -1;
    int nfd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nfd < 0) return -1;
    // A forked child gets its own descriptor; the parent's stays open for the parent.
    g_fd_pid.store(me);
    // The pid is stored before this release, so a thread that acquires the new descriptor in the
    // unlocked check also sees the pid that goes with it.
    g_fd.store(nfd, std::memory_order_release);
    return nfd;
}

// Builds the whole line in one buffer so that it goes out in a single write. The time is the
// simulated wall clock, and comm is the calling thread's name, which can differ from the
// program's.
void vrecord(const char *name, long result, const char *fmt, va_list ap) {
    int fd = log_fd();
    if (fd < 0) return;
    char line[1024];
    int64_t w = wall_ns();
    const CivilTime tm = civil_from_unix(w / 1000000000LL);
    char comm[17] = {0};
    prctl(PR_GET_NAME, comm, 0, 0, 0);
    int n =
        snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02d.%03d %d %s %s(",
                 static_cast<int>(tm.year), tm.month, tm.day, tm.hour, tm.minute, tm.second,
                 static_cast<int>((w / 1000000) % 1000), static_cast<int>(getpid()), comm, name);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof line) {
        int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
        if (m > 0) n += m;
    }
    // snprintf returns the length it wanted, so n can exceed the buffer. Arguments that would
    // bring it to 1500 are cut at 992, leaving 32 bytes for the ending, which needs at most 26
    // with a 20-character long.
    if (static_cast<size_t>(n) >= sizeof line - 32) n = static_cast<int>(sizeof line) - 32;
    n += snprintf(line + n, sizeof line - static_cast<size_t>(n), ") = %ld\n", result);
    ssize_t ignored = write(fd, line, static_cast<size_t>(n));
    (void)ignored;
}

}  // namespace

// Closes the descriptor only in the process that opened it; a forked child merely forgets the
// inherited number. The next record opens the log again under the root of that moment.
void calllog_reset() {
    std::lock_guard<std::mutex> lk(g_open_lock);
    int fd = g_fd.exchange(-1);
    if (fd >= 0 && g_fd_pid.load() == getpid()) close(fd);
    g_fd_pid.store(0);
}

namespace {

// Whether the hub's call-log switches include every one of need.
bool switched_on(uint32_t need) {
    const HubShm *s = shm();
    // Comparing with need demands all its bits: a hot call needs 3, so flags of 1 alone give
    // false. Without a state page nothing is recorded.
    return s && (s->calllog_flags.load(std::memory_order_relaxed) & need) == need;
}

}  // namespace

bool calllog_enabled(bool hot) { return switched_on(kCallLogOn | (hot ? kCallLogHot : 0u)); }

void calllog(const char *name, long result, const char *fmt, ...) {
    if (!calllog_enabled(false)) return;
    va_list ap;
    va_start(ap, fmt);
    vrecord(name, result, fmt, ap);
    va_end(ap);
}

void calllog_v(bool hot, const char *name, long result, const char *fmt, va_list ap) {
    if (!calllog_enabled(hot)) return;
    vrecord(name, result, fmt, ap);
}

void calllog_timer(const char *name, long result, const char *fmt, ...) {
    if (!switched_on(kCallLogOn | kCallLogTimers)) return;
    va_list ap;
    va_start(ap, fmt);
    vrecord(name, result, fmt, ap);
    va_end(ap);
}

void calllog_hot(const char *name, long result, const char *fmt, ...) {
    if (!calllog_enabled(true)) return;
    va_list ap;
    va_start(ap, fmt);
    vrecord(name, result, fmt, ap);
    va_end(ap);
}

}  // namespace sim
