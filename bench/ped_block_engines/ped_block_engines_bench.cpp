// Speed of the daemon's block engines, modes and MACs against OpenSSL 3 EVP in the same run.
//
// One invocation prints one table: case, size, own MB/s, OpenSSL MB/s, ratio, target, verdict;
// the exit status is non-zero when a target is missed. Each figure is the median of 15
// repetitions of at least 50 ms, with the same data and keys on both sides.
//
// OpenSSL's AES and GHASH use AES-NI and PCLMULQDQ, which a table-driven engine cannot match, so
// the AES references come from a child copy of this program started with those CPU features
// masked (OPENSSL_ia32cap, or OPENSSL_armcap on ARM): OpenSSL then runs its own table-driven AES
// and 4-bit GHASH. The unmasked figures are printed for information.
//
// "--benchmark_min_time=..." (the CTest smoke run) takes short samples and never fails.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_terminal.h"
#include "../common/bench_timing.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mac.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Sampling settings for every measure() call. main lowers them for a smoke run before it branches
// into the child, so parent and child sample alike.
int g_reps = 15;
double g_min_s = 0.05;
bool g_smoke = false;

// Median MB/s of fn, which processes bytes per call.
double measure(const std::function<void()> &fn, size_t bytes) {
    // Decimal megabytes: 2048 bytes in a median of 10 microseconds gives 204.8 MB/s.
    return static_cast<double>(bytes) / median_seconds_per_call(fn, g_reps, g_min_s) / 1e6;
}

// Repeatable filler, the same in the parent and the child. i * 131 alone repeats every 256 bytes
// modulo 256; the i >> 8 term shifts each 256-byte stretch so that they differ. With seed 1 the
// first two bytes are 17 and 148.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return b;
}

// Shorter keys are prefixes of these: single DES reads 8 bytes of kKey24 and two-key triple DES
// 16.
const Bytes kKey24 = pattern(24, 1), kKey32 = pattern(32, 2), kIv = pattern(16, 3);
// The 64 spare output bytes take what lands behind the data: GCM tags, and the two extra blocks of
// the X9.19 reference, which end at offset 8208.
Bytes g_in = pattern(8192, 4), g_out(8192 + 64);

// ---- OpenSSL references ---------------------------------------------------------------------

struct EvpRun {
    // A keyed OpenSSL cipher that is set up once and then run many times. The providers must be
    // loaded before one is built, since a cipher that cannot be fetched ends the program with
    // status 2. The context keeps its own reference to the cipher, so the fetched handle is
    // released at once.
    EVP_CIPHER_CTX *ctx = nullptr;
    bool iv = false;
    EvpRun(const char *name, const unsigned char *key, bool with_iv) : iv(with_iv) {
        EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
        if (!c) {
            fprintf(stderr, "no OpenSSL cipher %s\n", name);
            exit(2);
        }
        ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(ctx, c, key, with_iv ? kIv.data() : nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CIPHER_free(c);
    }
    ~EvpRun() { EVP_CIPHER_CTX_free(ctx); }
    void run(size_t n) {
        // Null cipher and key keep the existing key schedule and reset only the chaining state, so
        // every call does the same work. Key setup is thus outside the reference's timing, while
        // the own functions are handed the raw key on each call.
        if (iv) EVP_EncryptInit_ex2(ctx, nullptr, nullptr, kIv.data(), nullptr);
        int l = 0;
        // n must be a whole number of blocks for the block modes: padding is off and no final call
        // follows.
        EVP_EncryptUpdate(ctx, g_out.data(), &l, g_in.data(), static_cast<int>(n));
    }
};

struct EvpCmac {
    EVP_MAC_CTX *ctx = nullptr;
    EvpCmac(const char *cipher, const unsigned char *key, size_t key_len) {
        EVP_MAC *m = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
        ctx = EVP_MAC_CTX_new(m);
        EVP_MAC_free(m);
        // Length 0 makes OpenSSL take the length of the string itself. CMAC wants the CBC variant
        // of the cipher named here.
        OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string("cipher", const_cast<char *>(cipher), 0),
                          OSSL_PARAM_construct_end()};
        EVP_MAC_init(ctx, key, key_len, p);
    }
    ~EvpCmac() { EVP_MAC_CTX_free(ctx); }
    void run(size_t n) {
        size_t l = 0;
        // Starting again with a null key reuses the one given in the constructor, so only the
        // message processing is timed.
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, g_in.data(), n);
        EVP_MAC_final(ctx, g_out.data(), &l, 16);
    }
};

