// "installer aip" of a 20 MB package of a few hundred files, signature check and private copy
// included, against "bsdtar -xf" of the same archive into the same file system, in the same run.
// The "ratio" counter is the installer's time / bsdtar's (fastest of five runs each); the target
// is at most 4.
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
std::string g_zip;  // the archive (host path)
// Fastest time of each tool in nanoseconds, under "bsdtar" and "installer". A key is there only
// once its benchmark has run, so readers test count() first: operator[] would insert a 0.
std::map<std::string, double> g_ns;
bool g_smoke = false;
// Numbers the reference directories and is never reset, so each extraction gets its own name even
// if the benchmark function is entered again.
int g_round = 0;

// The shortest of the runs: the machine's other work only ever adds time.
double fastest_ns(std::chrono::nanoseconds best) {
    return double(best.count());
}

// SkipWithError stops further iterations but does not leave the caller's loop body, so the
// clean-up after a failed command still runs.
void run_or_fail(benchmark::State &state, const std::vector<std::string> &argv) {
    auto r = g_term->run(argv);
    if (r.status != 0) state.SkipWithError((argv[0] + ": " + r.err).c_str());
}

void BM_Bsdtar(benchmark::State &state) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (auto _ : state) {
        std::string dir = g_term->path("/data/ref" + std::to_string(g_round++));
        fs::create_directories(dir);
        // The clock starts after the directory is made and is read before it is removed, so the
        // ratio covers the extraction alone. The library's own table times the whole loop body.
        auto t0 = std::chrono::steady_clock::now();
        run_or_fail(state, {"/usr/bin/bsdtar", "-xf", g_zip, "-C", dir});
        best = std::min(best, std::chrono::nanoseconds(std::chrono::steady_clock::now() - t0));
        fs::remove_all(dir);
    }
    g_ns["bsdtar"] = fastest_ns(best);
}
BENCHMARK(BM_Bsdtar)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InstallerAip(benchmark::State &state) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        run_or_fail(state, {simtest::bin("installer"), "aip", "/data/bench.aip"});
        best = std::min(best, std::chrono::nanoseconds(std::chrono::steady_clock::now() - t0));
        // Uninstalling outside the measured span lets the next iteration install afresh instead of
        // over an existing copy.
        run_or_fail(state, {simtest::bin("installer"), "uaip", "Bench"});
    }
    g_ns["installer"] = fastest_ns(best);
    // Benchmarks run in the order they are registered, so the reference figure is normally there
    // by now; a filter can leave it out.
    if (g_ns.count("bsdtar")) state.counters["ratio"] = g_ns["installer"] / g_ns["bsdtar"];
}
BENCHMARK(BM_InstallerAip)->Unit(benchmark::kMillisecond)->Iterations(5);

// Must see argv before benchmark::Initialize, which removes the flags it recognises. The prefix is
// 21 characters long, so "--benchmark_min_time=0.01" gives 0.01 and a smoke run, while 0.5 does
// not.
bool smoke_run(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (!strncmp(argv[i], "--benchmark_min_time=", 21)) return atof(argv[i] + 21) < 0.1;
    return false;
}

// The package: 300 files of about 68 KB (20 MB), or 30 for a smoke run.
bool make_package() {
    std::string tree = g_term->path("/build/pkg");
    fs::create_directories(tree + "/bin");
    std::ofstream(tree + "/appinfo") << "[app]\nid = Bench\nbin = bin/bench\nversion = 1\n";
    int files = g_smoke ? 30 : 300;
    // The fixed seed makes the same bytes in every run. It carries on from file to file, so the
    // contents differ, and such noise hardly compresses: 300 x 69,632 bytes stay near 20 MB in the
    // archive.
    uint32_t x = 0x12345678;
    std::string buf(68 * 1024, 0);
    for (int i = 0; i < files; ++i) {
        std::string dir = tree + "/lib/d" + std::to_string(i % 10);
        fs::create_directories(dir);
        for (auto &c : buf) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary) << buf;
    }
    auto sign = [&](int cls, const std::string &in, const std::string &out) {
        return g_term
                   ->run({simtest::bin("sim-sign"), "--class", std::to_string(cls), "append", in,
                          out})
                   .status == 0;
    };
    g_zip = g_term->path("/build/bench.zip");
    // The order matters: the program is signed before it is zipped, then the archive is signed as
    // a whole. g_zip itself stays a plain zip for bsdtar.
    return sign(2, "/bin/true", tree + "/bin/bench") &&
           g_term->run({"/bin/sh", "-c", "cd " + tree + " && zip -qr " + g_zip + " ."}).status ==
               0 &&
           sign(2, g_zip, g_term->path("/data/bench.aip"));
}

}  // namespace

int main(int argc, char **argv) {
    g_smoke = smoke_run(argc, argv);
    simtest::Terminal term;
    g_term = &term;
    // Opens the terminal's root and its parents to other users, stopping before /tmp or /, whose
    // modes stay as they are.
    for (fs::path p = term.root(); p != "/" && p != "/tmp"; p = p.parent_path())
        chmod(p.c_str(), 0755);
    fs::create_directories(term.path("/data/app"));
    fs::create_directories(term.path("/tmp"));
    // A separate chmod is needed because the umask limits the mode of a newly created directory.
    chmod(term.path("/tmp").c_str(), 01777);
    if (!make_package()) {
        fprintf(stderr, "cannot build the package\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With either benchmark filtered out there is no ratio to judge, and the run counts as a
    // success.
    if (!g_ns.count("installer") || !g_ns.count("bsdtar")) return 0;
    double r = g_ns["installer"] / g_ns["bsdtar"];
    bool ok = g_smoke || r <= 4.0;
    printf("installer aip %.1f ms, bsdtar -xf %.1f ms: ratio %.2f (target <= 4.0)%s\n",
           g_ns["installer"] / 1e6, g_ns["bsdtar"] / 1e6, r,
           g_smoke ? " [smoke run: not checked]" : ok ? "" : "  MISSED");
    return ok ? 0 : 1;
}
