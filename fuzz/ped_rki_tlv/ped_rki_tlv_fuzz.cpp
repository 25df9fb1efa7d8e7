// The key-injection message readers on outside bytes: the item finder and walker, the DER
// private-key reader and the private-key message decoder under a fixed transport key. The first
// input byte picks a tag and an index; every value found must lie inside the message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_api/ped_rki.h"

namespace {
constexpr int ERR_RKI_DIGEST_FUZZ = -381;  // a well-formed message never fails its digest
const uint8_t kTk[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                         0x76, 0x54, 0x32, 0x10, 0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint8_t pick = data[0];
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    const uint8_t *m = exact.data();
    const int len = static_cast<int>(exact.size());
    uint8_t out[2048];

    // The finder: a found value lies in the message and is copied whole.
    int pos = -1;
    int r = iTlvUnPack(len, m, pick, sizeof out, out, &pos);
    if (r >= 0) {
        if (pos < 0 || pos + 3 + r > len || m[pos] != pick) abort();
        if (memcmp(out, m + pos + 3, static_cast<size_t>(r)) != 0) abort();
    } else if (r != -1 && r != -2 && r != -3) {
        abort();
    }
    // The walker over every item.
    for (int at = 0; at < len;) {
        uint8_t tag = 0;
        int n = iTlvUnPackNext(len - at, m + at, &tag, sizeof out, out, &pos);
        if (n == -2 || n == -1) break;
        if (n < 0 || at + 3 + n > len || tag != m[at]) abort();
        at += 3 + n;
    }
    // The DER reader at each index.
    for (int index = 0; index <= 9; ++index) {
        int p = -1;
        int d = iDERPvkUnPack(len, m, index, 300, out, &p);
        if (d >= 0 && (p < 0 || p + d > len || (d > 0 && memcmp(out, m + p, static_cast<size_t>(d)) != 0))) abort();
        if (d < -6) abort();
    }
    // The private-key message decoder.
    uint8_t plain[PEDRKI_PVK_PLAIN_MAX];
    const uint8_t tag = static_cast<uint8_t>(pick & 1 ? PEDRKI_TAG_DEVTLS_PVK : PEDRKI_TAG_DEVC01_PVK);
    int k = s_PedRkiDecodePvk(tag, len, m, kTk, (pick & 2) ? 16 : 24, plain);
    if (k > 0 && (k > 516 || (k - 4) % 2 != 0)) abort();
    if (k == 0) abort();

    // The same bytes as the plain value of a well-formed message (enciphered under the key, with
    // its digest), so that the DER and plain-layout readers behind the digest check are reached.
    if (len > 0 && len <= 1296) {
        std::vector<uint8_t> value(exact.begin(), exact.end());
        value.resize((value.size() + 7) / 8 * 8, 0);
        std::vector<uint8_t> enc(value.size()), msg;
        const uint8_t iv[8] = {0};
        const uint8_t enc_alg = pick & 4 ? 0 : 1, code_alg = pick & 8 ? 1 : 0;
        if (enc_alg == 1) {
            iCBC(iv, value.data(), enc.data(), static_cast<int>(value.size()), kTk, 24, PED_MODE_DES_ENC);
        } else {
            iECB(value.data(), enc.data(), static_cast<int>(value.size()), kTk, 24, PED_MODE_DES_ENC);
        }
        uint8_t digest[32], enc_digest[32];
        OsSHA(256, enc.data(), static_cast<int>(enc.size()), digest);
        iCBC(iv, digest, enc_digest, 32, kTk, 24, PED_MODE_DES_ENC);
        auto put = [&](uint8_t t, const uint8_t *v, size_t n) {
            msg.push_back(t);
            msg.push_back(static_cast<uint8_t>(n));
            msg.push_back(static_cast<uint8_t>(n >> 8));
            msg.insert(msg.end(), v, v + n);
        };
        put(PEDRKI_TAG_ENC_ALG, &enc_alg, 1);
        put(PEDRKI_TAG_CODE_ALG, &code_alg, 1);
        put(PEDRKI_TAG_DEVTLS_PVK, enc.data(), enc.size());
        put(PEDRKI_TAG_SHA256, enc_digest, 32);
        k = s_PedRkiDecodePvk(PEDRKI_TAG_DEVTLS_PVK, static_cast<int>(msg.size()), msg.data(), kTk, 24, plain);
        if (k > 0 && (k > 516 || (k - 4) % 2 != 0)) abort();
        if (k == ERR_RKI_DIGEST_FUZZ) abort();
    }
    return 0;
}
