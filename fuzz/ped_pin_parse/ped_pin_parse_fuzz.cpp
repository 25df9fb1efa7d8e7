// iParsePlainPinBlock over arbitrary 8- and 16-byte blocks and account texts: byte 0 the kind,
// then the block (16 bytes for kind 4, else 8), the rest the account text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ped_alg/ped_pinblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int kind = data[0] % 6;
    size_t n = kind == 4 ? 16 : 8;
    if (size < 1 + n) return 0;
    unsigned char *block = static_cast<unsigned char *>(malloc(n));
    memcpy(block, data + 1, n);
    std::string acct(reinterpret_cast<const char *>(data + 1 + n), size - 1 - n);
    char *account = static_cast<char *>(malloc(acct.size() + 1));  // exact size
    memcpy(account, acct.c_str(), acct.size() + 1);
    int len = -1;
    int rc = iParsePlainPinBlock(kind, account, block, &len);
    if (kind == 5 && rc != -1003) abort();
    if (rc == 0 && (kind == 1 || kind == 3) && memcmp(block, data + 1, n) != 0) abort();
    if (rc == 0 && (kind == 0 || kind == 2 || kind == 4)) {
        // The PAN XOR undoes itself.
        iParsePlainPinBlock(kind, account, block, &len);
        if (memcmp(block, data + 1, n) != 0) abort();
    }
    free(account);
    free(block);
    return 0;
}
