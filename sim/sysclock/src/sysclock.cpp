// Clock calls of the simulated terminal (see sim/sysclock.h).
#include <errno.h>

#include "sim/client.h"
#include "sim/sysclock.h"

// Splits the nanosecond count by division and remainder: 1500000000 gives tv_sec 1 and tv_nsec
// 500000000. The clock is checked first, so an unknown clock together with a null ts reports
// EINVAL, not EFAULT.
extern "C" int plat_clock_gettime(clockid_t clock, struct timespec *ts) {
    int64_t ns;
    switch (clock) {
        case CLOCK_REALTIME: ns = sim::wall_ns(); break;
        case CLOCK_MONOTONIC: ns = sim::mono_ns(); break;
        case CLOCK_BOOTTIME: ns = sim::boot_ns(); break;
        default: errno = EINVAL; return -1;
    }
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    ts->tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts->tv_nsec = static_cast<long>(ns % 1000000000LL);
    return 0;
}

extern "C" void plat_sleep_ns(int64_t ns) { sim::sleep_ns(ns); }
