// Number, hex, BCD and text conversions.
#include "mcore/conv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Converts between integers, decimal text, hex text, packed BCD and big-endian bytes, and trims or
// pads texts in place. Most routines write straight into the caller's buffer and trust it to be
// large enough; hex_to_char is the one that allocates. Text is packed into nibbles through BIN and
// bytes are spelled out through HEX and HEXCHAR, so a change in those reaches the routines built
// on them. Bad characters are turned into some digit rather than reported, so callers must
// validate input beforehand.
int asc_to_int(const char *text, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && text[i] != 0; ++i) v = v * 10u + (static_cast<unsigned char>(text[i]) & 0x0Fu);
    return static_cast<int>(v);
}

int asc_to_long(const char *text, int n) { return asc_to_int(text, n); }

int ascii2Int(const char *text, int n) {
    // A width above 10 is not read at all and yields 1; buf has room for ten characters and the
    // zero byte.
    if (n > 10) return 1;
    char buf[12] = {0};
    for (int i = 0; i < n && text[i]; ++i) buf[i] = text[i];
    // Unlike asc_to_int, atoi accepts a sign and leading blanks and stops at the first character
    // that is not a digit.
    return atoi(buf);
}

long long atolong(const char *text) { return atoll(text); }

namespace {
// Gives 0 for the value 0, which write_right_aligned turns into an empty text.
int digit_count(uint32_t v) {
    int n = 0;
    for (; v > 0; v /= 10) ++n;
    return n;
}

// With w above 0, writes exactly w digits and a zero byte: 7 in three places is "007", and 1234
// keeps its low digits, "234". With w of 0 or less the text is as long as the number needs.
int write_right_aligned(uint32_t v, char *out, int w) {
    if (w <= 0) {
        w = digit_count(v);
        if (w == 0) {
            out[0] = 0;
            return 0;
        }
    }
    for (int i = w - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out[w] = 0;
    return w;
}
}  // namespace

int int_to_asc(int value, char *out, int w) {
    // Negative values are written as 0.
    return write_right_aligned(value > 0 ? static_cast<uint32_t>(value) : 0u, out, w);
}

int ulong_to_asc(uint32_t value, char *out, int w) { return write_right_aligned(value, out, w); }

void Int2Asc(int value, char *out) { sprintf(out, "%d", value); }

void int2Ascii(char *out, int w, int value) {
    char buf[16];
    // Pads to at least nine digits, so that the last w of them are a zero-filled number: 42 with w
    // = 4 gives "0042". No zero byte is added; int2String does that.
    int len = snprintf(buf, sizeof buf, "%.9d", value);
    if (w < 1) return;
    if (w > 9) w = 9;
    // The w characters that end at the ninth character of the text.
    int start = 9 - w;
    for (int i = 0; i < w; ++i) out[i] = start + i < len ? buf[start + i] : 0;
}

void int2String(char *out, int w, int value) {
    int2Ascii(out, w, value);
    if (w >= 1) out[w > 9 ? 9 : w] = 0;
}

void int_to_bcd(unsigned char *out, int value, int n) {
    // Negative values become 0. The number is right-aligned, two digits a byte: 1234 in three
    // bytes is 00 12 34.
    uint32_t v = value > 0 ? static_cast<uint32_t>(value) : 0u;
    for (int i = n - 1; i >= 0; --i) {
        uint32_t pair = v % 100;
        out[i] = static_cast<unsigned char>(((pair / 10) << 4) | (pair % 10));
        v /= 100;
    }
}

void int2Bcd(unsigned char *out, int w, int value) {
    char text[16];
    // Leaves one byte free in front, so an odd count of digits can get a leading 0. Otherwise
    // ascii2Bcd would put the zero at the end and shift the number.
    char *t = text + 1;
    int len = snprintf(t, sizeof text - 1, "%d", value);
    if (len & 1) {
        *--t = '0';
        ++len;
    }
    unsigned char packed[8];
    int k = ascii2Bcd(packed, t, len);
    if (w <= 0) return;
    memset(out, 0, static_cast<size_t>(w));
    // A width below the packed length keeps the lowest bytes rather than writing past the area.
    int skip = k > w ? k - w : 0;
    // Right-aligned in the zeroed area: 123 with w = 4 gives 00 00 01 23, and with w = 1 it gives
    // 23.
    memcpy(out + w - (k - skip), packed + skip, static_cast<size_t>(k - skip));
}

int ascii2Bcd(unsigned char *out, const char *text, int n) {
    if (n <= 0) return 0;
    for (int i = 0; i < n; i += 2) {
        int hi = BIN(text[i]);
        // An odd last digit goes into the high nibble with 0 below it: "123" gives 12 30 and a
        // return value of 2.
        int lo = i + 1 < n ? BIN(text[i + 1]) : 0;
        out[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return (n + 1) / 2;
}

int ascii2BcdForTrack(unsigned char *out, const char *text, int n) { return ascii2Bcd(out, text, n); }

int hexString2Hex(unsigned char *out, const char *text, int n) { return ascii2Bcd(out, text, n); }

int bcd2Ascii(char *out, const unsigned char *bcd, int n) {
    if (n < 0) n = 0;
    for (int i = 0; i < n; ++i) {
        // Nibbles above 9 do not become letters: they give the characters after '9', so 0x0D comes
        // out as '='. The output takes 2 * n + 1 bytes.
        out[2 * i] = static_cast<char>((bcd[i] >> 4) + 0x30);
        out[2 * i + 1] = static_cast<char>((bcd[i] & 0x0F) + 0x30);
    }
    out[2 * n] = 0;
    return 2 * n;
}

unsigned char *ToBcd(unsigned char *out, const char *two) {
    *out = static_cast<unsigned char>(((static_cast<unsigned char>(two[0]) << 4) & 0xFF) |
                                      (static_cast<unsigned char>(two[1]) & 0x0F));
    return out;
}

// Writes exactly two characters and no zero byte.
char *FromBcd(char *out, unsigned char bcd) {
    out[0] = static_cast<char>((bcd >> 4) + 0x30);
    out[1] = static_cast<char>((bcd & 0x0F) + 0x30);
    return out;
}

// Turns BCD into a plain number: 0x24 becomes 24.
int Bcd_To_Hex(unsigned char bcd) { return (bcd >> 4) * 10 + (bcd & 0x0F); }

char HEXCHAR(int value) {
    if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
    if (value >= 10 && value <= 15) return static_cast<char>('A' + value - 10);
    return 0;
}

void HEX(unsigned char b, char *out) {
    out[0] = HEXCHAR(b >> 4);
    out[1] = HEXCHAR(b & 0x0F);
}

int BIN(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Any other character counts as 0, the same as the digit '0'.
    return 0;
}

// Writes upper-case digits and a zero byte, so out needs 2 * n + 1 bytes.
void hexToHexString(char *out, const unsigned char *bytes, int n) {
    int count = static_cast<int16_t>(n);  // a signed 16-bit count: up to 32,767 bytes
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) HEX(bytes[i], out + 2 * i);
    out[2 * count] = 0;
}

void hex2HexString(char *out, const unsigned char *bytes, int n) { hexToHexString(out, bytes, n); }

int hex_to_int(const char *text, int n) {
    uint32_t v = 0;
    int first = n > 8 ? n - 8 : 0;  // higher positions would multiply by 16^8 and add nothing
    for (int i = first; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Takes digits and upper-case letters; unlike BIN, it does not fold lower case.
        uint32_t d = c <= '9' ? c - 48u : c - 55u;
        v = (v << 4) + d;
    }
    return static_cast<int>(v);
}

char *hex_to_char(const unsigned char *bytes, int n) {
    if (n < 0) n = 0;
    // Five characters a byte ("0x1f ") and one zero byte. The caller must free the result, which
    // is null when memory runs out.
    char *out = static_cast<char *>(malloc(static_cast<size_t>(n) * 5 + 1));
    if (!out) return nullptr;
    out[0] = 0;
    // The size of 6 includes the zero byte, which the next byte's text overwrites.
    for (int i = 0; i < n; ++i) snprintf(out + 5 * i, 6, "0x%02x ", bytes[i]);
    return out;
}

// Most significant byte first; int2Hex is the inverse.
int hex2Int(const unsigned char *four) {
    return static_cast<int>((static_cast<uint32_t>(four[0]) << 24) | (static_cast<uint32_t>(four[1]) << 16) |
                            (static_cast<uint32_t>(four[2]) << 8) | four[3]);
}

void int2Hex(unsigned char *out, int value) {
    uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

unsigned char *IntInCharBuffer(unsigned char *buf, int offset, int value) {
    int2Hex(buf + offset, value);
    return buf;
}

long long hex2Decimal(const unsigned char *buf, int offset) {
    uint64_t v = 0;
    // Reads six bytes, most significant first, so the result is never negative.
    for (int i = 0; i < 6; ++i) v = (v << 8) | buf[offset + i];
    return static_cast<long long>(v);
}

void decimalInCharBuffer(unsigned char *buf, int offset, long long value) {
    uint64_t v = static_cast<uint64_t>(value);
    // Stores the low 48 bits only; a negative value does not read back as itself through
    // hex2Decimal.
    for (int i = 5; i >= 0; --i) {
        buf[offset + i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

void revert(unsigned char *four) {
    unsigned char t = four[0];
    four[0] = four[3];
    four[3] = t;
    t = four[1];
    four[1] = four[2];
    four[2] = t;
}

int hexToDecimal(const unsigned char *bytes, int n) {
    // Values beyond 32 bits are not supported; they wrap instead of leaving the int range.
    uint32_t v = 0;
    // Wrapping leaves only the last four bytes with any effect on the result.
    for (int i = 0; i < n; ++i) v = v * 256u + bytes[i];
    return static_cast<int>(v);
}

double powerMath(int base, int n) {
    double r = 1.0;
    for (int i = 0; i < n; ++i) r *= base;
    return r;
}

int powerNo(int a, int n) {
    uint32_t v = static_cast<uint32_t>(a);
    for (int i = 1; i < n; ++i) v *= v;
    return static_cast<int>(v);
}

char *PubTrimHeadChars(char *text, char c) {
    if (!text || !*text) return text;
    size_t skip = 0;
    while (text[skip] == c && text[skip] != 0) ++skip;
    // The ranges overlap, hence memmove; the added 1 carries the zero byte along.
    if (skip) memmove(text, text + skip, strlen(text + skip) + 1);
    return text;
}

int PubAddHeadChars(char *text, int w, char fill) {
    if (!text) return 0;
    int len = static_cast<int>(strlen(text));
    if (len >= w) return len;
    // The text, zero byte included, moves right before the gap is filled: "42" with w = 5 and '0'
    // becomes "00042". The buffer must hold w + 1 bytes.
    memmove(text + (w - len), text, static_cast<size_t>(len) + 1);
    memset(text, fill, static_cast<size_t>(w - len));
    return w;
}

int PubTrimTailChars(char *text, char c) {
    if (!text) return 0;
    int len = static_cast<int>(strlen(text));
    for (int i = len - 1; i >= 0 && text[i] == c; --i) text[i] = 0;
    // Returns the length before trimming, not the new one.
    return len;
}

char *RemoveSpaces(char *text, int n) {
    // Packs the text in place; out never gets ahead of i, so no unread character is overwritten.
    int out = 0;
    if (n <= 0) {
        for (int i = 0; text[i]; ++i)
            if (text[i] != ' ') text[out++] = text[i];
    } else {
        // With a positive n, exactly n characters are read without looking for a zero byte. If
        // none is a space, the closing zero goes to text[n], so the buffer needs n + 1 bytes.
        for (int i = 0; i < n; ++i)
            if (text[i] != ' ') text[out++] = text[i];
    }
    text[out] = 0;
    return text;
}

char *toCapital(char *buf, int n) {
    // Changes ASCII letters only, and covers n bytes without stopping at a zero byte.
    for (int i = 0; i < n; ++i)
        if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
    return buf;
}
