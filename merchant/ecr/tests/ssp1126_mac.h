// The MAC of a terminal message recomputed as a register does, with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

namespace ssp1126test {

// The last block of DES-CBC (IV 0) over the zero-padded bytes, as a register computes the MAC.
inline std::vector<unsigned char> cbc_mac(const unsigned char *p, size_t n, const unsigned char key[8]) {
    std::vector<unsigned char> in(p, p + n);
    in.resize((n + 7) / 8 * 8, 0);
    // Loaded once and kept: a load per call would add a reference each time, never dropped.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    if (!des) return {};
    unsigned char iv[8] = {};
    std::vector<unsigned char> out(in.size() + 8);
    int len = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, des, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    return std::vector<unsigned char>(out.begin() + len - 8, out.begin() + len);
}

}  // namespace ssp1126test
