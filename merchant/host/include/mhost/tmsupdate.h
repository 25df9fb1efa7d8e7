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

/* The management library's three calls used by the load. They are the library's own; a test puts
 * a double here (the calls of the last load are then the double's). */
typedef struct TmsLoadCalls {
    int (*setStyle)(void *canvas);
    int (*remoteLoad)(struct TmsConnectParams *params);
    int (*loadedTaskNum)(void);
} TmsLoadCalls;
extern TmsLoadCalls g_TmsLoadCalls;

/* 1 when no reversal and no advice is left pending (after trying to send them), else 0. */
int checkTMSPossibility(void);
/* The next try of sTmsData on a page, as a Solar Hijri date and time; the page's result. */
int fnTMS_ShowNextUpdateTime(void);
/* The remote software update (manual 0: the scheduled one inside its window, after asking the
 * cashier; 1: at once). 0 when nothing was loaded, or the cashier postponed or cancelled it; a
 * successful load reports to the switch and restarts the terminal. Otherwise the library's
 * failure code (the task number when that is negative), after the next try was set. */
int fnTMS_Download(int manual);
/* The merchant menu's "TMS Update": the supervisor PIN, then fnTMS_Download(1). */
int fnTmsUpdate(int unused);

#ifdef __cplusplus
}
#endif
