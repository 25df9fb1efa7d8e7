// One idle pass of the event poll (EventCheck with the idle screen's slots 0, 1 and 4, no barcode
// reader, no PIN pad, no input, housekeeping not due) against a non-blocking read on an empty pty,
// in the same run. Both are measured in thread CPU time; "ratio" is the poll's cost relative to the
// read (target: at most 20) and "wall_ms" the poll's wall time per pass (the key check waits
// about 10 ms on an empty queue). Two more rows show where the pass's CPU goes: the key check
// alone, and a bare 10 ms sleep of the thread (what the key check's wait costs the kernel by itself).
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/termconfig.h"
#include "ftk/testkit.h"
#include "mdevice/vqsys.h"
#include "mcore/appstate.h"
#include "mui/events.h"
#include "qel/qel.h"
#include "sim/client.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"

namespace {

double thread_cpu_s() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double g_reference_s = 0;
int g_pty = -1;

int idle_handler(void *) { return 0; }

void BM_EmptyPtyRead(benchmark::State &state) {
    char c;
    double total = 0;
    for (auto _ : state) {
        double t0 = thread_cpu_s();
        ssize_t n = read(g_pty, &c, 1);
        double dt = thread_cpu_s() - t0;
        benchmark::DoNotOptimize(n);
        state.SetIterationTime(dt);
        total += dt;
    }
    g_reference_s = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmptyPtyRead)->UseManualTime();

void BM_IdleEventCheck(benchmark::State &state) {
    double total = 0;
    auto w0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        VqTimerSet(0, 60000);  // housekeeping not due
        double t0 = thread_cpu_s();
        EventCheck();
        double dt = thread_cpu_s() - t0;
        state.SetIterationTime(dt);
        total += dt;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count() / n;
    if (g_reference_s > 0) state.counters["ratio"] = total / n / g_reference_s;
}
// Each pass waits about 10 ms of wall time: a fixed count keeps the run short.
BENCHMARK(BM_IdleEventCheck)->UseManualTime()->Iterations(300);

// The floor under the pass: the UI library's key check alone on an empty queue (its 10 ms wait),
// as a ratio to the same read.
void BM_EmptyKeyCheck(benchmark::State &state) {
    double total = 0;
    for (auto _ : state) {
        double t0 = thread_cpu_s();
        int r = QelHasKey();
        double dt = thread_cpu_s() - t0;
        benchmark::DoNotOptimize(r);
        state.SetIterationTime(dt);
        total += dt;
    }
    if (g_reference_s > 0) state.counters["ratio"] = total / static_cast<double>(state.iterations()) / g_reference_s;
}
BENCHMARK(BM_EmptyKeyCheck)->UseManualTime()->Iterations(300);

// What the key check's wait costs by itself: one bare 10 ms sleep of the calling thread, as a
// ratio to the same read. The key check cannot be cheaper than this.
void BM_BareSleep(benchmark::State &state) {
    double total = 0;
    for (auto _ : state) {
        double t0 = thread_cpu_s();
        usleep(10000);
        double dt = thread_cpu_s() - t0;
        state.SetIterationTime(dt);
        total += dt;
    }
    if (g_reference_s > 0) state.counters["ratio"] = total / static_cast<double>(state.iterations()) / g_reference_s;
}
BENCHMARK(BM_BareSleep)->UseManualTime()->Iterations(300);

}  // namespace

int main(int argc, char **argv) {
    simtest::Terminal term;
    term.use_here();
    if (!sim::shm()) {
        fprintf(stderr, "bench: no hub\n");
        return 1;
    }
    int slave = -1;
    if (openpty(&g_pty, &slave, nullptr, nullptr, nullptr) != 0) return 1;
    fcntl(g_pty, F_SETFL, fcntl(g_pty, F_GETFL) | O_NONBLOCK);

    log_close_all();
    term.ctl("screen model keypad320 32");
    ftktest::install_fonts(term);
    std::vector<std::string> args = {"FB=/dev/fb", "INPUT=/dev/keypad"};
    std::vector<char *> qargv;
    for (auto &a : args) qargv.push_back(a.data());
    qargv.push_back(nullptr);
    if (QelOpen(static_cast<int>(args.size()), qargv.data()) != 0) return 1;
    for (int e : {EVT_KEY, EVT_CARD, EVT_BARCODE}) RegisterEvent(e, idle_handler, 0);
    IsInIdle = 1;
    PosState = 2;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QelClose();
    close(slave);
    close(g_pty);
    return 0;
}
