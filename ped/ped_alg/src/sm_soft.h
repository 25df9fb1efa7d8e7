// The software SM module: the daemon's own SM3 and SM4, and SM2 over OpenSSL's big numbers and
// curve points. Internal to ped_alg; the public entry points (ped_sm.h) choose between this and
// the chip.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ped_alg/ped_sm.h"

namespace ped {

struct Sm3Ctx {
    uint32_t v[8];
    uint64_t total;
    unsigned char buf[64];
    size_t used;
};
void sm3_init(Sm3Ctx *c);
void sm3_update(Sm3Ctx *c, const void *data, size_t len);
void sm3_final(Sm3Ctx *c, unsigned char out[32]);
void sm3(const void *data, size_t len, unsigned char out[32]);

struct Sm4Key {
    uint32_t rk[32];
};
void sm4_set_key(Sm4Key *k, const unsigned char key[16], bool decrypt);
void sm4_block(const Sm4Key *k, const unsigned char in[16], unsigned char out[16]);

// The software module's operations (same arguments and results as the public calls).
int sw_sm4(const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
           unsigned char *out, int mode);
int sw_sm3(const unsigned char *key, int key_len, const unsigned char *msg, int len, unsigned char *digest);
int sw_sm2_sign(const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len);
int sw_sm2_genkey(Sm2Key *key);
// (1 + d)^-1 mod n for a signing key d (32 bytes, big-endian), as signing computes it: in time
// independent of d. False for d = 0 or d >= n - 1.
bool sm2_sign_key_inverse(const unsigned char d[32], unsigned char out[32]);
int sw_sm2_verify(const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig, int sig_len);
int sw_sm2_recover(const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len,
                   int mode);

}  // namespace ped
