// "installer firmware-kernel" of a 4 MiB image onto a file-backed 8 MiB "kernel" partition that
// held a longer image before (its stale blocks are read and cleaned), against "dd" of the same
// bytes into the same image file (flushed to storage as the installer flushes), in the same run.
// The "ratio" counter is the installer's time / dd's (fastest of five runs each); the target is
// at most 4.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "simtest/terminal.h"

namespace {

namespace fs = std::filesystem;

simtest::Terminal *g_term = nullptr;
std::string g_image;      // the signed image (host path)
std::string g_partition;  // the partition's image file
std::string g_old;        // what the partition held before each run
std::map<std::string, double> g_ns;
bool g_smoke = false;

void run_or_fail(benchmark::State &state, const std::vector<std::string> &argv) {
    auto r = g_term->run(argv);
    if (r.status != 0) state.SkipWithError((argv[0] + ": " + r.err).c_str());
}

void prime() {
    std::fstream f(g_partition, std::ios::in | std::ios::out | std::ios::binary);
    f.write(g_old.data(), std::streamsize(g_old.size()));
}

void BM_Dd(benchmark::State &state) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (auto _ : state) {
        state.PauseTiming();
        prime();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        run_or_fail(state, {"/bin/dd", "if=" + g_image, "of=" + g_partition, "bs=128k",
                            "conv=notrunc,fsync", "status=none"});
        best = std::min(best, std::chrono::nanoseconds(std::chrono::steady_clock::now() - t0));
    }
    g_ns["dd"] = double(best.count());
}
BENCHMARK(BM_Dd)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InstallerFirmwareKernel(benchmark::State &state) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (auto _ : state) {
        state.PauseTiming();
        prime();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        run_or_fail(state, {simtest::bin("installer"), "firmware-kernel", "/data/kernel_2.1.45.img"});
        best = std::min(best, std::chrono::nanoseconds(std::chrono::steady_clock::now() - t0));
    }
    g_ns["installer"] = double(best.count());
    if (g_ns.count("dd")) state.counters["ratio"] = g_ns["installer"] / g_ns["dd"];
}
BENCHMARK(BM_InstallerFirmwareKernel)->Unit(benchmark::kMillisecond)->Iterations(5);

bool smoke_run(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (!strncmp(argv[i], "--benchmark_min_time=", 21)) return atof(argv[i] + 21) < 0.1;
    return false;
}

// A 4 MiB legacy image (1 MiB for a smoke run) signed with class 0, on an 8 MiB partition that
// held a 5 MiB image.
bool prepare() {
    const size_t size = (g_smoke ? 1u : 4u) << 20;
    g_term->ctl("mtd table kernel:800000:20000 ramdisk:200000:20000 boot:200000:20000");
    std::string img = g_term->ctl("mtd image kernel");
    g_partition = img.substr(0, img.find_last_not_of("\n") + 1);
    std::string raw = g_term->path("/build/kernel.raw");
    fs::create_directories(g_term->path("/build"));
    fs::create_directories(g_term->path("/startup"));
    std::ofstream(g_term->path("/startup/sys_version")) << "V2.1.30\n";
    std::string head(64, '\0');
    head[0] = '\x27', head[1] = '\x05', head[2] = '\x19', head[3] = '\x56';
    memcpy(&head[32], "Linux-2.1.45", 12);
    std::string body(size - 64 - 284, '\0');
    uint32_t x = 0x2468ACE0;
    for (auto &c : body) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    std::ofstream(raw, std::ios::binary) << head << body;
    g_image = g_term->path("/data/kernel_2.1.45.img");
    fs::create_directories(g_term->path("/data"));
    g_old.assign(5u << 20, '\x5A');
    return g_term->run({simtest::bin("sim-sign"), "--class", "0", "append", raw, g_image}).status == 0;
}

}  // namespace

int main(int argc, char **argv) {
    g_smoke = smoke_run(argc, argv);
    simtest::Terminal term;
    g_term = &term;
    if (!prepare()) {
        fprintf(stderr, "cannot build the image\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_ns.count("installer") || !g_ns.count("dd")) return 0;
    double r = g_ns["installer"] / g_ns["dd"];
    bool ok = g_smoke || r <= 4.0;
    printf("installer firmware-kernel %.1f ms, dd %.1f ms: ratio %.2f (target <= 4.0)%s\n",
           g_ns["installer"] / 1e6, g_ns["dd"] / 1e6, r,
           g_smoke ? " [smoke run: not checked]" : ok ? "" : "  MISSED");
    return ok ? 0 : 1;
}
