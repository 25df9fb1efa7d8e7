// Signals to processes: recorded in the call log; delivered only to a process that runs under
// the same terminal root (its environment names this root), never to another process of the PC.
#include "platform_os/os_proc.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

bool under_this_root(pid_t pid) {
    const char *root = term_root();
    if (!root || !*root || pid <= 1) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string env = ss.str(), want = std::string("TERMINAL_ROOT=") + root;
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        if (env.compare(pos, end - pos, want) == 0) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int OsSignalProcess(pid_t pid, int sig) {
    int r = -1, err = ESRCH;
    if (under_this_root(pid)) {
        r = kill(pid, sig);
        err = errno;
    }
    sim::calllog("OsSignalProcess", r, "%d,%d", static_cast<int>(pid), sig);
    errno = err;
    return r;
}
