/* The power and restart prompts of the PED screen (the restart and power-off questions, the
 * low-battery, security-restart and region-lock countdowns) and the screen saver. Every screen
 * here holds the screen mutex (PedScrLock) while it is open. */
#ifndef PED_CORE_PED_PROMPT_H
#define PED_CORE_PED_PROMPT_H

#include "qel/qel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0: shut down (the count ran out or ENTER was waiting); -1: external power came back. */
int vPedShowLowBatteryShutdown(void);
/* Counts seconds down to 0; 0. The caller restarts the terminal. */
int vPedShowSecureReboot(int seconds);
/* Counts 60 s down, flushes the file systems and powers the terminal off; does not return. */
void vPedShowRegionLock(void);
/* 0: restart / power off; -1: not. */
int iPedConfirmReboot(void);
int iPedConfirmPowerOff(void);
/* 1 ENTER, 2 CANCEL, 0 ENTER in enter-only mode, -1 no question or no dialog. canvas null: the
 * PED screen's canvas. */
int s_ConfirmDialog(QelCanvas *canvas, int enterOnly, const char *question, const char *first,
                    const char *second);
/* White text on black, 3 s; 0, or -1 without text. */
int s_ShowShutdownText(const char *text);

/* The screen saver: its state's set-up, the thread's body and the switch (0). */
void s_ScreenSaverSyncInit(void);
void *s_PedScreenSaver(void *arg);
int vPedScreenSaverEnable(int on);
/* A screen that must be shown while the saver stays enabled: on 1 the saver closes its screen (if
 * it draws) and waits; on 0 it may draw again. Calls nest. */
void PedScreenSaverHoldOff(int on);
/* Tests: frames drawn since start-up, and whether the saver holds the screen now. */
unsigned PedScreenSaverFrames(void);
int PedScreenSaverDrawing(void);
/* Frame k's colour number of cell (column c, row r), 0..5. */
int PedScreenSaverCellColor(int c, int r, unsigned k);

#ifdef __cplusplus
}
#endif

#endif
