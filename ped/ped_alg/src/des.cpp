// DES (FIPS 46-3) and triple DES (SP 800-67 EDE) block engines.
//
// The round function uses eight 64-entry tables that merge each S-box with the P permutation; the
// initial and final permutations are swaps of bit groups (no look-up on the data), and the key
// schedule's PC-1 and PC-2 use byte-indexed tables. Triple DES permutes a block once on the way in
// and once on the way out.
// All tables are built once from the standard definitions. Key schedules live in a small cache
// per thread, keyed by the key bytes and the direction, so a triple-DES run computes its six
// schedules once and no thread can ever pick up a schedule that another thread computed. The
// cache lives for one call of this library: the outermost call wipes it (KeyCacheScope).
#include <string.h>

#include "engines.h"
#include "ped_alg/ped_cipher.h"

namespace ped {
namespace {

const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t kRot[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t ror(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Bit permutation: output bit j (1 = most significant of out_bits) takes input bit table[j-1]
// (1 = most significant of in_bits). Values are right-aligned.
uint64_t permute(uint64_t in, int in_bits, const uint8_t *table, int out_bits) {
    uint64_t out = 0;
    for (int j = 0; j < out_bits; ++j) {
        uint64_t bit = (in >> (in_bits - table[j])) & 1u;
        out |= bit << (out_bits - 1 - j);
    }
    return out;
}

struct Tables {
    uint32_t sp[8][64];
    uint64_t pc1[8][256];  // PC-1 by key byte, 56-bit result
    uint64_t pc2[7][256];  // PC-2 by byte of the 56-bit C||D, 48-bit result

    Tables() {
        for (int n = 0; n < 8; ++n) {
            for (int i = 0; i < 64; ++i) {
                int row = ((i >> 4) & 2) | (i & 1);
                int col = (i >> 1) & 15;
                uint64_t s = static_cast<uint64_t>(kS[n][row * 16 + col]) << (4 * (7 - n));
                sp[n][i] = rol(static_cast<uint32_t>(permute(s, 32, kP, 32)), 1);
            }
        }
        for (int k = 0; k < 8; ++k) {
            for (int v = 0; v < 256; ++v) {
                uint64_t x = static_cast<uint64_t>(v) << (8 * (7 - k));
                pc1[k][v] = permute(x, 64, kPC1, 56);
            }
        }
        for (int k = 0; k < 7; ++k) {
            for (int v = 0; v < 256; ++v) {
                pc2[k][v] = permute(static_cast<uint64_t>(v) << (8 * (6 - k)), 56, kPC2, 48);
            }
        }
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

void compute_schedule(const unsigned char *key, int direction, DesSchedule *ks) {
    const Tables &t = tables();
    uint64_t cd = 0;
    for (int k = 0; k < 8; ++k) cd |= t.pc1[k][key[k]];
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    uint32_t sk[32];
    for (int r = 0; r < 16; ++r) {
        int n = kRot[r];
        c = ((c << n) | (c >> (28 - n))) & 0x0FFFFFFF;
        d = ((d << n) | (d >> (28 - n))) & 0x0FFFFFFF;
        uint64_t v = (static_cast<uint64_t>(c) << 28) | d;
        uint64_t k48 = 0;
        for (int b = 0; b < 7; ++b) k48 |= t.pc2[b][(v >> (8 * (6 - b))) & 0xFF];
        uint32_t g[8];
        for (int i = 0; i < 8; ++i) g[i] = static_cast<uint32_t>(k48 >> (6 * (7 - i))) & 0x3F;
        sk[2 * r] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
        sk[2 * r + 1] = (g[1] << 24) | (g[3] << 16) | (g[5] << 8) | g[7];
    }
    if (direction == 0) {
        for (int r = 0; r < 16; ++r) {
            ks->sk[2 * r] = sk[2 * (15 - r)];
            ks->sk[2 * r + 1] = sk[2 * (15 - r) + 1];
        }
    } else {
        memcpy(ks->sk, sk, sizeof sk);
    }
    explicit_bzero(sk, sizeof sk);
}

struct CacheEntry {
    unsigned char key[8];
    int8_t dir = -1;  // -1 empty, 0 decrypt, 1 encrypt
    uint32_t used = 0;  // stamp of the last use
    DesSchedule ks;
};

// Least recently used entries go first, so the schedules that a caller has just resolved (at
// most six for one triple-DES key) stay valid while it resolves the rest.
struct DesCache {
    CacheEntry e[kDesCacheSlots];
    uint32_t clock = 0;
    bool dirty = false;  // a schedule was made since the last wipe
    void wipe() {
        explicit_bzero(e, sizeof e);
        for (auto &x : e) x.dir = -1;
        clock = 0;
        dirty = false;
    }
    ~DesCache() { explicit_bzero(e, sizeof e); }
};

thread_local DesCache t_cache;
thread_local int t_scope_depth = 0;

void wipe_thread_caches() {
    if (t_cache.dirty) t_cache.wipe();
    if (t_aes_cache_used) {
        aes_cache_wipe();
        t_aes_cache_used = false;
    }
}

}  // namespace

thread_local bool t_aes_cache_used = false;

KeyCacheScope::KeyCacheScope() { ++t_scope_depth; }

KeyCacheScope::~KeyCacheScope() {
    if (--t_scope_depth == 0) wipe_thread_caches();
}

const DesSchedule *des_schedule(const unsigned char *key, int direction) {
    int8_t dir = direction ? 1 : 0;
    DesCache &c = t_cache;
    ++c.clock;
    CacheEntry *victim = &c.e[0];
    for (auto &e : c.e) {
        if (e.dir == dir && memcmp(e.key, key, 8) == 0) {
            e.used = c.clock;
            return &e.ks;
        }
        // Oldest stamp, counted from now so that a wrap of the clock does no harm.
        if (c.clock - e.used > c.clock - victim->used) victim = &e;
    }
    c.dirty = true;
    compute_schedule(key, dir, &victim->ks);
    memcpy(victim->key, key, 8);
    victim->dir = dir;
    victim->used = c.clock;
    return &victim->ks;
}

// The initial permutation of a block into the two halves, each rotated left by one as the rounds
// keep them: swaps of bit groups, with no table look-up on the data.
inline void initial_perm(const Tables &, const unsigned char *in, uint32_t &l, uint32_t &r) {
    l = static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 8 | in[3];
    r = static_cast<uint32_t>(in[4]) << 24 | static_cast<uint32_t>(in[5]) << 16 | static_cast<uint32_t>(in[6]) << 8 | in[7];
    uint32_t w;
    w = ((l >> 4) ^ r) & 0x0f0f0f0fu; r ^= w; l ^= w << 4;
    w = ((l >> 16) ^ r) & 0x0000ffffu; r ^= w; l ^= w << 16;
    w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
    w = ((r >> 8) ^ l) & 0x00ff00ffu; l ^= w; r ^= w << 8;
    r = rol(r, 1);
    w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
    l = rol(l, 1);
}

// The sixteen rounds on the rotated halves; the block they leave is R16 L16.
inline void rounds(const Tables &t, const DesSchedule *ks, uint32_t &l, uint32_t &r) {
    const uint32_t *k = ks->sk;
    for (int i = 0; i < 8; ++i) {
        uint32_t y = ror(r, 4) ^ k[0];
        uint32_t z = r ^ k[1];
        l ^= t.sp[0][(y >> 24) & 63] | t.sp[2][(y >> 16) & 63] | t.sp[4][(y >> 8) & 63] |
             t.sp[6][y & 63] | t.sp[1][(z >> 24) & 63] | t.sp[3][(z >> 16) & 63] |
             t.sp[5][(z >> 8) & 63] | t.sp[7][z & 63];
        y = ror(l, 4) ^ k[2];
        z = l ^ k[3];
        r ^= t.sp[0][(y >> 24) & 63] | t.sp[2][(y >> 16) & 63] | t.sp[4][(y >> 8) & 63] |
             t.sp[6][y & 63] | t.sp[1][(z >> 24) & 63] | t.sp[3][(z >> 16) & 63] |
             t.sp[5][(z >> 8) & 63] | t.sp[7][z & 63];
        k += 4;
    }
}

// The final permutation of R16 L16 (halves still rotated) into out: the same swaps in reverse.
inline void final_perm(const Tables &, uint32_t l, uint32_t r, unsigned char *out) {
    uint32_t w;
    r = ror(r, 1);
    w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
    l = ror(l, 1);
    w = ((l >> 8) ^ r) & 0x00ff00ffu; r ^= w; l ^= w << 8;
    w = ((l >> 2) ^ r) & 0x33333333u; r ^= w; l ^= w << 2;
    w = ((r >> 16) ^ l) & 0x0000ffffu; l ^= w; r ^= w << 16;
    w = ((r >> 4) ^ l) & 0x0f0f0f0fu; l ^= w; r ^= w << 4;
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(r >> (24 - 8 * i));
        out[4 + i] = static_cast<unsigned char>(l >> (24 - 8 * i));
    }
}

void des_block(const DesSchedule *ks, const unsigned char *in, unsigned char *out) {
    const Tables &t = tables();
    uint32_t l, r;
    initial_perm(t, in, l, r);
    rounds(t, ks, l, r);
    final_perm(t, l, r, out);
}

// Three DES operations in a row: the final permutation of one and the initial permutation of the
// next cancel, so the block is permuted once on the way in and once on the way out, and R16 L16
// of each operation is the next one's L0 R0.
static void des_chain3(const DesSchedule *a, const DesSchedule *b, const DesSchedule *c, const unsigned char *in,
                unsigned char *out) {
    const Tables &t = tables();
    uint32_t l, r;
    initial_perm(t, in, l, r);
    rounds(t, a, l, r);
    rounds(t, b, r, l);
    rounds(t, c, l, r);
    final_perm(t, l, r, out);
}

void tdes_resolve(TdesKey *k, const unsigned char *key, int key_len, int dirs) {
    for (int i = 0; i < 3; ++i) k->enc[i] = k->dec[i] = nullptr;
    if (key_len == 8) {
        k->single = true;
        if (dirs & kTdesEncrypt) k->enc[0] = des_schedule(key, 1);
        if (dirs & kTdesDecrypt) k->dec[0] = des_schedule(key, 0);
        return;
    }
    k->single = false;
    const unsigned char *k3 = key_len == 24 ? key + 16 : key;
    const unsigned char *parts[3] = {key, key + 8, k3};
    // Encryption is E K1, D K2, E K3; decryption D K3, E K2, D K1.
    if (dirs & kTdesEncrypt) {
        k->enc[0] = des_schedule(parts[0], 1);
        k->dec[1] = des_schedule(parts[1], 0);
        k->enc[2] = des_schedule(parts[2], 1);
    }
    if (dirs & kTdesDecrypt) {
        k->dec[2] = des_schedule(parts[2], 0);
        k->enc[1] = des_schedule(parts[1], 1);
        k->dec[0] = des_schedule(parts[0], 0);
    }
}

void tdes_encrypt(const TdesKey *k, const unsigned char *in, unsigned char *out) {
    if (k->single) {
        des_block(k->enc[0], in, out);
        return;
    }
    des_chain3(k->enc[0], k->dec[1], k->enc[2], in, out);
}

void tdes_decrypt(const TdesKey *k, const unsigned char *in, unsigned char *out) {
    if (k->single) {
        des_block(k->dec[0], in, out);
        return;
    }
    des_chain3(k->dec[2], k->enc[1], k->dec[0], in, out);
}

// The single-block routine: -22 for a null pointer.
int s_DesBlock(const unsigned char *in, unsigned char *out, const unsigned char *key, int dir) {
    KeyCacheScope key_scope;
    if (!in || !out || !key) return -22;
    des_block(des_schedule(key, dir), in, out);
    return 0;
}

}  // namespace ped

using namespace ped;

// After every request: the caches this thread filled since their last wipe (a cache it did not
// touch holds nothing of the request; the shared AES cache is then not locked for nothing).
extern "C" void PedWipeKeyCaches(void) { wipe_thread_caches(); }

extern "C" void OsDES(const unsigned char *in, unsigned char *out, const unsigned char *key,
                      int key_len, int mode) {
    KeyCacheScope key_scope;
    if (!in || !out || !key) return;
    if (key_len == 8) {
        s_DesBlock(in, out, key, mode);
        return;
    }
    if (mode != 0 && mode != 1) return;
    TdesKey k;
    tdes_resolve(&k, key, key_len == 24 ? 24 : 16, mode == 1 ? kTdesEncrypt : kTdesDecrypt);
    if (mode == 1) {
        tdes_encrypt(&k, in, out);
    } else {
        tdes_decrypt(&k, in, out);
    }
}

namespace {

int ecb_with_tail(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
                  int key_len, unsigned char mode) {
    if (len < 0) return 0;
    TdesKey k;
    tdes_resolve(&k, key, key_len, mode == 1 ? kTdesEncrypt : kTdesDecrypt);
    int blocks = len / 8;
    for (int i = 0; i < blocks; ++i) {
        if (mode == 1) {
            tdes_encrypt(&k, in + 8 * i, out + 8 * i);
        } else {
            tdes_decrypt(&k, in + 8 * i, out + 8 * i);
        }
    }
    for (int j = 0; j < len % 8; ++j) out[8 * blocks + j] = static_cast<unsigned char>(~in[8 * blocks + j]);
    return 0;
}

}  // namespace

extern "C" int iDes(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
                    unsigned char mode) {
    KeyCacheScope key_scope;
    if (!in || !out || !key) return -1;
    if (mode != 0 && mode != 1) return -2;
    return ecb_with_tail(in, out, len, key, 8, mode);
}

extern "C" int iTdes(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
                     int key_len, unsigned char mode) {
    KeyCacheScope key_scope;
    if (mode != 0 && mode != 1) return -2;
    if (key_len != 8 && key_len != 16 && key_len != 24) return -3;
    return ecb_with_tail(in, out, len, key, key_len, mode);
}
