// Mounts, file-system identity and free space on the simulated terminal (the terminal's own:
// platform/os/device). On the simulated terminal the hub stands in: it
// logs each mount and answers the errno a test scripted ("simctl mount fail ERRNO|ok"), the
// identity switches are only logged, and free space comes from the mapped path unless the hub
// holds a figure for it or a folder above it ("simctl fs free PATH BYTES|real"), free memory
// from sysinfo unless it holds one ("simctl fs mem BYTES"). The hub is asked only while it holds
// any figure (a count in its shared page), so that the free-space check before every key write
// costs what it costs on the terminal.
#include "platform_os/os_fs.h"

#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

const char *str(const char *s) { return s ? s : "(null)"; }

// The hub's answer: a number, or fallback when there is no hub or no answer.
long hub_number(const std::vector<std::string> &words, long fallback, bool *present = nullptr) {
    std::string body;
    if (present) *present = false;
    if (sim::hub_request(words, &body) != 0 || body.empty() || body.rfind("none", 0) == 0)
        return fallback;
    if (present) *present = true;
    return strtol(body.c_str(), nullptr, 10);
}

// Whether the hub may hold a figure: its file-system module counts the scripted ones in the shared
// page; without the page or the region (no hub), the hub is asked as before.
bool figures_scripted() {
    const auto *r = static_cast<const sim::FsShm *>(sim::shm_region(sim::kFsRegion));
    return !r || r->scripted.load(std::memory_order_acquire) != 0;
}

}  // namespace

extern "C" int OsMount(const char *source, const char *target, const char *type,
                       unsigned long flags, const void *data) {
    char fl[24];
    snprintf(fl, sizeof fl, "0x%lx", flags);
    long err = hub_number({"mount", "do", str(source), str(target), str(type), fl,
                           str(static_cast<const char *>(data))},
                          0);
    int r = err ? -1 : 0;
    sim::calllog("mount", err ? -err : 0, "%s,%s,%s,%s,%s", str(source), str(target), str(type), fl,
                 str(static_cast<const char *>(data)));
    if (r) errno = static_cast<int>(err);
    return r;
}

extern "C" int OsUmount2(const char *target, int flags) {
    long err = hub_number({"mount", "undo", str(target), std::to_string(flags)}, 0);
    sim::calllog("umount2", err ? -err : 0, "%s,%d", str(target), flags);
    if (err) {
        errno = static_cast<int>(err);
        return -1;
    }
    return 0;
}

// The simulated terminal runs every program as the PC's user: the switch is only logged.
extern "C" int OsSetFsUid(uid_t uid) {
    sim::calllog("setfsuid", 0, "%u", static_cast<unsigned>(uid));
    return 0;
}

extern "C" int OsSetFsGid(gid_t gid) {
    sim::calllog("setfsgid", 0, "%u", static_cast<unsigned>(gid));
    return 0;
}

extern "C" int OsFreeSpace(const char *path, uint64_t *bytes) {
    if (!path || !bytes) {
        errno = EINVAL;
        return -1;
    }
    std::string body;
    if (figures_scripted() && sim::hub_request({"fs", "get", path}, &body) == 0 && !body.empty() &&
        body.rfind("real", 0) != 0) {
        if (body.rfind("fail", 0) == 0) {
            errno = EIO;
            return -1;
        }
        *bytes = strtoull(body.c_str(), nullptr, 10);
        return 0;
    }
    std::string mapped = term::map_path(path);
    struct statvfs st;
    if (mapped.empty() || statvfs(mapped.c_str(), &st) != 0) return -1;
    *bytes = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
    return 0;
}

extern "C" int OsFreeMemory(uint64_t *bytes) {
    if (!bytes) {
        errno = EINVAL;
        return -1;
    }
    std::string body;
    if (figures_scripted() && sim::hub_request({"fs", "get", "mem"}, &body) == 0 && !body.empty() &&
        body.rfind("real", 0) != 0) {
        *bytes = strtoull(body.c_str(), nullptr, 10);
        return 0;
    }
    struct sysinfo si;
    if (sysinfo(&si) != 0) return -1;
    *bytes = static_cast<uint64_t>(si.freeram) * si.mem_unit;
    return 0;
}
