// Pkcs10GetPuk over a DER certificate request from outside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_der.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 70000) return 0;
    std::vector<uint8_t> exact(data, data + size);  // exact size: ASan sees overruns
    // Left uninitialised, so zeros found below must come from the parser.
    RsaPublicKeyRecord key;
    int rc = Pkcs10GetPuk(static_cast<int>(size), exact.data(), &key);
    if (rc == 0) {
        // The 2048 limit also keeps the unsigned subtraction in the loop below from wrapping.
        if (key.uiBitLen == 0 || key.uiBitLen > 2048 || key.uiBitLen % 8) abort();
        const uint8_t zero[4] = {0, 0, 0, 0};
        if (memcmp(key.reserved, zero, 4) != 0) abort();
        // The modulus is right-aligned in 256 bytes: a 1024-bit key needs 128 leading zeros.
        for (uint32_t i = 0; i < 256 - key.uiBitLen / 8; ++i) {
            if (key.modulus[i] != 0) abort();
        }
    } else if (rc != -401 && rc != -2001) {
        // A refusal may carry only those two codes.
        abort();
    }
    return 0;
}
