// Stand-ins for the remote-update exchange (see mstandin/tms.h).
#include "mstandin/tms.h"
#include "mstandin/hubscript.h"

#include "sim/client.h"

namespace standin_tms {
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
void reset() {
    calls.clear();
    answers.clear();
}
}  // namespace standin_tms

namespace {
int call(const char *name, const std::string &args) {
    auto &q = standin_tms::answers[name];
    int r;
    if (!q.empty()) {
        r = q.front();
        q.pop_front();
    } else {
        r = standin_hub::answer(name, false, 0, -1);
    }
    standin_tms::calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(r));
    sim::calllog(name, r, "%s", args.c_str());
    return r;
}
}  // namespace

int fnTMS_Download(int mode) { return call("fnTMS_Download", std::to_string(mode)); }
