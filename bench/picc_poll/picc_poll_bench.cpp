// The contactless polls of the idle screen, with no card in the field, against a raw
// clock_gettime in the same run:
//   VqPiccDetect('m')                        (the stored-value card poll)
//   OsPiccResetCarrier + VqPiccDetect('B')   (the phone-token poll)
// on a live simulated terminal: both are answered from the hub's shared page. "ratio" is the
// cost relative to the reference (target: at most 10) and "allocs" the heap allocations per call
// (target: 0).
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include <benchmark/benchmark.h>

#include "korva.h"
#include "mdevice/vqpicc.h"
#include "sim/client.h"
#include "simtest/terminal.h"

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t);
static std::atomic<long> g_allocs{0};
extern "C" void *malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
#define COUNTING_ALLOCS 1
#endif

static long allocs() {
#ifdef COUNTING_ALLOCS
    return g_allocs.load();
#else
    return 0;
#endif
}

static double g_reference_ns = 0;

static double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() /
           static_cast<double>(state.iterations());
}

static void report(benchmark::State &state, std::chrono::steady_clock::time_point t0, long a0) {
    double ns = per_call_ns(state, t0);
    state.counters["allocs"] =
        static_cast<double>(allocs() - a0) / static_cast<double>(state.iterations());
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}

static void BM_RawClockGettime(benchmark::State &state) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
    g_reference_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_RawClockGettime);

static void BM_DetectStoredValueCard(benchmark::State &state) {
    uint8_t type = 0, serial[12], info[300];
    VqPiccDetect('m', &type, serial, nullptr, info);  // the region is looked up once
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(VqPiccDetect('m', &type, serial, nullptr, info));
    report(state, t0, a0);
    if (info[0] != 2) state.SkipWithError("a card answered");
}
BENCHMARK(BM_DetectStoredValueCard);

static void BM_ResetCarrierAndDetectPhone(benchmark::State &state) {
    uint8_t type = 0, serial[12], info[300];
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        OsPiccResetCarrier();
        benchmark::DoNotOptimize(VqPiccDetect('B', &type, serial, nullptr, info));
    }
    report(state, t0, a0);
    if (info[0] != 2) state.SkipWithError("a card answered");
}
BENCHMARK(BM_ResetCarrierAndDetectPhone);

int main(int argc, char **argv) {
    simtest::Terminal term;
    term.use_here();
    if (!sim::shm() || VqPiccOpen() != 0) {
        fprintf(stderr, "bench: no hub\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
