/* The adapter's own crypto: AES by tables, ECB buffers with PKCS#7, base64, MD5, and the RSA
 * public-key operation over a key read from its DER form. */
#include "agentport/agentport.h"
#include "internal.h"

#include <gmp.h>

#include <array>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

/* ---- AES tables, computed at compile time into constant data ---- */

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies in the AES field by shift and add: a is doubled through xtime once per bit of b and
// added with XOR where that bit is set. For example gmul(0x63, 3) is 0x63 ^ 0xc6 = 0xa5.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

constexpr std::array<uint8_t, 256> make_sbox() {
    // Inverses through the powers of the generator 3: 3^i and its logarithm table (a search of
    // every product takes more steps than a compiler allows a constant expression).
    std::array<uint8_t, 256> exp{}, log{};
    uint8_t g = 1;
    // Only 255 powers are filled, since 3^255 is 1 again; exp[255] and log[0] keep their zero and
    // must not be relied on.
    for (int i = 0; i < 255; ++i) {
        exp[i] = g;
        log[g] = static_cast<uint8_t>(i);
        g = static_cast<uint8_t>(g ^ xtime(g));  // g * 3
    }
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // The inverse of 3^k is 3^(255-k). The modulo matters for x = 1, whose logarithm is 0:
        // without it the unfilled exp[255] would be read instead of exp[0] = 1. Zero has no
        // inverse and maps to 0.
        const uint8_t inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        uint8_t b = inv, r = inv;
        // The affine step: the inverse is XORed with its own rotations by 1 to 4 bits, then with
        // 0x63. For x = 1 that is 01^02^04^08^10 = 0x1f, and the entry becomes 0x7c.
        for (int i = 0; i < 4; ++i) {
            b = static_cast<uint8_t>((b << 1) | (b >> 7));
            r ^= b;
        }
        s[x] = static_cast<uint8_t>(r ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();

// The S-box is a permutation of the 256 byte values, so writing x at index kSbox[x] fills the
// whole inverse table.
constexpr std::array<uint8_t, 256> make_inv_sbox() {
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<uint8_t>(x);
    return s;
}
constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox();

// Rotates right by n whole bytes, n from 0 to 3. Zero is handled apart because a shift of a 32-bit
// value by 32 is undefined, and a constant expression would not compile with it.
constexpr uint32_t ror8(uint32_t v, int n) { return n == 0 ? v : (v >> (8 * n)) | (v << (32 - 8 * n)); }

/* Te0[x] = (2s, s, s, 3s) as a big-endian word; Te1..3 are its byte rotations. */
constexpr std::array<std::array<uint32_t, 256>, 4> make_te() {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = kSbox[x];
        // Joins SubBytes and one MixColumns column in a single lookup. For x = 0 the S-box gives
        // 0x63, so the word is 0xc66363a5.
        uint32_t w = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
        for (int k = 0; k < 4; ++k) t[k][x] = ror8(w, k);
    }
    return t;
}
// The decryption counterpart of make_te: the inverse S-box followed by the InvMixColumns factors
// 14, 9, 13 and 11. For x = 0 the byte is 0x52 and the word 0x51f4a750.
constexpr std::array<std::array<uint32_t, 256>, 4> make_td() {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = kInvSbox[x];
        uint32_t w = (uint32_t(gmul(s, 14)) << 24) | (uint32_t(gmul(s, 9)) << 16) |
                     (uint32_t(gmul(s, 13)) << 8) | gmul(s, 11);
        for (int k = 0; k < 4; ++k) t[k][x] = ror8(w, k);
    }
    return t;
}
constexpr auto kTe = make_te();
constexpr auto kTd = make_td();

