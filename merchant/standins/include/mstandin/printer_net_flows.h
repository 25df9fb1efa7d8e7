/* Stand-ins for neighbours of the host link that have not landed yet, with the names, arguments
 * and results of the real calls. Each goes (with its definition in src/printer_net_flows.cpp) when
 * its owner lands:
 * - device layer: the status-bar icon, the model code, the receipt printer's log line;
 * - sockets, network and modem: a TCP socket to the switch on loopback (its ports are read from
 *   "<root>/sim/switch/ports", lines "lan PORT" and "dial PORT"), the Ethernet cable
 *   ("<root>/sim/net/cable" holding "off" pulls it) and a modem that carries each message in a
 *   2-byte big-endian length frame to the dial-up port;
 * - the purchase flows' purchase kind and advice flag, the receipt line printer, the external PIN
 *   pad's notices and the receipt-result TLV of the cash-register link.
 * The message box is the one of mstandin/msgbox.h. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- device layer ---- */
void VqScrSetIcon(int icon, int state);
void PrintLog_OnlyForRelease(const char *format, ...);
int VqPrnStart(void);
/* TerminalFacility model code: 0 V480, 1 V590, 2 V592, 3 V330, 4 R67, 5 W245. */
int VqModelCode(void);

/* ---- sockets, network, modem ---- */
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


/* ---- flows and peripherals ---- */
extern int BuyTypeID;
extern unsigned char Flag_Shaparak;
void Rep_PrintCenter(const char *text);
int NotifyPinPad(int kind);
/* The flat TLV of the receipt-print result from the first six bytes of the record: 0 built
 * (*len set), -1 failure. */
int TLV_PrintReceiptResultTlvBuffer(const unsigned char *receipt, unsigned char *out, int *len);

#ifdef __cplusplus
}

namespace standin_printer_net {
/* Every line printed (PrintLog_OnlyForRelease and Rep_PrintCenter), in order. */
extern std::vector<std::string> printed;
/* PIN-pad notices sent. */
extern std::vector<int> pinpad;
/* Model code answered by VqModelCode (default 0). */
extern int model;
void reset();
}  // namespace standin_printer_net
#endif
