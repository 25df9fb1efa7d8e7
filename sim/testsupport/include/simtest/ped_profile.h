// PED terminal profiles: the model properties, the screen and the PED device-switch files of one
// terminal family, for tests of the daemon's screens.
//
//   simtest::applyPedProfile(term, "keypad");   // V592 with a keypad and a PED LCD
#pragma once

#include <string>

#include "simtest/terminal.h"

namespace simtest {

// "W225" (480x800; "W225-land" 800x480), "R34", "RK71", "keypad", "keypad-nolcd". Sets
// "ro.fac.mach", "ro.fac.keybroad", "ro.fac.touchscreen", the screen model (32 bpp unless bpp is
// given) and creates the switch files the family has, reading "0"; removes the others; copies the
// factory keypad images (sim/pedimages) into the root. false for an unknown profile.
bool applyPedProfile(Terminal &term, const std::string &profile, int bpp = 32);

}  // namespace simtest
