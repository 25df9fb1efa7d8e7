// LZARI decoder: LZSS over a 4,096-byte ring with adaptive arithmetic coding of the symbols
// (256 literals, match lengths 3..60) and of the match positions.
#include <string.h>

#include "session.h"

namespace tms {

namespace {

// Codes below 256 are literals. Codes 256 to 313 are match lengths, decoded as c - 255 +
// THRESHOLD, so 256 means 3 and 313 means 60. N must stay a power of two because ring indices wrap
// with N - 1.
constexpr int N = 4096, F = 60, THRESHOLD = 2, N_CHAR = 256 - THRESHOLD + F;
// The interval lives in 0..Q4 (131072, 17 bits). After renormalise it is wider than Q1, and
// MAX_CUM keeps the symbol total below Q1, so no symbol's slice is empty.
constexpr uint64_t M = 15, Q1 = 1ull << M, Q2 = 2 * Q1, Q3 = 3 * Q1, Q4 = 4 * Q1,
                   MAX_CUM = Q1 - 1;
static_assert(N_CHAR == 314, "314 symbols");

struct Decoder {
    const uint8_t *in;
    size_t in_len, bit_pos = 0;
    uint64_t low = 0, high = Q4, value = 0;
    int char_to_sym[N_CHAR], sym_to_char[N_CHAR + 1];
    // Cumulative counts run downwards: entry 0 is the total and the last entry is 0. Symbol s,
    // numbered from 1, owns counts sym_cum[s] up to but not including sym_cum[s - 1].
    unsigned sym_freq[N_CHAR + 1], sym_cum[N_CHAR + 1], position_cum[N + 1];
    uint8_t ring[N];

    int bit() {
        if (bit_pos >= in_len * 8) return 0;  // past the stream: 0 bits
        int b = (in[bit_pos >> 3] >> (7 - (bit_pos & 7))) & 1;
        bit_pos++;
        return b;
    }
    void start_model() {
        sym_cum[N_CHAR] = 0;
        for (int sym = N_CHAR; sym >= 1; sym--) {
            int ch = sym - 1;
            char_to_sym[ch] = sym;
            sym_to_char[sym] = ch;
            sym_freq[sym] = 1;
            sym_cum[sym - 1] = sym_cum[sym] + sym_freq[sym];
        }
        // Real frequencies stay at least 1, so this zero stops the backward scan in update_model
        // at symbol 1.
        sym_freq[0] = 0;
        sym_to_char[0] = 0;
        position_cum[N] = 0;
        // Position weights are fixed and favour recent bytes: i = 1 gets 10000 / 201 = 49, i =
        // 4096 gets 2.
        for (int i = N; i >= 1; i--) position_cum[i - 1] = position_cum[i] + 10000 / (i + 200);
    }
    void update_model(int sym) {
        // Halving rounds up, so 3 becomes 2 and 1 stays 1. No symbol drops to zero, and the
        // descending order survives.
        if (sym_cum[0] >= MAX_CUM) {
            unsigned c = 0;
            for (int i = N_CHAR; i > 0; i--) {
                sym_cum[i] = c;
                c += (sym_freq[i] = (sym_freq[i] + 1) >> 1);
            }
            sym_cum[0] = c;
        }
        int i;
        // Finds the first symbol of equal frequency and swaps with it, so the increment keeps the
        // list sorted: 5,3,3,3 with sym 4 becomes 5,4,3,3.
        for (i = sym; sym_freq[i] == sym_freq[i - 1]; i--) {
        }
        if (i < sym) {
            int ch_i = sym_to_char[i], ch_sym = sym_to_char[sym];
            sym_to_char[i] = ch_sym;
            sym_to_char[sym] = ch_i;
            char_to_sym[ch_i] = sym;
            char_to_sym[ch_sym] = i;
        }
        sym_freq[i]++;
        while (--i >= 0) sym_cum[i]++;
    }
    // Binary search for the smallest symbol whose cumulative count is at most x. In the fresh
    // model x = 313 gives 1 and x = 0 gives 314.
    int search_sym(uint64_t x) const {
        int i = 1, j = N_CHAR;
        while (i < j) {
            int k = (i + j) / 2;
            if (sym_cum[k] > x) i = k + 1;
            else j = k;
        }
        return i;
    }
    int search_pos(uint64_t x) const {
        int i = 1, j = N;
        while (i < j) {
            int k = (i + j) / 2;
            if (position_cum[k] > x) i = k + 1;
            else j = k;
        }
        return i - 1;
    }
    void renormalise() {
        for (;;) {
            if (low >= Q2) {
                value -= Q2;
                low -= Q2;
                high -= Q2;
            } else if (low >= Q1 && high <= Q3) {
                value -= Q1;
                low -= Q1;
                high -= Q1;
            } else if (high > Q2) {
                break;
            }
            low += low;
            high += high;
            value = 2 * value + static_cast<uint64_t>(bit());
        }
        value &= 0x7FFFFFFFFFFFull;  // bounded even on a stream that is not ours
    }
    int decode_char() {
        uint64_t range = high - low;
        if (range == 0) range = 1;
        int sym = search_sym(((value - low + 1) * sym_cum[0] - 1) / range);
        // high is set first because both bounds are computed from the old low.
        high = low + (range * sym_cum[sym - 1]) / sym_cum[0];
        low += (range * sym_cum[sym]) / sym_cum[0];
        renormalise();
        // The character is read before update_model, which may give this symbol another number.
        int ch = sym_to_char[sym];
        update_model(sym);
        return ch;
    }
    int decode_position() {
        uint64_t range = high - low;
        if (range == 0) range = 1;
        int pos = search_pos(((value - low + 1) * position_cum[0] - 1) / range);
        high = low + (range * position_cum[pos]) / position_cum[0];
        low += (range * position_cum[pos + 1]) / position_cum[0];
        renormalise();
        return pos;
    }
};

}  // namespace

int lzari_decode(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
    static Decoder d;  // large tables: one decoder, the library being single-threaded
    d.in = in;
    d.in_len = in ? in_len : 0;
    d.bit_pos = 0;
    d.low = 0;
    d.high = Q4;
    d.value = 0;
    // Loads 17 bits, the width of Q4, before the first symbol is decoded.
    for (uint64_t i = 0; i < M + 2; i++) d.value = 2 * d.value + static_cast<uint64_t>(d.bit());
    d.start_model();
    memset(d.ring, ' ', N - F);
    memset(d.ring + N - F, 0, F);
    int r = N - F;
    size_t n = 0;
    while (n < out_len) {
        int c = d.decode_char();
        if (c < 256) {
            out[n++] = static_cast<uint8_t>(c);
            d.ring[r++] = static_cast<uint8_t>(c);
            r &= N - 1;
            continue;
        }
        size_t j = static_cast<size_t>(c - 255 + THRESHOLD);
        int i = (r - d.decode_position() - 1) & (N - 1);
        if (j > out_len - n) return -1;
        for (size_t k = 0; k < j; k++) {
            // Copies one byte at a time because a match may overlap its own output: position 0
            // with length 3 repeats the last byte three times.
            uint8_t b = d.ring[(i + static_cast<int>(k)) & (N - 1)];
            out[n++] = b;
            d.ring[r++] = b;
            r &= N - 1;
        }
    }
    return 0;
}

}  // namespace tms
