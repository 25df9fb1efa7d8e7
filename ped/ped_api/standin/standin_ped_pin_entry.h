// Stand-in of the PED PIN-entry screen (iPedInputPin) for the tests of the PIN commands.
#pragma once

#include <string>
#include <vector>

namespace standin_pin_entry {
// The digits the next entries return; empty: the entry is cancelled (-3806).
void set_digits(const std::string &digits);
// Accepted-lengths texts and time-outs the entries were asked with.
struct Call {
    std::string expPinLen;
    unsigned timeoutMs;
};
const std::vector<Call> &calls();
void clear();
}  // namespace standin_pin_entry
