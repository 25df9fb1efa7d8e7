// Free space. On the simulated terminal the hub may hold a pretend figure for a path or a folder
// above it ("simctl fs free PATH BYTES|real"); otherwise statvfs of the mapped path answers.
#include "platform_os/os_fs.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

extern "C" int OsFreeSpace(const char *path, uint64_t *bytes) {
    if (!path || !bytes) {
        errno = EINVAL;
        return -1;
    }
    std::string body;
    if (sim::hub_request({"fs", "get", path}, &body) == 0 && body.rfind("none", 0) != 0) {
        *bytes = strtoull(body.c_str(), nullptr, 10);
        sim::calllog("OsFreeSpace", 0, "%s -> %llu", path, static_cast<unsigned long long>(*bytes));
        return 0;
    }
    std::string mapped = term::map_path(path);
    struct statvfs st;
    if (mapped.empty() || statvfs(mapped.c_str(), &st) != 0) return -1;
    *bytes = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
    return 0;
}
