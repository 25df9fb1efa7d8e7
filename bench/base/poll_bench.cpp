// The calls that programs poll in tight loops, against a raw clock_gettime:
//   OsTimerCheck  (a timer check)
//   OsPmGetEvent  (an event poll: reads the hub's shared page)
// run on a live simulated terminal. The "ratio" counter is the cost relative to the reference
// and "allocs" the heap allocations per call (counted where the build allows it).
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "korva.h"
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

static void BM_OsTimerCheck(benchmark::State &state) {
    ST_TIMER t;
    OsTimerSet(&t, 3600000);
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(OsTimerCheck(&t));
    double ns = per_call_ns(state, t0);
    state.counters["allocs"] =
        static_cast<double>(allocs() - a0) / static_cast<double>(state.iterations());
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}
BENCHMARK(BM_OsTimerCheck);

static void BM_OsPmGetEvent(benchmark::State &state) {
    OsPmGetEvent(0);
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(OsPmGetEvent(0));
    double ns = per_call_ns(state, t0);
    state.counters["allocs"] =
        static_cast<double>(allocs() - a0) / static_cast<double>(state.iterations());
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}
BENCHMARK(BM_OsPmGetEvent);

int main(int argc, char **argv) {
    // A terminal of its own, with a hub, so the calls take the path they take on a live terminal.
    simtest::Terminal term;
    term.use_here();
    if (!sim::shm()) {
        fprintf(stderr, "bench: no hub\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
