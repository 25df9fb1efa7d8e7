#include "simwin/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
// red and green as the high half of one multiply of the masked field (x * 33 / 4 and x * 65 / 16),
// blue by shifts; the two halves of each pixel are interleaved at the store.
SIMWIN_CLONES void convert16(const u16_any *__restrict in, size_t count, uint32_t *__restrict out) {
    size_t i = 0;
#if defined(__SSE2__)
    // The same arithmetic written out for SSE2 (every x86-64 has it): the unpacks interleave the
    // halves in order, which the compiler's own vectorisation does with twice the instructions.
    const __m128i mr = _mm_set1_epi16((short)0xf800), mg = _mm_set1_epi16(0x07e0);
    const __m128i mb1 = _mm_set1_epi16(0xf8), mb2 = _mm_set1_epi16(7);
    const __m128i kr = _mm_set1_epi16(264), kg = _mm_set1_epi16(8320), opaque = _mm_set1_epi16((short)0xff00);
    for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, mr), kr);
        __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, mg), kg);
        __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), mb1), _mm_and_si128(_mm_srli_epi16(v, 2), mb2));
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
