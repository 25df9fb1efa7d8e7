// Images: QelImg handles around toolkit bitmaps; loading through the toolkit's decoders, raw
// pixel buffers in and out, compose, transform and resize. Every call runs on the caller's thread
// under the public-entry mutex. Sizes from callers are computed in 64 bits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ftk/ftk_image.h"
#include "qel/ftk_image_rgba.h"
#include "qel/qel_image_internal.h"
#include "qel/qel_internal.h"

namespace {

// Unaligned views of caller buffers (the pixel loops are vectorised; this file is built with -O3).
typedef uint16_t u16_any __attribute__((may_alias, aligned(1)));
// may_alias matters as well as the alignment: without it the compiler could assume that these
// reads never touch memory written as another type.
typedef uint32_t u32_any __attribute__((may_alias, aligned(1)));

// Holds the public-entry mutex for a scope, so that each early return releases it. Copying is
// deleted because a second copy would unlock twice.
struct Locked {
    Locked() { qel_lock(); }
    ~Locked() { qel_unlock(); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

}  // namespace

// Common first two checks of the image calls: toolkit open, then argument present. Callers with
// several conditions fold them into one pointer that is null if any fails, so trace check 2 can
// mean a null handle, a null buffer or a handle without a bitmap.
int qel_image_entry(const char *label, const void *arg) {
    if (!qel_is_open()) {
        qel_trace(label, 1, QEL_ERR_NOT_OPEN);
        return QEL_ERR_NOT_OPEN;
    }
    if (!arg) {
        qel_trace(label, 2, QEL_ERR_ARG);
        return QEL_ERR_ARG;
    }
    return 0;
}

// Takes over the caller's reference to b, which must not be null. If the handle cannot be
// allocated the bitmap is released here, so callers have nothing to clean up; check is the number
// traced for that failure.
QelImg *qel_image_wrap(FtkBitmap *b, const char *label, int check) {
    auto *img = static_cast<QelImg *>(malloc(sizeof(QelImg)));
    if (!img) {
        ftk_bitmap_unref(b);
        qel_trace(label, check, QEL_ERR_NOMEM);
        return nullptr;
    }
    img->width = ftk_bitmap_width(b);
    img->height = ftk_bitmap_height(b);
    img->bitmap = b;
    return img;
}

namespace {

FtkBitmap *bits_of(QelImg *img) { return static_cast<FtkBitmap *>(img->bitmap); }

// Replaces the handle's bitmap (and its size) with b.
void replace(QelImg *img, FtkBitmap *b) {
    // The old bitmap is released first, so b must be a separate bitmap and the caller must be
    // finished reading the old one. The reference to b passes to the handle.
    ftk_bitmap_unref(bits_of(img));
    img->bitmap = b;
    img->width = ftk_bitmap_width(b);
    img->height = ftk_bitmap_height(b);
}

// Bytes a pixel of the display: 1 to 4, or the out-of-range value.
int display_bytes() {
    FtkDisplay *d = ftk_default_display();
    // Without a display this gives 0, which falls outside the 1 to 4 that callers accept. A 16-bit
    // display gives 2.
    return d ? ftk_display_bits_per_pixel(d) / 8 : 0;
}

int fb_format(int bytes) {
    switch (bytes) {
        case 1: return FTK_PIXEL_GRAY8;
        case 2: return FTK_PIXEL_RGB565;
        case 3: return FTK_PIXEL_BGR24;
        // Stands for 4 bytes alone, because the caller rejects counts outside 1 to 4 beforehand.
        default: return FTK_PIXEL_BGRA32;
    }
}

// The whole bitmap out in fmt (the toolkit's copy: translucent pixels blend over the buffer).
int copy_out(QelImg *img, int fmt, int bytes, void *out) {
    FtkBitmap *b = bits_of(img);
    FtkRect r{0, 0, ftk_bitmap_width(b), ftk_bitmap_height(b)};
    // The pitch is width times bytes, so rows are written without padding. Any toolkit failure is
    // reported as QEL_ERR_ARG.
    return ftk_bitmap_copy_to_data(b, fmt, &r, out, r.width * bytes) == RET_OK ? 0 : QEL_ERR_ARG;
}

// The buffer's size is not passed in, so the caller must provide width * height * bytes: a 100x50
// image as BGR24 takes 15000 bytes. Because translucent pixels blend, what the buffer held before
// can show in the result.
int to_buffer(const char *label, QelImg *img, void *out, int fmt, int bytes) {
    Locked l;
    if (int e = qel_image_entry(label, img && out && img->bitmap ? img : nullptr)) return e;
    int r = copy_out(img, fmt, bytes, out);
    if (r != 0) qel_trace(label, 3, r);
    return r;
}

// RGBA32 (red first) into a new bitmap, stored as given (alpha included, nothing blended).
FtkBitmap *from_rgba(const uint8_t *src, int w, int h) {
    FtkBitmap *b = ftk_bitmap_create(w, h, 0);
    if (!b) return nullptr;
    FtkColor *dst = ftk_bitmap_lock(b);
    size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; i++) {
        uint32_t v = reinterpret_cast<const u32_any *>(src)[i];  // R G B A in memory
        // Swaps red and blue and leaves green and alpha in place. Bytes 11 22 33 44 load as
        // 0x44332211 on a little-endian machine and are stored as 0x44112233.
        dst[i] = (v & 0xff00ff00u) | (v & 0xffu) << 16 | (v >> 16 & 0xffu);
    }
    return b;
}

// Display pixels into a new bitmap. The display's formats carry no alpha: pixels are opaque.
FtkBitmap *from_display(const uint8_t *src, int bytes, int w, int h) {
    // The caller must have checked that src holds bytes * w * h bytes and that bytes is 1 to 4;
    // any other count would be read as four bytes a pixel.
    FtkBitmap *b = ftk_bitmap_create(w, h, 0);
    if (!b) return nullptr;
    FtkColor *dst = ftk_bitmap_lock(b);
    size_t n = (size_t)w * (size_t)h;
    switch (bytes) {
        case 1:
            // The multiplication copies the grey level into all three colour channels: 0x80
            // becomes 0xff808080.
            for (size_t i = 0; i < n; i++) dst[i] = 0xff000000u | src[i] * 0x010101u;
            break;
        case 2: {
            size_t i = 0;
#if defined(__SSE2__)
            // Eight pixels a step: each 5- or 6-bit field widened to 8 bits with its top bits
            // repeated below, blue and green in the low half of each pixel, red and alpha in the high.
            const __m128i f8 = _mm_set1_epi16(0xf8), fc = _mm_set1_epi16(0xfc), k3 = _mm_set1_epi16(3),
                          k7 = _mm_set1_epi16(7), alpha = _mm_set1_epi16((short)0xff00);
            // Stops while fewer than eight pixels remain, so no load reads past the source. With
            // 19 pixels this loop handles 0 to 15 and the scalar loop below the last three; both
            // must produce identical colours.
            for (; i + 8 <= n; i += 8) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
                // Red sits in the top five bits. For 0x8000 the first term gives 0x80 and the
                // second 0x04, so red is 0x84, the same as the scalar formula.
                __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 8), f8), _mm_srli_epi16(v, 13));
                __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 3), fc), _mm_and_si128(_mm_srli_epi16(v, 9), k3));
                __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), f8), _mm_and_si128(_mm_srli_epi16(v, 2), k7));
                __m128i lo = _mm_or_si128(b, _mm_slli_epi16(g, 8)), hi = _mm_or_si128(r, alpha);
                // Interleaving puts each high half above its low half, forming alpha, red, green,
                // blue from the top byte down. The low unpack yields pixels 0 to 3 and the high
                // one pixels 4 to 7.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_unpacklo_epi16(lo, hi));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 4), _mm_unpackhi_epi16(lo, hi));
            }
