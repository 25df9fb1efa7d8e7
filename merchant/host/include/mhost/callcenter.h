/* The connect-to-host routine that every flow calls before it sends to the payment host, and the
 * dial-up progress check the connection manager runs after a dial. Main thread. */
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 connected; -1 the link reset failed or Wi-Fi has no saved network; -2 the cellular link is
 * refused (foreign SIM, SIM state); -3 the connect and the network check failed (after the
 * merchant's key); -1198 the Wi-Fi reconnect failed; else the connection manager's result. */
int CalltoCenter(void);
/* The same for the QR-payment host link. */
int CalltoCenter_QR(void);
/* CalltoCenter on a detached thread of its own: 0 started. It must not run while the main thread
 * uses the host link (the link globals have no lock). */
int FN_Run_CalltoCenterThread(void);
extern pthread_t thid_CallToCenterEvent;
/* 0 the modem connected; 128 cancelled (ESC) or the second number failed too. */
int VqCheckModem(int unused);

#ifdef __cplusplus
}
#endif

/* The address pinged to tell a network fault from a host fault: property
 * "persist.sys.net.pingaddr", by default the built-in public resolver. */
const char *CallCenterPingAddress(void);
