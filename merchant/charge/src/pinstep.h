// The card holder's PIN step shared by the charge sales paid by card: the PIN form (or the
// PIN pad's amount confirmation) and the PIN block built from the PIN it gives back.
#pragma once

#include <string>

#include "mui/forms.h"

namespace chargepin_step {

// Shows the PIN entry for `amount` (plain digits) under `title`; the entry answers `callback`.
int ask(const std::string &title, const std::string &amount, FrmTextCallback callback);

// Builds the PIN block of `pin` with the card number of Track2 into _CurrentValue.pinBlock and
// wipes the PIN. False when there is no PIN or no card number (the PIN is wiped all the same).
bool to_block(char *pin);

}  // namespace chargepin_step