#endif
            // Also handles the whole image where SSE2 is not available, since i then starts at 0.
            for (; i < n; i++) {
                uint32_t v = reinterpret_cast<const u16_any *>(src)[i];  // little-endian RGB565
                uint32_t r = v >> 11 & 31, g = v >> 5 & 63, bl = v & 31;
                // Repeating the top bits below makes full scale reach 255: red 31 becomes 248 | 7.
                // A plain shift would stop at 248.
                dst[i] = 0xff000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 |
                         ((bl << 3) | (bl >> 2));
            }
            break;
        }
        case 3:
            for (size_t i = 0; i < n; i++)
                dst[i] = 0xff000000u | src[3 * i + 2] << 16 | src[3 * i + 1] << 8 | src[3 * i];
            break;
        default:
            // The bytes already match the bitmap's colour order, so only the alpha byte has to be
            // forced to opaque.
            for (size_t i = 0; i < n; i++) dst[i] = reinterpret_cast<const u32_any *>(src)[i] | 0xff000000u;
    }
    return b;
}

// Any type other than BMP and PNG goes to the RGBA decoder, so callers have to validate the type
// first.
FtkBitmap *decode_mem(int type, const void *data, size_t len) {
    FtkImageDecoder *d = type == QEL_IMG_BMP   ? ftk_image_bmp_decoder_create()
                         : type == QEL_IMG_PNG ? ftk_image_png_decoder_create()
                                               : ftk_image_rgba_decoder_create();
    return d->decode_mem(d, data, len);
}

}  // namespace

