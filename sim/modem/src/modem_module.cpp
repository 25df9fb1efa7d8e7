// Hub module "modem": the simulated dial-up modem's power, line and dial scripts (see sim/modem.h).
#include <arpa/inet.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/hub.h"
#include "sim/modem.h"

namespace sim {
namespace {

// Answers the modem verbs from one shared state, g_m, plus the script and peer tables kept by
// number. A dial stores only its number and start time; no timer runs, and line_state works out
// the current step from the hub's clock each time it is asked. check puts power, open and a forced
// code ahead of that result, and the state, link, status and pppin verbs all go through it. Call
// data does not pass here: link hands out the peer's port, framing and session number, and dropped
// brings that number back when the peer closes.
constexpr int kConnected = 0;
constexpr int kDialling = 10;
constexpr int kIdle = 11;
constexpr int kGeneral = -3100;
constexpr int kNoLine = -3101;
constexpr int kNoAnswer = -3104;
constexpr int kNotOpen = -1006;
constexpr int kPowerOff = -3220;

// (state, how long it lasts in ms; the last step's duration is ignored)
using Script = std::vector<std::pair<int, int64_t>>;

struct Target {
    uint16_t port = 0;
    bool raw = false;
};

struct Modem {
    bool power = false;
    bool open = false;
    bool line = true;
    // Stays true after a drop, so a lost call is told apart by dropped alone; onhook clears both.
    bool dialling = false;  // a call placed and not hung up
    bool dropped = false;   // the call ended from outside
    int64_t dial_ns = 0;
    std::string number;
    std::string record = "null";
    int session = 0;  // counts the calls; the data link of an older call is stale
    bool forced = false;
    int forced_code = 0;
    // PPP over the modem: 0 up, 1 coming up, 2 going down, -1 down.
    bool ppp_in = false, ppp_out = false;
    // Start of the latest login or logout; ppp_state measures both phases from it.
    int64_t ppp_ns = 0;
    int64_t ppp_up_ms = 0;
};

Modem g_m;
std::map<std::string, Script> g_scripts;
std::map<std::string, Target> g_targets;

Reply code(int c) { return Reply::text(std::to_string(c) + "\n"); }

// "2s", "500ms" -> ms; -1 when not a duration.
int64_t duration_ms(const std::string &w) {
    // A bare number such as "10" has neither suffix and gives -1, which is how the script verb
    // tells a code from a duration.
    long v = 0;
    if (w.size() > 2 && w.compare(w.size() - 2, 2, "ms") == 0 && sim::whole_number(w.substr(0, w.size() - 2), &v) && v >= 0)
        return v;
    if (w.size() > 1 && w.back() == 's' && sim::whole_number(w.substr(0, w.size() - 1), &v) && v >= 0) return v * 1000;
    return -1;
}

// A script wins over a mapping. It is looked up at each query, so a script replaced during a call
// changes that call too.
Script script_of(const std::string &no) {
    auto it = g_scripts.find(no);
    if (it != g_scripts.end()) return it->second;
    if (g_targets.count(no)) return {{kDialling, 1000}, {kConnected, 0}};
    return {{kDialling, 30000}, {kNoAnswer, 0}};
}

// The line state of the call in progress at the hub's clock now.
int line_state(Hub &h) {
    // The drop is tested before the line: a call lost with the line reads 11, while one still
    // dialling reads -3101.
    if (!g_m.dialling || g_m.dropped) return kIdle;
    if (!g_m.line) return kNoLine;
    const Script s = script_of(g_m.number);
    // Time since the dial, reduced by each step already passed. With "10 500ms 3 2s -3105", 600 ms
    // is past the first step, leaves 100 and gives 3; 2500 ms leaves 2000, which is not below
    // 2000, so the last step answers.
    int64_t at = (h.mono_ns() - g_m.dial_ns) / 1000000;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i + 1 == s.size() || at < s[i].second) {
            return s[i].first;
        }
        at -= s[i].second;
    }
    return kIdle;
}

