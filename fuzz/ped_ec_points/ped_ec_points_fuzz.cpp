// Elliptic-curve inputs from outside (peer points, public keys, signatures, X25519 peer values):
// byte 0 picks the curve and the entry point, the rest are the inputs, zero-filled when short.
// Results must be one of the documented codes; X25519 must give the same answer twice.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "ped_alg/ped_ec.h"

namespace {

bool known(int rc) {
    return rc == 0 || rc == PED_EC_ERR_BAD_INPUT || rc == PED_EC_ERR_INVALID_KEY || rc == PED_EC_ERR_VERIFY;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const int curves[3][2] = {{3, 32}, {5, 66}, {8, 64}};
    int sel = data[0];
    std::vector<unsigned char> in(data + 1, data + size);
    if (in.size() < 512) in.resize(512, 0);
    const unsigned char *p = in.data();
    if (sel % 5 == 4) {
        unsigned char a[32], b[32];
        int r1 = iX25519(a, p, p + 32), r2 = iX25519(b, p, p + 32);
        if (r1 != r2 || memcmp(a, b, 32) != 0 || (r1 != 0 && r1 != 1)) abort();
        return 0;
    }
    int curve = curves[(sel / 5) % 3][0], L = curves[(sel / 5) % 3][1];
    unsigned char out[2 * 66];
    int rc;
    switch (sel % 5) {
        case 0: rc = iEccPointMul(curve, p, 2 * L, p + L, out); break;
        case 1: rc = iEccVerify(curve, p, 32, p + 2 * L, 2 * L, p + 2 * L + 32); break;
        case 2: rc = iEccSign(curve, p, 48, p + L, 2 * L, out); break;
        default: rc = ecdh_calc_secret(p, p + 66, out, 66); break;
    }
    if (!known(rc)) abort();
    return 0;
}
