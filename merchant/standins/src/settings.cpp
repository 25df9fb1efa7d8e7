// Stand-ins for the terminal-settings menus (see mstandin/settings.h).
#include "mstandin/settings.h"

#include "sim/client.h"

namespace standin_settings {
std::vector<std::string> calls;
void reset() { calls.clear(); }
}  // namespace standin_settings

void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *) {
    standin_settings::calls.push_back("fnPtPConfig_PcPosConfigAuthorization()");
    sim::calllog("fnPtPConfig_PcPosConfigAuthorization", 0, "%s", "");
}
