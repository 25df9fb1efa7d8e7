/* The remote update's schedule arithmetic and the texts of the management library's results. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct TmsConnectParams;
/* The connection block of the management library (null when none), owned here. */
extern struct TmsConnectParams *TmsCommParam;
/* Builds the block for merchant link type 1 (LAN), 2 (dial-up), 5 (GPRS) or 6 (Wi-Fi); any other
 * type gets only the common part. The previous block is released first. Every text is the
 * block's own and writable, at least 16 bytes (an empty host for an unknown APN, never null). */
void fnTMS_FillConnectionParam(int type);
/* Releases the block and its texts, the secret ones (pass phrase, password, SIM PIN) wiped
 * first; nothing when there is none. */
void fnTMS_FreeConnPara(void);

/* The receipt report: while sTmsData byte 51 is 1, "100100" with the update identifier in field
 * 48; a MAC-checked answer clears bytes 51 and 52 (saved). The result report: byte 50, "100101",
 * clears 50 and 53. Each ends with the idle screen while its byte was set; 1 when answered. */
int SendTMSReciveInformation(void);
int SendTMSResult(void);

/* The digits of text (each character & 0x0F) up to length or the first NUL, as a number. */
double asc_to_double(const char *text, int length);
/* Six BCD bytes YY MM DD hh mm ss as the number YYMMDDhhmmss (orders date-times of a century). */
double DateTimeToDouble(const unsigned char bcd[6]);
/* The next download try inside the window of sTmsData (limit: authorisation byte 273): 1 set,
 * 0 no further try (nothing written when no attempt is left; a try 10 minutes past a window
 * nearly over is still written). The record is saved when written. */
int fnTMS_CalNextUpdateTime(void);
/* Attempts past the limit: no more tries. Saved. */
void fnTMS_FullyCancelUpdate(void);
/* The text of a library result in the terminal's language, at most 39 bytes and a NUL, into a
 * 40-byte destination: any code, and the negative codes only. */
void getTMSErrorMessage(int code, char *dest);
void getTMSNegativeErrorMessage(int code, char *dest);

#ifdef __cplusplus
}
#endif
