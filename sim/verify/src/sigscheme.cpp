// The simulated signature scheme (see sim/sigscheme.h).
#include "sim/sigscheme.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <string.h>

namespace simsig {

// Signs payloads and verifies them through OpenSSL, with keys read from PEM files or built from a
// raw RSA modulus. make_trailer writes the signature and the fields that check later compares
// before it tries a key, so the two must agree on the layout. Keys returned by load_pem and
// key_from_modulus belong to the caller, who frees them; the other functions only borrow theirs.
EVP_PKEY *load_pem(const std::string &path, bool private_key) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY *k = private_key ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                              : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    fclose(f);
    return k;
}

EVP_PKEY *key_from_modulus(const uint8_t modulus[256]) {
    BIGNUM *n = BN_bin2bn(modulus, 256, nullptr);
    BIGNUM *e = BN_new();
    EVP_PKEY *key = nullptr;
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Any failed step skips the rest and leaves key null; the frees below accept null, so one
    // cleanup path serves all cases.
    if (n && e && bld && ctx && BN_set_word(e, 65537) && !BN_is_zero(n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) &&
        (params = OSSL_PARAM_BLD_to_param(bld)) && EVP_PKEY_fromdata_init(ctx) > 0) {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return key;
}

bool modulus_of(EVP_PKEY *key, uint8_t out[256]) {
    BIGNUM *n = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n)) return false;
    // The size test keeps out other key sizes: a 1024-bit modulus has 128 bytes and is refused
    // rather than padded to 256.
    bool ok = BN_num_bytes(n) == 256 && BN_bn2binpad(n, out, 256) == 256;
    BN_free(n);
    return ok;
}

bool make_trailer(EVP_PKEY *key, const uint8_t *payload, size_t len, SignedFileTrailer *out) {
    memset(out, 0, sizeof *out);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t siglen = sizeof out->signature;
    bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) > 0 &&
              EVP_DigestSign(md, out->signature, &siglen, payload, len) > 0 && siglen == 256;
    EVP_MD_CTX_free(md);
    // These fields are filled even when signing failed, so out is usable only when the result is
    // true.
    out->sig_len = SIGNED_SIG_LEN;
    out->payload_len = static_cast<uint32_t>(len);
    memcpy(out->version, SIGNED_VERSION_MARK, 16);
    return ok;
}

bool check(const std::vector<EVP_PKEY *> &keys, const uint8_t *payload, size_t len,
           const SignedFileTrailer &t) {
    // Only the first 11 of the 16 version bytes are compared, so the digits after the prefix may
    // differ.
    if (t.sig_len != SIGNED_SIG_LEN || t.payload_len != len ||
        memcmp(t.version, SIGNED_VERSION_PREFIX, 11) != 0)
        return false;
    for (EVP_PKEY *k : keys) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, k) > 0 &&
                  EVP_DigestVerify(md, t.signature, SIGNED_SIG_LEN, payload, len) == 1;
        EVP_MD_CTX_free(md);
        if (ok) return true;
    }
    return false;
}

}  // namespace simsig
