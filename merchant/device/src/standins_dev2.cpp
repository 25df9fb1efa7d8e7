// Stand-ins of the screen layer's neighbours (mdevice/standins_dev2.h).
#include "mdevice/standins_dev2.h"

// Keeps the idle, phone-mode and Wi-Fi state as atomics and answers the signal and Wi-Fi queries
// from settable values, counting each call. A reset returns every value and counter to its
// starting state.
std::atomic<uint8_t> g_ucScreenSaverFlag{0};
std::atomic<uint8_t> IsInIdle{0};

std::atomic<uint8_t> icon_Phone_Mode{0};
std::atomic<int32_t> IsWifiConnectedInDual{-1};
std::atomic<int32_t> Wifi_ShowIcon{0};
std::atomic<int32_t> currentConnectedRssi{0};

namespace standin_dev2 {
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
    IsInIdle = 0;
}
}  // namespace standin_dev2

int VqWlGetSignal(void) {
    ++standin_dev2::signal_calls;
    return standin_dev2::signal_level.load();
}

int VQWifiCheck(void) {
    ++standin_dev2::wifi_calls;
    int r = standin_dev2::wifi_check.load();
    // The RSSI is published for results 0 and 1; after another result, such as -1, the last one
    // stays.
    if (r == 0 || r == 1) currentConnectedRssi = standin_dev2::wifi_rssi.load();
    return r;
}
