// Process identity on the simulated terminal (the terminal's own: platform/os/device). A peer's
// credentials are the kernel's: a test runs a program under another uid with "simctl run --uid",
// which really switches it; the hub may only make the next lookup fail ("ident fail-next"). The
// hub fills a table of file owners and decides whether /proc counts as mounted; a mount is only
// recorded, never performed.
#include "platform_os/os_ident.h"

#include <stdio.h>
#include <stdlib.h>

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

extern "C" int OsGetPeerCred(int sock, pid_t *pid, uid_t *uid, gid_t *gid) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    std::string body;
    if (sim::hub_request({"ident", "get", std::to_string(cred.pid)}, &body) == 0 &&
        body.rfind("fail", 0) == 0) {
        errno = EPERM;  // a test made this lookup fail
        return -1;
    }
    if (pid) *pid = cred.pid;
    if (uid) *uid = cred.uid;
    if (gid) *gid = cred.gid;
    sim::calllog("OsGetPeerCred", 0, "%d -> %d, %u, %u", sock, static_cast<int>(cred.pid),
                 static_cast<unsigned>(cred.uid), static_cast<unsigned>(cred.gid));
    return 0;
}

extern "C" int OsGetFileOwner(const char *path, uid_t *uid) {
    if (!path || !uid) {
        errno = EINVAL;
        return -1;
    }
    std::string body;
    if (sim::hub_request({"owner", "get", path}, &body) == 0 && body.rfind("none", 0) != 0) {
        *uid = static_cast<uid_t>(strtoul(body.c_str(), nullptr, 10));
        return 0;
    }
    std::string mapped = term::map_path(path);
    struct stat st;
    if (mapped.empty() || stat(mapped.c_str(), &st) != 0) return -1;
    *uid = st.st_uid;
    return 0;
}

extern "C" int OsProcfsMounted(void) {
    std::string body;
    if (sim::hub_request({"procfs", "get"}, &body) != 0) return 1;
    return body.rfind("mounted", 0) == 0 ? 1 : 0;
}

extern "C" int OsProcfsMount(void) {
    std::string body;
    int r = sim::hub_request({"procfs", "mount"}, &body) == 0 && body.rfind("0", 0) == 0 ? 0 : -1;
    sim::calllog("OsProcfsMount", r, "%s", "");
    if (r) errno = EPERM;
    return r;
}

extern "C" int OsProcfsUmount(void) {
    sim::hub_request({"procfs", "umount"});
    sim::calllog("OsProcfsUmount", 0, "%s", "");
    return 0;
}

extern "C" int OsListProcesses(OsProcInfo *out, int max) {
    std::string body;
    if (!out || max < 0 || sim::hub_request({"ident", "procs"}, &body) != 0) return -1;
    int n = 0;
    size_t at = 0;
    while (at < body.size() && n < max) {
        size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(at, end - at);
        at = end + 1;
        char *p = nullptr;
        long pid = strtol(line.c_str(), &p, 10);
        unsigned long uid = strtoul(p, &p, 10);
        if (pid <= 0) continue;
        if (*p == ' ') ++p;
        out[n].pid = static_cast<int>(pid);
        out[n].uid = static_cast<uint32_t>(uid);
        snprintf(out[n].cmdline, sizeof out[n].cmdline, "%s", p);
        ++n;
    }
    return n;
}

extern "C" int OsSignalProcess(int pid, int sig) {
    std::string body;
    int r = sim::hub_request({"ident", "kill", std::to_string(pid), std::to_string(sig)}, &body) == 0 &&
                    body.rfind("0", 0) == 0
                ? 0
                : -1;
    sim::calllog("OsSignalProcess", r, "%d,%d", pid, sig);
    return r;
}
