// The charge drivers' Wi-Fi link: one saved network ("Shop"); whether it connects is the
// simulator's OsWifiCheck.
#pragma once

#include <stdio.h>

#include "core/le.h"
#include "core/termconfig.h"
#include "mdevice/vqwifi.h"

inline void drv_wifi_shop() {
    static WifiNetworkRecord saved[WIFI_SAVED_MAX] = {};
    for (auto &rec : saved) wr_le32(rec.count, 1);
    snprintf(saved[0].essid, sizeof saved[0].essid, "Shop");
    stWifiNetworks = saved;
    _TermConfig->connectionType = 6;
}
