// Base64 (RFC 4648 standard alphabet, "=" padding) for the image calls.
#include <cstdint>

#include "qel/qel.h"
#include "qel/qel_image_internal.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character; -1 for "=" and for everything else outside the alphabet.
int value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

extern "C" {

// Reports no errors: decoding stops at the first character outside the alphabet, and an incomplete
// last group is ignored. The caller must provide room for 3 bytes per 4 characters.
size_t qel_base64_decode(const char *text, size_t len, uint8_t *out) {
    size_t n = 0;
    for (size_t at = 0; at + 4 <= len; at += 4) {
        uint32_t v = 0;
        int k = 0;  // characters of the group before the first padding
        while (k < 4 && value((unsigned char)text[at + k]) >= 0) {
            v |= (uint32_t)value((unsigned char)text[at + k]) << (18 - 6 * k);
            k++;
        }
        // k characters carry 6 * k bits: "TWE=" has three, which give the two bytes "Ma". A single
        // character is too short for a byte and gives none.
        int bytes = k == 4 ? 3 : k > 1 ? k - 1 : 0;
        for (int i = 0; i < bytes; i++) out[n++] = (uint8_t)(v >> (16 - 8 * i));
        if (k < 4) break;  // padding ends the data
    }
    return n;
}

// Returns the number of characters written, without a terminating NUL, or -1 for bad arguments or
// too small a buffer.
int QelBase64Encode(const void *data, int length, char *out, int outLength) {
    if ((!data && length > 0) || length < 0 || !out || outLength < 0) return -1;
    // Rounded up to whole groups, so 4 bytes need 8 characters; 64 bits keep a large length from
    // overflowing.
    int64_t need = 4 * (((int64_t)length + 2) / 3);
    if (outLength < need) return -1;
    const auto *p = static_cast<const uint8_t *>(data);
    char *o = out;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        for (int k = 0; k < 4; k++) *o++ = kAlphabet[v >> (18 - 6 * k) & 63];
    }
    // One remaining byte ends in "==", two end in "=".
    if (i < length) {
        uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < length ? p[i + 1] << 8 : 0);
        *o++ = kAlphabet[v >> 18 & 63];
        *o++ = kAlphabet[v >> 12 & 63];
        *o++ = i + 1 < length ? kAlphabet[v >> 6 & 63] : '=';
        *o++ = '=';
    }
    return (int)(o - out);
}

}  // extern "C"
