// Fuzz target: the low-value account's balance read from the switch's field 54. The input is the
// field. The text must stay inside its 20 bytes, hold only digits and separators, and be empty for
// a field shorter than 20 characters.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "charge/lowpay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024) return 0;
    const std::string f54(reinterpret_cast<const char *>(data), size);
    char out[21];
    memset(out, 0x7F, sizeof out);
    LowPay_BalanceText(f54.data(), f54.size(), out);
    if (out[20] != 0x7F) abort();  // nothing written past the text
    const size_t n = strnlen(out, 20);
    if (n == 20) abort();
    if (size < 20 && n != 0) abort();
    for (size_t i = 0; i < n; ++i)
        if (!(out[i] >= '0' && out[i] <= '9') && out[i] != ',') abort();
    return 0;
}
