// ---------------------------------------------------------------------------------------------
// Reader-driver access of the smart-card layer: the one place that knows how a slot's device is
// reached. Every slot device goes through the platform's device-access seam (syscore/devio.h):
// on the terminal these are the character devices' open, ioctl, read, write and fcntl; in the
// simulated terminal the seam serves them as socket-served nodes of the reader process, and a
// descriptor handed over with SCM_RIGHTS is recognised by the seam from its peer.
// ---------------------------------------------------------------------------------------------
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "os/icc.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// The reader's request numbers encode a pointer's size; the argument each really carries.
void register_requests() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const struct {
            uint32_t req, in, out;
        } kArgs[] = {
            {ICC_REQ_COLD_RESET, 0, 0},
            {ICC_REQ_WARM_RESET, 0, 0},
            {ICC_REQ_DEACTIVATE, 0, 0},
            {ICC_REQ_GET_PARAMS, 0, sizeof(IccParams)},
            {ICC_REQ_SET_PARAMS, sizeof(IccParams), 0},
            {ICC_REQ_PRESENCE, 0, sizeof(int32_t)},
            {ICC_REQ_SAM_TAKE, 0, 0},
            {ICC_REQ_SAM_RELEASE, 0, 0},
        };
        for (const auto &a : kArgs) devio_register_ioctl(a.req, a.in, a.out);
        devio_register_request_node("/dev/usercard");
        devio_register_request_node("/dev/samcard");
    });
}

int seam_exists(const char *path) {
    std::string p = term::map_path(path);
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0;
}

int seam_open(const char *path) {
    register_requests();
    return dev_open(path, O_RDWR | O_CLOEXEC);
}

int seam_close(int fd) { return dev_close(fd); }

int seam_ioctl(int fd, uint32_t req, void *arg) {
    register_requests();  // also for a descriptor this process never opened
    int r = dev_ioctl(fd, req, arg);
    return r < 0 ? -errno : r;
}

int seam_read(int fd, uint8_t *buf, int n) {
    if (n < 0) return -EINVAL;
    ssize_t r = dev_read(fd, buf, static_cast<size_t>(n));
    return r < 0 ? -errno : static_cast<int>(r);
}

int seam_write(int fd, const uint8_t *buf, int n) {
    if (n < 0) return -EINVAL;
    ssize_t r = dev_write(fd, buf, static_cast<size_t>(n));
    return r < 0 ? -errno : static_cast<int>(r);
}

// Card notices: this process owns the descriptor's asynchronous notices, delivered as sig.
int seam_notify(int fd, int sig) {
    if (dev_fcntl(fd, F_SETOWN, static_cast<long>(getpid())) < 0 || dev_fcntl(fd, F_SETSIG, static_cast<long>(sig)) < 0)
        return -errno;
    int fl = dev_fcntl(fd, F_GETFL, 0L);
    return fl < 0 || dev_fcntl(fd, F_SETFL, static_cast<long>(fl | O_ASYNC)) < 0 ? -errno : 0;
}

const IccDriverOps kSeamOps = {seam_exists, seam_open,  seam_close, seam_ioctl,
                               seam_read,   seam_write, seam_notify};
std::atomic<const IccDriverOps *> g_ops{&kSeamOps};

}  // namespace

extern "C" void icc_set_driver(const IccDriverOps *ops) { g_ops.store(ops ? ops : &kSeamOps); }
extern "C" const IccDriverOps *icc_driver(void) { return g_ops.load(std::memory_order_acquire); }
