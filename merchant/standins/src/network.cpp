// The test controls of the wireless links' globals (see mstandin/network.h).
#include "mstandin/network.h"

#include <string.h>

#include "mdevice/vqstatus.h"

namespace standin_network {
void reset() {
    icon_Phone_Mode = 0;
    IsWifiConnectedInDual = -1;
    Wifi_ShowIcon = 0;
    currentConnectedRssi = 0;
    memset(g_strSimIMSI, 0, sizeof g_strSimIMSI);
    StateSimCart = 0;
    g_ucSimExist = 1;
    VqWifi_ClearConnectedEssid();
    wifiIsOpen = 0;
}
}  // namespace standin_network
