// Bitmaps: 32-bit colours (B, G, R, A in memory), reference counted.
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "ftk_priv.h"

namespace ftk {

// Keeps reference-counted blocks of pixels, clips rectangles against them, mixes colours, and
// converts pixels to and from caller buffers in five formats. Copies in either direction clip
// first and then walk whole rows; a bitmap's rows lie back to back, w pixels each, without
// padding. Incoming pixels are decoded one at a time and stored or blended. Outgoing rows are
// split into opaque stretches, which go through fast converters, and mixed runs, which are blended
// pixel by pixel over the buffer. A new bitmap carries one reference, and its memory goes when the
// count drops to zero.
bool intersect(FtkRect &r, const FtkRect &w) {
    long x1 = r.x > w.x ? r.x : w.x, y1 = r.y > w.y ? r.y : w.y;
    long x2 = (long)r.x + r.width, y2 = (long)r.y + r.height;
    long wx2 = (long)w.x + w.width, wy2 = (long)w.y + w.height;
    if (wx2 < x2) x2 = wx2;
    if (wy2 < y2) y2 = wy2;
    // An empty result is written as 0,0,0,0, so a caller that ignores the return value still holds
    // a rectangle that covers nothing. Example: x = -2, width 5 against 0..10 gives x1 = 0, x2 = 3
    // and so a width of 3.
    if (r.width <= 0 || r.height <= 0 || x2 <= x1 || y2 <= y1) {
        r = {0, 0, 0, 0};
        return false;
    }
    r = {(int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1)};
    return true;
}

// The old colour is weighted by 255 - a whatever its own alpha is. Adding 255 before the division
// by 256 keeps full channels full: 255 over 255 gives (65025 + 255) / 256 = 255. White at alpha
// 128 over black gives (32640 + 255) / 256 = 128.
FtkColor blend(FtkColor old, FtkColor neu) {
    uint32_t a = neu >> 24;
    if (a == 0xff) return neu;
    if (a == 0) return old;
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        uint32_t n = (neu >> s) & 0xff, o = (old >> s) & 0xff;
        out |= ((n * a + o * (255 - a) + 255) / 256) << s;
    }
    uint32_t oa = old >> 24;
    // An opaque destination stays opaque: with a = 128 and oa = 255 this is 128 + (32385 + 255) /
    // 256 = 128 + 127 = 255.
    uint32_t ra = a + (oa * (255 - a) + 255) / 256;
    return out | ((ra > 255 ? 255 : ra) << 24);
}

}  // namespace ftk

extern "C" {

// Returns NULL for an empty size, for more than 2^28 pixels (1 GiB of colours) or when memory runs
// out. The product is formed in 64 bits so that the limit is tested before anything can wrap. The
// caller owns the one reference.
FtkBitmap *ftk_bitmap_create(int w, int h, FtkColor color) {
    if (w < 1 || h < 1 || (long long)w * h > (1LL << 28)) return nullptr;
    auto *b = static_cast<FtkBitmap *>(calloc(1, sizeof(FtkBitmap)));
    if (!b) return nullptr;
    size_t n = (size_t)w * h;
    // Colour 0 takes zeroed memory from calloc, which makes the fill loop below unnecessary.
    b->bits = static_cast<FtkColor *>(color == 0 ? calloc(n, sizeof(FtkColor)) : malloc(sizeof(FtkColor) * n));
    if (!b->bits) {
        free(b);
        return nullptr;
    }
    b->w = w;
    b->h = h;
    b->ref = 1;
    if (color != 0)
        for (size_t i = 0; i < n; i++) b->bits[i] = color;
    return b;
}

void ftk_bitmap_ref(FtkBitmap *b) {
    if (b) b->ref++;
}

void ftk_bitmap_unref(FtkBitmap *b) {
    if (!b || --b->ref > 0) return;
    // Bits marked external are not owned by the bitmap; only the structure itself is released
    // then.
    if (!b->external) free(b->bits);
    free(b);
}

int ftk_bitmap_width(const FtkBitmap *b) { return b ? b->w : 0; }
int ftk_bitmap_height(const FtkBitmap *b) { return b ? b->h : 0; }
// Gives direct access to the pixels. No lock state is kept, so the pointer is good only while a
// reference holds the bitmap.
FtkColor *ftk_bitmap_lock(FtkBitmap *b) { return b ? b->bits : nullptr; }

// An unknown format yields 0, which both copy functions use to reject it. Being constexpr, it also
// gives the row templates their pixel size at compile time.
static constexpr int fmt_bytes(int fmt) {
    switch (fmt) {
        case FTK_PIXEL_RGBA32:
        case FTK_PIXEL_BGRA32: return 4;
        case FTK_PIXEL_BGR24: return 3;
        case FTK_PIXEL_RGB565: return 2;
        case FTK_PIXEL_GRAY8: return 1;
    }
    return 0;
}

// Decodes one pixel to the 0xAARRGGBB value; formats without alpha come out opaque.
static FtkColor read_px(int fmt, const uint8_t *p) {
    switch (fmt) {
        case FTK_PIXEL_RGBA32: return (FtkColor)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
        case FTK_PIXEL_BGRA32: return (FtkColor)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0];
        case FTK_PIXEL_BGR24: return 0xff000000u | p[2] << 16 | p[1] << 8 | p[0];
        case FTK_PIXEL_RGB565: {
            unsigned v = p[0] | p[1] << 8;
            unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            // The top bits are repeated in the low ones so that the full range is reached: red 31
            // becomes 248 | 7 = 255, and red 16 becomes 128 | 4 = 132.
            return 0xff000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 |
                   ((b << 3) | (b >> 2));
        }
        case FTK_PIXEL_GRAY8: return 0xff000000u | p[0] << 16 | p[0] << 8 | p[0];
    }
    return 0;
}

