// Hub verbs of the simulated OS library's install calls:
//   install mode record            results as scripted below (the default)
//   install mode installer [PATH]  the calls run the project's installer program (PATH, else the
//                                  "installer" beside simhub) on the file; its exit status is the
//                                  result
//   install get mode               "record", or "installer PATH"
//   install result NAME OCC CODE   the OCC-th call (from 1) of NAME answers CODE (default 0)
//   install next NAME              counts one call of NAME: its scripted result, or "none"
//   install fwversion TEXT|fail    what OsFirmwareGetVersion answers ("fail": -1)
//   install get fwversion          that text, or "none"
//   install clear
#include <limits.h>
#include <unistd.h>

#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct InstallState {
    std::map<std::string, std::map<long, long>> results;  // name -> occurrence -> code
    std::map<std::string, long> calls;
    std::string fwversion;
    std::string installer;  // empty: record mode
};
InstallState g;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply install_verb(Hub &, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "mode") {
        if (w(r, 2) == "record") {
            g.installer.clear();
            return Reply::text("ok\n");
        }
        if (w(r, 2) == "installer") {
            std::string path = w(r, 3);
            if (path.empty()) {
                char self[PATH_MAX];
                ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
                if (n <= 0) return Reply::error("install mode installer: no program path");
                self[n] = '\0';
                path = self;
                path = path.substr(0, path.rfind('/') + 1) + "installer";
            }
            if (access(path.c_str(), X_OK) != 0)
                return Reply::error("install mode installer: " + path + " is not a program");
            g.installer = path;
            return Reply::text("ok\n");
        }
        return Reply::error("install mode record|installer [PATH]");
    }
    if (sub == "get" && w(r, 2) == "mode")
        return Reply::text(g.installer.empty() ? "record\n" : "installer " + g.installer + "\n");
    if (sub == "result" && r.words.size() == 5) {
        auto occ = parse_int(w(r, 3), 1, 1000000);
        auto code = parse_int(w(r, 4), -100000, 100000);
        if (!occ || !code) return Reply::error("install result NAME OCC CODE");
        g.results[w(r, 2)][static_cast<long>(*occ)] = static_cast<long>(*code);
        return Reply::text("ok\n");
    }
    if (sub == "next" && !w(r, 2).empty()) {
        long n = ++g.calls[w(r, 2)];
        auto it = g.results.find(w(r, 2));
        if (it == g.results.end() || !it->second.count(n)) return Reply::text("none\n");
        return Reply::text(std::to_string(it->second[n]) + "\n");
    }
    if (sub == "fwversion" && r.words.size() >= 3) {
        g.fwversion = w(r, 2);
        return Reply::text("ok\n");
    }
    if (sub == "get" && w(r, 2) == "fwversion")
        return Reply::text(g.fwversion.empty() ? "none\n" : g.fwversion + "\n");
    if (sub == "clear") {
        g = InstallState{};
        return Reply::text("ok\n");
    }
    return Reply::error(
        "install: mode record|installer [PATH] | get mode | result NAME OCC CODE | next NAME | fwversion TEXT|fail | get fwversion | clear");
}

void init_install(Hub &h) {
    h.add_verb("install",
               "install [mode record|installer [PATH]|get mode|result NAME OCC CODE|next NAME|fwversion TEXT|fail|get "
               "fwversion|clear] - results of the simulated install calls",
               install_verb);
}

}  // namespace

SIM_HUB_MODULE(install, init_install);

}  // namespace sim
