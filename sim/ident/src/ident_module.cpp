// Hub verbs:
//   ident set PID UID GID      records an identity for PID (the peer-credential port answers
//                              the kernel's uid; "simctl run --uid" switches it for real)
//   ident get PID              "UID GID" (or "none"); "fail" once after "ident fail-next"
//   ident fail-next            the next peer-credential lookup fails
//   ident clear
//   owner set PATH UID         the owner uid of a platform path
//   owner get PATH             "UID" or "none"
//   owner clear
//   procfs mounted|unmounted [mount-ok|mount-fails]
//   procfs get                 "mounted" / "unmounted mount-ok" / "unmounted mount-fails"
//   procfs mount|umount        records a (pretend) mount; never performed
#include <map>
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
};
IdentState g;

std::string w(const Request &r, size_t i) {
    return i < r.words.size() ? r.words[i] : "";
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
    return Reply::error("ident: set PID UID GID | get PID | fail-next | clear");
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
