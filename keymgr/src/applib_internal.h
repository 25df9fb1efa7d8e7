// Helpers of the key-management library shared between its modules, not exported.
#pragma once

namespace keymgr {

// low + a random value modulo (high - low + 1).
int rand_range(int low, int high);
// Seeds the generator with the current time and writes n random digits '0'-'9' (no NUL).
void rand_digits(char *out, int n);

}  // namespace keymgr
