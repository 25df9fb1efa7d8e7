// A cursor over a command's payload that fills the component's request record: every take checks
// the bytes left, numbers are little-endian and also kept in the request's number list, byte
// fields point into the payload. Shared by the payload decoders of components 64 and 68.
#pragma once

#include <stdint.h>

namespace ped_api_detail {

inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// n bytes at p, advancing p and counting down left; null (and ok false) when fewer are left.
inline const uint8_t *take_bytes(const uint8_t *&p, uint32_t &left, bool &ok, uint32_t n) {
    if (!ok || n > left) {
        ok = false;
        return nullptr;
    }
    const uint8_t *at = p;
    p += n;
    left -= n;
    return at;
}

// A plain cursor over a payload: every take checks the bytes left; numbers are little-endian.
struct ByteCursor {
    const uint8_t *p;
    uint32_t left;
    bool ok = true;
    const uint8_t *take(uint32_t n) { return take_bytes(p, left, ok, n); }
    uint8_t u8() {
        const uint8_t *b = take(1);
        return b ? b[0] : 0;
    }
    uint32_t u16() {
        const uint8_t *b = take(2);
        return b ? static_cast<uint32_t>(b[0] | b[1] << 8) : 0;
    }
    uint32_t u32() {
        const uint8_t *b = take(4);
        return b ? le32(b) : 0;
    }
};

// Req has auiNum[Nums], apucField[Fields] and auiFieldLen[Fields].
template <class Req, int Nums, int Fields>
struct PayloadCursor {
    const uint8_t *p;
    uint32_t left;
    Req *q;
    int nums = 0, fields = 0;
    bool ok = true;

    const uint8_t *take(uint32_t n) { return take_bytes(p, left, ok, n); }
    uint32_t num(uint32_t v) {
        if (nums < Nums) q->auiNum[nums++] = v;
        return v;
    }
    uint32_t u8() {
        const uint8_t *b = take(1);
        return num(b ? b[0] : 0);
    }
    uint32_t u16() {
        const uint8_t *b = take(2);
        return num(b ? static_cast<uint32_t>(b[0] | b[1] << 8) : 0);
    }
    uint32_t u32() {
        const uint8_t *b = take(4);
        return num(b ? le32(b) : 0);
    }
    // A byte field of n bytes.
    void field(uint32_t n) {
        const uint8_t *b = take(n);
        if (fields < Fields) {
            q->apucField[fields] = b;
            q->auiFieldLen[fields] = b ? n : 0;
            ++fields;
        }
    }
    // A byte field after its 32-bit length (the length is a number too); max bounds it.
    void field32(uint32_t max) {
        uint32_t n = u32();
        if (n > max) ok = false;
        field(n);
    }
    // A byte field after its byte length.
    void field8() { field(u8()); }
};

}  // namespace ped_api_detail
