// Hub verbs of the key-injection library (libkinja):
//   kinja answer CALL N RESULT   the Nth call of CALL (open, inject, close) gives RESULT
//   kinja answer CALL all RESULT every call of CALL without an answer of its own gives RESULT
//   kinja next CALL              (the library) counts a call and gives its result (default 0)
//   kinja count CALL             calls made since the last clear
//   kinja clear                  forgets answers and counts
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct Call {
    int64_t count = 0;
    std::map<int64_t, int64_t> answers;  // call number (1-based) -> result
    bool has_default = false;
    int64_t fallback = 0;
};
std::map<std::string, Call> g_calls;

std::string w(const Request &r, size_t i) {
    return i < r.words.size() ? r.words[i] : "";
}

bool known(const std::string &c) {
    return c == "open" || c == "inject" || c == "close";
}

Reply kinja_verb(Hub &h, const Request &r) {
    const char *usage = "kinja: answer open|inject|close N|all RESULT | next CALL | count CALL | clear";
    std::string sub = w(r, 1), call = w(r, 2);
    if (sub == "answer" && known(call)) {
        auto result = parse_int(w(r, 4), INT32_MIN, INT32_MAX);
        if (!result) return Reply::error(usage);
        Call &c = g_calls[call];
        if (w(r, 3) == "all") {
            c.has_default = true;
            c.fallback = *result;
        } else {
            auto n = parse_int(w(r, 3), 1, INT32_MAX);
            if (!n) return Reply::error(usage);
            c.answers[*n] = *result;
        }
        h.record("kinja answer " + call + " " + w(r, 3) + " " + w(r, 4));
        return Reply::text("ok\n");
    }
    if (sub == "next" && known(call)) {
        Call &c = g_calls[call];
        ++c.count;
        auto it = c.answers.find(c.count);
        int64_t v = it != c.answers.end() ? it->second : c.has_default ? c.fallback : 0;
        return Reply::text(std::to_string(v) + "\n");
    }
    if (sub == "count" && known(call)) return Reply::text(std::to_string(g_calls[call].count) + "\n");
    if (sub == "clear") {
        g_calls.clear();
        return Reply::text("ok\n");
    }
    return Reply::error(usage);
}

void init_kinja(Hub &h) {
    h.add_verb("kinja", "kinja [answer CALL N|all RESULT|next CALL|count CALL|clear] - key-injection results",
               kinja_verb);
}

}  // namespace

SIM_HUB_MODULE(kinja, init_kinja);

}  // namespace sim
