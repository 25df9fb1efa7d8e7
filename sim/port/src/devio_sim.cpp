// The device-access seam (syscore/devio.h) of the simulated terminal: besides the in-process
// handlers, device nodes are the files and sockets under the terminal root; the simulator's
// built-in handlers (sim/devnodes) are registered on first use, and every open and ioctl of a
// device node goes to the call log. The terminal's own seam is platform/syscore/device.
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

#include "sim/client.h"
#include "syscore/plat.h"
// The array ends at its first null pointer, which is where ensure_builtins stops; a null array
// counts as an empty one.
extern "C" const devio_ops *const *sim_devnodes(void);

namespace {

// One descriptor that a handler opened: later calls on it go to ops with the state that open
// filled in. The path is the platform path, kept for the ioctl log lines.
struct OpenNode {
    const devio_ops *ops;
    void *state;
    std::string path;
};

// Byte counts for a request registered with devio_register_ioctl: in bytes are sent from the
// argument, and at most out bytes of the answer are written back to it.
struct IoctlArg {
    uint32_t in, out;
};

// The mutex guards every table here and is not recursive. It is held while a handler's match runs,
// so match must not call back into the registration functions; the other handler hooks run with it
// released.
struct Registry {
    std::mutex mu;
    std::vector<const devio_ops *> handlers;
    std::map<int, OpenNode> open;
    std::map<unsigned long, IoctlArg> ioctl_args;
    std::vector<std::string> request_prefixes;  // platform paths of message-speaking nodes
    bool builtins = false;
};

Registry &reg() {
    static Registry *r = new Registry;  // lives past static destructors (exit handlers log)
    return *r;
}

// The flag changes under the lock, so one caller alone does the registering. The walk waits until
// the lock is released because devio_register takes the same mutex.
void ensure_builtins() {
    Registry &r = reg();
    bool need;
    {
        std::lock_guard<std::mutex> g(r.mu);
        need = !r.builtins;
        r.builtins = true;
    }
    if (need)
        for (const devio_ops *const *p = sim_devnodes(); p && *p; ++p) devio_register(*p);
}

// The first match in registration order wins. The built-ins join on the first lookup, so a handler
// registered before that takes precedence over a built-in for the same path. Matching uses the
// platform path, not the mapped one.
const devio_ops *find_handler(const char *path) {
    ensure_builtins();
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (const devio_ops *ops : r.handlers)
        if (ops->match && ops->match(path)) return ops;
    return nullptr;
}

// Copies the entry out, so the caller can run a handler without holding the lock, and the handler
// may open or close nodes itself.
bool lookup(int fd, OpenNode *out) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.open.find(fd);
    if (it == r.open.end()) return false;
    *out = it->second;
    return true;
}

bool registered_arg(unsigned long request, IoctlArg *out) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.ioctl_args.find(request);
    if (it == r.ioctl_args.end()) return false;
    *out = it->second;
    return true;
}

// A socket at a mapped path: connect with the socket's own type.
int connect_node(const std::string &mapped) {
    struct sockaddr_un addr {};
    // The terminating zero must fit too, so a path exactly as long as sun_path is refused: with
    // 108 bytes, 107 characters are the longest accepted.
    if (mapped.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, mapped.c_str(), mapped.size() + 1);
    int last = ECONNREFUSED;
    // The kernel answers EPROTOTYPE when the server's socket has another type, and that error
    // alone moves on to the next type. A stream server is thus reached on the third try; a refused
    // connection ends the search at once.
    for (int type : {SOCK_DGRAM, SOCK_SEQPACKET, SOCK_STREAM}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
        last = errno;
        close(fd);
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
    // A peer without a name, such as the other end of a socketpair, returns only the family, which
    // leaves no path to compare.
    if (addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path)) return false;
    // The closing slash keeps neighbours out: with root /tmp/t, a socket at /tmp/t/devices/x does
    // not count.
    std::string prefix = std::string(root) + "/dev/";
    return strncmp(addr.sun_path, prefix.c_str(), prefix.size()) == 0;
}

// A sequenced-packet node whose path a driver registered (devio_register_request_node) answers
// reads, writes and its notice settings as messages too; other nodes carry plain records.
bool request_node(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET ||
        !socket_served(fd))
        return false;
    struct sockaddr_un addr {};
    socklen_t alen = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0) return false;
    std::string peer(addr.sun_path);
    // socket_served has already returned true, so the root is neither null nor empty here.
    std::string root = term_root();
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (const auto &p : r.request_prefixes)
        if (peer.compare(0, root.size() + p.size(), root + p) == 0) return true;
    return false;
}