// Places a w by h block of caller pixels with its top left corner at (x, y), which may lie outside
// the bitmap. A block that misses the bitmap entirely counts as success.
Ret ftk_bitmap_copy_from_data(FtkBitmap *b, int fmt, const void *data, int w, int h, int stride,
                              int x, int y) {
    int bpp = fmt_bytes(fmt);
    // The stride must hold a full unclipped row. The comparison is made in 64 bits so that w * bpp
    // cannot wrap, and it also turns away negative strides, since w is not negative.
    if (!b || !data || bpp == 0 || w < 0 || h < 0 || (int64_t)stride < (int64_t)w * bpp)
        return RET_FAIL;
    FtkRect r{x, y, w, h};
    if (!ftk::intersect(r, FtkRect{0, 0, b->w, b->h})) return RET_OK;
    bool alpha = fmt == FTK_PIXEL_RGBA32 || fmt == FTK_PIXEL_BGRA32;
    for (int j = r.y; j < r.y + r.height; j++) {
        // Source offsets count from the unclipped origin: with y = -3, bitmap row 0 takes the
        // fourth source row. The column offset i - x below works the same way.
        const uint8_t *src = static_cast<const uint8_t *>(data) + (size_t)(j - y) * stride;
        FtkColor *dst = b->bits + (size_t)j * b->w;
        for (int i = r.x; i < r.x + r.width; i++) {
            FtkColor c = read_px(fmt, src + (size_t)(i - x) * bpp);
            dst[i] = alpha ? ftk::blend(dst[i], c) : c;
        }
    }
    return RET_OK;
}

}  // extern "C"

// One row of opaque pixels out: straight loops without branches, which the compiler vectorises
// (this file is built with -O3).
typedef uint16_t u16_any __attribute__((may_alias, aligned(1)));
// These types may alias other data and need no alignment, so a pixel can be written at an odd
// address in the caller's byte buffer.
typedef uint32_t u32_any __attribute__((may_alias, aligned(1)));

// Drops the low bits of each channel and moves the rest into place: 0xff8040 has red 31, green 32
// and blue 8, giving 0xf800 | 0x0400 | 0x0008 = 0xfc08.
static inline uint32_t to565(uint32_t c) { return (c >> 8 & 0xf800u) | (c >> 5 & 0x07e0u) | (c >> 3 & 0x001fu); }

