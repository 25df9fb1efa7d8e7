// The terminal's own implementation of the OS calls whose simulated counterparts live in
// sim/port: peer credentials, file owners and /proc, mounts and the file-system identity, free
// space and memory, reboot and power-off requests, and the microphone seam (the sound library
// serves captures on the terminal).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform_os/os_fs.h"
#include "platform_os/os_ident.h"
#include "platform_os/os_mic.h"
#include "platform_os/os_proc.h"
#include "platform_os/os_sysreq.h"

namespace {
// The f_type that statfs() reports for a mounted proc file system.
constexpr long kProcSuperMagic = 0x9fa0;
}

// The kernel records these credentials when the connection is made, so a later change of identity
// in the peer does not show. Each output pointer may be null, and on failure none is written.
extern "C" int OsGetPeerCred(int sock, pid_t *pid, uid_t *uid, gid_t *gid) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    if (pid) *pid = cred.pid;
    if (uid) *uid = cred.uid;
    if (gid) *gid = cred.gid;
    return 0;
}

// stat() follows symbolic links, so the owner reported is that of the link's target. On failure
// *uid is left alone and errno tells why.
extern "C" int OsGetFileOwner(const char *path, uid_t *uid) {
    if (!path || !uid) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    *uid = st.st_uid;
    return 0;
}

// Checking the type, not just that statfs() succeeds, tells a mounted proc from a bare /proc
// directory. A failing statfs() also counts as not mounted.
extern "C" int OsProcfsMounted(void) {
    struct statfs st;
    return statfs("/proc", &st) == 0 && st.f_type == kProcSuperMagic ? 1 : 0;
}

extern "C" int OsProcfsMount(void) { return mount("proc", "/proc", "proc", 0, nullptr) == 0 ? 0 : -1; }

// MNT_DETACH takes the mount out of the tree at once, even while files in it are open. The result
// is 0 whether or not anything was mounted.
extern "C" int OsProcfsUmount(void) {
    umount2("/proc", MNT_DETACH);
    return 0;
}

extern "C" int OsMount(const char *source, const char *target, const char *type,
                       unsigned long flags, const void *data) {
    return mount(source, target, type, flags, data);
}

extern "C" int OsUmount2(const char *target, int flags) { return umount2(target, flags); }

// setfsuid() and setfsgid() return the previous id on success and on failure alike, so the result
// is not a 0 or -1 status.
extern "C" int OsSetFsUid(uid_t uid) { return setfsuid(uid); }
extern "C" int OsSetFsGid(gid_t gid) { return setfsgid(gid); }

extern "C" int OsFreeSpace(const char *path, uint64_t *bytes) {
    // Null arguments are turned away before the system call, with EINVAL in errno.
    if (!path || !bytes) {
        errno = EINVAL;
        return -1;
    }
    struct statvfs st;
    if (statvfs(path, &st) != 0) return -1;
    *bytes = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
    return 0;
}

extern "C" int OsFreeMemory(uint64_t *bytes) {
    if (!bytes) {
        errno = EINVAL;
        return -1;
    }
    // freeram counts units of mem_unit bytes and leaves out the page cache. Widening before the
    // multiplication matters where long has 32 bits: 1048576 units of 4096 bytes are 2^32, which
    // would wrap to 0.
    struct sysinfo si;
    if (sysinfo(&si) != 0) return -1;
    *bytes = static_cast<uint64_t>(si.freeram) * si.mem_unit;
    return 0;
}

// Signal 0 only tests whether the process exists and may be signalled; a pid of 0 or below
// addresses process groups.
extern "C" int OsSignalProcess(pid_t pid, int sig) { return kill(pid, sig); }

// reboot() does not write back cached data itself, so sync() has to come first. It returns only
// when the request fails.
extern "C" int OsSysReboot(void) {
    sync();
    return reboot(RB_AUTOBOOT);
}

extern "C" void OsSysSync(void) { sync(); }

// Never returns, so buffered output is flushed first. pause() comes back after each handled
// signal, hence the loop.
extern "C" void OsSysAwaitPowerOff(void) {
    fflush(stdout);
    fflush(stderr);
    for (;;) pause();
}

extern "C" int OsSysPowerOff(void) {
    sync();
    return reboot(RB_POWER_OFF);
}

// The sound library serves captures: the seam is absent and refuses every call.
extern "C" int OsMicPresent(void) { return 0; }
// The caller gets a null handle and, if it passed err, -ENODEV.
extern "C" OsMic *OsMicOpen(const char *, int *err) {
    if (err) *err = -ENODEV;
    return nullptr;
}
extern "C" int OsMicSetup(OsMic *, unsigned, unsigned, unsigned) { return -ENODEV; }
extern "C" long OsMicRead(OsMic *, void *, unsigned long) { return -ENODEV; }
// Answers 1 instead of the -ENODEV that the other int calls taking a handle return.
extern "C" int OsMicWait(OsMic *, int, unsigned long) { return 1; }
extern "C" int OsMicStatus(OsMic *, int *, int64_t *) { return -ENODEV; }
extern "C" int OsMicPrepare(OsMic *) { return -ENODEV; }
extern "C" int OsMicResume(OsMic *) { return -ENODEV; }
extern "C" void OsMicAbort(OsMic *) {}
extern "C" void OsMicClose(OsMic *) {}
