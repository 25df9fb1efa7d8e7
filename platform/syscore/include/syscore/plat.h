/* The platform's ports: the facilities below the product that differ between the terminal and
 * the simulated terminal on a PC. Each is one plain C function; which implementation a program
 * gets is decided when it is linked:
 *   - platform_device (platform/syscore/device): the terminal's own system calls on the real paths;
 *   - simplatform (sim/port): the simulated terminal (the hub's clock, its scripted answers, the
 *     call log).
 * A program links exactly one of them (term_platform picks it for the configuration); both define
 * every name below, so two on one link line fail with a duplicate definition.
 *
 * The clock, random and call-log ports are on hot paths: no allocation, no virtual dispatch. */
#ifndef SYSCORE_PLAT_H
#define SYSCORE_PLAT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* clock_gettime(2) for CLOCK_REALTIME, CLOCK_MONOTONIC and CLOCK_BOOTTIME; -1 (EINVAL) otherwise. */
int plat_clock_gettime(clockid_t clock, struct timespec *ts);
/* Sleeps until the monotonic clock has advanced by ns. */
void plat_sleep_ns(int64_t ns);
/* The monotonic clock in nanoseconds. */
int64_t plat_mono_ns(void);

/* getrandom(2): the number of bytes written, or -1 with errno set. */
ssize_t plat_getrandom(void *buf, size_t len, unsigned int flags);

/* The call log of platform calls: one line per call on the simulated terminal, nothing on the
 * terminal. hot marks calls polled in tight loops. */
void plat_calllog(const char *name, long result, const char *argfmt, ...)
    __attribute__((format(printf, 3, 4)));
void plat_calllog_hot(const char *name, long result, const char *argfmt, ...)
    __attribute__((format(printf, 3, 4)));

/* After an accepted reboot: a mark taken before the request, then the wait for the terminal to
 * go down (the process ends; it never returns). */
int64_t plat_reboot_mark(void);
void plat_await_reboot(int64_t mark) __attribute__((noreturn));

/* The kernel's device events: a socket that receives them (-1 on failure; room for a plug's burst
 * of events), one message without waiting, and the socket's release. plat_uevent_recv answers the
 * message's length (a NUL follows it in buf, which holds max + 1 bytes), PLAT_UEVENT_NOTHING when
 * none waits (or the socket failed), PLAT_UEVENT_SKIPPED for a message that does not count (its
 * sender is not the kernel: read on) and PLAT_UEVENT_OVERFLOW when the queue overflowed and
 * messages were lost. */
#define PLAT_UEVENT_NOTHING (-1)
#define PLAT_UEVENT_SKIPPED (-2)
#define PLAT_UEVENT_OVERFLOW (-3)
#define PLAT_UEVENT_RCVBUF (256 * 1024)
int plat_uevent_open(void);
ssize_t plat_uevent_recv(int fd, char *buf, size_t max);
void plat_uevent_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
