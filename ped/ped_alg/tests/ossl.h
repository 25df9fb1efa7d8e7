// OpenSSL 3 reference computations for the tests (single DES through the legacy provider).
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <string>

#include "testhex.h"

namespace pedtest {

// Call this before fetching an algorithm. The static initialiser loads the providers once per
// process. The default provider is loaded by name because loading another one explicitly stops
// OpenSSL from falling back to it by itself.
inline void ossl_providers() {
    static OSSL_PROVIDER *legacy = nullptr, *deflt = nullptr;
    static bool done = [] {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        deflt = OSSL_PROVIDER_load(nullptr, "default");
        atexit([] {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (deflt) OSSL_PROVIDER_unload(deflt);
        });
        return true;
    }();
    (void)done;
}

// The OpenSSL cipher name for a DES-family key length and mode ("ECB", "CBC", "OFB", "CFB",
// "CFB8"); a 16-byte key is given to OpenSSL as K1 K2 K1 where it has no two-key cipher.
inline std::string des_name(size_t key_len, const std::string &mode) {
    // Examples: 8 bytes with CBC gives DES-CBC, 16 with CBC gives DES-EDE-CBC, and 16 with OFB
    // gives DES-EDE3-OFB, whose key des_key_for must then extend.
    if (key_len == 8) return "DES-" + mode;
    if (mode == "ECB") return key_len == 16 ? "DES-EDE-ECB" : "DES-EDE3-ECB";
    if (mode == "CBC") return key_len == 16 ? "DES-EDE-CBC" : "DES-EDE3-CBC";
    return "DES-EDE3-" + mode;
}
inline Bytes des_key_for(const Bytes &key, const std::string &name) {
    // rfind from position 0 is a prefix test. Only a 16-byte key under a three-key name grows to
    // 24 bytes; other keys pass through unchanged.
    if (key.size() == 16 && name.rfind("DES-EDE3", 0) == 0) {
        Bytes k = key;
        k.insert(k.end(), key.begin(), key.begin() + 8);
        return k;
    }
    return key;
}
inline std::string aes_name(size_t key_len, const std::string &mode) {
    return "AES-" + std::to_string(key_len * 8) + "-" + mode;
}

// One-shot cipher run without padding.
inline Bytes ossl_cipher(const std::string &name, const Bytes &key, const Bytes *iv, const Bytes &in, bool enc) {
    ossl_providers();
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    // An unknown name yields an empty result, not a test failure at this point.
    if (!c) return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes k = des_key_for(key, name);
    Bytes out(in.size() + 32);
    int l1 = 0, l2 = 0;
    EVP_CipherInit_ex2(ctx, c, k.data(), iv ? iv->data() : nullptr, enc ? 1 : 0, nullptr);
    // With padding on, 16 bytes under DES-CBC would encrypt to 24. With it off, ECB and CBC input
    // must be whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &l1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + l1, &l2);
    out.resize(static_cast<size_t>(l1 + l2));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

inline Bytes ossl_cmac(const std::string &cbc_name, const Bytes &key, const Bytes &msg) {
    ossl_providers();
    EVP_MAC *m = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
    Bytes k = des_key_for(key, cbc_name);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", const_cast<char *>(cbc_name.c_str()), 0),
                           OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t outl = 0;
    EVP_MAC_init(ctx, k.data(), k.size(), params);
    EVP_MAC_update(ctx, msg.data(), msg.size());
    EVP_MAC_final(ctx, out.data(), &outl, out.size());
    // The MAC is one cipher block long, so DES results shrink to 8 bytes and AES results keep 16.
    out.resize(outl);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    return out;
}

inline Bytes zero_pad(Bytes b, size_t n) {
    // Empty input becomes one zero block and whole blocks stay as they are. With n = 8, 13 bytes
    // become (13 / 8 + 1) * 8 = 16.
    if (b.empty() || b.size() % n) b.resize((b.size() / n + 1) * n, 0);
    return b;
}

}  // namespace pedtest