// Reads four bytes with the first as the most significant, whatever the byte order of the
// processor or the alignment of p. The tables depend on this order, as does store_be on the way
// out.
uint32_t load_be(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void store_be(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Puts the four bytes of a word through the S-box without moving them; the key expansion uses it.
uint32_t sub_word(uint32_t w) {
    return (uint32_t(kSbox[w >> 24]) << 24) | (uint32_t(kSbox[(w >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox[(w >> 8) & 0xff]) << 8) | kSbox[w & 0xff];
}

/* InvMixColumns of one round-key word, through the tables: Td(InvSbox(Sbox(x))). */
uint32_t inv_mix(uint32_t w) {
    // The Td tables apply the inverse S-box first, so passing the byte through kSbox beforehand
    // cancels that and leaves just the column mix.
    return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xff]] ^ kTd[2][kSbox[(w >> 8) & 0xff]] ^
           kTd[3][kSbox[w & 0xff]];
}

// Runs one 16-byte block in either direction over the same loop; only the tables and the column
// offsets differ. The schedule must match the direction: QVRT_AES_set_encrypt_key for false,
// QVRT_AES_set_decrypt_key for true.
void aes_block(const unsigned char *in, unsigned char *out, const AesKeySchedule *ks, bool inverse) {
    const auto &T = inverse ? kTd : kTe;
    const auto &S = inverse ? kInvSbox : kSbox;
    const uint32_t *rk = ks->rd_key;
    uint32_t s[4], t[4];
    // The whole input is taken into s before anything is stored, so in and out may be the same
    // buffer.
    for (int i = 0; i < 4; ++i) s[i] = load_be(in + 4 * i) ^ rk[i];
    /* Encryption takes the bytes of column i, i+1, i+2, i+3; decryption i, i-1, i-2, i-3. */
    const int d1 = inverse ? 3 : 1, d2 = 2, d3 = inverse ? 1 : 3;
    // Covers rounds - 1 full rounds, 9 for a 128-bit key; the last one follows the loop because it
    // has no column mix.
    for (int r = 1; r < ks->rounds; ++r) {
        rk += 4;
        for (int i = 0; i < 4; ++i) {
            // The new columns go to t because each one draws bytes from all four old columns;
            // writing into s directly would spoil the columns still to be computed.
            t[i] = T[0][s[i] >> 24] ^ T[1][(s[(i + d1) & 3] >> 16) & 0xff] ^
                   T[2][(s[(i + d2) & 3] >> 8) & 0xff] ^ T[3][s[(i + d3) & 3] & 0xff] ^ rk[i];
        }
        std::memcpy(s, t, sizeof s);
    }
    rk += 4;
    for (int i = 0; i < 4; ++i) {
        // The last round uses the plain S-box instead of the T tables, which would mix the
        // columns, and places the bytes itself with the same offsets.
        uint32_t w = (uint32_t(S[s[i] >> 24]) << 24) | (uint32_t(S[(s[(i + d1) & 3] >> 16) & 0xff]) << 16) |
                     (uint32_t(S[(s[(i + d2) & 3] >> 8) & 0xff]) << 8) | S[s[(i + d3) & 3] & 0xff];
        store_be(out + 4 * i, w ^ rk[i]);
    }
}

// The characters of the key text are themselves the key bytes, not hex or base64, so 16, 24 or 32
// characters give 128, 192 or 256 bits.
bool key_bits_for_text(const char *key, int *bits) {
    if (!key) return false;
    // The bound of 33 is one more than the longest key: a longer text yields 33 and is refused,
    // and no more than 33 bytes are read.
    size_t n = strnlen(key, 33);
    if (n != 16 && n != 24 && n != 32) return false;
    *bits = static_cast<int>(n * 8);
    return true;
}

/* ---- base64 ---- */

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value of a base64 character, or -1 for anything else. "=" and white space also
// give -1, which is how the decoder refuses them inside a group.
int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/* ---- MD5 (RFC 1321) ---- */

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

extern "C" {

// The MD5 padding: one set bit, then zeros. QVRT_MD5Final takes between 1 and 64 bytes from its
// start, so the contents must stay as they are here.
unsigned char PADDING[64] = {0x80};

// Expands the key into 4 * (rounds + 1) words. Key lengths of 4, 6 and 8 words give 10, 12 and 14
// rounds, hence 44, 52 and 60 words, the last filling rd_key exactly. Returns -1 for a null
// pointer and -2 for another key size, leaving the schedule untouched.
int QVRT_AES_set_encrypt_key(const unsigned char *key, int bits, AesKeySchedule *ks) {
    if (!key || !ks) return -1;
    if (bits != 128 && bits != 192 && bits != 256) return -2;
    const int nk = bits / 32;
    ks->rounds = nk + 6;
    const int total = 4 * (ks->rounds + 1);
    uint32_t *w = ks->rd_key;
    for (int i = 0; i < nk; ++i) w[i] = load_be(key + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        // The first word of every key-length group is rotated by a byte, substituted and combined
        // with the round constant, which lands in the top byte.
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ (rcon << 24);
            // Doubling in the field keeps the constant within one byte: after 0x80 comes 0x1b,
            // then 0x36, which a 128-bit key reaches in its tenth round.
            rcon = xtime(static_cast<uint8_t>(rcon));
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys take this extra substitution, halfway through each group of eight
            // words.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // Clears the words a shorter key does not use, so the schedule has no leftover contents.
    for (int i = total; i < 60; ++i) w[i] = 0;
    return 0;
}

// Builds the schedule for the equivalent inverse cipher, which lets decryption share the loop of
// aes_block: the encryption keys in reverse round order, with the inner ones put through
// InvMixColumns.
int QVRT_AES_set_decrypt_key(const unsigned char *key, int bits, AesKeySchedule *ks) {
    int rc = QVRT_AES_set_encrypt_key(key, bits, ks);
    if (rc != 0) return rc;
    uint32_t *w = ks->rd_key;
    const int rounds = ks->rounds;
    // Swaps whole round keys of four words from both ends; the word order inside a key stays. With
    // 10 rounds the middle key at word 20 meets itself and is left in place.
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            uint32_t t = w[i + k];
            w[i + k] = w[j + k];
            w[j + k] = t;
        }
    }
    // The first and last round keys are left out, because they are applied where no column mix
    // takes place.
    for (int i = 4; i < 4 * rounds; ++i) w[i] = inv_mix(w[i]);
    return 0;
}

void QVRT_Cipher(const unsigned char *in, unsigned char *out, const AesKeySchedule *ks) {
    aes_block(in, out, ks, false);
}

void QVRT_InvCipher(const unsigned char *in, unsigned char *out, const AesKeySchedule *ks) {
    aes_block(in, out, ks, true);
}

// The key here is 16 raw bytes, not a text, and is expanded anew on each call. For many blocks
// under one key, prepare a schedule once and call QVRT_Cipher.
void QVRT_AES128_encrypt_block(const unsigned char *in, unsigned char *out, const unsigned char *key) {
    AesKeySchedule ks;
    QVRT_AES_set_encrypt_key(key, 128, &ks);
    QVRT_Cipher(in, out, &ks);
}

void QVRT_AES128_decrypt_block(const unsigned char *in, unsigned char *out, const unsigned char *key) {
    AesKeySchedule ks;
    QVRT_AES_set_decrypt_key(key, 128, &ks);
    QVRT_InvCipher(in, out, &ks);
}

// The output needs (length / 16 + 1) * 16 bytes, which the caller must provide since no capacity
// is passed. The return value is the byte count written, -1 for a refused key, and 0 with nothing
// written for a negative length.
int QVRT_AES_encrypt(const char *key, const unsigned char *data, int length, unsigned char *out) {
    int bits;
    AesKeySchedule ks;
    if (!key_bits_for_text(key, &bits) ||
        QVRT_AES_set_encrypt_key(reinterpret_cast<const unsigned char *>(key), bits, &ks) != 0) {
        agent_log(LogKind::error, "crypto", "AES key refused");
        return -1;
    }
    if (length < 0) return 0;
    // There is one block more than the full ones, so padding is always present. A length of 20
    // gives 2 blocks and returns 32; a length of 32 gives 3 blocks and returns 48.
    const int blocks = length / 16 + 1;
    for (int b = 0; b + 1 < blocks; ++b) QVRT_Cipher(data + 16 * b, out + 16 * b, &ks);
    unsigned char last[16];
    const int rest = length % 16;
    std::memcpy(last, data + 16 * (blocks - 1), static_cast<size_t>(rest));
    // The fill byte equals the number of bytes added: 12 bytes of 12 for a length of 20, and a
    // whole block of 16s when the length divides evenly.
    std::memset(last + rest, 16 - rest, static_cast<size_t>(16 - rest));
    QVRT_Cipher(last, out + 16 * (blocks - 1), &ks);
    return blocks * 16;
}

// Decrypts block by block and then removes the padding. The capacity must hold the padded text,
// not just the plain one: 32 input bytes carrying 20 plain bytes still need 32. A failure may
// leave decrypted blocks in out.
int QVRT_AES_decrypt(const char *key, const unsigned char *data, int length, unsigned char *out,
                     int capacity) {
    int bits;
    AesKeySchedule ks;
    if (!key_bits_for_text(key, &bits) ||
        QVRT_AES_set_decrypt_key(reinterpret_cast<const unsigned char *>(key), bits, &ks) != 0) {
        agent_log(LogKind::error, "crypto", "AES key refused");
        return -1;
    }
    // Less than one block counts as an empty text: the result is 0 and a lone NUL.
    if (length < 16) {
        if (capacity < 1) return -2;
        out[0] = 0;
        return 0;
    }
    // Bytes after the last whole block are not decrypted.
    const int blocks = length / 16;
    for (int b = 0; b < blocks; ++b) {
        if (16 * (b + 1) > capacity) return -2;
        QVRT_InvCipher(data + 16 * b, out + 16 * b, &ks);
    }
    const int total = blocks * 16;
    const int pad = out[total - 1];
    /* A pad count must be 1 to 16 and within the text; anything else is a wrong key or a
     * damaged text, and a length taken from it would point outside the output. */
    if (pad < 1 || pad > 16 || pad > total) {
        agent_log(LogKind::error, "crypto", "AES padding %d refused", pad);
        return -1;
    }
    // The terminator overwrites the first padding byte. As pad is at least 1, it falls inside the
    // space already checked against the capacity.
    out[total - pad] = 0;
    return total - pad;
}

// Writes the text and a NUL and returns the length without the NUL, or -1 if the arguments or the
// capacity do not fit.
int qvrt_base64_encode(const unsigned char *data, int length, char *out, int capacity) {
    if (length < 0 || !out) return -1;
    // Computed in 64 bits because length + 2 could overflow an int. Five bytes need 4 * (7 / 3) =
    // 8 characters, and 9 with the NUL.
    const int64_t need = 4 * ((int64_t(length) + 2) / 3);
    if (capacity < need + 1) return -1;
    int o = 0, i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = kB64[v >> 18];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = kB64[(v >> 6) & 63];
        out[o++] = kB64[v & 63];
    }
    // One or two bytes left over are padded with zero bits and yield two or three characters, then
    // "=" up to a full group of four.
    if (length - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out[o++] = kB64[v >> 18];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (length - i == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out[o++] = kB64[v >> 18];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = kB64[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = 0;
    return o;
}

// Returns the number of decoded bytes and adds no NUL. -2 stands for missing or too short text, -1
// for too little room or a character outside the alphabet.
int qvrt_base64_decode(const char *text, int length, unsigned char *out, int capacity) {
    if (!text || length < 2) return -2;
    int pads = (text[length - 1] == '=') + (text[length - 2] == '=');
    // An early size check before anything is written: 8 characters ending in "==" need 8 * 3 / 4 -
    // 2 = 4 bytes. The check inside the loop still guards each group.
    if (int64_t(capacity) < int64_t(length) * 3 / 4 - pads) return -1;
    // Only whole groups of four are decoded; two or three characters alone give a result of 0.
    const int groups = length / 4;
    int o = 0;
    for (int g = 0; g < groups; ++g) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(text + 4 * g);
        const bool last = g + 1 == groups;
        /* "=" only closes the last group: "xx==" or "xxx=". */
        int tail = 0;
        if (last && p[3] == '=') tail = (p[2] == '=') ? 2 : 1;
        uint32_t v = 0;
        for (int k = 0; k < 4 - tail; ++k) {
            int d = b64_value(p[k]);
            if (d < 0) return -1;
            // Places the 6-bit values from the top of a 24-bit word. "QUI=" gives 16, 20 and 8, so
            // v is 0x414200 and the two bytes taken are "AB".
            v |= uint32_t(d) << (18 - 6 * k);
        }
        const int bytes = 3 - tail;
        if (o + bytes > capacity) return -1;
        out[o++] = static_cast<unsigned char>(v >> 16);
        if (bytes > 1) out[o++] = static_cast<unsigned char>(v >> 8);
        if (bytes > 2) out[o++] = static_cast<unsigned char>(v);
    }
    return o;
}

// Writes words with the low byte first, as MD5 demands on any processor. The length counts bytes
// and must be a multiple of 4; QVRT_MD5Decode is the reverse under the same rule.
void QVRT_MD5Encode(unsigned char *out, const uint32_t *in, unsigned int length) {
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i]);
        out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

void QVRT_MD5Decode(uint32_t *out, const unsigned char *in, unsigned int length) {
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4)
        out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) |
                 (uint32_t(in[j + 3]) << 24);
}

