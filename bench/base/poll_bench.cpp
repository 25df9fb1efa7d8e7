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

#include "../common/bench_poll.h"

static void BM_OsTimerCheck(benchmark::State &state) {
    ST_TIMER t;
    OsTimerSet(&t, 3600000);
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(OsTimerCheck(&t));
    report(state, t0, a0);
}
BENCHMARK(BM_OsTimerCheck);

static void BM_OsPmGetEvent(benchmark::State &state) {
    OsPmGetEvent(0);
    long a0 = allocs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(OsPmGetEvent(0));
    report(state, t0, a0);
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
