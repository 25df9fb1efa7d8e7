// Stand-in SM4 until the daemon's own SM4 engine arrives: the same declaration and results,
// computed with OpenSSL's SM4. Mode codes 0 ECB decrypt, 1 ECB encrypt, 2 CBC decrypt, 3 CBC
// encrypt; a 16-byte key; whole 16-byte blocks; -1003 for anything else.
#include <openssl/evp.h>
#include <string.h>

#include "ped_alg/ped_cipher.h"

extern "C" int SM4(const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
                   unsigned char *out, int mode) {
    if (!in || !out || !key || len <= 0 || len % 16 != 0 || mode < 0 || mode > 3) return -1003;
    const EVP_CIPHER *cipher = mode < 2 ? EVP_sm4_ecb() : EVP_sm4_cbc();
    if (!cipher) return -1003;
    unsigned char zero[16] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return -1003;
    int ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, mode < 2 ? nullptr : (iv ? iv : zero),
                               mode & 1);
    int outl = 0;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0);
    ok = ok && EVP_CipherUpdate(ctx, out, &outl, in, len) && outl == len;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? 0 : -1003;
}
