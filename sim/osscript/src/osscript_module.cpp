// Hub verbs:
//   osscript set NAME V...     the next results of the call NAME, in order; "V*N" repeats V N times
//   osscript next NAME         pops one: "V", or "none" when the queue is empty
//   osscript text NAME [TEXT]  a text the call answers with (no TEXT: forgets it)
//   osscript get NAME          the text, or "none"
//   osscript clear
#include <deque>
#include <map>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

struct ScriptState {
    std::map<std::string, std::deque<std::string>> results;
    std::map<std::string, std::string> texts;
};
ScriptState g;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply osscript_verb(Hub &, const Request &r) {
    std::string sub = w(r, 1), name = w(r, 2);
    if (sub == "set" && !name.empty()) {
        std::deque<std::string> q;
        for (size_t i = 3; i < r.words.size(); i++) {
            std::string v = r.words[i];
            size_t star = v.find('*');
            long n = 1;
            if (star != std::string::npos) {
                auto cnt = parse_int(v.substr(star + 1), 1, 100000);
                if (!cnt) return Reply::error("osscript set NAME V[*N]...");
                n = static_cast<long>(*cnt);
                v = v.substr(0, star);
            }
            for (long k = 0; k < n; k++) q.push_back(v);
        }
        g.results[name] = std::move(q);
        return Reply::text("ok\n");
    }
    if (sub == "next" && !name.empty()) {
        auto it = g.results.find(name);
        if (it == g.results.end() || it->second.empty()) return Reply::text("none\n");
        std::string v = it->second.front();
        it->second.pop_front();
        return Reply::text(v + "\n");
    }
    if (sub == "text" && !name.empty()) {
        if (r.words.size() < 4) {
            g.texts.erase(name);
        } else {
            std::string t = r.words[3];
            for (size_t i = 4; i < r.words.size(); i++) t += " " + r.words[i];
            g.texts[name] = t;
        }
        return Reply::text("ok\n");
    }
    if (sub == "get" && !name.empty()) {
        auto it = g.texts.find(name);
        return Reply::text(it == g.texts.end() ? "none\n" : it->second + "\n");
    }
    if (sub == "clear") {
        g = ScriptState{};
        return Reply::text("ok\n");
    }
    return Reply::error("osscript: set NAME V[*N]... | next NAME | text NAME [TEXT] | get NAME | clear");
}

void init_osscript(Hub &h) {
    h.add_verb("osscript",
               "osscript [set NAME V[*N]...|next NAME|text NAME [TEXT]|get NAME|clear] - scripted "
               "results of stand-in platform calls",
               osscript_verb);
}

}  // namespace

SIM_HUB_MODULE(osscript, init_osscript);

}  // namespace sim
