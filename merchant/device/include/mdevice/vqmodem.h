/* The dial-up modem and PPP over it: thin wrappers over the platform's modem calls that power
 * and open the modem when it reports it is off or closed, keep the status-bar telephone icon in
 * step with the line, remember the number dialled, and translate the platform's codes into the
 * application's modem results (VqModemRet). The host link over the telephone line runs at 1,200
 * or 2,400 baud (TerminalConfig u16 at byte 54: 1 is 2,400). Main thread only; the status-bar
 * thread reads icon_Phone_Mode (atomic). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

/* The parameter record OsModemConnect takes: 128 bytes, zero but for the values VqModemDial puts
 * in (the numeric members belong to the platform's modem call; native byte order, as the call
 * reads it in memory). */
typedef struct ModemParam {
    int32_t word[9];     /* 0..32: 0, 0, 0, 8, 6, 1, 1, 5, 5 */
    char speed[20];      /* 36: "2400" or "1200" */
    char format[20];     /* 56: "8,n,1" */
    int32_t tail[4];     /* 76..88: 20, 3, 6, 0 */
    uint8_t reserved[36];
} ModemParam;
static_assert(sizeof(ModemParam) == 128, "the modem parameter record is 128 bytes");
static_assert(offsetof(ModemParam, speed) == 36 && offsetof(ModemParam, format) == 56 &&
                  offsetof(ModemParam, tail) == 76,
              "modem parameter record layout");

/* 1 while a dial-up connection is up or being made, 2 while an answer is awaited, 0 on hook
 * (status-bar icon 1). */
extern std::atomic<uint8_t> icon_Phone_Mode;

#ifdef __cplusplus
extern "C" {
#endif

/* The last number dialled (at most 15 characters, NUL-terminated). */
extern char DialedPhoneNumber[16];

/* The application's modem result of a platform code: 20 listed pairs; an unlisted code gives 255
 * when negative, 0 otherwise. */
int VqModemRet(int platform_code);
/* Fills the record for a speed setting (1: "2400", any other: "1200"). */
void VqModemFillParam(ModemParam *rec, int speed);

/* Opens the modem (powering it on first when it is off) and drains its input (one receive of up
 * to 2,048 bytes, 50 ms); 0. */
int VqModemReset(void);
int VqModemOpen(void);
int VqModemClose(void);
/* Dials number (hanging up first unless the line is idle); the translated connect result, or 255
 * when the modem cannot be opened. The telephone icon goes on whatever the result. */
int VqModemDial(int speed, const char *number, unsigned char unused);
/* The translated line state (0 connected: the telephone icon goes on). */
int VqModemCheck(void);
/* Sends len bytes as one message; the translated result. */
int VqModemTxd(const unsigned char *data, uint16_t len);
/* One message of at most capacity bytes (at most 2,048): 0 with *len set; 12 with *len 0 when
 * nothing came within wait_ms; 255 when the message is longer than capacity (it is dropped); else
 * the translated error. */
int VqModemRxd(unsigned char *buf, int capacity, uint16_t *len, int wait_ms);
/* One byte within 5,000 ms: 0; 12 when none came; else the translated error. */
int VqModemAsyncGet(unsigned char *byte);
/* Hangs up and clears the telephone icon; 0. */
int VqOnHook(void);
/* A command of the platform's modem (OsModemExCmd); the translated result. */
int VqModemExCommand(int cmd, const char *text, char *response, uint16_t response_size);
/* Returns ok; checks nothing. */
int VqCheckLine(int a, int b, int c, int ok);
/* PPP over the modem; the translated results. */
int VqPPPLogin(const char *user, const char *password, int auth, int timeout_ms);
int VqPPPLogout(void);
int VqPPPCheck(void);

#ifdef __cplusplus
}
#endif
