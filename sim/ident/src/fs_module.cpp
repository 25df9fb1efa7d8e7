// Hub verbs of the free-space and free-memory seam (OsFreeSpace, OsFreeMemory):
//   fs free PATH BYTES|real   the free space of PATH and every path below it
//   fs mem BYTES|real         the free memory
//   fs get free PATH          the figure of the nearest PATH or folder above it, or "real"
//   fs get mem                the memory figure, or "real"
//   fs clear
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::map<std::string, std::string> g_free;  // platform path -> bytes
std::string g_mem;                          // bytes, or empty for the real figure

std::string w(const Request &r, size_t i) {
    return i < r.words.size() ? r.words[i] : "";
}

std::string trim(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

Reply fs_verb(Hub &h, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "free" || sub == "mem") {
        std::string path = sub == "free" ? trim(w(r, 2)) : "";
        std::string v = w(r, sub == "free" ? 3 : 2);
        if ((sub == "free" && (path.empty() || path[0] != '/')) ||
            (v != "real" && !parse_int(v, 0, INT64_MAX)))
            return Reply::error("fs free PATH BYTES|real | fs mem BYTES|real");
        if (sub == "free") {
            if (v == "real") g_free.erase(path);
            else g_free[path] = v;
        } else {
            g_mem = v == "real" ? "" : v;
        }
        h.record("fs " + sub + (path.empty() ? "" : " " + path) + " " + v);
        return Reply::text("ok\n");
    }
    if (sub == "get") {
        if (w(r, 2) == "mem") return Reply::text((g_mem.empty() ? "real" : g_mem) + "\n");
        std::string p = trim(w(r, 3));
        while (!p.empty()) {
            auto it = g_free.find(p);
            if (it != g_free.end()) return Reply::text(it->second + "\n");
            if (p == "/") break;
            size_t s = p.rfind('/');
            p = s == 0 ? "/" : s == std::string::npos ? "" : p.substr(0, s);
        }
        return Reply::text("real\n");
    }
    if (sub == "clear") {
        g_free.clear();
        g_mem.clear();
        return Reply::text("ok\n");
    }
    return Reply::error("fs: free PATH BYTES|real | mem BYTES|real | get free PATH | get mem | clear");
}

void init_fs(Hub &h) {
    h.add_verb("fs", "fs [free PATH BYTES|real|mem BYTES|real|get ...|clear] - free space and memory",
               fs_verb);
}

}  // namespace

SIM_HUB_MODULE(fs, init_fs);

}  // namespace sim
