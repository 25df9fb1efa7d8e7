/* The simulated network, modem, PPP, wireless-module and Wi-Fi calls, with the names, arguments
 * and results the management client and the merchant application rely on. Each call is recorded
 * in the call log; a queued "osscript" result wins, else the hub's module answers (net, modem,
 * the cellular module "wl", the Wi-Fi radio); the wireless-module and Wi-Fi calls keep a small
 * state model for a process without a hub (src/standins_tms1.cpp). */
#ifndef KORVA_STANDINS_TMS1_H
#define KORVA_STANDINS_TMS1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Network interfaces (sim/korva/src/net.cpp, answered by the hub's "net" module): DHCP
 * (OsNetCheckDhcp: 1 still running, 0 leased, else a final state), the default link, the static
 * configuration (texts with zero-padded parts; -1003 for a bad text) and its read-back into 16-byte
 * texts (-1012: no address), the neighbour table ("aa:bb:cc:dd:ee:ff"), name resolution into one
 * 16-byte dotted text or a 328-byte list (a 32-bit count, then 16-byte texts; -1013 for an unknown
 * name after the time-out), ping (0 answered, -1013 after the time-out) and PPPoE. */
int OsNetStartDhcp(int iface);
int OsNetCheckDhcp(int iface);
int OsNetStopDhcp(int iface);
int OsNetSetRoute(int link);
int OsNetGetRoute(void);
int OsNetSetConfig(int iface, const char *ip, const char *mask, const char *gateway,
                   const char *dns);
int OsNetGetConfig(int iface, char *ip, char *mask, char *gateway, char *dns);
int OsNetAddArp(const char *ip, const char *mac, int iface);
int OsNetDns(const char *name, char *addr, int timeout_ms);
int OsNetDnsEx(const char *name, void *list, int timeout_ms);
int OsNetPing(const char *addr, int timeout_ms);
int OsPppoeLogin(const char *user, const char *pwd, int timeout_ms);
int OsPppoeLogout(void);
int OsPppoeCheck(void);

/* The dial-up modem (sim/korva/src/modem.cpp, answered by the hub's "modem" module, see
 * sim/modem.h). OsModemCheck: -3220 off, -1006 not open, 0 connected (8: the line is up, when
 * scripted), 10 dialling, 11 idle, or a line fault. OsModemConnect takes the 128-byte parameter
 * record (or null) and the number; OsModemSend sends one message, OsModemRecv gives at most the
 * rest of the current one (0 nothing in time, negative after a drop). */
int OsModemSwitchPower(int on);
int OsModemOpen(void);
int OsModemClose(void);
int OsModemConnect(const void *attr, const char *number);
int OsModemCheck(void);
int OsModemHangup(void);
int OsModemSend(const void *data, int len);
int OsModemRecv(void *buf, int len, int timeout_ms);
/* A command of the modem's own (cmd, its text, a response buffer of response_size bytes): the
 * simulated modem knows none and gives -3100. */
int OsModemExCmd(int cmd, const char *text, char *response, int response_size);

/* PPP over the modem (the same module). OsPppomCheck: 0 up, 1 coming up, 2 logging out,
 * negative down. */
int OsPppomLogin(const char *user, const char *pwd, int auth, int timeout_ms);
int OsPppomCheck(void);
int OsPppomLogout(void);

/* The wireless module. OsWlCheck: 0 online, 1 logging in, 2 logging out, -3310 logged out;
 * OsWlLock -1005 locked by another; OsWlSelSim -3516 busy. */
#define WL_ERR_LOGGED_OUT (-3310)
#define WL_ERR_SIM_BUSY (-3516)
int OsWlLock(void);
int OsWlUnLock(void);
int OsWlCheck(void);
int OsWlSelSim(int slot);
int OsWlInit(const char *pin);
int OsWlLogin(const char *apn, const char *user, const char *pwd, int auth, int a5, int timeout_ms,
              int a7);
int OsWlLogout(void);
int OsWlSwitchPower(int on);
/* The module's signal level 0..5 (5 strongest), or a negative code. */
int OsWlGetSignal(void);

/* Wi-Fi. One access point of a scan (76 bytes): name, hardware address text, two values the
 * library carries into a connect request, signal (dBm), authentication kind (1 open) and
 * security kind (0 none, 1 WEP, 4, 5, 16, 48 WPA). */
typedef struct WifiAccessPoint {
    char essid[33];
    char bssid[20];
    uint8_t pad[3];
    int32_t carried1;
    int32_t carried2;
    int32_t rssi;
    int32_t auth;
    int32_t security;
} WifiAccessPoint;
/* The scan: the count and a library-owned list valid until the next scan; -1006 when Wi-Fi is
 * not open. */
int OsWifiScan(WifiAccessPoint **list);
int OsWifiOpen(void);
int OsWifiClose(void);
int OsWifiConnect(const void *param, int timeout_ms);
int OsWifiDisconnect(void);
/* 0 connected (name into essid, 34 bytes; hardware address into bssid, 21 bytes, when given;
 * signal), 1 while associating, negative when not connected. */
int OsWifiCheck(char *essid, char *bssid, int *signal);

#ifdef __cplusplus
}
#endif

#endif
