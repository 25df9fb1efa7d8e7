// The platform's clock calls as the simulated terminal gives them: clock_gettime(2) and a
// nanosleep on the terminal's clocks. CLOCK_REALTIME is the terminal's wall clock (the hub's
// offset applied), CLOCK_MONOTONIC its monotonic clock and CLOCK_BOOTTIME the time since the
// simulated boot; all follow "simctl time rate/freeze/step". Without a hub they are the PC's.
#pragma once

// The calls themselves are the platform's clock ports (syscore/plat.h); this library is their
// simulated implementation.
#include "syscore/plat.h"
