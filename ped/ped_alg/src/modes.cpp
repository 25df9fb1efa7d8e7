// Block-cipher modes selected by a mode byte: ECB, CBC, CBC_DF, OFB, CFB, CFB8, CTR, CMAC, GCM.
//
// Every mode copies an input block before it writes the matching output block, so that input and
// output may be the same buffer. The caller's IV is never changed; the CTR counter is advanced in
// place.
#include <string.h>

#include "engines.h"
#include "ped_alg/ped_cipher.h"

namespace {

using ped::TdesKey;

// Runs DES, TDES and AES in the chaining, stream and authenticated modes, plus CMAC, which also
// takes SM4. The functions from iECB to iCTR, and CMAC for DES and AES, fill a Cipher through
// setup, which validates the arguments and expands the key, and then loop over the data calling
// its encrypt or decrypt. GCM and GMAC bypass Cipher: gcm_start derives the hash key and first
// counter, Ghash absorbs the data, gctr does the encryption and gcm_tag closes the tag. Each
// exported function holds a KeyCacheScope while it works with the key.
struct Cipher {
    int n = 0;  // block size
    bool aes = false;
    bool enc = false;  // direction of the mode byte
    const unsigned char *key = nullptr;
    int key_len = 0;
    // Only one of tk and ak is filled, the one that the aes flag selects.
    TdesKey tk{};
    ped::AesKey ak;  // expanded once per call

    void encrypt(const unsigned char *in, unsigned char *out) const {
        if (aes) {
            ped::aes_encrypt(&ak, in, out);
        } else {
            ped::tdes_encrypt(&tk, in, out);
        }
    }
    void decrypt(const unsigned char *in, unsigned char *out) const {
        if (aes) {
            ped::aes_decrypt(&ak, in, out);
        } else {
            ped::tdes_decrypt(&tk, in, out);
        }
    }
};

bool des_key_len(int l) { return l == 8 || l == 16 || l == 24; }
bool aes_key_len(int l) { return l == 16 || l == 24 || l == 32; }

// Mode byte, key length and data length, in that order. whole_blocks: the data length must be a
// multiple of the block; min_len: the smallest length accepted.
// keystream: the cipher only ever runs in the encrypt direction (OFB, CFB, CTR).
int setup(Cipher *c, unsigned char mode, const unsigned char *key, int key_len, int len, bool des_ok,
          bool aes_ok, bool whole_blocks, int min_len, bool keystream = false) {
    if ((mode == PED_MODE_DES_DEC || mode == PED_MODE_DES_ENC) && des_ok) {
        c->aes = false;
        c->n = 8;
        if (!des_key_len(key_len)) return PED_ERR_KEY_LEN;
    } else if ((mode == PED_MODE_AES_DEC || mode == PED_MODE_AES_ENC) && aes_ok) {
        c->aes = true;
        c->n = 16;
        if (!aes_key_len(key_len)) return PED_ERR_KEY_LEN;
    } else {
        return PED_ERR_MODE;
    }
    // n is known only after the mode has been matched, so the length check comes last. With
    // whole_blocks, 20 bytes pass neither cipher: 20 % 8 = 4 and 20 % 16 = 4.
    if (len < min_len || (whole_blocks && len % c->n != 0)) return PED_ERR_DATA_LEN;
    // The low bit of the mode byte is the direction, odd meaning encrypt; the mode constants must
    // keep to this.
    c->enc = (mode & 1) != 0;
    c->key = key;
    c->key_len = key_len;
    if (c->aes) {
        ped::aes_resolve(&c->ak, key, key_len);
    } else {
        // A TDES schedule is built for one direction. OFB, CFB and CFB8 call encrypt even when the
        // mode byte says decrypt, so keystream has to force the encrypting schedule for them. The
        // AES call takes no direction.
        ped::tdes_resolve(&c->tk, key, key_len,
                          keystream || c->enc ? ped::kTdesEncrypt : ped::kTdesDecrypt);
    }
    return 0;
}

inline void xor_into(unsigned char *dst, const unsigned char *a, int n) {
    for (int i = 0; i < n; ++i) dst[i] ^= a[i];
}

void load_iv(unsigned char *c, const unsigned char *iv, int n) {
    // A null IV means an all-zero one. The IV is copied so that chaining never writes to the
    // caller's buffer.
    if (iv) {
        memcpy(c, iv, n);
    } else {
        memset(c, 0, n);
    }
}

}  // namespace

