// The monotonic clock and sleeps of the GUI thread's platform glue: the platform's clock port, so
// that on a PC tests can freeze, step or speed up the simulated terminal's clock.
#pragma once

#include <stdint.h>

#include "syscore/plat.h"

inline int64_t qel_mono_ms() { return plat_mono_ns() / 1000000; }
inline void qel_sleep_ms(int ms) { plat_sleep_ns((int64_t)ms * 1000000); }
