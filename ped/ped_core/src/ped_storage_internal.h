// Shared between the storage and the state code: the in-memory interval table and its lock.
#pragma once

#include <mutex>

#include "ped_core/ped_formats.h"

namespace ped_internal {
extern std::mutex g_interval_lock;
extern PinIntervalTable g_interval;
extern bool g_interval_loaded;
// Writes the table (CRC, encipher, first 184 bytes at 200); the caller holds the lock.
int SavePinIntervalLocked();
// Drops this run's boot-clock stamps (the table is loaded again).
void ForgetBootStamps();
}  // namespace ped_internal
