// A write to the PIN command FIFO by a process of another uid.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// The byte written to the command FIFO by a process of uid: 0, or the errno of its open. The
// process keeps only the right to search the PC's folders of the terminal root (CAP_DAC_READ_SEARCH):
// the FIFO's own permission decides the write.
inline int write_fifo_as(const std::string &path, uid_t uid, uint8_t byte) {
    pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(100);
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        data[0].permitted = data[0].effective = 1u << CAP_DAC_READ_SEARCH;
        if (syscall(SYS_capset, &hdr, data) != 0) _exit(102);
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) _exit(errno);
        _exit(write(fd, &byte, 1) == 1 ? 0 : 101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace
