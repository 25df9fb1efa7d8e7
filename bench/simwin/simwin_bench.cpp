// The cost of showing one full frame in the live window against a memcpy of the same framebuffer,
// in the same run. BM_ShowFrame: the upload into the window's streaming texture as simwin does it
// (each pixel widened to ARGB8888 straight into the locked texture); target: "ratio" at most 4.
// BM_ShowAndDraw adds the renderer's copy of the texture into the window's pixels, for the whole
// picture.
#include <SDL.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "simwin/frame.h"

namespace {

std::map<long, double> g_copy_ns;  // by framebuffer bytes

double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

std::vector<uint8_t> frame(long bytes) {
    std::vector<uint8_t> fb((size_t)bytes);
    for (size_t i = 0; i < fb.size(); i++) fb[i] = (uint8_t)(i * 131 + (i >> 7));
    return fb;
}

// args: width, height, bpp
void BM_Memcpy(benchmark::State &state) {
    long bytes = state.range(0) * state.range(1) * state.range(2) / 8;
    std::vector<uint8_t> fb = frame(bytes), dst((size_t)bytes);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(dst.data(), fb.data(), (size_t)bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    g_copy_ns[bytes] = per_call_ns(state, t0);
}

void show_frame(benchmark::State &state, bool draw) {
    int w = (int)state.range(0), h = (int)state.range(1), bpp = (int)state.range(2);
    long bytes = (long)w * h * bpp / 8;
    std::vector<uint8_t> fb = frame(bytes);
    SDL_Surface *target = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *ren = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
    SDL_Texture *tex =
        ren ? SDL_CreateTexture(ren, simwin::lcd_texture_format(bpp), SDL_TEXTUREACCESS_STREAMING, w, h) : nullptr;
    if (!tex) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        void *dst = nullptr;
        int pitch = 0;
        SDL_LockTexture(tex, nullptr, &dst, &pitch);
        simwin::upload_frame(fb.data(), w, h, bpp, dst, pitch);
        SDL_UnlockTexture(tex);
        if (draw) SDL_RenderCopy(ren, tex, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    double ns = per_call_ns(state, t0);
    if (g_copy_ns.count(bytes) && g_copy_ns[bytes] > 0) state.counters["ratio"] = ns / g_copy_ns[bytes];
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(ren);
    SDL_FreeSurface(target);
}

void BM_ShowFrame(benchmark::State &state) { show_frame(state, false); }
void BM_ShowAndDraw(benchmark::State &state) { show_frame(state, true); }

BENCHMARK(BM_Memcpy)->Args({320, 240, 16})->Args({320, 240, 32})->Args({480, 800, 16})->Args({480, 800, 32});
BENCHMARK(BM_ShowFrame)->Args({320, 240, 16})->Args({320, 240, 32})->Args({480, 800, 16})->Args({480, 800, 32});
BENCHMARK(BM_ShowAndDraw)->Args({320, 240, 16})->Args({320, 240, 32})->Args({480, 800, 16})->Args({480, 800, 32});

}  // namespace

BENCHMARK_MAIN();
