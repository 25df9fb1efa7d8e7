// What the pad sends back and the terminal reads: the PIN block deciphered under the session PIN
// key with the PAN field taken out (VqPP_DecryptPinBlock), and the PAN field of a card's number
// (VqPP_CalIso9564Pan). Input: 16 key bytes, the 8-byte block, then the PAN text.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mpinpad/pairing.h"
#include "mpinpad/pinentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 24 || size > 4096) return 0;
    memcpy(_T_TPK, data, 16);
    std::vector<uint8_t> block(data + 16, data + 24);
    std::string pan(reinterpret_cast<const char *>(data + 24), size - 24);
    // Exactly the callers' rooms: AddressSanitizer sees a write past them.
    std::vector<char> field(17);
    VqPP_CalIso9564Pan(pan.c_str(), field.data());
    if (strlen(field.data()) != 16 || memcmp(field.data(), "0000", 4) != 0) abort();
    std::vector<char> out(13, 'x');
    const int r = VqPP_DecryptPinBlock(block.data(), field.data(), out.data());
    const size_t n = strnlen(out.data(), out.size());
    if (n == out.size()) abort();
    if (r == 0) {
        if (n < 4 || n > 12) abort();
        for (size_t i = 0; i < n; ++i)
            if (out[i] < '0' || out[i] > '9') abort();
    } else if (r != -1 || n != 0) {
        abort();
    }
    return 0;
}
