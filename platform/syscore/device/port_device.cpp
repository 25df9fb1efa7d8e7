// The platform's ports (syscore/plat.h) on the terminal: plain system calls.
#include <errno.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "syscore/plat.h"

extern "C" int plat_clock_gettime(clockid_t clock, struct timespec *ts) {
    if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC && clock != CLOCK_BOOTTIME) {
        errno = EINVAL;
        return -1;
    }
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    return clock_gettime(clock, ts);
}

extern "C" void plat_sleep_ns(int64_t ns) {
    if (ns <= 0) return;
    timespec t{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

extern "C" int64_t plat_mono_ns(void) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

extern "C" ssize_t plat_getrandom(void *buf, size_t len, unsigned int flags) {
    return getrandom(buf, len, flags);
}

// The terminal keeps no call log.
extern "C" void plat_calllog(const char *, long, const char *, ...) {}
extern "C" void plat_calllog_hot(const char *, long, const char *, ...) {}

// The kernel ends every process when it reboots.
extern "C" int64_t plat_reboot_mark(void) { return 0; }
extern "C" void plat_await_reboot(int64_t) {
    fflush(stdout);
    fflush(stderr);
    for (;;) pause();
}

// The kernel's device-event netlink socket; only the kernel's messages count (sender port 0 and,
// where credentials come along, uid 0).
extern "C" int plat_uevent_open(void) {
    int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    // A plug sends a burst of events: room for it (the forced size needs privileges, the plain
    // one is capped by the system), and port 0 lets the kernel pick a free port.
    int size = PLAT_UEVENT_RCVBUF, on = 1;
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_pid = 0;
    a.nl_groups = 0xffffffffu;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
              bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (!ok) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

extern "C" ssize_t plat_uevent_recv(int fd, char *buf, size_t max) {
    sockaddr_nl from{};
    iovec iov{buf, max};
    char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0)
        return errno == ENOBUFS ? PLAT_UEVENT_OVERFLOW
               : errno == EINTR ? PLAT_UEVENT_SKIPPED
                                : PLAT_UEVENT_NOTHING;
    if (from.nl_pid != 0) return PLAT_UEVENT_SKIPPED;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cr;
            memcpy(&cr, CMSG_DATA(c), sizeof cr);
            if (cr.uid != 0) return PLAT_UEVENT_SKIPPED;
        }
    buf[n] = '\0';
    return n;
}

extern "C" void plat_uevent_close(int fd) {
    if (fd >= 0) close(fd);
}