// The 16-bit row narrows 32-bit pixels, which compilers vectorise poorly, so on x86 it is
// written out: with SSE2 (every x86-64 has it) eight pixels a step, with AVX2 where the processor
// has it sixteen. Red and blue go through one multiply-add (red * 2048 + blue), green is shifted
// into place.
static void row_565_scalar(const FtkColor *src, uint8_t *dst, int n) {
    for (int i = 0; i < n; i++) reinterpret_cast<u16_any *>(dst)[i] = (uint16_t)to565(src[i]);
}

#if defined(__SSE2__)
static void row_565_sse2(const FtkColor *__restrict src, uint8_t *__restrict dst, int n) {
    // After the shift by 3, m5 leaves blue in the low and red in the high 16-bit half of each
    // pixel. The constant k holds 1 and 2048 in the matching halves, so the multiply-add yields
    // red * 2048 + blue.
    const __m128i m5 = _mm_set1_epi32(0x001f001f), mg = _mm_set1_epi32(0x07e0), k = _mm_set1_epi32(2048 << 16 | 1);
    auto pack = [&](__m128i c) {
        __m128i rb = _mm_madd_epi16(_mm_and_si128(_mm_srli_epi32(c, 3), m5), k);
        c = _mm_or_si128(rb, _mm_and_si128(_mm_srli_epi32(c, 5), mg));
        // Sign-extending the low 16 bits turns 0xffff into -1, which the signed pack stores as
        // 0xffff. Left as 65535, it would saturate to 0x7fff.
        return _mm_srai_epi32(_mm_slli_epi32(c, 16), 16);  // the signed pack below keeps it exact
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = pack(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        __m128i b = pack(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * (size_t)i), _mm_packs_epi32(a, b));
    }
    // Converts the remaining pixels, at most seven.
    row_565_scalar(src + i, dst + 2 * (size_t)i, n - i);
}

#if defined(__GNUC__)
// The target attribute enables AVX2 for this function alone, so it may run only after the
// processor check in row_565. The results lie in 0..65535, which the unsigned pack keeps exactly,
// so no sign extension is needed here.
__attribute__((target("avx2"))) static inline __m256i pack565_avx2(__m256i c) {
    __m256i rb = _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(c, 3), _mm256_set1_epi32(0x001f001f)),
                                   _mm256_set1_epi32(2048 << 16 | 1));
    return _mm256_or_si256(rb, _mm256_and_si256(_mm256_srli_epi32(c, 5), _mm256_set1_epi32(0x07e0)));
}

__attribute__((target("avx2"))) static void row_565_avx2(const FtkColor *__restrict src, uint8_t *__restrict dst,
                                                          int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = pack565_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i)));
        __m256i b = pack565_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 8)));
        // the pack works within each 128-bit half: put the four quarters back in pixel order
        __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 2 * (size_t)i), p);
    }
    // Clear the upper register halves before the SSE2 tail: the compiler turns that call into a
    // jump and leaves them dirty, which makes every later SSE instruction of the process pay a
    // merge with the stale halves on many processors (three times slower conversions measured).
    _mm256_zeroupper();
    row_565_sse2(src + i, dst + 2 * (size_t)i, n - i);
}
#endif
#endif

static void row_565(const FtkColor *src, uint8_t *dst, int n) {
#if defined(__SSE2__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");  // asked once, at the first row
    if (avx2) return row_565_avx2(src, dst, n);
    row_565_sse2(src, dst, n);
#elif defined(__SSE2__)
    row_565_sse2(src, dst, n);
#else
    row_565_scalar(src, dst, n);
#endif
}

// One opaque pixel out.
template <int Fmt>
static inline void px_out(uint32_t c, uint8_t *p) {
    // Red and blue trade places; alpha and green already sit in the right bytes.
    if constexpr (Fmt == FTK_PIXEL_RGBA32) {
        *reinterpret_cast<u32_any *>(p) = (c & 0xff00ff00u) | (c >> 16 & 0xffu) | (c & 0xffu) << 16;
    } else if constexpr (Fmt == FTK_PIXEL_BGRA32) {
        *reinterpret_cast<u32_any *>(p) = c;
    } else if constexpr (Fmt == FTK_PIXEL_BGR24) {
        p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16);
    } else if constexpr (Fmt == FTK_PIXEL_RGB565) {
        *reinterpret_cast<u16_any *>(p) = (uint16_t)to565(c);
    } else {
        // The weights 77 + 150 + 29 add up to 256, so white gives 255 * 256 >> 8 = 255. Alpha
        // plays no part.
        uint32_t r = c >> 16 & 0xff, g = c >> 8 & 0xff, b = c & 0xff;
        *p = (uint8_t)((r * 77 + g * 150 + b * 29) >> 8);
    }
}

