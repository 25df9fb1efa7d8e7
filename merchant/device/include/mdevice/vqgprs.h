/* The cellular side of the host link: the module start and PPP dial, the host connect over the
 * cellular link, the signal level of the status bar, the SIM choice, and the dual wireless
 * choice between Wi-Fi and the cellular link (IsWifiConnectedInDual, the default route).
 *
 * Dialling and the dual choice run on the main thread; the status-bar thread reads the signal
 * (VqWlGetSignal) at the same time. The SIM flags are atomics. */
#pragma once

#include <stdint.h>

#include <atomic>

/* 0 once the module reported that no SIM is present: every later VqGPRSInit is refused (-3509)
 * without touching the module. Starts at 1. */
extern std::atomic<uint8_t> g_ucSimExist;
/* 1 when the last module call reported a missing SIM (the status bar's no-SIM icon). */
extern std::atomic<uint8_t> StateSimCart;

/* The host connect over the cellular link: sock < 0 makes a TCP socket (its failure returned);
 * the socket becomes iSocket and connects to stTCPIP_para's host, repeating for at most 10 s
 * (slot 2) unless ESC is pressed. 0 connected, -68 failed (isNetConnected := -68), another
 * negative when the socket or the address cannot be made. */
int TcpGPRSDial(int sock);
/* The PPP dial: 0 up (NetInitialized := 1), 255 cancelled by ESC, 1 or -1 failed. At most two
 * rounds of three log-ins; between them the module is started again (VqGPRSInit), unless this
 * dial is the one VqGPRSInit runs itself. */
int WirelessDialNew(const char *apn, const char *user, const char *pwd);
/* Module start and PPP dial with the access-point name of the configuration (byte 148): 0 up,
 * -3509 no SIM (at once once a missing SIM was reported), another negative module or dial
 * result. */
int VqGPRSInit(void);
/* The PPP dial alone, the default route on the cellular link first. */
int VqGPRSInit_initialize(void);
/* Selects the SIM slot (1 tries slot 1, then slot 0 when that fails) after dropping a running
 * PPP session (at most 5 s, slot 3, ESC ends the wait): the result of the first selection. */
int VqGPRSSelectSIM(int sim);
/* Clears buffer (5 bytes; may be null) and reads the signal: the level 0..5 (5 strongest),
 * -3519 for a missing SIM (StateSimCart := 1), or 5 minus another failing query result. */
int VqWlGetSignal(uint8_t *buffer);

#ifdef __cplusplus
extern "C" {
#endif
/* The dual wireless choice by the preferred link (byte 406: 6 Wi-Fi first, 5 cellular first):
 * 1 when a medium is up (IsWifiConnectedInDual 1 Wi-Fi, 0 cellular), 0 when neither; any other
 * preference gives 1 and changes nothing. */
int VqCheckConnectionTypeInDualWireless(void);
#ifdef __cplusplus
}
#endif