extern "C" int iECB(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
                    int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    int rc = setup(&c, mode, key, key_len, len, true, true, true, 1);
    if (rc) return rc;
    for (int off = 0; off < len; off += c.n) {
        if (c.enc) {
            c.encrypt(in + off, out + off);
        } else {
            c.decrypt(in + off, out + off);
        }
    }
    return 0;
}

extern "C" int iCBC(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
                    const unsigned char *key, int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    int rc = setup(&c, mode, key, key_len, len, true, true, true, 1);
    if (rc) return rc;
    unsigned char chain[16], blk[16];
    load_iv(chain, iv, c.n);
    for (int off = 0; off < len; off += c.n) {
        if (c.enc) {
            // The plaintext is folded into chain before out is written, which is what lets in and
            // out be the same buffer.
            xor_into(chain, in + off, c.n);
            c.encrypt(chain, out + off);
            memcpy(chain, out + off, c.n);
        } else {
            // The ciphertext block is the next chaining value, and decrypting in place would
            // overwrite it, so it is kept in blk.
            memcpy(blk, in + off, c.n);
            c.decrypt(blk, out + off);
            xor_into(out + off, chain, c.n);
            memcpy(chain, blk, c.n);
        }
    }
    return 0;
}

extern "C" int iCBC_DF(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
                       const unsigned char *key, int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    int rc = setup(&c, mode, key, key_len, len, true, true, true, 1);
    if (rc) return rc;
    unsigned char chain[16], blk[16];
    load_iv(chain, iv, c.n);
    for (int off = 0; off < len; off += c.n) {
        // The mode byte picks the block operation, and the chaining follows from it. A decrypt
        // mode gives out = D(in ^ chain) and carries out forward; an encrypt mode undoes that with
        // out = E(in) ^ chain and carries in forward. Swapping the branches would give ordinary
        // CBC instead.
        if (!c.enc) {  // send chaining
            xor_into(chain, in + off, c.n);
            c.decrypt(chain, out + off);
            memcpy(chain, out + off, c.n);
        } else {  // receive chaining
            memcpy(blk, in + off, c.n);
            c.encrypt(blk, out + off);
            xor_into(out + off, chain, c.n);
            memcpy(chain, blk, c.n);
        }
    }
    return 0;
}

extern "C" int iOFB(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
                    const unsigned char *key, int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    int rc = setup(&c, mode, key, key_len, len, true, true, true, 1, true);
    if (rc) return rc;
    unsigned char chain[16];
    load_iv(chain, iv, c.n);
    for (int off = 0; off < len; off += c.n) {
        // The keystream depends only on the key and IV, so encrypting and decrypting are the same
        // operation and the direction is not consulted.
        c.encrypt(chain, chain);
        for (int i = 0; i < c.n; ++i) out[off + i] = static_cast<unsigned char>(in[off + i] ^ chain[i]);
    }
    return 0;
}

extern "C" int iCFB(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
                    const unsigned char *key, int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    int rc = setup(&c, mode, key, key_len, len, true, true, true, 1, true);
    if (rc) return rc;
    unsigned char chain[16], ks[16];
    load_iv(chain, iv, c.n);
    for (int off = 0; off < len; off += c.n) {
        c.encrypt(chain, ks);
        if (!c.enc) memcpy(chain, in + off, c.n);  // the ciphertext, saved before out is written
        for (int i = 0; i < c.n; ++i) out[off + i] = static_cast<unsigned char>(in[off + i] ^ ks[i]);
        // CFB feeds back ciphertext, which is the output when encrypting, so it can be taken only
        // after the XOR loop has written it.
        if (c.enc) memcpy(chain, out + off, c.n);
    }
    return 0;
}

extern "C" int iCFB8(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
                     const unsigned char *key, int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    // DES and TDES only. Data moves byte by byte, so any length is accepted, and 0 succeeds
    // without writing anything.
    int rc = setup(&c, mode, key, key_len, len, true, false, false, 0, true);
    if (rc) return rc;
    unsigned char reg[8], ks[8];
    load_iv(reg, iv, 8);
    for (int i = 0; i < len; ++i) {
        c.encrypt(reg, ks);
        // The input byte is saved because out[i] may be the same byte, and when decrypting it is
        // still needed for the register.
        unsigned char ci = in[i];
        unsigned char o = static_cast<unsigned char>(ci ^ ks[0]);
        out[i] = o;
        // The register drops its oldest byte and takes in the ciphertext byte: 01 02 .. 08
        // followed by FF becomes 02 .. 08 FF. One whole block encryption is spent on each data
        // byte.
        memmove(reg, reg + 1, 7);
        reg[7] = c.enc ? o : ci;
    }
    return 0;
}

