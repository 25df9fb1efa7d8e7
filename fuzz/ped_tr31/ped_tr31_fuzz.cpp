// Both key-block decoders on one outside block: the first input byte picks the protection key
// length (16, 24 or 32 bytes), the rest is the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_tr31.h"

namespace {
const uint8_t kKbpk[32] = {0x88, 0xE1, 0xAB, 0x2A, 0x2E, 0x3D, 0xD3, 0x8C, 0x1F, 0xA0, 0x39,
                           0xA5, 0x36, 0x50, 0x0C, 0xC8, 0xA8, 0x7A, 0xB9, 0xD6, 0x2D, 0xC9,
                           0x2C, 0x01, 0x05, 0x8F, 0xA7, 0x9F, 0x44, 0x65, 0x7D, 0xE6};

// Any other status from either decoder aborts the run, so a new refusal code must be added here
// first.
bool allowed(int rc) { return rc == 0 || rc == -1003 || rc == -3814 || rc == -3824; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 12000) return 0;
    static const int kLens[3] = {16, 24, 32};
    // A first byte of 5 gives 5 % 3 = 2, so 32 bytes; shorter lengths pass the same array with a
    // smaller count.
    const int kbpkLen = kLens[data[0] % 3];
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    const int len = static_cast<int>(exact.size());
    uint8_t key[PED_TR31_MAX_KEY];
    uint8_t klen = 0;
    PedTr31Header hdr;
    // The KSN length is checked even after a refusal, so it must hold 0 if the decoder returns
    // before filling the header.
    memset(&hdr, 0, sizeof hdr);
    int rc = DecodeTR31Key(len, exact.data(), static_cast<uint8_t>(kbpkLen), kKbpk, &klen, key, &hdr);
    // The key length counts only on success, where it must be 1 to PED_TR31_MAX_KEY.
    if (!allowed(rc) || (rc == 0 && (klen == 0 || klen > PED_TR31_MAX_KEY))) abort();
    if (hdr.ucKsnLen != 0 && hdr.ucKsnLen != 10 && hdr.ucKsnLen != 12) abort();
    // Cleared again so that a KSN length from the first decoder can't pass for the second's.
    memset(&hdr, 0, sizeof hdr);
    rc = PedTr31Decode(len, exact.data(), kbpkLen, kKbpk, 0, &hdr, &klen, key, nullptr);
    if (!allowed(rc) || (rc == 0 && (klen == 0 || klen > PED_TR31_MAX_KEY))) abort();
    if (hdr.ucKsnLen != 0 && hdr.ucKsnLen != 10 && hdr.ucKsnLen != 12) abort();
    return 0;
}
