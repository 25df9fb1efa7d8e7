// Stand-ins for the terminal-settings menus (see mstandin/settings.h).
#include "mstandin/settings.h"
#include "core/state.h"
#include "mstandin/hubscript.h"

#include "mstandin/hubscript.h"
#include "sim/client.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqdisplay.h"

namespace standin_settings {
std::vector<std::string> calls;
void reset() {
    calls.clear();
}
}  // namespace standin_settings


int fnEXTerm(int parameter) { return standin_flows::entry("fnEXTerm", parameter); }
int fnMorvelConfig(int parameter) { return standin_flows::entry("fnMorvelConfig", parameter); }
int fnPMService(int parameter) { return standin_flows::entry("fnPMService", parameter); }
int fnShowSerial(int parameter) { return standin_flows::entry("fnShowSerial", parameter); }
int fnTmsConfig(int parameter) { return standin_flows::entry("fnTmsConfig", parameter); }
int fnSupport(unsigned char kind) { return standin_flows::entry("fnSupport", kind); }

void InitializeSupportData(void) {
    standin_settings::calls.push_back("InitializeSupportData()");
    sim::calllog("InitializeSupportData", 0, "%s", "");
}
