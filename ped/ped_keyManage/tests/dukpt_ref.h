// The host side of TDES DUKPT (ANSI X9.24-1 Annex A), written from the standard over OpenSSL:
// initial key, the key of any transaction counter and its variants.
#pragma once

#include "ossl.h"

namespace dukptref {

using pedtest::Bytes;

inline Bytes des_e(const Bytes &key8, const Bytes &in8) { return pedtest::ossl_cipher("DES-ECB", key8, nullptr, in8, true); }
inline Bytes tdes_e(const Bytes &key16, const Bytes &in8) {
    return pedtest::ossl_cipher("DES-EDE3-ECB", key16, nullptr, in8, true);
}
inline Bytes x(const Bytes &a, const Bytes &b) {
    Bytes o(a.size());
    for (size_t i = 0; i < a.size(); ++i) o[i] = a[i] ^ b[i % b.size()];
    return o;
}
inline Bytes sub(const Bytes &b, size_t at, size_t n) { return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)); }

inline Bytes ipek(const Bytes &bdk, const Bytes &ksn) {
    Bytes k = sub(ksn, 0, 8);
    k[7] &= 0xE0;
    Bytes mask = pedtest::H("C0C0C0C000000000C0C0C0C000000000");
    Bytes l = tdes_e(bdk, k), r = tdes_e(x(bdk, mask), k);
    l.insert(l.end(), r.begin(), r.end());
    return l;
}

// Non-reversible key generation for a 16-byte or (single DES with XOR) 8-byte key.
inline Bytes nrkg(const Bytes &key, const Bytes &reg) {
    if (key.size() == 8) return x(des_e(key, x(reg, key)), key);
    Bytes kl = sub(key, 0, 8), kr = sub(key, 8, 8);
    Bytes cr2 = x(des_e(kl, x(reg, kr)), kr);
    Bytes km = x(key, pedtest::H("C0C0C0C000000000C0C0C0C000000000"));
    Bytes cr1 = x(des_e(sub(km, 0, 8), x(reg, sub(km, 8, 8))), sub(km, 8, 8));
    cr1.insert(cr1.end(), cr2.begin(), cr2.end());
    return cr1;
}

// The transaction key of counter c (initial key ik, KSN with any counter).
inline Bytes key_for(const Bytes &ik, const Bytes &ksn, uint32_t c) {
    Bytes reg = sub(ksn, 2, 8);
    reg[5] &= 0xE0;
    reg[6] = reg[7] = 0;
    Bytes k = ik;
    for (int bit = 20; bit >= 0; --bit)
        if (c & (1u << bit)) {
            reg[5] |= static_cast<uint8_t>((1u << bit) >> 16);
            reg[6] |= static_cast<uint8_t>((1u << bit) >> 8);
            reg[7] |= static_cast<uint8_t>(1u << bit);
            k = nrkg(k, reg);
        }
    return k;
}

inline Bytes pin_key(const Bytes &k) { return x(k, pedtest::H("00000000000000FF")); }

}  // namespace dukptref
