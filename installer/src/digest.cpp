// MD5, SHA-256, SHA-384 and SHA-512 as their published definitions give them.
#include "installer/digest.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "syscore/termroot.h"

namespace inst {

namespace {

// Wipes memory in a way the compiler may not drop.
void wipe(void *p, size_t n) {
    // Each store through a volatile pointer counts as an observable effect; a plain memset on a
    // local about to go out of scope could be optimised away.
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

// n must be 1 to 31: with 0 the second shift would be by 32, which is undefined. rol32(0x80000001,
// 4) gives 0x00000018, the top bit coming back in at the bottom.
inline uint32_t rol32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
inline uint32_t ror32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
// Here n must be 1 to 63, for the same reason as in the 32-bit rotations.
inline uint64_t ror64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 01 02 03
// 04 gives 0x04030201. The casts come before the shifts because a byte promoted to int could
// overflow at << 24.
inline uint32_t load_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The same four bytes 01 02 03 04 give 0x01020304 here.
inline uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
inline uint64_t load_be64(const uint8_t *p) {
    return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
inline void store_le32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store_be64(uint8_t *p, uint64_t v) {
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// text needs room for 2 * n + 1 characters, the last for the terminator. The byte 0xa7 becomes
// "a7", high nibble first.
void to_hex(const uint8_t *d, size_t n, char *text) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        text[2 * i] = kDigits[d[i] >> 4];
        text[2 * i + 1] = kDigits[d[i] & 15];
    }
    text[2 * n] = '\0';
}

// ---- MD5 ------------------------------------------------------------------------------------

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A bitwise choice: where z has a 1 the bit comes from x, elsewhere from y. The xor form saves an
// operation over the and/or form and needs no complement.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to three bare statements, so it must not be the body of an unbraced if or loop. The
// order matters: b is added after the rotation, not before it.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = rol32((a), (s));               \
    (a) += (b)

// Takes whole blocks only; padding and partial blocks are the callers' work. The state lives in
// locals across all blocks and goes back to st at the end, so zero blocks leave it as it was.
void md5_blocks(uint32_t st[4], const uint8_t *p, size_t blocks) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (; blocks; --blocks, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = load_le32(p + 4 * i);
        // The state before the block is kept, to be added back after the 64 steps.
        const uint32_t sa = a, sb = b, sc = c, sd = d;
        // Instead of moving values between variables, each step names them one place further on,
        // a, d, c, b, and after four steps the names are back where they began. The first sixteen
        // steps use the words in order.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);
        // Step i of this group, counted from 0, takes word (5 * i + 1) mod 16: 1, 6, 11, 0 and so
        // on.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);
        // Now the word is (3 * i + 5) mod 16: 5, 8, 11, 14, and on from there.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);
        // The last group takes word (7 * i) mod 16: 0, 7, 14, 5 and so on.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);
        // Without this addition the steps could be run backwards from the result, since each one
        // is reversible when the block is known.
        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    st[0] = a;
    st[1] = b;
    st[2] = c;
    st[3] = d;
}

// ---- SHA-256 --------------------------------------------------------------------------------

const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Picks y's bit where x has a 1 and z's where it has a 0. Being purely bitwise, it and S256_MAJ
// also serve the 64-bit rounds of SHA-512.
#define S256_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Each result bit is the value held by at least two of the three inputs.
#define S256_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define S256_S0(x) (ror32((x), 2) ^ ror32((x), 13) ^ ror32((x), 22))
#define S256_S1(x) (ror32((x), 6) ^ ror32((x), 11) ^ ror32((x), 25))
// Mind the case of the names: S256_s0 and S256_s1 feed the message schedule and end in a plain
// shift, while S256_S0 and S256_S1 feed the round and use three rotations.
#define S256_s0(x) (ror32((x), 7) ^ ror32((x), 18) ^ ((x) >> 3))
#define S256_s1(x) (ror32((x), 17) ^ ror32((x), 19) ^ ((x) >> 10))
// The round loops are unrolled whole so that the schedule's indexes are constants.
// One round; the caller rotates the roles of a..h by naming them in turn.
#define S256_ROUND(a, b, c, d, e, f, g, h, k, w)                       \
    do {                                                               \
        uint32_t t1 = (h) + S256_S1(e) + S256_CH(e, f, g) + (k) + (w); \
        uint32_t t2 = S256_S0(a) + S256_MAJ(a, b, c);                  \
        (d) += t1;                                                     \
        (h) = t1 + t2;                                                 \
    } while (0)

// Eight rounds of SHA-256 or SHA-512 (ROUND, K) from round i on, a..h taking each role in turn;
// W(j) is round j's schedule word.
#define SHA2_ROUND8(ROUND, K, i, W)                            \
    do {                                                       \
        ROUND(a, b, c, d, e, f, g, h, K[i], W(i));             \
        ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W((i) + 1)); \
        ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W((i) + 2)); \
        ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W((i) + 3)); \
        ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W((i) + 4)); \
        ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W((i) + 5)); \
        ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W((i) + 6)); \
        ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W((i) + 7)); \
    } while (0)

