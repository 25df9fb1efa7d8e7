// Helpers shared by the host-message tests: hex texts and OpenSSL reference ciphers.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace hosttest {

using Bytes = std::vector<unsigned char>;

// "00 7A | 60 ..." -> bytes; anything but hex digits is a separator.
inline Bytes hex(const std::string &s) {
    Bytes out;
    // Holds the first digit of a pair until the second arrives; -1 means none is pending. "7A"
    // stores 7, then pushes 7 * 16 + 10 = 122.
    int hi = -1;
    for (char c : s) {
        if (!isxdigit(static_cast<unsigned char>(c))) {
            // A separator may stand between pairs but not inside one: "7 A" throws.
            if (hi >= 0) throw std::runtime_error("odd hex digit in " + s);
            continue;
        }
        int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (toupper(c) - 'A' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string tohex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The space goes between bytes, so {0x00, 0x7A} gives "00 7A", which hex() reads back.
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string tohex(const Bytes &b) { return tohex(b.data(), b.size()); }

// OpenSSL's cipher of that name ("DES-ECB", "DESX-CBC", "DES-EDE3-CBC", ...), no padding.
inline Bytes ossl(const char *name, const unsigned char *key, const unsigned char *iv, const Bytes &in, bool enc) {
    // Static, so the providers load once, on the first call. Loading one by hand turns off
    // OpenSSL's automatic load of the default provider, so that one is loaded as well; single DES
    // and DESX come from the legacy one.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!c) throw std::runtime_error(std::string("no OpenSSL cipher ") + name);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex2(ctx, c, key, iv, enc ? 1 : 0, nullptr);
    // Without padding the input must be a whole number of blocks, and the output is as long as the
    // input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    out.resize(static_cast<size_t>(n1 + n2));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

inline Bytes random_bytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    // Keeps the low byte of each draw, so an equal seed gives equal bytes.
    for (auto &x : b) x = static_cast<unsigned char>(rng());
    return b;
}

}  // namespace hosttest
