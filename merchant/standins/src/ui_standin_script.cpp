// The scripted answers and the record of the UI framework's neighbours (mstandin/ui_neighbours.h).
#include <map>
#include <mutex>

#include "mstandin/ui_neighbours.h"
#include "sim/client.h"

namespace standin_ui {
namespace {
std::mutex g_mu;
std::map<std::string, std::vector<int>> g_script;
std::map<std::string, size_t> g_pos;
}  // namespace
std::vector<std::string> calls;
std::vector<std::string> idle_events;

void script(const std::string &name, std::vector<int> answers) {
    std::lock_guard<std::mutex> l(g_mu);
    g_script[name] = std::move(answers);
    // A new script starts from its first result, even if the old one was partly used.
    g_pos[name] = 0;
}

int answer(const std::string &name) {
    std::lock_guard<std::mutex> l(g_mu);
    auto it = g_script.find(name);
    // A name without a script, or with an empty one, answers 0.
    if (it == g_script.end() || it->second.empty()) return 0;
    size_t &p = g_pos[name];
    // The last result repeats once the list is used up: 5, 7 gives 5, 7, 7, 7.
    int r = it->second[p < it->second.size() ? p : it->second.size() - 1];
    if (p < it->second.size()) ++p;
    return r;
}

void record(const char *name, int result, const std::string &args) {
    {
        // The lock covers only the list; the call log is written after it is released.
        std::lock_guard<std::mutex> l(g_mu);
        calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(result));
    }
    sim::calllog(name, result, "%s", args.c_str());
}

void reset() {
    std::lock_guard<std::mutex> l(g_mu);
    g_script.clear();
    g_pos.clear();
    calls.clear();
    idle_events.clear();
    PcPosResp = 0;
    GralvenorBuyType = -1;
}
}  // namespace standin_ui
