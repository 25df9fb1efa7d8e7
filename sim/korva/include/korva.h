/* The platform OS-service library (the Os* calls), as the simulated terminal provides it.
 *
 * Each facility's calls are added by the work that needs them; this file holds time, power and a
 * few services every program uses. All calls have C linkage. */
#ifndef KORVA_H
#define KORVA_H

#include <stdint.h>

#include "korva_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- timers and clock ---- */

/* The platform timer state: three 32-bit words, opaque to callers. */
typedef struct {
    uint32_t uiStart;   /* monotonic milliseconds when started */
    uint32_t uiTimeout; /* milliseconds */
    uint32_t uiState;   /* non-zero once started */
} ST_TIMER;

typedef struct {
    int iYear; /* four digits */
    int iMonth;
    int iDay;
    int iHour;
    int iMinute;
    int iSecond;
    int iDayOfWeek; /* 0 Sunday .. 6 Saturday; ignored by OsSetTime */
} ST_TIME;

/* Starts timer to expire after ms milliseconds. 0, or -1003 for a null timer. */
int OsTimerSet(ST_TIMER *timer, uint32_t ms);
/* Remaining milliseconds; -1003 once expired, never started, or null. */
int32_t OsTimerCheck(const ST_TIMER *timer);
/* Sleeps ms milliseconds of the terminal's clock. */
void OsSleep(uint32_t ms);
/* Milliseconds since an arbitrary start (monotonic, wraps after 49.7 days). */
uint32_t OsGetTickCount(void);
void OsGetTime(ST_TIME *t);
/* 0, or non-zero when refused: -1003 for a null or invalid date, -1014 when no clock service. */
int OsSetTime(const ST_TIME *t);

/* ---- sound, lights, battery, power ---- */

/* Beeps with tone (1..7) for duration_ms. 0, or -1003 for a bad tone or duration. */
int OsBeep(int tone, int duration_ms);
/* Keypad back light: 0 off, 1 on. */
int OsKbBacklight(int on);
/* Screen back light, 0 (off) .. 10. */
int OsScrBrightness(int level);
/* 0 empty .. 4 full, 5 charging, 6 charged, 7 no battery, 9 direct charge without battery. */
int OsCheckBattery(void);
/* Power off / reboot the terminal. On acceptance the call does not return; otherwise the
 * platform's refusal code. */
int OsPowerOff(void);
int OsReboot(void);
/* Power-manager permission requests: 0 forbid sleep, 1 allow sleep, 2 forbid screen saver,
 * 3 allow screen saver, 4 forbid power-key power-off, 5 allow it. */
int OsPmRequest(int request);
/* 0 wake / stay awake, 1 sleep. */
int OsSysSleepEx(int mode);
/* The next power-manager broadcast since this process last asked (3 screen saver started,
 * 4 screen saver ended), waiting up to timeout_ms; 0 when there is none. */
int OsPmGetEvent(int timeout_ms);

/* ---- services ---- */

/* len random bytes from the kernel's random source. 0, or -1003. */
int OsGetRandom(unsigned char *buf, int len);
/* Converts in_len bytes of in from one code page to another ("cp1256", "UTF-8", "UNICODE" =
 * UTF-16 little-endian without a byte-order mark, "GBK", ...). Writes at most out_len bytes and a
 * NUL when there is room. Returns the number of bytes written, -1003 for a bad argument or an
 * unknown code page, -1009 when the output does not fit, -1013 for input that does not convert. */
int OsCodeConvert(const char *from_code, const char *to_code, const char *in, int in_len, char *out,
                  int out_len);
/* One 8-byte block. key_len 8: single DES, mode 0 deciphers and any other mode enciphers. Any other
 * length of at least 16: triple DES, K1 K2 K3 for 24 and K1 K2 K1 (the first 16 bytes) otherwise;
 * mode 1 enciphers E(K1) D(K2) E(K3), 0 deciphers D(K3) E(K2) D(K1), other modes do nothing.
 * Null pointers and shorter keys do nothing. */
