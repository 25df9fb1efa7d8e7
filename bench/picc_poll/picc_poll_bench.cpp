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

#include "../common/bench_poll.h"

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