// The restrict pointers promise that the row and the buffer do not overlap, which the vectorised
// loops depend on.
template <int Fmt>
static void row_opaque(const FtkColor *__restrict src, uint8_t *__restrict dst, int n) {
    if constexpr (Fmt == FTK_PIXEL_RGB565)
        row_565(src, dst, n);
    else
        for (int i = 0; i < n; i++) px_out<Fmt>(src[i], dst + (size_t)i * fmt_bytes(Fmt));
}

// One row out: an opaque pixel replaces the buffer's, a translucent one is blended over what the
// buffer holds and leaves it opaque (GRAY8 takes plain values). Runs of 64 pixels that are opaque
// throughout (checked while they sit in the cache) take the straight loop.
template <int Fmt>
static void row_out(const FtkColor *src, uint8_t *dst, int n) {
    constexpr int bpp = fmt_bytes(Fmt);
    constexpr int kRun = 64;
    int opaque_from = 0;  // opaque runs gather into one straight loop
    for (int at = 0; at < n; at += kRun) {
        const int m = n - at < kRun ? n - at : kRun;
        const FtkColor *s = src + at;
        uint8_t *d = dst + (size_t)at * bpp;
        uint32_t all = 0xff000000u;
        // ANDing the run leaves 0xff000000 only if each pixel has alpha 255; a single lower alpha
        // clears a bit.
        for (int i = 0; i < m; i++) all &= s[i];
        // Skipping ahead leaves opaque_from where it was, so the pending stretch grows by this
        // run. GRAY8 never blends, and its whole row ends up in one stretch.
        if (all == 0xff000000u || Fmt == FTK_PIXEL_GRAY8) continue;
        // The pending stretch is written before the mixed run. With 200 pixels and one translucent
        // at 70, this writes 0..63, the loop below handles 64..127 singly, and the final call
        // writes 128..199.
        if (opaque_from < at)
            row_opaque<Fmt>(src + opaque_from, dst + (size_t)opaque_from * bpp, at - opaque_from);
        opaque_from = at + m;
        for (int i = 0; i < m; i++) {
            FtkColor c = s[i];
            uint8_t *p = d + (size_t)i * bpp;
            // The buffer pixel counts as opaque whatever its alpha byte says, so stale alpha in a
            // 32-bit buffer has no effect.
            if ((c >> 24) != 0xff) c = ftk::blend(read_px(Fmt, p) | 0xff000000u, c) | 0xff000000u;
            px_out<Fmt>(c, p);
        }
    }
    if (opaque_from < n) row_opaque<Fmt>(src + opaque_from, dst + (size_t)opaque_from * bpp, n - opaque_from);
}

