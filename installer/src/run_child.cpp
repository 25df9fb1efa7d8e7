/*
 * Forks, drops to the given identity in the child, runs the callback there and turns the wait
 * status into a return code, so the parent keeps its own user, groups and mask.
 */
#include "run_child.h"

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int run_child(const char *tag, uid_t uid, gid_t gid, mode_t mask, const std::function<int()> &fn,
              int denied_status) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        // Supplementary groups go first, while the process may still change them; a caller that is
        // not root cannot drop them, and that failure is tolerated.
        if (setgroups(0, nullptr) != 0 && getuid() == 0) {
            fprintf(stderr, "Permission denied\n");
            _exit(denied_status);
        }
        if (setgid(gid) != 0 || setuid(uid) != 0) {
            fprintf(stderr, "Permission denied\n");
            _exit(denied_status);
        }
        umask(mask);
        int r = fn();
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the parent. Eight
        // bits survive, so -1 arrives as 255.
        _exit(r & 0xFF);
    }
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) return 1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    // The status is the raw wait value: a child that exits with 3 is shown as 768.
    fprintf(stderr, "%s: child quit (%d)\n", tag, status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;  // ended by a signal
}
