// Hub verbs:
//   ident set PID UID GID      records an identity for PID (the peer-credential port answers
//                              the kernel's uid; "simctl run --uid" switches it for real)
//   ident get PID              "UID GID" (or "none"); "fail" once after "ident fail-next"
//   ident fail-next            the next peer-credential lookup fails
//   ident clear
//   ident run PID UID CMD...   a program "simctl run" started (its pretend uid and command line)
//   ident procs                "PID UID CMD" per such program still running
//   ident kill PID SIG         signals one of them (logged in the event log); "0", or "-1" for a
//                              pid that is not one of them (no other process is ever signalled)
//   owner set PATH UID         the owner uid of a platform path
//   owner get PATH             "UID" or "none"
//   owner clear
//   procfs mounted|unmounted [mount-ok|mount-fails]
//   procfs get                 "mounted" / "unmounted mount-ok" / "unmounted mount-fails"
//   procfs mount|umount        records a (pretend) mount; never performed
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct IdentState {
    std::map<int64_t, std::pair<int64_t, int64_t>> ids;
    int fail_next = 0;
    std::map<std::string, int64_t> owners;
    bool proc_mounted = true;
    bool mount_ok = true;
    std::map<int64_t, std::pair<int64_t, std::string>> runs;  // simctl run: pid -> uid, command
};
IdentState g;

std::string w(const Request &r, size_t i) {
    return i < r.words.size() ? r.words[i] : "";
}

// A registered program that still runs (a zombie counts as ended).
bool alive(int64_t pid) {
    if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

Reply ident_verb(Hub &h, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "set") {
        auto pid = parse_int(w(r, 2), 1, INT32_MAX);
        auto uid = parse_int(w(r, 3), 0, UINT32_MAX);
        auto gid = parse_int(w(r, 4), 0, UINT32_MAX);
        if (!pid || !uid || !gid) return Reply::error("ident set PID UID GID");
        g.ids[*pid] = {*uid, *gid};
        h.record("ident pid " + w(r, 2) + " runs as uid " + w(r, 3) + " gid " + w(r, 4) +
                 " (test override)");
        return Reply::text("ok\n");
    }
    if (sub == "get") {
        auto pid = parse_int(w(r, 2), 0, INT32_MAX);
        if (!pid) return Reply::error("ident get PID");
        if (g.fail_next > 0) {
            --g.fail_next;
            return Reply::text("fail\n");
        }
        auto it = g.ids.find(*pid);
        if (it == g.ids.end()) return Reply::text("none\n");
        return Reply::text(std::to_string(it->second.first) + " " +
                           std::to_string(it->second.second) + "\n");
    }
    if (sub == "fail-next") {
        ++g.fail_next;
        return Reply::text("ok\n");
    }
    if (sub == "clear") {
        g.ids.clear();
        g.fail_next = 0;
        return Reply::text("ok\n");
    }
    if (sub == "run") {
        auto pid = parse_int(w(r, 2), 1, INT32_MAX);
        auto uid = parse_int(w(r, 3), 0, UINT32_MAX);
        if (!pid || !uid) return Reply::error("ident run PID UID CMD...");
        std::string cmd;
        for (size_t i = 4; i < r.words.size(); ++i) cmd += (i > 4 ? " " : "") + r.words[i];
        g.runs[*pid] = {*uid, cmd};
        return Reply::text("ok\n");
    }
    if (sub == "procs") {
        std::ostringstream out;
        for (auto it = g.runs.begin(); it != g.runs.end();) {
            if (!alive(it->first)) {
                it = g.runs.erase(it);
                continue;
            }
            out << it->first << " " << it->second.first << " " << it->second.second << "\n";
            ++it;
        }
        return Reply::text(out.str());
    }
    if (sub == "kill") {
        auto pid = parse_int(w(r, 2), 1, INT32_MAX);
        auto sig = parse_int(w(r, 3), 0, 64);
        if (!pid || !sig) return Reply::error("ident kill PID SIG");
        if (!g.runs.count(*pid) || !alive(*pid)) return Reply::text("-1\n");
        int rc = kill(static_cast<pid_t>(*pid), static_cast<int>(*sig));
        h.record("ident kill " + w(r, 2) + " signal " + w(r, 3) + " (uid " +
                 std::to_string(g.runs[*pid].first) + ")");
        return Reply::text(rc == 0 ? "0\n" : "-1\n");
    }
    return Reply::error("ident: set PID UID GID | get PID | fail-next | clear | run PID UID CMD... | procs"
                        " | kill PID SIG");
}

Reply owner_verb(Hub &, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "set") {
        auto uid = parse_int(w(r, 3), 0, UINT32_MAX);
        if (w(r, 2).empty() || !uid) return Reply::error("owner set PATH UID");
        g.owners[w(r, 2)] = *uid;
        return Reply::text("ok\n");
    }
    if (sub == "get") {
        auto it = g.owners.find(w(r, 2));
        return Reply::text(it == g.owners.end() ? "none\n" : std::to_string(it->second) + "\n");
    }
    if (sub == "clear") {
        g.owners.clear();
        return Reply::text("ok\n");
    }
    return Reply::error("owner: set PATH UID | get PATH | clear");
}

Reply procfs_verb(Hub &h, const Request &r) {
    std::string sub = w(r, 1);
    if (sub == "mounted" || sub == "unmounted") {
        g.proc_mounted = sub == "mounted";
        if (r.words.size() > 2) g.mount_ok = w(r, 2) != "mount-fails";
        return Reply::text("ok\n");
    }
    if (sub == "mount") {
        h.record("procfs mount " + std::string(g.mount_ok ? "accepted" : "refused") +
                 " (not performed)");
        if (!g.mount_ok) return Reply::text("-1\n");
        g.proc_mounted = true;
        return Reply::text("0\n");
    }
    if (sub == "umount") {
        h.record("procfs umount (not performed)");
        g.proc_mounted = false;
        return Reply::text("0\n");
    }
    if (sub.empty() || sub == "get") {
        if (g.proc_mounted) return Reply::text("mounted\n");
        return Reply::text(std::string("unmounted ") + (g.mount_ok ? "mount-ok" : "mount-fails") +
                           "\n");
    }
    return Reply::error(
        "procfs: get | mounted | unmounted [mount-ok|mount-fails] | mount | umount");
}

void init_ident(Hub &h) {
    h.add_verb("ident",
               "ident [set PID UID GID|get PID|fail-next|clear] - recorded identities, peer-credential faults",
               ident_verb);
    h.add_verb("owner", "owner [set PATH UID|get PATH|clear] - pretend owners of platform paths",
               owner_verb);
    h.add_verb("procfs",
               "procfs [get|mounted|unmounted [mount-ok|mount-fails]] - the /proc mount state",
               procfs_verb);
}

}  // namespace

SIM_HUB_MODULE(ident, init_ident);

}  // namespace sim
