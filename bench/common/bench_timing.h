// Timing shared by the benchmarks: a clock, the smoke-run switch, and the median time per call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

// Seconds on the monotonic clock.
inline double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when the command line asks for the CTest smoke run ("--benchmark_min_time=..."): short
// samples, targets not enforced.
inline bool smoke_run(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--benchmark_min_time", 20) == 0) return true;
    return false;
}

// Median seconds per call of fn over `reps` repetitions, each a run of calls taking at least
// `min_s` seconds.
inline double median_seconds_per_call(const std::function<void()> &fn, int reps, double min_s) {
    size_t iters = 1;
    for (;;) {
        double t0 = now_s();
        for (size_t i = 0; i < iters; ++i)
            fn();
        double t = now_s() - t0;
        if (t >= min_s) break;
        double f = t > 0 ? min_s / t * 1.2 : 100.0;
        iters = static_cast<size_t>(static_cast<double>(iters) * std::min(std::max(f, 2.0), 100.0));
    }
    std::vector<double> v;
    for (int r = 0; r < reps; ++r) {
        double t0 = now_s();
        for (size_t i = 0; i < iters; ++i)
            fn();
        v.push_back((now_s() - t0) / static_cast<double>(iters));
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
