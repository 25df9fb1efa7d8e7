// Hub verbs of the file-system seams (mounts and free space):
//   mount fail ERRNO|ok          the next mounts and unmounts answer ERRNO (default ok, 0)
//   mount do SRC DST TYPE FLAGS DATA / mount undo PATH FLAGS
//                                a program's mount(2) / umount2(2): recorded, never performed;
//                                answers the scripted errno
//   fs free PATH BYTES|real|fail free space of PATH and everything under it
//   fs get PATH                  the figure of PATH or its nearest folder above, or "real"
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct FsState {
    int mount_errno = 0;
    std::map<std::string, std::string> free;  // platform path -> bytes or "fail"
};
FsState g;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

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

Reply fs_verb(Hub &, const Request &r) {
    std::string sub = w(r, 1), path = w(r, 2);
    if (sub == "free") {
        std::string v = w(r, 3);
        if (path.empty() || path[0] != '/') return Reply::error("fs free PATH BYTES|real|fail");
        if (v == "real") {
            g.free.erase(path);
        } else if (v == "fail" || parse_int(v, 0, INT64_MAX)) {
            g.free[path] = v;
        } else {
            return Reply::error("fs free PATH BYTES|real|fail");
        }
        return Reply::text("ok\n");
    }
    if (sub == "get") {
        // The path itself, else the nearest folder above it.
        std::string p = path;
        while (!p.empty()) {
            auto it = g.free.find(p);
            if (it != g.free.end()) return Reply::text(it->second + "\n");
            if (p == "/") break;
            size_t slash = p.find_last_of('/');
            p = slash == 0 ? "/" : p.substr(0, slash);
        }
        return Reply::text("real\n");
    }
    return Reply::error("fs: free PATH BYTES|real|fail | get PATH");
}

void init_fs(Hub &h) {
    h.add_verb("mount", "mount [fail ERRNO|ok|get] - what mounts and unmounts answer (never done)",
               mount_verb);
    h.add_verb("fs", "fs [free PATH BYTES|real|fail|get PATH] - free space of a file system",
               fs_verb);
}

}  // namespace

SIM_HUB_MODULE(fs, init_fs);

}  // namespace sim
