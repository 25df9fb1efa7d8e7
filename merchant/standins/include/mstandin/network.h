/* Stand-ins for the network and modem layer (sockets, Ethernet, dial-up modem, cellular and
 * Wi-Fi links), with the names, arguments and results of the real calls: a TCP socket to the
 * switch on loopback (its ports are read from "<root>/sim/switch/ports", lines "lan PORT" and
 * "dial PORT"), the Ethernet cable ("<root>/sim/net/cable" holding "off" pulls it), a modem that
 * carries each message in a 2-byte big-endian length frame to the dial-up port, and the link
 * icons and signal levels the status bar shows, the Wi-Fi and cellular link restarts. Delete this header and src/network.cpp when the
 * network layer lands. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif

int VqNetSocket(int domain, int type, int protocol);
int VqNetConnect(int sock, const void *addr, int timeout);
int VqNetConnectCheck(void);
int VqNetSend(int sock, const unsigned char *data, int len, int flags);
int VqNetRecv(int sock, unsigned char *buf, int size, int flags);
int VqNetCloseSocket(void);
int VqNetStatus(void);
int VqNetioctl(int sock, int option, int value);
int VQNetInit(int mode, const char *addr, const char *mask, const char *gateway);
void VqNetReconnect(void);
int VqCheckLanConnection(void);
void Get_Current_Net_Info(char *out48);
int RouteSetDefault(int iface);
int VqCheckConnectionTypeInDualWireless(void);
int fnCheckCableConnected(void);
int CheckLink(void);
int VqModemReset(void);
int VqModemDial(int speed, const char *number, unsigned char flag);
int VqModemTxd(const unsigned char *data, int len);
/* One whole answer of at most capacity bytes: 0 with *len set, 12 nothing within wait_ms,
 * another value on a link error. */
int VqModemRxd(unsigned char *buf, int capacity, uint16_t *len, int wait_ms);
int VqModemCheck(void);
int VqOnHook(void);
int VqCheckModem(void);
int CalltoCenter(void);
extern int iSocket;

#ifdef __cplusplus
}
#endif

/* The dial-up layer's modem icon index (1 dialling or connected, 2 receiving, 0 hung up). */
extern std::atomic<uint8_t> icon_Phone_Mode;
/* Dual wireless: 1 Wi-Fi carries the link, 0 the mobile network, -1 not yet known. */
extern std::atomic<int32_t> IsWifiConnectedInDual;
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

/* ---- test controls ---- */
namespace standin_network {
/* Scripted answers of VqWlGetSignal and VQWifiCheck, and the RSSI VQWifiCheck stores. */
extern std::atomic<int> signal_level, wifi_check, wifi_rssi;
extern std::atomic<int> signal_calls, wifi_calls;
/* The link restarts, "name(args) = result" (also in the call log), and their scripted answers
 * by name, one per call (then -1). */
extern std::vector<std::string> calls;
extern std::map<std::string, std::deque<int>> answers;
/* The wireless answers, counts, icons, flags, calls and answers back to their start values. */
void reset();
}  // namespace standin_network
