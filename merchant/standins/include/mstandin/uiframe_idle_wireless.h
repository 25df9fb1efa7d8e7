/* Stand-ins for neighbours of the screen layer that have not joined the application, with the
 * names and types of the real ones. Delete each when its owner lands: g_ucScreenSaverFlag (the
 * UI framework's power-event thread), IsInIdle (the start-up and idle loop). */
#pragma once

#include <stdint.h>

#include <atomic>

/* 1 while the platform's screen saver is active. */
extern std::atomic<uint8_t> g_ucScreenSaverFlag;
/* IsInIdle is the UI framework's (mui/events.h). */
#include "mui/events.h"

/* The dial-up layer's modem icon index (1 dialling or connected, 2 receiving, 0 hung up). */
extern std::atomic<uint8_t> icon_Phone_Mode;
/* Dual wireless: 1 Wi-Fi carries the link, 0 the mobile network, -1 not yet known. */
extern std::atomic<int32_t> IsWifiConnectedInDual;
/* Wi-Fi layer: 1 after the module connected, 0 after it closed or failed. */
extern std::atomic<int32_t> Wifi_ShowIcon;
/* The connected network's RSSI (dBm), filled by VQWifiCheck. */
extern std::atomic<int32_t> currentConnectedRssi;
/* The mobile signal level (0..5), or a platform error such as -3519 (no SIM). */
int VqWlGetSignal(void);
/* 0 or 1 when connected (currentConnectedRssi filled), else an error. */
int VQWifiCheck(void);

namespace standin_uiframe {
/* Scripted answers of VqWlGetSignal and VQWifiCheck, and the RSSI VQWifiCheck stores. */
extern std::atomic<int> signal_level, wifi_check, wifi_rssi;
extern std::atomic<int> signal_calls, wifi_calls;
void reset();
}  // namespace standin_uiframe

/* The forms' soft-key handlers are the UI framework's (mui/forms.h); the button images: */
#include "mui/forms.h"
extern char BTN_ICON_OK[200], BTN_ICON_Cancel[200], BTN_ICON_Up[200], BTN_ICON_Down[200];
extern char BTN_ICON_Prev[200], BTN_ICON_Next[200];
#include <string>
#include <vector>
namespace standin_uiframe {
/* The message-box start-up's button paths for a model. */
void fill_button_icons(int modelCode);
}