extern "C" int iCTR(unsigned char *counter, const unsigned char *in, unsigned char *out, int len,
                    const unsigned char *key, int key_len, unsigned char mode) {
    ped::KeyCacheScope key_scope;
    Cipher c;
    // No keystream flag is needed here because DES modes are refused, and either AES mode byte
    // gives the same result.
    int rc = setup(&c, mode, key, key_len, len, false, true, false, 1);
    if (rc) return rc;
    unsigned char ks[16];
    for (int off = 0; off < len; off += 16) {
        c.encrypt(counter, ks);
        // The counter is one 128-bit big-endian number, so a carry may run through all 16 bytes.
        // It steps once per block started: 20 bytes advance it by 2, and the 12 unused keystream
        // bytes are dropped, so a message can be continued in a later call only after a multiple
        // of 16 bytes.
        for (int i = 15; i >= 0; --i) {
            if (++counter[i] != 0) break;
        }
        int n = len - off < 16 ? len - off : 16;
        for (int i = 0; i < n; ++i) out[off + i] = static_cast<unsigned char>(in[off + i] ^ ks[i]);
    }
    return 0;
}

extern "C" int iCMAC(const unsigned char *msg, int len, const unsigned char *key, int key_len,
                     unsigned char mode, unsigned char *mac) {
    ped::KeyCacheScope key_scope;
    int n;
    if (mode == PED_MODE_DES_DEC) {
        n = 8;
        if (!des_key_len(key_len)) return PED_ERR_KEY_LEN;
    } else if (mode == PED_MODE_AES_DEC) {
        n = 16;
        if (!aes_key_len(key_len)) return PED_ERR_KEY_LEN;
    } else if (mode == PED_MODE_SM4) {
        n = 16;
        if (key_len != 16) return PED_ERR_KEY_LEN;
    } else {
        return PED_ERR_MODE;
    }
    if (len < 0 || len > PED_CMAC_MAX_LEN || (len > 0 && !msg)) return PED_ERR_DATA_LEN;
    Cipher c;
    // The results of setup can be ignored, since the mode and key length were checked above and
    // the length passed is exactly one block. SM4 leaves c unset and goes through its own call in
    // enc.
    if (n == 8) setup(&c, PED_MODE_DES_ENC, key, key_len, 8, true, false, true, 1);
    if (mode == PED_MODE_AES_DEC) setup(&c, PED_MODE_AES_ENC, key, key_len, 16, false, true, true, 1);

    const unsigned char zero[16] = {0};
    auto enc = [&](const unsigned char *in, unsigned char *out) -> int {
        if (mode == PED_MODE_SM4) return SM4(in, 16, zero, key, out, 3);
        c.encrypt(in, out);
        return 0;
    };
    unsigned char L[16], k1[16], k2[16];
    int rc = enc(zero, L);
    if (rc) return rc;
    const unsigned char rb = n == 8 ? 0x1B : 0x87;
    // Doubles a block in the cipher's finite field: shift left by one bit and, if a bit fell out
    // at the top, XOR rb into the last byte. The top bit is read first, and from and to must be
    // different buffers.
    auto subkey = [&](const unsigned char *from, unsigned char *to) {
        int top = from[0] & 0x80;
        for (int i = 0; i < n; ++i) {
            to[i] = static_cast<unsigned char>((from[i] << 1) | (i + 1 < n ? from[i + 1] >> 7 : 0));
        }
        if (top) to[n - 1] ^= rb;
    };
    subkey(L, k1);
    subkey(k1, k2);

    // With 16-byte blocks, 20 bytes give (20 + 15) / 16 = 2 blocks and rest = 4. An empty message
    // still counts as one block, with rest = 0.
    int blocks = len == 0 ? 1 : (len + n - 1) / n;
    unsigned char chain[16] = {0}, last[16];
    for (int b = 0; b < blocks - 1; ++b) {
        xor_into(chain, msg + b * n, n);
        rc = enc(chain, chain);
        if (rc) return rc;
    }
    int rest = len - (blocks - 1) * n;
    memset(last, 0, sizeof last);
    if (rest > 0) memcpy(last, msg + (blocks - 1) * n, rest);
    // A full last block is mixed with k1 and a padded one with k2. The different subkeys keep a
    // message that happens to end in 0x80 and zeros from giving the same MAC as the shorter
    // message padded to that form.
    if (rest == n) {
        xor_into(last, k1, n);
    } else {
        last[rest] = 0x80;
        xor_into(last, k2, n);
    }
    xor_into(chain, last, n);
    rc = enc(chain, chain);
    if (rc) return rc;
    // The full block is written, 8 bytes for DES and 16 for the other two; a caller wanting a
    // shorter MAC cuts it itself.
    memcpy(mac, chain, n);
    explicit_bzero(L, sizeof L);
    explicit_bzero(k1, sizeof k1);
    explicit_bzero(k2, sizeof k2);
    return 0;
}

