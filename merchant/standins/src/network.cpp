// Stand-ins of the link-test entries (see mstandin/network.h).
#include "mstandin/network.h"
#include "mstandin/hubscript.h"

#include <string.h>

#include "core/termconfig.h"
#include "ecr/ssp1126.h"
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
// When the register ordered the test, its scripted result (0 for "00") goes back to the register.
int frmEchoTest_Send(int parameter) {
    int r = standin_flows::entry("frmEchoTest_Send", parameter);
    if (_TermConfig && _TermConfig->PcPosProtocol == 4 && SSP1126Operation.load() == 255) {
        char code[3] = {static_cast<char>('0' + (r / 10) % 10), static_cast<char>('0' + r % 10), '\0'};
        SSP1126_ResultReceivedEchoTest(code);
    }
    return r;
}
