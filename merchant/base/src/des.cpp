// Software DES of FIPS 46-3 with its CBC contexts. The key permutations and the S-boxes combined
// with P are turned into lookup tables at compile time; the block function works on two 32-bit
// words and touches nothing but its arguments and the read-only tables.
#include "host/des.h"

#include <string.h>

#include <array>

namespace {

// Encrypts and decrypts whole 8-byte blocks with DES, DESX and triple DES in CBC mode. An Init
// call expands the key into round-key schedules with deskey and stores the direction and the
// starting vector; Update then loads each block with scrunch, runs desfunc and stores the result
// with unscrunch. The context carries the last ciphertext block from one Update to the next, so
// pieces of a message must be passed in order, and a Restart call puts the starting vector back
// before another message under the same key. The block function does not know its direction: that
// lies entirely in the order of the round keys.
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Bit positions count from 1 at the most significant end. Positions 8, 16 and so on to 64 do not
// occur, so the parity bits of the key have no effect. The first 28 entries form the half C, the
// rest D.
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Picks 48 of the 56 bits of C and D joined: the first 24 entries come from C, the last 24 from D.
constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The left rotation of C and D before each round key is taken. The steps add up to 28, a full
// turn.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of 16, stored one after another and read as row * 16 + column.
constexpr unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0, 9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2, 8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7, 1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8, 0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8, 9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5, 15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, 1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5, 6,  11},
};

// Output bit i (counted from 1 at the most significant end of an n-bit result) takes input bit
// table[i] of an inbits-wide input (counted the same way).
constexpr uint64_t permute(uint64_t in, const unsigned char *table, int n, int inbits) {
    uint64_t out = 0;
    for (int i = 0; i < n; ++i) {
        out <<= 1;
        // Position 1 is the top bit, so it is shifted down by inbits - 1. The output is filled
        // from its most significant end.
        out |= (in >> (inbits - table[i])) & 1u;
    }
    return out;
}

// Byte-wise tables of a permutation of an inbytes-byte input into n output bits.
template <int InBytes>
constexpr std::array<std::array<uint64_t, 256>, InBytes> make_tables(const unsigned char *table, int n) {
    // Permuting bits one input byte at a time and joining the parts with OR gives the same result
    // as permuting the whole word, because no two input bits land in the same output place. One
    // lookup per byte thus replaces the loop over bits.
    std::array<std::array<uint64_t, 256>, InBytes> t{};
    for (int j = 0; j < InBytes; ++j)
        for (int v = 0; v < 256; ++v)
            t[j][v] = permute(uint64_t(v) << (8 * (InBytes - 1 - j)), table, n, 8 * InBytes);
    return t;
}

constexpr auto kPC1Tab = make_tables<8>(kPC1, 56);
// The input is C and D joined, 56 bits, hence seven byte tables instead of eight.
constexpr auto kPC2Tab = make_tables<7>(kPC2, 48);

// S-box i followed by P, indexed by the six input bits in their natural order.
constexpr std::array<std::array<uint32_t, 64>, 8> make_sp() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 64; ++b) {
            // The outer two of the six bits choose the row and the inner four the column. For b =
            // 45 (101101) that is row 3, column 6, which in the first box holds 1.
            int row = ((b >> 4) & 2) | (b & 1);
            int col = (b >> 1) & 15;
            // Puts the four output bits where box i has them in the 32-bit word before P: box 0 in
            // the top nibble, box 7 in the lowest.
            uint64_t s = uint64_t(kS[i][row * 16 + col]) << (28 - 4 * i);
            sp[i][b] = static_cast<uint32_t>(permute(s, kP, 32, 32));
        }
    return sp;
}
constexpr auto kSP = make_sp();

// n must be from 1 to 31; for 0 the right shift would be by 32, which C++ leaves undefined.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The S-box tables rotated left by one bit: the halves are kept rotated that way during the
// rounds, which lines the eight six-bit windows of the expansion E up with byte boundaries.
constexpr std::array<std::array<uint32_t, 64>, 8> make_spr() {
    std::array<std::array<uint32_t, 64>, 8> t{};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 64; ++b) t[i][b] = (kSP[i][b] << 1) | (kSP[i][b] >> 31);
    return t;
}
constexpr auto kSPr = make_spr();

