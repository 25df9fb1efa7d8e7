// Call points whose full behaviour comes with later parts of the library (docs/qel.md lists
// them). Each keeps its final signature; the bodies here are the interim ones.
#include <cstdio>

#include "qel_priv.h"

extern "C" {

// Interim HID keypad probe: finds nothing.
int qel_hid_keypad_sources(void) { return 0; }

}  // extern "C"
