// SM3 (GB/T 32905) and HMAC-SM3 (RFC 2104, 64-byte block).
#include <string.h>

#include "sm_soft.h"

namespace ped {
namespace {

// Computes SM3 digests in a streaming fashion and builds HMAC-SM3 on the same calls. sm3_update
// feeds whole 64-byte blocks to compress and keeps the remainder in the context; sm3_final pads
// it, compresses the last one or two blocks, writes the digest and wipes the context, so sm3_init
// must run before a context is used again. sw_sm3 chooses between one plain pass and the two keyed
// ones.
inline uint32_t rotl(uint32_t x, int n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
inline uint32_t load_be(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Round constants, rotated at compile time so that SM3_ROUND only has to add t[j]. For j = 16 the
// entry is 0x7a879d8a rotated by 16, which is 0x9d8a7a87.
struct Tj {
    uint32_t t[64];
    constexpr Tj() : t() {
        for (int j = 0; j < 64; ++j) {
            uint32_t c = j < 16 ? 0x79cc4519u : 0x7a879d8au;
            int n = j % 32;
            // n is 0 at j = 0 and j = 32, where c >> 32 would be undefined, so the constant is
            // taken unrotated.
            t[j] = n ? (c << n) | (c >> (32 - n)) : c;
        }
    }
};
constexpr Tj kT;

// One round; the callers rotate the roles of the eight words instead of moving them.
#define SM3_ROUND(A, B, C, D, E, F, G, H, FF, GG, j)          \
    do {                                                      \
        uint32_t a12 = rotl(A, 12);                           \
        uint32_t ss1 = rotl(a12 + E + kT.t[j], 7);            \
        uint32_t ss2 = ss1 ^ a12;                             \
        D = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]);      \
        H = GG(E, F, G) + H + ss1 + w[j];                     \
        B = rotl(B, 9);                                       \
        F = rotl(F, 19);                                      \
        H = p0(H);                                            \
    } while (0)
#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
// After four rounds each working word is back under its own name, so the group repeats without
// moves and j must advance in steps of 4.
#define SM3_ROUNDS4(FF, GG, j)                            \
    SM3_ROUND(a, b, c, d, e, f, g, h, FF, GG, (j));       \
    SM3_ROUND(d, a, b, c, h, e, f, g, FF, GG, (j) + 1);   \
    SM3_ROUND(c, d, a, b, g, h, e, f, FF, GG, (j) + 2);   \
    SM3_ROUND(b, c, d, a, f, g, h, e, FF, GG, (j) + 3)

void compress(uint32_t v[8], const unsigned char *block) {
    // Round 63 reads w[63 + 4], so the schedule needs 68 words rather than 64.
    uint32_t w[68];
    for (int j = 0; j < 16; ++j) w[j] = load_be(block + 4 * j);
#pragma GCC unroll 52
    for (int j = 16; j < 68; ++j)
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
#pragma GCC unroll 4
    for (int j = 0; j < 16; j += 4) {
        SM3_ROUNDS4(SM3_FF0, SM3_FF0, j);
    }
#pragma GCC unroll 12
    for (int j = 16; j < 64; j += 4) {
        SM3_ROUNDS4(SM3_FF1, SM3_GG1, j);
    }
    v[0] ^= a;
    v[1] ^= b;
    v[2] ^= c;
    v[3] ^= d;
    v[4] ^= e;
    v[5] ^= f;
    v[6] ^= g;
    v[7] ^= h;
}

}  // namespace

void sm3_init(Sm3Ctx *c) {
    static const uint32_t iv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                   0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
    memcpy(c->v, iv, sizeof iv);
    c->total = 0;
    c->used = 0;
}

void sm3_update(Sm3Ctx *c, const void *data, size_t len) {
    if (!len) return;
    auto *p = static_cast<const unsigned char *>(data);
    c->total += len;
    if (c->used) {
        // Top up the partial block first. With used = 60 and len = 10, n is 4: that block is
        // compressed and the other 6 bytes end up in buf.
        size_t n = 64 - c->used < len ? 64 - c->used : len;
        memcpy(c->buf + c->used, p, n);
        c->used += n;
        p += n;
        len -= n;
        if (c->used < 64) return;
        compress(c->v, c->buf);
        c->used = 0;
    }
    for (; len >= 64; p += 64, len -= 64) compress(c->v, p);
    if (len) memcpy(c->buf, p, len);
    c->used = len;
}

void sm3_final(Sm3Ctx *c, unsigned char out[32]) {
    // Taken before padding, which is written straight to buf and must not count as message.
    uint64_t bits = c->total * 8;
    c->buf[c->used++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte tail plus 0x80 makes 56 and
    // still fits; a 56-byte tail makes 57, so this block is zero-filled and compressed and the
    // length goes into another.
    if (c->used > 56) {
        memset(c->buf + c->used, 0, 64 - c->used);
        compress(c->v, c->buf);
        c->used = 0;
    }
    memset(c->buf + c->used, 0, 56 - c->used);
    for (int i = 0; i < 8; ++i) c->buf[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    compress(c->v, c->buf);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<unsigned char>(c->v[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(c->v[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(c->v[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(c->v[i]);
    }
    explicit_bzero(c, sizeof *c);
}

void sm3(const void *data, size_t len, unsigned char out[32]) {
    Sm3Ctx c;
    sm3_init(&c);
    sm3_update(&c, data, len);
    sm3_final(&c, out);
}

int sw_sm3(const unsigned char *key, int key_len, const unsigned char *msg, int len, unsigned char *digest) {
    if (!digest || len < 0 || (len && !msg) || key_len < 0) return PED_SM_ERR;
    // No key means a plain digest, not an HMAC with an empty key.
    if (!key || key_len == 0) {
        sm3(msg, static_cast<size_t>(len), digest);
        return 0;
    }
    unsigned char k[64] = {0}, pad[64];
    // A key of up to 64 bytes is used as it is, followed by the zeros k starts with; a 65-byte key
    // is replaced by its 32-byte digest.
    if (key_len > 64) {
        sm3(key, static_cast<size_t>(key_len), k);
    } else {
        memcpy(k, key, static_cast<size_t>(key_len));
    }
    unsigned char inner[32];
    Sm3Ctx c;
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
    sm3_init(&c);
    sm3_update(&c, pad, 64);
    sm3_update(&c, msg, static_cast<size_t>(len));
    sm3_final(&c, inner);
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(k[i] ^ 0x5c);
    sm3_init(&c);
    sm3_update(&c, pad, 64);
    sm3_update(&c, inner, 32);
    sm3_final(&c, digest);
    explicit_bzero(k, sizeof k);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
    return 0;
}

}  // namespace ped