// ---- GCM -----------------------------------------------------------------------------------
//
// GHASH runs in constant time without tables: a 64x64 carry-less product comes from four
// integer multiplications of words with every fourth bit kept, so that no carry reaches the next
// kept bit; the high half of a product from the same on bit-reversed words; a 128-bit product
// from three of those (Karatsuba).

namespace {

struct Block128 {
    uint64_t hi, lo;
};

// Big-endian: p[0] becomes the top byte of hi and p[15] the bottom byte of lo. store128 is the
// exact inverse and shifts its own copy of the block.
inline Block128 load128(const unsigned char *p) {
    Block128 b{0, 0};
    for (int i = 0; i < 8; ++i) b.hi = (b.hi << 8) | p[i];
    for (int i = 8; i < 16; ++i) b.lo = (b.lo << 8) | p[i];
    return b;
}
inline void store128(Block128 b, unsigned char *p) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(b.hi);
        b.hi >>= 8;
    }
    for (int i = 15; i >= 8; --i) {
        p[i] = static_cast<unsigned char>(b.lo);
        b.lo >>= 8;
    }
}

// Low 64 bits of the carry-less product of x and y, y given as its four parts y & (0x1111... << k).
inline uint64_t bmul64(uint64_t x, const uint64_t *y) {
    const uint64_t m0 = 0x1111111111111111ull, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
    // Kept bits lie four apart, so column 4j of a product adds up at most j + 1 ones. Up to j = 14
    // that is at most 15 and fits in the four-bit gap; the 16 possible in the top column carries
    // out of the word.
    uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    // Each z gathers the part pairs whose indexes add up to its own number modulo 4. For z0 these
    // are 0+0, 1+3, 2+2 and 3+1.
    uint64_t z0 = (x0 * y[0]) ^ (x1 * y[3]) ^ (x2 * y[2]) ^ (x3 * y[1]);
    uint64_t z1 = (x0 * y[1]) ^ (x1 * y[0]) ^ (x2 * y[3]) ^ (x3 * y[2]);
    uint64_t z2 = (x0 * y[2]) ^ (x1 * y[1]) ^ (x2 * y[0]) ^ (x3 * y[3]);
    uint64_t z3 = (x0 * y[3]) ^ (x1 * y[2]) ^ (x2 * y[1]) ^ (x3 * y[0]);
    // The masks drop the carries, leaving in each column the parity of its sum, which is the
    // carry-less result.
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

// Reverses the bit order by swapping neighbouring groups of 1, 2, 4, 8, 16 and finally 32 bits.
// The value 1 moves through 2, 8, 0x80, 0x8000 and 0x80000000 to end as bit 63.
inline uint64_t rev64(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
    return (x >> 32) | (x << 32);
}

// Running GHASH state. set_h must come before the first block, y starts at zero, and the hash can
// be read from y once lengths has been absorbed.
struct Ghash {
    // H's halves, their sum, the three reversed, each split into its four bit parts.
    uint64_t hp[6][4] = {};
    Block128 y{0, 0};

    void set_h(const unsigned char *h) {
        Block128 b = load128(h);
        uint64_t v[6] = {b.lo, b.hi, b.lo ^ b.hi, rev64(b.lo), rev64(b.hi), 0};
        // Reversing bits distributes over XOR, so this equals the reversed sum of the halves
        // without a third rev64.
        v[5] = v[3] ^ v[4];
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 4; ++k) hp[i][k] = v[i] & (0x1111111111111111ull << k);
        explicit_bzero(v, sizeof v);
    }
    // hp is derived from the key, so the object clears itself on every way out of the function
    // that holds it.
    ~Ghash() { explicit_bzero(this, sizeof *this); }

    // y = (y + x) * H
    void block(const unsigned char *b) {
        Block128 x = load128(b);
        uint64_t y1 = y.hi ^ x.hi, y0 = y.lo ^ x.lo;
        uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
        uint64_t z0 = bmul64(y0, hp[0]), z1 = bmul64(y1, hp[1]), z2 = bmul64(y2, hp[2]);
        uint64_t z0h = bmul64(y0r, hp[3]), z1h = bmul64(y1r, hp[4]), z2h = bmul64(y2r, hp[5]);
        // Karatsuba: (lo + hi) times (lo + hi) less the two outer products leaves the middle term,
        // and in this arithmetic subtraction is XOR.
        z2 ^= z0 ^ z1;
        z2h ^= z0h ^ z1h;
        // A 64 by 64 product has bits 0 to 126. The reversed multiplication yields bits 63 to 126,
        // and since bit 63 is already in the low half, the shift by one drops it and leaves bits
        // 64 to 126.
        z0h = rev64(z0h) >> 1;
        z1h = rev64(z1h) >> 1;
        z2h = rev64(z2h) >> 1;
        // The 256-bit product, shifted one up for the bit-reflected order, then reduced modulo
        // x^128 + x^7 + x^2 + x + 1.
        uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
        v3 = (v3 << 1) | (v2 >> 63);
        v2 = (v2 << 1) | (v1 >> 63);
        v1 = (v1 << 1) | (v0 >> 63);
        v0 = v0 << 1;
        // The two low words are folded into the upper ones, and v0 has to go first because its
        // folding changes v1, which is folded next.
        v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
        v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
        v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
        v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
        y.hi = v3;
        y.lo = v2;
    }
    void data(const unsigned char *d, int len) {
        int off = 0;
        for (; off + 16 <= len; off += 16) block(d + off);
        // A short tail is zero-padded to a block of its own, so each of AAD, ciphertext and IV
        // must be passed whole in a single call. Splitting 20 bytes into 10 and 10 would hash
        // different blocks. Length 0 adds nothing.
        if (off < len) {
            unsigned char b[16] = {0};
            memcpy(b, d + off, len - off);
            block(b);
        }
    }
    // Closes the hash with both lengths in bits, and so must come after all data. Without it,
    // inputs differing only in trailing zero padding would hash alike.
    void lengths(uint64_t a_bits, uint64_t c_bits) {
        unsigned char b[16];
        store128(Block128{a_bits, c_bits}, b);
        block(b);
    }
};

