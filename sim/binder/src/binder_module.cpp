// Hub module of the binder facility: starts the driver (simbinder) and the service manager
// (sim-svcmgr) with the hub, ends them with it, and adds the "binder" verbs: pretend uids for
// test processes, the driver's log and the service manager's refusal rules. It also lays out the
// backlight node that the daemon writes ("backlight" reads it).
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/binder_shm.h"
#include "sim/binder_wire.h"
#include "sim/hub.h"
#include "sim/protocol.h"
#include "sim/spawn.h"

namespace sim {
namespace {

struct BinderModule {
    pid_t driver = -1, svcmgr = -1;
    simbinder::BinderOverrides *overrides = nullptr;
};
BinderModule g;

std::string word(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One request on a connection of its own to the driver, and its answer's result (a driver that is
// gone answers nothing: -1).
int32_t driver_request(Hub &h, uint32_t op, uint32_t a) {
    std::string path = h.root() + "/dev/binder";
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int32_t result = -1;
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        simbinder::Hdr hdr{op, a, 0, 0};
        simbinder::Ans ans{};
        if (send(fd, &hdr, sizeof hdr, MSG_NOSIGNAL) == sizeof hdr &&
            recv(fd, &ans, sizeof ans, 0) == static_cast<ssize_t>(sizeof ans))
            result = ans.result;
    }
    close(fd);
    return result;
}

// The driver writes its log in batches: ask it to write out what it holds, so that the log read
// next shows every transaction finished before.
void sync_driver_log(Hub &h) { driver_request(h, simbinder::BW_SYNC, 0); }

std::string rules_path(Hub &h) { return h.root() + "/sim/binder/svcmgr.rules"; }

Reply binder_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    if (sub == "euid") {
        if (word(r, 2) == "clear") {
            g.overrides->count.store(0);
            return Reply::text("ok\n");
        }
        auto pid = parse_int(word(r, 2), 1, INT32_MAX);
        auto uid = parse_int(word(r, 3), 0, UINT32_MAX);
        if (!pid || !uid) return Reply::error("binder euid PID UID | clear");
        uint32_t n = g.overrides->count.load();
        uint32_t i = 0;
        while (i < n && g.overrides->entry[i].pid.load() != *pid) ++i;
        if (i == simbinder::kBinderOverrideMax) {
            // A full table takes the place of a process that has ended.
            for (i = 0; i < n; ++i)
                if (kill(g.overrides->entry[i].pid.load(), 0) != 0 && errno == ESRCH) break;
        }
        if (i == simbinder::kBinderOverrideMax) return Reply::error("binder euid: table full");
        g.overrides->entry[i].uid.store(static_cast<uint32_t>(*uid));
        g.overrides->entry[i].pid.store(static_cast<int32_t>(*pid));
        if (i == n) g.overrides->count.store(n + 1);
        h.record("binder euid override pid=" + word(r, 2) + " uid=" + word(r, 3));
        return Reply::text("ok\n");
    }
    if (sub == "version") {
        auto v = word(r, 2) == "native" ? std::optional<int64_t>(0)
                                          : parse_int(word(r, 2), 1, INT32_MAX);
        if (!v) return Reply::error("binder version N | native");
        driver_request(h, simbinder::BW_SET_VERSION, static_cast<uint32_t>(*v));
        h.record("binder version " + word(r, 2));
        return Reply::text("ok\n");
    }
    if (sub == "readers") {
        // How many looper threads of a process wait in the driver's read.
        auto pid = parse_int(word(r, 2), 1, INT32_MAX);
        if (!pid) return Reply::error("binder readers PID");
        int32_t n = driver_request(h, simbinder::BW_READERS, static_cast<uint32_t>(*pid));
        if (n < 0) return Reply::error("binder readers: no driver");
        return Reply::text(std::to_string(n) + "\n");
    }
    if (sub == "log") {
        sync_driver_log(h);
        return Reply::text(slurp(h.root() + "/sim/binder.log"));
    }
    if (sub == "svcmgr" && word(r, 2) == "stop") {
        // A terminal whose service manager is not running (yet).
        stop_child(g.svcmgr);
        g.svcmgr = -1;
        h.record("binder service manager stopped");
        return Reply::text("ok\n");
    }
    if (sub == "svcmgr") {
        std::string what = word(r, 2), name = word(r, 3);
        if ((what != "refuse" && what != "allow") || name.empty())
            return Reply::error("binder svcmgr refuse|allow NAME");
        std::set<std::string> names;
        std::istringstream in(slurp(rules_path(h)));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) names.insert(line);
        if (what == "refuse")
            names.insert(name);
        else
            names.erase(name);
        std::ofstream out(rules_path(h));
        for (const auto &n : names) out << n << "\n";
        return Reply::text("ok\n");
    }
    return Reply::error(
        "binder: euid PID UID | euid clear | version N|native | readers PID | log | "
        "svcmgr refuse|allow NAME | svcmgr stop");
}

// The backlight node that the daemon's OsScrBrightness writes.
constexpr const char *kBacklight = "/sys/class/backlight/pwm-backlight/brightness";

Reply backlight_verb(Hub &h, const Request &) {
    std::string v = slurp(h.path(kBacklight));
    return Reply::text(v.empty() || v.back() == '\n' ? v : v + "\n");
}

void init(Hub &h) {
    std::error_code ec;
    std::filesystem::create_directories(h.path("/sys/class/backlight/pwm-backlight"), ec);
    if (!std::filesystem::exists(h.path(kBacklight))) std::ofstream(h.path(kBacklight)) << "0";
    h.add_verb("backlight", "backlight - the value in " + std::string(kBacklight), backlight_verb);
    std::filesystem::create_directories(h.root() + "/sim/binder", ec);
    std::filesystem::create_directories(h.root() + "/dev", ec);
    g.overrides = static_cast<simbinder::BinderOverrides *>(
        h.region(simbinder::kBinderShmRegion, sizeof(simbinder::BinderOverrides)));
    h.add_verb("binder",
               "binder [euid PID UID|euid clear|version N|native|readers PID|log|svcmgr "
               "refuse|allow NAME] - the binder driver",
               binder_verb);
    std::string ready = h.root() + "/sim/binder/svcmgr.ready";
    unlink(ready.c_str());
    unlink((h.root() + "/sim/binder.log").c_str());
    g.driver = spawn_sibling(h.root(), "simbinder", {"--root", h.root()});
    // The service manager needs the driver's node; both start while the other modules set up.
    h.when_started([&h, ready] {
        if (!wait_for_path(h.root() + "/dev/binder", g.driver, 5000)) {
            h.record("binder driver did not start");
            return;
        }
        g.svcmgr = spawn_sibling(h.root(), "sim-svcmgr", {});
        if (!wait_for_path(ready, g.svcmgr, 5000)) h.record("binder service manager did not start");
    });
    h.on_shutdown([] {
        stop_child(g.svcmgr);
        stop_child(g.driver);
        g.svcmgr = g.driver = -1;
    });
}

}  // namespace

SIM_HUB_MODULE(binder, init);

}  // namespace sim
