// The monotonic clock and sleeps of the GUI thread's platform glue. On a PC they run on the
// simulated terminal's clock, so tests can freeze, step or speed it up.
#pragma once

#include <stdint.h>

#ifdef QEL_SIM
#include "sim/client.h"
inline int64_t qel_mono_ms() { return sim::mono_ns() / 1000000; }
inline void qel_sleep_ms(int ms) { sim::sleep_ns((int64_t)ms * 1000000); }
#else
#include <time.h>
inline int64_t qel_mono_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
inline void qel_sleep_ms(int ms) {
    timespec t{ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}
#endif