struct EvpGcm {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    explicit EvpGcm(const unsigned char *key) {
        // No IV length is set, so GCM uses its default of 12 bytes and reads only the start of
        // kIv, matching the length 12 passed to iAesGcm.
        EVP_EncryptInit_ex2(ctx, EVP_aes_128_gcm(), key, kIv.data(), nullptr);
    }
    ~EvpGcm() { EVP_CIPHER_CTX_free(ctx); }
    void run(size_t n) {
        int l = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, kIv.data(), nullptr);
        EVP_EncryptUpdate(ctx, g_out.data(), &l, g_in.data(), static_cast<int>(n));
        // The tag can be read only after the final call; it goes directly behind the n bytes of
        // ciphertext.
        EVP_EncryptFinal_ex(ctx, g_out.data() + n, &l);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, g_out.data() + n);
    }
};

// The AES cases whose OpenSSL figure comes from the masked child: name -> reference function.
std::map<std::string, std::function<double()>> aes_references() {
    // The names are the join key between this map, the child's output and the aes_row calls in
    // main, so they must match exactly. aes_row calls the entry it looks up, and an unknown name
    // would give an empty function, which throws.
    std::map<std::string, std::function<double()>> m;
    for (int bits : {128, 256}) {
        const unsigned char *key = kKey32.data();  // AES-128 takes its first 16 bytes
        for (const char *mode : {"ECB", "CBC", "CTR"}) {
            std::string name = "AES-" + std::to_string(bits) + " " + mode;
            std::string evp = "AES-" + std::to_string(bits) + "-" + mode;
            // The lambda copies the name, and the key pointer refers to a namespace constant, so
            // both outlive this loop. Contexts are created when an entry is called, not while the
            // map is built.
            m[name] = [evp, key] {
                EvpRun r(evp.c_str(), key, std::string(evp).find("ECB") == std::string::npos);
                return measure([&] { r.run(2048); }, 2048);
            };
        }
    }
    m["AES-128 CMAC"] = [] {
        EvpCmac c("AES-128-CBC", kKey32.data(), 16);
        return measure([&] { c.run(8192); }, 8192);
    };
    m["AES-128 GCM"] = [] {
        EvpGcm g(kKey32.data());
        return measure([&] { g.run(2048); }, 2048);
    };
    return m;
}

// Writes one "AES-128 ECB=512.000" style line per case, which masked_figures splits at the first
// '='; a case name therefore must not contain that character.
int child_main() {
    for (auto &[name, fn] : aes_references()) printf("%s=%.3f\n", name.c_str(), fn());
    return 0;
}

// Runs the masked child and reads its figures.
std::map<std::string, double> masked_figures(const char *self) {
    std::map<std::string, double> r;
#if defined(__x86_64__) || defined(__i386__)
    // The single quotes keep the shell from treating the leading tilde as a home directory.
    // OpenSSL reads the variable when the library starts, which is why a separate process is
    // needed.
    std::string env = "OPENSSL_ia32cap='~0x200020200000000'";
#else
    std::string env = "OPENSSL_armcap=0";
#endif
    // The assignment in front of the command applies to the child alone; this process keeps its
    // CPU features for the unmasked figures.
    std::string cmd = env + " '" + self + "' --masked-openssl-child";
    // The child works out smoke mode from its own arguments, so the option has to be handed on.
    if (g_smoke) cmd += " --benchmark_min_time=0.01";
    FILE *p = popen(cmd.c_str(), "r");
    // An empty map is not an error here: each AES case then gets a reference of 0 and misses its
    // target.
    if (!p) return r;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        char *eq = strchr(line, '=');
        if (eq) {
            *eq = '\0';
            r[line] = atof(eq + 1);
        }
    }
    pclose(p);
    return r;
}

