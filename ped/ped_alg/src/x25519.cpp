// X25519 (RFC 7748) in portable constant-time C++: field elements modulo 2^255 - 19 in ten signed
// limbs of alternately 26 and 25 bits, products in 64 bits (no 128-bit type, so the same code runs
// on the 32-bit ARM target). No branch and no memory index depends on the scalar or the point.
#include <stdint.h>
#include <string.h>

#include "ped_alg/ped_ec.h"

namespace {

using fe = int64_t[10];

constexpr int kBits[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

inline void fe_copy(fe h, const fe f) { memcpy(h, f, sizeof(fe)); }
inline void fe_set(fe h, int64_t v) {
    memset(h, 0, sizeof(fe));
    h[0] = v;
}
inline void fe_add(fe h, const fe f, const fe g) {
    for (int i = 0; i < 10; ++i) h[i] = f[i] + g[i];
}
inline void fe_sub(fe h, const fe f, const fe g) {
    for (int i = 0; i < 10; ++i) h[i] = f[i] - g[i];
}

// Brings every limb into [0, 2^bits) except limb 1, which may exceed it by a few bits.
inline void fe_carry(fe h) {
    for (int i = 0; i < 9; ++i) {
        int64_t c = h[i] >> kBits[i];
        h[i] -= c * (int64_t{1} << kBits[i]);
        h[i + 1] += c;
    }
    int64_t c = h[9] >> 25;
    h[9] -= c * (int64_t{1} << 25);
    h[0] += 19 * c;
    c = h[0] >> 26;
    h[0] -= c * (int64_t{1} << 26);
    h[1] += c;
}

// h = f * g. Limb i weighs 2^ceil(25.5 i): a product of two odd limbs weighs twice its slot, and
// a slot at or above 10 wraps with the factor 19 (2^255 = 19).
inline void fe_mul(fe h, const fe f, const fe g) {
    int64_t g19[10], f2[10];
    for (int i = 0; i < 10; ++i) {
        g19[i] = 19 * g[i];
        f2[i] = (i & 1) ? 2 * f[i] : f[i];
    }
    int64_t r[10] = {0};
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
        for (int j = 0; j < 10; ++j) {
            const int64_t fi = (j & 1) ? f2[i] : f[i];
            if (i + j < 10) {
                r[i + j] += fi * g[j];
            } else {
                r[i + j - 10] += fi * g19[j];
            }
        }
    }
    fe_carry(r);
    fe_copy(h, r);
}
inline void fe_sq(fe h, const fe f) { fe_mul(h, f, f); }

inline void fe_mul_small(fe h, const fe f, int64_t k) {
    for (int i = 0; i < 10; ++i) h[i] = f[i] * k;
    fe_carry(h);
}

// Constant-time swap of f and g when b is 1.
inline void fe_cswap(fe f, fe g, int64_t b) {
    int64_t mask = -b;
    for (int i = 0; i < 10; ++i) {
        int64_t x = mask & (f[i] ^ g[i]);
        f[i] ^= x;
        g[i] ^= x;
    }
}

// u-coordinate from 32 little-endian bytes, bit 255 ignored.
void fe_frombytes(fe h, const unsigned char *s) {
    int pos = 0;
    for (int i = 0; i < 10; ++i) {
        int64_t v = 0;
        for (int b = 0; b < kBits[i]; ++b, ++pos) v |= int64_t{(s[pos >> 3] >> (pos & 7)) & 1} << b;
        h[i] = v;
    }
}

// Fully reduced 32-byte little-endian encoding.
void fe_tobytes(unsigned char *s, const fe f) {
    int64_t h[10];
    fe_copy(h, f);
    fe_carry(h);
    // Add 4p limb by limb so that every limb is positive, then carry: 0 <= h < 2p.
    for (int i = 0; i < 10; ++i) h[i] += 4 * ((int64_t{1} << kBits[i]) - (i == 0 ? 19 : 1));
    fe_carry(h);
    // h >= p exactly when h + 19 carries out of bit 255.
    int64_t q = h[0] + 19;
    for (int i = 0; i < 10; ++i) q = (i == 0 ? q : h[i] + q) >> kBits[i];
    h[0] += 19 * q;
    for (int i = 0; i < 9; ++i) {
        int64_t c = h[i] >> kBits[i];
        h[i] -= c * (int64_t{1} << kBits[i]);
        h[i + 1] += c;
    }
    h[9] &= (int64_t{1} << 25) - 1;
    memset(s, 0, 32);
    int pos = 0;
    for (int i = 0; i < 10; ++i) {
        for (int b = 0; b < kBits[i]; ++b, ++pos)
            s[pos >> 3] = static_cast<unsigned char>(s[pos >> 3] | (((h[i] >> b) & 1) << (pos & 7)));
    }
}

void fe_sqn(fe h, const fe f, int n) {
    fe_sq(h, f);
    for (int i = 1; i < n; ++i) fe_sq(h, h);
}

// z^(p - 2) = z^(2^255 - 21).
void fe_invert(fe out, const fe z) {
    fe z2, z9, z11, z2_5_0, z2_10_0, z2_20_0, z2_50_0, z2_100_0, t;
    fe_sq(z2, z);
    fe_sqn(t, z2, 2);
    fe_mul(z9, t, z);
    fe_mul(z11, z9, z2);
    fe_sq(t, z11);
    fe_mul(z2_5_0, t, z9);
    fe_sqn(t, z2_5_0, 5);
    fe_mul(z2_10_0, t, z2_5_0);
    fe_sqn(t, z2_10_0, 10);
    fe_mul(z2_20_0, t, z2_10_0);
    fe_sqn(t, z2_20_0, 20);
    fe_mul(t, t, z2_20_0);
    fe_sqn(t, t, 10);
    fe_mul(z2_50_0, t, z2_10_0);
    fe_sqn(t, z2_50_0, 50);
    fe_mul(z2_100_0, t, z2_50_0);
    fe_sqn(t, z2_100_0, 100);
    fe_mul(t, t, z2_100_0);
    fe_sqn(t, t, 50);
    fe_mul(t, t, z2_50_0);
    fe_sqn(t, t, 5);
    fe_mul(out, t, z11);
}

void x25519(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32]) {
    unsigned char e[32];
    memcpy(e, scalar, 32);
    e[0] &= 248;
    e[31] &= 127;
    e[31] |= 64;

    fe x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb, t;
    fe_frombytes(x1, u);
    fe_set(x2, 1);
    fe_set(z2, 0);
    fe_copy(x3, x1);
    fe_set(z3, 1);
    int64_t swap = 0;
    for (int pos = 254; pos >= 0; --pos) {
        int64_t bit = (e[pos >> 3] >> (pos & 7)) & 1;
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;
        fe_add(a, x2, z2);
        fe_sq(aa, a);
        fe_sub(b, x2, z2);
        fe_sq(bb, b);
        fe_sub(ee, aa, bb);
        fe_add(c, x3, z3);
        fe_sub(d, x3, z3);
        fe_mul(da, d, a);
        fe_mul(cb, c, b);
        fe_add(t, da, cb);
        fe_sq(x3, t);
        fe_sub(t, da, cb);
        fe_sq(t, t);
        fe_mul(z3, x1, t);
        fe_mul(x2, aa, bb);
        fe_mul_small(t, ee, 121665);
        fe_add(t, aa, t);
        fe_mul(z2, ee, t);
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    fe_invert(z2, z2);
    fe_mul(x2, x2, z2);
    fe_tobytes(out, x2);
    volatile unsigned char *ve = e;
    for (int i = 0; i < 32; ++i) ve[i] = 0;
}

}  // namespace

extern "C" int iX25519(unsigned char *out, const unsigned char *scalar, const unsigned char *u) {
    x25519(out, scalar, u);
    unsigned char acc = 0;
    for (int i = 0; i < 32; ++i) acc = static_cast<unsigned char>(acc | out[i]);
    // 1 when any byte is set, without a branch on the value.
    return static_cast<int>((static_cast<unsigned>(acc) + 0xFFu) >> 8);
}

extern "C" void vX25519PubKey(unsigned char *out, const unsigned char *priv) {
    static const unsigned char kBase[32] = {9};
    x25519(out, priv, kBase);
}
