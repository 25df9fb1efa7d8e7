/* The charge flows' test controls (merchant/charge): no stand-in is left. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

/* ---- test controls ---- */
namespace standin_charge {
void reset();
}  // namespace standin_charge
