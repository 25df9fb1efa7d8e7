// Text attributes in sysfs that the terminal's programs write: the keypad driver's buzzer and the
// vibration motor. Each file is a plain file under the root (the hid hub module makes them); a
// missing file fails the open as on a kernel without the driver. Every write goes to the call log
// as "write(<path>,<text>) = <bytes>", in order, so tests can read what was written.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "sim/hid.h"
#include "syscore/devio.h"

namespace {

const char *const kAttrs[] = {SIM_HID_SYSFS_ATTRS};

int match(const char *path) {
    for (const char *a : kAttrs)
        if (strcmp(path, a) == 0) return 1;
    return 0;
}

int node_open(const char *platform, const char *mapped, int flags, void **state) {
    int fd = open(mapped, (flags & ~O_CREAT) | O_CLOEXEC);
    if (fd < 0) return -1;
    if ((flags & O_ACCMODE) != O_RDONLY && ftruncate(fd, 0) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    *state = strdup(platform);
    return fd;
}

int node_close(int fd, void *state) {
    free(state);
    return close(fd);
}

ssize_t node_write(int fd, void *state, const void *buf, size_t n) {
    ssize_t w = write(fd, buf, n);
    std::string text(static_cast<const char *>(buf), n);
    for (char &c : text)
        if (c == '\n') c = '|';  // one call-log line per write
    sim::calllog("write", (long)w, "%s,%s", static_cast<const char *>(state), text.c_str());
    return w;
}

const devio_ops kOps = {"sysfs_attr", match,   node_open, node_close, nullptr,
                        node_write,   nullptr, nullptr,   nullptr};

}  // namespace

extern const devio_ops *const kSimSysfsAttrOps = &kOps;