void qel_image_register_decoders(void) {
    ftk_image_decoder_register(ftk_image_bmp_decoder_create());
    ftk_image_decoder_register(ftk_image_png_decoder_create());
    ftk_image_decoder_register(ftk_image_rgba_decoder_create());
}

extern "C" {

QelImg *QelImgLoadFromFile(const char *file) {
    static const char *const kLabel = "__QelImgLoadFromFile";
    Locked l;
    if (qel_image_entry(kLabel, file)) return nullptr;
    FtkImageDecoder *d = ftk_image_bmp_decoder_create();
    // BMP is tried first and PNG only if it does not match. The second test then applies to
    // whichever decoder is held, so a file neither recognises ends at check 3, while a recognised
    // file that fails to decode ends at check 4.
    if (d->match(d, file) != RET_OK) d = ftk_image_png_decoder_create();
    if (d->match(d, file) != RET_OK) {
        qel_trace_str(kLabel, 3, file);
        return nullptr;
    }
    FtkBitmap *b = d->decode(d, file);
    if (!b) {
        qel_trace_str(kLabel, 4, file);
        return nullptr;
    }
    return qel_image_wrap(b, kLabel, 5);
}

QelImg *QelImgLoadFromMem(const void *data, int length, int type) {
    static const char *const kLabel = "__QelImgLoadFromMem";
    Locked l;
    if (!qel_is_open()) {
        qel_trace(kLabel, 1, QEL_ERR_NOT_OPEN);
        return nullptr;
    }
    // A negative length has to be stopped here, because the cast to size_t further down would turn
    // it into a huge one. Zero passes and is left to the decoder.
    if (!data || length < 0) {
        qel_trace(kLabel, 2, length);
        return nullptr;
    }
    if (type != QEL_IMG_BMP && type != QEL_IMG_PNG && type != QEL_IMG_RGBA) {
        qel_trace(kLabel, 3, type);
        return nullptr;
    }
    FtkBitmap *b = decode_mem(type, data, (size_t)length);
    if (!b) {
        qel_trace(kLabel, 4, QEL_ERR_UNSUPPORTED);
        return nullptr;
    }
    return qel_image_wrap(b, kLabel, 5);
}

// Returns null on failure and stores the code through err if that is given. On success err is not
// written, so a caller that tests it must initialise it first.
QelImg *QelImgLoadFromBase64(const char *text, int *err) {
    static const char *const kLabel = "__QelImgLoadFromBase64";
    Locked l;
    int check = 0, code = 0;
    QelImg *img = nullptr;
    std::vector<uint8_t> buf;
    size_t n = 0, len = 0;
    if (!qel_is_open()) {
        check = 1, code = QEL_ERR_NOT_OPEN;
    } else if (!text) {
        // The length must be a multiple of four, the size of one encoded group, so text with
        // trailing line breaks can be refused.
        check = 2, code = QEL_ERR_ARG;
    } else if ((len = strlen(text)) % 4 != 0) {
        check = 3, code = QEL_ERR_ARG;
    } else {
        try {
            // Every four characters decode to at most three bytes, so 8 characters reserve 6.
            // Allocation failure is caught here so that no exception leaves this C interface.
            buf.assign(len / 4 * 3, 0);
        } catch (const std::bad_alloc &) {
            check = 4, code = QEL_ERR_NOMEM;
        }
    }
    if (!check) {
        n = qel_base64_decode(text, len, buf.data());
        static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // No type is passed in, so it is taken from the leading bytes. The minimum lengths keep
        // the comparisons within decoded data and demand at least one byte beyond the signature.
        // Raw RGBA has no signature to test and is refused as unsupported.
        int type = n >= 3 && buf[0] == 'B' && buf[1] == 'M'            ? QEL_IMG_BMP
                   : n >= 9 && memcmp(buf.data(), kPng, sizeof kPng) == 0 ? QEL_IMG_PNG
                                                                          : -1;
        FtkBitmap *b = type < 0 ? nullptr : decode_mem(type, buf.data(), n);
        if (type < 0) {
            check = 5, code = QEL_ERR_UNSUPPORTED;
        } else if (!b) {
            check = 6, code = QEL_ERR_UNSUPPORTED;
        } else if (!(img = qel_image_wrap(b, kLabel, 7))) {
            // check deliberately stays 0 here, which keeps the line below from tracing the same
            // failure twice, while code still reaches err.
            code = QEL_ERR_NOMEM;  // wrap wrote the trace line
        }
    }
    if (check) qel_trace(kLabel, check, code);
    if (code && err) *err = code;
    return img;
}

void QelImgFree(QelImg *img) {
    Locked l;
    // When the toolkit is not open this returns without touching the handle, so images should be
    // freed before it closes.
    if (!qel_is_open() || !img) return;
    ftk_bitmap_unref(bits_of(img));
    free(img);
}

QelImg *QelRgbaToImg(const void *rgba, int length, int width, int height) {
    static const char *const kLabel = "__QelRgbaToImg";
    Locked l;
    if (qel_image_entry(kLabel, rgba)) return nullptr;
    // The length must match exactly, not merely suffice: a 2x3 image takes 24 bytes, and 25 is
    // refused. The signs are tested first so that two negative sizes cannot multiply into a valid
    // one.
    if (length < 0 || width < 0 || height < 0 || (int64_t)width * height * 4 != length) {
        char v[64];
        snprintf(v, sizeof v, "%u %u*%u", (unsigned)length, (unsigned)width, (unsigned)height);
        qel_trace_str(kLabel, 3, v);
        return nullptr;
    }
    FtkBitmap *b = from_rgba(static_cast<const uint8_t *>(rgba), width, height);
    if (!b) {
        qel_trace(kLabel, 4, QEL_ERR_NOMEM);
        return nullptr;
    }
    return qel_image_wrap(b, kLabel, 5);
}

int QelImgToRgba(QelImg *img, void *out) {
    return to_buffer("QelImgToRgba", img, out, FTK_PIXEL_RGBA32, 4);
}
int QelImgToGray8(QelImg *img, void *out) {
    return to_buffer("QelImgToGray8", img, out, FTK_PIXEL_GRAY8, 1);
}
int QelImgToBgr24(QelImg *img, void *out) {
    return to_buffer("QelImgToBgr24", img, out, FTK_PIXEL_BGR24, 3);
}

QelImg *QelFrameBufferToImg(const void *data, int length, int width, int height) {
    static const char *const kLabel = "__QelFrameBufferToImg";
    Locked l;
    if (qel_image_entry(kLabel, data)) return nullptr;
    int bytes = display_bytes();
    if (bytes < 1 || bytes > 4) {
        qel_trace(kLabel, 3, bytes);
        return nullptr;
    }
    // Sizes below 1 are raised to 1 before the length check, so at least one pixel of data is
    // required even for a 0x0 request.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Unlike QelRgbaToImg, a longer buffer is accepted and the excess ignored. At 2 bytes a pixel,
    // 320x240 needs 153600 bytes.
    if (length < 0 || (int64_t)length < (int64_t)bytes * width * height) {
        char v[80];
        snprintf(v, sizeof v, "%u<%u*%u*%d", (unsigned)length, (unsigned)width, (unsigned)height,
                 bytes);
        qel_trace_str(kLabel, 4, v);
        return nullptr;
    }
    FtkBitmap *b = from_display(static_cast<const uint8_t *>(data), bytes, width, height);
    if (!b) {
        qel_trace(kLabel, 5, QEL_ERR_NOMEM);
        return nullptr;
    }
    return qel_image_wrap(b, kLabel, 6);
}

namespace {
// Returns the number of bytes written, or an error code. A buffer that is too short is refused
// before anything is written, with QEL_ERR_NOMEM.
int to_frame_buffer(const char *label, QelImg *img, void *out, int length) {
    Locked l;
    if (int e = qel_image_entry(label, img && out && img->bitmap ? img : nullptr)) return e;
    int bytes = display_bytes();
    if (bytes < 1 || bytes > 4) {
        qel_trace(label, 3, bytes);
        return QEL_ERR_UNSUPPORTED;
    }
    if (length < 0 || (int64_t)length < (int64_t)bytes * img->width * img->height) {
        char v[80];
        snprintf(v, sizeof v, "%u<%u*%u*%d", (unsigned)length, (unsigned)img->width,
                 (unsigned)img->height, bytes);
        qel_trace_str(label, 4, v);
        return QEL_ERR_NOMEM;
    }
    int r = copy_out(img, fb_format(bytes), bytes, out);
    return r == 0 ? bytes * img->width * img->height : r;
}
}  // namespace

int QelImgToFrameBuffer(QelImg *img, void *out, int length) {
    int r = to_frame_buffer("__QelImgToFrameBuffer", img, out, length);
    // A failure leaves a second trace line under the public name, after the one that gives the
    // failed check.
    if (r < 0) qel_trace("QelImgToFrameBuffer", 1, r);
    return r;
}

// Builds a new image from the left columns of first and the right columns of second; neither
// source is changed. The images must be equal in size and the two widths must add up to it
// exactly.
QelImg *QelImgCompose(QelImg *first, QelImg *second, int leftWidth, int rightWidth) {
    static const char *const kLabel = "__QelImgCompose";
    Locked l;
    if (!qel_is_open()) {
        qel_trace(kLabel, 1, QEL_ERR_NOT_OPEN);
        return nullptr;
    }
    if (!first || !second || !first->bitmap || !second->bitmap || first->width < 1 ||
        first->height < 1 || first->width != second->width || first->height != second->height ||
        leftWidth < 0 || rightWidth < 0 || (int64_t)leftWidth + rightWidth != first->width) {
        qel_trace(kLabel, 2, QEL_ERR_ARG);
        return nullptr;
    }
    FtkBitmap *b = ftk_bitmap_create(first->width, first->height, 0);
    if (!b) {
        qel_trace(kLabel, 3, QEL_ERR_NOMEM);
        return nullptr;
    }
    // The right part is read from the same columns it is written to, not from column 0 of second.
    // With width 100 split 30 and 70, columns 0 to 29 come from first and 30 to 99 from second.
    FtkRect left{0, 0, leftWidth, first->height}, right{leftWidth, 0, rightWidth, first->height};
    if (leftWidth > 0) ftk_bitmap_copy_rect(b, 0, 0, bits_of(first), &left);
    if (rightWidth > 0) ftk_bitmap_copy_rect(b, leftWidth, 0, bits_of(second), &right);
    return qel_image_wrap(b, kLabel, 4);
}

int QelImgTransform(QelImg *img, int mode) {
    static const char *const kLabel = "QelImgTransform";
    Locked l;
    if (int e = qel_image_entry(kLabel, img && img->bitmap ? img : nullptr)) return e;
    // An unknown mode counts as success and leaves the image as it was.
    if (mode < 1 || mode > 5) return 0;
    FtkBitmap *old = bits_of(img);
    const int w = ftk_bitmap_width(old), h = ftk_bitmap_height(old);
    // Quarter turns swap width and height: a 3x2 image becomes 2x3.
    const bool turn = mode == 1 || mode == 3;
    FtkBitmap *b = ftk_bitmap_create(turn ? h : w, turn ? w : h, 0);
    if (!b) {
        qel_trace(kLabel, 3, QEL_ERR_NOMEM);
        return QEL_ERR_NOMEM;
    }
    const FtkColor *src = ftk_bitmap_lock(old);
    FtkColor *dst = ftk_bitmap_lock(b);
    const int nw = ftk_bitmap_width(b), nh = ftk_bitmap_height(b);
    for (int y = 0; y < nh; y++) {
        FtkColor *row = dst + (size_t)y * nw;
        for (int x = 0; x < nw; x++) {
            int sx, sy;
            // Finds the source pixel for each target pixel. Mode 1 is a quarter turn clockwise, 2
            // a half turn, 3 a quarter turn anticlockwise, 4 flips top to bottom and 5 left to
            // right. For a 3x2 image in mode 1, target (0,0) takes source (0,1) and target (1,0)
            // takes source (0,0), so the old top left ends up top right.
            switch (mode) {
                case 1: sx = y, sy = h - 1 - x; break;
                case 2: sx = w - 1 - x, sy = h - 1 - y; break;
                case 3: sx = w - 1 - y, sy = x; break;
                case 4: sx = x, sy = h - 1 - y; break;
                default: sx = w - 1 - x, sy = y; break;
            }
            row[x] = src[(size_t)sy * w + sx];
        }
    }
    // Must wait until the loops are done, since it releases the bitmap that src points into.
    replace(img, b);
    return 0;
}

int QelImgResize(QelImg *img, int width, int height) {
    static const char *const kLabel = "QelImgResize";
    Locked l;
    if (int e = qel_image_entry(kLabel, img && img->bitmap ? img : nullptr)) return e;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    FtkBitmap *b = ftk_bitmap_create(width, height, 0);
    if (!b) {
        qel_trace(kLabel, 3, QEL_ERR_ARG);
        return QEL_ERR_ARG;
    }
    Ret r = ftk_bitmap_resize_into(b, bits_of(img));
    // Runs after the scaling, which still reads the old bitmap, and before the result is tested,
    // so the new bitmap always has an owner. The handle therefore has the new size even when an
    // error is returned.
    replace(img, b);
    if (r != RET_OK) {
        qel_trace(kLabel, 4, QEL_ERR_ARG);
        return QEL_ERR_ARG;
    }
    return 0;
}

}  // extern "C"
