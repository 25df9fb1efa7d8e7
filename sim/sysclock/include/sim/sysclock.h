// The platform's clock calls as the simulated terminal gives them: clock_gettime(2) and a
// nanosleep on the terminal's clocks. CLOCK_REALTIME is the terminal's wall clock (the hub's
// offset applied), CLOCK_MONOTONIC its monotonic clock and CLOCK_BOOTTIME the time since the
// simulated boot; all follow "simctl time rate/freeze/step". Without a hub they are the PC's.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// clock_gettime(2) for CLOCK_REALTIME, CLOCK_MONOTONIC and CLOCK_BOOTTIME; -1 (EINVAL) otherwise.
int plat_clock_gettime(clockid_t clock, struct timespec *ts);
// Sleeps until the terminal's monotonic clock has advanced by ns.
void plat_sleep_ns(int64_t ns);

#ifdef __cplusplus
}
#endif
