/* The system's reboot and power-off requests of the power manager. On the terminal they end the
 * system; on the simulated terminal the hub records them ("simctl power", "simctl events") and
 * may refuse them, and the calling program goes on. */
#ifndef PLATFORM_OS_SYSREQ_H
#define PLATFORM_OS_SYSREQ_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the request was accepted, else the refusal code. */
int OsSysReboot(void);
int OsSysPowerOff(void);
/* Flushes the file systems (sync(2) on the terminal; recorded on the simulated terminal). */
void OsSysSync(void);
/* After an accepted power-off: waits for the terminal to go down (on the simulated terminal the
 * program ends with the power-off status). Never returns. */
void OsSysAwaitPowerOff(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
