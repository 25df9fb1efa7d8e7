/* File-system calls of the system service daemon: mounts of removable media, the file-system
 * identity of a thread, and free space. On the terminal they are the kernel's calls; on the
 * simulated terminal the hub records them and answers what a test scripted (nothing is ever
 * mounted, and the identity does not change). The installer's "does it fit" rules read the same
 * free-space and free-memory figures. */
#ifndef PLATFORM_OS_FS_H
#define PLATFORM_OS_FS_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* mount(2) and umount2(2): 0, or -1 with errno set. */
int OsMount(const char *source, const char *target, const char *type, unsigned long flags,
            const void *data);
int OsUmount2(const char *target, int flags);
/* setfsuid(2) / setfsgid(2) of the calling thread: the previous identity. */
int OsSetFsUid(uid_t uid);
int OsSetFsGid(gid_t gid);
/* Under the file-system identity uid/gid (restored afterwards): removes any file at path, then
 * creates it with O_CREAT | O_EXCL | O_NOFOLLOW and mode; when a folder along the path is
 * missing, makes each missing folder with dir_mode (on_mkdir_fail(folder) for one that cannot
 * be made) and tries once more. The descriptor (write-only), or -1 with errno set. */
int OsCreateFileAs(const char *path, uid_t uid, gid_t gid, mode_t mode, mode_t dir_mode,
                   void (*on_mkdir_fail)(const char *dir));
/* unlink(2) under the file-system identity uid/gid: 0, or -1 with errno set. */
int OsUnlinkAs(const char *path, uid_t uid, gid_t gid);
/* Free space for unprivileged users of the file system holding a platform path (block size x
 * blocks available): 0, or -1 with errno set. */
int OsFreeSpace(const char *path, uint64_t *bytes);
/* Free memory as the system-information call reports it (free RAM times its unit): 0, or -1
 * with errno set. */
int OsFreeMemory(uint64_t *bytes);

#ifdef __cplusplus
}
#endif

#endif
