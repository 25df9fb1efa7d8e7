// The key-injection commands of the device key pairs on component 69: each request's fields read
// within the received payload, the handler called and the answer laid out (result first).
#include <string.h>

#include "ped_alg/ped_rsa.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"

namespace {

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// R: the result alone.
uint32_t answer_r(uint8_t *ans, int result) {
    put_le32(ans, static_cast<uint32_t>(result));
    return 4;
}

// R+L: the result; when 0, word n and the n bytes already at ans + 6.
uint32_t answer_rl(uint8_t *ans, int result, int n) {
    put_le32(ans, static_cast<uint32_t>(result));
    if (result != 0) return 4;
    ans[4] = static_cast<uint8_t>(n);
    ans[5] = static_cast<uint8_t>(n >> 8);
    return static_cast<uint32_t>(n) + 6;
}

// Offset of the private exponent in the key-pair record of command 8 (after the key index).
constexpr uint32_t kPairBits = 1, kPairModulus = kPairBits + 2, kPairPubExp = kPairModulus + 256,
                   kPairPvkExp = kPairPubExp + 256, kPairEnd = kPairPvkExp + 256;

}  // namespace

extern "C" int PedRkiCommand(uint32_t command, const uint8_t *payload, uint32_t len, uint8_t *ans,
                             uint32_t *ans_len) {
    switch (command) {
        case 2: {  // word capacity: R+D, the identifier item
            if (len < 2) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            int cap = le16(payload);
            int r = PedRkiGetDevId(cap, ans + 4);
            put_le32(ans, static_cast<uint32_t>(r));
            *ans_len = r > 0 ? static_cast<uint32_t>(r) + 4 : 4;
            return 0;
        }
        case 4:
        case 5: {  // byte key index, word capacity: R+L
            if (len < 3) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            int n = le16(payload + 1);
            int r = command == 4 ? s_PedRkiReadPuk(payload[0], &n, ans + 6) : PedRkiReadPuk(payload[0], &n, ans + 6);
            *ans_len = answer_rl(ans, r, n);
            return 0;
        }
        case 8: {  // byte key index, the key-pair record: R
            if (len < kPairEnd) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            int bits = le16(payload + kPairBits);
            int r = s_PedRkiGenDevKeyRaw(payload[0], bits, payload + kPairModulus, payload + kPairPvkExp,
                                         payload + kPairPubExp + 252);
            *ans_len = answer_r(ans, r);
            return 0;
        }
        case 9:
            *ans_len = answer_r(ans, PedRkiGenDevKey());
            return 0;
        case 18:  // byte key index: R
            *ans_len = answer_r(ans, len < 1 ? ERR_PED_BAD_ARG : s_PedRkiVerifyDevKey(payload[0]));
            return 0;
        case 21:
            *ans_len = answer_r(ans, RkiDevKeyState());
            return 0;
        case 22:
            *ans_len = answer_r(ans, PedRkiReGenDevKey());
            return 0;
        case 40:
            *ans_len = answer_r(ans, RkiDevCertState());
            return 0;
        default:
            return -1;
    }
}
