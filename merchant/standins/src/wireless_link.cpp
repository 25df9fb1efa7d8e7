// Stand-ins of the Wi-Fi and cellular link calls (mstandin/ui_neighbours.h).
#include "mstandin/ui_neighbours.h"

// Wi-Fi and cellular calls that touch no radio: closing is only recorded, while connecting and
// starting return the next scripted answer, 0 if none is set.
void VqWifi_Close(void) { standin_ui::record("VqWifi_Close", 0, ""); }

int VqWifi_ConnectLastAp(int wait, int show) {
    int r = standin_ui::answer("VqWifi_ConnectLastAp");
    standin_ui::record("VqWifi_ConnectLastAp", r, std::to_string(wait) + ", " + std::to_string(show));
    return r;
}

int VqGPRSInit(void) {
    int r = standin_ui::answer("VqGPRSInit");
    standin_ui::record("VqGPRSInit", r, "");
    return r;
}
