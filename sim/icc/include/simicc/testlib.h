// Test helpers for the simulated card reader of a simtest::Terminal.
#pragma once

#include <string>

#include "os/icc.h"
#include "simtest/terminal.h"

namespace simicc {

// Writes the card script into the root and inserts it into slot (0, or 2..5).
void insert_card(simtest::Terminal &t, int slot, const std::string &script);
void remove_card(simtest::Terminal &t, int slot);
std::string transcript(simtest::Terminal &t, int slot, bool clear = true);
IccParams slot_params(simtest::Terminal &t, int slot);
int violations(simtest::Terminal &t);

}  // namespace simicc
