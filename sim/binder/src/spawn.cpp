// Starting and stopping the simulator processes of hub modules (see sim/spawn.h).
#include "sim/spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace sim {
namespace {

// The monotonic clock is used because a step of the wall clock would stretch or cut the deadlines
// built on it; 2 s and 500000000 ns give 2500.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// The program is looked up in the directory of the running executable, not through PATH. Returns
// -1 when nothing was started; otherwise the caller owns the pid and has to reap it.
pid_t spawn_sibling(const std::string &root, const std::string &name,
                    const std::vector<std::string> &args) {
    char self[PATH_MAX];
    // readlink adds no terminating NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    std::string prog = dir + "/" + name;
    // posix_spawn, not fork: the hub's page tables are not copied for a program that replaces
    // them at once, and the hub's next writes make no page copies.
    std::string root_var = "TERMINAL_ROOT=" + root;
    // An inherited TERMINAL_ROOT is left out, so the child sees only the value appended below. The
    // array borrows its strings from environ and root_var, which must outlive the posix_spawn
    // call.
    std::vector<char *> envp;
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, "TERMINAL_ROOT=", 14) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char *>(root_var.c_str()));
    envp.push_back(nullptr);
    std::vector<char *> argv{const_cast<char *>(prog.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A child that exits early ends the wait at once and is reaped here. With child 0 only the path
// and the timeout count.
bool wait_for_path(const std::string &path, pid_t child, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    struct stat st;
    if (child < 0) return stat(path.c_str(), &st) == 0;  // it did not start
    while (now_ms() < deadline) {
        if (stat(path.c_str(), &st) == 0) return true;
        if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) return false;
        usleep(1000);
    }
    // One last look catches a path that appeared during the final sleep.
    return stat(path.c_str(), &st) == 0;
}

void stop_child(pid_t pid, int timeout_ms) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int64_t deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        // Nonzero means either reaped or, with -1, no such child to wait for; both end the wait.
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it leaves no zombie.
    waitpid(pid, nullptr, 0);
}

namespace {
volatile sig_atomic_t *g_stop_flag = nullptr;
void on_stop_signal(int) {
    if (g_stop_flag) *g_stop_flag = 1;
}
}  // namespace

int serve_node(const std::string &path, volatile sig_atomic_t *stop) {
    g_stop_flag = stop;
    signal(SIGTERM, on_stop_signal);
    signal(SIGINT, on_stop_signal);
    signal(SIGPIPE, SIG_IGN);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    // bind fails on a path that already exists, such as a socket left by an earlier run.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, 64) != 0) {
        perror("listen");
        if (fd >= 0) close(fd);
        return -1;
    }
    // The umask narrows the mode bind gives the socket, and connecting needs write permission on
    // it.
    chmod(path.c_str(), 0666);
    return fd;
}

}  // namespace sim