// One message to a socket-served node and its answer. The answer's output bytes go to out (at
// most out_max; *copied tells how many). Returns the node's result, with errno set from the
// answer when the result is negative.
int transact(int fd, uint32_t magic, uint32_t word, const void *data, uint32_t len, void *out,
             size_t out_max, size_t *copied = nullptr) {
    if (len > DEVIO_IOCTL_MAX || (len && !data)) {
        errno = len > DEVIO_IOCTL_MAX ? EINVAL : EFAULT;
        return -1;
    }
    unsigned char msg[sizeof(devio_ioctl_req) + DEVIO_IOCTL_MAX];
    devio_ioctl_req hdr{magic, word, len};
    memcpy(msg, &hdr, sizeof hdr);
    if (len) memcpy(msg + sizeof hdr, data, len);
    ssize_t n;
    // Header and data leave in one send, so that they form one message. MSG_NOSIGNAL turns a
    // vanished peer into an EPIPE error instead of a signal that would end the process.
    do n = send(fd, msg, sizeof hdr + len, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    unsigned char ans[sizeof(devio_ioctl_ans) + DEVIO_IOCTL_MAX];
    do n = recv(fd, ans, sizeof ans, 0);
    while (n < 0 && errno == EINTR);
    devio_ioctl_ans a{};
    // Covers a failed receive, a closed peer and a truncated header alike. The cast matters:
    // compared as unsigned, -1 would look like a huge length and pass.
    if (n < static_cast<ssize_t>(sizeof a)) {
        errno = EIO;
        return -1;
    }
    memcpy(&a, ans, sizeof a);
    // n is at least the header size by now, so the subtraction cannot wrap. A length beyond what
    // arrived is refused before anything is copied.
    if (a.magic != DEVIO_IOCTL_MAGIC || a.length > static_cast<size_t>(n) - sizeof a) {
        errno = EIO;
        return -1;
    }
    // An answer longer than the caller's buffer is cut without an error: 64 bytes for an out_max
    // of 16 store 16, and *copied says 16.
    size_t c = out ? (a.length < out_max ? a.length : out_max) : 0;
    if (c) memcpy(out, ans + sizeof a, c);
    if (copied) *copied = c;
    if (a.result < 0) errno = a.err;
    return a.result;
}

// Registered sizes come first, ahead of those encoded in the request number, which serve for the
// rest. In both cases the argument buffer can be input and output at once.
int socket_ioctl(int fd, unsigned long request, void *arg) {
    IoctlArg known;
    if (registered_arg(request, &known)) {
        if ((known.in || known.out) && !arg) {
            errno = EFAULT;
            return -1;
        }
        return transact(fd, DEVIO_IOCTL_MAGIC, static_cast<uint32_t>(request), arg, known.in, arg,
                        known.out);
    }
    unsigned dir = _IOC_DIR(request);
    size_t size = _IOC_SIZE(request);
    if (dir == _IOC_NONE) {
        // Without a direction the argument is taken as a plain value, not a pointer, so the value
        // itself is sent and nothing is copied back.
        long v = reinterpret_cast<long>(arg);
        return transact(fd, DEVIO_IOCTL_MAGIC, static_cast<uint32_t>(request), &v, sizeof v, nullptr, 0);
    }
    // A 4-byte _IOW sends 4 bytes and takes none back, _IOR sends none and takes up to 4, and
    // _IOWR does both.
    uint32_t in = (dir & _IOC_WRITE) ? static_cast<uint32_t>(size) : 0;
    return transact(fd, DEVIO_IOCTL_MAGIC, static_cast<uint32_t>(request), arg, in,
                    (dir & _IOC_READ) ? arg : nullptr, size);
}

// A read or write of at most DEVIO_IOCTL_MAX bytes on a sequenced-packet node.
ssize_t request_read(int fd, void *buf, size_t len) {
    // A longer request is cut to the limit, so the caller sees an ordinary short read. The wanted
    // size travels in the header word, since a read has no data to send.
    uint32_t want = len > DEVIO_IOCTL_MAX ? DEVIO_IOCTL_MAX : static_cast<uint32_t>(len);
    size_t got = 0;
    int r = transact(fd, DEVIO_READ_MAGIC, want, nullptr, 0, buf, want, &got);
    if (r > static_cast<long>(got)) {  // more than the node sent
        errno = EIO;
        return -1;
    }
    return r;
}

ssize_t request_write(int fd, const void *buf, size_t len) {
    uint32_t give = len > DEVIO_IOCTL_MAX ? DEVIO_IOCTL_MAX : static_cast<uint32_t>(len);
    int r = transact(fd, DEVIO_WRITE_MAGIC, 0, buf, give, nullptr, 0);
    // A node cannot claim to have taken more than it was given; otherwise a caller advancing by
    // the result would run past its buffer.
    if (r > static_cast<long>(give)) {
        errno = EIO;
        return -1;
    }
    return r;
}

// The notice settings of a sequenced-packet node: F_SETOWN and F_SETSIG are the node's alone,
// F_SETFL keeps O_ASYNC off the socket (whose own notices would fire on every answer).
int request_fcntl(int fd, int cmd, long arg) {
    // The other flags, O_NONBLOCK among them, still take effect on the socket itself. If that
    // fails the node is not told; if it succeeds the node gets the full argument, O_ASYNC
    // included.
    if (cmd == F_SETFL && fcntl(fd, F_SETFL, arg & ~static_cast<long>(O_ASYNC)) < 0) return -1;
    int32_t v = static_cast<int32_t>(arg);
    return transact(fd, DEVIO_FCNTL_MAGIC, static_cast<uint32_t>(cmd), &v, sizeof v, nullptr, 0);
}

}  // namespace

