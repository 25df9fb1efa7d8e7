// One 500 ms OsWlPortRecv on a silent module line, on a terminal whose clock runs in real time:
// the process's CPU time (getrusage, user + system) against the receive's wall time in the same
// run. "cpu_ratio" is that share (target: at most 0.05; a receive that read the line again and
// again without waiting would take a whole core, 1.0).
#include <stdio.h>
#include <sys/resource.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "atmodem/atmodem.h"
#include "mdevice/vqwlport.h"
#include "sim/client.h"
#include "simtest/terminal.h"

namespace {

double cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_SilentReceive500ms(benchmark::State &state) {
    double cpu = 0, wall = 0;
    char buf[256];
    for (auto _ : state) {
        double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(OsWlPortRecv(buf, 255, 500));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - c0;
    }
    state.counters["cpu_ratio"] = wall > 0 ? cpu / wall : 0;
    state.counters["wall_ms"] = wall * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SilentReceive500ms)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    simtest::Terminal term;
    term.use_here();
    term.ctl("time real");
    atmodem::Modem modem;
    modem.all_silent = true;
    if (!modem.start() || OsWlPortOpen("115200,8,n,1") != 0) {
        fprintf(stderr, "bench: no module line\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    OsWlPortClose();
    modem.stop();
    return 0;
}
