// The host side of X9.143 key blocks, written from the standard over OpenSSL's libcrypto: key
// derivation (CMAC counter mode) and wrapping of version "B" and "D" blocks.
#pragma once

#include <ctype.h>

#include "ossl.h"

namespace tr31ref {

using pedtest::Bytes;

// Published blocks: the protection key, the block and the key it holds (hex).
struct Example {
    const char *kbpk, *block, *key;
};
inline const Example kExamples[] = {
    // X9.143 (TR-31:2018) A.7.2.2 and A.7.4.
    {"DD7515F2BFC17F85CE48F3CA25CB21F6",
     "B0080P0TE00E000094B420079CC80BA3461F86FE26EFC4A3B8E4FA4C5F5341176EED7B727B8A248E",
     "3F419E1CB7079442AA37474C2EFBF8B8"},
    {"88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6",
     "D0112P0AE00E0000B82679114F470F540165EDFBF7E250FCEA43F810D215F8D207E2E417C07156A27E8E31DA05F7425509593D03A457DC34",
     "3F419E1CB7079442AA37474C2EFBF8B8"},
    // Other published examples (a DUKPT initial key block and a PIN key block, both with KS).
    {"1D22BF32387C600AD97F9B97A51311AC",
     "B0104B0TX12S0100KS1800604B120F9292800000BB68BE8680A400D9191AD4ECE45B6E6C0D21C4738A52190E248719E24B433627",
     "E8BC63E5479455E26577F715D587FE68"},
    {"89E88CF7931444F334BD7547FC3F380C",
     "B0120P0TE12E0100KS1800604B120F9292800000E6E28F097CB0350B2EB2DF520947F779FA34D9759CEE7E0DEEACF8353DB778D47FA4EC20DA3A9754",
     "F039121BEC83D26B169BDCD5B22AAF8F"},
};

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
    std::string body = pedtest::X(enc) + pedtest::X(mac);  // upper-case hex, as X9.143 writes it
    for (char &c : body) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return header + body;
}

}  // namespace tr31ref