struct Row {
    std::string name;
    size_t size;
    double own, ref;
    // Smallest accepted own/ref ratio.
    double target;  // 0: report only
    std::string note;
};

}  // namespace

int main(int argc, char **argv) {
    auto term = bench_terminal();
    bool child = false;
    g_smoke = smoke_run(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--masked-openssl-child") == 0) child = true;
    if (g_smoke) {
        g_reps = 3;
        g_min_s = 0.002;
    }
    // Single DES lives in the legacy provider. Loading any provider explicitly turns off the
    // automatic loading of the default one, so that has to be loaded by name as well.
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    // Declared ahead of the contexts, so it is destroyed after them, on the child's return path
    // too.
    struct Unload {
        OSSL_PROVIDER *a, *b;
        ~Unload() {
            if (a) OSSL_PROVIDER_unload(a);
            if (b) OSSL_PROVIDER_unload(b);
        }
    } unload{legacy, deflt};
    if (child) return child_main();

    std::vector<Row> rows;
    auto add = [&](const std::string &name, size_t size, const std::function<void()> &own,
                   const std::function<void()> &ref, double target, const std::string &note = "") {
        // The two sides run one after the other, never at once, and both finish before add
        // returns; the lambdas may therefore refer to contexts of the enclosing block.
        double o = measure(own, size), r = measure(ref, size);
        rows.push_back({name, size, o, r, target, note});
    };
    unsigned char *in = g_in.data(), *out = g_out.data();

    // DES and triple DES, compared directly with OpenSSL's portable C DES.
    {
        EvpRun e("DES-ECB", kKey24.data(), false), c("DES-CBC", kKey24.data(), true);
        add("DES ECB (iDes)", 2048, [&] { iDes(in, out, 2048, kKey24.data(), 1); }, [&] { e.run(2048); }, 0.5);
        add("DES CBC (iCBC)", 2048, [&] { iCBC(kIv.data(), in, out, 2048, kKey24.data(), 8, 0x21); },
            [&] { c.run(2048); }, 0.5);
    }
    for (int kl : {16, 24}) {
        std::string k = kl == 16 ? "TDES 2-key" : "TDES 3-key";
        EvpRun e(kl == 16 ? "DES-EDE-ECB" : "DES-EDE3-ECB", kKey24.data(), false);
        EvpRun c(kl == 16 ? "DES-EDE-CBC" : "DES-EDE3-CBC", kKey24.data(), true);
        // The triple-DES modes the keys and PINs go through: at least OpenSSL's portable speed.
        add(k + " ECB (iTdes)", 2048, [&] { iTdes(in, out, 2048, kKey24.data(), kl, 1); }, [&] { e.run(2048); }, 1.0);
        add(k + " ECB (iECB)", 2048, [&] { iECB(in, out, 2048, kKey24.data(), kl, 0x21); }, [&] { e.run(2048); }, 1.0);
        add(k + " CBC (iCBC)", 2048, [&] { iCBC(kIv.data(), in, out, 2048, kKey24.data(), kl, 0x21); },
            [&] { c.run(2048); }, 1.0);
    }
    {
        // KCV pattern: one block under a fresh key each time.
        Bytes key = kKey24;
        // Both lambdas advance the same counter, which overwrites the first four key bytes, so no
        // call sees the key of the call before it and key setup is part of the timing on both
        // sides.
        uint32_t n = 0;
        EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        unsigned char zero[8] = {0};
        add("KCV: TDES block, fresh key (OsDES)", 8,
            [&] {
                ++n;
                memcpy(key.data(), &n, 4);
                OsDES(zero, out, key.data(), 16, 1);
            },
            [&] {
                ++n;
                memcpy(key.data(), &n, 4);
                int l = 0;
                EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr);
                // With padding left on, the final call would add a second block behind the 8 bytes
                // being compared.
                EVP_CIPHER_CTX_set_padding(ctx, 0);
                EVP_EncryptUpdate(ctx, out, &l, zero, 8);
                EVP_EncryptFinal_ex(ctx, out + 8, &l);
            },
            0.5);
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    {
        EvpCmac m("DES-EDE3-CBC", kKey24.data(), 24);
        add("TDES CMAC (iCMAC)", 8192, [&] { iCMAC(in, 8192, kKey24.data(), 24, 0x20, out); }, [&] { m.run(8192); }, 0.5);
        // X9.19 from EVP: single-DES CBC under K1, then D K2 and E K3 on the last block.
        EvpRun k1("DES-CBC", kKey24.data(), true);
        EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        EVP_CIPHER_CTX *d2 = EVP_CIPHER_CTX_new(), *e3 = EVP_CIPHER_CTX_new();
        // K2 is bytes 8 to 15 of the key and K3 bytes 16 to 23. Both ECB contexts are keyed once,
        // outside the timed lambda.
        EVP_DecryptInit_ex2(d2, des, kKey24.data() + 8, nullptr, nullptr);
        EVP_EncryptInit_ex2(e3, des, kKey24.data() + 16, nullptr, nullptr);
        // This matters for the decryption: with padding on, EVP_DecryptUpdate holds back the last
        // block, and the K3 step would read stale bytes.
        EVP_CIPHER_CTX_set_padding(d2, 0);
        EVP_CIPHER_CTX_set_padding(e3, 0);
        static const unsigned char zero_iv[16] = {0};
        add("X9.19 MAC (iGetMac mode 2)", 8192, [&] { iGetMac(kKey24.data(), 24, in, 8192, 2, 0, out); },
            [&] {
                int l = 0;
                EVP_EncryptInit_ex2(k1.ctx, nullptr, nullptr, zero_iv, nullptr);
                EVP_EncryptUpdate(k1.ctx, out, &l, in, 8192);
                // The last CBC block starts at 8192 - 8 = 8184. Its decryption goes to 8192 and
                // the re-encrypted result to 8200, both in the spare tail of g_out.
                EVP_DecryptUpdate(d2, out + 8192, &l, out + 8184, 8);
                EVP_EncryptUpdate(e3, out + 8200, &l, out + 8192, 8);
            },
            0.5);
        EVP_CIPHER_CTX_free(d2);
        EVP_CIPHER_CTX_free(e3);
        EVP_CIPHER_free(des);
    }

    // AES: own figures here, OpenSSL's from the masked child (and unmasked, for information).
    char self[4096] = {0};
    // readlink adds no terminator; the zeroed buffer and the length of one less than its size
    // provide it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) snprintf(self, sizeof self, "%s", argv[0]);
    // This returns only after the child has exited, so the two processes do not compete for the
    // CPU during the measurements below.
    std::map<std::string, double> masked = masked_figures(self);
    auto refs = aes_references();
    auto aes_row = [&](const std::string &name, size_t size, const std::function<void()> &own, double target) {
        double o = measure(own, size);
        double unmasked = refs[name]();
        // The ratio is taken against the masked figure; the unmasked one only reaches the note. A
        // case the child did not report counts as 0 and fails.
        double r = masked.count(name) ? masked[name] : 0;
        char note[64];
        snprintf(note, sizeof note, "AES-NI OpenSSL %.0f MB/s", unmasked);
        rows.push_back({name, size, o, r, target, note});
    };
    for (int bits : {128, 256}) {
        int kl = bits / 8;
        std::string p = "AES-" + std::to_string(bits);
        aes_row(p + " ECB", 2048, [&] { iECB(in, out, 2048, kKey32.data(), kl, 0x31); }, 0.33);
        aes_row(p + " CBC", 2048, [&] { iCBC(kIv.data(), in, out, 2048, kKey32.data(), kl, 0x31); }, 1.0);
        Bytes ctr = kIv;
        aes_row(p + " CTR", 2048,
                [&] {
                    // iCTR gets a writable counter, so it is put back before each call and every
                    // repetition starts from the same block.
                    memcpy(ctr.data(), kIv.data(), 16);
                    iCTR(ctr.data(), in, out, 2048, kKey32.data(), kl, 0x31);
                },
                0.33);
    }
    aes_row("AES-128 CMAC", 8192, [&] { iCMAC(in, 8192, kKey32.data(), 16, 0x30, out); }, 0.33);
    aes_row("AES-128 GCM", 2048,
            [&] { iAesGcm(kIv.data(), 12, in, out, 2048, nullptr, 0, out + 2048, 16, kKey32.data(), 16, 1); }, 1.0);

    // HMAC-SHA-256: six threads alternating keys against one OpenSSL thread; report only.
    {
        // The full run hashes 6 * 2000 * 8192 = 98,304,000 bytes, the smoke run 983,040.
        const int threads = 6, per_thread = g_smoke ? 20 : 2000;
        double t0 = now_s();
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t) {
            ts.emplace_back([&, t] {
                // Each thread has its own keys and output buffer; only g_in is shared, and it is
                // just read.
                Bytes o(32), k1 = pattern(32, 10 + t), k2 = pattern(32, 20 + t);
                for (int i = 0; i < per_thread; ++i) {
                    const Bytes &k = (i & 1) ? k1 : k2;
                    PedHmacSha256(k.data(), 32, g_in.data(), 8192, o.data());
                }
            });
        }
        for (auto &t : ts) t.join();
        // Combined throughput of all six threads, with their creation and joining inside the time:
        // 98,304,000 bytes in 0.5 s is 196.6 MB/s.
        double own = 8192.0 * threads * per_thread / (now_s() - t0) / 1e6;
        unsigned int l = 0;
        double ref = measure([&] { HMAC(EVP_sha256(), kKey32.data(), 32, in, 8192, out, &l); }, 8192);
        rows.push_back({"HMAC-SHA-256 (6 threads vs 1)", 8192, own, ref, 0, "report only"});
    }

    bool miss = false;
    printf("%-36s %6s %10s %12s %7s %7s %s\n", "case", "size", "own MB/s", "OpenSSL MB/s", "ratio", "target", "result");
    for (const Row &r : rows) {
        // Own 300 against a reference of 600 gives 0.50, which passes a target of 0.33 and misses
        // 1.0.
        double ratio = r.ref > 0 ? r.own / r.ref : 0;
        const char *verdict = "report";
        if (r.target > 0) {
            // The unrounded ratio is judged, so 0.998 against 1.0 prints as 1.00 and still says
            // FAIL.
            bool ok = ratio >= r.target;
            verdict = ok ? "pass" : "FAIL";
            if (!ok) miss = true;
        }
        char target[16] = "-";
        if (r.target > 0) snprintf(target, sizeof target, ">=%.2f", r.target);
        printf("%-36s %6zu %10.1f %12.1f %7.2f %7s %s%s%s\n", r.name.c_str(), r.size, r.own, r.ref, ratio, target,
               verdict, r.note.empty() ? "" : "  ", r.note.c_str());
    }
    // The table may show FAIL in a smoke run; the exit status is 0 regardless.
    if (g_smoke) {
        printf("(smoke run: short samples, targets not enforced)\n");
        return 0;
    }
    return miss ? 1 : 0;
}
