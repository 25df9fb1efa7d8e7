// Device access seam (see syscore/devio.h).
#include "syscore/devio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "syscore/termroot.h"

#ifdef SYSCORE_SIM
#include "sim/client.h"
// A null pointer ends the array, and the pointer to the array may itself be null; ensure_builtins
// copes with both.
extern "C" const devio_ops *const *sim_devnodes(void);
#endif

namespace {

// What dev_open recorded for a descriptor that a handler opened. The state pointer is whatever the
// handler's open stored, and is passed back to it on each later call.
struct OpenNode {
    const devio_ops *ops;
    void *state;
    std::string path;
};

// One mutex guards both tables and the flag. Only the handler branch of dev_open adds to the open
// map, and that branch exists only under SYSCORE_SIM; in other builds the map stays empty and the
// dev_ calls fall through to the system calls.
struct Registry {
    std::mutex mu;
    std::vector<const devio_ops *> handlers;
    std::map<int, OpenNode> open;
    bool builtins = false;
};

Registry &reg() {
    static Registry *r = new Registry;  // lives past static destructors (exit handlers log)
    return *r;
}

void ensure_builtins() {
#ifdef SYSCORE_SIM
    Registry &r = reg();
    bool need;
    {
        // The flag is tested and set under the lock, so one caller alone does the registering. The
        // lock is dropped before the loop because devio_register takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> g(r.mu);
        need = !r.builtins;
        r.builtins = true;
    }
    if (need)
        for (const devio_ops *const *p = sim_devnodes(); p && *p; ++p) devio_register(*p);
#endif
}

const devio_ops *find_handler(const char *path) {
    ensure_builtins();
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    // Handlers are asked in registration order and the first match wins, so one registered before
    // the first dev_open takes precedence over the built-in ones. The lock is held during match,
    // so a match function must not call back into the registry.
    for (const devio_ops *ops : r.handlers)
        if (ops->match && ops->match(path)) return ops;
    return nullptr;
}

bool lookup(int fd, OpenNode *out) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.open.find(fd);
    if (it == r.open.end()) return false;
    *out = it->second;
    return true;
}

#ifdef SYSCORE_SIM
// A socket at a mapped path: connect with the socket's own type.
int connect_node(const std::string &mapped) {
    struct sockaddr_un addr {};
    // The terminating NUL must fit too: with a 108-byte sun_path, the longest accepted path has
    // 107 characters.
    if (mapped.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, mapped.c_str(), mapped.size() + 1);
    int last = ECONNREFUSED;
    for (int type : {SOCK_DGRAM, SOCK_SEQPACKET, SOCK_STREAM}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
        last = errno;
        close(fd);
        // EPROTOTYPE means the listener has another socket type, so the next one is tried on a
        // fresh socket. For a stream listener the first two attempts fail this way and the third
        // connects. Any other error ends the search and is reported.
        if (last != EPROTOTYPE) break;
    }
    errno = last;
    return -1;
}

// A socket whose peer lies under the terminal root's /dev is a socket-served node.
bool socket_served(int fd) {
    const char *root = term_root();
    if (!root || !*root) return false;
    struct sockaddr_un addr {};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return false;
    // An unnamed peer returns a length that covers only the family field, leaving no path to
    // compare.
    if (addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path)) return false;
    std::string prefix = std::string(root) + "/dev/";
    return strncmp(addr.sun_path, prefix.c_str(), prefix.size()) == 0;
}

// Carries an ioctl over the socket as one request message and one answer, each a header followed
// by a payload. A request without a direction sends the argument's value itself, a writing one
// sends the bytes it points to, and a read-only one sends a bare header.
int socket_ioctl(int fd, unsigned long request, void *arg) {
    unsigned dir = _IOC_DIR(request);
    size_t size = _IOC_SIZE(request);
    unsigned char msg[sizeof(devio_ioctl_req) + DEVIO_IOCTL_MAX];
    devio_ioctl_req hdr{DEVIO_IOCTL_MAGIC, static_cast<uint32_t>(request), 0};
    if (dir == _IOC_NONE) {
        long v = reinterpret_cast<long>(arg);
        hdr.length = sizeof v;
        memcpy(msg + sizeof hdr, &v, sizeof v);
    } else if (dir & _IOC_WRITE) {
        if (size > DEVIO_IOCTL_MAX) {
            errno = EINVAL;
            return -1;
        }
        hdr.length = static_cast<uint32_t>(size);
        memcpy(msg + sizeof hdr, arg, size);
    }
    memcpy(msg, &hdr, sizeof hdr);
    if (send(fd, msg, sizeof hdr + hdr.length, MSG_NOSIGNAL) < 0) return -1;
    unsigned char ans[sizeof(devio_ioctl_ans) + DEVIO_IOCTL_MAX];
    ssize_t n;
    do n = recv(fd, ans, sizeof ans, 0);
    while (n < 0 && errno == EINTR);
    devio_ioctl_ans a{};
    // This covers a failed receive, a closed peer (0 bytes) and a truncated header alike. It also
    // keeps the unsigned subtraction below from wrapping.
    if (n < static_cast<ssize_t>(sizeof a)) {
        errno = EIO;
        return -1;
    }
    memcpy(&a, ans, sizeof a);
    if (a.magic != DEVIO_IOCTL_MAGIC || a.length > static_cast<size_t>(n) - sizeof a) {
        errno = EIO;
        return -1;
    }
    // The smaller length wins: if the request encodes 16 bytes and the answer holds 4, only 4 are
    // written; if it holds 32, only 16 are.
    if ((dir & _IOC_READ) && arg) memcpy(arg, ans + sizeof a, a.length < size ? a.length : size);
    if (a.result < 0) errno = a.err;
    return a.result;
}
#endif

}  // namespace

