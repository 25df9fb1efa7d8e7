// Stand-ins of the link-test entries (see mstandin/network.h).
#include "mstandin/network.h"
#include "mstandin/hubscript.h"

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

int ConnectionTest(int parameter) { return standin_flows::entry("ConnectionTest", parameter); }
int frmEchoTest_Send(int parameter) { return standin_flows::entry("frmEchoTest_Send", parameter); }
