// Vqdes: every DES pass is one block of the CBC DES context under a zero vector. VqPinDesWithLen
// and VqHash go to the platform's own cipher and hash.
#include "device/vqdes.h"

#include <string.h>

#include "host/des.h"
#include "korva.h"

unsigned char MPK[24];
unsigned char PPK[24];

static void des_pass(const unsigned char *in, unsigned char *out, const unsigned char *key, int mode) {
    static const unsigned char zero_iv[8] = {0};
    DES_CBC_CTX ctx;
    DES_CBCInit(&ctx, key, zero_iv, mode);
    DES_CBCUpdate(&ctx, out, in, 8);
    des_wipe(&ctx, sizeof ctx);
}

extern "C" int Vqdes(const unsigned char *input, unsigned char *output, const unsigned char *key, int mode,
                     int keylen) {
    if (!input || !output || !key || keylen < 8) return -1;
    mode = mode ? 1 : 0;
    unsigned char block[8];
    des_pass(input, block, key, mode);
    if (keylen >= 16) {
        // A double-length key is K1 K2 K1: nothing past the key is ever read.
        const unsigned char *k3 = keylen >= 24 ? key + 16 : key;
        unsigned char tmp[8];
        des_pass(block, tmp, key + 8, !mode);
        des_pass(tmp, block, k3, mode);
        des_wipe(tmp, sizeof tmp);
    }
    memcpy(output, block, 8);
    des_wipe(block, sizeof block);
    return 0;
}

extern "C" void VqPinDesWithLen(const unsigned char *input, unsigned char *output, const unsigned char *key,
                                int length, int flag) {
    if (!input || !output || !key) return;
    int enc = flag ? 1 : 0;
    for (int off = 0; length - off >= 8; off += 8) {
        unsigned char a[8], b[8];
        OsDES(input + off, a, key, 8, enc);
        OsDES(a, b, key + 8, 8, !enc);
        OsDES(b, output + off, key, 8, enc);
        des_wipe(a, sizeof a);
        des_wipe(b, sizeof b);
    }
}

extern "C" int VqHash(const unsigned char *data, int length, unsigned char *output, int mode) {
    if (!output || length < 0 || (!data && length > 0)) return -1;
    if (mode != 1 && mode != 224 && mode != 256 && mode != 384 && mode != 512) return -1;
    OsSHA(mode, data, length, output);
    return 0;
}
