// Signature checks through the signature device "/dev/verify".
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "os/os_calls.h"
#include "os/signed_file.h"
#include "syscore/plat.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// Asks the signature device whether a file is properly signed, with the signature data either left
// to the device or handed over by the caller as a trailer. The two exported functions differ only
// in that choice and log each result. Arguments and the file's existence are checked before the
// device is opened, and the unsigned cast refuses negative key classes along with those above 3.
int verify(const char *path, const void *trailer, int key_class, bool external) {
    // A longer path would be cut to 256 bytes and name another file: refused.
    if (!path || static_cast<unsigned>(key_class) > 3 || (external && !trailer) ||
        strlen(path) > VERIFY_PATH_MAX)
        return -1003;
    struct stat st;
    if (stat(term::map_path(path).c_str(), &st) != 0) return -1019;
    int fd = dev_open("/dev/verify", O_RDWR);
    if (fd < 0) {
        // Kept because printf and fflush may change errno, which perror and the choice of result
        // still need.
        int err = errno;
        if (external) {
            printf("open dev failed\n");
            fflush(stdout);
        }
        errno = err;
        perror("open");
        return err == EACCES ? -1007 : -1005;
    }
    VerifyRequest req;
    // Zeroing ends any path shorter than 256 bytes with NULs and leaves the trailer empty when
    // none is given.
    memset(&req, 0, sizeof req);
    memcpy(req.path, path, strlen(path));  // exactly 256 fills the field without a NUL
    req.key_class = static_cast<uint32_t>(key_class);
    req.result = 0;
    if (external) memcpy(&req.trailer, trailer, sizeof req.trailer);
    int r = dev_ioctl(fd, external ? IOC_VERIFY_SIGN_EXTERNAL : IOC_VERIFY_SIGN, &req);
    dev_close(fd);
    if (r < 0) return -1003;
    // A device that answers but rejects the signature gives -2204; a failed request gave -1003
    // above, the same code as bad arguments.
    return req.result ? -2204 : 0;
}

}  // namespace

extern "C" int OsVerifySign(const char *path, int key_class) {
    int r = verify(path, nullptr, key_class, false);
    // A null path is refused by verify but still logged, and %s must not be given a null pointer.
    plat_calllog("OsVerifySign", r, "%s, %d", path ? path : "(null)", key_class);
    return r;
}

extern "C" int OsVerifySignExternal(const char *path, const void *trailer, int key_class) {
    int r = verify(path, trailer, key_class, true);
    plat_calllog("OsVerifySignExternal", r, "%s, %d", path ? path : "(null)", key_class);
    return r;
}
