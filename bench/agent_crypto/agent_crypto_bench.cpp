// Speed of the agent adapter's file digest and AES against OpenSSL 3 in the same run.
//
//   - DVK_ComputeFileMD5 of a 50 MiB download (1,024-byte reads, each opening the file) against
//     OpenSSL's MD5 over the same file read in 64 KiB pieces: at most 4 times slower.
//   - QVRT_AES_encrypt (AES-256, ECB with padding) of 16 MiB against OpenSSL's AES-256-ECB from a
//     child copy of this program with AES-NI masked (OPENSSL_ia32cap; OPENSSL_armcap on ARM), so
//     that OpenSSL runs its own table-driven AES: at most 4 times slower.
//
// One table: case, own MB/s, OpenSSL MB/s, ratio, target, verdict; the exit status is non-zero
// when a target is missed. "--benchmark_min_time=..." (the CTest smoke run) uses small inputs and
// never fails.
#include <agentport/agentport.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/bench_private_root.h"
#include "../common/bench_timing.h"

namespace {

int g_reps = 5;
double g_min_s = 0.05;
bool g_smoke = false;
size_t g_file = 50u << 20, g_aes = 16u << 20;

double mbps(const std::function<void()> &fn, size_t bytes) {
    return static_cast<double>(bytes) / median_seconds_per_call(fn, g_reps, g_min_s) / 1e6;
}

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + (i >> 9)) & 0xFF);
    return b;
}

const char kKey[] = "0123456789abcdefghijklmnopqrstuv";

double openssl_aes() {
    const auto in = pattern(g_aes);
    std::vector<unsigned char> out(g_aes + 32);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const double r = mbps(
        [&] {
            int l = 0, f = 0;
            EVP_EncryptInit_ex2(ctx, EVP_aes_256_ecb(), reinterpret_cast<const unsigned char *>(kKey), nullptr, nullptr);
            EVP_EncryptUpdate(ctx, out.data(), &l, in.data(), static_cast<int>(in.size()));
            EVP_EncryptFinal_ex(ctx, out.data() + l, &f);
        },
        g_aes);
    EVP_CIPHER_CTX_free(ctx);
    return r;
}

double masked_openssl_aes(const char *self) {
#if defined(__x86_64__) || defined(__i386__)
    std::string cmd = "OPENSSL_ia32cap='~0x200020200000000' '";
#else
    std::string cmd = "OPENSSL_armcap=0 '";
#endif
    cmd += std::string(self) + "' --masked-openssl-child";
    if (g_smoke) cmd += " --benchmark_min_time=0.01";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    double v = 0;
    if (fscanf(p, "%lf", &v) != 1) v = 0;
    pclose(p);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    g_smoke = smoke_run(argc, argv);
    if (g_smoke) {
        g_reps = 3;
        g_min_s = 0.002;
        g_file = 1u << 20;
        g_aes = 1u << 20;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--masked-openssl-child") == 0) {
            std::printf("%.3f\n", openssl_aes());
            return 0;
        }
    }
    BenchPrivateRoot root("agent_crypto");
    if (root.path.empty()) return 2;

    // The download, written through the adapter.
    const auto data = pattern(g_file);
    for (size_t at = 0; at < data.size(); at += 1u << 20)
        if (DVK_WriteFile("bench.bin", at ? 1 : 0, data.data() + at, static_cast<int>(std::min<size_t>(1u << 20, data.size() - at))) < 0)
            return 2;
    const std::string path = root.path + "/data/public/download/bench.bin";
    char digest[33];
    const double own_md5 = mbps([&] { DVK_ComputeFileMD5("bench.bin", digest); }, g_file);
    std::vector<unsigned char> piece(64 * 1024);
    const double ref_md5 = mbps(
        [&] {
            EVP_MD_CTX *c = EVP_MD_CTX_new();
            EVP_DigestInit_ex(c, EVP_md5(), nullptr);
            std::ifstream f(path, std::ios::binary);
            while (f) {
                f.read(reinterpret_cast<char *>(piece.data()), static_cast<std::streamsize>(piece.size()));
                if (f.gcount() > 0) EVP_DigestUpdate(c, piece.data(), static_cast<size_t>(f.gcount()));
            }
            unsigned char md[16];
            EVP_DigestFinal_ex(c, md, nullptr);
            EVP_MD_CTX_free(c);
        },
        g_file);

    const auto in = pattern(g_aes);
    std::vector<unsigned char> out(g_aes + 32);
    const double own_aes = mbps([&] { QVRT_AES_encrypt(kKey, in.data(), static_cast<int>(in.size()), out.data()); }, g_aes);
    const double ref_aes = masked_openssl_aes(argv[0]);

    struct Row {
        const char *name;
        double own, ref;
    } rows[] = {{"file MD5 (50 MiB)", own_md5, ref_md5}, {"AES-256 ECB (16 MiB)", own_aes, ref_aes}};
    bool missed = false;
    std::printf("%-24s %10s %10s %7s %7s %s\n", "case", "own MB/s", "ref MB/s", "ratio", "target", "verdict");
    for (const auto &r : rows) {
        const double ratio = r.own > 0 ? r.ref / r.own : 1e9;
        const bool ok = ratio <= 4.0;
        if (!ok) missed = true;
        std::printf("%-24s %10.1f %10.1f %7.2f %7.1f %s\n", r.name, r.own, r.ref, ratio, 4.0, ok ? "ok" : "MISSED");
    }
    return missed && !g_smoke ? 1 : 0;
}