// The round function on a half rotated left by one: windows 1, 3, 5, 7 come from r rotated right
// by four, windows 2, 4, 6, 8 from r itself; k0 and k1 hold the matching six-bit key groups.
inline uint32_t feistel(uint32_t r, uint32_t k0, uint32_t k1) {
    // E takes bits 32, 1, 2, 3, 4, 5 as its first window. The half, rotated left by one, starts
    // with bit 2 and ends with 30, 31, 32, 1; rotating it right by four makes the top byte 30, 31,
    // 32, 1 to 5, whose low six bits are that window.
    uint32_t w = ((r >> 4) | (r << 28)) ^ k0;
    // The mask drops the two neighbouring bits in each byte. The eight table outputs occupy
    // different bits, so OR is enough to combine them.
    uint32_t f = kSPr[0][(w >> 24) & 63] | kSPr[2][(w >> 16) & 63] | kSPr[4][(w >> 8) & 63] | kSPr[6][w & 63];
    w = r ^ k1;
    return f | kSPr[1][(w >> 24) & 63] | kSPr[3][(w >> 16) & 63] | kSPr[5][(w >> 8) & 63] | kSPr[7][w & 63];
}

// Puts the 16 raw 48-bit round keys into the block function's form; reverses them to decrypt.
void cookey(uint32_t schedule[DES_SCHEDULE_WORDS], uint64_t raw[16], int direction) {
    for (int r = 0; r < 16; ++r) {
        // A direction other than 0 keeps the order for encryption; 0 turns it round, which is all
        // that decryption needs.
        uint64_t k = raw[direction ? r : 15 - r];
        uint32_t w0 = 0, w1 = 0;
        // Groups 1, 3, 5, 7 into k0 and 2, 4, 6, 8 into k1, the first of each in the top byte.
        for (int c = 0; c < 4; ++c) {
            // The first group sits in bits 47 to 42 of the raw key. For c = 1 the shift of 30
            // fetches group 3 and places it in bits 21 to 16, where feistel expects the third
            // window.
            w0 |= static_cast<uint32_t>((k >> (42 - 12 * c)) & 63) << (24 - 8 * c);
            w1 |= static_cast<uint32_t>((k >> (36 - 12 * c)) & 63) << (24 - 8 * c);
        }
        schedule[2 * r] = w0;
        schedule[2 * r + 1] = w1;
    }
}

inline void xor2(uint32_t a[2], const uint32_t b[2]) {
    a[0] ^= b[0];
    a[1] ^= b[1];
}

}  // namespace

extern "C" {

void des_wipe(void *p, unsigned long n) {
    // Does nothing for a null pointer or a length of 0. explicit_bzero is used because a compiler
    // may drop a plain memset on memory that is not read again.
    if (p && n) explicit_bzero(p, n);
}

// Loads the block most significant byte first, whatever the byte order of the processor; unscrunch
// is the inverse.
void scrunch(uint32_t out[2], const unsigned char in[8]) {
    out[0] = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
    out[1] = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) | (uint32_t(in[6]) << 8) | in[7];
}

void unscrunch(unsigned char out[8], const uint32_t in[2]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(in[0] >> (24 - 8 * i));
        out[4 + i] = static_cast<unsigned char>(in[1] >> (24 - 8 * i));
    }
}

// Builds the 16 round keys from 8 key bytes. A direction other than 0 gives a schedule for
// encryption, 0 one for decryption; desfunc accepts either.
void deskey(uint32_t schedule[DES_SCHEDULE_WORDS], const unsigned char key[8], int direction) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    uint64_t cd = 0;
    // Each key byte looks up its share of the 56 selected bits, top byte first.
    for (int j = 0; j < 8; ++j) cd |= kPC1Tab[j][(k >> (56 - 8 * j)) & 0xff];
    // C is the upper and D the lower 28 bits; the masks keep both clear above bit 27, which the
    // rotations below rely on.
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff, d = static_cast<uint32_t>(cd) & 0x0fffffff;
    uint64_t raw[16];
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            // A rotation within 28 bits: the bit leaving at position 27 comes back at 0, and the
            // mask removes its copy at position 28. The shifts accumulate from round to round, so
            // C and D must not be reset in the loop.
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        // Joins the halves again into 56 bits, so that seven bytes can index the tables of the
        // second permutation.
        uint64_t in = (uint64_t(c) << 28) | d, out = 0;
        for (int j = 0; j < 7; ++j) out |= kPC2Tab[j][(in >> (48 - 8 * j)) & 0xff];
        raw[r] = out;
    }
    cookey(schedule, raw, direction);
    // The raw round keys would otherwise stay on the stack after the return.
    des_wipe(raw, sizeof raw);
    des_wipe(&k, sizeof k);
    des_wipe(&cd, sizeof cd);
    c = d = 0;
}

