// Hub verbs of libkorva's PIN-entry device calls:
//   korvaped mode [script|daemon]   where the calls go (default daemon: the PIN daemon)
//   korvaped result CALL RESULT     in script mode, every call of CALL gives RESULT (default 0)
//   korvaped next CALL              (the library) "RESULT script|daemon"
//   korvaped clear                  forgets the results; keeps the mode
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::map<std::string, int64_t> g_results;
bool g_daemon = true;

bool known(const std::string &c) {
    for (const char *k : {"OsPedOpen", "OsPedClose", "OsPedGetVer", "OsPedEraseKeys", "OsPedWriteKey",
                          "OsPedWriteTIK", "OsPedWriteAesKey", "OsPedWriteRsaKey"})
        if (c == k) return true;
    return false;
}

Reply korvaped_verb(Hub &h, const Request &r) {
    const char *usage = "korvaped: mode [script|daemon] | result CALL RESULT | next CALL | clear";
    const std::string sub = r.words.size() > 1 ? r.words[1] : "";
    const std::string arg = r.words.size() > 2 ? r.words[2] : "";
    if (sub == "mode") {
        if (arg == "script" || arg == "daemon") {
            g_daemon = arg == "daemon";
            h.record("korvaped mode " + arg);
        } else if (!arg.empty()) {
            return Reply::error(usage);
        }
        return Reply::text(std::string(g_daemon ? "daemon" : "script") + "\n");
    }
    if (sub == "result" && known(arg) && r.words.size() > 3) {
        auto v = parse_int(r.words[3], INT32_MIN, INT32_MAX);
        if (!v) return Reply::error(usage);
        g_results[arg] = *v;
        h.record("korvaped result " + arg + " " + r.words[3]);
        return Reply::text("ok\n");
    }
    if (sub == "next" && known(arg)) {
        auto it = g_results.find(arg);
        return Reply::text(std::to_string(it == g_results.end() ? 0 : it->second) +
                           (g_daemon ? " daemon\n" : " script\n"));
    }
    if (sub == "clear") {
        g_results.clear();
        return Reply::text("ok\n");
    }
    return Reply::error(usage);
}

void init_korvaped(Hub &h) {
    h.add_verb("korvaped", "korvaped [mode [script|daemon]|result CALL RESULT|next CALL|clear] - PED calls of libkorva",
               korvaped_verb);
}

}  // namespace

SIM_HUB_MODULE(korvaped, init_korvaped);

}  // namespace sim
