// Speed of the daemon's X25519, SM4 and SM3 against OpenSSL 3 in the same run, the EC entry points
// (mbed TLS) and SM2 signing beside OpenSSL for information, and constant-time checks of iX25519
// and of the SM2 signing key inverse.
//
// Targets: iX25519 at most 10 x OpenSSL's X25519 derive; SM4 ECB and CBC and SM3 over 1 MB at
// least 0.5 x OpenSSL's (portable C) throughput. Each figure is the median of 11 repetitions of at
// least 50 ms. Constant time: iX25519 timed for a fixed scalar whose clamped value has one bit set
// and for random scalars, both with random u, alternating, 20,000 runs each; the slowest 5 % of
// each class dropped, Welch's t must stay within 10 (a round over it is run again, three at most).
// The same for the inverse of 1 + d that SM2 signing computes: a fixed key against random keys.
// The exit status is non-zero when a target is
// missed. "--benchmark_min_time=..." (the CTest smoke run) takes short samples and never fails.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../common/bench_terminal.h"
#include "../common/bench_timing.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_ec.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_sm.h"
#include "syscore/termroot.h"
#include "../../ped/ped_alg/src/sm_soft.h"

namespace {

using Bytes = std::vector<unsigned char>;

int g_reps = 11;
double g_min_s = 0.05;
bool g_smoke = false;

// Median seconds per call of fn.
double per_call(const std::function<void()> &fn) {
    return median_seconds_per_call(fn, g_reps, g_min_s);
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return b;
}

int g_failed = 0;
void row(const std::string &name, double own, double ref, const char *unit, double target, bool higher_better) {
    double ratio = own / ref;
    const char *verdict = "info";
    if (target > 0) {
        bool ok = higher_better ? ratio >= target : ratio <= target;
        verdict = ok ? "ok" : (g_smoke ? "(smoke)" : "MISSED");
        if (!ok && !g_smoke) ++g_failed;
    }
    printf("%-34s %12.2f %12.2f %-8s %7.3f  %s%-6.2f %s\n", name.c_str(), own, ref, unit, ratio,
           target > 0 ? (higher_better ? ">=" : "<=") : "  ", target, verdict);
}

// ---- OpenSSL references ---------------------------------------------------------------------

struct X25519Ref {
    EVP_PKEY *priv = nullptr, *peer = nullptr;
    EVP_PKEY_CTX *ctx = nullptr;
    X25519Ref(const unsigned char *k, const unsigned char *u) {
        priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k, 32);
        peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u, 32);
        ctx = EVP_PKEY_CTX_new(priv, nullptr);
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer);
    }
    ~X25519Ref() {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(priv);
    }
    void run(unsigned char *out) {
        size_t n = 32;
        EVP_PKEY_derive(ctx, out, &n);
    }
};

double cipher_mbs(const EVP_CIPHER *c, const Bytes &key, const Bytes &iv, const Bytes &in, Bytes &out) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    double t = per_call([&] {
        int l = 0;
        EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &l, in.data(), static_cast<int>(in.size()));
    });
    EVP_CIPHER_CTX_free(ctx);
    return static_cast<double>(in.size()) / t / 1e6;
}

// ---- EC, for information ----------------------------------------------------------------------

void ec_rows() {
    struct C {
        int id, len;
        const char *name;
    } curves[] = {{3, 32, "prime256v1"}, {5, 66, "secp521r1"}, {8, 64, "brainpoolP512r1"}};
    Bytes hash = pattern(32, 9);
    for (const C &c : curves) {
        Bytes d(c.len), q(2 * c.len), sig(2 * c.len), out(2 * c.len);
        iEccGenKeyPair(c.id, c.len, d.data(), q.data());
        iEccSign(c.id, d.data(), 32, hash.data(), 2 * c.len, sig.data());
        EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.name);
        EVP_PKEY *key2 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.name);
        EVP_PKEY_CTX *sctx = EVP_PKEY_CTX_new(key, nullptr), *vctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_CTX *dctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_sign_init(sctx);
        EVP_PKEY_verify_init(vctx);
        EVP_PKEY_derive_init(dctx);
        EVP_PKEY_derive_set_peer(dctx, key2);
        unsigned char der[160], z[80];
        size_t dl = sizeof der;
        EVP_PKEY_sign(sctx, der, &dl, hash.data(), 32);
        size_t der_len = dl;
        std::string n = std::string(" ") + c.name;
        double own = per_call([&] { iEccSign(c.id, d.data(), 32, hash.data(), 2 * c.len, sig.data()); });
        double ref = per_call([&] {
            size_t l = sizeof der;
            EVP_PKEY_sign(sctx, der, &l, hash.data(), 32);
        });
        row("ECDSA sign" + n, 1 / own, 1 / ref, "op/s", 0, true);
        own = per_call([&] { iEccVerify(c.id, q.data(), 32, hash.data(), 2 * c.len, sig.data()); });
        der_len = sizeof der;
        EVP_PKEY_sign(sctx, der, &der_len, hash.data(), 32);
        ref = per_call([&] { EVP_PKEY_verify(vctx, der, der_len, hash.data(), 32); });
        row("ECDSA verify" + n, 1 / own, 1 / ref, "op/s", 0, true);
        if (c.id == 5) {
            own = per_call([&] { ecdh_calc_secret(d.data(), q.data(), out.data(), 66); });
        } else {
            own = per_call([&] { iEccPointMul(c.id, d.data(), 2 * c.len, q.data(), out.data()); });
        }
        ref = per_call([&] {
            size_t l = sizeof z;
            EVP_PKEY_derive(dctx, z, &l);
        });
        row(std::string(c.id == 5 ? "ECDH (ecdh_calc_secret)" : "ECDH (iEccPointMul)") + n, 1 / own, 1 / ref, "op/s",
            0, true);
        EVP_PKEY_CTX_free(sctx);
        EVP_PKEY_CTX_free(vctx);
        EVP_PKEY_CTX_free(dctx);
        EVP_PKEY_free(key);
        EVP_PKEY_free(key2);
    }
}