void desfunc(uint32_t block[2], const uint32_t schedule[DES_SCHEDULE_WORDS]) {
    // The initial permutation as swaps of bit groups; it leaves both halves rotated left by one,
    // the form the rounds work in.
    uint32_t l = block[0], r = block[1], w;
    // Each such line swaps a group of bits between the halves without a spare copy: w marks where
    // the two groups differ, and XORing it into both exchanges them. Here the high nibble of each
    // byte of l trades with the low nibble of the same byte in r.
    w = ((l >> 4) ^ r) & 0x0f0f0f0fu; r ^= w; l ^= w << 4;
    w = ((l >> 16) ^ r) & 0x0000ffffu; r ^= w; l ^= w << 16;
    w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
    w = ((r >> 8) ^ l) & 0x00ff00ffu; l ^= w; r ^= w << 8;
    // Rotating r before the last swap and l after it completes the permutation and leaves the
    // halves in the rotated form feistel needs.
    r = rotl(r, 1);
    w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
    l = rotl(l, 1);
    // Two rounds a pass, four schedule words. The halves take turns as target instead of being
    // exchanged after each round, which gives 16 rounds in eight passes.
    for (int i = 0; i < 32; i += 4) {
        l ^= feistel(r, schedule[i], schedule[i + 1]);
        r ^= feistel(l, schedule[i + 2], schedule[i + 3]);
    }
    // The final permutation of R16 L16, the same swaps in reverse.
    r = rotl(r, 31);
    w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
    l = rotl(l, 31);
    w = ((l >> 8) ^ r) & 0x00ff00ffu; r ^= w; l ^= w << 8;
    w = ((l >> 2) ^ r) & 0x33333333u; r ^= w; l ^= w << 2;
    w = ((r >> 16) ^ l) & 0x0000ffffu; l ^= w; r ^= w << 16;
    w = ((r >> 4) ^ l) & 0x0f0f0f0fu; l ^= w; r ^= w << 4;
    // After the last round r holds R16 and l holds L16, and the output begins with R16. Because
    // the halves leave in this crossed order, the same function undoes itself when given the
    // reversed schedule.
    block[0] = r;
    block[1] = l;
}

// The direction is fixed here for both the schedule and the branch taken in DES_CBCUpdate, so
// changing ctx->encrypt later would make the two disagree. Changing direction takes a new Init.
void DES_CBCInit(DES_CBC_CTX *ctx, const unsigned char key[8], const unsigned char iv[8], int encrypt) {
    ctx->encrypt = encrypt;
    scrunch(ctx->iv, iv);
    scrunch(ctx->originalIV, iv);
    deskey(ctx->subkeys, key, encrypt);
}

int DES_CBCUpdate(DES_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len) {
    // Only whole blocks are taken and no padding is added. A bad length returns 1 before anything
    // is written or the chain moves; a length of 0 succeeds and changes nothing.
    if (len % 8) return 1;
    uint32_t in[2], work[2];
    for (unsigned int i = 0; i < len; i += 8) {
        scrunch(in, input + i);
        if (ctx->encrypt) {
            // Plaintext is mixed with the previous ciphertext block, or with the starting vector
            // for the first one; the new ciphertext then becomes the next link.
            xor2(in, ctx->iv);
            desfunc(in, ctx->subkeys);
            ctx->iv[0] = in[0];
            ctx->iv[1] = in[1];
            unscrunch(output + i, in);
        } else {
            // Decrypts a copy, because the ciphertext in `in` is needed afterwards as the next
            // link. Since it has been loaded before output is written, output may be the same
            // buffer as input.
            work[0] = in[0];
            work[1] = in[1];
            desfunc(work, ctx->subkeys);
            xor2(work, ctx->iv);
            ctx->iv[0] = in[0];
            ctx->iv[1] = in[1];
            unscrunch(output + i, work);
        }
    }
    des_wipe(in, sizeof in);
    des_wipe(work, sizeof work);
    return 0;
}

// Resets only the chain; the schedule and direction stay, so the next message needs no new key
// setup.
void DES_CBCRestart(DES_CBC_CTX *ctx) {
    ctx->iv[0] = ctx->originalIV[0];
    ctx->iv[1] = ctx->originalIV[1];
}

void DESX_CBCInit(DESX_CBC_CTX *ctx, const unsigned char key[24], const unsigned char iv[8], int encrypt) {
    ctx->encrypt = encrypt;
    scrunch(ctx->iv, iv);
    scrunch(ctx->originalIV, iv);
    // The 24 key bytes split into the DES key, the block XORed in before DES and the block XORed
    // in after it, in that order.
    scrunch(ctx->inputWhitener, key + 8);
    scrunch(ctx->outputWhitener, key + 16);
    deskey(ctx->subkeys, key, encrypt);
}