extern "C" {

// Writes the part of rect that lies inside the bitmap. data stands for the top left corner of rect
// as passed, so with rect->x = -2 the first two pixels of each buffer row keep their contents.
Ret ftk_bitmap_copy_to_data(const FtkBitmap *b, int fmt, const FtkRect *rect, void *data,
                            int stride) {
    int bpp = fmt_bytes(fmt);
    if (!b || !data || !rect || bpp == 0) return RET_FAIL;
    FtkRect r = *rect;
    // Checked on the unclipped width, since the caller lays out its buffer for the whole
    // rectangle.
    if (r.width < 0 || stride < 0 || (int64_t)stride < (int64_t)r.width * bpp) return RET_FAIL;
    if (!ftk::intersect(r, FtkRect{0, 0, b->w, b->h})) return RET_OK;
    void (*row)(const FtkColor *, uint8_t *, int) = nullptr;
    switch (fmt) {
        case FTK_PIXEL_RGBA32: row = row_out<FTK_PIXEL_RGBA32>; break;
        case FTK_PIXEL_BGRA32: row = row_out<FTK_PIXEL_BGRA32>; break;
        case FTK_PIXEL_BGR24: row = row_out<FTK_PIXEL_BGR24>; break;
        case FTK_PIXEL_RGB565: row = row_out<FTK_PIXEL_RGB565>; break;
        default: row = row_out<FTK_PIXEL_GRAY8>; break;
    }
    for (int j = r.y; j < r.y + r.height; j++) {
        uint8_t *dst = static_cast<uint8_t *>(data) + (size_t)(j - rect->y) * (size_t)stride +
                       (size_t)(r.x - rect->x) * bpp;
        row(b->bits + (size_t)j * b->w + r.x, dst, r.width);
    }
    return RET_OK;
}

// Copies pixels as they are, alpha included, without blending. A NULL src means the whole source
// bitmap.
Ret ftk_bitmap_copy_rect(FtkBitmap *to, int x, int y, const FtkBitmap *from, const FtkRect *src) {
    if (!to || !from) return RET_FAIL;
    FtkRect s = src ? *src : FtkRect{0, 0, from->w, from->h};
    FtkRect clipped = s;
    if (!ftk::intersect(clipped, FtkRect{0, 0, from->w, from->h})) return RET_OK;
    // What clipping cut off the source's left and top moves the destination too: a source x of -2
    // aimed at x = 10 starts at pixel 0 and lands at 12.
    FtkRect d{x + clipped.x - s.x, y + clipped.y - s.y, clipped.width, clipped.height};
    FtkRect dc = d;
    if (!ftk::intersect(dc, FtkRect{0, 0, to->w, to->h})) return RET_OK;
    // The reverse step: whatever the destination clip cut off is skipped in the source.
    int sx = clipped.x + dc.x - d.x, sy = clipped.y + dc.y - d.y;
    for (int j = 0; j < dc.height; j++)
        memmove(to->bits + (size_t)(dc.y + j) * to->w + dc.x,
                from->bits + (size_t)(sy + j) * from->w + sx, sizeof(FtkColor) * dc.width);
    return RET_OK;
}

Ret ftk_bitmap_resize_into(FtkBitmap *to, const FtkBitmap *from) {
    if (!to || !from) return RET_FAIL;
    // Bilinear in 16.16 fixed point over pixel centres; samples clamp to the edges.
    for (int j = 0; j < to->h; j++) {
        // This is (j + 0.5) * from / to - 0.5 in 16.16, with 32768 as the half. Going from 2 rows
        // to 4, row 1 gives 49152 - 32768 = 16384: row 0 plus a quarter of row 1. Row 0 comes out
        // negative and is clamped.
        long fy = ((2L * j + 1) * from->h * 65536L) / (2L * to->h) - 32768;
        if (fy < 0) fy = 0;
        int y0 = (int)(fy >> 16), y1 = y0 + 1 < from->h ? y0 + 1 : y0;
        // The fraction is cut to 8 bits, so each pair of weights adds up to 256 and two passes are
        // undone by the shift of 16 below. Even 255 * 256 * 256 fits in 32 bits.
        unsigned wy = (unsigned)(fy & 0xffff) >> 8;
        for (int i = 0; i < to->w; i++) {
            long fx = ((2L * i + 1) * from->w * 65536L) / (2L * to->w) - 32768;
            if (fx < 0) fx = 0;
            int x0 = (int)(fx >> 16), x1 = x0 + 1 < from->w ? x0 + 1 : x0;
            unsigned wx = (unsigned)(fx & 0xffff) >> 8;
            FtkColor a = from->bits[(size_t)y0 * from->w + x0], b = from->bits[(size_t)y0 * from->w + x1];
            FtkColor c = from->bits[(size_t)y1 * from->w + x0], d = from->bits[(size_t)y1 * from->w + x1];
            FtkColor out = 0;
            // All four bytes are interpolated alike, alpha included.
            for (int s = 0; s < 32; s += 8) {
                unsigned top = ((a >> s) & 0xff) * (256 - wx) + ((b >> s) & 0xff) * wx;
                unsigned bot = ((c >> s) & 0xff) * (256 - wx) + ((d >> s) & 0xff) * wx;
                out |= (FtkColor)(((top * (256 - wy) + bot * wy) >> 16) & 0xff) << s;
            }
            to->bits[(size_t)j * to->w + i] = out;
        }
    }
    return RET_OK;
}

}  // extern "C"
