// The charge drivers' Wi-Fi link: one saved network ("Shop"); whether it connects is the
// simulator's OsWifiCheck. The terminal then has a Wi-Fi module, and its status bar shows the
// Wi-Fi icon.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwifi.h"
#include "mui/uitrace.h"

inline void drv_wifi_shop() {
    static WifiNetworkRecord saved[WIFI_SAVED_MAX] = {};
    for (auto &rec : saved) wr_le32(rec.count, 1);
    snprintf(saved[0].essid, sizeof saved[0].essid, "Shop");
    stWifiNetworks = saved;
    _TermConfig->connectionType = 6;
    static TerminalFacility facility = {};
    if (_terminal_Facility && _terminal_Facility != &facility) facility = *_terminal_Facility;
    facility.wifi = 1;
    _terminal_Facility = &facility;
}

// Part of the drivers' trace hook: the status bar is cleared once the "WiFi Not Connected" box is
// done, so that what the Wi-Fi icon shows afterwards is what the flow itself set (the failed
// connection's own calls come before the box).
inline void drv_wifi_trace(const UiTraceRecord *r) {
    if (strcmp(r->what, "MSG_Generator") != 0) return;
    for (const char *line : r->text)
        if (line && strcmp(line, "WiFi Not Connected") == 0) VqClrStatusIcons();
}

// The picture of the status bar's first slot (the link's icon), "" when none.
inline std::string drv_wifi_icon() { return StatusbarSlotFile(0); }
