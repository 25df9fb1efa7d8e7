// "/dev/verify" on the simulated terminal: the device seam's handler for the signature device.
// Its requests carry records larger than their request numbers say (VerifyRequest, PukRequest),
// so the handler sends each with its real size to the device process (simverify) as a
// {devio_ioctl_req, argument} message and copies the answer back. A node that nobody may write
// refuses the open with EACCES; a removed node gives ENOENT.
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "os/signed_file.h"
#include "syscore/devio.h"

namespace {

int node_match(const char *path) { return strcmp(path, "/dev/verify") == 0; }

int node_open(const char *, const char *mapped, int, void **state) {
    *state = nullptr;
    struct stat st;
    if (stat(mapped, &st) != 0) return -1;
    if ((st.st_mode & 0222) == 0) {
        errno = EACCES;
        return -1;
    }
    sockaddr_un addr{};
    size_t len = strlen(mapped);
    if (len >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, mapped, len + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int e = errno;
        close(fd);
        errno = e == ECONNREFUSED ? ENXIO : e;
        return -1;
    }
    return fd;
}

size_t arg_size(unsigned long request) {
    switch (request) {
        case IOC_VERIFY_SIGN:
        case IOC_VERIFY_SIGN_EXTERNAL:
            return sizeof(VerifyRequest);
        case IOC_INSTALL_PUK:
            return sizeof(PukRequest);
        case IOC_RELOAD_KEYS:
            return 0;
        default:
            return _IOC_SIZE(request);
    }
}

int node_ioctl(int fd, void *, unsigned long request, void *arg) {
    size_t size = arg_size(request);
    if (size && !arg) {
        errno = EFAULT;
        return -1;
    }
    if (size > DEVIO_IOCTL_MAX) {
        errno = EINVAL;
        return -1;
    }
    std::vector<unsigned char> msg(sizeof(devio_ioctl_req) + size);
    devio_ioctl_req hdr{DEVIO_IOCTL_MAGIC, static_cast<uint32_t>(request),
                        static_cast<uint32_t>(size)};
    memcpy(msg.data(), &hdr, sizeof hdr);
    if (size) memcpy(msg.data() + sizeof hdr, arg, size);
    if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) return -1;
    std::vector<unsigned char> ans(sizeof(devio_ioctl_ans) + DEVIO_IOCTL_MAX);
    ssize_t n;
    do n = recv(fd, ans.data(), ans.size(), 0);
    while (n < 0 && errno == EINTR);
    devio_ioctl_ans a;
    if (n < static_cast<ssize_t>(sizeof a)) {
        errno = EIO;
        return -1;
    }
    memcpy(&a, ans.data(), sizeof a);
    if (a.magic != DEVIO_IOCTL_MAGIC || a.length > static_cast<size_t>(n) - sizeof a) {
        errno = EIO;
        return -1;
    }
    if (a.result >= 0 && size) memcpy(arg, ans.data() + sizeof a, a.length < size ? a.length : size);
    if (a.result < 0) errno = a.err;
    return a.result;
}

const devio_ops kVerifyOps = {"verify", node_match, node_open, nullptr, nullptr, nullptr,
                              nullptr, node_ioctl, nullptr};

}  // namespace

extern const devio_ops *const kSimVerifyOps = &kVerifyOps;
