// AES (FIPS 197) block engine with its one-entry key-schedule cache.
//
// Table-driven: four encryption and four decryption round tables built once from the S-box;
// decryption uses the equivalent inverse cipher. The cache (key length, block length, key bytes,
// both schedules) is process-wide and every block runs under its mutex: the cache comparison,
// a possible expansion and the block itself. It lives for one call of this library
// (KeyCacheScope in engines.h): the outermost call of a thread that used it wipes it.
#include <pthread.h>
#include <string.h>

#include "engines.h"
#include "ped_alg/ped_cipher.h"

namespace {

// Encrypts and decrypts single 16-byte blocks, with two ways in. s_AesBlockCached takes the raw
// key on each call and works through the shared g_aes; aes_resolve instead expands a key into a
// record the caller owns, which aes_encrypt and aes_decrypt then read without a lock. Both ways
// end in the same expand, encrypt_block and decrypt_block, which take their tables from T(). A
// record must have gone through aes_resolve before a block is run with it.
inline uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Shift-and-add multiplication in the AES field: each set bit of b adds the current a, which
// doubles every pass. gmul(0x63, 3) adds 0x63, then 0xC6, and gives 0xA5.
uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}
inline uint32_t ror8(uint32_t v) { return (v >> 8) | (v << 24); }

