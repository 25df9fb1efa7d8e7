/* The merchant program: start-up, start-up loading of the data files and the main loop. */
#pragma once

#include <stdint.h>

#include "core/records.h"
#include "mdevice/vqwifi.h"
#include "mhost/purchasevars.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start-up loading ---- */

/* Loads the files of the configuration download, the signed configuration file and the logos.
 * 0 when every mandatory file was read, -1 when any failed (every step still runs). */
int LoadConfigFiles(void);
/* Loads the terminal's own files. 0, or -1 when the application information or the terminal
 * configuration (with a terminal identifier) is missing. */
int LoadSysFile(void);
/* Folds the two payment-service groups of the bill service into one group placed last; the
 * group kept and its services carry the same identifier. Always 0. */
int brindleProcess(void);

/* The saved Wi-Fi networks (F32.DAT, at most 3): stWifiNetworks of mdevice/vqwifi.h. */
extern int wifiNetworkCount;
/* The bill service identifiers (F29.DAT, 44-byte records, at most 30). */
extern int BrindleCount;
extern unsigned char brindleArray[30 * 44];

/* ---- start-up and main loop ---- */

/* 1 when the terminal is a W245 with an empty battery and was ordered off, else 0. */
int Check_W245_Battery(void);
/* Points MifareConfig and JG_MifareConfig at the program's two card records, both zeroed (the
 * keys are loaded later by VqIccInit). */
void CardRecords_Init(void);
/* Advices on or off by the acquirer id (configuration bytes 626-637): off for "621986", on for
 * the main acquirer's ids, unchanged for any other. */
void Startup_SetFlagShaparak(void);
/* The start-up sequence up to the first idle screen (everything main does before its loop). */
void MerchantStartUp(void);
/* One main-loop step. */
void ProcessBIdle(void);

#ifdef __cplusplus
}
#endif
