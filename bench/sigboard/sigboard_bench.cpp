// The signature board on the "touch 480" model, draw log off, a 480x300 board.
//  - BM_Memcpy: the reference, a memcpy of the whole board bitmap (480 x 300 x 4 bytes).
//  - BM_SmoothMove: one move event that draws a 10-pixel smooth segment; "ratio" is its time
//    against the reference (target: at most 1: only the dirty rectangle is drawn, updated and
//    captured).
//  - BM_ThreeFingerScript: a 76,800-point script of three fingers; "max_event_us" is the longest
//    time one event took, "events" the events replayed.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ftk/testkit.h"
#include "qel/ftk_mirror.h"
#include "qel/ftk_sigboard.h"

namespace {

constexpr int kW = 480, kH = 300, kTop = 100;
double g_memcpy_ns = 0;

struct Board {
    ftktest::Screen s{"touch480", 32};
    FtkWidget *mir = nullptr, *board = nullptr;
    Board() {
        mir = ftk_mirror_create(s.win, 0, 0, ftk_screen_width(), ftk_screen_height(), 0, 0);
        ftk_widget_show(mir, 1);
        board = ftk_sigboard_create(mir, 0, kTop, kW, kH);
        ftk_widget_show(board, 1);
        FtkSigBoardStat st{};
        st.look.bg_color = 0xffffffffu;
        st.pen_width = 4;
        ftk_sigboard_set_stat(board, &st);
        s.settle();
    }
    void send(int type, int slot, int x, int y) {
        FtkEvent e{};
        e.type = type;
        e.u.mt = {slot, 0, (uint16_t)x, (uint16_t)y};
        ftk_wnd_manager_dispatch_event(&e);
    }
};

void BM_Memcpy(benchmark::State &state) {
    std::vector<uint32_t> a((size_t)kW * kH, 0xffffffffu), b((size_t)kW * kH);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    g_memcpy_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                  (double)state.iterations();
}
BENCHMARK(BM_Memcpy);

void BM_SmoothMove(benchmark::State &state) {
    Board b;
    b.send(FTK_EVT_MT_DOWN_MOVED, 0, 100, 200);
    int i = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int x = 100 + (i & 1) * 10;
        b.send(FTK_EVT_MT_DOWN_MOVED, 0, x, 200 + (i / 2) % 150);
        i++;
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                (double)state.iterations();
    state.counters["move_ns"] = ns;
    state.counters["memcpy_ns"] = g_memcpy_ns;
    state.counters["ratio"] = g_memcpy_ns > 0 ? ns / g_memcpy_ns : 0;
}
BENCHMARK(BM_SmoothMove);

void BM_ThreeFingerScript(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Board>();
        state.ResumeTiming();
        double worst = 0;
        int events = 0, stored = 0;
        for (int stroke = 0; stored < FTK_SIGBOARD_MAX_POINTS; stroke++) {
            // three fingers, each a 50-point stroke, moving together
            for (int k = 0; k < 50; k++)
                for (int slot = 0; slot < 3; slot++) {
                    int x = 20 + slot * 150 + (k * 2 + stroke * 7) % 120, y = kTop + 20 + (stroke * 13 + k * 3) % 260;
                    auto t0 = std::chrono::steady_clock::now();
                    b->send(FTK_EVT_MT_DOWN_MOVED, slot, x, y);
                    worst = std::max(worst, std::chrono::duration<double, std::micro>(
                                                std::chrono::steady_clock::now() - t0).count());
                    events++;
                }
            for (int slot = 0; slot < 3; slot++) b->send(FTK_EVT_MT_LIFTED, slot, 0, 0);
            events += 3;
            stored = ftk_sigboard_get_signcount(b->board);
        }
        state.counters["max_event_us"] = worst;
        state.counters["events"] = events;
        state.PauseTiming();
        b.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThreeFingerScript)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
