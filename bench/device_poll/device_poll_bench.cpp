// The device layer's calls that waiting loops poll, against a raw clock_gettime in the same run:
//   VqTimerCheck  (a software timer: the slot's sequence lock and the platform's timer check)
//   VqMagSwiped   (the card-swipe query, nothing waiting: reads the hub's shared page)
// on a live simulated terminal. "ratio" is the cost relative to the reference (target: at most
// 5) and "allocs" the heap allocations per call (target: 0).
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include <benchmark/benchmark.h>

#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "sim/client.h"
#include "simtest/terminal.h"

#include "../common/bench_poll.h"

static void BM_VqTimerCheck(benchmark::State &state) {
    VqTimerSet(0, 36000);
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(VqTimerCheck(0));
    report(state, t0, a0);
}
BENCHMARK(BM_VqTimerCheck);

static void BM_VqMagSwiped(benchmark::State &state) {
    VqMagSwiped();  // the region is looked up once
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(VqMagSwiped());
    report(state, t0, a0);
}
BENCHMARK(BM_VqMagSwiped);

int main(int argc, char **argv) {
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