void OsDES(const unsigned char *in, unsigned char *out, const unsigned char *key, int key_len,
           int mode);
/* One-shot digest: mode 1 SHA-1, 224, 256, 384, 512 SHA-2. Other modes write nothing. */
void OsSHA(int mode, const void *data, int len, unsigned char *digest);
/* A new RSA key pair of bits bits (a multiple of 8, 512 to 4,096) with the public exponent given
 * in public_exponent_len big-endian bytes: the modulus and the private exponent, bits/8 bytes
 * each, right-aligned big-endian. 0; -1003 for a null pointer or a size outside that range; -1
 * when the pair cannot be made (an even or too small exponent among others). */
int OsRSAKeyGen(unsigned char *modulus, unsigned char *private_exponent, int bits,
                const unsigned char *public_exponent, int public_exponent_len);
/* out = in ^ exponent mod modulus, in and out blocks of modulus_len bytes, big-endian, no padding.
 * 0; -1003 for a null pointer, a zero length, a modulus or exponent above 512 bytes, an input not
 * below the modulus or a failure of the arithmetic; -2400 when the modulus is shorter than the
 * exponent. */
int OsRSA(const unsigned char *modulus, int modulus_len, const unsigned char *exponent,
          int exponent_len, const unsigned char *in, unsigned char *out);

/* ---- serial ports ---- */

/* Ports: 0 RS-232, 1 and 3 the shared UART (connector 1 or 3), 11 USB device, 12 USB host,
 * 13 the USB barcode reader; 2 is not supported (-1004), other numbers give -1003.
 * Attribute texts: "baud,data bits,parity,stop bits", such as "115200,8,n,1"; ports 11 to 13 may
 * be opened without one (115200 8N1). Results: 0, -1003 bad argument, -1004 not supported,
 * -1005 the device cannot be opened, -1006 not open, -1013 transfer error. */
int OsPortOpen(int port, const char *attr);
int OsPortClose(int port);
/* Discards pending input and output: 0, -1003 or -1006. */
int OsPortReset(int port);
/* Sends len bytes (at most 8,192): 0 when all were written, or a code. */
int OsPortSend(int port, const void *data, int len);
/* Receives up to len bytes; timeout_ms (0..25,500, 1..99 counts as 100) bounds the silence
 * between bytes. The number of bytes received (0 when none came), or a code. Length 0 discards
 * pending input. */
int OsPortRecv(int port, void *buf, int len, int timeout_ms);

/* ---- smart card (os/icc.h) ---- */

/* Opens a slot (0 user card, 2..5 SAM 1..4): 0 or a code. */
int icc_slot_open(int slot);
/* 0 when a card is in the open slot; -2800 none, -1006 the slot is not open, or another code. */
int OsIccDetect(int slot);
/* Powers the card off and closes the slot: 0 or a code. */
int OsIccClose(int slot);


/* ---- system properties ---- */

/* Writes the property's value and a NUL (at most 92 bytes) to out; its length, 0 when the
 * property is absent or empty (or an argument is missing). */
int OsRegGetValue(const char *name, char *out);
/* 0; -1003 for a missing argument, a name over 31 or a value over 91 characters; -1014 when the
 * property service refuses or does not answer. */
int OsRegSetValue(const char *name, const char *value);

/* ---- magnetic-stripe reader ---- */

/* One track as the reader delivers it. */
typedef struct {
    uint8_t aucData[256];
    uint32_t uiLen;  /* bytes of data */
    int32_t iStatus; /* 0 read, else not read */
} ST_MSR_TRACK;
#ifdef __cplusplus
static_assert(sizeof(ST_MSR_TRACK) == 264, "a track record is 264 bytes");
#else
_Static_assert(sizeof(ST_MSR_TRACK) == 264, "a track record is 264 bytes");
#endif

