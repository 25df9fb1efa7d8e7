// Text attributes in sysfs that the terminal's programs write: the keypad driver's buzzer and the
// vibration motor. Each file is a plain file under the root (the hid hub module makes them); a
// missing file fails the open as on a kernel without the driver. Every write goes to the call log
// as "write(<path>,<text>) = <bytes>", in order, so tests can read what was written.
// As in sysfs, each write stores the attribute's whole value: the text goes over the file's start
// and the file is cut to it only when the old value was longer. Opening for writing leaves the
// file as it is (emptying it at every open made the filesystem free and take back a block each
// time, a synchronous cost of about a millisecond on ext4 for every beep), and readers find the
// last value written once the write has returned.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/client.h"
#include "sim/hid.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

const char *const kAttrs[] = {SIM_HID_SYSFS_ATTRS, SIM_PED_SWITCH_ATTRS, SIM_PED_ALARM_ATTRS};

// The device a stuck switch names, or "" when the path is no switch.
std::string switch_device(const char *platform) {
    if (strcmp(platform, "/sys/devices/platform/keypad/ped") == 0) return "keypad";
    if (strcmp(platform, "/sys/devices/platform/touch_panel/ped") == 0) return "touch";
    if (strcmp(platform, "/sys/devices/platform/lcd_fb/ped") == 0) return "lcd";
    return "";
}

bool switch_stuck(const char *platform) {
    std::string dev = switch_device(platform);
    if (dev.empty()) return false;
    std::ifstream in(term::map_path(SIM_PED_SWITCH_STUCK));
    std::string word;
    return in >> word && word == dev;
}

int match(const char *path) {
    for (const char *a : kAttrs)
        if (strcmp(path, a) == 0) return 1;
    return 0;
}

int node_open(const char *platform, const char *mapped, int flags, void **state) {
    bool stuck = (flags & O_ACCMODE) != O_RDONLY && switch_stuck(platform);
    // No append: a write lands at the start whatever the flags (pwrite appends under O_APPEND).
    int fd = open(mapped, (flags & ~(O_CREAT | O_TRUNC | O_APPEND)) | O_CLOEXEC);
    if (fd < 0) return -1;
    if (stuck) {  // the attribute keeps its value: writes go nowhere
        close(fd);
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return -1;
    }
    *state = strdup(platform);
    return fd;
}

int node_close(int fd, void *state) {
    free(state);
    return close(fd);
}

ssize_t node_write(int fd, void *state, const void *buf, size_t n) {
    // The new value over the old one, the file cut to it if the old was longer: a value of the
    // same length or longer (the usual case: the same settings written again) frees nothing.
    ssize_t w = pwrite(fd, buf, n, 0);
    struct stat st;
    if (w >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > w && ftruncate(fd, w) != 0)
        w = -1;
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
