// The allowed-lengths text of a PIN request (a client's bytes): at most 32 distinct lengths come
// back, each "0" or within the minimum and the maximum, and the limit is the largest of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ped_core/ped_pin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    int maxLen = data[0], minLen = data[1] % 8;
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    int lengths[PED_PIN_LENGTHS_MAX + 1];
    lengths[PED_PIN_LENGTHS_MAX] = 0x5A5A5A5A;  // a guard past the end
    int limit = -1;
    int n = PedParsePinLengths(text.c_str(), maxLen, minLen, lengths, &limit);
    if (n < 0 || n > PED_PIN_LENGTHS_MAX || lengths[PED_PIN_LENGTHS_MAX] != 0x5A5A5A5A) abort();
    int top = 0;
    for (int i = 0; i < n; i++) {
        int v = lengths[i];
        if (v > maxLen || (v != 0 && v < minLen) || v < 0) abort();
        for (int j = 0; j < i; j++)
            if (lengths[j] == v) abort();
        if (v > top) top = v;
    }
    if (limit != top) abort();
    return 0;
}
