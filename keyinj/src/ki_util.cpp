/*
 * Converts between hex text, big-endian integers and raw bytes, and offers a guarded fill and a
 * millisecond delay. The functions share no state, and the binary-to-hex and integer helpers leave
 * buffer sizes to the caller.
 */
#include "keyinj/ki_util.h"

#include <string.h>

#include "syscore/plat.h"

uint8_t ki_hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 255;
}

// Stops at the first pair with a non-hex character and returns the bytes written so far; an odd
// last digit is ignored. "1A2" gives 0x1A and returns 1.
int ki_hex_to_bin(const char *text, int len, uint8_t *out) {
    if (!text || !out || len < 2) return 0;
    int n = 0;
    for (int i = 0; i + 1 < len; i += 2) {
        const uint8_t hi = ki_hex_digit(text[i]), lo = ki_hex_digit(text[i + 1]);
        if (hi == 255 || lo == 255) break;
        out[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return n;
}

void ki_fill(void *buf, uint8_t b, int count) {
    if (buf && count > 0) memset(buf, b, static_cast<size_t>(count));
}

// Each byte is widened before the shift, since a promoted byte of 0x80 or more would overflow a
// signed int at 24 bits.
uint32_t ki_get_u32_be(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t ki_get_u16_be(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void ki_put_u32_be(uint32_t v, uint8_t *p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void ki_delay_ms(int ms) {
    if (ms > 0) plat_sleep_ns(static_cast<int64_t>(ms) * 1000000LL);
}

// Writes exactly 2 * n characters and no terminator; 0xA5 becomes "A5".
void ki_bin_to_hex(const uint8_t *bytes, int n, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}
