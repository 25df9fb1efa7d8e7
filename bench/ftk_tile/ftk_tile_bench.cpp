// Tiled background pictures: a 1 x 1 picture tiled over 65,535 x 65,535 against the same over the
// canvas's own 480 x 800, and against a full-canvas rectangle fill, all in the same run. Only the
// visible part is tiled, so the "ratio" counter of the huge draw (against the canvas-sized one)
// stays near 1 (target: at most 2); "fill_ratio" shows both against the plain fill.
#include <chrono>

#include <benchmark/benchmark.h>

#include "ftk/ftk.h"

namespace {

constexpr int kW = 480, kH = 800;
double g_canvas_ns = 0, g_fill_ns = 0;

struct Canvas {
    FtkCanvas *c = ftk_canvas_create(kW, kH, 0xff000000u);
    FtkBitmap *dot = ftk_bitmap_create(1, 1, 0xff808080u);
    ~Canvas() {
        ftk_bitmap_unref(dot);
        ftk_canvas_destroy(c);
    }
};

double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

void BM_Fill(benchmark::State &state) {
    Canvas k;
    FtkGc gc = *ftk_canvas_get_gc(k.c);
    gc.fg = 0xff808080u;
    ftk_canvas_set_gc(k.c, &gc);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) ftk_canvas_draw_rect(k.c, 0, 0, kW, kH, 0, 1);
    g_fill_ns = per_call_ns(state, t0);
}
BENCHMARK(BM_Fill);

void BM_TileCanvasSize(benchmark::State &state) {
    Canvas k;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) ftk_canvas_draw_bg_image(k.c, k.dot, FTK_BG_TILE, 0, 0, kW, kH);
    g_canvas_ns = per_call_ns(state, t0);
    if (g_fill_ns > 0) state.counters["fill_ratio"] = g_canvas_ns / g_fill_ns;
}
BENCHMARK(BM_TileCanvasSize);

void BM_TileHuge(benchmark::State &state) {
    Canvas k;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) ftk_canvas_draw_bg_image(k.c, k.dot, FTK_BG_TILE, 0, 0, 65535, 65535);
    double ns = per_call_ns(state, t0);
    if (g_canvas_ns > 0) state.counters["ratio"] = ns / g_canvas_ns;
    if (g_fill_ns > 0) state.counters["fill_ratio"] = ns / g_fill_ns;
}
BENCHMARK(BM_TileHuge);

}  // namespace

BENCHMARK_MAIN();
