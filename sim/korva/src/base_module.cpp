// Hub verbs of the base station the terminal may sit on (OsBaseOpen / OsBaseClose):
//   base open-fail CODE   every OsBaseOpen answers CODE from now on (0: it opens again)
//   base open             (the library) opens the base: "RESULT"
//   base close            (the library) closes it: "0"
//   base state            "open" or "closed", and the open-fail code
// Whether a base is attached at all stays OsBaseCheck's (osscript set OsBaseCheck ...).
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct BaseState {
    int64_t open_fail = 0;
    bool open = false;
};
BaseState g_base;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply base_verb(Hub &h, const Request &r) {
    const char *usage = "base: open-fail CODE | open | close | state";
    std::string sub = w(r, 1);
    if (sub == "open-fail") {
        auto code = parse_int(w(r, 2), INT32_MIN, INT32_MAX);
        if (!code) return Reply::error(usage);
        g_base.open_fail = *code;
        h.record("base open-fail " + w(r, 2));
        return Reply::text("ok\n");
    }
    if (sub == "open") {
        if (g_base.open_fail == 0) g_base.open = true;
        return Reply::text(std::to_string(g_base.open_fail) + "\n");
    }
    if (sub == "close") {
        g_base.open = false;
        return Reply::text("0\n");
    }
    if (sub == "state")
        return Reply::text(std::string(g_base.open ? "open" : "closed") + " " + std::to_string(g_base.open_fail) + "\n");
    return Reply::error(usage);
}

void init_base(Hub &h) {
    h.add_verb("base", "base [open-fail CODE|open|close|state] - the base station's open and close", base_verb);
}

}  // namespace

SIM_HUB_MODULE(base, init_base);

}  // namespace sim