// ---- constant time ------------------------------------------------------------------------------

// Welch's t between two classes of timings of one operation, the slowest 5 % of each dropped:
// run(fixed) times one call of the fixed class, run(false) one of the random class; the classes
// alternate. A round over the limit is repeated (at most three rounds): a loaded machine may spoil
// one, a real dependence on the secret spoils every one.
bool welch_check(const char *what, const char *fixed_label, const char *random_label, int runs,
                 const std::function<double(bool)> &run) {
    auto trimmed = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        v.resize(v.size() - v.size() / 20);
        double m = 0, s = 0;
        for (double x : v) m += x;
        m /= static_cast<double>(v.size());
        for (double x : v) s += (x - m) * (x - m);
        s /= static_cast<double>(v.size() - 1);
        return std::make_tuple(m, s, static_cast<double>(v.size()));
    };
    bool ok = false;
    printf("\nconstant time: %s, %d runs per class, slowest 5 %% dropped\n", what, runs);
    for (int round = 0; round < 3 && !ok; ++round) {
        std::vector<double> fixed, random;
        fixed.reserve(static_cast<size_t>(runs));
        random.reserve(static_cast<size_t>(runs));
        for (int i = 0; i < 2 * runs; ++i) {
            bool f = (i & 1) == 0;
            (f ? fixed : random).push_back(run(f));
        }
        auto [m1, s1, n1] = trimmed(fixed);
        auto [m2, s2, n2] = trimmed(random);
        double t = (m1 - m2) / std::sqrt(s1 / n1 + s2 / n2);
        ok = std::fabs(t) <= 10;
        printf("  %-21s mean %.0f ns\n  %-21s mean %.0f ns\n  Welch t %.2f  |t| <= 10  %s\n",
               fixed_label, m1, random_label, m2, t,
               ok ? "ok" : (g_smoke ? "(smoke)" : round < 2 ? "(again)" : "FAILED"));
    }
    return ok;
}

int constant_time_check() {
    const int runs = g_smoke ? 500 : 20000;
    std::mt19937_64 rng(25519);
    unsigned char k_fixed[32] = {0}, k[32], u[32], out[32];  // clamped: only bit 254 set
    volatile unsigned sink = 0;
    bool ok = welch_check("iX25519", "fixed scalar (1 bit)", "random scalars", runs, [&](bool f) {
        for (auto &b : u) b = static_cast<unsigned char>(rng());
        if (!f) {
            for (auto &b : k) b = static_cast<unsigned char>(rng());
        }
        auto t0 = std::chrono::steady_clock::now();
        int r = iX25519(out, f ? k_fixed : k, u);
        auto t1 = std::chrono::steady_clock::now();
        sink = sink + static_cast<unsigned>(r) + out[0];
        return std::chrono::duration<double, std::nano>(t1 - t0).count();
    });
    // SM2 signing inverts 1 + d: a fixed key whose 1 + d is 2^255 against random full-size keys.
    unsigned char d_fixed[32], d[32], inv[32];
    memset(d_fixed, 0x00, sizeof d_fixed);
    memset(d_fixed + 1, 0xFF, 31);
    d_fixed[0] = 0x7F;
    bool sm2_ok = welch_check("SM2 signing key inverse", "fixed key (1+d = 2^255)",
                              "random keys", runs, [&](bool f) {
        if (!f) {
            for (auto &b : d) b = static_cast<unsigned char>(rng());
            d[0] = static_cast<unsigned char>(0x80 | (d[0] & 0x7F));  // full size, below n
            d[0] = static_cast<unsigned char>(d[0] & 0xFE);
        }
        auto t0 = std::chrono::steady_clock::now();
        bool r = ped::sm2_sign_key_inverse(f ? d_fixed : d, inv);
        auto t1 = std::chrono::steady_clock::now();
        sink = sink + static_cast<unsigned>(r) + inv[0];
        return std::chrono::duration<double, std::nano>(t1 - t0).count();
    });
    (void)sink;
    return (ok && sm2_ok) || g_smoke ? 0 : 1;
}

