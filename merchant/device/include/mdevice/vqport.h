/* Serial ports: the cash-register pipe with the scale amount, ACK, NAK and the cancel byte, the
 * barcode reader and the PIN-pad frame receivers. Ports: 0 RS-232, 3 the external PIN pad, 11 and
 * 12 USB (the cash register on medium 4), 13 the USB barcode reader. */
#pragma once

#include <stdint.h>

#include <atomic>

/* The cash-register port: 0 for medium 3 (RS-232), 11 for medium 4 (USB). */
extern int32_t DEFAULT_COM_PORT;
#define RS232_BUFF_SIZE 9000
extern unsigned char Rs232_Buff[RS232_BUFF_SIZE];
/* The amount text of the last scale frame. */
extern char DibalAmount[20];
/* 1 after a broken frame on the cash-register port, 0 after a good one (starts at 1). */
extern std::atomic<int32_t> is_block_RS232;
/* 1 when the cash register sent the cancel byte. */
extern std::atomic<int32_t> CancelP1Transaction;
/* Barcode reader kind on port 13: -1 unknown, 0 byte stream, 1 whole-message reads. */
extern int32_t barcodeReaderType;
/* 1 when a PIN-pad time-out came while a PIN block was awaited. */
extern std::atomic<int32_t> isGetPinBlock;

uint8_t VqPortOpen(int port, const char *attr);
int VqPortClose(int port);
uint8_t VqPortReset(int port);
/* Opens the cash-register port: 0, or 255 without a protocol or when the open fails. */
int VqPipeLInit(void);
/* One byte: 0 when it came, else 255. */
int VqPortRecv(int port, unsigned char *byte, int timeout_ms);
/* count bytes one at a time with the protocol's per-byte time-out (buf holds count + 1). */
int VqPortRecvs(int port, unsigned char *buf, int count);
/* Spaces and a NUL into buf (max + 1 bytes), then one read of up to max bytes with 300 ms. */
int VqPortRecvsAll(int port, unsigned char *buf, int max, int *count);
int VqPortSend(int port, unsigned char byte);
int VqPortSends(const unsigned char *data, uint16_t len);
int VqPortSendsSingle(const unsigned char *data, uint16_t len);
int VqPortChannelSends(int port, const unsigned char *data, uint16_t len);
int VqSend_ACK(void);
int VqSend_NAK(void);
/* One event of the cash-register pipe (scale amount or TLV message): 0 or 255. */
int VqPipe_EVT(void);
/* 0 when the register sent the cancel byte 0x16, else 255. */
int VqPipe_CheckReset(void);
/* A TLV request with a 2-byte big-endian length: 0 or 255. */
int VqReadECR_Auth_Request(int port);
/* 0 and the code (out: at least 50 bytes), 1 when nothing came. */
int ReadBarcode(int port, char *out);
int ReadBarcode_CheckRecieveData(int port, void *ignored);

#define PINPAD_ESC (-3333)
#define PINPAD_ENTER (-3334)
/* One PIN-pad answer frame into buf (max bytes): its length, 255, or with the key flag -3333
 * (ESC) and -3334 (Enter while a PIN block is awaited). Watches the plain key pair. */
int VqPinPadPortRecv(int port, unsigned char *buf, int max, int timeout_ms, uint8_t kind,
                     uint8_t cls, uint8_t sub, int keyflag);
/* The same, always watching the checking key pair; a read that brings nothing ends it. */
int _VqPinPadPortRecv(int port, unsigned char *buf, int max, int timeout_ms, uint8_t kind,
                      uint8_t cls, uint8_t sub);
/* One unsolicited frame without waiting: its length or 255. */
int _VqPinPadPortRecvIdle(int port, unsigned char *buf, int max, int ignored);
/* One short-form answer on port 3: command byte, length, data, check byte (buf holds 259). */
int VqPinPadRecvResp(uint8_t command, unsigned char *buf, int *out_len, int timeout_ms);
