// "/dev/poweroff_event" and "/dev/lcdsaver_wakeup_event": event nodes, present when the terminal
// root has the file (the hub's wake-event module lays them out at start). A read gives "1" once
// after "simctl pwrkey press" (or "simctl lcdsaver wake"), then "0"; each descriptor reads one
// value and then end of file. Writes are refused.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/client.h"
#include "sim/wakeeventstate.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

enum Kind { kPowerKey = 1, kLcdSaver = 2 };

struct Open {
    Kind kind;
    bool read_done;
};

int kind_of(const char *path) {
    if (strcmp(path, "/dev/poweroff_event") == 0) return kPowerKey;
    if (strcmp(path, "/dev/lcdsaver_wakeup_event") == 0) return kLcdSaver;
    return 0;
}

int match(const char *path) { return kind_of(path) != 0; }

// Takes the pending event of the kind: 1 when there was one (it is cleared), 0 when none, -1
// when the state cannot be read.
int take(Kind kind) {
    int fd = open(sim::wake_event_state_path(term_root()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    flock(fd, LOCK_EX);
    sim::WakeEventState st{};
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != sim::kWakeEventMagic)
        st = sim::wake_event_fresh();
    uint32_t &pending = kind == kPowerKey ? st.pwrkey_pending : st.lcdsaver_pending;
    int got = pending != 0 ? 1 : 0;
    if (got) {
        pending = 0;
        st.reads++;
        if (pwrite(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st)) got = -1;
    }
    flock(fd, LOCK_UN);
    close(fd);
    return got;
}

int node_open(const char *path, const char *mapped, int flags, void **state) {
    struct stat st;
    if (stat(mapped, &st) != 0) return -1;  // errno from stat: no such node on this terminal
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    int fd = open(mapped, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    *state = new Open{static_cast<Kind>(kind_of(path)), false};
    return fd;
}

int node_close(int fd, void *state) {
    delete static_cast<Open *>(state);
    return close(fd);
}

ssize_t node_read(int, void *state, void *buf, size_t n) {
    Open *o = static_cast<Open *>(state);
    if (n == 0 || o->read_done) return 0;
    int got = take(o->kind);
    if (got < 0) {
        errno = EIO;
        return -1;
    }
    o->read_done = true;
    static_cast<char *>(buf)[0] = got ? '1' : '0';
    if (got) sim::calllog(o->kind == kPowerKey ? "poweroff_event" : "lcdsaver_wakeup_event", 1, "1");
    return 1;
}

ssize_t node_write(int, void *, const void *, size_t) {
    errno = EBADF;
    return -1;
}

const devio_ops kWakeEventOps = {"wakeevent", match, node_open, node_close, node_read, node_write,
                                 nullptr, nullptr, nullptr};

}  // namespace

extern const devio_ops *const kSimWakeEventOps = &kWakeEventOps;
