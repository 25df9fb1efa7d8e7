// The monotonic clock in milliseconds (the platform's clock port). The identity calls themselves
// are the platform's: platform/os/device on the terminal, sim/port on a PC.
#include "platform_os/os_ident.h"

#include "syscore/plat.h"

extern "C" uint64_t OsMonotonicMs(void) { return static_cast<uint64_t>(plat_mono_ns() / 1000000); }
