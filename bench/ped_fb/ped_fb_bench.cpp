// The framebuffer-to-RGBA conversion of the PED screen (the pixel loop of FrambufferToRgba) on a
// 480x800 framebuffer at 16 and 32 bits a pixel, against a memcpy of the source bytes measured in
// the same run. The "ratio" counter is the cost relative to that memcpy; target: at most 4 (the
// touch PIN service converts the whole framebuffer on every polling round).
#include <string.h>

#include <chrono>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ped_core/ped_screen.h"

namespace {

constexpr int kW = 480, kH = 800;
std::map<int, double> g_memcpy_ns;

double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

std::vector<uint8_t> source(int bpp) {
    std::vector<uint8_t> fb(static_cast<size_t>(kW) * kH * (bpp / 8));
    for (size_t i = 0; i < fb.size(); i++) fb[i] = static_cast<uint8_t>(i * 31 + 7);
    return fb;
}

void BM_MemcpySource(benchmark::State &state) {
    int bpp = static_cast<int>(state.range(0));
    std::vector<uint8_t> src = source(bpp), dst(src.size());
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    g_memcpy_ns[bpp] = per_call_ns(state, t0);
}
BENCHMARK(BM_MemcpySource)->Arg(16)->Arg(32);

void BM_FbToRgba(benchmark::State &state) {
    int bpp = static_cast<int>(state.range(0));
    std::vector<uint8_t> src = source(bpp), out(static_cast<size_t>(kW) * kH * 4);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PedFbToRgba(src.data(), kW, kH, bpp, out.data());
        benchmark::ClobberMemory();
    }
    double ns = per_call_ns(state, t0);
    if (g_memcpy_ns[bpp] > 0) state.counters["ratio"] = ns / g_memcpy_ns[bpp];
}
BENCHMARK(BM_FbToRgba)->Arg(16)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
