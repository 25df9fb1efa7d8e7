/* Signals to other processes of the terminal (the power manager freezes user processes during a
 * battery-watched sleep). On the simulated terminal every call is recorded, and only processes
 * started under the same terminal root receive the signal. */
#ifndef PLATFORM_OS_PROC_H
#define PLATFORM_OS_PROC_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* kill(2): 0, or -1 with errno set. */
int OsSignalProcess(pid_t pid, int sig);

#ifdef __cplusplus
}
#endif

#endif