/* 0; -1005 when the reader cannot be opened. */
int OsMsrOpen(void);
int OsMsrClose(void);
/* Drops a waiting swipe: 0. */
int OsMsrReset(void);
/* 1 while an unread swipe waits, else 0. Reads the shared page only. */
int OsMsrSwiped(void);
/* Fills the three records and consumes the swipe: 0; -1006 reader not open; -1003 a missing
 * record; ERR_MSR_NO_SWIPE when no swipe waits. */
int OsMsrRead(ST_MSR_TRACK *track1, ST_MSR_TRACK *track2, ST_MSR_TRACK *track3);

/* ---- base, log, screen and optional packages ---- */

/* 0 when the terminal sits on a base, else a negative code. */
int OsBaseCheck(void);
/* Opens the link to the base: 0, or a failure code. */
int OsBaseOpen(void);
/* Closes the link to the base: 0. */
int OsBaseClose(void);
/* The base's factory value of key ("ro.fac.eth", "ro.fac.wifi", "ro.fac.radio", ...) into answer
 * (64 bytes, NUL-terminated): 0 or more, negative when there is no base or no such key. */
int OsGetBaseInfo(const char *key, char *answer);
/* One line into the main log buffer with the tag of OsLogSetTag; level 0..4 (verbose..error). */
void OsLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void OsLogSetTag(const char *tag);
/* Width and height of the screen in pixels: 0, or -1003 for null pointers. */
int OsScrGetSize(int *width, int *height);

/* One installed optional package: name text at 0, version text at 64. */
typedef struct {
    char szName[64];
    char szVersion[32];
} ST_OPT_INFO;
/* Fills at most max records; the count, or -1003 for a bad argument. */
int OsGetOptInfo(ST_OPT_INFO *info, int max);

/* Fills up to max 128-byte names (NUL-padded) of the regular files in "/data/opt/fonts/",
 * sorted; returns the count (0 for none), -1003 for a null list or a negative max. */
int OsEnumFont(char (*names)[128], int max);

/* The thermal printer (printer 0). A page is a picture 384 dots wide, filled downwards from a
 * write position; OsPrnStart prints it. */
int OsPrnOpen(int printer, const char *target); /* 0, or -1005 when it cannot be opened */
int OsPrnClose(void);                           /* an unprinted page is discarded */
int OsPrnReset(void);                           /* empties the page, resets the settings */
int OsPrnCheck(void); /* 0 ready, -1006 not open, -3702 paper out, -1024 low battery, ... */
int OsPrnFeed(int rows);       /* moves the write position; negative pulls back (not past the top) */
int OsPrnSetIndent(int dots);  /* 0..383, else -1003 */
/* A printer image: byte 0 the rows (1..255, else -1003), then per row a big-endian 16-bit length
 * and that many bytes, 8 dots a byte, most significant first, 1 black; placed at the indent and
 * clipped at dot 383. */
int OsPrnPutImage(const unsigned char *image);
int OsPrnPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int OsPrnSetFont(int handle);  /* a handle of OsOpenFont, else -1008 (-1003 a negative one) */
/* Cell width and height of ASCII text, then of the other characters. */
int OsPrnSelectFontSize(int ascii_w, int ascii_h, int other_w, int other_h);
int OsPrnSetReversal(int on);
int OsPrnStart(void);          /* prints the page: 0, or -3702 (paper out, nothing printed) */
int OsOpenFont(const char *name); /* a name of OsEnumFont's list: a handle >= 0, else -1008 */
int OsCloseFont(int handle);

/* The contactless reader (ISO/IEC 14443 A and B, MIFARE Classic). Every answer buffer is filled
 * with the answer's bytes followed by a zero byte; an answer may hold zero bytes itself (a UID of
 * 12 00 34 56), so its length comes from the protocol: ATQA 2 bytes, UID 4, 7 or 10 by the size
 * bits of ATQA byte 0, SAK 1, ATS its first byte, ATQB 12, ATTRIB answer 1. */
