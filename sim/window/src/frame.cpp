#include "simwin/frame.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace simwin {

namespace {

// Unaligned, aliasing views of the framebuffer's words.
typedef uint16_t u16_any __attribute__((may_alias, aligned(1)));

// One RGB565 pixel as 0x00RRGGBB, each channel widened by repeating its top bits.
inline uint32_t widen(uint16_t v) {
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

void convert16_scalar(const uint8_t *fb, size_t count, uint32_t *out) {
    const u16_any *in = reinterpret_cast<const u16_any *>(fb);
    for (size_t i = 0; i < count; i++) out[i] = widen(in[i]);
}

[[maybe_unused]] const uint8_t *at(const u16_any *in) { return reinterpret_cast<const uint8_t *>(in); }

#if defined(__SSE2__)
// Eight pixels a step in 16-bit lanes. Each channel is masked in place (blue moved to the top of
// its lane by a shift that drops the rest) and widened by the high half of one multiply (x * 33 /
// 4 for the 5-bit channels, x * 65 / 16 for green); green goes to the high byte of its lane by a
// byte shift of the whole vector (each lane's high byte is zero, so nothing crosses lanes), and
// the unpacks interleave the two halves of each pixel in order. The texture is XRGB: no alpha to
// set, and red's lane has zero in its high byte. The multiplier is the busiest unit (three
// multiplies for eight pixels); every other form tried (shifts, lookups, fewer multiplies with
// more shifts) was slower.
__attribute__((always_inline)) inline size_t convert16_128(const u16_any *__restrict in, size_t count,
                                                           uint32_t *__restrict out) {
    const __m128i mr = _mm_set1_epi16((short)0xf800), mg = _mm_set1_epi16(0x07e0);
    const __m128i kr = _mm_set1_epi16(264), kg = _mm_set1_epi16(8320);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, mr), kr);
        __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, mg), kg);
        __m128i b = _mm_mulhi_epu16(_mm_slli_epi16(v, 11), kr);
        __m128i gb = _mm_or_si128(b, _mm_slli_si128(g, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi16(gb, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), _mm_unpackhi_epi16(gb, r));
    }
    return i;
}

void convert16_sse2(const uint8_t *fb, size_t count, uint32_t *out) {
    const u16_any *in = reinterpret_cast<const u16_any *>(fb);
    size_t i = convert16_128(in, count, out);
    convert16_scalar(at(in + i), count - i, out + i);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same 128-bit loop in the three-operand encoding: no register copies, a sixth fewer
// instructions.
__attribute__((target("avx"))) void convert16_avx(const uint8_t *fb, size_t count, uint32_t *out) {
    const u16_any *in = reinterpret_cast<const u16_any *>(fb);
    size_t i = convert16_128(in, count, out);
    convert16_scalar(at(in + i), count - i, out + i);
}

// Sixteen pixels a step in 256-bit vectors: the unpacks interleave within each 128-bit half, the
// two permutes put the four runs of four back in order.
__attribute__((target("avx2"))) void convert16_avx2(const uint8_t *fb, size_t count, uint32_t *out) {
    const u16_any *in = reinterpret_cast<const u16_any *>(fb);
    const __m256i mr = _mm256_set1_epi16((short)0xf800), mg = _mm256_set1_epi16(0x07e0);
    const __m256i kr = _mm256_set1_epi16(264), kg = _mm256_set1_epi16(8320);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, mr), kr);
        __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, mg), kg);
        __m256i b = _mm256_mulhi_epu16(_mm256_slli_epi16(v, 11), kr);
        __m256i gb = _mm256_or_si256(b, _mm256_bslli_epi128(g, 1));
        __m256i a = _mm256_unpacklo_epi16(gb, r), c = _mm256_unpackhi_epi16(gb, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute2x128_si256(a, c, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 8), _mm256_permute2x128_si256(a, c, 0x31));
    }
    convert16_scalar(at(in + i), count - i, out + i);
}
#define SIMWIN_X86 1
#endif

std::vector<Converter16> all_converters() {
    std::vector<Converter16> out;
#if defined(SIMWIN_X86)
    if (__builtin_cpu_supports("avx")) out.push_back({"avx", convert16_avx});
    // First-generation Zen splits every 256-bit operation in two and is faster on the 128-bit loop.
    if (__builtin_cpu_supports("avx2"))
        out.insert(__builtin_cpu_is("znver1") ? out.end() : out.begin(), {"avx2", convert16_avx2});
#endif
#if defined(__SSE2__)
    out.push_back({"sse2", convert16_sse2});
#endif
    out.push_back({"scalar", convert16_scalar});
    return out;
}

}  // namespace

const std::vector<Converter16> &converters16() {
    static const std::vector<Converter16> all = all_converters();
    return all;
}

void convert_frame(const uint8_t *fb, int bpp, size_t count, uint32_t *out) {
    static const Converter16::Fn convert16 = converters16().front().fn;
    if (bpp == 32) {
        memcpy(out, fb, count * 4);  // B,G,R,x bytes are XRGB words already
    } else if (bpp == 16) {
        convert16(fb, count, out);
    } else {
        memset(out, 0, count * 4);
    }
}

}  // namespace simwin