extern "C" void devio_register(const devio_ops *ops) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    r.handlers.push_back(ops);
}

extern "C" int dev_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // The variadic mode may be read only when the caller passed one, which O_CREAT signals.
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (!path) {
        errno = EFAULT;
        return -1;
    }
#ifdef SYSCORE_SIM
    std::string mapped = term::map_path(path);
    if (mapped.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Handlers match on the path as the caller gave it, not the mapped one, but their open
    // receives both.
    if (const devio_ops *ops = find_handler(path)) {
        void *state = nullptr;
        int fd = ops->open(path, mapped.c_str(), flags, &state);
        int err = errno;
        if (fd >= 0) {
            Registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            // Assignment replaces any entry left under the same descriptor number.
            r.open[fd] = OpenNode{ops, state, path};
        }
        sim::calllog("open", fd, "%s,0x%x", path, flags);
        errno = err;
        return fd;
    }
    struct stat st;
    if (stat(mapped.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        // A node that nobody may write refuses the open, as the terminal's device permissions
        // do (the PC's root would pass them).
        if ((st.st_mode & 0222) == 0) {
            sim::calllog("open", -1, "%s,0x%x", path, flags);
            errno = EACCES;
            return -1;
        }
        int fd = connect_node(mapped);
        int err = errno;
        // connect_node creates its socket close-on-exec, whereas a plain open leaves the
        // descriptor inheritable, so the flag is cleared unless requested.
        if (fd >= 0 && (flags & O_CLOEXEC) == 0) fcntl(fd, F_SETFD, 0);
        if (fd >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, O_NONBLOCK);
        sim::calllog("open", fd, "%s,0x%x", path, flags);
        errno = err;
        return fd;
    }
    int fd = open(mapped.c_str(), flags, mode);
    if (strncmp(path, "/dev/", 5) == 0) {
        // errno is saved around logging so the caller sees the result of the open itself.
        int err = errno;
        sim::calllog("open", fd, "%s,0x%x", path, flags);
        errno = err;
    }
    return fd;
#else
    return open(path, flags, mode);
#endif
}

extern "C" int dev_close(int fd) {
    OpenNode n;
    if (lookup(fd, &n)) {
        {
            Registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            // The entry goes before the descriptor is closed: once the number is free, another
            // thread's dev_open may receive and record it, and a later erase would remove that new
            // entry.
            r.open.erase(fd);
        }
        // A handler with its own close takes over releasing the descriptor as well as its state;
        // otherwise the plain close below does it.
        if (n.ops->close) return n.ops->close(fd, n.state);
    }
    return close(fd);
}

extern "C" ssize_t dev_read(int fd, void *buf, size_t len) {
    OpenNode n;
    if (lookup(fd, &n) && n.ops->read) return n.ops->read(fd, n.state, buf, len);
    return read(fd, buf, len);
}

extern "C" ssize_t dev_write(int fd, const void *buf, size_t len) {
    OpenNode n;
    if (lookup(fd, &n) && n.ops->write) return n.ops->write(fd, n.state, buf, len);
    return write(fd, buf, len);
}

extern "C" off_t dev_lseek(int fd, off_t offset, int whence) {
    OpenNode n;
    if (lookup(fd, &n) && n.ops->lseek) return n.ops->lseek(fd, n.state, offset, whence);
    return lseek(fd, offset, whence);
}

extern "C" int dev_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    OpenNode n;
    if (lookup(fd, &n)) {
        int r;
        int err = 0;
        if (n.ops->ioctl) {
            r = n.ops->ioctl(fd, n.state, request, arg);
            err = errno;
        } else {
            // Unlike read or write, a missing ioctl handler does not fall back to the system call
            // but fails with ENOTTY.
            r = -1;
            err = ENOTTY;
        }
#ifdef SYSCORE_SIM
        sim::calllog("ioctl", r, "%s,0x%lx", n.path.c_str(), request);
#endif
        errno = err;
        return r;
    }
#ifdef SYSCORE_SIM
    if (socket_served(fd)) {
        int r = socket_ioctl(fd, request, arg);
        int err = errno;
        sim::calllog("ioctl", r, "fd%d,0x%lx", fd, request);
        errno = err;
        return r;
    }
#endif
    return ioctl(fd, request, arg);
}

// Goes straight to the system call without consulting the registry, so handlers do not see
// descriptor flag changes.
extern "C" int dev_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    return fcntl(fd, cmd, arg);
}

extern "C" void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    OpenNode n;
    // An anonymous mapping with descriptor -1 is never found in the map, since only non-negative
    // descriptors are recorded.
    if (lookup(fd, &n) && n.ops->mmap) return n.ops->mmap(fd, n.state, addr, length, prot, flags, offset);
    return mmap(addr, length, prot, flags, fd, offset);
}
