// Speed of the daemon's RSA layer against OpenSSL libcrypto in the same process.
//
// One invocation prints one table: case, own time, OpenSSL time, ratio (own / OpenSSL), target,
// verdict; the exit status is non-zero when a target is missed.
//   - OsRSA private operation, 2,048 bits (n, d), against BN_mod_exp_mont with the same n, d
//     and input: at most 5 times the reference.
//   - OsRSA public operation (e = 65537) against BN_mod_exp_mont: at most 5 times.
//   - RSAKeyPairGen(2,048, 65537), mean of 20 keys, against EVP_PKEY_keygen RSA-2,048, mean of
//     20 keys: at most 3 times; p95 and maximum of both reported.
//   - OpenSSL's CRT private operation, for information.
// Operation times are the median of 15 repetitions of at least 50 ms.
//
// "--benchmark_min_time=..." (the CTest smoke run) takes short samples, 2 keys, and never fails.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/bench_terminal.h"
#include "../common/bench_timing.h"
#include "ped_alg/ped_rsa.h"

namespace {

using Bytes = std::vector<unsigned char>;

int g_reps = 15;
double g_min_s = 0.05;
bool g_smoke = false;

// Median seconds per call of fn.
double measure(const std::function<void()> &fn) {
    return median_seconds_per_call(fn, g_reps, g_min_s);
}

struct Stats {
    double mean, p95, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    size_t i95 = static_cast<size_t>(0.95 * static_cast<double>(v.size() - 1) + 0.5);
    return {sum / static_cast<double>(v.size()), v[i95], v.back()};
}

Bytes bn_bytes(const BIGNUM *b, size_t len) {
    Bytes out(len);
    BN_bn2binpad(b, out.data(), static_cast<int>(len));
    return out;
}

struct Row {
    std::string name;
    double own, ref, target;  // seconds; target 0: information only
    std::string extra;
};

}  // namespace

int main(int argc, char **argv) {
    auto term = bench_terminal();
    g_smoke = smoke_run(argc, argv);
    if (g_smoke) {
        g_reps = 3;
        g_min_s = 0.005;
    }
    const int keys = g_smoke ? 2 : 20;

    // One OpenSSL key for the operations.
    EVP_PKEY *pkey = EVP_RSA_gen(2048);
    BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
    const Bytes nb = bn_bytes(n, 256), db = bn_bytes(d, 256), eb = bn_bytes(e, 4);
    Bytes in(256, 0x5C), out(256);
    in[0] = 0x12;
    BIGNUM *x = BN_bin2bn(in.data(), 256, nullptr), *r = BN_new();
    BN_CTX *bctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, n, bctx);

    std::vector<Row> rows;
    int bad = 0;
    auto check = [&](int rc) {
        if (rc != 0) ++bad;
    };
    {
        double own = measure([&] { check(OsRSA(nb.data(), 256, db.data(), 256, in.data(), out.data())); });
        double ref = measure([&] { BN_mod_exp_mont(r, x, d, n, bctx, mont); });
        rows.push_back({"OsRSA private 2048 (n, d)", own, ref, 5, ""});
    }
    {
        double own = measure([&] { check(OsRSA(nb.data(), 256, eb.data(), 4, in.data(), out.data())); });
        double ref = measure([&] { BN_mod_exp_mont(r, x, e, n, bctx, mont); });
        rows.push_back({"OsRSA public 2048 (e = 65537)", own, ref, 5, ""});
    }
    {
        EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_decrypt_init(pctx);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING);
        double crt = measure([&] {
            size_t olen = out.size();
            EVP_PKEY_decrypt(pctx, out.data(), &olen, in.data(), in.size());
        });
        EVP_PKEY_CTX_free(pctx);
        double ref = measure([&] { BN_mod_exp_mont(r, x, d, n, bctx, mont); });
        rows.push_back({"OpenSSL CRT private vs mod_exp (info)", crt, ref, 0, ""});
    }
    {
        std::vector<double> own_t, ref_t;
        Bytes mod(256), priv(256);
        for (int i = 0; i < keys; ++i) {
            double t0 = now_s();
            check(RSAKeyPairGen(mod.data(), priv.data(), 2048, 65537));
            own_t.push_back(now_s() - t0);
            t0 = now_s();
            EVP_PKEY *k = EVP_RSA_gen(2048);
            ref_t.push_back(now_s() - t0);
            EVP_PKEY_free(k);
        }
        Stats o = stats(own_t), f = stats(ref_t);
        char extra[160];
        snprintf(extra, sizeof extra, "  own p95 %.0f ms max %.0f ms; OpenSSL p95 %.0f ms max %.0f ms",
                 o.p95 * 1e3, o.max * 1e3, f.p95 * 1e3, f.max * 1e3);
        rows.push_back({"RSAKeyPairGen 2048 (mean of " + std::to_string(keys) + ")", o.mean, f.mean, 3,
                        extra});
    }

    printf("%-36s %12s %12s %7s %7s %s\n", "case", "own ms", "OpenSSL ms", "ratio", "target", "result");
    int missed = 0;
    for (const Row &row : rows) {
        double ratio = row.ref > 0 ? row.own / row.ref : 0;
        char target[16] = "-";
        const char *verdict = "info";
        if (row.target > 0) {
            snprintf(target, sizeof target, "<= %.0f", row.target);
            bool ok = ratio <= row.target;
            verdict = ok ? "ok" : "MISSED";
            if (!ok) ++missed;
        }
        printf("%-36s %12.3f %12.3f %7.2f %7s %s%s\n", row.name.c_str(), row.own * 1e3,
               row.ref * 1e3, ratio, target, verdict, row.extra.c_str());
    }
    BN_MONT_CTX_free(mont);
    BN_CTX_free(bctx);
    BN_free(x);
    BN_free(r);
    BN_free(n);
    BN_free(e);
    BN_free(d);
    EVP_PKEY_free(pkey);
    if (bad) {
        printf("%d operations failed\n", bad);
        return 1;
    }
    if (g_smoke) {
        printf("(smoke run: short samples, targets not enforced)\n");
        return 0;
    }
    return missed ? 1 : 0;
}
