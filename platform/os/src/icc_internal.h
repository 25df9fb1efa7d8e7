// Shared between the smart-card sources of this folder.
#pragma once

#include <mutex>

// The lock of a slot (table index), held across one whole operation on it.
std::recursive_mutex &icc_slot_lock(int index);