// SM2 signing of a short message: the daemon's software module against OpenSSL (information).
void sm2_row() {
    Sm2Key key{};
    static const unsigned char id[] = "1234567812345678";
    key.id = id;
    key.id_len = 16;
    if (ped::sw_sm2_genkey(&key) != 0) return;
    Bytes msg = pattern(32, 6), sig(64);
    int n = 0;
    double own = per_call([&] { ped::sw_sm2_sign(&key, msg.data(), 32, sig.data(), &n); });
    EVP_PKEY *pk = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    if (!pk) return;
    unsigned char osig[80];
    double ref = per_call([&] {
        EVP_MD_CTX *m = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pc = EVP_PKEY_CTX_new(pk, nullptr);
        EVP_PKEY_CTX_set1_id(pc, id, 16);
        EVP_MD_CTX_set_pkey_ctx(m, pc);
        size_t l = sizeof osig;
        EVP_DigestSignInit(m, nullptr, EVP_sm3(), nullptr, pk);
        EVP_DigestSign(m, osig, &l, msg.data(), 32);
        EVP_MD_CTX_free(m);
        EVP_PKEY_CTX_free(pc);
    });
    EVP_PKEY_free(pk);
    row("SM2 sign, 32 bytes", 1 / own, 1 / ref, "op/s", 0, true);
}

}  // namespace

int main(int argc, char **argv) {
    auto term = bench_terminal();
    g_smoke = smoke_run(argc, argv);
    if (g_smoke) {
        g_reps = 3;
        g_min_s = 0.002;
    }
    // The SM calls write their mode file under a terminal root: a private one for this run.
    const char *base = getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : ".") + "/smbench.XXXXXX";
    if (!mkdtemp(root.data())) return 2;
    setenv("TERMINAL_ROOT", root.c_str(), 1);
    term_root_reload();

    printf("%-34s %12s %12s %-8s %7s  %-8s\n", "case", "own", "OpenSSL", "unit", "ratio", "target");
    Bytes k = pattern(32, 1), u = pattern(32, 2), out(32);
    X25519Ref ref(k.data(), u.data());
    double own = per_call([&] { iX25519(out.data(), k.data(), u.data()); });
    double r = per_call([&] { ref.run(out.data()); });
    row("iX25519 (time per op, us)", own * 1e6, r * 1e6, "us", 10, false);

    const size_t mb = 1 << 20;
    Bytes key = pattern(16, 3), iv = pattern(16, 4), in = pattern(mb, 5), buf(mb + 32);
    for (int mode : {1, 3}) {
        double t = per_call([&] { SM4(in.data(), static_cast<int>(mb), iv.data(), key.data(), buf.data(), mode); });
        double ref_mbs = cipher_mbs(mode == 1 ? EVP_sm4_ecb() : EVP_sm4_cbc(), key, iv, in, buf);
        row(mode == 1 ? "SM4 ECB encrypt, 1 MB" : "SM4 CBC encrypt, 1 MB", static_cast<double>(mb) / t / 1e6, ref_mbs,
            "MB/s", 0.5, true);
    }
    {
        double t = per_call([&] { SM4(in.data(), static_cast<int>(mb), iv.data(), key.data(), buf.data(), 2); });
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        double tr = per_call([&] {
            int l = 0;
            EVP_DecryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data());
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_DecryptUpdate(ctx, buf.data(), &l, in.data(), static_cast<int>(mb));
        });
        EVP_CIPHER_CTX_free(ctx);
        row("SM4 CBC decrypt, 1 MB", static_cast<double>(mb) / t / 1e6, static_cast<double>(mb) / tr / 1e6, "MB/s",
            0.5, true);
    }
    {
        double t = per_call([&] { SM3(nullptr, 0, in.data(), static_cast<int>(mb), out.data()); });
        double tr = per_call([&] {
            unsigned int l = 0;
            EVP_Digest(in.data(), mb, out.data(), &l, EVP_sm3(), nullptr);
        });
        row("SM3, 1 MB", static_cast<double>(mb) / t / 1e6, static_cast<double>(mb) / tr / 1e6, "MB/s", 0.5, true);
    }
    ec_rows();
    sm2_row();
    int ct = constant_time_check();
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
    return g_failed || ct ? 1 : 0;
}
