// Simulator tooling, not a stand-in: writes the main loop's state changes to the call log, as
// "state(PosState, KeyState, IsInIdle, tryCount)", with the simulated time of the line.
#include "mcore/appstate.h"
#include "mui/uitrace.h"
#include "sim/client.h"

#include <string>

namespace {
void write_state(int32_t pos, int32_t key, uint8_t idle, int32_t tries) {
    sim::calllog("state", 0, "%d, %d, %d, %d", static_cast<int>(pos), static_cast<int>(key),
                 static_cast<int>(idle), static_cast<int>(tries));
}
// The option lists' and menu store's builds and the idle screen, "InitializeItems() = 0",
// "MessageInit() = 0", "ReleaseMenue() = 0", "Menu_Init() = 0", "FN_Show_App_Idle() = 0"; the
// register purchase's start and its cancel with the code, "fnPtPBuy() = 0",
// "fnPtpBuy_CancelOp(1) = 0"; the power key applied from its setting,
// "VqSetPowerKeyEnableStatus(0) = 0"; the
// screens opened, "ui(frm_list, 0, Conn Config) = 0", and the rows drawn with their scheme (128:
// the current one), "row(4, 128, 3. Configuration) = 0"; the cash-register link set up,
// "fn_PCPOS_Initialize(MEDIUM, PROTOCOL) = 0", and the events it drops, "UnRegisterEvent(5,) = 0"
// (a test's own trace hook replaces this one).
void write_ui(const UiTraceRecord *r) {
    const std::string what = r->what;
    if (what == "InitializeItems" || what == "MessageInit" || what == "ReleaseMenue" || what == "Menu_Init" ||
        what == "FN_Show_App_Idle" || what == "fnPtPBuy")
        sim::calllog(what.c_str(), 0, "%s", "");
    else if (what == "VqSetPowerKeyEnableStatus")
        sim::calllog(what.c_str(), 0, "%d", r->number);
    else if (what == "fnPtpBuy_CancelOp")
        sim::calllog(what.c_str(), r->result, "%d", r->number);
    else if (what == "fn_PCPOS_Initialize")
        sim::calllog(what.c_str(), 0, "%d, %d", r->number, r->result);
    else if (what == "UnRegisterEvent")
        sim::calllog(what.c_str(), 0, "%d,", r->number);
    else if (what == "row")
        sim::calllog("row", 0, "%d, %d, %s", r->number, r->result, r->name ? r->name : "");
    else if (what.rfind("frm_", 0) == 0 || what.rfind("Frm_", 0) == 0 || what.rfind("MSG_", 0) == 0 ||
             what == "Menu_DrawMenu")
        sim::calllog("ui", 0, "%s, %d, %s", what.c_str(), r->number, r->name ? r->name : "");
}
[[maybe_unused]] const bool installed = (g_StateTraceHook = write_state, UiTraceSetHook(write_ui), true);
}  // namespace
