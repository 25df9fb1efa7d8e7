// The device-event source: adds a keypad source when a keyboard's hidraw node appears. Only the
// kernel's messages count (sender port 0 and, where credentials come along, uid 0): any other
// process allowed to multicast could otherwise make the UI open nodes of its choice.
//
// On the terminal it listens on the kernel's device-event netlink socket. On a PC the simulator
// delivers the same messages to a datagram socket under the terminal root, each behind the
// sender's 32-bit little-endian port id (sim/hid.h).
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "qel/ftk_hidkp.h"
#include "syscore/termroot.h"

#ifdef QEL_SIM
#include "sim/hid.h"
#else
#include <linux/netlink.h>
#endif

namespace {

constexpr int kUeventRcvBuf = 256 * 1024;

struct UeventPriv {
    int fd;
#ifdef QEL_SIM
    char path[108];
#endif
};

int uevent_get_fd(FtkSource *s) { return static_cast<UeventPriv *>(s->priv)->fd; }
int no_timeout(FtkSource *) { return -1; }

void uevent_destroy(FtkSource *s) {
    auto *p = static_cast<UeventPriv *>(s->priv);
    if (p->fd >= 0) close(p->fd);
    p->fd = -1;
#ifdef QEL_SIM
    if (p->path[0]) unlink(p->path);
#endif
}

bool is_hidraw_name(const char *name) {
    if (strncmp(name, "hidraw", 6) != 0 || !name[6]) return false;
    for (const char *c = name + 6; *c; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// What receive() answers besides a message's length.
constexpr ssize_t kNothing = -1;   // the queue is empty (or the socket failed)
constexpr ssize_t kSkipped = -2;   // a message that does not count: read on
constexpr ssize_t kOverflow = -3;  // the kernel dropped messages: the queue overflowed

// Receives one message into buf (FTK_UEVENT_MSG_MAX bytes and a NUL): its length, kSkipped when
// the sender is not the kernel, kOverflow when messages were lost, kNothing when none waits.
ssize_t receive(int fd, char buf[FTK_UEVENT_MSG_MAX + 1]) {
#ifdef QEL_SIM
    char raw[4 + FTK_UEVENT_MSG_MAX];
    ssize_t n = recv(fd, raw, sizeof raw, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR ? kSkipped : kNothing;
    if (n < 4) return kSkipped;
    uint32_t sender = (uint32_t)(uint8_t)raw[0] | (uint32_t)(uint8_t)raw[1] << 8 |
                      (uint32_t)(uint8_t)raw[2] << 16 | (uint32_t)(uint8_t)raw[3] << 24;
    if (sender != 0) return kSkipped;
    n -= 4;
    memcpy(buf, raw + 4, (size_t)n);
#else
    sockaddr_nl from{};
    iovec iov{buf, FTK_UEVENT_MSG_MAX};
    char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return errno == ENOBUFS ? kOverflow : errno == EINTR ? kSkipped : kNothing;
    if (from.nl_pid != 0) return kSkipped;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cr;
            memcpy(&cr, CMSG_DATA(c), sizeof cr);
            if (cr.uid != 0) return kSkipped;
        }
#endif
    buf[n] = '\0';
    return n;
}

// After lost messages: every existing "/dev/hidraw0".."15" that is a keyboard without a source
// gets one.
void rescan_hidraw() {
    for (int n = 0; n <= 15; n++) {
        char node[32], mapped[4096];
        snprintf(node, sizeof node, "/dev/hidraw%d", n);
        if (term_map_path(node, mapped, sizeof mapped) < 0 || access(mapped, F_OK) != 0) continue;
        ftk_hidkp_add_keyboard(node);
    }
}

}  // namespace

extern "C" {

int ftk_uevent_hidraw_added(const char *msg, size_t len, char out[FTK_HIDKP_PATH_MAX + 1]) {
    if (!msg || len < 4 || strncmp(msg, "add@", 4) != 0) return 0;
    const char *first = strstr(msg, "hidraw");  // within the first field: msg[len] is a NUL
    if (!first) return 0;
    const char *name = strrchr(first, '/');
    if (!name || !is_hidraw_name(name + 1)) return 0;
    int n = snprintf(out, FTK_HIDKP_PATH_MAX + 1, "/dev%s", name);
    if (n < 0 || n > FTK_HIDKP_PATH_MAX) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

FtkSource *ftk_source_uevent_create(void) {
    FtkSource *s = ftk_source_alloc(sizeof(UeventPriv));
    if (!s) return NULL;
    auto *p = static_cast<UeventPriv *>(s->priv);
    p->fd = -1;
    s->get_fd = uevent_get_fd;
    s->check = no_timeout;
    s->dispatch = ftk_source_uevent_dispatch;
    s->destroy = uevent_destroy;  // also when set-up fails below
#ifdef QEL_SIM
    p->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    char platform[64];
    snprintf(platform, sizeof platform, SIM_UEVENT_DIR "/%d", (int)getpid() + 10000);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    int n = term_map_path(platform, p->path, sizeof p->path);
    bool ok = p->fd >= 0 && n > 0 && (size_t)n < sizeof a.sun_path;
    if (ok) {
        memcpy(a.sun_path, p->path, (size_t)n + 1);
        unlink(p->path);
        ok = bind(p->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    if (!ok) p->path[0] = '\0';
    int size = kUeventRcvBuf;
    if (ok && setsockopt(p->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    }
#else
    p->fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    // A plug sends a burst of events: room for it (the forced size needs privileges, the plain
    // one is capped by the system), and port 0 lets the kernel pick a free port.
    int size = kUeventRcvBuf, on = 1;
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_pid = 0;
    a.nl_groups = 0xffffffffu;
    if (p->fd >= 0 && setsockopt(p->fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 &&
        setsockopt(p->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    }
    bool ok = p->fd >= 0 && setsockopt(p->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              setsockopt(p->fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
              bind(p->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
#endif
    if (!ok) {
        ftk_source_unref(s);  // closes the socket
        return NULL;
    }
    return s;
}

Ret ftk_source_uevent_dispatch(FtkSource *thiz) {
    auto *p = static_cast<UeventPriv *>(thiz->priv);
    char buf[FTK_UEVENT_MSG_MAX + 1];
    // Every waiting message, so that a burst does not sit in the queue until it overflows.
    for (;;) {
        ssize_t n = receive(p->fd, buf);
        if (n == kNothing) break;
        if (n == kOverflow) {
            rescan_hidraw();  // an add event may be among the lost ones
            continue;
        }
        char node[FTK_HIDKP_PATH_MAX + 1];
        if (n >= 0 && ftk_uevent_hidraw_added(buf, (size_t)n, node)) ftk_hidkp_add_keyboard(node);
    }
    return RET_OK;
}

}  // extern "C"
