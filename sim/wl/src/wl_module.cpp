// Hub module "wl": the cellular module behind the simulated OsWl* calls (sim/korva). One module
// per terminal; its state lives here so every process of the terminal sees the same module.
//
// Test verbs:
//   wl show                       the state, one "key value" a line
//   wl sim N present|absent       SIM slot N (0 or 1)
//   wl signal N                   the level OsWlGetSignal gives (0..5, or a negative code)
//   wl login MS [CODE]            a log-in takes MS of the terminal's clock; CODE (non-zero): the
//                                 session then fails with it instead of coming up
//   wl logout-result N            what OsWlLogout gives (2 by default, 0 for the callers that
//                                 expect it)
//   wl selsim-busy N              the next N selections give -3516
//   wl imsi N DIGITS              the IMSI of SIM slot N
//   wl iccid N DIGITS             the ICCID of SIM slot N
//   wl operator NAME              the operator the AT side reports ("+COPS: 0,0,"NAME",2")
//   wl register STAT              the registration state of "+CGREG: 0,STAT" (1 home, 5 roaming, ...)
//   wl cells MCC MNC              the country and network codes of the cells reported
//   wl at                         what the module's AT side reports now (the peer atmodem reads
//                                 it): sim, imsi, iccid, csq, cgreg, cops, mcc, mnc, one a line
//   wl reset                      everything back to its start
// Verbs of the simulated library (one per call; the result on the first line):
//   wl call init | login | check | logout | power 0|1 | selsim N | signal
#include <stdint.h>

#include <optional>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

constexpr int kNoSim = -3509;
constexpr int kNotInit = -3503;
constexpr int kLoggedOut = -3310;
constexpr int kSimBusy = -3516;

struct WlState {
    bool power = true;
    bool sim_present[2] = {true, true};
    int selected = 0;
    bool initialised = false;
    int session = 0;  // 0 down, 1 logging in, 2 up
    int64_t up_at_ns = 0;
    int64_t login_ms = 0;
    int login_fail = 0;
    int logout_result = 2;
    int signal = 4;
    int selsim_busy = 0;
    std::string imsi[2] = {"432110123456789", "432350000000002"};
    std::string iccid[2] = {"89981100000000000012", "89983500000000000029"};
    std::string op = "IR-TCI";
    int reg = 1;
    std::string mcc = "432";
    std::string mnc = "11";
};
WlState g;

Reply code(int c) { return Reply::text(std::to_string(c) + "\n"); }

