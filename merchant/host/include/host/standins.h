/* Stand-ins for neighbours of the host-message core that have not landed yet: the records and
 * writers of the application core, the device layer's clock, the connection manager's current
 * link and the application globals. Each has the name and meaning of the real one and is deleted
 * (with its definition in src/standins.cpp) when its owner lands. */
#ifndef HOST_STANDINS_H
#define HOST_STANDINS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Application core: the records read by the unpacker, as raw bytes at their stored offsets. */
typedef struct { unsigned char bytes[772]; } TerminalConfig;          /* F2.DAT */
typedef struct { unsigned char bytes[477]; } PosAuthorization;        /* F5.DAT */
typedef struct { unsigned char bytes[120]; } TerminalAccountRecord;   /* F18.DAT */
typedef struct { unsigned char bytes[40]; } AccountValidationRecord;  /* F19.DAT */
typedef struct { unsigned char bytes[71]; } TmsUpdateState;           /* F15.DAT */

#ifdef __cplusplus
static_assert(sizeof(TerminalConfig) == 772, "F2.DAT record");
static_assert(sizeof(PosAuthorization) == 477, "F5.DAT record");
static_assert(sizeof(TerminalAccountRecord) == 120, "F18.DAT record");
static_assert(sizeof(AccountValidationRecord) == 40, "F19.DAT record");
static_assert(sizeof(TmsUpdateState) == 71, "F15.DAT record");
#endif

typedef struct {
    TerminalAccountRecord *accounts;
    int32_t accountCount;
    AccountValidationRecord validation;
} GlobalVars;

extern TerminalConfig _TermConfig;
extern PosAuthorization _PosAuth;
extern GlobalVars g_sGlVars;
extern TmsUpdateState sTmsData;
extern int32_t PosState;
extern int32_t KeyState;
extern unsigned char _TerminalLanguage;
/* Device layer: 1 on models with terminal management. */
extern unsigned char g_ucTmsCapability;
/* Connection manager: the link in use (1 LAN); -1 before any link. */
extern int CurrentConnectionType;

/* Data-file writers (files under "/data", through the terminal root). 1 done, 0 failed. */
int fileMng_UpdateTermAccountsInfo(TerminalAccountRecord *records, int count);
int fileMng_UpdateTermAccountsValidationInfo(AccountValidationRecord *record);
int fileMng_RemoveTmsData(void);
int fileMng_UpdateTmsData(TmsUpdateState *record);

/* Shared utilities. */
typedef struct {
    char text[301];
    int len;
} StrSplitItem;
/* Splits text at every separator into at most max_items items of up to 300 characters (further
 * parts are ignored). Returns -1 for an empty text, else the number of parts (separators + 1). */
int Str_Split(StrSplitItem *items, int max_items, const char *text, char separator);
/* calendar 0: Solar Hijri (year mod 33 in {1,5,9,13,17,22,26,30}); 1: Gregorian. */
int IsLeapYear(int year, int calendar);

/* Device layer: the clock as six BCD bytes YY MM DD hh mm ss. */
void VqGetTime(unsigned char out[6]);

#ifdef __cplusplus
}
#endif

#endif
