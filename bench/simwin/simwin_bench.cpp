// The cost of showing one full frame in the live window against a memcpy of the same framebuffer,
// in the same run. BM_ShowFrame: the upload into the window's streaming texture as simwin does it
// (each pixel widened to XRGB8888 straight into the locked texture); target: "ratio" at most 4.
// BM_ShowAndDraw adds the renderer's copy of the texture into the window's pixels, for the whole
// picture; the window's surface is XRGB8888 (SDL's X11 and offscreen drivers), so is the target.
// For the reading of "ratio" at 16 bpp, where the texture has twice the framebuffer's bytes:
// "per_texture_copy" is the same time against a memcpy of the texture's size (the 32 bpp memcpy
// of the same run), and BM_WidenFloor is the least any widening costs, each pixel zero-extended
// into the texture with no arithmetic, in the same 128-bit steps (its "ratio" against the same
// reference as BM_ShowFrame).
#include <SDL.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    SDL_Surface *target = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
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
    long tex_bytes = (long)w * h * 4;
    if (bpp != 32 && g_copy_ns.count(tex_bytes) && g_copy_ns[tex_bytes] > 0)
        state.counters["per_texture_copy"] = ns / g_copy_ns[tex_bytes];
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(ren);
    SDL_FreeSurface(target);
}

void BM_ShowFrame(benchmark::State &state) { show_frame(state, false); }

// args: width, height (16 bpp)
void BM_WidenFloor(benchmark::State &state) {
    size_t n = (size_t)(state.range(0) * state.range(1));
    std::vector<uint8_t> fb = frame((long)n * 2);
    std::vector<uint32_t> tex(n);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const uint8_t *in = fb.data();
        uint32_t *out = tex.data();
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi16(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), _mm_unpackhi_epi16(v, zero));
        }
#endif
        for (; i < n; i++) out[i] = (uint32_t)(in[2 * i] | in[2 * i + 1] << 8);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    double ns = per_call_ns(state, t0);
    long bytes = (long)n * 2;
    if (g_copy_ns.count(bytes) && g_copy_ns[bytes] > 0) state.counters["ratio"] = ns / g_copy_ns[bytes];
}
void BM_ShowAndDraw(benchmark::State &state) { show_frame(state, true); }

BENCHMARK(BM_Memcpy)->Args({320, 240, 16})->Args({320, 240, 32})->Args({480, 800, 16})->Args({480, 800, 32});
BENCHMARK(BM_ShowFrame)->Args({320, 240, 16})->Args({320, 240, 32})->Args({480, 800, 16})->Args({480, 800, 32});
BENCHMARK(BM_WidenFloor)->Args({320, 240})->Args({480, 800});
BENCHMARK(BM_ShowAndDraw)->Args({320, 240, 16})->Args({320, 240, 32})->Args({480, 800, 16})->Args({480, 800, 32});

}  // namespace

BENCHMARK_MAIN();
