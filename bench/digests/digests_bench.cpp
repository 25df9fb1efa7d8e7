// The installer's digests over one 64 MiB buffer against OpenSSL's EVP digests on the same buffer,
// and sha256_file of a 64 MiB file against our in-memory SHA-256 of the same bytes. Each pair runs
// side by side in this process; the "ratio" counter is our time / the reference's time. At the end
// the ratios are checked against their targets and the program fails when one is missed:
//   MD5 <= 2, SHA-384 and SHA-512 <= 3, SHA-256 <= 6 (OpenSSL may use the CPU's SHA
//   instructions), sha256_file <= 1.2.
// In the smoke run (--benchmark_min_time below 0.1) the buffer is 1 MiB and no target is checked.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "installer/digest.h"

namespace {

std::vector<uint8_t> g_buf;
std::string g_file;
std::map<std::string, double> g_ns;  // per-iteration time of each benchmark, by name

double elapsed_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / double(state.iterations());
}

void finish(benchmark::State &state, const std::string &name, const std::string &ref,
            std::chrono::steady_clock::time_point t0) {
    double ns = elapsed_ns(state, t0);
    g_ns[name] = ns;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_buf.size()));
    state.counters["MB/s"] = double(g_buf.size()) / ns * 1e3;
    if (!ref.empty() && g_ns.count(ref)) state.counters["ratio"] = ns / g_ns[ref];
}

void run_evp(benchmark::State &state, const EVP_MD *md, const char *name) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        EVP_Digest(g_buf.data(), g_buf.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    finish(state, name, "", t0);
}

void BM_OpenSSL_MD5(benchmark::State &s) {
    run_evp(s, EVP_md5(), "ossl_md5");
}
void BM_OpenSSL_SHA256(benchmark::State &s) {
    run_evp(s, EVP_sha256(), "ossl_sha256");
}
void BM_OpenSSL_SHA384(benchmark::State &s) {
    run_evp(s, EVP_sha384(), "ossl_sha384");
}
void BM_OpenSSL_SHA512(benchmark::State &s) {
    run_evp(s, EVP_sha512(), "ossl_sha512");
}

void BM_MD5(benchmark::State &state) {
    uint8_t d[16];
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        inst::Md5Ctx c;
        inst::md5_init(&c);
        inst::md5_update(&c, g_buf.data(), g_buf.size());
        inst::md5_final(d, &c);
        benchmark::DoNotOptimize(d);
    }
    finish(state, "md5", "ossl_md5", t0);
}

template <char *(*Data)(const void *, size_t, char *)>
void run_sha(benchmark::State &state, const char *name, const char *ref) {
    char text[129];
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Data(g_buf.data(), g_buf.size(), text);
        benchmark::DoNotOptimize(text);
    }
    finish(state, name, ref, t0);
}

void BM_SHA256(benchmark::State &s) {
    run_sha<inst::sha256_data>(s, "sha256", "ossl_sha256");
}
void BM_SHA384(benchmark::State &s) {
    run_sha<inst::sha384_data>(s, "sha384", "ossl_sha384");
}
void BM_SHA512(benchmark::State &s) {
    run_sha<inst::sha512_data>(s, "sha512", "ossl_sha512");
}

void BM_SHA256_File(benchmark::State &state) {
    char text[65];
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (inst::sha256_file(g_file.c_str(), text) != 1) state.SkipWithError("sha256_file failed");
        benchmark::DoNotOptimize(text);
    }
    finish(state, "sha256_file", "sha256", t0);
}

BENCHMARK(BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_SHA256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA256_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_SHA384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_SHA512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA512)->Unit(benchmark::kMillisecond);

bool smoke_run(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (!strncmp(argv[i], "--benchmark_min_time=", 21)) return atof(argv[i] + 21) < 0.1;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const bool smoke = smoke_run(argc, argv);
    g_buf.resize(smoke ? (1u << 20) : (64u << 20));
    uint32_t x = 0x12345678;
    for (auto &b : g_buf) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    // The file lives under the test's temporary folder; a terminal root, when set, maps it.
    const char *base = getenv("TMPDIR");
    g_file = std::string(base && *base ? base : "/tmp") + "/digests-bench.XXXXXX";
    int fd = mkstemp(g_file.data());
    if (fd < 0 || write(fd, g_buf.data(), g_buf.size()) != ssize_t(g_buf.size())) {
        perror("bench file");
        return 1;
    }
    close(fd);
    unsetenv("TERMINAL_ROOT");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(g_file.c_str());

    struct Target {
        const char *ours, *ref;
        double limit;
    } const targets[] = {{"md5", "ossl_md5", 2.0},
                         {"sha256", "ossl_sha256", 6.0},
                         {"sha384", "ossl_sha384", 3.0},
                         {"sha512", "ossl_sha512", 3.0},
                         {"sha256_file", "sha256", 1.2}};
    int missed = 0;
    for (const auto &t : targets) {
        if (!g_ns.count(t.ours) || !g_ns.count(t.ref)) continue;  // filtered out
        double r = g_ns[t.ours] / g_ns[t.ref];
        bool ok = smoke || r <= t.limit;
        printf("%-12s %8.1f MB/s  ratio %.2f (target <= %.1f)%s\n", t.ours,
               double(g_buf.size()) / g_ns[t.ours] * 1e3, r, t.limit,
               smoke ? " [smoke run: not checked]"
               : ok  ? ""
                     : "  MISSED");
        missed += !ok;
    }
    return missed ? 1 : 0;
}