int check(Hub &h) {
    if (!g_m.power) return kPowerOff;
    if (!g_m.open) return kNotOpen;
    // A forced code hides the script but not a modem that is off or closed, and it lasts over
    // later dials until cleared.
    if (g_m.forced) return g_m.forced_code;
    return line_state(h);
}

int ppp_state(Hub &h) {
    const int64_t ms = (h.mono_ns() - g_m.ppp_ns) / 1000000;
    // A logout reads 2 for 200 ms, then -1 until the next login clears ppp_out.
    if (g_m.ppp_out) return ms < 200 ? 2 : -1;
    if (!g_m.ppp_in) return -1;
    return ms < g_m.ppp_up_ms ? 1 : 0;
}

// What the data side needs of a call: "CODE" or, connected, "0 PORT len2|raw SESSION".
Reply link_reply(Hub &h) {
    int c = check(h);
    auto it = g_targets.find(g_m.number);
    // A connected call without a mapped peer, or a 0 that is only forced, gets the bare code, as
    // there is no peer to name.
    if (c != kConnected || g_m.forced || it == g_targets.end()) return code(c);
    const Target &t = it->second;
    return Reply::text("0 " + std::to_string(t.port) + (t.raw ? " raw " : " len2 ") + std::to_string(g_m.session) + "\n");
}