// Rounds 0 to 15 take the block's words as loaded.
#define SHA2_WORD(j) w[j]

// Like md5_blocks it accepts whole blocks only, but it reads the state from st anew for each
// block, so st is up to date after every pass of the loop.
void sha256_blocks(uint32_t st[8], const uint8_t *p, size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        // Sixteen words are enough for all 64 rounds, because S256_W overwrites the oldest word
        // with the new one.
        uint32_t w[16];
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6],
                 h = st[7];
#pragma GCC unroll 2
        for (int i = 0; i < 16; i += 8) {
            // Loading is interleaved with the rounds; the words stay in w, where the later
            // schedule starts from them.
            w[i] = load_be32(p + 4 * i);
            // Eight rounds bring the names a to h back to their starting roles, which is why both
            // round loops advance by 8.
            S256_ROUND(a, b, c, d, e, f, g, h, K256[i], w[i]);
            w[i + 1] = load_be32(p + 4 * (i + 1));
            S256_ROUND(h, a, b, c, d, e, f, g, K256[i + 1], w[i + 1]);
            w[i + 2] = load_be32(p + 4 * (i + 2));
            S256_ROUND(g, h, a, b, c, d, e, f, K256[i + 2], w[i + 2]);
            w[i + 3] = load_be32(p + 4 * (i + 3));
            S256_ROUND(f, g, h, a, b, c, d, e, K256[i + 3], w[i + 3]);
            w[i + 4] = load_be32(p + 4 * (i + 4));
            S256_ROUND(e, f, g, h, a, b, c, d, K256[i + 4], w[i + 4]);
            w[i + 5] = load_be32(p + 4 * (i + 5));
            S256_ROUND(d, e, f, g, h, a, b, c, K256[i + 5], w[i + 5]);
            w[i + 6] = load_be32(p + 4 * (i + 6));
            S256_ROUND(c, d, e, f, g, h, a, b, K256[i + 6], w[i + 6]);
            w[i + 7] = load_be32(p + 4 * (i + 7));
            S256_ROUND(b, c, d, e, f, g, h, a, K256[i + 7], w[i + 7]);
        }
// The schedule word is made in place. For j = 16, w[0] still holds word 0 and gains terms from
// words 14, 9 and 1, that is j - 2, j - 7 and j - 15. As it modifies w, it must be evaluated
// exactly once per round and in rising order of j; S256_ROUND uses its w argument once.
#define S256_W(j) \
    (w[(j)&15] += S256_s1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + S256_s0(w[((j) + 1) & 15]))
#pragma GCC unroll 8
        for (int i = 16; i < 64; i += 8)
            SHA2_ROUND8(S256_ROUND, K256, i, S256_W);
