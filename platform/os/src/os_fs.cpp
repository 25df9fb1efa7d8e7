// Creating and removing a file under another file-system identity. The mounts, identity
// switches and free-space figures themselves are the platform's (platform/os/device on the
// terminal, sim/port on a PC).
#include "platform_os/os_fs.h"

#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <string>

#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

// Switches the calling thread's file-system identity for its lifetime.
class FsIdentity {
  public:
    // The setters return the previous identities, which the destructor puts back in reverse order.
    FsIdentity(uid_t uid, gid_t gid) {
        old_gid_ = static_cast<gid_t>(OsSetFsGid(gid));
        old_uid_ = static_cast<uid_t>(OsSetFsUid(uid));
    }
    ~FsIdentity() {
        OsSetFsUid(old_uid_);
        OsSetFsGid(old_gid_);
    }
    FsIdentity(const FsIdentity &) = delete;
    FsIdentity &operator=(const FsIdentity &) = delete;

  private:
    uid_t old_uid_;
    gid_t old_gid_;
};

int logged(const char *name, const char *path, int r) {
    plat_calllog(name, r < 0 ? -errno : r, "%s", path);
    return r;
}

}  // namespace

extern "C" int OsCreateFileAs(const char *path, uid_t uid, gid_t gid, mode_t mode,
                              mode_t dir_mode, void (*on_mkdir_fail)(const char *dir)) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    std::string mapped = term::map_path(path);
    if (mapped.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd, err;
    {
        FsIdentity id(uid, gid);
        // O_EXCL makes the open fail if the name reappears after the unlink, so the result is a
        // new file, and O_NOFOLLOW refuses a symbolic link as the last component.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        logged("unlink", path, unlink(mapped.c_str()));
        fd = logged("open", path, open(mapped.c_str(), flags, mode));
        if (fd < 0 && errno == ENOENT) {
            // Each missing folder along the platform path, then once more.
            std::string p = path;
            // The search starts after the leading slash: "/a/b/c" yields "/a" and "/a/b", and the
            // file name itself is left alone.
            for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
                std::string dir = p.substr(0, at);
                std::string mdir = term::map_path(dir);
                // A folder that already exists is fine. Other failures are reported but do not
                // stop the loop; the second open decides.
                if (logged("mkdir", dir.c_str(), mkdir(mdir.c_str(), dir_mode)) != 0 &&
                    errno != EEXIST && on_mkdir_fail)
                    on_mkdir_fail(dir.c_str());
            }
            fd = logged("open", path, open(mapped.c_str(), flags, mode));
        }
        // Saved before the identity is switched back, since those calls may change errno, and
        // restored after the block.
        err = errno;
    }
    errno = err;
    return fd;
}

extern "C" int OsUnlinkAs(const char *path, uid_t uid, gid_t gid) {
    // A null path and one that cannot be mapped both end in EINVAL.
    std::string mapped = path ? term::map_path(path) : "";
    if (mapped.empty()) {
        errno = EINVAL;
        return -1;
    }
    int r, err;
    {
        FsIdentity id(uid, gid);
        r = logged("unlink", path, unlink(mapped.c_str()));
        err = errno;
    }
    errno = err;
    return r;
}
