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
#include "mdevice/vqwifi.h"
#include "mdevice/vqwireless.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dual wireless: decides between Wi-Fi and GPRS (IsWifiConnectedInDual); 1 decided. */
int VqCheckConnectionTypeInDualWireless(void);

#ifdef __cplusplus
}
#endif

/* The mobile signal level (0..5), or a platform error such as -3519 (no SIM). */
int VqWlGetSignal(void);

/* Starts the cellular link: starts nothing here, -1 (or what a test scripted). */
int VqGPRSInit(void);
/* The GPRS host connect of the socket (0 or -68); scripted in answers, by default -68. */
int TcpGPRSDial(int sock);

/* The SIM: its state (0 usable) and presence. */
extern uint8_t StateSimCart;
extern uint8_t g_ucSimExist;


/* ---- test controls ---- */
namespace standin_network {
/* Scripted answer of VqWlGetSignal. */
extern std::atomic<int> signal_level;
extern std::atomic<int> signal_calls;
/* The link restarts, "name(args) = result" (also in the call log), and their scripted answers
 * by name, one per call (then -1). */
extern std::vector<std::string> calls;
extern std::map<std::string, std::deque<int>> answers;
/* A cellular link that is up: VqGPRSInit answers 0 unless scripted otherwise, and
 * TcpGPRSDial, unless scripted, is cellular_dial when one is given (a real connect of the socket,
 * e.g. the host layer's TcpDial over the simulated network). */
extern std::atomic<bool> cellular_up;
extern int (*cellular_dial)(int sock);
/* The wireless answers, counts, icons, flags, SIM and Wi-Fi globals, calls and answers back to
 * their start values. */
void reset();
}  // namespace standin_network

/* ---- the flow entries the menus call (wireless links and link tests) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int ConnectionTest(int parameter);
int frmEchoTest_Send(int parameter);
/* The Wi-Fi set-up (VqWifiInit, wifiInitSelected) is the device layer's own (mdevice/vqwifi.h). */
#include "mdevice/vqwifi.h"
/* The cellular link's second start-up stage (connect nothing: -1 unless scripted; recorded). */
int VqGPRSInit_initialize(void);
