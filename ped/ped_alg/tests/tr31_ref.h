// The host side of X9.143 key blocks, written from the standard over OpenSSL's libcrypto: key
// derivation (CMAC counter mode) and wrapping of version "B" and "D" blocks.
#pragma once

#include "ossl.h"

namespace tr31ref {

using pedtest::Bytes;

inline Bytes derive(const Bytes &kbpk, int usage, bool aes) {
    int alg = aes ? (kbpk.size() == 16 ? 2 : kbpk.size() == 24 ? 3 : 4) : (kbpk.size() == 16 ? 0 : 1);
    int bits = static_cast<int>(kbpk.size()) * 8;
    std::string name = aes ? pedtest::aes_name(kbpk.size(), "CBC") : "DES-EDE3-CBC";
    Bytes out;
    for (int counter = 1; out.size() < kbpk.size(); ++counter) {
        Bytes d = {static_cast<unsigned char>(counter), 0, static_cast<unsigned char>(usage), 0, 0,
                   static_cast<unsigned char>(alg), static_cast<unsigned char>(bits >> 8),
                   static_cast<unsigned char>(bits)};
        Bytes m = pedtest::ossl_cmac(name, kbpk, d);
        out.insert(out.end(), m.begin(), m.end());
    }
    out.resize(kbpk.size());
    return out;
}

// Wraps key under kbpk. header: the 16 fixed characters with the length field as "0000" and the
// optional blocks after them; the length is filled in here. pad: the padding bytes to use.
inline std::string wrap(std::string header, const Bytes &kbpk, const Bytes &key, size_t padTo = 0) {
    bool aes = header[0] == 'D';
    size_t unit = aes ? 16 : 8;
    Bytes clear = {static_cast<unsigned char>(key.size() * 8 >> 8), static_cast<unsigned char>(key.size() * 8)};
    clear.insert(clear.end(), key.begin(), key.end());
    size_t want = padTo ? padTo : ((clear.size() + unit - 1) / unit) * unit;
    for (size_t i = 0; clear.size() < want; ++i) clear.push_back(static_cast<unsigned char>(0x11 * (i + 1)));
    size_t total = header.size() + 2 * (clear.size() + unit);
    char len[8];
    snprintf(len, sizeof len, "%04zu", total);
    header.replace(1, 4, len);
    Bytes kenc = derive(kbpk, 0, aes), kmac = derive(kbpk, 1, aes);
    std::string macName = aes ? pedtest::aes_name(kbpk.size(), "CBC") : "DES-EDE3-CBC";
    Bytes macIn(header.begin(), header.end());
    macIn.insert(macIn.end(), clear.begin(), clear.end());
    Bytes mac = pedtest::ossl_cmac(macName, kmac, macIn);
    mac.resize(unit);
    std::string cbc = aes ? pedtest::aes_name(kbpk.size(), "CBC") : pedtest::des_name(kbpk.size(), "CBC");
    Bytes enc = pedtest::ossl_cipher(cbc, kenc, &mac, clear, true);
    return header + pedtest::X(enc) + pedtest::X(mac);
}

}  // namespace tr31ref