#undef S256_W
        // Adding to the old state, rather than replacing it, chains this block to those before it.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

// ---- SHA-512 --------------------------------------------------------------------------------

const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// The SHA-512 functions have the same shape as those of SHA-256, with other distances and 64-bit
// words; lower-case names are again the schedule's.
#define S512_S0(x) (ror64((x), 28) ^ ror64((x), 34) ^ ror64((x), 39))
#define S512_S1(x) (ror64((x), 14) ^ ror64((x), 18) ^ ror64((x), 41))
#define S512_s0(x) (ror64((x), 1) ^ ror64((x), 8) ^ ((x) >> 7))
#define S512_s1(x) (ror64((x), 19) ^ ror64((x), 61) ^ ((x) >> 6))
// t1 and t2 are computed before d and h change, so the arguments a to h must be eight distinct
// variables.
#define S512_ROUND(a, b, c, d, e, f, g, h, k, w)                       \
    do {                                                               \
        uint64_t t1 = (h) + S512_S1(e) + S256_CH(e, f, g) + (k) + (w); \
        uint64_t t2 = S512_S0(a) + S256_MAJ(a, b, c);                  \
        (d) += t1;                                                     \
        (h) = t1 + t2;                                                 \
    } while (0)

// Works like sha256_blocks with 128-byte blocks, 64-bit words and 80 rounds.
void sha512_blocks(uint64_t st[8], const uint8_t *p, size_t blocks) {
    for (; blocks; --blocks, p += 128) {
        uint64_t w[16];
        uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6],
                 h = st[7];
        // Loads eight words, then runs the eight rounds that use them; SHA2_WORD only reads w,
        // unlike the schedule macro below.
        for (int i = 0; i < 16; i += 8) {
            for (int j = 0; j < 8; ++j)
                w[i + j] = load_be64(p + 8 * (i + j));
            SHA2_ROUND8(S512_ROUND, K512, i, SHA2_WORD);
        }
// The same sixteen-word ring as in S256_W, with the same rule: one evaluation per round, j rising
// by one each time.
#define S512_W(j) \
    (w[(j)&15] += S512_s1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + S512_s0(w[((j) + 1) & 15]))
#pragma GCC unroll 10
        for (int i = 16; i < 80; i += 8)
            SHA2_ROUND8(S512_ROUND, K512, i, S512_W);
#undef S512_W
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

// The update shared by the three 64-byte-block digests: fill the partial block, compress whole
// blocks straight from the caller's memory, keep the rest. `used` is the bytes in the buffer.
template <size_t Block, typename State, void (*Compress)(State *, const uint8_t *, size_t)>
void absorb(State *st, uint8_t *buffer, size_t used, const uint8_t *p, size_t len) {
    // Block is 64 for MD5 and SHA-256, 128 for SHA-384 and SHA-512, and used must be below it.
    // With Block 64, used 60 and len 200, 4 bytes complete the buffer, 192 are compressed in place
    // as three blocks, and the last 4 are kept.
    if (used) {
        size_t take = Block - used;
        // The test is strict, so input that exactly fills the buffer is compressed at once. A full
        // buffer is therefore never left waiting, and the callers' masked count always matches its
        // content.
        if (len < take) {
            memcpy(buffer + used, p, len);
            return;
        }
        memcpy(buffer + used, p, take);
        Compress(st, buffer, 1);
        p += take;
        len -= take;
    }
    if (len >= Block) {
        Compress(st, p, len / Block);
        // p has to move before len is reduced, as the step is worked out from the old len.
        p += len / Block * Block;
        len %= Block;
    }
    // Whatever was buffered has been compressed by now, so the remainder starts at offset 0.
    if (len) memcpy(buffer, p, len);
}

}  // namespace

// ---- MD5 interface ---------------------------------------------------------------------------

