// A full repaint of a 480 x 800 mirror canvas onto the 32-bit framebuffer, and a full-size
// ftk_mirror_capture, each against a memcpy of 480*800*4 bytes in the same run. The "ratio"
// counters are the costs relative to that memcpy (target: at most 3 each).
//
// The bench makes a private root with a touch480 screen at 32 bpp; no hub is needed.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ftk/sim_screen.h"
#include "qel/ftk_mirror.h"
#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

constexpr int kW = 480, kH = 800;
double g_reference_ns = 0;
FtkWidget *g_win = nullptr, *g_mirror = nullptr;

double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

void BM_Memcpy(benchmark::State &state) {
    std::vector<uint8_t> a((size_t)kW * kH * 4, 1), b((size_t)kW * kH * 4);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    g_reference_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_Memcpy);

void BM_MirrorRepaint(benchmark::State &state) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ftk_widget_invalidate(g_mirror);
        ftk_main_loop_iterate(0);
    }
    double ns = per_call_ns(state, t0);
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}
BENCHMARK(BM_MirrorRepaint);

void BM_MirrorCapture(benchmark::State &state) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FtkBitmap *b = ftk_mirror_capture(g_mirror, 0, 0, kW, kH);
        benchmark::DoNotOptimize(b);
        ftk_bitmap_unref(b);
    }
    double ns = per_call_ns(state, t0);
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}
BENCHMARK(BM_MirrorCapture);

}  // namespace

int main(int argc, char **argv) {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mirrorbench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return 1;
    std::string root = buf.data();
    setenv("TERMINAL_ROOT", root.c_str(), 1);
    term_root_reload();
    sim::client_reset();
    simscreen::Model m;
    simscreen::model_by_name("touch480", 32, &m);
    std::string err;
    if (!simscreen::set_model(root, m, &err)) return 1;
    ftk_set_display(ftk_display_fb_create("/dev/fb"));
    g_win = ftk_app_window_create();
    g_mirror = ftk_mirror_create(g_win, 0, 0, kW, kH, kW, kH);
    ftk_widget_show_all(g_win, 1);
    ftk_mirror_draw_rect(g_mirror, 10, 10, 200, 300, 0xff336699u, 1, 1);
    ftk_main_loop_iterate(0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ftk_widget_destroy(g_win);
    ftk_deinit();
    std::filesystem::remove_all(root);
    return 0;
}
