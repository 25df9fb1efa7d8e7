// The cost of the crash-safe save of the configuration (temporary file, fsync, rename, directory
// fsync) against the plain in-place write it replaces, and the record manager's reads. The
// "ratio" counter is the cost relative to the in-place write measured in the same run; the read
// of the payment-service list (100 services) is against one read of its whole file (open, read,
// close) in the same run, target at most 3 times: a miss exits non-zero outside the smoke run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/filemng.h"
#include "device/vqfile.h"

#include "../common/bench_timing.h"

static double g_reference_ns = 0;
static double g_file_read_ns = 0, g_services_ns = 0;
constexpr double kServicesTarget = 3;

static double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() /
           static_cast<double>(state.iterations());
}

static void ratio(benchmark::State &state, double ns) {
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}

static TerminalConfig config() {
    TerminalConfig c{};
    strcpy(c.terminalId, "12345678");
    return c;
}

// Reference: the in-place write (open, position, write, close), which a power cut can tear.
static void BM_SaveInPlace(benchmark::State &state) {
    TerminalConfig c = config();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int fd = Vqopen("F2.DAT", 102);
        Vqseek(fd, 0, 0);
        benchmark::DoNotOptimize(Vqwrite(fd, &c, sizeof c));
        Vqclose(fd);
    }
    g_reference_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_SaveInPlace);

static void BM_SaveCrashSafe(benchmark::State &state) {
    TerminalConfig c = config();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(fileMng_UpdateTerminalConfig(&c));
    ratio(state, per_call_ns(state, t0));
}
BENCHMARK(BM_SaveCrashSafe);

static void BM_ReadConfig(benchmark::State &state) {
    TerminalConfig c = config();
    fileMng_UpdateTerminalConfig(&c);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(fileMng_ReadTerminalConfig(&c));
    ratio(state, per_call_ns(state, t0));
}
BENCHMARK(BM_ReadConfig);

static void services_file() {
    std::vector<PaymentServiceRecord> v(PAYSERVICE_CAP);
    for (auto &r : v)
        memset(&r, 0, sizeof r);
    fileMng_UpdatePaymentService(v.data(), PAYSERVICE_CAP);
}

// Reference: one read of the whole list file into memory.
static void BM_ReadPaymentServicesFile(benchmark::State &state) {
    services_file();
    std::vector<PaymentServiceRecord> v(PAYSERVICE_CAP);
    const uint32_t bytes = static_cast<uint32_t>(v.size() * sizeof v[0]);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int fd = Vqopen("F9V2.DAT", VQ_MODE_RW);
        benchmark::DoNotOptimize(Vqread(fd, v.data(), bytes));
        Vqclose(fd);
    }
    g_file_read_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_ReadPaymentServicesFile);

static void BM_ReadPaymentServices100(benchmark::State &state) {
    services_file();
    std::vector<PaymentServiceRecord> v(PAYSERVICE_CAP);
    int count = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(fileMng_ReadPaymentService(v.data(), &count, PAYSERVICE_CAP));
    g_services_ns = per_call_ns(state, t0);
    if (count != PAYSERVICE_CAP) state.SkipWithError("not every service read");
    if (g_file_read_ns > 0) state.counters["ratio"] = g_services_ns / g_file_read_ns;
}
BENCHMARK(BM_ReadPaymentServices100);

int main(int argc, char **argv) {
    const bool smoke = smoke_run(argc, argv);
    // A working directory of its own under the test temporary folder.
    const char *base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : ".") + "/datafiles-bench.XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) return 1;
    const double ratio = g_file_read_ns > 0 ? g_services_ns / g_file_read_ns : 0;
    printf("payment services (100) read %.0f ns, one read of the file %.0f ns: ratio %.2f (target <= %.0f)\n",
           g_services_ns, g_file_read_ns, ratio, kServicesTarget);
    if (ratio > kServicesTarget || ratio <= 0) {
        printf(smoke ? "merchant_datafiles: target missed (not judged in a smoke run)\n"
                     : "merchant_datafiles: TARGET MISSED\n");
        if (!smoke) return 1;
    }
    return 0;
}
