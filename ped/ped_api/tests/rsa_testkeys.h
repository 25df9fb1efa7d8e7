// RSA keys of particular shapes for key-injection tests, made with OpenSSL.
#ifndef PED_API_TESTS_RSA_TESTKEYS_H
#define PED_API_TESTS_RSA_TESTKEYS_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An RSA-2048 key whose private exponent is at least 16 bits shorter than its modulus: p - 1 and
// q - 1 share a 48-bit prime g, so lcm(p - 1, q - 1) and d stay below 2^2000. Written as PEM to path.
inline bool short_exponent_key(const std::string &path, std::vector<uint8_t> *d_out) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *g = BN_new(), *p = BN_new(), *q = BN_new(), *a = BN_new(), *t = BN_new(), *one = BN_new();
    BN_one(one);
    // The top two bits of g are set, so g is at least 0.75 * 2^48; both size bounds below rest on
    // this.
    BN_generate_prime_ex(g, 48, 0, nullptr, nullptr, nullptr);
    // A prime 2*g*a + 1 of 1,024 bits.
    auto prime_over_g = [&](BIGNUM *out) {
        // About one odd number in 355 of this size is prime, so the limit is reached only when the
        // generator or the arithmetic keeps failing.
        for (int i = 0; i < 100000; ++i) {
            // The top two bits of a are set as well, so 2*g*a is at least 2 * 0.75 * 0.75 * 2^1023
            // = 1.125 * 2^1023, which gives 1 + 48 + 975 = 1,024 bits.
            BN_rand(a, 1024 - 49, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY);
            BN_mul(t, g, a, ctx);
            BN_lshift1(t, t);
            BN_add(out, t, one);
            if (BN_num_bits(out) == 1024 && BN_check_prime(out, ctx, nullptr) == 1) return true;
        }
        return false;
    };
    bool ok = prime_over_g(p) && prime_over_g(q) && BN_cmp(p, q) != 0;
    EVP_PKEY *key = nullptr;
    if (ok) {
        BIGNUM *n = BN_new(), *e = BN_new(), *d = BN_new(), *p1 = BN_new(), *q1 = BN_new(), *l = BN_new(), *dp = BN_new(),
               *dq = BN_new(), *qi = BN_new();
        BN_set_word(e, 65537);
        BN_mul(n, p, q, ctx);
        BN_sub(p1, p, one);
        BN_sub(q1, q, one);
        BN_mul(t, p1, q1, ctx);
        // With p - 1 = 2*g*x and q - 1 = 2*g*y, the product 4*g*g*x*y becomes 2*g*x*y after the
        // division and the halving. That is a multiple of both, so d works even if x and y share a
        // factor.
        BN_div(l, nullptr, t, g, ctx);  // lcm: g is their only large common factor here, 2 aside
        BN_rshift1(l, l);
        // There is no inverse when 65537 divides l; ok then turns false and no key is written. The
        // bound follows from g > 2^47: 2048 - 47 - 1 = 2000 bits.
        ok = BN_mod_inverse(d, e, l, ctx) != nullptr && BN_num_bits(d) <= 2000;
        BN_mod(dp, d, p1, ctx);
        BN_mod(dq, d, q1, ctx);
        // This is q inverted modulo p, so p has to be pushed as FACTOR1 and q as FACTOR2.
        BN_mod_inverse(qi, q, p, ctx);
        OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi);
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX *fc = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        ok = ok && EVP_PKEY_fromdata_init(fc) == 1 && EVP_PKEY_fromdata(fc, &key, EVP_PKEY_KEYPAIR, params) == 1;
        d_out->assign(256, 0);
        // Big-endian with leading zeros: 2,000 bits fill 250 bytes, so at least the first 6 of the
        // 256 are zero.
        BN_bn2binpad(d, d_out->data(), 256);
        EVP_PKEY_CTX_free(fc);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM *b : {n, e, d, p1, q1, l, dp, dq, qi}) BN_clear_free(b);
    }
    if (ok) {
        FILE *f = fopen(path.c_str(), "w");
        ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (f) fclose(f);
    }
    EVP_PKEY_free(key);
    for (BIGNUM *b : {g, p, q, a, t, one}) BN_clear_free(b);
    BN_CTX_free(ctx);
    return ok;
}

#endif
