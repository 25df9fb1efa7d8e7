// Hub verbs:
//   standin NAME R1 R2 ...   the results of the stand-in NAME, one per call, the last repeating
//   standin NAME             forgets NAME's script (the stand-in's own default again)
//   standin next NAME        the result of NAME's next call: "R", or "none" without a script
//   standin show             every script: "NAME R1 R2 ..." per line, the next result first
//   standin clear            forgets every script
// A result is a decimal integer (the stand-ins answer int results).
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::mutex g_mu;
std::map<std::string, std::deque<long>> g_scripts;

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

constexpr const char *kUsage = "standin: NAME [R...] | next NAME | show | clear";

Reply standin_verb(Hub &, const Request &r) {
    std::lock_guard<std::mutex> l(g_mu);
    std::string first = w(r, 1);
    if (first.empty()) return Reply::error(kUsage);
    if (first == "clear" && r.words.size() == 2) {
        g_scripts.clear();
        return Reply::text("ok\n");
    }
    if (first == "show" && r.words.size() == 2) {
        std::string out;
        for (auto &[name, q] : g_scripts) {
            out += name;
            for (long v : q) out += " " + std::to_string(v);
            out += "\n";
        }
        return Reply::text(out);
    }
    if (first == "next") {
        std::string name = w(r, 2);
        if (name.empty() || r.words.size() != 3) return Reply::error(kUsage);
        auto it = g_scripts.find(name);
        if (it == g_scripts.end() || it->second.empty()) return Reply::text("none\n");
        long v = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();  // the last result repeats
        return Reply::text(std::to_string(v) + "\n");
    }
    std::deque<long> q;
    for (size_t i = 2; i < r.words.size(); i++) {
        auto v = parse_int(r.words[i], -2147483648LL, 2147483647LL);
        if (!v) return Reply::error("standin NAME R...: results are integers");
        q.push_back(static_cast<long>(*v));
    }
    if (q.empty())
        g_scripts.erase(first);
    else
        g_scripts[first] = std::move(q);
    return Reply::text("ok\n");
}

void init_standin(Hub &h) {
    h.add_verb("standin",
               "standin [NAME R...|NAME|next NAME|show|clear] - scripted results of the merchant "
               "application's stand-ins (one per call, the last repeating)",
               standin_verb);
}

}  // namespace

SIM_HUB_MODULE(standin, init_standin);

}  // namespace sim