void md5_init(Md5Ctx *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    // The two words form one 64-bit count of bits, low half first. A zero count also marks the
    // buffer as empty, so its bytes need no clearing.
    ctx->count[0] = ctx->count[1] = 0;
}

void md5_update(Md5Ctx *ctx, const void *data, size_t len) {
    // With a zero length data is never touched.
    if (!len) return;
    // Taken before the count moves on, since it describes the buffer as it is now. After 201 bytes
    // the count is 1608 bits, and used is 9.
    size_t used = (ctx->count[0] >> 3) & 63;
    // Joining the halves lets a carry out of the low word reach the high one; the total wraps at
    // 2^64 bits.
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(len) * 8;
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);
    absorb<64, uint32_t, md5_blocks>(ctx->state, ctx->buffer, used,
                                     static_cast<const uint8_t *>(data), len);
}

void md5_final(uint8_t digest[16], Md5Ctx *ctx) {
    uint8_t bits[8];
    // The length is saved first, because the padding goes through md5_update and is counted as
    // well.
    store_le32(bits, ctx->count[0]);
    store_le32(bits + 4, ctx->count[1]);
    size_t used = (ctx->count[0] >> 3) & 63;
    static const uint8_t kPad[64] = {0x80};
    // Pads until 8 bytes are free in a block, always with at least the 0x80 byte. With 10 bytes
    // used it adds 46 to reach 56; with 60 used there is no room, so it adds 60 and ends at 56 in
    // the next block.
    md5_update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    // These 8 bytes complete the block, so md5_update compresses it and the state is final.
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        store_le32(digest + 4 * i, ctx->state[i]);
    // The context is cleared with the state in it, so it needs md5_init before another use.
    wipe(ctx, sizeof *ctx);
}

// The terminator is not hashed, and text must not be null.
void md5_update_string(Md5Ctx *ctx, const char *text) {
    md5_update(ctx, text, strlen(text));
}

// Adds the file's bytes to a digest already begun, so that files and strings can be combined; the
// caller does the init and the final. If the file cannot be opened, ctx is left as it was.
int md5_update_file(Md5Ctx *ctx, const char *path) {
    FILE *fp = term_fopen(path, "rb");
    if (!fp) return -1;
    uint8_t buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        md5_update(ctx, buf, n);
    fclose(fp);
    return 0;
}

void md5_string(const char *text, uint8_t digest[16]) {
    Md5Ctx ctx;
    md5_init(&ctx);
    md5_update_string(&ctx, text);
    md5_final(digest, &ctx);
}

// One-shot digest of a file, read in 1 KiB pieces. On -1 the digest buffer has not been written.
int md5_file(const char *path, uint8_t digest[16]) {
    // Opened for reading and updating, as the installer always has: a file that the process may
    // not write is refused.
    FILE *fp = term_fopen(path, "rb+");
    if (!fp) {
        printf("open %s failed:%s\n", path, strerror(errno));
        return -1;
    }
    Md5Ctx ctx;
    md5_init(&ctx);
    uint8_t buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        md5_update(&ctx, buf, n);
    md5_final(digest, &ctx);
    fclose(fp);
    return 0;
}

// ---- SHA-256 interface -----------------------------------------------------------------------

void sha256_init(Sha256Ctx *ctx) {
    // The buffer is not set here; a bitcount of 0 already says that it holds nothing.
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, kInit, sizeof kInit);
    ctx->bitcount = 0;
}

void sha256_update(Sha256Ctx *ctx, const void *data, size_t len) {
    if (!len) return;
    size_t used = (ctx->bitcount >> 3) & 63;
    // The length is widened before the shift, so a 32-bit size_t does not lose its top three bits.
    ctx->bitcount += uint64_t(len) << 3;
    absorb<64, uint32_t, sha256_blocks>(ctx->state, ctx->buffer, used,
                                        static_cast<const uint8_t *>(data), len);
}

