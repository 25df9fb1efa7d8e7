// The command switch of component 69 (remote and local key injection): each request's fields read
// within the received payload, the handler called and the answer laid out (result first).
#include <string.h>

#include "ped_alg/ped_rsa.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "payload_cursor.h"
#include "ped_log.h"

namespace {

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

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

// R+L6: the result, word n (0 when the result is not 0) and the n bytes already at ans + 6.
uint32_t answer_rl6(uint8_t *ans, int result, int n) {
    if (result != 0) n = 0;
    put_le32(ans, static_cast<uint32_t>(result));
    ans[4] = static_cast<uint8_t>(n);
    ans[5] = static_cast<uint8_t>(n >> 8);
    return static_cast<uint32_t>(n) + 6;
}

// R+D: the result; when positive, that many bytes already at ans + 4.
uint32_t answer_rd(uint8_t *ans, int result) {
    put_le32(ans, static_cast<uint32_t>(result));
    return result > 0 ? static_cast<uint32_t>(result) + 4 : 4;
}

// Room the switch offers a handler for its answer data, whatever the client asks.
constexpr int kMaxAnswerData = 8192;
int room(uint32_t cap) { return cap > kMaxAnswerData ? kMaxAnswerData : static_cast<int>(cap); }

// Reads fields in order; any field past the payload marks the request malformed.
struct Fields : ped_api_detail::ByteCursor {
    // A message after its word length: its length to len, null when empty or missing.
    const uint8_t *msg16(int *len) {
        *len = static_cast<int>(u16());
        const uint8_t *m = take(static_cast<uint32_t>(*len));
        return *len > 0 ? m : nullptr;
    }
    // A message after its byte length.
    const uint8_t *msg8(int *len) {
        *len = static_cast<int>(u8());
        const uint8_t *m = take(static_cast<uint32_t>(*len));
        return *len > 0 ? m : nullptr;
    }
};

// The authentication, injection and unbinding commands and the rows of the local injection.
int auth_and_inject(uint32_t command, const uint8_t *payload, uint32_t len, uint8_t *ans, uint32_t *ans_len) {
    Fields f{{payload, len}};
    switch (command) {
        case 3:  // the device's private keys never leave it
            PedLog("ERR: vPedRkiApis command 3 refused: private keys are not exported");
            *ans_len = answer_r(ans, ERR_PED_NO_PERMISSION);
            return 0;
        case 10: {
            const int at = static_cast<int>(f.u8()), tk = static_cast<int>(f.u8());
            *ans_len = answer_r(ans, f.ok ? PedRkiGenDevAuthData(at, tk) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 11: {
            const int idx = static_cast<int>(f.u8());
            const int l = static_cast<int>(f.u16());
            if (f.ok && l > DA_KEY_BLK_LEN) {
                PedLog("ERR: %s, %d %d:%d", "vPedRkiApis", __LINE__, DA_KEY_BLK_LEN, l);
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            uint8_t host[DA_KEY_BLK_LEN];
            const uint8_t *m = f.take(static_cast<uint32_t>(l));
            if (m && l > 0) memcpy(host, m, static_cast<size_t>(l));
            int n = room(f.u16());
            if (!f.ok) {
                *ans_len = answer_rl6(ans, ERR_PED_BAD_ARG, 0);
                return 0;
            }
            const int r = PedRkiGetDevAuthData(idx, l, l > 0 ? host : nullptr, &n, ans + 6);
            *ans_len = answer_rl6(ans, r, n);
            return 0;
        }
        case 12:
        case 25:
        case 31:
        case 42:
        case 43: {  // word L1, msg certificate, word L2, msg CRL, word capacity: R+L6
            int l1 = 0, l2 = 0;
            const uint8_t *m1 = f.msg16(&l1), *m2 = f.msg16(&l2);
            int n = room(f.u16());
            int r = ERR_PED_BAD_ARG;
            if (f.ok) {
                if (command == 12 || command == 43) r = PedLkiGetDevAuthData(l1, m1, l2, m2, &n, ans + 6, command == 12 ? 16 : 24);
                else if (command == 31) r = PedRkiGetCertTk(l1, m1, l2, m2, &n, ans + 6);
                else if (command == 25) r = PedLkiGetCertTk(l1, m1, l2, m2, &n, ans + 6);
                else r = PedLkiGetLkiAuthDevData(l1, m1, l2, m2, &n, ans + 6);
            }
            *ans_len = answer_rl6(ans, r, n);
            return 0;
        }
        case 13:
        case 26: {  // byte L, msg token: R
            int l = 0;
            uint8_t tok[256];
            const uint8_t *m = f.msg8(&l);
            if (m) memcpy(tok, m, static_cast<size_t>(l));
            int r = ERR_PED_BAD_ARG;
            if (f.ok) r = command == 13 ? PedRkiVerifyDevAuthToken(l, m ? tok : nullptr) : PedLkiVerifyDevAuthToken(l, m ? tok : nullptr);
            *ans_len = answer_r(ans, r);
            return 0;
        }
        case 14: {
            const int fmt = static_cast<int>(f.u8()), l = static_cast<int>(f.u16());
            *ans_len = answer_rd(ans, f.ok ? PedRkiGenHostAuthData(fmt, l, ans + 4) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 15: {
            const int item = static_cast<int>(f.u8());
            int l = 0;
            const uint8_t *m = f.msg16(&l);
            *ans_len = answer_r(ans, f.ok ? PedRkiWriteInfo(item, l, m) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 16: {
            const int item = static_cast<int>(f.u8());
            *ans_len = answer_rd(ans, f.ok ? PedRkiReadInfo(item, ans + 4) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 19:
            *ans_len = answer_r(ans, 0);
            return 0;
        case 20:
        case 33:
        case 36:
        case 46: {  // word L, msg: R
            int l = 0;
            const uint8_t *m = f.msg16(&l);
            int r = ERR_PED_BAD_ARG;
            if (f.ok) {
                if (command == 20) r = m ? PedRkiInjectKey(m, static_cast<uint32_t>(l)) : ERR_PED_BAD_ARG;
                else if (command == 33) r = PedRkiUnBindWithKeyList(l, m);
                else if (command == 36) r = PedRkiMakeEcdhKey(l, m);
                else r = PedLkiMakeEcdhKey(l, m);
            }
            *ans_len = answer_r(ans, r);
            return 0;
        }
        case 23:
            *ans_len = answer_r(ans, PedRkiUnBind());
            return 0;
        case 32:
            *ans_len = answer_r(ans, PedRkiEraseSymKeys());
            return 0;
        case 24:
        case 41: {  // word L, msg: R+L
            int l = 0;
            const uint8_t *m = f.msg16(&l);
            int n = kMaxAnswerData;
            int r = ERR_PED_BAD_ARG;
            if (f.ok) r = command == 24 ? PedRkiInjectKeyFmt0A(l, m, &n, ans + 6) : PedLkiInjectKey(l, m, &n, ans + 6);
            *ans_len = answer_rl(ans, r, n);
            return 0;
        }
        case 27: {
            const int type = static_cast<int>(f.u8()), idx = static_cast<int>(f.u8());
            *ans_len = answer_r(ans, f.ok ? PedLkiGenCertKeyPairs(type, idx) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 28: {
            const int type = static_cast<int>(f.u8()), idx = static_cast<int>(f.u8());
            int n = room(f.u16());
            const int r = f.ok ? PedLkiReadPuk(type, idx, &n, ans + 6) : ERR_PED_BAD_ARG;
            *ans_len = answer_rl(ans, r, n);
            return 0;
        }
        case 29: {
            const int type = static_cast<int>(f.u8()), idx = static_cast<int>(f.u8());
            int l1 = 0, l2 = 0;
            const uint8_t *m1 = f.msg16(&l1), *m2 = f.msg16(&l2);
            if (f.ok) PedLog("ucKeyType=%d, ucKeyIdx=%d, usPukLen=%d usPvkLen=%d", type, idx, l1, l2);
            *ans_len = answer_r(ans, f.ok ? PedLkiWriteKey(type, idx, l1, m1, l2, m2) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 30: {
            const int idx = static_cast<int>(f.u8());
            *ans_len = answer_r(ans, f.ok ? PedLkiVerifyL3Key(idx) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 37: {
            const int cap = static_cast<int>(f.u16());
            *ans_len = answer_rd(ans, f.ok ? PedRkiGetLastKeyInfo(room(static_cast<uint32_t>(cap)), ans + 4) : ERR_PED_BAD_ARG);
            return 0;
        }
        case 38:
        case 44: {  // word L, msg, word capacity: R+L
            int l = 0;
            const uint8_t *m = f.msg16(&l);
            int n = room(f.u16());
            int r = ERR_PED_BAD_ARG;
            if (f.ok) r = command == 38 ? PedRkiGenEcdhDevKey(l, m, &n, ans + 6) : PedLkiGenMacKey(l, m, &n, ans + 6);
            *ans_len = answer_rl(ans, r, n);
            return 0;
        }
        case 45: {
            int n = room(f.u16());
            const int r = f.ok ? PedLkiGenEcdhDevKey(&n, ans + 6) : ERR_PED_BAD_ARG;
            *ans_len = answer_rl(ans, r, n);
            return 0;
        }
        default:
            return -1;
    }
}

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
            int r = s_PedRkiGenDevKey(payload[0], bits, payload + kPairModulus, payload + kPairPvkExp,
                                      payload + kPairPubExp + 252);
            *ans_len = answer_r(ans, r);
            return 0;
        }
        case 9:
            *ans_len = answer_r(ans, PedRkiGenDevKey());
            return 0;
        case 6:
        case 7: {  // byte key index, word L1, msg (L1), word L2, msg (L2): R
            if (len < 3 || len < 5u + le16(payload + 1) || len < 5u + le16(payload + 1) + le16(payload + 3 + le16(payload + 1))) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            const int l1 = le16(payload + 1), l2 = le16(payload + 3 + l1);
            const uint8_t *m1 = payload + 3, *m2 = payload + 5 + l1;
            int r;
            if (command == 6) {
                if (l1 > DA_KEY_BLK_LEN || l2 > 2048) {
                    PedLog("[%s, %d]ERROR: Invalid Parameter!", "vPedRkiApis", __LINE__);
                    r = ERR_PED_NO_MORE_BUF;
                } else {
                    r = PedRkiWritePuk(payload[0], l1, l1 ? m1 : nullptr, l2, l2 ? m2 : nullptr);
                }
            } else {
                PedLog("ucKeyIdx=%d, usDaPukLen=%d usDaPvkLen=%d", payload[0], l1, l2);
                r = PedRkiWriteDevAuthKey(payload[0], l1, l1 ? m1 : nullptr, l2, l2 ? m2 : nullptr);
            }
            *ans_len = answer_r(ans, r);
            return 0;
        }
        case 17: {  // byte key index, word L, msg CRL: R
            if (len < 3 || len < 3u + le16(payload + 1)) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            const int l = le16(payload + 1);
            *ans_len = answer_r(ans, PedRkiVerifyPuk(payload[0], l, l ? payload + 3 : nullptr));
            return 0;
        }
        case 34: {  // byte index, word capacity: R+L
            if (len < 3) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            int n = le16(payload + 1);
            if (n > 2048) n = 2048;
            int r = PedRkiReadZunCa(payload[0], &n, ans + 6);
            *ans_len = answer_rl(ans, r, n);
            return 0;
        }
        case 35: {  // byte index, byte selector, word L, L bytes: result; when 0 word L and L bytes
            if (len < 4 || len < 4u + le16(payload + 2) || le16(payload + 2) > 512) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            const int l = le16(payload + 2);
            int r = PedRkiZunCaRecover(payload[0], payload[1], l, payload + 4, ans + 6);
            *ans_len = answer_rl(ans, r, l);
            return 0;
        }
        case 18:  // byte key index: R
            *ans_len = answer_r(ans, len < 1 ? ERR_PED_BAD_ARG : s_PedRkiVerifyDevKey(payload[0]));
            return 0;
        case 21:
            *ans_len = answer_r(ans, RkiDevKeyState());
            return 0;
        case 22:
            *ans_len = answer_r(ans, PedRkiReGenDevKey());
            return 0;
        case 39: {  // byte index, long Lc, Lc bytes, long Li, Li bytes, long months, long caps
            uint32_t at = 1;
            auto take32 = [&](uint32_t *v) {
                if (len < at + 4) return false;
                *v = le32(payload + at);
                at += 4;
                return true;
            };
            uint32_t lc = 0, li = 0, months = 0, qcap = 0, pcap = 0;
            char cid[128] = {0}, cinfo[128] = {0};
            bool ok = len >= 1 && take32(&lc);
            if (ok && lc > 127) {
                *ans_len = answer_r(ans, ERR_PED_CAPACITY);
                return 0;
            }
            ok = ok && len >= at + lc;
            if (ok) memcpy(cid, payload + at, lc), at += lc;
            ok = ok && take32(&li);
            if (ok && li > 127) {
                *ans_len = answer_r(ans, ERR_PED_CAPACITY);
                return 0;
            }
            ok = ok && len >= at + li;
            if (ok) memcpy(cinfo, payload + at, li), at += li;
            ok = ok && take32(&months) && take32(&qcap) && take32(&pcap);
            if (!ok) {
                *ans_len = answer_r(ans, ERR_PED_BAD_ARG);
                return 0;
            }
            int q = qcap > 2048 ? 2048 : static_cast<int>(qcap), p = pcap > 2048 ? 2048 : static_cast<int>(pcap);
            uint8_t pvk[2048];
            int r = PedRkiGenDevCsr(payload[0], cid, cinfo, static_cast<int>(months), &q, ans + 8, &p, pvk);
            put_le32(ans, static_cast<uint32_t>(r));
            if (r != 0) {
                *ans_len = 4;
                return 0;
            }
            put_le32(ans + 4, static_cast<uint32_t>(q));
            put_le32(ans + 8 + q, static_cast<uint32_t>(p));
            memcpy(ans + 12 + q, pvk, static_cast<size_t>(p));
            *ans_len = static_cast<uint32_t>(q + p + 12);
            return 0;
        }
        case 40:
            *ans_len = answer_r(ans, RkiDevCertState());
            return 0;
        default:
            return auth_and_inject(command, payload, len, ans, ans_len);
    }
}
