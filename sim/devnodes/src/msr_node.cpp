// "/dev/msr": the encrypting card-reader head. Type, serial number, key and key status live in
// the state file of sim/msrheadstate.h (verbs of the msr hub module change them); each open
// starts unauthenticated. Requests and results go to the call log; key bytes never do.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "sim/client.h"
#include "sim/msrheadstate.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// Simulates the card-reader head as a device driven by ioctls alone, with its lasting state in one
// file. The descriptor handed to the program is the state file itself: an ioctl locks it, loads
// the whole record and, after a change, stores it back before unlocking. Whether the key was
// presented is remembered in memory per open, so a key update needs an earlier successful
// authentication on the same open.
struct Node {
    bool authenticated = false;
};

struct Locked {
    explicit Locked(int fd) : fd_(fd) { flock(fd_, LOCK_EX); }
    ~Locked() { flock(fd_, LOCK_UN); }
    int fd_;
};

void load(int fd, sim::MsrHeadState *st) {
    memset(st, 0, sizeof *st);
    // A file just created is empty, so the read comes up short and the head starts from defaults:
    // no key, no serial number, nothing refused.
    if (pread(fd, st, sizeof *st, 0) != static_cast<ssize_t>(sizeof *st) || st->magic != sim::kMsrHeadMagic) {
        memset(st, 0, sizeof *st);
        st->magic = sim::kMsrHeadMagic;
    }
}
// Rewrites the whole record, so the caller must still hold the lock it loaded under, or another
// open's change could be lost.
void store(int fd, const sim::MsrHeadState &st) { (void)!pwrite(fd, &st, sizeof st, 0); }

int match(const char *path) { return strcmp(path, "/dev/msr") == 0; }

int node_open(const char *, const char *, int, void **state) {
    std::string sp = sim::msr_head_state_path(term_root());
    int fd = open(sp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        errno = ENODEV;
        return -1;
    }
    *state = new Node;
    sim::calllog("msr_open", 0, "%s", "/dev/msr");
    return fd;
}

int node_close(int fd, void *state) {
    delete static_cast<Node *>(state);
    return close(fd);
}

ssize_t node_read(int, void *, void *, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t node_write(int, void *, const void *, size_t) {
    errno = EINVAL;
    return -1;
}
off_t node_lseek(int, void *, off_t, int) {
    errno = ESPIPE;
    return -1;
}

int fail(unsigned long request, int e) {
    // Logging comes before errno is set, so that nothing it does can replace the code the program
    // sees.
    sim::calllog("msr_ioctl", -1, "0x%lx,%d", request, e);
    errno = e;
    return -1;
}

int node_ioctl(int fd, void *state, unsigned long request, void *arg) {
    Node *n = static_cast<Node *>(state);
    if (!arg) return fail(request, EFAULT);
    Locked l(fd);
    sim::MsrHeadState st;
    load(fd, &st);
    // Zero refuses nothing; otherwise the request with this number fails with EIO before its
    // buffer is looked at.
    if (st.refuse != 0 && st.refuse == request) return fail(request, EIO);
    uint32_t v;
    auto *b = static_cast<sim::MsrBuf *>(arg);
    switch (request) {
        case sim::kMsrGetType:
            v = st.type;
            memcpy(arg, &v, sizeof v);
            break;
        case sim::kMsrKeyStatus:
            v = st.has_key ? 1 : 0;
            memcpy(arg, &v, sizeof v);
            break;
        case sim::kMsrReadSn:
            if (!b->buf || b->len < 8) return fail(request, EINVAL);
            if (st.has_serial)
                memcpy(b->buf, st.serial, 8);
            else
                memset(b->buf, 0, 8);
            break;
        case sim::kMsrWriteSn:
            if (!b->buf || b->len != 8) return fail(request, EINVAL);
            // All eight characters are checked before the record changes: 1234567A fails at the
            // last one and the old number stays.
            for (int i = 0; i < 8; ++i)
                if (b->buf[i] < '0' || b->buf[i] > '9') return fail(request, EINVAL);
            memcpy(st.serial, b->buf, 8);
            st.has_serial = 1;
            store(fd, st);
            break;
        case sim::kMsrAuth: {
            if (!b->buf || b->len != 16) return fail(request, EINVAL);
            static const uint8_t kZero[16] = {};
            const uint8_t *want = st.has_key ? st.key : kZero;
            if (memcmp(b->buf, want, 16) != 0) {
                // A wrong key also withdraws an authentication made earlier on this open.
                n->authenticated = false;
                return fail(request, EACCES);
            }
            n->authenticated = true;
            break;
        }
        case sim::kMsrUpdate:
            if (!b->buf || b->len != 16) return fail(request, EINVAL);
            if (!n->authenticated) return fail(request, EACCES);
            memcpy(st.key, b->buf, 16);
            st.has_key = 1;
            store(fd, st);
            break;
        default:
            return fail(request, ENOTTY);
    }
    sim::calllog("msr_ioctl", 0, "0x%lx", request);
    return 0;
}

const devio_ops kMsrOps = {"msr", match, node_open, node_close, node_read, node_write, node_lseek,
                           node_ioctl, nullptr};

}  // namespace

// Without extern a const pointer at namespace scope is local to its file, and the list in
// sim_devnodes could not link to it.
extern const devio_ops *const kSimMsrOps = &kMsrOps;