// A null digest skips the computation and only wipes the context. Otherwise 32 bytes are written,
// and either way ctx must be initialised again before reuse.
void sha256_final(uint8_t *digest, Sha256Ctx *ctx) {
    if (digest) {
        uint8_t bits[8];
        // Big-endian, where MD5 stores its length little-endian, and again taken before the
        // padding changes the count.
        store_be64(bits, ctx->bitcount);
        size_t used = (ctx->bitcount >> 3) & 63;
        static const uint8_t kPad[64] = {0x80};
        // For the 3 bytes of "abc" this adds 53 and reaches offset 56, leaving room for the
        // length.
        sha256_update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
        sha256_update(ctx, bits, 8);
        for (int i = 0; i < 8; ++i)
            store_be32(digest + 4 * i, ctx->state[i]);
    }
    wipe(ctx, sizeof *ctx);
}

// Writes 64 hex digits and a terminator, so text needs 65 bytes. Passing null abandons the digest:
// the context is wiped and null comes back.
char *sha256_end(Sha256Ctx *ctx, char *text) {
    if (!text) {
        wipe(ctx, sizeof *ctx);
        return nullptr;
    }
    uint8_t d[SHA256_DIGEST_LENGTH];
    sha256_final(d, ctx);
    to_hex(d, sizeof d, text);
    wipe(d, sizeof d);
    return text;
}

char *sha256_data(const void *data, size_t len, char *text) {
    Sha256Ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, len);
    return sha256_end(&ctx, text);
}

