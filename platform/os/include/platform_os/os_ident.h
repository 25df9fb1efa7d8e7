/* Who is on the other end of a socket, who owns a file, whether /proc is mounted, and the
 * monotonic clock: the platform calls behind the daemon's client checks and time-outs. */
#ifndef PLATFORM_OS_IDENT_H
#define PLATFORM_OS_IDENT_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Peer credentials of a connected local socket. 0, or -1 with errno set. */
int OsGetPeerCred(int sock, pid_t *pid, uid_t *uid, gid_t *gid);
/* Owner uid of a platform path (mapped through the terminal root). 0, or -1 with errno set. */
int OsGetFileOwner(const char *path, uid_t *uid);
/* 1 when "/proc" is a mounted procfs, 0 when not. */
int OsProcfsMounted(void);
/* Mounts procfs on "/proc" / unmounts it again: 0, or -1 with errno set. */
int OsProcfsMount(void);
int OsProcfsUmount(void);
/* The terminal's processes: pid, uid and command line (arguments joined by spaces). */
typedef struct {
    int pid;
    uint32_t uid;
    char cmdline[256];
} OsProcInfo;
/* Fills at most max entries; the number filled, or -1. On the simulated terminal: the programs
 * started with "simctl run" for this root (with their pretend uids), nothing else. */
int OsListProcesses(OsProcInfo *out, int max);
/* Signals one process of that list: 0, or -1 (on the simulated terminal also for any pid that
 * is not one of its programs; every signal is in the hub's event log). */
int OsSignalProcess(int pid, int sig);
/* Milliseconds of the terminal's monotonic clock. */
uint64_t OsMonotonicMs(void);

#ifdef __cplusplus
}
#endif

#endif
