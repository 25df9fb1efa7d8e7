// Pixel-buffer conversions of the UI library on an opaque 480 x 800 image, each against a memcpy
// of the same number of bytes (the bytes the call writes) measured in the same run. The "ratio"
// counters are the costs relative to that memcpy; target: at most 8 each.
//   QelImgToRgba; QelImgToFrameBuffer on the 16- and 32-bit models; QelFrameBufferToImg on both
//   (it also allocates the new image and frees it).
// The bench makes a private root with the touch480 screen; no hub is needed.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../common/bench_private_root.h"
#include "ftk/sim_screen.h"
#include "qel/qel.h"

namespace {

constexpr int kW = 480, kH = 800;
constexpr size_t kPixels = (size_t)kW * kH;
std::string g_root;
int g_bpp = 0;
QelImg *g_img = nullptr;
std::map<size_t, double> g_memcpy_ns;  // bytes -> ns a copy

double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

void ratio(benchmark::State &state, double ns, size_t bytes) {
    auto it = g_memcpy_ns.find(bytes);
    if (it != g_memcpy_ns.end() && it->second > 0) state.counters["ratio"] = ns / it->second;
}

// The library open on the touch480 model at bpp, with the opaque test image.
bool use_model(int bpp) {
    if (g_bpp == bpp) return true;
    if (g_img) QelImgFree(g_img);
    g_img = nullptr;
    QelClose();
    simscreen::Model m;
    simscreen::model_by_name("touch480", bpp, &m);
    std::string err;
    if (!simscreen::set_model(g_root, m, &err)) return false;
    static char a0[] = "FB=/dev/fb", a1[] = "INPUT=NULL";
    static char *args[] = {a0, a1, nullptr};
    if (QelOpen(2, args) != 0) return false;
    std::vector<uint8_t> rgba(kPixels * 4);
    for (size_t i = 0; i < kPixels; i++) {
        rgba[4 * i] = (uint8_t)i, rgba[4 * i + 1] = (uint8_t)(i >> 8), rgba[4 * i + 2] = (uint8_t)(i >> 16);
        rgba[4 * i + 3] = 0xff;
    }
    g_img = QelRgbaToImg(rgba.data(), (int)rgba.size(), kW, kH);
    g_bpp = bpp;
    return g_img != nullptr;
}

void BM_Memcpy(benchmark::State &state) {
    size_t bytes = kPixels * (size_t)state.range(0);
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    g_memcpy_ns[bytes] = per_call_ns(state, t0);
}
BENCHMARK(BM_Memcpy)->Arg(2)->Arg(4);

void BM_ImgToRgba(benchmark::State &state) {
    if (!use_model(32)) return state.SkipWithError("open");
    std::vector<uint8_t> out(kPixels * 4);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (QelImgToRgba(g_img, out.data()) != 0) state.SkipWithError("QelImgToRgba");
        benchmark::ClobberMemory();
    }
    ratio(state, per_call_ns(state, t0), out.size());
}
BENCHMARK(BM_ImgToRgba);

void BM_ImgToFrameBuffer(benchmark::State &state) {
    int bpp = (int)state.range(0);
    if (!use_model(bpp)) return state.SkipWithError("open");
    std::vector<uint8_t> out(kPixels * (size_t)bpp / 8);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (QelImgToFrameBuffer(g_img, out.data(), (int)out.size()) != (int)out.size())
            state.SkipWithError("QelImgToFrameBuffer");
        benchmark::ClobberMemory();
    }
    ratio(state, per_call_ns(state, t0), out.size());
}
BENCHMARK(BM_ImgToFrameBuffer)->Arg(16)->Arg(32);

void BM_FrameBufferToImg(benchmark::State &state) {
    int bpp = (int)state.range(0);
    if (!use_model(bpp)) return state.SkipWithError("open");
    std::vector<uint8_t> fb(kPixels * (size_t)bpp / 8);
    QelImgToFrameBuffer(g_img, fb.data(), (int)fb.size());
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QelImg *img = QelFrameBufferToImg(fb.data(), (int)fb.size(), kW, kH);
        if (!img) state.SkipWithError("QelFrameBufferToImg");
        benchmark::DoNotOptimize(img);
        QelImgFree(img);
    }
    ratio(state, per_call_ns(state, t0), kPixels * 4);  // it writes a 32-bit bitmap
}
BENCHMARK(BM_FrameBufferToImg)->Arg(16)->Arg(32);

}  // namespace

int main(int argc, char **argv) {
    BenchPrivateRoot root("qelimgbench");
    if (root.path.empty()) return 1;
    g_root = root.path;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_img) QelImgFree(g_img);
    QelClose();
    return 0;
}