Reply modem_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    const std::string sub = r.word(1);
    // ---- test controls ----
    if (sub == "script") {
        if (r.word(2).empty()) return Reply::error("modem script NUMBER CODE [DURATION]...");
        Script s;
        for (size_t k = 3; k < r.words.size(); ++k) {
            std::string w = r.words[k];
            while (!w.empty() && w.back() == ',') w.pop_back();
            if (w.empty()) continue;
            long v = 0;
            // Durations are tried first and belong to the code before them; a second one replaces
            // the first. "10 500ms, 3 2s, -3105" becomes (10, 500), (3, 2000), (-3105, 0). A code
            // left without a duration lasts 0 ms, so line_state passes over it unless it is last.
            int64_t d = duration_ms(w);
            if (d >= 0 && !s.empty()) {
                s.back().second = d;
            } else if (sim::whole_number(w, &v)) {
                s.push_back({static_cast<int>(v), 0});
            } else {
                return Reply::error("modem script: bad word " + w);
            }
        }
        if (s.empty()) return Reply::error("modem script NUMBER CODE [DURATION]...");
        // Stored only once every word has parsed, so a refused line leaves the earlier script in
        // place.
        g_scripts[r.word(2)] = s;
        return Reply::text("");
    }
    if (sub == "map") {
        const std::string target = r.word(3);
        size_t colon = target.rfind(':');
        long port = 0;
        // The host is compared as text, so "localhost" is refused as well. The missing colon must
        // be ruled out before substr uses its position, and the port range before the cast to 16
        // bits below.
        if (r.word(2).empty() || colon == std::string::npos || target.substr(0, colon) != "127.0.0.1" ||
            !sim::whole_number(target.substr(colon + 1), &port) || port <= 0 || port > 65535 ||
            (!r.word(4).empty() && r.word(4) != "len2" && r.word(4) != "raw"))
            return Reply::error("modem map NUMBER 127.0.0.1:PORT [len2|raw]");
        g_targets[r.word(2)] = Target{static_cast<uint16_t>(port), r.word(4) == "raw"};
        h.record("modem map " + r.word(2) + " " + target);
        return Reply::text("");
    }
    if (sub == "line") {
        if (r.word(2) != "on" && r.word(2) != "off") return Reply::error("modem line on|off");
        // A call that is up when the line goes drops for good.
        if (r.word(2) == "off" && line_state(h) == kConnected) g_m.dropped = true;
        // Changed only after the test above: with line already false, line_state would answer
        // -3101 and the connected call would not be marked as dropped.
        g_m.line = r.word(2) == "on";
        h.record("modem line " + r.word(2));
        return Reply::text("");
    }
    if (sub == "hangup") {
        if (g_m.dialling) g_m.dropped = true;
        h.record("modem hangup");
        return Reply::text("");
    }
    if (sub == "check") {
        long v = 0;
        if (r.word(2) == "clear") {
            g_m.forced = false;
        } else if (sim::whole_number(r.word(2), &v)) {
            g_m.forced = true;
            g_m.forced_code = static_cast<int>(v);
        } else {
            return Reply::error("modem check CODE|clear");
        }
        return Reply::text("");
    }
    if (sub == "ppp") {
        long v = 0;
        if (!sim::whole_number(r.word(2), &v) || v < 0) return Reply::error("modem ppp MS");
        g_m.ppp_up_ms = v;
        return Reply::text("");
    }
    if (sub == "record") return Reply::text(g_m.record + "\n");
    if (sub == "status") {
        return Reply::text(std::string("modem power ") + (g_m.power ? "on" : "off") + " open " + (g_m.open ? "yes" : "no") +
                           " line " + (g_m.line ? "on" : "off") + " state " + std::to_string(check(h)) + " number " +
                           (g_m.number.empty() ? "-" : g_m.number) + "\n");
    }
    // ---- the calls of libkorva ----
    if (sub == "power") {
        // Any word but "1" switches off. That ends the call and closes the port, but scripts,
        // peers and a forced code stay.
        g_m.power = r.word(2) == "1";
        if (!g_m.power) {
            g_m.open = false;
            g_m.dialling = false;
        }
        return code(0);
    }
    if (sub == "open") {
        if (!g_m.power) return code(kPowerOff);
        g_m.open = true;
        return code(0);
    }
    if (sub == "close") {
        g_m.open = false;
        g_m.dialling = false;
        return code(0);
    }
    if (sub == "connect") {  // NUMBER HEX|null
        if (!g_m.power) return code(kPowerOff);
        g_m.open = true;  // a dial brings the port up
        g_m.number = r.word(2);
        g_m.record = r.word(3).empty() ? "null" : r.word(3);
        g_m.dialling = true;
        // Without this reset, a dial after a dropped call would read idle at once.
        g_m.dropped = false;
        g_m.dial_ns = h.mono_ns();
        ++g_m.session;
        h.record("modem dial " + g_m.number);
        return code(0);
    }
    if (sub == "state") return code(check(h));
    if (sub == "link") return link_reply(h);
    if (sub == "onhook") {
        g_m.dialling = false;
        g_m.dropped = false;
        return code(0);
    }
    if (sub == "dropped") {  // SESSION: the peer of that call closed it
        long s = 0;
        // A late report from an earlier call must not end the current one: after a redial moves
        // session from 3 to 4, "dropped 3" changes nothing and still answers 0.
        if (sim::whole_number(r.word(2), &s) && s == g_m.session && g_m.dialling) g_m.dropped = true;
        return code(0);
    }
    if (sub == "pppin") {
        if (check(h) != kConnected) return code(kGeneral);
        g_m.ppp_in = true;
        g_m.ppp_out = false;
        g_m.ppp_ns = h.mono_ns();
        return code(0);
    }
    if (sub == "pppout") {
        // A repeated logout changes nothing, so it cannot restart the 200 ms.
        if (g_m.ppp_in) {
            g_m.ppp_in = false;
            g_m.ppp_out = true;
            g_m.ppp_ns = h.mono_ns();
        }
        return code(0);
    }
    if (sub == "pppcheck") return code(ppp_state(h));
    return Reply::error(
        "modem: script NUMBER CODE [DURATION]... | map NUMBER 127.0.0.1:PORT [len2|raw] | line on|off | hangup | "
        "check CODE|clear | ppp MS | record | status");
}

void init_modem(Hub &h) {
    h.add_verb("modem",
               "modem [script N CODE [DUR]...|map N 127.0.0.1:P [len2|raw]|line on|off|hangup|check C|clear|ppp MS|"
               "record|status] - simulated dial-up modem",
               modem_verb);
    h.add_status([](Hub &hub) {
        return std::string("modem power ") + (g_m.power ? "on" : "off") + " state " + std::to_string(check(hub)) + "\n";
    });
}

}  // namespace

SIM_HUB_MODULE(modem, init_modem);

}  // namespace sim
