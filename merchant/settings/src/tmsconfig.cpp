// The terminal-management link settings and the settings printouts of the menus (see settings/tmsconfig.h).
#include "settings/tmsconfig.h"

#include <string.h>

#include "device/appkeys.h"
#include "mdevice/vqnotify.h"
#include "print/receipts.h"
#include "mui/idle.h"
#include "settings/password.h"
#include "settingstext.h"

static_assert(sizeof(TmsLinkSettings) == 218, "TmsLinkSettings is 218 bytes");
static_assert(offsetof(TmsLinkSettings, dialSettingsType) == TMS_GROUP_DIAL &&
                  offsetof(TmsLinkSettings, internet) == TMS_GROUP_INTERNET && offsetof(TmsLinkSettings, wan) == TMS_GROUP_WAN &&
                  offsetof(TmsLinkSettings, apnIrancell) == TMS_GROUP_IRANCELL &&
                  offsetof(TmsLinkSettings, apnMci) == TMS_GROUP_MCI &&
                  offsetof(TmsLinkSettings, apnTolvafon) == TMS_GROUP_TOLVAFON &&
                  offsetof(TmsLinkSettings, netAddr) == TMS_MANUAL_NET_ADDR &&
                  offsetof(TmsLinkSettings, netPort) == TMS_MANUAL_NET_PORT &&
                  offsetof(TmsLinkSettings, wifiAddr) == TMS_MANUAL_WIFI_ADDR &&
                  offsetof(TmsLinkSettings, wifiPort) == TMS_MANUAL_WIFI_PORT && sizeof(TmsServerGroup) == 23,
              "groups of TmsLinkSettings");

namespace {

// Address (16 bytes) and port (6) of a group follow its settings-type byte; the dial-up group has
// its dial number (16) between them.
void group(uint8_t *rec, int typeByte, int addressKey) {
    rec[typeByte] = 1;
    char *addr = reinterpret_cast<char *>(rec) + typeByte + (typeByte == TMS_GROUP_DIAL ? 17 : 1);
    memset(addr, 0, 22);
    AppKeys_Text(addressKey, addr, 16);
    memcpy(addr + 16, "8580", 5);
}

}  // namespace

void fnTmsConfig_setDefault(TmsLinkSettings *rec) {
    if (!rec) return;
    auto *b = reinterpret_cast<uint8_t *>(rec);
    memset(b + TMS_GROUP_DIAL, 0, TMS_MANUAL_NET_ADDR - TMS_GROUP_DIAL);
    AppKeys_Text(AT_TMS_DIAL_NUMBER, rec->dialNumber, sizeof rec->dialNumber);
    group(b, TMS_GROUP_DIAL, AT_TMS_PRIVATE_SERVER_1);
    group(b, TMS_GROUP_INTERNET, AT_TMS_PUBLIC_SERVER);
    group(b, TMS_GROUP_WAN, AT_TMS_PRIVATE_SERVER_2);
    group(b, TMS_GROUP_IRANCELL, AT_TMS_PRIVATE_SERVER_2);
    group(b, TMS_GROUP_MCI, AT_TMS_PRIVATE_SERVER_3);
    group(b, TMS_GROUP_TOLVAFON, AT_TMS_PRIVATE_SERVER_4);
}

int fnPrintTmsConfiguration(int) {
    if (fnCheckPassword(0, settings_tr("TMS Config", "\xca\xe4\xd9\xed\xe3\xc7\xca TMS")) && CheckPrinter(1) == 0) Rep_PrintTmsConfig();
    FN_Show_App_Idle();
    return 0;
}

int fnPrintSerial(int) {
    if (CheckPrinter(1) == 0) Rep_PrintSerial();
    FN_Show_App_Idle();
    return 0;
}

int fnTechSpecific(int) {
    if (CheckPrinter(1) == 0) Rep_PrintTermSetting();
    FN_Show_App_Idle();
    return 0;
}

int fnSettingTerm(int) {
    if (fnCheckPassword(0, settings_tr("COM Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8")) && CheckPrinter(1) == 0)
        Rep_PrintComSetting_new();
    FN_Show_App_Idle();
    return 0;
}