struct AesTables {
    uint8_t sbox[256], inv[256];
    uint32_t te[4][256], td[4][256];
    uint32_t rcon[10];
    AesTables() {
        // S-box from the multiplicative inverse and the affine map.
        uint8_t p = 1, q = 1;
        // p is multiplied by 3 each pass and q divided by 3, so q stays the inverse of p while p
        // runs through the 255 non-zero values and returns to 1. The first pass gives p = 0x03 and
        // q = 0xF6, from which sbox[3] becomes 0x7B.
        do {
            p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
            q ^= static_cast<uint8_t>(q << 1);
            q ^= static_cast<uint8_t>(q << 2);
            q ^= static_cast<uint8_t>(q << 4);
            if (q & 0x80) q ^= 0x09;
            uint8_t x = static_cast<uint8_t>(q ^ (q << 1 | q >> 7) ^ (q << 2 | q >> 6) ^
                                             (q << 3 | q >> 5) ^ (q << 4 | q >> 4));
            sbox[p] = static_cast<uint8_t>(x ^ 0x63);
        } while (p != 1);
        // Zero has no inverse and p never reaches it, so its entry is the affine constant alone.
        sbox[0] = 0x63;
        for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<uint8_t>(i);
        for (int i = 0; i < 256; ++i) {
            uint8_t s = sbox[i];
            // One word joins the S-box with a MixColumns column: 2s, s, s, 3s from the high byte
            // down. For i = 0, s is 0x63 and te[0][0] is 0xC66363A5; te[1][0] is that word rotated
            // right by one byte, 0xA5C66363.
            uint32_t e = (static_cast<uint32_t>(gmul(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                         (static_cast<uint32_t>(s) << 8) | gmul(s, 3);
            uint8_t v = inv[i];
            uint32_t d = (static_cast<uint32_t>(gmul(v, 14)) << 24) |
                         (static_cast<uint32_t>(gmul(v, 9)) << 16) |
                         (static_cast<uint32_t>(gmul(v, 13)) << 8) | gmul(v, 11);
            for (int t = 0; t < 4; ++t) {
                te[t][i] = e;
                td[t][i] = d;
                e = ror8(e);
                d = ror8(d);
            }
        }
        uint8_t r = 1;
        for (int i = 0; i < 10; ++i) {
            // Ten constants suffice: a 16-byte key reaches index 43 / 4 - 1 = 9, and longer keys
            // stop earlier. The last two, 0x1B and 0x36, come from the reduction in xtime.
            rcon[i] = static_cast<uint32_t>(r) << 24;
            r = xtime(r);
        }
    }
};

const AesTables &T() {
    // Built on the first call; C++ makes concurrent first callers wait until the constructor is
    // done.
    static const AesTables t;
    return t;
}

inline uint32_t ld(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void st(uint32_t v, unsigned char *p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

struct AesCache {
    int key_len = 0;
    int block_len = 0;
    unsigned char key[32];
    int rounds = 0;
    // Room for the longest schedule: 4 * (14 + 1) = 60 words for a 32-byte key.
    uint32_t ek[60], dk[60];
    bool have = false;
};

pthread_mutex_t g_aes_mutex = PTHREAD_MUTEX_INITIALIZER;
AesCache g_aes;

// Key expansion for a 16-byte block: Nr = max(Nk, Nb) + 6.
void expand(uint32_t *ek, uint32_t *dk, int *rounds, const unsigned char *key, int key_len, int block_len) {
    const AesTables &t = T();
    int nk = key_len / 4, nb = block_len / 4;
    int nr = (nk > nb ? nk : nb) + 6;
    int total = nb * (nr + 1);
    uint32_t *w = ek;
    for (int i = 0; i < nk; ++i) w[i] = ld(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t tmp = w[i - 1];
        if (i % nk == 0) {
            tmp = (tmp << 8) | (tmp >> 24);
            tmp = (static_cast<uint32_t>(t.sbox[tmp >> 24]) << 24) |
                  (static_cast<uint32_t>(t.sbox[(tmp >> 16) & 0xFF]) << 16) |
                  (static_cast<uint32_t>(t.sbox[(tmp >> 8) & 0xFF]) << 8) | t.sbox[tmp & 0xFF];
            tmp ^= t.rcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            // Reached with nk = 8, a 32-byte key: the word halfway between two round-constant
            // steps takes an extra S-box pass, without the rotation.
            tmp = (static_cast<uint32_t>(t.sbox[tmp >> 24]) << 24) |
                  (static_cast<uint32_t>(t.sbox[(tmp >> 16) & 0xFF]) << 16) |
                  (static_cast<uint32_t>(t.sbox[(tmp >> 8) & 0xFF]) << 8) | t.sbox[tmp & 0xFF];
        }
        w[i] = w[i - nk] ^ tmp;
    }
    // Equivalent inverse cipher: reversed round keys, InvMixColumns on the inner ones.
    for (int r = 0; r <= nr; ++r) {
        for (int j = 0; j < 4; ++j) {
            uint32_t v = w[4 * (nr - r) + j];
            if (r > 0 && r < nr) {
                // td applies the inverse S-box and then InvMixColumns, so looking up sbox[x]
                // cancels the first part and leaves InvMixColumns of the key word.
                v = t.td[0][t.sbox[v >> 24]] ^ t.td[1][t.sbox[(v >> 16) & 0xFF]] ^
                    t.td[2][t.sbox[(v >> 8) & 0xFF]] ^ t.td[3][t.sbox[v & 0xFF]];
            }
            dk[4 * r + j] = v;
        }
    }
    *rounds = nr;
}

void expand(AesCache &c, const unsigned char *key, int key_len, int block_len) {
    expand(c.ek, c.dk, &c.rounds, key, key_len, block_len);
}

// Runs rounds - 1 table rounds and a separate last one, using four words of ek before the first
// round and four in each. The whole input is loaded before out is written, so in and out may be
// the same buffer.
void encrypt_block(int rounds, const uint32_t *ek, const unsigned char *in, unsigned char *out) {
    const AesTables &t = T();
    const uint32_t *k = ek;
    uint32_t s0 = ld(in) ^ k[0], s1 = ld(in + 4) ^ k[1], s2 = ld(in + 8) ^ k[2], s3 = ld(in + 12) ^ k[3];
    for (int r = 1; r < rounds; ++r) {
        k += 4;
        uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xFF] ^ t.te[2][(s2 >> 8) & 0xFF] ^ t.te[3][s3 & 0xFF] ^ k[0];
        uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xFF] ^ t.te[2][(s3 >> 8) & 0xFF] ^ t.te[3][s0 & 0xFF] ^ k[1];
        uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xFF] ^ t.te[2][(s0 >> 8) & 0xFF] ^ t.te[3][s1 & 0xFF] ^ k[2];
        uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xFF] ^ t.te[2][(s1 >> 8) & 0xFF] ^ t.te[3][s2 & 0xFF] ^ k[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    k += 4;
    const uint8_t *sb = t.sbox;
    // The last round has no MixColumns, so it uses the bare S-box. The arguments a, b, c2 and d
    // are the columns from which ShiftRows draws the four bytes.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c2, uint32_t d, uint32_t kk) {
        return ((static_cast<uint32_t>(sb[a >> 24]) << 24) | (static_cast<uint32_t>(sb[(b >> 16) & 0xFF]) << 16) |
                (static_cast<uint32_t>(sb[(c2 >> 8) & 0xFF]) << 8) | sb[d & 0xFF]) ^ kk;
    };
    st(last(s0, s1, s2, s3, k[0]), out);
    st(last(s1, s2, s3, s0, k[1]), out + 4);
    st(last(s2, s3, s0, s1, k[2]), out + 8);
    st(last(s3, s0, s1, s2, k[3]), out + 12);
}

void decrypt_block(int rounds, const uint32_t *dk, const unsigned char *in, unsigned char *out) {
    const AesTables &t = T();
    const uint32_t *k = dk;
    uint32_t s0 = ld(in) ^ k[0], s1 = ld(in + 4) ^ k[1], s2 = ld(in + 8) ^ k[2], s3 = ld(in + 12) ^ k[3];
    for (int r = 1; r < rounds; ++r) {
        k += 4;
        // The columns follow in the opposite order to encryption (s0, s3, s2, s1), which undoes
        // ShiftRows. This round shape works only with the transformed keys in dk, not with ek read
        // backwards.
        uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xFF] ^ t.td[2][(s2 >> 8) & 0xFF] ^ t.td[3][s1 & 0xFF] ^ k[0];
        uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xFF] ^ t.td[2][(s3 >> 8) & 0xFF] ^ t.td[3][s2 & 0xFF] ^ k[1];
        uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xFF] ^ t.td[2][(s0 >> 8) & 0xFF] ^ t.td[3][s3 & 0xFF] ^ k[2];
        uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xFF] ^ t.td[2][(s1 >> 8) & 0xFF] ^ t.td[3][s0 & 0xFF] ^ k[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    k += 4;
    const uint8_t *ib = t.inv;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c2, uint32_t d, uint32_t kk) {
        return ((static_cast<uint32_t>(ib[a >> 24]) << 24) | (static_cast<uint32_t>(ib[(b >> 16) & 0xFF]) << 16) |
                (static_cast<uint32_t>(ib[(c2 >> 8) & 0xFF]) << 8) | ib[d & 0xFF]) ^ kk;
    };
    st(last(s0, s3, s2, s1, k[0]), out);
    st(last(s1, s0, s3, s2, k[1]), out + 4);
    st(last(s2, s1, s0, s3, k[2]), out + 8);
    st(last(s3, s2, s1, s0, k[3]), out + 12);
}

}  // namespace

