// The device-event source: adds a keypad source when a keyboard's hidraw node appears. Only the
// kernel's messages count (sender port 0 and, where credentials come along, uid 0): any other
// process allowed to multicast could otherwise make the UI open nodes of its choice.
//
// The messages come through the platform's device-event port (syscore/plat.h): the kernel's
// netlink socket on the terminal, the simulator's socket under the terminal root on a PC.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "qel/ftk_hidkp.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

struct UeventPriv {
    int fd;
};

int uevent_get_fd(FtkSource *s) { return static_cast<UeventPriv *>(s->priv)->fd; }
int no_timeout(FtkSource *) { return -1; }

void uevent_destroy(FtkSource *s) {
    auto *p = static_cast<UeventPriv *>(s->priv);
    plat_uevent_close(p->fd);
    p->fd = -1;
}

bool is_hidraw_name(const char *name) {
    if (strncmp(name, "hidraw", 6) != 0 || !name[6]) return false;
    for (const char *c = name + 6; *c; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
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
    p->fd = plat_uevent_open();
    bool ok = p->fd >= 0;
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
        ssize_t n = plat_uevent_recv(p->fd, buf, FTK_UEVENT_MSG_MAX);
        if (n == PLAT_UEVENT_NOTHING) break;
        if (n == PLAT_UEVENT_OVERFLOW) {
            rescan_hidraw();  // an add event may be among the lost ones
            continue;
        }
        char node[FTK_HIDKP_PATH_MAX + 1];
        if (n >= 0 && ftk_uevent_hidraw_added(buf, (size_t)n, node)) ftk_hidkp_add_keyboard(node);
    }
    return RET_OK;
}

}  // extern "C"
