// ---------------------------------------------------------------------------------------------
// Reader-driver access of the smart-card layer: the one place that knows how a slot's device is
// reached. On the terminal the devices are character devices (open, ioctl, read, write, O_ASYNC
// notices). The simulated terminal serves them as Unix sockets of its reader process, spoken to
// in the frames of os/icc_wire.h; a descriptor handed over with SCM_RIGHTS is recognised as such
// by being a socket.
//
// TO CONNECT: once the platform's device-access layer offers socket-served devices, these
// functions become calls into it; nothing else in the smart-card sources changes.
// ---------------------------------------------------------------------------------------------
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

#include "os/icc.h"
#include "os/icc_wire.h"
#include "syscore/termroot.h"

namespace {

bool is_socket(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool put_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool get_all(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One request frame and its answer; the answer's payload goes to out (at most out_max bytes).
int frame(int fd, uint32_t op, uint32_t arg, const void *data, uint32_t len, void *out,
          uint32_t out_max) {
    uint32_t hdr[3] = {op, arg, len};
    if (!put_all(fd, hdr, sizeof hdr) || (len && !put_all(fd, data, len))) return -EIO;
    int32_t res;
    uint32_t alen;
    if (!get_all(fd, &res, 4) || !get_all(fd, &alen, 4) || alen > ICC_WIRE_MAX) return -EIO;
    uint8_t tmp[ICC_WIRE_MAX];
    if (alen && !get_all(fd, tmp, alen)) return -EIO;
    if (out) memcpy(out, tmp, alen < out_max ? alen : out_max);
    return res;
}

int seam_exists(const char *path) {
    std::string p = term::map_path(path);
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0;
}

int seam_open(const char *path) {
    std::string p = term::map_path(path);
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0) return -1;
    if (!S_ISSOCK(st.st_mode)) return open(p.c_str(), O_RDWR | O_CLOEXEC);
    struct sockaddr_un addr {};
    if (p.size() >= sizeof addr.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int seam_close(int fd) { return close(fd); }

int seam_ioctl(int fd, uint32_t req, void *arg) {
    if (!is_socket(fd)) {
        int r = ioctl(fd, req, arg);
        return r < 0 ? -errno : r;
    }
    switch (req) {
        case ICC_REQ_SET_PARAMS:
            return frame(fd, ICC_WIRE_IOCTL, req, arg, sizeof(IccParams), nullptr, 0);
        case ICC_REQ_GET_PARAMS:
            return frame(fd, ICC_WIRE_IOCTL, req, nullptr, 0, arg, sizeof(IccParams));
        case ICC_REQ_PRESENCE:
            return frame(fd, ICC_WIRE_IOCTL, req, nullptr, 0, arg, sizeof(int));
        default:
            return frame(fd, ICC_WIRE_IOCTL, req, nullptr, 0, nullptr, 0);
    }
}

int seam_read(int fd, uint8_t *buf, int n) {
    if (n < 0) return -EINVAL;
    if (!is_socket(fd)) {
        ssize_t r = read(fd, buf, static_cast<size_t>(n));
        return r < 0 ? -errno : static_cast<int>(r);
    }
    if (static_cast<uint32_t>(n) > ICC_WIRE_MAX) return -EINVAL;
    return frame(fd, ICC_WIRE_READ, static_cast<uint32_t>(n), nullptr, 0, buf, static_cast<uint32_t>(n));
}

int seam_write(int fd, const uint8_t *buf, int n) {
    if (n < 0) return -EINVAL;
    if (!is_socket(fd)) {
        ssize_t r = write(fd, buf, static_cast<size_t>(n));
        return r < 0 ? -errno : static_cast<int>(r);
    }
    if (static_cast<uint32_t>(n) > ICC_WIRE_MAX) return -EINVAL;
    return frame(fd, ICC_WIRE_WRITE, static_cast<uint32_t>(n), buf, static_cast<uint32_t>(n), nullptr, 0);
}

int seam_notify(int fd, int sig) {
    int32_t pid = getpid();
    if (is_socket(fd)) return frame(fd, ICC_WIRE_NOTIFY, static_cast<uint32_t>(sig), &pid, 4, nullptr, 0);
    if (fcntl(fd, F_SETOWN, pid) < 0 || fcntl(fd, F_SETSIG, sig) < 0) return -errno;
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 || fcntl(fd, F_SETFL, fl | O_ASYNC) < 0 ? -errno : 0;
}

const IccDriverOps kSeamOps = {seam_exists, seam_open,  seam_close, seam_ioctl,
                               seam_read,   seam_write, seam_notify};
std::atomic<const IccDriverOps *> g_ops{&kSeamOps};

}  // namespace

extern "C" void icc_set_driver(const IccDriverOps *ops) { g_ops.store(ops ? ops : &kSeamOps); }
extern "C" const IccDriverOps *icc_driver(void) { return g_ops.load(std::memory_order_acquire); }
