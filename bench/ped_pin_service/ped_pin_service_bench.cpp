// One polling round's background redraw of the touch PIN-entry service on a 480 x 800 screen at
// 32 bits a pixel: the copy of the application's frame buffer, its conversion to a picture, the
// picture loaded as an image and drawn above the soft keypad (type 2: 480 x 472), against a memcpy
// of the frame buffer's bytes measured in the same run. The "ratio" counter is the cost relative to
// that memcpy; target: at most 10 (the service redraws every 100 ms while an entry runs).
// The bench makes a private root with the screen model; no hub is needed.
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../common/bench_private_root.h"
#include "ftk/sim_screen.h"
#include "ped_api/gped.h"
#include "qel/qel.h"

namespace {

constexpr int kW = 480, kH = 800, kBpp = 32;
constexpr size_t kFbBytes = (size_t)kW * kH * kBpp / 8;
constexpr int kShownRows = kH - 328;  // above the type-2 keypad
constexpr size_t kShownBytes = (size_t)kW * kShownRows * kBpp / 8;
std::string g_root;
double g_memcpy_ns = 0;

double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

// The application's frame buffer: an opaque pattern.
std::vector<uint8_t> app_fb() {
    std::vector<uint8_t> fb(kFbBytes);
    for (size_t i = 0; i < fb.size(); i++) fb[i] = static_cast<uint8_t>(i * 31 + 7);
    return fb;
}

void BM_MemcpyFrameBuffer(benchmark::State &state) {
    std::vector<uint8_t> src = app_fb(), dst(src.size());
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    g_memcpy_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_MemcpyFrameBuffer);

void BM_BackgroundRedraw(benchmark::State &state) {
    simscreen::Model m;
    std::string err;
    if (!simscreen::model_by_name("480x800", kBpp, &m) || !simscreen::set_model(g_root, m, &err))
        return state.SkipWithError("screen model");
    static char a0[] = "FB=/dev/fb", a1[] = "INPUT=NULL";
    static char *args[] = {a0, a1, nullptr};
    if (QelOpen(2, args) != 0) return state.SkipWithError("open");
    QelCanvas *canvas = QelRootCanvas();
    const int rect[4] = {0, 0, kW, kShownRows};
    std::vector<uint8_t> fb = app_fb(), copy(fb.size());
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(copy.data(), fb.data(), kShownBytes);  // the service copies the rows that show
        if (GPedDrawBackground(canvas, copy.data(), kW, kH, kBpp, rect, 0) != 0) {
            state.SkipWithError("GPedDrawBackground");
            break;
        }
        benchmark::ClobberMemory();
    }
    const double ns = per_call_ns(state, t0);
    if (g_memcpy_ns > 0) state.counters["ratio"] = ns / g_memcpy_ns;
    QelClose();
}
BENCHMARK(BM_BackgroundRedraw);

}  // namespace

int main(int argc, char **argv) {
    BenchPrivateRoot root("pinservicebench");
    if (root.path.empty()) return 1;
    g_root = root.path;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