// Only the pointer is stored and nothing removes it, so the table must stay valid for the life of
// the process.
extern "C" void devio_register(const devio_ops *ops) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    r.handlers.push_back(ops);
}

extern "C" void devio_register_request_node(const char *platform_path_prefix) {
    if (!platform_path_prefix) return;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (const auto &p : r.request_prefixes)
        if (p == platform_path_prefix) return;
    r.request_prefixes.emplace_back(platform_path_prefix);
}

// Registering the same request again replaces its sizes.
extern "C" void devio_register_ioctl(unsigned long request, uint32_t in_bytes, uint32_t out_bytes) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    r.ioctl_args[request] = IoctlArg{in_bytes, out_bytes};
}

extern "C" int dev_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        // The mode argument exists only when O_CREAT is given, and mode_t may be narrower than
        // int, so it is fetched as the promoted int.
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    std::string mapped = term::map_path(path);
    if (mapped.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (const devio_ops *ops = find_handler(path)) {
        void *state = nullptr;
        int fd = ops->open(path, mapped.c_str(), flags, &state);
        // Logging may change errno, so the handler's value is saved and put back for the caller.
        int err = errno;
        if (fd >= 0) {
            Registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            // Assignment replaces a stale entry if the descriptor number was closed elsewhere and
            // has been reused.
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
        // connect_node creates the socket close-on-exec; the flag is cleared unless the caller
        // asked for it, as a plain open would leave it.
        if (fd >= 0 && (flags & O_CLOEXEC) == 0) fcntl(fd, F_SETFD, 0);
        if (fd >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, O_NONBLOCK);
        sim::calllog("open", fd, "%s,0x%x", path, flags);
        errno = err;
        return fd;
    }
    int fd = open(mapped.c_str(), flags, mode);
    if (strncmp(path, "/dev/", 5) == 0) {
        int err = errno;
        sim::calllog("open", fd, "%s,0x%x", path, flags);
        errno = err;
    }
    return fd;
}

extern "C" int dev_close(int fd) {
    OpenNode n;
    if (lookup(fd, &n)) {
        {
            Registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            // The entry goes before the descriptor is closed. Afterwards another thread's open
            // could get the same number, and this erase would remove its new entry.
            r.open.erase(fd);
        }
        if (n.ops->close) return n.ops->close(fd, n.state);
    }
    return close(fd);
}

extern "C" ssize_t dev_read(int fd, void *buf, size_t len) {
    OpenNode n;
    // A handler without a read hook falls through to the later choices; dev_write follows the same
    // order.
    if (lookup(fd, &n) && n.ops->read) return n.ops->read(fd, n.state, buf, len);
    if (request_node(fd)) return request_read(fd, buf, len);
    return read(fd, buf, len);
}

extern "C" ssize_t dev_write(int fd, const void *buf, size_t len) {
    OpenNode n;
    if (lookup(fd, &n) && n.ops->write) return n.ops->write(fd, n.state, buf, len);
    if (request_node(fd)) return request_write(fd, buf, len);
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
            r = -1;
            // Unlike read and write, a missing ioctl hook does not fall through to the system
            // call.
            err = ENOTTY;
        }
        sim::calllog("ioctl", r, "%s,0x%lx", n.path.c_str(), request);
        errno = err;
        return r;
    }
    // Ioctls travel as messages on any socket type under the root's /dev, whereas reads and writes
    // do so only on registered sequenced-packet nodes.
    if (socket_served(fd)) {
        int r = socket_ioctl(fd, request, arg);
        int err = errno;
        sim::calllog("ioctl", r, "fd%d,0x%lx", fd, request);
        errno = err;
        return r;
    }
    return ioctl(fd, request, arg);
}

extern "C" int dev_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    // Other commands, F_GETFL for one, act on the socket itself.
    if ((cmd == F_SETOWN || cmd == F_SETSIG || cmd == F_SETFL) && request_node(fd))
        return request_fcntl(fd, cmd, arg);
    return fcntl(fd, cmd, arg);
}

extern "C" void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    OpenNode n;
    if (lookup(fd, &n) && n.ops->mmap) return n.ops->mmap(fd, n.state, addr, length, prot, flags, offset);
    return mmap(addr, length, prot, flags, fd, offset);
}

extern "C" int dev_fd_is_node(int fd, const char *platform_path) {
    if (fd < 0 || !platform_path) return 0;
    std::string mapped = term::map_path(platform_path);
    if (mapped.empty()) return 0;
    struct sockaddr_un addr {};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return 0;
    if (addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path)) return 0;
    // The kernel may return a path without a terminating zero, so the search is bounded by the
    // returned length. The whole path must then match, not just a prefix.
    size_t n = strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path));
    return mapped.size() == n && memcmp(mapped.data(), addr.sun_path, n) == 0 ? 1 : 0;
}