inline void inc32(unsigned char *cb) {
    // Only the last four bytes count, and they wrap among themselves; the first 12 never change.
    // iCTR differs by carrying through the whole block.
    for (int i = 15; i >= 12; --i) {
        if (++cb[i] != 0) break;
    }
}

void gctr(const unsigned char *icb, const unsigned char *in, unsigned char *out, int len,
          const unsigned char *key, int key_len) {
    unsigned char cb[16], ks[16];
    // The counter runs on a copy, so icb keeps its value for the caller.
    memcpy(cb, icb, 16);
    ped::AesKey ak;
    ped::aes_resolve(&ak, key, key_len);
    for (int off = 0; off < len; off += 16) {
        ped::aes_encrypt(&ak, cb, ks);
        inc32(cb);
        int n = len - off < 16 ? len - off : 16;
        for (int i = 0; i < n; ++i) out[off + i] = static_cast<unsigned char>(in[off + i] ^ ks[i]);
    }
}

// H and J0.
void gcm_start(const unsigned char *iv, int iv_len, const unsigned char *key, int key_len, Ghash *g,
               unsigned char *j0) {
    unsigned char zero[16] = {0}, h[16];
    s_AesBlockCached(zero, h, key, key_len, 1);
    g->set_h(h);
    // A 12-byte IV is used directly, followed by the 32-bit number 1. Any other length is hashed
    // with a separate Ghash, so that g still starts from zero for the message itself.
    if (iv_len == 12) {
        memcpy(j0, iv, 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
    } else {
        Ghash gi;
        gi.set_h(h);
        gi.data(iv, iv_len);
        gi.lengths(0, static_cast<uint64_t>(iv_len) * 8);
        store128(gi.y, j0);
    }
    explicit_bzero(h, sizeof h);
}

bool gcm_args_ok(const unsigned char *iv, int iv_len, const unsigned char *tag,
                 const unsigned char *key, int key_len, const unsigned char *aad, int aad_len) {
    return iv && tag && key && iv_len >= 1 && aes_key_len(key_len) && aad_len >= 0 &&
           (aad || aad_len == 0);
}

void gcm_tag(const Ghash &g, const unsigned char *j0, const unsigned char *key, int key_len,
             unsigned char *full) {
    unsigned char s[16], ek[16];
    store128(g.y, s);
    // The encrypted J0 masks the hash. Data encryption therefore has to start at J0 + 1, or the
    // tag mask would also serve as keystream.
    s_AesBlockCached(j0, ek, key, key_len, 1);
    for (int i = 0; i < 16; ++i) full[i] = static_cast<unsigned char>(s[i] ^ ek[i]);
}

}  // namespace

