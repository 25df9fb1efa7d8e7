// "/dev/bbl": the 64-byte battery-backed register area, read and written at an offset (lseek,
// then read or write), with the status and tamper-sensor words behind two ioctls. The area lives
// in the state file of sim/bblstate.h, so it survives program and hub restarts. Offsets, lengths
// and results go to the call log; the bytes never do.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "sim/bblstate.h"
#include "sim/client.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// The position of one open node. It is kept apart from the descriptor's own offset, because that
// descriptor refers to the whole state file and not to the area.
struct Node {
    off_t pos = 0;
};

// Holds the exclusive file lock for one scope. The descriptor must stay open until that scope
// ends, which is why the lock blocks close before the file does.
struct Locked {
    explicit Locked(int fd) : fd_(fd) { flock(fd_, LOCK_EX); }
    ~Locked() { flock(fd_, LOCK_UN); }
    int fd_;
};

// Fills *st from the file. A short file, such as one just created, or a wrong magic yields a fresh
// zeroed state, so callers do not need to treat a first use differently.
bool load(int fd, sim::BblState *st) {
    memset(st, 0, sizeof *st);
    ssize_t n = pread(fd, st, sizeof *st, 0);
    if (n != static_cast<ssize_t>(sizeof *st) || st->magic != sim::kBblMagic) {
        memset(st, 0, sizeof *st);
        st->magic = sim::kBblMagic;
    }
    return true;
}
void store(int fd, const sim::BblState &st) { (void)!pwrite(fd, &st, sizeof st, 0); }

int match(const char *path) { return strcmp(path, "/dev/bbl") == 0; }

int node_open(const char *, const char *, int, void **state) {
    std::string sp = sim::bbl_state_path(term_root());
    int fd = open(sp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        errno = ENODEV;
        return -1;
    }
    sim::BblState st;
    {
        Locked l(fd);
        load(fd, &st);
        // Writes the state back at once, so a new or unrecognised file becomes a complete one
        // before its first read or write.
        store(fd, st);
    }
    // The flag is not counted down here: opens go on failing with EIO while it stays non-zero in
    // the file.
    if (st.fail_open) {
        close(fd);
        errno = EIO;
        return -1;
    }
    *state = new Node;
    return fd;
}

int node_close(int fd, void *state) {
    delete static_cast<Node *>(state);
    return close(fd);
}

ssize_t node_read(int fd, void *state, void *buf, size_t len) {
    Node *n = static_cast<Node *>(state);
    sim::BblState st;
    ssize_t got;
    {
        Locked l(fd);
        load(fd, &st);
        // Requests are clipped at the end of the area: 10 bytes at position 60 yield 4, and from
        // 64 on the result is 0.
        size_t avail = n->pos < 64 ? static_cast<size_t>(64 - n->pos) : 0;
        got = static_cast<ssize_t>(len < avail ? len : avail);
        // Each read uses up one scripted failure, even one that had nothing to return. The count
        // is stored under the same lock, so it also holds for other processes.
        if (st.fail_reads > 0) {
            st.fail_reads--;
            store(fd, st);
            got = got > 0 ? got - 1 : 0;  // one byte short
        }
        if (got > 0) memcpy(buf, st.area + n->pos, static_cast<size_t>(got));
    }
    sim::calllog("bbl_read", got, "%ld,%zu", static_cast<long>(n->pos), len);
    // Advances by what was delivered, so after a short read the caller can continue with the
    // missing byte.
    n->pos += got;
    return got;
}

ssize_t node_write(int fd, void *state, const void *buf, size_t len) {
    Node *n = static_cast<Node *>(state);
    sim::BblState st;
    ssize_t put;
    {
        // The lock spans load, change and store. The whole record is rewritten, so without it a
        // change made by another process in between would be lost.
        Locked l(fd);
        load(fd, &st);
        size_t avail = n->pos < 64 ? static_cast<size_t>(64 - n->pos) : 0;
        put = static_cast<ssize_t>(len < avail ? len : avail);
        // Applies to one write only: 8 bytes at position 0 then store 7 and return 7.
        if (st.short_write) {
            st.short_write = 0;
            put = put > 0 ? put - 1 : 0;
        }
        if (put > 0) memcpy(st.area + n->pos, buf, static_cast<size_t>(put));
        store(fd, st);
    }
    sim::calllog("bbl_write", put, "%ld,%zu", static_cast<long>(n->pos), len);
    n->pos += put;
    return put;
}

// Moves only the position in Node. SEEK_END counts from 64, so -4 gives 60. Positions past the end
// are allowed, but transfer nothing there.
off_t node_lseek(int, void *state, off_t offset, int whence) {
    Node *n = static_cast<Node *>(state);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? n->pos : 64;
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    n->pos = base + offset;
    return n->pos;
}

int node_ioctl(int fd, void *, unsigned long request, void *arg) {
    sim::BblState st;
    {
        Locked l(fd);
        load(fd, &st);
    }
    uint32_t v;
    if (request == sim::kBblIoctlStatus) {
        v = st.status;
    } else if (request == sim::kBblIoctlSensors) {
        v = st.sensors;
    } else {
        errno = ENOTTY;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    // Both requests deliver one 32-bit word, so arg must have room for 4 bytes.
    memcpy(arg, &v, sizeof v);
    return 0;
}

const devio_ops kBblOps = {"bbl", match, node_open, node_close, node_read, node_write, node_lseek,
                           node_ioctl, nullptr};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this pointer
// visible to other sources, while the table stays private.
extern const devio_ops *const kSimBblOps = &kBblOps;