// One MD5 step. The arguments a and b are evaluated more than once, so pass plain variables. The
// shift must lie between 1 and 31 for rotl to be defined.
#define QVRT_MD5_STEP(f, a, b, c, d, x, s, ac) \
    do { \
        (a) += f((b), (c), (d)) + (x) + static_cast<uint32_t>(ac); \
        (a) = rotl((a), (s)); \
        (a) += (b); \
    } while (0)
// F picks bits of y where x is set and of z elsewhere; G does the same with z choosing between x
// and y.
#define QVRT_MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define QVRT_MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define QVRT_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QVRT_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Mixes one 64-byte block into the state. The working copies are added to the old state at the
// end, so the steps must run in exactly this order on a state nobody else changes meanwhile.
void QVRT_MD5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    QVRT_MD5Decode(x, block, 64);
    /* Round 1 */
    QVRT_MD5_STEP(QVRT_MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    // Rather than moving values between a, b, c and d, the argument list rotates by one place per
    // step; after four steps the names line up again.
    QVRT_MD5_STEP(QVRT_MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    QVRT_MD5_STEP(QVRT_MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    QVRT_MD5_STEP(QVRT_MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    QVRT_MD5_STEP(QVRT_MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    QVRT_MD5_STEP(QVRT_MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    QVRT_MD5_STEP(QVRT_MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    QVRT_MD5_STEP(QVRT_MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    QVRT_MD5_STEP(QVRT_MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    QVRT_MD5_STEP(QVRT_MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    QVRT_MD5_STEP(QVRT_MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    QVRT_MD5_STEP(QVRT_MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    QVRT_MD5_STEP(QVRT_MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    QVRT_MD5_STEP(QVRT_MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    QVRT_MD5_STEP(QVRT_MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    QVRT_MD5_STEP(QVRT_MD5_F, b, c, d, a, x[15], 22, 0x49b40821);
    /* Round 2 */
    QVRT_MD5_STEP(QVRT_MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    // The message words are now taken five apart, modulo 16, starting at 1.
    QVRT_MD5_STEP(QVRT_MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    QVRT_MD5_STEP(QVRT_MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    QVRT_MD5_STEP(QVRT_MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    QVRT_MD5_STEP(QVRT_MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    QVRT_MD5_STEP(QVRT_MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    QVRT_MD5_STEP(QVRT_MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    QVRT_MD5_STEP(QVRT_MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    QVRT_MD5_STEP(QVRT_MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    QVRT_MD5_STEP(QVRT_MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    QVRT_MD5_STEP(QVRT_MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    QVRT_MD5_STEP(QVRT_MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    QVRT_MD5_STEP(QVRT_MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    QVRT_MD5_STEP(QVRT_MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    QVRT_MD5_STEP(QVRT_MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    QVRT_MD5_STEP(QVRT_MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);
    /* Round 3 */
    QVRT_MD5_STEP(QVRT_MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    // Here the words are taken three apart, starting at 5.
    QVRT_MD5_STEP(QVRT_MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    QVRT_MD5_STEP(QVRT_MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    QVRT_MD5_STEP(QVRT_MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    QVRT_MD5_STEP(QVRT_MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    QVRT_MD5_STEP(QVRT_MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    QVRT_MD5_STEP(QVRT_MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    QVRT_MD5_STEP(QVRT_MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    QVRT_MD5_STEP(QVRT_MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    QVRT_MD5_STEP(QVRT_MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    QVRT_MD5_STEP(QVRT_MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    QVRT_MD5_STEP(QVRT_MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    QVRT_MD5_STEP(QVRT_MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    QVRT_MD5_STEP(QVRT_MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    QVRT_MD5_STEP(QVRT_MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    QVRT_MD5_STEP(QVRT_MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);
    /* Round 4 */
    QVRT_MD5_STEP(QVRT_MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    // Here the words are taken seven apart, starting at 0.
    QVRT_MD5_STEP(QVRT_MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    QVRT_MD5_STEP(QVRT_MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    QVRT_MD5_STEP(QVRT_MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    QVRT_MD5_STEP(QVRT_MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    QVRT_MD5_STEP(QVRT_MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    QVRT_MD5_STEP(QVRT_MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    QVRT_MD5_STEP(QVRT_MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    QVRT_MD5_STEP(QVRT_MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    QVRT_MD5_STEP(QVRT_MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    QVRT_MD5_STEP(QVRT_MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    QVRT_MD5_STEP(QVRT_MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    QVRT_MD5_STEP(QVRT_MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    QVRT_MD5_STEP(QVRT_MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    QVRT_MD5_STEP(QVRT_MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    QVRT_MD5_STEP(QVRT_MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Must come before the first update. The buffer needs no clearing, because the bit count says how
// much of it is valid.
void QVRT_MD5Init(QvrtMd5Ctx *ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

// Takes input of any size in any number of calls. With 10 bytes buffered, 100 more fill the block
// with 54, and the remaining 46 wait in the buffer for the next call.
void QVRT_MD5Update(QvrtMd5Ctx *ctx, const unsigned char *input, unsigned int length) {
    // The count is in bits, so a shift by 3 gives bytes, and the low six bits are the fill level
    // of the buffer.
    unsigned int index = (ctx->count[0] >> 3) & 0x3f;
    // The count is 64 bits in two words. A sum smaller than what was added means the low word
    // wrapped, so one is carried; the next line adds the top three bits of length that the shift
    // pushed out.
    if ((ctx->count[0] += length << 3) < (length << 3)) ctx->count[1]++;
    ctx->count[1] += length >> 29;
    const unsigned int part = 64 - index;
    unsigned int i = 0;
    if (length >= part) {
        std::memcpy(ctx->buffer + index, input, part);
        QVRT_MD5Transform(ctx->state, ctx->buffer);
        // Whole blocks are hashed straight from the input without passing through the buffer.
        for (i = part; i + 63 < length; i += 64) QVRT_MD5Transform(ctx->state, input + i);
        index = 0;
    }
    if (length > i) std::memcpy(ctx->buffer + index, input + i, length - i);
}

void QVRT_MD5Final(unsigned char digest[16], QvrtMd5Ctx *ctx) {
    unsigned char bits[8];
    // The length must be saved before padding, since the updates below also advance the count.
    QVRT_MD5Encode(bits, ctx->count, 8);
    const unsigned int index = (ctx->count[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64 so that the 8 length bytes complete a block. A fill of 55 needs 1
    // byte; at 56 there is no room left, so 64 are added and another block follows.
    const unsigned int pad = index < 56 ? 56 - index : 120 - index;
    QVRT_MD5Update(ctx, PADDING, pad);
    QVRT_MD5Update(ctx, bits, 8);
    QVRT_MD5Encode(digest, ctx->state, 16);
    // Clears the context, so QVRT_MD5Init is needed before it can be used again.
    std::memset(ctx, 0, sizeof *ctx);
}

}  // extern "C"

// Both numbers own GMP memory: qvrt_parse_x509_key initialises them, and the key must be released
// through qvrt_free_rsa_chiper, not by a bare delete.
struct RsaPublicKey {
    mpz_t n;
    mpz_t e;
};

namespace {

/* One DER element at p[0..end): its tag, and its content's start and length. */
bool der_element(const unsigned char *base, size_t pos, size_t end, unsigned char *tag,
                 size_t *content, size_t *length) {
    // An element has at least a tag and a length byte. The caller keeps pos at or below end, which
    // the subtraction further down relies on.
    if (pos + 2 > end) return false;
    *tag = base[pos];
    size_t len = base[pos + 1];
    size_t at = pos + 2;
    if (len & 0x80) {
        // In the long form the low seven bits count the length bytes that follow: 82 01 22 means
        // two bytes and a length of 290. A count of 0, the indefinite form, is refused, as is one
        // above 4.
        const size_t count = len & 0x7f;
        if (count == 0 || count > 4 || at + count > end) return false;
        len = 0;
        for (size_t i = 0; i < count; ++i) len = (len << 8) | base[at + i];
        at += count;
    }
    // Compared by subtraction, since at cannot exceed end here, while at + len could wrap where
    // size_t has 32 bits.
    if (len > end - at) return false;
    *content = at;
    *length = len;
    return true;
}

}  // namespace

extern "C" {

// Walks the key as a fixed row of eight elements, stepping into containers and over values. On
// success the caller owns the key in the slot; on a parse failure it is already freed.
int qvrt_parse_x509_key(const unsigned char *der, int length, RsaPublicKey **slot) {
    if (!der || !slot || length <= 0) return -21;
    static constexpr unsigned char kExpected[8] = {0x30, 0x30, 0x06, 0x05, 0x03, 0x30, 0x02, 0x02};
    // Both numbers are initialised before anything can fail, so the error paths can free the key
    // whole even when only the modulus, or neither, has been read.
    auto *key = new RsaPublicKey;
    mpz_init(key->n);
    mpz_init(key->e);
    *slot = key;
    const size_t end = static_cast<size_t>(length);
    size_t pos = 0;
    for (int step = 0; step < 8; ++step) {
        unsigned char tag;
        size_t content, len;
        if (!der_element(der, pos, end, &tag, &content, &len) || tag != kExpected[step]) {
            qvrt_free_rsa_chiper(key);
            *slot = nullptr;
            return -101;
        }
        switch (tag) {
        case 0x30:
        // Moving to the content start enters a sequence, so its first member is the next element.
        // For a NULL of length zero this is already the position after it.
        case 0x05: pos = content; break;
        case 0x03:
            if (len < 1) {
                qvrt_free_rsa_chiper(key);
                *slot = nullptr;
                return -101;
            }
            // The first content byte of a bit string counts its unused bits; the nested key
            // structure begins after it.
            pos = content + 1;
            break;
        case 0x06: pos = content + len; break;
        default:
            // Step 6 is the modulus and step 7 the exponent, both read as unsigned big-endian
            // numbers, so the leading zero byte DER adds to keep a number positive changes
            // nothing.
            mpz_import(step == 6 ? key->n : key->e, len, 1, 1, 1, 0, der + content);
            pos = content + len;
            break;
        }
    }
    return 0;
}

int qvrt_rsa_decrypt(int block_length, const unsigned char *block, const RsaPublicKey *key,
                     unsigned char *out) {
    if (!key || !block || !out || block_length <= 0) return -1;
    // An INTEGER of length zero parses as 0, and a zero modulus would make mpz_powm divide by
    // zero.
    if (mpz_sgn(key->n) <= 0 || mpz_sgn(key->e) <= 0) return -1;
    mpz_t c, m;
    mpz_init(c);
    mpz_init(m);
    mpz_import(c, static_cast<size_t>(block_length), 1, 1, 1, 0, block);
    mpz_powm(m, c, key->e, key->n);
    const size_t bytes = (mpz_sizeinbase(m, 2) + 7) / 8;
    std::vector<unsigned char> plain(bytes + 1);
    size_t count = 0;
    // The export drops leading zero bytes. A padded block beginning 00 01 or 00 02 thus starts at
    // its type byte, and a 256-byte block gives a count of 255.
    mpz_export(plain.data(), &count, 1, 1, 1, 0, m);
    mpz_clear(c);
    mpz_clear(m);
    /* The separator is searched within the block length; a block without one holds no data. */
    const size_t limit = count < size_t(block_length) ? count : size_t(block_length);
    // The search starts past the type byte and the first padding byte. With a count of 255 and the
    // zero at index 222, the data is 255 - 222 - 1 = 32 bytes long; a zero in the last place gives
    // a result of 0.
    for (size_t i = 2; i < limit; ++i) {
        if (plain[i] == 0) {
            const size_t n = limit - i - 1;
            std::memcpy(out, plain.data() + i + 1, n);
            return static_cast<int>(n);
        }
    }
    return -1;
}

void qvrt_free_rsa_chiper(RsaPublicKey *key) {
    if (!key) return;
    mpz_clear(key->n);
    mpz_clear(key->e);
    delete key;
}

int DVK_Base64Encode(const unsigned char *data, int length, char *out, int capacity) {
    return qvrt_base64_encode(data, length, out, capacity);
}

int DVK_Base64Decode(const char *text, int length, unsigned char *out, int capacity) {
    return qvrt_base64_decode(text, length, out, capacity);
}

// Despite the name, the key size follows the key text, so 16 and 24 characters are accepted as
// well as 32. The same holds for DVK_AES256Decrypt.
int DVK_AES256Encrypt(const char *key, const unsigned char *data, int length, unsigned char *out) {
    return QVRT_AES_encrypt(key, data, length, out);
}

int DVK_AES256Decrypt(const char *key, const unsigned char *data, int length, unsigned char *out,
                      int capacity) {
    return QVRT_AES_decrypt(key, data, length, out, capacity);
}

// Takes the public key as the base64 text of its DER form, without header lines, and applies it to
// a block of exactly 256 bytes. Returns the length of the recovered data or -1.
int DVK_RSA2048Decrypt(const char *key_text, const unsigned char *block, int, unsigned char *out) {
    if (!key_text) return -1;
    unsigned char der[1024] = {};
    // The text is read up to 4,096 characters at most, and a key of more than 1,024 decoded bytes
    // is refused by the decoder.
    const int n = qvrt_base64_decode(key_text, static_cast<int>(strnlen(key_text, 4096)), der, sizeof der);
    if (n <= 0) {
        agent_log(LogKind::error, "crypto", "public key text refused (%d)", n);
        return -1;
    }
    RsaPublicKey *key = nullptr;
    // A failed parse has already released the key, so the error path below has nothing to free.
    const int rc = qvrt_parse_x509_key(der, n, &key);
    if (rc != 0) {
        agent_log(LogKind::error, "crypto", "public key parse failed (%d)", rc);
        return -1;
    }
    const int len = qvrt_rsa_decrypt(256, block, key, out);
    qvrt_free_rsa_chiper(key);
    return len;
}

}  // extern "C"

namespace {
// Finishes the context and writes 32 lowercase hex digits and a NUL, so out needs 33 bytes. The
// high half of each byte comes first.
void md5_hex(QvrtMd5Ctx *ctx, char *out) {
    unsigned char digest[16];
    QVRT_MD5Final(digest, ctx);
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = 0;
}
}  // namespace

extern "C" {

int DVK_ComputeMD5(const unsigned char *data, int length, char *out) {
    QvrtMd5Ctx ctx;
    QVRT_MD5Init(&ctx);
    // A length of zero or below skips the update, so data is not touched and the result is the
    // digest of empty input.
    if (length > 0) QVRT_MD5Update(&ctx, data, static_cast<unsigned int>(length));
    md5_hex(&ctx, out);
    return 0;
}

int DVK_ComputeFileMD5(const char *name, char *out) {
    /* The download in 1,024-byte pieces from offset 0, the first short piece (0 included) ending
     * it; one descriptor for the whole file rather than an open per piece. */
    const std::string path = agentport::download_path(name);
    if (path.empty()) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    QvrtMd5Ctx ctx;
    QVRT_MD5Init(&ctx);
    unsigned char piece[1024];
    for (;;) {
        size_t got = 0;
        // A read may return less than asked before the end of the file, so the piece is filled
        // until it is full or read gives 0. Only then does a short piece mean the end.
        while (got < sizeof piece) {
            const ssize_t n = read(fd, piece + got, sizeof piece - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                close(fd);
                return -1;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (got > 0) QVRT_MD5Update(&ctx, piece, static_cast<unsigned int>(got));
        // A file whose size is a multiple of 1,024 takes one more pass that reads nothing, adds
        // nothing to the digest and ends here.
        if (got < sizeof piece) break;
    }
    close(fd);
    md5_hex(&ctx, out);
    return 0;
}

}  // extern "C"