extern "C" int iAesGcm(const unsigned char *iv, int iv_len, const unsigned char *in, unsigned char *out,
                       int len, const unsigned char *aad, int aad_len, unsigned char *tag, int tag_len,
                       const unsigned char *key, int key_len, int encrypt) {
    ped::KeyCacheScope key_scope;
    if (!gcm_args_ok(iv, iv_len, tag, key, key_len, aad, aad_len)) return -1;
    if (len < 0 || (len != 0 && (!in || !out))) return -1;
    // Accepted tag lengths are 4, 8 and 12 to 16 bytes; a shorter tag is the front part of the
    // full 16.
    if (!(tag_len == 4 || tag_len == 8 || (tag_len >= 12 && tag_len <= 16))) return -1;
    if (encrypt != 0 && encrypt != 1) return -1;

    Ghash g;
    unsigned char j0[16], icb[16], full[16];
    gcm_start(iv, iv_len, key, key_len, &g, j0);
    memcpy(icb, j0, 16);
    inc32(icb);
    g.data(aad, aad_len);
    // The tag covers the ciphertext in both directions. Encryption must therefore produce out
    // before hashing it, while decryption hashes in before anything can overwrite it in place.
    if (encrypt) {
        gctr(icb, in, out, len, key, key_len);
        g.data(out, len);
    } else {
        g.data(in, len);
    }
    // 20 bytes of AAD and 32 of data are entered as 160 and 256 bits.
    g.lengths(static_cast<uint64_t>(aad_len) * 8, static_cast<uint64_t>(len) * 8);
    gcm_tag(g, j0, key, key_len, full);
    if (encrypt) {
        memcpy(tag, full, tag_len);
        return 0;
    }
    unsigned char diff = 0;
    // Differences are collected over the whole tag, so the loop does not stop at the first
    // mismatch and its length does not show where that was.
    for (int i = 0; i < tag_len; ++i) diff |= static_cast<unsigned char>(full[i] ^ tag[i]);
    // On a mismatch the function returns -2 before gctr runs, so out receives no plaintext. Keep
    // the decryption below this check.
    if (diff) return -2;
    gctr(icb, in, out, len, key, key_len);
    return 0;
}

extern "C" int iAesGmac(const unsigned char *iv, int iv_len, const unsigned char *aad, int aad_len,
                        unsigned char *tag, int tag_len, const unsigned char *key, int key_len) {
    ped::KeyCacheScope key_scope;
    if (!gcm_args_ok(iv, iv_len, tag, key, key_len, aad, aad_len)) return -1;
    // Tags of 4 and 8 bytes, which iAesGcm takes, are refused here.
    if (tag_len < 12 || tag_len > 16) return -1;
    Ghash g;
    unsigned char j0[16], full[16];
    gcm_start(iv, iv_len, key, key_len, &g, j0);
    g.data(aad, aad_len);
    // GMAC is GCM with no ciphertext, hence the zero second length; the tag equals that of iAesGcm
    // with len 0.
    g.lengths(static_cast<uint64_t>(aad_len) * 8, 0);
    gcm_tag(g, j0, key, key_len, full);
    memcpy(tag, full, tag_len);
    return 0;
}
