// Stand-in of the idle screen (mstandin/ui_neighbours.h).
#include <stdint.h>

#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"
#include "mstandin/mainloop_pinpad_ecr.h"
#include "mstandin/ui_neighbours.h"
#include "mui/events.h"
#include "mui/uitrace.h"

namespace {
// Showing the idle screen clears the display, sets IsInIdle, sets a timer, opens the barcode port
// and registers handlers for key, card and barcode events. When run, each handler adds a line to
// standin_ui::idle_events and returns the number that line starts with: 0, 1 or 4. The key line
// also carries the value data points to, or -1 for null.
int idle_key(void *data) {
    standin_ui::idle_events.push_back("0:" + std::to_string(data ? *static_cast<int32_t *>(data) : -1));
    return 0;
}
int idle_card(void *) {
    standin_ui::idle_events.push_back("1");
    return 1;
}
int idle_barcode(void *) {
    standin_ui::idle_events.push_back("4");
    return 4;
}
}  // namespace

int FN_Show_App_Idle(void *) {
    VqScrClr();
    IsInIdle = 1;
    VqTimerSet(0, 100);
    VqInitBarcodePort();
    UiTraceName(reinterpret_cast<const void *>(&idle_key), "idle_key");
    UiTraceName(reinterpret_cast<const void *>(&idle_card), "idle_card");
    UiTraceName(reinterpret_cast<const void *>(&idle_barcode), "idle_barcode");
    RegisterEvent(EVT_KEY, idle_key, 0);
    RegisterEvent(EVT_CARD, idle_card, 0);
    RegisterEvent(EVT_BARCODE, idle_barcode, 0);
    standin_ui::record("FN_Show_App_Idle", 0, "");
    return 0;
}
