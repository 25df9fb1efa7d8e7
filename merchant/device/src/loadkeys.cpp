// LoadKeys: the working keys of F1.DAT deciphered under the transport key of the switch profile.
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqdes.h"
#include "host/des.h"

namespace {

// CBC with a zero vector over three blocks, each block through Vqdes mode 0.
void decipher_cbc(const unsigned char in[24], unsigned char out[24], const unsigned char *key, int keylen) {
    for (int b = 0; b < 3; ++b) {
        Vqdes(in + 8 * b, out + 8 * b, key, 0, keylen);
        if (b > 0)
            for (int i = 0; i < 8; ++i) out[8 * b + i] ^= in[8 * (b - 1) + i];
    }
}

}  // namespace

extern "C" int LoadKeys(void) {
    unsigned char enc[24];
    if (!fileMng_ReadKeys(enc, 0, 24)) return -1;
    uint8_t profile = reinterpret_cast<const uint8_t *>(_TermConfig)[709];
    unsigned char tk[24];
    int id = profile == 4 ? AK_TRANSPORT_P4 : profile == 2 ? AK_TKEY_KIB2 : AK_TKEY;
    int tlen = AppKeys_Get(id, tk);
    decipher_cbc(enc, MPK, tk, tlen);
    int r = -1;
    if (fileMng_ReadKeys(enc, 24, 24)) {
        decipher_cbc(enc, PPK, tk, tlen);
        r = 0;
    }
    des_wipe(tk, sizeof tk);
    des_wipe(enc, sizeof enc);
    return r;
}
