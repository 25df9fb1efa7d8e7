// Stand-in of the PED PIN-entry screen: answers the digits a test preset, records each call.
#include "standin_ped_pin_entry.h"

#include <string.h>

#include <mutex>

#include "ped_api/ped_pin_input.h"

namespace {
std::mutex g_mu;
std::string g_digits;
std::vector<standin_pin_entry::Call> g_calls;
}  // namespace

namespace standin_pin_entry {
void set_digits(const std::string &digits) {
    std::lock_guard<std::mutex> l(g_mu);
    g_digits = digits;
}
const std::vector<Call> &calls() { return g_calls; }
void clear() {
    std::lock_guard<std::mutex> l(g_mu);
    g_digits.clear();
    g_calls.clear();
}
}  // namespace standin_pin_entry

extern "C" int iPedInputPin(const char *expPinLen, char *pin, uint32_t timeoutMs, const void *, int maxLen) {
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.push_back({expPinLen ? expPinLen : "", timeoutMs});
    if (g_digits.empty() || static_cast<int>(g_digits.size()) > maxLen) return -3806;
    memcpy(pin, g_digits.c_str(), g_digits.size() + 1);
    return 0;
}
