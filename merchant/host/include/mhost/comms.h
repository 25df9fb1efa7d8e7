/* The connection manager: one link to the acquirer's switch at a time, of the connection type in
 * TerminalConfig byte 584 (1 LAN, 2 dial-up, 3 LAN with dial-up, 5 GPRS, 6 Wi-Fi, 7 Wi-Fi with
 * GPRS). Main thread only; every call blocks. Software timer 0 times the checks and receives. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* -1 while a connect runs or failed; 1 after a network connect, 2 after a dial-up connect. */
extern int CurrentConnectionType;
/* The host socket, -1 when none. */
extern int _Socket_Id;
/* 1 while a host exchange runs that no key may cancel. */
extern int _InProccess;
/* Phone icon state: 2 while a dial-up answer is awaited, 1 after a dial-up receive error. */
extern unsigned char icon_Phone_Mode;

#define COMMS_TIMEOUT 200
#define COMMS_CANCELLED (-6)
#define COMMS_LINK_ERROR 255
/* Length word on entry to COMMS_Recv_New: the Cancel key is not read. */
#define COMMS_NO_CANCEL (-7)

int COMMS_Init(void);
int COMMS_ResetSocket(void);
int COMMS_Reset(void);
int COMMS_Connect(const char *number, unsigned char flag);
int COMMS_Connect_QR(const char *number, unsigned char flag);
int COMSS_Check(void);
int COMSS_Check_2(void);
int COMSS_Check_QR(void);
int COMMS_Send(const unsigned char *data, uint16_t len);
int COMMS_Recv_New(unsigned char *buf, int size, int16_t *len, int seconds, const char *mti);
int COMMS_LineCheck(void);
int COMMS_Disconnect(void);

#ifdef __cplusplus
}
#endif
