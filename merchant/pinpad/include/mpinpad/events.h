/* The external pad's card readers: its stripe reader (class 6) and card slot (class 7), its
 * contactless reader (0xF1 commands), the idle poll of the pad's own event frames and the phone
 * tokens read through the pad. */
#pragma once

#include <stdint.h>

#include "mdevice/vqpicc.h"

/* ---- stripe reader and card slot: the exchange's non-zero code itself, else the pad's status ---- */
int ExPedMagOpen(void);
int ExPedMagClose(void);
int ExPedMagReset(void);
/* Waits for a swipe on the pad (its wait seconds x 1,000 ms; the terminal waits ten times that plus
 * a second, ESC on its keyboard ends it with PINPAD_ERR_ESC). On status 2 at most 37 bytes of the
 * track into out. */
int ExPedMagSwipe(int seconds, char *out);
/* As the swipe, sub-command 5: on status 7 two bytes of the answer into out; waits (seconds + 1) s. */
int ExPedReadMag(int seconds, char *out);
int VqPP_IccInit(int slot);
int VqPP_IccClose(int slot);

/* ---- the pad's contactless reader (0xF1): "low byte" results are the exchange's non-zero code,
 * else the pad's status, cut to their low byte; the others are returned whole ---- */
int ExPedPiccOpen(void);                /* whole */
int VqPP_PiccClose(void);               /* low byte */
int VqPP_PiccOpen(void);                /* VqPP_PiccClose, then the open: whole */
int VqPP_PiccSetup(uint8_t mode);       /* whole */
/* Detection: on status 0 the card type, the serial (at most 10 bytes), the CID and the 4-byte other
 * field (zeros when the answer's flag byte is 0). Each output may be NULL. Low byte. */
int VqPP_PiccDetect(uint8_t mode, uint8_t *typeOut, uint8_t *serialOut, uint8_t *cidOut, uint8_t *otherOut);
/* Detection as the terminal's reader reports a card: on status 0 serialOut (11 bytes) gets the
 * serial's length, then its bytes (at most 10), the rest zero. Low byte. */
int VqPP_PiccDetectSerial(uint8_t mode, uint8_t *serialOut);
/* One APDU: on status 0 the response's length, data (at most 512 bytes, at most what the answer
 * carries), SW1 and SW2. Low byte. */
int VqPP_PiccIsoCommand(uint8_t cid, const ApduCommand *command, ApduResponse *response);
/* As VqPP_PiccIsoCommand without SW1 and SW2. */
int _VqPP_PiccIsoCommand(uint8_t cid, const ApduCommand *command, ApduResponse *response);
/* Status 6 while the card stays in the field. Whole. */
int ExPedPiccRemove(uint8_t mode, uint8_t cid);
/* MIFARE Classic: key type 'a' or 'b', the 6-byte key, 10 bytes of the card serial. Low byte. */
int VqPP_M1Authority(uint8_t keyType, uint8_t block, const uint8_t *key, const uint8_t *serial);
/* The answer's data into out (16 bytes at most), whatever the status. Low byte. */
int VqPP_M1ReadBlock(uint8_t block, uint8_t *out);
/* The 16 bytes of data written whole. Low byte. */
int VqPP_M1WriteBlock(uint8_t block, const uint8_t *data);
/* A raw exchange: the answer's length into outLength, that many bytes into out (at most outMax,
 * at most what the answer carries), whatever the status. Low byte. */
int VqPP_PiccCmdExchange(int length, const uint8_t *data, int *outLength, uint8_t *out, int outMax);
/* The pad's signal for a detected card: a beep and LED 4 for 70 ms; the last LED command's result. */
int VqPP_NFCDetected(void);

/* ---- the pad's own event frames ---- */
/* One poll of the pad's event frames, under the link's lock (PINPAD_ERR_SHUT while the link is
 * shut, the port untouched): 255 when nothing arrived; the frame's negative unpack code; 1 for a
 * swipe (sub-command 5 with status 2, 3, 6 or 7); else the frame's status. A contactless detection
 * (status 0, command 179) fills the card type, the serial (at most 10 bytes), the CID and the
 * byte after the flag byte into otherOut. The frame stays in g_stExCmdInfo. */
int VQPinPadClessCheckEvent(uint8_t *typeOut, uint8_t *serialOut, uint8_t *cidOut, uint8_t *otherOut);
/* One stripe-reader event within 1 s into the cleared g_stExCmdInfo: PINPAD_ERR_SHUT, 255 for
 * nothing, else the unpack's result. */
int VQPinPadMagCheckEvent(void);

/* The reply readers of the event and contactless answers (no I/O, fuzzed). */
/* The detection answer of data (length bytes): the type, serial (serialMax bytes at most, the
 * count into *serialLength), CID, the flag byte and the four bytes from it (zeros beyond the data). */
typedef struct PadDetection {
    uint8_t type;
    uint8_t serialLength;
    uint8_t serial[10];
    uint8_t cid;
    uint8_t flag;
    uint8_t other[4];
} PadDetection;
void PadReadDetection(const uint8_t *data, int length, PadDetection *out);
/* The APDU answer of data: 0 with the response filled (its data cut to 512 bytes and to the answer),
 * -1 when the answer has no length field. */
int PadReadApduAnswer(const uint8_t *data, int length, int withStatusWords, ApduResponse *out);

/* ---- phone tokens through the pad ---- */
/* The wallet token through the pad's reader into out (600 bytes): the result codes of
 * VQManaNCFGetData (mpinpad/cless.h); SW2 of the answer is not checked. The removal wait runs on
 * the pad's timer (10 s), the prompt on the pad's screen. */
int VQPP_ManaNCFGetData(char *out);
/* The Rightel token through the pad: 0 with the token text in out, else 255 (the retry text on the
 * pad when the token request fails). */
int VQPP_RightelNCFGetData(char *out);
