// Inside the codec: field blocks and short byte runs.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/iso8583.h"

// A fresh value of length bytes for field number (0 to 129), zero-terminated, with the field's
// bitmap bit set; it replaces the old value. Returns its bytes for the caller to fill, or nullptr
// (number out of range, no memory).
unsigned char *iso_new_value(IsoMessage *message, int number, int length);

// Copies and fills of the few bytes that most fields hold, without a library call for 16 or fewer.
inline void copy_bytes(unsigned char *d, const unsigned char *s, int n) {
    if (n > 16) {
        memcpy(d, s, static_cast<size_t>(n));
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + n - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + n - 4, &b, 4);
    } else {
        for (int i = 0; i < n; ++i) d[i] = s[i];
    }
}

inline void fill_bytes(unsigned char *d, unsigned char c, int n) {
    if (n > 16) {
        memset(d, c, static_cast<size_t>(n));
    } else if (n >= 8) {
        uint64_t a = 0x0101010101010101ull * c;
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &a, 8);
    } else {
        for (int i = 0; i < n; ++i) d[i] = c;
    }
}
