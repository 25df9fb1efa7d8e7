/* The terminal tools of the settings menus: the change-terminal wipe, the host echo and the bare
 * connection test, the device-information screen and the configuration refresh. Main thread,
 * except the echo that the cash register orders (its listener thread, under the UI lock). */
#pragma once

#include <stdint.h>

#include <atomic>

/* 1 while the echo in progress was ordered by an SSP1126 cash register (protocol 4). */
extern std::atomic<uint8_t> ucSspFlag;

/* "Change Terminal": refused with "General Failure" while a reversal or an advice is still owed;
 * then the merchant password, the supervisor PIN and "Changes Save?"; on OK every configuration
 * and data file goes and the terminal restarts (never returns then). 0 otherwise. */
int fnEXTerm(int parameter);
/* The deletion of the wipe on its own: the legacy names, the data files, the side files of the
 * data files ("<name>.redo", "<name>.new", "<name>.tmp") and "XCODE.DAT". A missing file is
 * skipped; a failed deletion does not stop the rest. */
void fnEXTerm_DeleteFiles(void);

/* The echo test: 0 after an answer was judged, 255 when the link did not open. */
int frmEchoTest_Send(int parameter);
/* One echo exchange: 0 answer "00", 1 "14", 3 "30", 2 any other answer, 255 no answer. */
int frmEchoTest_GetEchoResult(void);
/* The outcome of frmEchoTest_GetEchoResult as the two-character code the register receives. */
const char *frmEchoTest_Code(int result);
/* The bare connection test: the link brought up and down, the outcome shown. */
int ConnectionTest(int parameter);

/* The device-information screen (drawn; the menu's keys or the idle time-out replace it). */
int fnShowSerial(int parameter);
/* The configuration download from the switch, then the menus rebuilt. */
int fnMorvelConfig(int parameter);
