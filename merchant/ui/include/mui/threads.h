/* The threads beside the main loop: a one-shot status-bar refresh, the periodic status bar and the
 * power-event loop that follows the power manager's screen-saver notices. Each starter returns the
 * thread-creation result (0 on success); the threads are detached and live until the process
 * ends. */
#pragma once

int FN_Run_StatusBarThreadSingle(void);
int FN_Run_StatusBarThread(void);
int FN_Run_PmGetEventThread(void);

/* The power-event loop: one pass (below), then 1 s of sleep, for ever. */
void checkPowerMode(void);
/* One pass of it: the next power event; 3 (screen saver entered) sets the SSP1126 reconnect and
 * reopen flags and g_ucScreenSaverFlag and dims the screen (VqScrIdleAuto(1, 0)); 4 (left) clears
 * g_ucScreenSaverFlag and restores the brightness (VqScrIdleAuto(1, 1)). Returns the event. */
int checkPowerModePass(void);
