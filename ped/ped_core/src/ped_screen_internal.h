// Calls between the screen layer, the soft keypad and PIN entry.
#pragma once

#include "qel/qel.h"

namespace ped_screen_internal {

// Sets the value of "QEL_BUTTON_DOWN_ACTION" (the variable itself is added to the environment
// once, before the UI library first opens, and never again).
void SetButtonDownAction(const char *value);

// ScrInit's last step: the soft-keypad images and colour (-1015 on terminals that are not
// touch-only).
int KeypadInitForScreen();
// ScrExit's first step: frees the keypad images and removes the custom icon directory.
void KeypadExit();

}  // namespace ped_screen_internal

namespace ped_screen_internal {

// 1 when PIN entry has a PED input: a PED keypad (not on KN31) or a PED touch panel.
int IsTouchPinInput();
// On a touch-only terminal: the soft keyboard (softKeyboard) or the soft keypad for PIN entry;
// 0 or the error PIN entry ends with. Elsewhere 0 and nothing drawn.
int PinKeypadBegin(bool softKeyboard);
// Hides the soft keyboard or destroys the soft keypad of PinKeypadBegin.
void PinKeypadEnd(bool softKeyboard);

}  // namespace ped_screen_internal