bool digits(const std::string &s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The "+CSQ" rssi of a signal level (the bands 0-14, 15-18, 19-22, 23-26, 27-31; 99 for none).
std::string csq_of(int level) {
    static const char *const kRssi[] = {"99", "9", "16", "20", "24", "31"};
    return std::string(level >= 0 && level <= 5 ? kRssi[level] : "99") + ",99";
}

// A decimal number within the range of a 32-bit int.
bool number(const std::string &s, long *out) {
    const std::optional<int64_t> v = parse_int(s, INT32_MIN, INT32_MAX);
    if (v) *out = static_cast<long>(*v);
    return v.has_value();
}

// The session's state now: a log-in whose time has come is up (or failed).
int check(Hub &h) {
    if (!g.initialised) return kNotInit;
    if (g.session == 1 && h.mono_ns() >= g.up_at_ns) {
        if (g.login_fail != 0) {
            g.session = 0;
            return g.login_fail;
        }
        g.session = 2;
    }
    if (g.session == 1) return 1;
    if (g.session == 2) return 0;
    return kLoggedOut;
}

Reply call(Hub &h, const Request &r) {
    const std::string what = r.word(2);
    if (what == "init") {
        if (!g.sim_present[g.selected]) {
            g.initialised = false;
            return code(kNoSim);
        }
        g.initialised = true;  // a module already up keeps its session
        return code(0);
    }
    if (what == "login") {
        g.session = 1;
        g.up_at_ns = h.mono_ns() + g.login_ms * 1000000LL;
        return code(0);
    }
    if (what == "check") return code(check(h));
    if (what == "logout") {
        g.session = 0;
        return code(g.logout_result);
    }
    if (what == "power") {
        long on = 0;
        if (!number(r.word(3), &on) || (on != 0 && on != 1)) return Reply::error("wl call power 0|1");
        g.power = on == 1;
        if (!g.power) {
            g.session = 0;
            g.initialised = false;
        }
        return code(0);
    }
    if (what == "selsim") {
        long n = 0;
        if (!number(r.word(3), &n) || (n != 0 && n != 1)) return Reply::error("wl call selsim 0|1");
        check(h);
        if (g.selsim_busy > 0 || g.session != 0) {
            if (g.selsim_busy > 0) --g.selsim_busy;
            return code(kSimBusy);
        }
        g.selected = static_cast<int>(n);
        g.initialised = false;
        return code(0);
    }
    if (what == "signal") return code(g.sim_present[g.selected] ? g.signal : kNoSim);
    return Reply::error("wl call init|login|check|logout|power 0|1|selsim N|signal");
}

Reply wl_verb(Hub &h, const Request &r) {
    const std::string sub = r.word(1);
    long n = 0;
    if (sub == "call") return call(h, r);
    if (sub == "show") {
        const int state = check(h);
        std::string t;
        t += "power " + std::to_string(g.power ? 1 : 0) + "\n";
        t += "sim0 " + std::string(g.sim_present[0] ? "present" : "absent") + "\n";
        t += "sim1 " + std::string(g.sim_present[1] ? "present" : "absent") + "\n";
        t += "selected " + std::to_string(g.selected) + "\n";
        t += "initialised " + std::to_string(g.initialised ? 1 : 0) + "\n";
        t += "check " + std::to_string(state) + "\n";
        t += "signal " + std::to_string(g.signal) + "\n";
        t += "imsi0 " + g.imsi[0] + "\n";
        t += "imsi1 " + g.imsi[1] + "\n";
        t += "operator " + g.op + "\n";
        return Reply::text(t);
    }
    if (sub == "sim") {
        const std::string how = r.word(3);
        if (!number(r.word(2), &n) || (n != 0 && n != 1) || (how != "present" && how != "absent"))
            return Reply::error("wl sim 0|1 present|absent");
        g.sim_present[n] = how == "present";
        h.record("wl sim " + r.word(2) + " " + how);
        return Reply::text("ok\n");
    }
    if (sub == "signal") {
        if (!number(r.word(2), &n)) return Reply::error("wl signal N");
        g.signal = static_cast<int>(n);
        return Reply::text("ok\n");
    }
    if (sub == "login") {
        long fail = 0;
        if (!number(r.word(2), &n) || n < 0 || (!r.word(3).empty() && !number(r.word(3), &fail)))
            return Reply::error("wl login MS [CODE]");
        g.login_ms = n;
        g.login_fail = static_cast<int>(fail);
        return Reply::text("ok\n");
    }
    if (sub == "logout-result") {
        if (!number(r.word(2), &n)) return Reply::error("wl logout-result N");
        g.logout_result = static_cast<int>(n);
        return Reply::text("ok\n");
    }
    if (sub == "selsim-busy") {
        if (!number(r.word(2), &n) || n < 0) return Reply::error("wl selsim-busy N");
        g.selsim_busy = static_cast<int>(n);
        return Reply::text("ok\n");
    }
    if (sub == "imsi" || sub == "iccid") {
        const size_t max = sub == "imsi" ? 15 : 20;
        if (!number(r.word(2), &n) || (n != 0 && n != 1) || !digits(r.word(3), max))
            return Reply::error("wl " + sub + " 0|1 DIGITS");
        (sub == "imsi" ? g.imsi : g.iccid)[n] = r.word(3);
        return Reply::text("ok\n");
    }
    if (sub == "operator") {
        const std::string name = r.word(2);
        if (r.words.size() != 3 || name.empty() || name.size() > 16 || name.find('"') != std::string::npos)
            return Reply::error("wl operator NAME");
        g.op = name;
        return Reply::text("ok\n");
    }
    if (sub == "register") {
        if (!number(r.word(2), &n) || n < 0 || n > 5) return Reply::error("wl register 0..5");
        g.reg = static_cast<int>(n);
        return Reply::text("ok\n");
    }
    if (sub == "cells") {
        if (!digits(r.word(2), 3) || r.word(2).size() != 3 || !digits(r.word(3), 3) || r.word(3).size() < 2)
            return Reply::error("wl cells MCC MNC");
        g.mcc = r.word(2);
        g.mnc = r.word(3);
        return Reply::text("ok\n");
    }
    if (sub == "at") {
        const bool sim = g.power && g.sim_present[g.selected];
        std::string t;
        t += "sim " + std::to_string(sim ? 1 : 0) + "\n";
        t += "imsi " + g.imsi[g.selected] + "\n";
        t += "iccid " + g.iccid[g.selected] + "\n";
        t += "csq " + csq_of(sim ? g.signal : -1) + "\n";
        t += "cgreg 0," + std::to_string(sim ? g.reg : 0) + "\n";
        t += "cops 0,0,\"" + g.op + "\",2\n";
        t += "mcc " + g.mcc + "\n";
        t += "mnc " + g.mnc + "\n";
        return Reply::text(t);
    }
    if (sub == "reset") {
        g = WlState{};
        return Reply::text("ok\n");
    }
    return Reply::error("wl: show | sim N present|absent | signal N | login MS [CODE] | logout-result N | "
                        "selsim-busy N | imsi N D | iccid N D | operator NAME | register STAT | cells MCC MNC | at | "
                        "reset | call ...");
}

void init_wl(Hub &h) {
    h.add_verb("wl",
               "wl [show|sim N present|absent|signal N|login MS [CODE]|logout-result N|selsim-busy N|imsi N D|"
               "iccid N D|operator NAME|register STAT|cells MCC MNC|at|reset] - the simulated cellular module",
               wl_verb);
}

}  // namespace

SIM_HUB_MODULE(wl, init_wl);

}  // namespace sim