// Success is 1, not 0, and failure is -1. The text is written only on success.
int sha256_file(const char *path, char text[65]) {
    if (!path) return -1;
    int fd = term_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    // The size is asked of the open descriptor, so it belongs to the file being read even if the
    // path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    // Read in pieces with a 64-bit total, so that neither the size of the file nor the memory at
    // hand limits it; a total that differs from the size, or a read error, is a failure.
    const uint64_t size = uint64_t(st.st_size);
    uint64_t total = 0;
    const size_t kPiece = 256 * 1024;
    // The piece is allocated on the heap to keep 256 KiB off the stack.
    uint8_t *buf = static_cast<uint8_t *>(malloc(kPiece));
    if (!buf) {
        close(fd);
        return -1;
    }
    Sha256Ctx ctx;
    sha256_init(&ctx);
    for (;;) {
        ssize_t n = read(fd, buf, kPiece);
        if (n < 0) {
            // An interrupted read delivered nothing and is simply tried again.
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        total += uint64_t(n);
        // A file that grows while being read would otherwise keep the loop busy; once past the
        // size the result is a failure anyway.
        if (total > size) break;
        sha256_update(&ctx, buf, size_t(n));
    }
    close(fd);
    free(buf);
    if (total != size) {
        // With null text this does nothing but wipe the unfinished state.
        sha256_end(&ctx, nullptr);
        return -1;
    }
    sha256_end(&ctx, text);
    return 1;
}

// ---- SHA-384 and SHA-512 interface -----------------------------------------------------------

namespace {

// Shared by SHA-384 and SHA-512. The bit count is 128 bits wide, with bitcount[0] as the low half.
void sha512_absorb(Sha512Ctx *ctx, const void *data, size_t len) {
    if (!len) return;
    size_t used = (ctx->bitcount[0] >> 3) & 127;
    uint64_t add = uint64_t(len) << 3;
    ctx->bitcount[0] += add;
    // An unsigned sum smaller than what was added has wrapped, so one is carried into the high
    // half.
    if (ctx->bitcount[0] < add) ++ctx->bitcount[1];
    // The shift by 3 above drops the top three bits of a 64-bit length; they belong in the high
    // half. A length of 2^61 adds 0 below and 1 here.
    ctx->bitcount[1] += uint64_t(len) >> 61;
    absorb<128, uint64_t, sha512_blocks>(ctx->state, ctx->buffer, used,
                                         static_cast<const uint8_t *>(data), len);
}

// Both digests end here and differ only in out_len, which may be at most 64. A null digest just
// wipes the context.
void sha512_finish(Sha512Ctx *ctx, uint8_t *digest, size_t out_len) {
    if (digest) {
        uint8_t bits[16];
        // The high half goes first, making one 128-bit big-endian number.
        store_be64(bits, ctx->bitcount[1]);
        store_be64(bits + 8, ctx->bitcount[0]);
        size_t used = (ctx->bitcount[0] >> 3) & 127;
        static const uint8_t kPad[128] = {0x80};
        // The length field takes 16 bytes, so padding stops at 112 of 128. With 3 bytes used it
        // adds 109; with 120 used it adds 120, ending at 112 in the following block.
        sha512_absorb(ctx, kPad, used < 112 ? 112 - used : 240 - used);
        sha512_absorb(ctx, bits, 16);
        uint8_t full[64];
        for (int i = 0; i < 8; ++i)
            store_be64(full + 8 * i, ctx->state[i]);
        // SHA-384 is the first 48 bytes of the final state, so the whole state is written out and
        // then cut to out_len.
        memcpy(digest, full, out_len);
        // For SHA-384 this also clears the 16 bytes that are not handed out.
        wipe(full, sizeof full);
    }
    wipe(ctx, sizeof *ctx);
}

// text needs 2 * out_len + 1 characters: 129 for SHA-512, 97 for SHA-384. Null text drops the
// digest, as in sha256_end.
char *sha512_text(Sha512Ctx *ctx, char *text, size_t out_len) {
    if (!text) {
        wipe(ctx, sizeof *ctx);
        return nullptr;
    }
    uint8_t d[64];
    sha512_finish(ctx, d, out_len);
    to_hex(d, out_len, text);
    wipe(d, sizeof d);
    return text;
}

}  // namespace

void sha512_init(Sha512Ctx *ctx) {
    static const uint64_t kInit[8] = {
        0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
        0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    memcpy(ctx->state, kInit, sizeof kInit);
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
}

void sha384_init(Sha384Ctx *ctx) {
    // These start values differ from those of SHA-512, so a SHA-384 digest is not a prefix of the
    // SHA-512 digest of the same data.
    static const uint64_t kInit[8] = {
        0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
        0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
    memcpy(ctx->state, kInit, sizeof kInit);
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
}

void sha512_update(Sha512Ctx *ctx, const void *data, size_t len) {
    sha512_absorb(ctx, data, len);
}
// Past the start values the two digests run the same code, so a context must be finished by the
// function family that initialised it; mixing them yields neither digest.
void sha384_update(Sha384Ctx *ctx, const void *data, size_t len) {
    sha512_absorb(ctx, data, len);
}
void sha512_final(uint8_t *digest, Sha512Ctx *ctx) {
    sha512_finish(ctx, digest, SHA512_DIGEST_LENGTH);
}
void sha384_final(uint8_t *digest, Sha384Ctx *ctx) {
    sha512_finish(ctx, digest, SHA384_DIGEST_LENGTH);
}
char *sha512_end(Sha512Ctx *ctx, char *text) {
    return sha512_text(ctx, text, SHA512_DIGEST_LENGTH);
}
char *sha384_end(Sha384Ctx *ctx, char *text) {
    return sha512_text(ctx, text, SHA384_DIGEST_LENGTH);
}

// Init, update and end in one call on a local context, which sha512_end wipes. Returns text, or
// null if text is null.
char *sha512_data(const void *data, size_t len, char *text) {
    Sha512Ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, data, len);
    return sha512_end(&ctx, text);
}

char *sha384_data(const void *data, size_t len, char *text) {
    Sha384Ctx ctx;
    sha384_init(&ctx);
    sha384_update(&ctx, data, len);
    return sha384_end(&ctx, text);
}

}  // namespace inst
