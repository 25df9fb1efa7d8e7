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


int fnTmsConfig(int parameter) { return standin_flows::entry("fnTmsConfig", parameter); }
