// The platform's ports (syscore/plat.h) on the simulated terminal: the hub's monotonic clock, its
// call log, its boot anchor and its device-event sockets. The clock and random calls themselves
// come from sim/sysclock and sim/random.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/client.h"
#include "sim/exitcodes.h"
#include "sim/hid.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

extern "C" int64_t plat_mono_ns(void) { return sim::mono_ns(); }

extern "C" void plat_calllog(const char *name, long result, const char *argfmt, ...) {
    va_list ap;
    va_start(ap, argfmt);
    sim::calllog_v(false, name, result, argfmt, ap);
    va_end(ap);
}

extern "C" void plat_calllog_hot(const char *name, long result, const char *argfmt, ...) {
    va_list ap;
    va_start(ap, argfmt);
    sim::calllog_v(true, name, result, argfmt, ap);
    va_end(ap);
}

// An accepted reboot moves the hub's boot anchor; the program then ends as it would on the
// terminal, with the exit status that tells the simulator so.
extern "C" int64_t plat_reboot_mark(void) {
    const sim::HubShm *s = sim::shm();
    return s ? s->boot_sim_ns.load() : 0;
}

extern "C" void plat_await_reboot(int64_t mark) {
    for (;;) {
        const sim::HubShm *s = sim::shm();
        if (s && s->boot_sim_ns.load() != mark) {
            fflush(stdout);
            fflush(stderr);
            _exit(SIM_EXIT_REBOOT);
        }
        usleep(s ? 10000 : 1000000);
    }
}

// Device events: a datagram socket in SIM_UEVENT_DIR under the terminal root, named after the
// process (as the kernel's socket is bound to its port id); each message comes behind the
// sender's 32-bit little-endian port id (sim/hid.h).
namespace {

int uevent_path(char *out, size_t size) {
    char platform[64];
    snprintf(platform, sizeof platform, SIM_UEVENT_DIR "/%d", (int)getpid() + 10000);
    return term_map_path(platform, out, size);
}

}  // namespace

extern "C" int plat_uevent_open(void) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    char path[sizeof a.sun_path];
    int n = uevent_path(path, sizeof path);
    bool ok = n > 0 && (size_t)n < sizeof a.sun_path;
    if (ok) {
        memcpy(a.sun_path, path, (size_t)n + 1);
        unlink(path);
        ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    int size = PLAT_UEVENT_RCVBUF;
    if (ok) (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!ok) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

extern "C" ssize_t plat_uevent_recv(int fd, char *buf, size_t max) {
    char raw[4 + SIM_UEVENT_TEXT_MAX];
    size_t want = 4 + (max < SIM_UEVENT_TEXT_MAX ? max : SIM_UEVENT_TEXT_MAX);
    ssize_t n = recv(fd, raw, want, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR ? PLAT_UEVENT_SKIPPED : PLAT_UEVENT_NOTHING;
    if (n < 4) return PLAT_UEVENT_SKIPPED;
    uint32_t sender = (uint32_t)(uint8_t)raw[0] | (uint32_t)(uint8_t)raw[1] << 8 |
                      (uint32_t)(uint8_t)raw[2] << 16 | (uint32_t)(uint8_t)raw[3] << 24;
    if (sender != 0) return PLAT_UEVENT_SKIPPED;
    n -= 4;
    memcpy(buf, raw + 4, (size_t)n);
    buf[n] = '\0';
    return n;
}

extern "C" void plat_uevent_close(int fd) {
    if (fd < 0) return;
    close(fd);
    char path[108];
    if (uevent_path(path, sizeof path) > 0) unlink(path);
}