typedef struct {
    uint8_t Command[4]; /* CLA, INS, P1, P2 */
    uint16_t Lc;
    uint8_t DataIn[512];
    uint16_t Le;
} PICC_APDU_SEND;
typedef struct {
    uint16_t LenOut;
    uint8_t DataOut[512];
    uint8_t SWA;
    uint8_t SWB;
} PICC_APDU_RESP;
/* The reader's tuning values, one byte each. */
typedef struct {
    uint8_t a_conduct;     /* type A carrier level */
    uint8_t b_modulate;    /* type B modulation depth */
    uint8_t card_buffer;   /* frame size the reader announces (FSDI) */
    uint8_t retry_limit;   /* time-out retries */
    uint8_t type_check;    /* reject a card of the other type */
    uint8_t a_threshold;   /* receiver threshold, type A */
    uint8_t b_threshold;   /* receiver threshold, type B */
    uint8_t a_gain;        /* receiver gain, type A */
    uint8_t b_gain;        /* receiver gain, type B */
    uint8_t f_modulate;    /* FeliCa modulation depth */
    uint8_t f_threshold;   /* receiver threshold, FeliCa */
    uint8_t wait_ext;      /* frame waiting time extension */
} OS_PICC_PARAM;
#ifdef __cplusplus
static_assert(sizeof(PICC_APDU_SEND) == 520, "PICC_APDU_SEND is 520 bytes");
static_assert(sizeof(PICC_APDU_RESP) == 516, "PICC_APDU_RESP is 516 bytes");
static_assert(sizeof(OS_PICC_PARAM) == 12, "OS_PICC_PARAM is 12 bytes");
#endif
int OsPiccOpen(void);  /* switches the field on: 0 */
int OsPiccClose(void); /* switches it off; -2952 when not open */
/* Looks for one card: its type 'A' or 'B' and its ATQA (2 bytes) or ATQB (12 bytes). -2953 none,
 * -2954 two or more. */
int OsPiccPoll(char *type, unsigned char *atq);
int iso14443_3b_req(void); /* type B request: 0 when a type B card answers, else -2953 */
/* Anticollision and selection of the polled card: its UID (type B: the 4-byte PUPI) and SAK. */
int OsPiccAntiSel(char type, unsigned char atq0, unsigned char *serial, unsigned char *sak);
/* Activation of the selected card (ISO 14443-4): type A the ATS, type B the ATTRIB answer. */
int OsPiccActive(unsigned char *ats);
int OsPiccIsoCommand(int cid, const PICC_APDU_SEND *request, PICC_APDU_RESP *response);
/* 'R': 0 once the card has left the field, -2901 while it stays; 'H' halts it; 'E' ends the
 * ISO 14443-4 session (deselect). */
int OsPiccRemove(char mode, unsigned char cid);
int OsPiccGetParam(OS_PICC_PARAM *param);
int OsPiccSetParam(const OS_PICC_PARAM *param);
int OsPiccInitFelica(unsigned char rate, unsigned char polarity);
/* A raw frame to the card and its answer (recv holds at least 512 bytes); -2910 no answer. */
int OsPiccTransfer(const unsigned char *send, int send_len, unsigned char *recv, int *recv_len);
int OsPiccResetCarrier(void); /* carrier off and on: every card back to idle */
/* MIFARE Classic: authenticates the sector of block with key type 'A' or 'B' and the 6-byte key
 * for the card of the 4-byte serial. */
int OsMifareAuthority(const unsigned char *serial, unsigned char block, char key_type,
                      const unsigned char *key);
/* 'R' read, 'W' write (16 bytes of data); '+', '-' the block's value by the 4-byte little-endian
 * value, '>' the block's value as it is, each stored into target (a block of the same sector). */
int OsMifareOperate(char op, unsigned char block, unsigned char *data, unsigned char target);

#ifdef __cplusplus
}
#endif

#endif
