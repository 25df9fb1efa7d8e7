// RSA key generation and the raw RSA operation, on OpenSSL's big numbers. The call log carries
// sizes and results, never key bytes.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string.h>

#include "korva.h"
#include "sim/client.h"

namespace {

// Generates RSA key pairs and performs the bare operation, input to the power of exponent modulo
// modulus, with no padding. Each exported function passes its arguments to a helper that checks
// them and computes with OpenSSL, then logs the sizes and result. They share no state: numbers
// cross the interface as big-endian bytes in the caller's buffers.
constexpr int kMaxRsaBytes = 512;
constexpr int kErrExponentLonger = -2400;

// Frees the context on every way out of raw; ctx is null if allocation failed, so raw tests it
// before use.
struct BnCtx {
    BN_CTX *ctx = BN_CTX_secure_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

int keygen(unsigned char *modulus, unsigned char *private_exponent, int bits,
           const unsigned char *e_bytes, int e_len) {
    if (!modulus || !private_exponent || !e_bytes) return ERR_OS_BAD_ARG;
    // Below 512 bits is refused; so are sizes that do not fill whole bytes or that no raw
    // operation here could use.
    if (bits < 512 || bits > kMaxRsaBytes * 8 || bits % 8 != 0) return ERR_OS_BAD_ARG;
    // The returns up to here leave the output buffers untouched; later failures zero them.
    if (e_len < 1 || e_len > 8) return -1;
    int r = -1;
    BIGNUM *e = BN_bin2bn(e_bytes, e_len, nullptr);
    BIGNUM *n = nullptr, *d = nullptr;
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // The first failing step ends the chain with r still -1. The modulus must have exactly the
    // requested bit count, while a shorter private exponent is padded with leading zeros: 2048
    // bits gives 256 bytes for each.
    if (e && pctx && BN_is_odd(e) && BN_get_word(e) >= 3 && EVP_PKEY_keygen_init(pctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(pctx, bits) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(pctx, e) == 1 && EVP_PKEY_keygen(pctx, &pkey) == 1 &&
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d) == 1 &&
        BN_num_bits(n) == bits && BN_bn2binpad(n, modulus, bits / 8) == bits / 8 &&
        BN_bn2binpad(d, private_exponent, bits / 8) == bits / 8) {
        r = 0;
    }
    // The modulus may already be written when a later step fails, so both buffers are cleared
    // rather than leaving half a key pair.
    if (r != 0) {
        memset(modulus, 0, static_cast<size_t>(bits / 8));
        memset(private_exponent, 0, static_cast<size_t>(bits / 8));
    }
    BN_free(e);
    BN_free(n);
    BN_clear_free(d);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(pctx);
    return r;
}

int raw(const unsigned char *modulus, int modulus_len, const unsigned char *exponent,
        int exponent_len, const unsigned char *in, unsigned char *out) {
    if (!modulus || !exponent || !in || !out) return ERR_OS_BAD_ARG;
    if (modulus_len <= 0 || exponent_len <= 0) return ERR_OS_BAD_ARG;
    if (modulus_len > kMaxRsaBytes || exponent_len > kMaxRsaBytes) return ERR_OS_BAD_ARG;
    // The input must be below the modulus, byte by byte as unsigned big-endian numbers.
    if (memcmp(in, modulus, static_cast<size_t>(modulus_len)) >= 0) return ERR_OS_BAD_ARG;
    // Checked after the range test, so an input not below the modulus gives ERR_OS_BAD_ARG even
    // when the exponent is also too long.
    if (modulus_len < exponent_len) return kErrExponentLonger;
    BnCtx c;
    BIGNUM *m = BN_bin2bn(modulus, modulus_len, nullptr);
    BIGNUM *x = BN_bin2bn(exponent, exponent_len, nullptr);
    BIGNUM *a = BN_bin2bn(in, modulus_len, nullptr);
    BIGNUM *y = BN_new();
    int r = ERR_OS_BAD_ARG;
    if (c.ctx && m && x && a && y && !BN_is_zero(m)) {
        // A private exponent (any length but 3 or 4 bytes) is used in constant time.
        if (exponent_len != 3 && exponent_len != 4) BN_set_flags(x, BN_FLG_CONSTTIME);
        // Montgomery arithmetic needs an odd modulus. A three-byte exponent such as 01 00 01 takes
        // the ordinary path.
        bool ok = BN_is_odd(m) && exponent_len != 3 && exponent_len != 4
                      ? BN_mod_exp_mont_consttime(y, a, x, m, c.ctx, nullptr) == 1
                      : BN_mod_exp(y, a, x, m, c.ctx) == 1;
        // The result is padded to modulus_len bytes. The input was copied into a, so out may be
        // the same buffer as in.
        if (ok && BN_bn2binpad(y, out, modulus_len) == modulus_len) r = 0;
    }
    BN_free(m);
    BN_clear_free(x);
    BN_clear_free(a);
    BN_clear_free(y);
    return r;
}

}  // namespace

extern "C" int OsRSAKeyGen(unsigned char *modulus, unsigned char *private_exponent, int bits,
                           const unsigned char *public_exponent, int public_exponent_len) {
    int r = keygen(modulus, private_exponent, bits, public_exponent, public_exponent_len);
    sim::calllog("OsRSAKeyGen", r, "%d,%d", bits, public_exponent_len);
    return r;
}

extern "C" int OsRSA(const unsigned char *modulus, int modulus_len, const unsigned char *exponent,
                     int exponent_len, const unsigned char *in, unsigned char *out) {
    int r = raw(modulus, modulus_len, exponent, exponent_len, in, out);
    sim::calllog("OsRSA", r, "%d,%d", modulus_len, exponent_len);
    return r;
}
