// The card-number fields of the SSP1126 card data: the PAN of the track, its masked form and
// hashes, and its enciphered form for the register.
#include <stdio.h>
#include <string.h>

#include "device/vqdes.h"
#include "ecr/ssp1126.h"
#include "host/hostkeys.h"

namespace {

void hex_upper(const unsigned char *in, int n, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

}  // namespace

const char *SSP1126CardDataCode(int kind) {
    switch (kind) {
    case 0: return "310003";
    case 1: return "000003";
    case 2: return "400003";
    case 3: return "170003";
    case 4: return "300003";
    case 5: return "370003";
    case 9: return "180003";
    case 16: return "600003";
    case 17: return "800003";
    default: return nullptr;
    }
}

int SSP1126PanFromTrack2(const char *track2, char out[21]) {
    out[0] = '\0';
    if (!track2) return 0;
    const char *eq = static_cast<const char *>(memchr(track2, '=', strnlen(track2, 40)));
    if (!eq) return 0;
    int pos = static_cast<int>(eq - track2);
    if (pos < 15 || pos > 20) return 0;
    memcpy(out, track2, static_cast<size_t>(pos));
    out[pos] = '\0';
    return pos;
}

void SSP1126MaskPan(const char *pan, char *masked, char *sha1, char *sha256) {
    if (!pan) return;
    int n = static_cast<int>(strnlen(pan, 20));
    const auto *p = reinterpret_cast<const unsigned char *>(pan);
    unsigned char digest[32];
    if (sha1) {
        sha1[0] = '\0';
        if (VqHash(p, n, digest, 1) == 0) hex_upper(digest, 20, sha1);
    }
    if (sha256) {
        sha256[0] = '\0';
        if (VqHash(p, n, digest, 256) == 0) hex_upper(digest, 32, sha256);
    }
    if (masked) {
        if (n == 0) {
            masked[0] = '\0';
            return;
        }
        int head = n < 6 ? n : 6;
        memcpy(masked, pan, static_cast<size_t>(head));
        memcpy(masked + head, "-##-", 5);
        if (n == 16 || n == 19) memcpy(masked + head + 4, pan + n - 4, 5);
    }
}

int SSP1126EncipherPan(const char *pan, char out[100]) {
    out[0] = '\0';
    int n = pan ? static_cast<int>(strnlen(pan, 20)) : 0;
    if (n == 0) return 0;
    unsigned char key[24];
    if (HostKeys_Get(HOSTKEY_ECR_CARD, key) != 8) return 0;
    unsigned char plain[24] = {};
    unsigned char cipher[24];
    memcpy(plain, pan, static_cast<size_t>(n));
    int total = (n + 7) / 8 * 8;
    for (int b = 0; b < total; b += 8) Vqdes(plain + b, cipher + b, key, 1, 8);
    memset(key, 0, sizeof key);
    memset(plain, 0, sizeof plain);
    int len = 0;
    for (int i = 0; i < total; ++i)
        len += snprintf(out + len, static_cast<size_t>(100 - len), i ? "-%u" : "%u", cipher[i]);
    memset(cipher, 0, sizeof cipher);
    return len;
}
