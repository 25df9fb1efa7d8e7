// Stand-ins for the UI framework's parts not built yet (see mstandin/ui.h).
#include "mstandin/ui.h"
#include "mstandin/hubscript.h"

#include <stdio.h>

#include <mutex>

#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"
#include "mcore/appstate.h"
#include "mui/events.h"
#include "mui/uitrace.h"
#include "sim/client.h"

namespace standin_ui {
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
namespace {
// The cash-register listener may bring the idle screen back beside the main loop.
std::mutex g_mu;
}  // namespace
void reset() {
    std::lock_guard<std::mutex> l(g_mu);
    calls.clear();
    answers.clear();
}
}  // namespace standin_ui

/* ==== The menu tree's entry the idle screen calls, until the tree has it. */
int fnMenu_BuyPinPad(void *) { return standin_hub::scripted_call("fnMenu_BuyPinPad", 0); }
