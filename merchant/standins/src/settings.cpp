// Stand-ins for the terminal-settings menus (see mstandin/settings.h).
#include "mstandin/settings.h"

#include "sim/client.h"

namespace standin_settings {
std::vector<std::string> calls;
std::deque<int> password_answers;
void reset() {
    calls.clear();
    password_answers.clear();
}
}  // namespace standin_settings

void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *) {
    standin_settings::calls.push_back("fnPtPConfig_PcPosConfigAuthorization()");
    sim::calllog("fnPtPConfig_PcPosConfigAuthorization", 0, "%s", "");
}

int fnCheckPassword(int kind, const char *title) {
    int r = 0;
    if (!standin_settings::password_answers.empty()) {
        r = standin_settings::password_answers.front();
        standin_settings::password_answers.pop_front();
    }
    const std::string args = std::to_string(kind) + ", " + (title ? title : "(null)");
    standin_settings::calls.push_back("fnCheckPassword(" + args + ") = " + std::to_string(r));
    sim::calllog("fnCheckPassword", r, "%s", args.c_str());
    return r;
}
