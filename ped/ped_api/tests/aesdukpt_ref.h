// The host side of AES DUKPT (ANSI X9.24-3), written from the standard over OpenSSL: initial
// key, intermediate keys and working keys.
#pragma once

#include "ossl.h"

namespace aesref {

using pedtest::Bytes;

inline Bytes aes_e(const Bytes &key, const Bytes &in) {
    return pedtest::ossl_cipher(pedtest::aes_name(key.size(), "ECB"), key, nullptr, in, true);
}

// Derivation data: usage indicator, algorithm indicator, bits, 8 bytes of ID/counter.
inline Bytes data(uint16_t usage, uint16_t alg, uint16_t bits, const Bytes &tail8) {
    Bytes d = {1, 1, static_cast<uint8_t>(usage >> 8), static_cast<uint8_t>(usage), static_cast<uint8_t>(alg >> 8),
               static_cast<uint8_t>(alg), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    d.insert(d.end(), tail8.begin(), tail8.end());
    return d;
}

inline Bytes derive(const Bytes &key, Bytes d, size_t len) {
    Bytes out;
    for (uint8_t c = 1; out.size() < len; ++c) {
        d[1] = c;
        Bytes b = aes_e(key, d);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.resize(len);
    return out;
}

inline uint16_t alg_of(size_t len) { return len == 16 ? 2 : len == 24 ? 3 : 4; }

inline Bytes initial_key(const Bytes &bdk, const Bytes &ikid8) {
    return derive(bdk, data(0x8001, alg_of(bdk.size()), static_cast<uint16_t>(bdk.size() * 8), ikid8), bdk.size());
}

inline Bytes tail(const Bytes &ikid8, uint32_t c) {
    Bytes t(ikid8.begin() + 4, ikid8.end());
    t.push_back(static_cast<uint8_t>(c >> 24));
    t.push_back(static_cast<uint8_t>(c >> 16));
    t.push_back(static_cast<uint8_t>(c >> 8));
    t.push_back(static_cast<uint8_t>(c));
    return t;
}

// The intermediate derivation key of counter c.
inline Bytes intermediate(const Bytes &ik, const Bytes &ikid8, uint32_t c) {
    Bytes k = ik;
    uint32_t partial = 0;
    for (int bit = 31; bit >= 0; --bit)
        if (c & (1u << bit)) {
            partial |= 1u << bit;
            k = derive(k, data(0x8000, alg_of(k.size()), static_cast<uint16_t>(k.size() * 8), tail(ikid8, partial)),
                       k.size());
        }
    return k;
}

// Working key: usage indicator, key type (0..7).
inline Bytes working(const Bytes &ik, const Bytes &ikid8, uint32_t c, uint16_t usage, int type) {
    static const uint16_t kBits[8] = {128, 192, 128, 192, 256, 128, 192, 256};
    uint16_t alg = type >= 5 ? 5 : static_cast<uint16_t>(type);
    return derive(intermediate(ik, ikid8, c), data(usage, alg, kBits[type], tail(ikid8, c)), kBits[type] / 8);
}

}  // namespace aesref
