// SM4 (GB/T 32907): the block engine and the software module's ECB and CBC modes.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "sm_soft.h"

namespace ped {
namespace {

// Encrypts and decrypts 16-byte SM4 blocks and runs ECB and CBC over them. The S-box feeds the key
// schedule in sm4_set_key and, at compile time, the lookup tables that t_round uses in sm4_block.
// Direction is settled once, by the order in which sm4_set_key stores the round keys; sm4_block
// runs the same code either way, and sw_sm4 adds the chaining around it.
constexpr unsigned char kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// kT[k][x] = L(S(x) << 8 (3 - k)): the round function's S-box and linear map in one lookup per
// input byte.
struct Tables {
    uint32_t t[4][256];
    constexpr Tables() : t() {
        for (int x = 0; x < 256; ++x) {
            uint32_t b = kSbox[x];
            // The linear map commutes with rotation, so it is worked out once for the lowest byte,
            // and the entries for the other three positions are that word rotated by 8, 16 and 24.
            uint32_t l = b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
            t[3][x] = l;
            t[2][x] = rotl(l, 8);
            t[1][x] = rotl(l, 16);
            t[0][x] = rotl(l, 24);
        }
    }
};
constexpr Tables kTab;

inline uint32_t load_be(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store_be(uint32_t v, unsigned char *p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline uint32_t t_round(uint32_t x) {
    return kTab.t[0][x >> 24] ^ kTab.t[1][(x >> 16) & 0xFF] ^ kTab.t[2][(x >> 8) & 0xFF] ^ kTab.t[3][x & 0xFF];
}

}  // namespace

void sm4_set_key(Sm4Key *k, const unsigned char key[16], bool decrypt) {
    static const uint32_t fk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) w[i] = load_be(key + 4 * i) ^ fk[i];
    for (int i = 0; i < 32; ++i) {
        uint32_t ck = 0;
        // Byte j of the constant is (4i + j) * 7 mod 256: i = 0 gives 0x00070e15 and i = 31 gives
        // 0x646b7279.
        for (int j = 0; j < 4; ++j) ck = (ck << 8) | static_cast<uint32_t>(((4 * i + j) * 7) & 0xFF);
        uint32_t x = w[1] ^ w[2] ^ w[3] ^ ck;
        // The key schedule mixes with rotations by 13 and 23, not those built into kTab, so the
        // S-box is applied byte by byte here.
        uint32_t b = (uint32_t{kSbox[x >> 24]} << 24) | (uint32_t{kSbox[(x >> 16) & 0xFF]} << 16) |
                     (uint32_t{kSbox[(x >> 8) & 0xFF]} << 8) | kSbox[x & 0xFF];
        uint32_t rk = w[0] ^ b ^ rotl(b, 13) ^ rotl(b, 23);
        // Decryption is the same cipher with the round keys reversed, so the key of round 0 goes
        // to slot 31.
        k->rk[decrypt ? 31 - i : i] = rk;
        w[0] = w[1];
        w[1] = w[2];
        w[2] = w[3];
        w[3] = rk;
    }
    explicit_bzero(w, sizeof w);
}

void sm4_block(const Sm4Key *k, const unsigned char in[16], unsigned char out[16]) {
    uint32_t x0 = load_be(in), x1 = load_be(in + 4), x2 = load_be(in + 8), x3 = load_be(in + 12);
    // Each step updates one word from the other three, and the next step already uses the result,
    // so the four lines cannot be reordered.
    for (int i = 0; i < 32; i += 4) {
        x0 ^= t_round(x1 ^ x2 ^ x3 ^ k->rk[i]);
        x1 ^= t_round(x2 ^ x3 ^ x0 ^ k->rk[i + 1]);
        x2 ^= t_round(x3 ^ x0 ^ x1 ^ k->rk[i + 2]);
        x3 ^= t_round(x0 ^ x1 ^ x2 ^ k->rk[i + 3]);
    }
    // The words leave in reverse order, which is what lets the same rounds undo themselves with
    // reversed keys. The whole input was loaded beforehand, so out may be the same buffer as in.
    store_be(x3, out);
    store_be(x2, out + 4);
    store_be(x1, out + 8);
    store_be(x0, out + 12);
}

// Modes 0 ECB decrypt, 1 ECB encrypt, 2 CBC decrypt, 3 CBC encrypt over whole blocks; in and out
// may be the same buffer; the caller's initial vector is not changed.
int sw_sm4(const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
           unsigned char *out, int mode) {
    if (!in || !out || !key || len <= 0 || len % 16 != 0 || mode < 0 || mode > 3) return PED_SM_ERR;
    Sm4Key k;
    // The low bit of mode is the direction: 1 and 3 encrypt, 0 and 2 decrypt.
    sm4_set_key(&k, key, !(mode & 1));
    unsigned char chain[16] = {0}, next[16];
    // A null iv in CBC leaves the chain at zero and so acts as an all-zero initial vector.
    if (mode >= 2 && iv) memcpy(chain, iv, 16);
    for (int off = 0; off < len; off += 16) {
        const unsigned char *src = in + off;
        unsigned char *dst = out + off;
        if (mode < 2) {
            sm4_block(&k, src, dst);
        } else if (mode == 3) {
            for (int i = 0; i < 16; ++i) next[i] = static_cast<unsigned char>(src[i] ^ chain[i]);
            sm4_block(&k, next, dst);
            memcpy(chain, dst, 16);
        } else {
            // Keep the ciphertext block before decrypting: when in and out are the same buffer,
            // sm4_block overwrites src, and the next block still needs the old bytes for its XOR.
            memcpy(next, src, 16);
            sm4_block(&k, src, dst);
            for (int i = 0; i < 16; ++i) dst[i] = static_cast<unsigned char>(dst[i] ^ chain[i]);
            memcpy(chain, next, 16);
        }
    }
    explicit_bzero(&k, sizeof k);
    explicit_bzero(chain, sizeof chain);
    explicit_bzero(next, sizeof next);
    return 0;
}

}  // namespace ped
