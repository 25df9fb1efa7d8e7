#include "simwin/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace simwin {

namespace {

// Unaligned, aliasing views of the framebuffer's words; the loops below vectorise (-O3).
typedef uint16_t u16_any __attribute__((may_alias, aligned(1)));
typedef uint32_t u32_any __attribute__((may_alias, aligned(1)));

// On the PC the widest vectors the processor has are picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SIMWIN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SIMWIN_CLONES
#endif

// RGB565 widened by repeating the top bits, in 16-bit lanes (eight or sixteen pixels a vector):
// each channel masked in place (blue moved to the top of its lane by a shift that drops the rest)
// and widened by the high half of one multiply (x * 33 / 4 for the 5-bit channels, x * 65 / 16 for
// green); the two halves of each pixel are interleaved at the store.
#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen pixels a step in 256-bit vectors: the unpacks interleave within each 128-bit half, the
// two permutes put the four runs of four back in order.
__attribute__((target("avx2"))) size_t convert16_avx2(const u16_any *__restrict in, size_t count,
                                                      uint32_t *__restrict out) {
    const __m256i mr = _mm256_set1_epi16((short)0xf800), mg = _mm256_set1_epi16(0x07e0);
    const __m256i kr = _mm256_set1_epi16(264), kg = _mm256_set1_epi16(8320);
    const __m256i opaque = _mm256_set1_epi16((short)0xff00);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, mr), kr);
        __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, mg), kg);
        __m256i b = _mm256_mulhi_epu16(_mm256_slli_epi16(v, 11), kr);
        __m256i lo = _mm256_or_si256(b, _mm256_slli_epi16(g, 8)), hi = _mm256_or_si256(r, opaque);
        __m256i a = _mm256_unpacklo_epi16(lo, hi), c = _mm256_unpackhi_epi16(lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute2x128_si256(a, c, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 8), _mm256_permute2x128_si256(a, c, 0x31));
    }
    return i;
}
#define SIMWIN_HAVE_AVX2 1
#endif

void convert16(const u16_any *__restrict in, size_t count, uint32_t *__restrict out) {
    size_t i = 0;
#if defined(SIMWIN_HAVE_AVX2)
    // First-generation Zen splits every 256-bit operation in two and is faster on the SSE2 loop.
    static const bool avx2 = __builtin_cpu_supports("avx2") && !__builtin_cpu_is("znver1");
    if (avx2) i = convert16_avx2(in, count, out);
#endif
#if defined(__SSE2__)
    // The same arithmetic written out for SSE2 (every x86-64 has it): the unpacks interleave the
    // halves in order, which the compiler's own vectorisation does with twice the instructions.
    const __m128i mr = _mm_set1_epi16((short)0xf800), mg = _mm_set1_epi16(0x07e0);
    const __m128i kr = _mm_set1_epi16(264), kg = _mm_set1_epi16(8320), opaque = _mm_set1_epi16((short)0xff00);
    for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, mr), kr);
        __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, mg), kg);
        __m128i b = _mm_mulhi_epu16(_mm_slli_epi16(v, 11), kr);
        __m128i lo = _mm_or_si128(b, _mm_slli_epi16(g, 8)), hi = _mm_or_si128(r, opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), _mm_unpackhi_epi16(lo, hi));
    }
#endif
    for (; i < count; i++) {
        uint16_t v = in[i];
        uint16_t r = (uint16_t)(((uint32_t)(v & 0xf800) * 264u) >> 16);
        uint16_t g = (uint16_t)(((uint32_t)(v & 0x07e0) * 8320u) >> 16);
        uint16_t b = (uint16_t)(((v << 3) & 0xf8) | ((v >> 2) & 7));
        uint16_t lo = (uint16_t)(b | g << 8), hi = (uint16_t)(r | 0xff00);
        out[i] = (uint32_t)hi << 16 | lo;
    }
}

SIMWIN_CLONES void convert32(const u32_any *__restrict in, size_t count, uint32_t *__restrict out) {
    for (size_t i = 0; i < count; i++) out[i] = in[i] | 0xff000000u;
}

}  // namespace

void convert_frame(const uint8_t *fb, int bpp, size_t count, uint32_t *out) {
    if (bpp == 32) {
        convert32(reinterpret_cast<const u32_any *>(fb), count, out);
    } else if (bpp == 16) {
        convert16(reinterpret_cast<const u16_any *>(fb), count, out);
    } else {
        for (size_t i = 0; i < count; i++) out[i] = 0xff000000u;
    }
}

}  // namespace simwin
