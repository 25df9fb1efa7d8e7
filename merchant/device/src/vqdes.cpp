// Vqdes: every DES pass is one block of the CBC DES context under a zero vector.
#include "device/vqdes.h"

#include "host/des.h"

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
    des_pass(input, output, key, mode);
    if (keylen > 8) {
        unsigned char tmp[8];
        des_pass(output, tmp, key + 8, !mode);
        des_pass(tmp, output, key + 16, mode);
        des_wipe(tmp, sizeof tmp);
    }
    return 0;
}
