// Hub verbs of the file-system seams (mounts, free space, free memory):
//   mount fail ERRNO|ok          the next mounts and unmounts answer ERRNO (default ok, 0)
//   mount do SRC DST TYPE FLAGS DATA / mount undo PATH FLAGS
//                                a program's mount(2) / umount2(2): recorded, never performed;
//                                answers the scripted errno
//   fs free PATH BYTES|real|fail free space of PATH and everything under it (OsFreeSpace)
//   fs mem BYTES|real            the free memory (OsFreeMemory)
//   fs get PATH                  the figure of PATH or its nearest folder above, or "real"
//   fs get mem                   the memory figure, or "real"
//   fs clear                     every figure back to the real one
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct FsState {
    int mount_errno = 0;
    std::map<std::string, std::string> free;  // platform path -> bytes or "fail"
    std::string mem;                          // bytes, or empty for the real figure
};
FsState g;
FsShm *g_region;  // the scripted figures' count, for the programs (sim/hubshm.h)

// Publishes the count after every change, before the verb answers.
void publish() {
    if (g_region)
        g_region->scripted.store(static_cast<uint32_t>(g.free.size() + (g.mem.empty() ? 0 : 1)),
                                 std::memory_order_release);
}

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

std::string trim(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

Reply mount_verb(Hub &h, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "fail") {
        auto e = parse_int(w(r, 2), 1, 4095);
        if (!e) return Reply::error("mount fail ERRNO (1-4095)");
        g.mount_errno = static_cast<int>(*e);
        return Reply::text("ok\n");
    }
    if (sub == "ok") {
        g.mount_errno = 0;
        return Reply::text("ok\n");
    }
    if (sub == "do" || sub == "undo") {
        std::string what = sub == "do" ? "mount" : "umount2";
        for (size_t i = 2; i < r.words.size(); ++i) what += " " + r.words[i];
        h.record(what + " = " + std::to_string(g.mount_errno) + " (not performed)");
        return Reply::text(std::to_string(g.mount_errno) + "\n");
    }
    if (sub.empty() || sub == "get") return Reply::text(std::to_string(g.mount_errno) + "\n");
    return Reply::error("mount: fail ERRNO | ok | get");
}

const char kFsUsage[] = "fs: free PATH BYTES|real|fail | mem BYTES|real | get PATH | get mem | clear";

Reply fs_verb(Hub &h, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "free") {
        std::string path = trim(w(r, 2)), v = w(r, 3);
        if (path.empty() || path[0] != '/') return Reply::error(kFsUsage);
        if (v == "real") {
            g.free.erase(path);
        } else if (v == "fail" || parse_int(v, 0, INT64_MAX)) {
            g.free[path] = v;
        } else {
            return Reply::error(kFsUsage);
        }
        publish();
        h.record("fs free " + path + " " + v);
        return Reply::text("ok\n");
    }
    if (sub == "mem") {
        std::string v = w(r, 2);
        if (v != "real" && !parse_int(v, 0, INT64_MAX)) return Reply::error(kFsUsage);
        g.mem = v == "real" ? "" : v;
        publish();
        h.record("fs mem " + v);
        return Reply::text("ok\n");
    }
    if (sub == "get") {
        if (w(r, 2) == "mem") return Reply::text((g.mem.empty() ? "real" : g.mem) + "\n");
        // The path itself, else the nearest folder above it.
        std::string p = trim(w(r, 2));
        while (!p.empty()) {
            auto it = g.free.find(p);
            if (it != g.free.end()) return Reply::text(it->second + "\n");
            if (p == "/") break;
            size_t slash = p.find_last_of('/');
            p = slash == 0 ? "/" : slash == std::string::npos ? "" : p.substr(0, slash);
        }
        return Reply::text("real\n");
    }
    if (sub == "clear") {
        g.free.clear();
        g.mem.clear();
        publish();
        return Reply::text("ok\n");
    }
    return Reply::error(kFsUsage);
}

void init_fs(Hub &h) {
    g_region = static_cast<FsShm *>(h.region(kFsRegion, sizeof(FsShm)));
    publish();
    h.add_verb("mount", "mount [fail ERRNO|ok|get] - what mounts and unmounts answer (never done)",
               mount_verb);
    h.add_verb("fs",
               "fs [free PATH BYTES|real|fail|mem BYTES|real|get PATH|get mem|clear] - free space "
               "and memory",
               fs_verb);
}

}  // namespace

SIM_HUB_MODULE(fs, init_fs);

}  // namespace sim
