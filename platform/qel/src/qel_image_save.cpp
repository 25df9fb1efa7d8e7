// Saving images: 24-bit and 1-bit Windows BMP files (own writer) and 8-bit RGBA PNG files
// (libpng). Both writers copy the bitmap into a zeroed buffer first, so pixels with alpha below
// 255 are stored blended over black.
#include <png.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "qel/qel_image_internal.h"
#include "qel/qel_internal.h"
#include "syscore/termroot.h"

namespace {

constexpr const char *kAuthor = "libqel";

void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

bool ends_with_ci(const char *s, const char *tail) {
    size_t n = strlen(s), m = strlen(tail);
    return n >= m && strcasecmp(s + n - m, tail) == 0;
}

// The bitmap in fmt (bytes a pixel) over a zeroed buffer; empty when memory runs out.
std::vector<uint8_t> pixels(QelImg *img, int fmt, int bytes) {
    std::vector<uint8_t> out;
    auto *b = static_cast<FtkBitmap *>(img->bitmap);
    FtkRect r{0, 0, ftk_bitmap_width(b), ftk_bitmap_height(b)};
    try {
        out.assign((size_t)r.width * (size_t)r.height * bytes, 0);
    } catch (const std::bad_alloc &) {
        return {};
    }
    ftk_bitmap_copy_to_data(b, fmt, &r, out.data(), r.width * bytes);
    return out;
}

// The BMP writer: 0; -1 when the file cannot be written; -4 for a depth other than 24 and 1;
// -7 when memory runs out.
int save_bmp(QelImg *img, const char *file, int bpp) {
    if (bpp != 24 && bpp != 1) {
        qel_trace("QelImgSaveToBmp", 1, QEL_ERR_UNSUPPORTED);
        return QEL_ERR_UNSUPPORTED;
    }
    const uint32_t w = (uint32_t)img->width, h = (uint32_t)img->height;
    std::vector<uint8_t> bgra = pixels(img, FTK_PIXEL_BGRA32, 4);
    if (bgra.empty()) {
        qel_trace("QelImgSaveToBmp", 2, QEL_ERR_NOMEM);
        return QEL_ERR_NOMEM;
    }
    const uint32_t offset = bpp == 24 ? 54 : 62;
    const size_t stride = bpp == 24 ? ((size_t)w * 3 + 3) / 4 * 4 : ((size_t)w + 31) / 32 * 4;
    const uint64_t size = offset + (uint64_t)stride * h;
    uint8_t head[62] = {'B', 'M'};
    put32(head + 2, (uint32_t)size);
    put32(head + 10, offset);
    put32(head + 14, 40);
    put32(head + 18, w);
    put32(head + 22, h);
    put16(head + 26, 1);
    put16(head + 28, (uint32_t)bpp);
    put32(head + 58, 0x00ffffffu);  // 1 bit: palette black 0,0,0,0 then white 255,255,255,0

    FILE *f = term_fopen(file, "wb");
    if (!f) return -1;
    bool ok = fwrite(head, 1, offset, f) == offset;
    std::vector<uint8_t> row(stride);
    for (uint32_t j = h; ok && j-- > 0;) {  // bottom row first
        const uint8_t *src = bgra.data() + (size_t)j * w * 4;
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t i = 0; i < w; i++) {
            const uint8_t *p = src + 4 * (size_t)i;
            if (bpp == 24) {
                memcpy(&row[3 * (size_t)i], p, 3);
            } else if (19595u * p[2] + 38469u * p[1] + 7472u * p[0] > 0x80FFFFu) {
                row[i >> 3] |= (uint8_t)(0x80 >> (i & 7));
            }
        }
        ok = fwrite(row.data(), 1, stride, f) == stride;
    }
    if (fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}

// The PNG writer: 0, or -1 on any libpng, memory or file failure.
int save_png(QelImg *img, const char *file) {
    std::vector<uint8_t> rgba = pixels(img, FTK_PIXEL_RGBA32, 4);
    if (rgba.empty()) return -1;
    FILE *f = term_fopen(file, "wb");
    if (!f) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = false;  // read after a libpng error jumps back
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, (png_uint_32)img->width, (png_uint_32)img->height, 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        char k1[] = "Title", t1[] = "title", k2[] = "Author";
        char t2[16];
        snprintf(t2, sizeof t2, "%s", kAuthor);
        png_text text[2];
        memset(text, 0, sizeof text);
        text[0].compression = text[1].compression = PNG_TEXT_COMPRESSION_NONE;
        text[0].key = k1, text[0].text = t1;
        text[1].key = k2, text[1].text = t2;
        png_set_text(png, info, text, 2);
        png_write_info(png, info);
        for (int j = 0; j < img->height; j++)
            png_write_row(png, rgba.data() + (size_t)j * (size_t)img->width * 4);
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}

// The writer the name asks for; a failure writes the trace line with the file name.
int save(QelImg *img, const char *file, const char *label) {
    if (ends_with_ci(file, ".bmp") || ends_with_ci(file, ".mbmp")) {
        int r = save_bmp(img, file, ends_with_ci(file, ".bmp") ? 24 : 1);
        if (r != -1) return r;  // written, or out of memory (already traced)
        qel_trace_str(label, 3, file);
        return QEL_ERR_IMGWRITE;
    }
    int r = save_png(img, file);
    if (r != 0) qel_trace_str(label, 4, file);
    return r;
}

}  // namespace

extern "C" int QelImgSaveToFile(QelImg *img, const char *file) {
    static const char *const kLabel = "__QelImgSaveToFile";
    qel_lock();
    int r = qel_image_entry(kLabel, img && file && img->bitmap ? img : nullptr);
    if (r == 0) r = save(img, file, kLabel);
    qel_unlock();
    return r;
}