namespace ped {
AesKey::~AesKey() { explicit_bzero(this, sizeof *this); }

// key_len must be 16, 24 or 32; it is not checked here, and the schedule arrays are sized for
// those lengths.
void aes_resolve(AesKey *k, const unsigned char *key, int key_len) {
    expand(k->ek, k->dk, &k->rounds, key, key_len, 16);
}

void aes_encrypt(const AesKey *k, const unsigned char *in, unsigned char *out) {
    encrypt_block(k->rounds, k->ek, in, out);
}

void aes_decrypt(const AesKey *k, const unsigned char *in, unsigned char *out) {
    decrypt_block(k->rounds, k->dk, in, out);
}

// Taking the mutex lets a block running on another thread finish with its schedule intact. That
// thread's next call finds have false and expands again, so a wipe costs time but never changes a
// result.
void aes_cache_wipe() {
    pthread_mutex_lock(&g_aes_mutex);
    explicit_bzero(&g_aes, sizeof g_aes);
    g_aes.have = false;
    pthread_mutex_unlock(&g_aes_mutex);
}
}  // namespace ped

extern "C" void s_AesBlockCached(const unsigned char *in, unsigned char *out, const unsigned char *key,
                                 int key_len, int mode) {
    // Declared first so that it is destroyed last, after the mutex is released: the wipe takes the
    // same non-recursive mutex and would otherwise block on itself.
    ped::KeyCacheScope key_scope;
    if (key_len != 16 && key_len != 24 && key_len != 32) return;
    if (!in || !out || !key) return;
    (void)T();
    ped::t_aes_cache_used = true;
    pthread_mutex_lock(&g_aes_mutex);
    AesCache &c = g_aes;
    // The lengths are compared before the bytes, so a 16-byte key that equals the start of a
    // cached 32-byte key still counts as a miss.
    if (!c.have || c.key_len != key_len || c.block_len != 16 || memcmp(c.key, key, key_len) != 0) {
        expand(c, key, key_len, 16);
        c.key_len = key_len;
        c.block_len = 16;
        memcpy(c.key, key, key_len);
        c.have = true;
    }
    if (mode) {
        encrypt_block(c.rounds, c.ek, in, out);
    } else {
        decrypt_block(c.rounds, c.dk, in, out);
    }
    pthread_mutex_unlock(&g_aes_mutex);
}
