/* Stand-ins for the wireless links (the Wi-Fi and cellular modules, the dual wireless choice),
 * with the names, arguments and results of the real calls: the link icons and signal levels the
 * status bar shows, the Wi-Fi and cellular link restarts. The wired network layer and the
 * dial-up modem layer are real (mdevice/vqnet.h, mdevice/vqmodem.h). Delete each group when its
 * owner lands. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mdevice/vqmodem.h"
#include "mdevice/vqnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dual wireless: decides between Wi-Fi and GPRS (IsWifiConnectedInDual); 1 decided. */
int VqCheckConnectionTypeInDualWireless(void);

#ifdef __cplusplus
}
#endif

/* Wi-Fi layer: 1 after the module connected, 0 after it closed or failed. */
extern std::atomic<int32_t> Wifi_ShowIcon;
/* The connected network's RSSI (dBm), filled by VQWifiCheck. */
extern std::atomic<int32_t> currentConnectedRssi;
/* The mobile signal level (0..5), or a platform error such as -3519 (no SIM). */
int VqWlGetSignal(void);
/* 0 or 1 when connected (currentConnectedRssi filled), else an error. */
int VQWifiCheck(void);

/* Closes the Wi-Fi link (Wifi_ShowIcon 0). */
void VqWifi_Close(void);
/* Connects to the last access point (waiting when wait is 1, showing progress when show is 1):
 * connects nothing here, -1 (or what a test scripted). */
int VqWifi_ConnectLastAp(int wait, int show);
/* Starts the cellular link: starts nothing here, -1 (or what a test scripted). */
int VqGPRSInit(void);
/* The Wi-Fi module's open (1 opened now) and close; the cellular PPP check (0 up) and the
 * module's automatic check (1 asks for a reconnect); the GPRS host connect of the socket (0 or
 * -68). Scripted in answers; by default open 0, close 0, PPP down -1, auto check 0, connect -68. */
int VQWifiOpen(void);
int VQWifiClose(void);
int WlPppCheck(void);
int WlAutoCheck(void);
int TcpGPRSDial(int sock);

/* The SIM: its subscriber identity (empty until read), its state (0 usable) and presence. */
extern char g_strSimIMSI[16];
extern uint8_t StateSimCart;
extern uint8_t g_ucSimExist;
/* The saved Wi-Fi networks: their count and the names of the first three; the name of the access
 * point being set up and of the network the Wi-Fi check last reported connected. */
int VqWifi_SavedCount(void);
const char *VqWifi_SavedName(int index);
extern char stWifiApNow_ssid[34];
extern char currentConnectedEssid[34];

/* ---- test controls ---- */
namespace standin_network {
/* Scripted answers of VqWlGetSignal and VQWifiCheck, and the RSSI VQWifiCheck stores. */
extern std::atomic<int> signal_level, wifi_check, wifi_rssi;
extern std::atomic<int> signal_calls, wifi_calls;
/* The link restarts, "name(args) = result" (also in the call log), and their scripted answers
 * by name, one per call (then -1). */
extern std::vector<std::string> calls;
extern std::map<std::string, std::deque<int>> answers;
/* The saved networks VqWifi_SavedCount and VqWifi_SavedName answer. */
extern std::vector<std::string> saved_networks;
/* A cellular link that is up: VqGPRSInit and WlPppCheck answer 0 unless scripted otherwise, and
 * TcpGPRSDial, unless scripted, is cellular_dial when one is given (a real connect of the socket,
 * e.g. the host layer's TcpDial over the simulated network). */
extern std::atomic<bool> cellular_up;
extern int (*cellular_dial)(int sock);
/* The wireless answers, counts, icons, flags, SIM and Wi-Fi globals, calls and answers back to
 * their start values. */
void reset();
}  // namespace standin_network
