// On the terminal these are statvfs and sysinfo. On the simulated terminal the hub may hold a
// figure instead ("simctl fs free PATH BYTES", "simctl fs mem BYTES"): a value for a path counts
// for every path below it.
#include "platform_os/os_space.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

// The hub's figure for the key ("free PATH" or "mem"): true when it holds one.
bool hub_figure(const std::vector<std::string> &words, unsigned long long *bytes) {
    std::string body;
    if (sim::hub_request(words, &body) != 0 || body.rfind("real", 0) == 0 || body.empty())
        return false;
    char *end = nullptr;
    unsigned long long v = strtoull(body.c_str(), &end, 10);
    if (end == body.c_str()) return false;
    *bytes = v;
    return true;
}

}  // namespace

extern "C" int OsFreeSpace(const char *path, unsigned long long *bytes) {
    if (!path || !bytes) {
        errno = EINVAL;
        return -1;
    }
    if (hub_figure({"fs", "get", "free", path}, bytes)) return 0;
    struct statvfs sv;
    if (statvfs(term::map_path(path).c_str(), &sv) != 0) return -1;
    *bytes = static_cast<unsigned long long>(sv.f_bsize) * sv.f_bavail;
    return 0;
}

extern "C" int OsFreeMemory(unsigned long long *bytes) {
    if (!bytes) {
        errno = EINVAL;
        return -1;
    }
    if (hub_figure({"fs", "get", "mem"}, bytes)) return 0;
    struct sysinfo si;
    if (sysinfo(&si) != 0) return -1;
    *bytes = static_cast<unsigned long long>(si.freeram) * si.mem_unit;
    return 0;
}
