// The device-access seam (syscore/devio.h) on the terminal: a path is the node itself, and a
// call goes to the kernel unless a handler registered in this process serves the node.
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


namespace {

// Routes device calls either to a handler registered in this process or to the kernel. dev_open
// asks the handlers about the path; when one serves it, the descriptor it returns goes into the
// table of open nodes along with the handler and its state. Reads, writes, seeks, maps, ioctls and
// closes look their descriptor up there and use the system call when it is not listed. One mutex
// guards the shared tables, and a handler has to be registered before the nodes it serves are
// opened.
struct OpenNode {
    const devio_ops *ops;
    void *state;
    std::string path;
};

struct IoctlArg {
    uint32_t in, out;
};

struct Registry {
    std::mutex mu;
    std::vector<const devio_ops *> handlers;
    std::map<int, OpenNode> open;
    // Kept for the drivers that register them; the terminal's nodes need neither.
    std::map<unsigned long, IoctlArg> ioctl_args;
    std::vector<std::string> request_prefixes;
};

Registry &reg() {
    static Registry *r = new Registry;  // lives past static destructors (exit handlers log)
    return *r;
}

// The first match in registration order wins. match runs with the registry locked, so it must not
// call back into dev_* calls that take the same non-recursive mutex.
const devio_ops *find_handler(const char *path) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (const devio_ops *ops : r.handlers)
        if (ops->match && ops->match(path)) return ops;
    return nullptr;
}

// Copies the entry out so that the caller runs the handler's operation without the lock; a read
// that blocks then holds up no other descriptor.
bool lookup(int fd, OpenNode *out) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.open.find(fd);
    if (it == r.open.end()) return false;
    *out = it->second;
    return true;
}


}  // namespace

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

extern "C" void devio_register_ioctl(unsigned long request, uint32_t in_bytes, uint32_t out_bytes) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    r.ioctl_args[request] = IoctlArg{in_bytes, out_bytes};
}

extern "C" int dev_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // The mode argument exists only with O_CREAT; reading it otherwise would be undefined.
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
    if (const devio_ops *ops = find_handler(path)) {
        void *state = nullptr;
        // Nothing is remapped here, so the platform path and the mapped path are the same string.
        // The handler gets no creation mode.
        int fd = ops->open(path, path, flags, &state);
        if (fd >= 0) {
            Registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            r.open[fd] = OpenNode{ops, state, path};
        }
        return fd;
    }
    return open(path, flags, mode);
}

extern "C" int dev_close(int fd) {
    OpenNode n;
    if (lookup(fd, &n)) {
        {
            Registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            // The entry goes before the descriptor is closed: once closed, its number can be
            // reused by another thread's dev_open, and a late erase would drop that new entry.
            r.open.erase(fd);
        }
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
        // A handler without an ioctl answers -1 with ENOTTY; the request does not reach the
        // descriptor behind it.
        if (n.ops->ioctl) {
            r = n.ops->ioctl(fd, n.state, request, arg);
            err = errno;
        } else {
            r = -1;
            err = ENOTTY;
        }
        errno = err;
        return r;
    }
    return ioctl(fd, request, arg);
}

// Goes straight to the kernel even for a handler's node, since devio_ops has no fcntl operation.
extern "C" int dev_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    return fcntl(fd, cmd, arg);
}

extern "C" void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    OpenNode n;
    if (lookup(fd, &n) && n.ops->mmap) return n.ops->mmap(fd, n.state, addr, length, prot, flags, offset);
    return mmap(addr, length, prot, flags, fd, offset);
}

extern "C" int dev_fd_is_node(int fd, const char *platform_path) {
    if (fd < 0 || !platform_path) return 0;
    struct stat got {}, want {};
    if (fstat(fd, &got) != 0 || !S_ISCHR(got.st_mode)) return 0;
    if (stat(platform_path, &want) != 0 || !S_ISCHR(want.st_mode)) return 0;
    // Device numbers are compared, not names, so two paths to the same character device both
    // match.
    return got.st_rdev == want.st_rdev ? 1 : 0;
}
