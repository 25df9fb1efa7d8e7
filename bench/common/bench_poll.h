// Shared by the poll benchmarks (Google Benchmark): heap allocations counted per call, the raw
// clock_gettime reference run first, and the "ratio" and "allocs" counters. Include it from the
// benchmark's one source file only: it replaces malloc for the whole program.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include <benchmark/benchmark.h>

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t);
inline std::atomic<long> g_allocs{0};
extern "C" void *malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
#define COUNTING_ALLOCS 1
#endif

// Heap allocations so far (0 where the build cannot count them).
inline long allocs() {
#ifdef COUNTING_ALLOCS
    return g_allocs.load();
#else
    return 0;
#endif
}

// Nanoseconds per call of the reference, set by BM_RawClockGettime.
inline double g_reference_ns = 0;

inline double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() /
           static_cast<double>(state.iterations());
}

// The counters of a measured loop that began at t0 with a0 allocations done.
inline void report(benchmark::State &state, std::chrono::steady_clock::time_point t0, long a0) {
    double ns = per_call_ns(state, t0);
    state.counters["allocs"] =
        static_cast<double>(allocs() - a0) / static_cast<double>(state.iterations());
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}

// The reference: registered first, so it runs before the calls measured against it.
inline void BM_RawClockGettime(benchmark::State &state) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
    g_reference_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_RawClockGettime);
