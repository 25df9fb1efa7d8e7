// Hub verbs for pretend free space:
//   fs free PATH BYTES     OsFreeSpace of PATH, or of any path below it, answers BYTES
//   fs free PATH real      the file system's own figure again
//   fs get PATH            "BYTES" of the nearest folder with a figure, or "none"
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::map<std::string, int64_t> g_free;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

// "/data/security/" and "/data/security" are one folder.
std::string norm(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

Reply fs_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = w(r, 1);
    std::string path = norm(w(r, 2));
    if (sub == "free") {
        if (path.empty() || path[0] != '/') return Reply::error("fs free PATH BYTES|real");
        if (w(r, 3) == "real") {
            g_free.erase(path);
            return Reply::text("ok\n");
        }
        auto n = parse_int(w(r, 3), 0, INT64_MAX);
        if (!n) return Reply::error("fs free PATH BYTES|real");
        g_free[path] = *n;
        h.record("fs free " + path + " " + w(r, 3));
        return Reply::text("ok\n");
    }
    if (sub == "get") {
        for (std::string p = path; !p.empty();) {
            auto it = g_free.find(p);
            if (it != g_free.end()) return Reply::text(std::to_string(it->second) + "\n");
            if (p == "/") break;
            size_t slash = p.find_last_of('/');
            p = slash == 0 ? "/" : p.substr(0, slash);
        }
        return Reply::text("none\n");
    }
    return Reply::error("fs: free PATH BYTES|real | get PATH");
}

void init_fs(Hub &h) {
    h.add_verb("fs", "fs [free PATH BYTES|real|get PATH] - pretend free space of folders", fs_verb);
}

}  // namespace

SIM_HUB_MODULE(fs, init_fs);

}  // namespace sim
