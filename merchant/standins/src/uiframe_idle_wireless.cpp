// Stand-ins of the screen layer's neighbours (mstandin/uiframe_idle_wireless.h).
#include "mstandin/uiframe_idle_wireless.h"

#include <stdio.h>

// Holds the wireless status values the screen layer reads, and answers its signal and Wi-Fi checks
// from values a test sets in standin_uiframe. Each check also counts its calls, so a test can see
// how often it was polled. Both the status values and the test's settings return to their defaults
// in reset, but the button icon paths do not.
std::atomic<uint8_t> g_ucScreenSaverFlag{0};

std::atomic<uint8_t> icon_Phone_Mode{0};
std::atomic<int32_t> IsWifiConnectedInDual{-1};
std::atomic<int32_t> Wifi_ShowIcon{0};
std::atomic<int32_t> currentConnectedRssi{0};

namespace standin_uiframe {
// Set by the test: the results of the two checks and the Wi-Fi strength to report.
std::atomic<int> signal_level{0}, wifi_check{0}, wifi_rssi{-50};
std::atomic<int> signal_calls{0}, wifi_calls{0};
void reset() {
    signal_level = 0;
    wifi_check = 0;
    wifi_rssi = -50;
    signal_calls = wifi_calls = 0;
    icon_Phone_Mode = 0;
    IsWifiConnectedInDual = -1;
    Wifi_ShowIcon = 0;
    currentConnectedRssi = 0;
    g_ucScreenSaverFlag = 0;
}
}  // namespace standin_uiframe

int VqWlGetSignal(void) {
    ++standin_uiframe::signal_calls;
    return standin_uiframe::signal_level.load();
}

int VQWifiCheck(void) {
    ++standin_uiframe::wifi_calls;
    int r = standin_uiframe::wifi_check.load();
    // Only results 0 and 1 publish a strength; with any other result currentConnectedRssi keeps
    // its earlier value.
    if (r == 0 || r == 1) currentConnectedRssi = standin_uiframe::wifi_rssi.load();
    return r;
}

char BTN_ICON_OK[200], BTN_ICON_Cancel[200], BTN_ICON_Up[200], BTN_ICON_Down[200];
char BTN_ICON_Prev[200], BTN_ICON_Next[200];

void standin_uiframe::fill_button_icons(int modelCode) {
    // Model 4 takes its icons from the base folder, every other code from the 240 folder below it.
    const char *dir = modelCode == 4 ? "./res/MenuIcons/Icons/Buttons/" : "./res/MenuIcons/Icons/Buttons/240/";
    struct {
        char *buf;
        const char *name;
    } icons[] = {{BTN_ICON_OK, "icon_btn_Ok.png"},     {BTN_ICON_Cancel, "icon_btn_Cancel.png"},
                 {BTN_ICON_Up, "icon_btn_Up.png"},     {BTN_ICON_Down, "icon_btn_Down.png"},
                 {BTN_ICON_Prev, "icon_btn_Prev.png"}, {BTN_ICON_Next, "icon_btn_Next.png"}};
    // 200 is the size of each buffer, so snprintf cannot write past it and ends the path with a
    // zero.
    for (auto &i : icons) snprintf(i.buf, 200, "%s%s", dir, i.name);
}
