/* The radios' service layer: the Wi-Fi wrappers (the flags the status bar reads, the name and
 * signal of the connected network), the cellular wrappers (the library's results mapped through
 * WlRetTable) and the application's own AT-command work on the cellular module (signal fallback,
 * SIM identity, module information).
 *
 * Threads: the status-bar thread checks Wi-Fi and the signal while the main thread scans,
 * connects or reads the SIM. The flags are atomics; currentConnectedEssid is written and read
 * under wifi_essid_lock() (readers copy it with VqWifi_ConnectedEssid); each AT exchange on the
 * wireless-module port holds the port's lock for the whole exchange.
 *
 * Secrets: pass phrases and keys handed to VQWifiConnect are never logged or shown here. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "korva_standins_tms1.h"

#ifdef __cplusplus
#include <atomic>
#include <mutex>
#endif

/* The connect request: name, hardware address, the scan entry's two carried values,
 * authentication and security kinds, then the security block. WEP (security 1): key text in
 * slot 0 of four 40-byte slots, key length at block byte 160, index at 164. WPA kinds (4, 5, 16,
 * 48): pass phrase in a 64-byte field, its length at block byte 64. */
typedef struct WifiConnectRequest {
    char essid[33];
    char bssid[20];
    uint8_t pad[3];
    int32_t carried1;
    int32_t carried2;
    int32_t auth;
    int32_t security;
    uint8_t block[796];
} WifiConnectRequest;
static_assert(sizeof(WifiConnectRequest) == 868, "WifiConnectRequest is 868 bytes");
static_assert(sizeof(WifiAccessPoint) == 76, "WifiAccessPoint is 76 bytes");

/* One cell of WirelessModuleInfo: texts of 3 and 5 characters with their NULs. */
typedef struct WirelessCell {
    char mcc[4];
    char mnc[4];
    char lac[6];
    char cell_id[6];
    char bsic[6];
    char arfcn[6];
    char rxlev[6];
    char spare[22];
} WirelessCell;
static_assert(sizeof(WirelessCell) == 60, "WirelessCell is 60 bytes");

/* What WlGetInfo fills (the caller clears it). */
typedef struct WirelessModuleInfo {
    char imsi[21];
    char iccid[26];
    char isp_name[32];
    char model[64];
    char manufacturer[64];
    char revision[64];
    uint8_t csq;
    char further[32];
    int32_t reg_status;
    WirelessCell cells[7];
} WirelessModuleInfo;

#ifdef __cplusplus
/* 1 while Wi-Fi is open and the last connect did not fail (the status bar's Wi-Fi icon). */
extern std::atomic<int32_t> Wifi_ShowIcon;
/* 1 once the setup screens or the reconnect opened Wi-Fi. */
extern std::atomic<int32_t> wifiIsOpen;
/* The signal of the network the last VQWifiCheck reported connected. */
extern std::atomic<int32_t> currentConnectedRssi;
/* Its name (34 bytes); read and written under wifi_essid_lock(). */
extern char currentConnectedEssid[34];
std::mutex &wifi_essid_lock();
/* A copy of currentConnectedEssid taken under its lock (out holds 34 bytes). */
void VqWifi_ConnectedEssid(char *out);
/* Clears currentConnectedEssid under its lock. */
void VqWifi_ClearConnectedEssid(void);
extern "C" {
#endif

/* The IMSI of the SIM (a home-network SIM only), set by DevWireless_GetSimIMSI. */
extern char g_strSimIMSI[20];

/* ---- Wi-Fi ---- */
int VQWifiOpen(void);
int VQWifiClose(void);
int VQWifiScan(WifiAccessPoint **list); /* count, or -1 when none was found or the scan failed */
int VQWifiConnect(const WifiConnectRequest *request, int timeout_ms);
int VQWifiDisconnect(void);
int VQWifiCheck(void); /* 0 connected, positive still connecting, negative failure */

/* ---- cellular ---- */
int WlRet(int os_result);
int WlInit(const char *pin);
int WlPppLogin(const char *apn, const char *user, const char *pwd, int auth, int a5, int interval_s);
int WlPppLogout(void);
int WlPppCheck(void); /* 0 up, 1 logging in, else down */
int WlAutoCheck(void);
int WlOpenPort(void);
int WlClosePort(void);
int WlSwitchPower(uint8_t on);
int WlSelSim(int sim);
int WlAutoStart(const char *pin, const char *apn, const char *user, const char *pwd, int auth, int a6,
                int a7);
int WlPppLoginEx(int a, int b, int c, int d);

/* ---- AT work ---- */
/* Writes 5 - level (0 strongest, 5 none); 0, -207 for a null pointer, or the library's level
 * mapped when the module cannot be asked. */
int WlGetSignal(uint8_t *out);
/* The level 0..5 of a "+CSQ:" answer, from the signal value alone; 0 when there is none or the
 * value is outside 0..31 (99: not known). */
int wl_csq_level(const char *answer);
/* Sends cmd on "/dev/mux1" and collects the answer (at most size - 1 bytes and a NUL) over
 * attempts + 1 reads 10 ms apart, stopping at "OK". 0 done (also without "OK"), -1 when the
 * device cannot be opened, written or read. */
int WlSendCmd(const char *cmd, char *answer, uint16_t size, uint16_t attempts);
int WlGetInfo(WirelessModuleInfo *info);
int get_wireless_module_type(char *text);
int get_imsi_value(int kind, char *imsi);
int get_ccid_value(int kind, char *iccid);
int get_module_info(int kind, WirelessModuleInfo *info);
int get_wirrless_csq(int kind, uint8_t *csq);
int get_wireless_net_status(int kind, int *status);
int check_wireless_register(int kind, int *status);
int get_isp_name(int kind, WirelessModuleInfo *info);
int get_wireless_cell_info(int kind, WirelessModuleInfo *info);
int get_cell_info_MG323(WirelessModuleInfo *info);
int get_cell_info_MU509(WirelessModuleInfo *info);
int get_cell_info_G610(WirelessModuleInfo *info);
int get_cimi_info_from_str(const char *cmd, char *out, int max);
int get_useful_info_from_str(const char *cmd, char *out, int size, const char *prefix, const char *end);
const char *utlMYstrstr_1(const char *text, const char *pattern);
int smsCheckForOK(const char *text);
/* 0 for a 15-digit home-network IMSI (copied to out and g_strSimIMSI), -2 for another country,
 * else the failing code (-3519: the module never answered). */
int DevWireless_GetSimIMSI(char *out);

/* The parsers behind the queries, on an answer already read (fuzz targets and the queries share
 * them). */
int wl_parse_digits_before_ok(const char *answer, char *out, int max);
int wl_parse_between(const char *answer, char *out, int size, const char *prefix, const char *end);
int wl_parse_ati(const char *answer, WirelessModuleInfo *info);
int wl_parse_cgreg(const char *answer, int *status);
int wl_parse_cops(const char *answer, char *name, size_t size);
int wl_parse_cells_MG323(const char *answer, WirelessModuleInfo *info);
int wl_parse_cells_MU509(const char *answer, WirelessModuleInfo *info);
int wl_parse_cells_G610(const char *answer, WirelessModuleInfo *info);
/* The IMSI digits of an AT+CIMI answer of n bytes: the first run of digits (at most 19). */
int wl_parse_cimi(const char *answer, int n, char *digits);

#ifdef __cplusplus
}
#endif