int DESX_CBCUpdate(DESX_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len) {
    if (len % 8) return 1;
    uint32_t in[2], work[2];
    for (unsigned int i = 0; i < len; i += 8) {
        scrunch(in, input + i);
        if (ctx->encrypt) {
            xor2(in, ctx->iv);
            xor2(in, ctx->inputWhitener);
            desfunc(in, ctx->subkeys);
            xor2(in, ctx->outputWhitener);
            // The link is the block as it is output, after the outer whitening; that same value is
            // what the decrypting side reads as input.
            ctx->iv[0] = in[0];
            ctx->iv[1] = in[1];
            unscrunch(output + i, in);
        } else {
            // Undoes the encryption steps from the end: outer whitening, DES, then chain value and
            // inner whitening, whose order does not matter as both are XORs.
            work[0] = in[0] ^ ctx->outputWhitener[0];
            work[1] = in[1] ^ ctx->outputWhitener[1];
            desfunc(work, ctx->subkeys);
            xor2(work, ctx->iv);
            xor2(work, ctx->inputWhitener);
            ctx->iv[0] = in[0];
            ctx->iv[1] = in[1];
            unscrunch(output + i, work);
        }
    }
    des_wipe(in, sizeof in);
    des_wipe(work, sizeof work);
    return 0;
}

void DESX_CBCRestart(DESX_CBC_CTX *ctx) {
    ctx->iv[0] = ctx->originalIV[0];
    ctx->iv[1] = ctx->originalIV[1];
}

void DES3_CBCInit(DES3_CBC_CTX *ctx, const unsigned char key[24], const unsigned char iv[8], int encrypt) {
    ctx->encrypt = encrypt;
    scrunch(ctx->iv, iv);
    scrunch(ctx->originalIV, iv);
    // Encrypts with the first key, decrypts with the second and encrypts with the third. With
    // three equal keys the first two steps cancel out and the result is that of single DES.
    if (encrypt) {
        deskey(ctx->subkeys1, key, 1);
        deskey(ctx->subkeys2, key + 8, 0);
        deskey(ctx->subkeys3, key + 16, 1);
    } else {
        // To decrypt, both the order of the keys and the direction of each step are reversed. The
        // reversal is stored in the schedules, so DES3_CBCUpdate can run them 1, 2, 3 in either
        // case.
        deskey(ctx->subkeys1, key + 16, 0);
        deskey(ctx->subkeys2, key + 8, 1);
        deskey(ctx->subkeys3, key, 0);
    }
}

// CBC around a chain of schedules applied in the given order.
static int des3_cbc(DES3_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len,
                    const uint32_t *const *steps, int nsteps) {
    // As in the single DES form, a length that is not a multiple of 8 is refused before any output
    // is written.
    if (len % 8) return 1;
    uint32_t in[2], work[2];
    for (unsigned int i = 0; i < len; i += 8) {
        scrunch(in, input + i);
        // The input block stays untouched in `in`, since decryption needs it as the next chain
        // value once work has been through the steps.
        work[0] = in[0];
        work[1] = in[1];
        if (ctx->encrypt) xor2(work, ctx->iv);
        // The steps run back to back on one block, and chaining is applied only around the whole
        // group, not between them.
        for (int s = 0; s < nsteps; ++s) desfunc(work, steps[s]);
        if (ctx->encrypt) {
            ctx->iv[0] = work[0];
            ctx->iv[1] = work[1];
        } else {
            xor2(work, ctx->iv);
            ctx->iv[0] = in[0];
            ctx->iv[1] = in[1];
        }
        unscrunch(output + i, work);
    }
    des_wipe(in, sizeof in);
    des_wipe(work, sizeof work);
    return 0;
}

int DES3_CBCUpdate(DES3_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len) {
    // The list points into the context and nothing is copied, so the schedules must have been set
    // by DES3_CBCInit before the call.
    const uint32_t *steps[3] = {ctx->subkeys1, ctx->subkeys2, ctx->subkeys3};
    return des3_cbc(ctx, output, input, len, steps, 3);
}

void DES3_CBCRestart(DES3_CBC_CTX *ctx) {
    ctx->iv[0] = ctx->originalIV[0];
    ctx->iv[1] = ctx->originalIV[1];
}

void DES3_CBCInit24(DES3_CBC_CTX *ctx, const unsigned char key[24], const unsigned char iv[8], int encrypt) {
    ctx->encrypt = encrypt;
    scrunch(ctx->iv, iv);
    scrunch(ctx->originalIV, iv);
    deskey(ctx->subkeys1, key, encrypt);
    deskey(ctx->subkeys2, key + 8, !encrypt);
    deskey(ctx->subkeys3, encrypt ? key + 16 : key, encrypt);
}

int DES3_CBCUpdate24(DES3_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len) {
    const uint32_t *steps[4] = {ctx->subkeys1, ctx->subkeys2, ctx->subkeys1, ctx->subkeys3};
    return des3_cbc(ctx, output, input, len, steps, 4);
}

void DES3_CBCRestart24(DES3_CBC_CTX *ctx) {
    ctx->iv[0] = ctx->originalIV[0];
    ctx->iv[1] = ctx->originalIV[1];
}

}  // extern "C"
