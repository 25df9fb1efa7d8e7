/* The Wi-Fi setup screens and the saved networks (F32.DAT, at most three): scan and "WiFi List",
 * the address kind and password forms, the connection and what it writes into the terminal
 * configuration, saving and forgetting, and the reconnection to a saved network, newest first.
 * Main thread only (form callbacks and loops on the keyboard and software timer 0).
 *
 * Pass phrases and WEP keys are never logged, shown or printed here. */
#pragma once

#include <stdint.h>

#include "core/records.h"
#include "mdevice/vqwireless.h"
#include "mui/forms.h"

/* The address and key parameters of the network being joined (in memory only). */
typedef struct WifiConnectParams {
    int32_t addrKind; /* 1 DHCP, 0 static */
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t gateway[4];
    uint8_t dns[4];
    char wepKey[64];
    int32_t wepKeyLen; /* 5 or 13, else 0 */
    int32_t wepKeyIndex;
    char passphrase[63]; /* kept whole: no terminator when all 63 are used */
    char further[256];
} WifiConnectParams;

#define WIFI_LIST_ITEMS 50
#define WIFI_SAVED_MAX 3

extern WifiAccessPoint *outAps;
extern int apcount;
extern OptionItem _wifiScannedList[WIFI_LIST_ITEMS];
extern char _wifiScannedName[WIFI_LIST_ITEMS][100];
extern WifiAccessPoint stWifiApNow;
extern WifiConnectParams stWifiParamNow;
extern WifiConnectRequest stWifiApSet;
/* The three saved records in memory (null until loaded; the first use allocates a cleared table). */
extern WifiNetworkRecord *stWifiNetworks;
extern char lastConnectedEssid[34];
extern uint8_t wifiInitSelected;
extern OptionItem _settingList[3];

/* The Wi-Fi setup screen; the parameter (the menus pass 4) is not read. */
int VqWifiInit(int32_t parameter = 0);
int VqWifi_VqWifiInit_CallBack(int value);
int VqWifi_DHCPEnable_CallBack(char *text);
void VqWifi_NetMask(void);
void VqWifi_GateWay(void);
void VqWifi_Dns(void);
int VqWifi_NetMask_CallBack(char *text);
int VqWifi_GateWay_CallBack(char *text);
int VqWifi_Dns_CallBack(char *text);
int VqWifi_GetPassword(void);
int VqWifi_GetPassword_Callback(char *text);
int VqWifi_Connect(const WifiAccessPoint *ap, WifiConnectParams *params, int save_mode, uint8_t stay,
                   uint8_t quiet);
int VqWifi_SaveInFile(int save_mode);
int VqWifi_RollerWrite(int count, int message_mode, uint8_t stay);
int VqWifi_Setting(void);
int VqWifi_Setting_CallBack(int value);
int VqWifi_ForgetSavedAp(void);
int VqWifi_ConnectLastAp(int stay, int quiet);
int VqWifi_ConnectLastApWithSearch(void);
int IsWifiApNow(void);
void VqWiFiCodeList(int code, char *text);
void VqWifiMSG_Generator(const char *text, const char *title, int seconds, uint8_t stay);
void VqWifiReset(void);
void VqWifiFillParams(const WifiNetworkRecord *rec, const WifiAccessPoint *ap);
int VqWifiCompareOutPutRssi(const void *a, const void *b);
void VqWifi_Close(void);

/* The saved count (record 0's, 0..3) and the name of saved record i ("" past the count). */
int VqWifi_SavedCount(void);
const char *VqWifi_SavedName(int index);
/* The order in which the saved records are tried: newest save time text first. */
int VqWifi_SavedOrder(int order[WIFI_SAVED_MAX]);
/* The form's password with its brackets mirrored (the form delivers them the other way round). */
void VqWifi_MirrorBrackets(char *text);
