// The toolkit's image decoders: BMP (own reader) and PNG (libpng's simplified reader). Both check
// every length and dimension against the bytes they were given before touching a pixel.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ftk/ftk_image.h"
#include "ftk_priv.h"

namespace {

// Turns BMP and PNG data into bitmaps whose single reference passes to the caller; failures return
// NULL. Each format has a static decoder object holding a name matcher, a file decoder and a
// memory decoder. The file variant reads the whole file into memory and joins the same path as the
// memory one. Matching goes by the name's suffix alone, while decoding checks the signature bytes
// at the start of the data.
constexpr size_t kMaxFile = 64u << 20;  // a larger picture file is not read

uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
// The top byte is cast to unsigned before its shift, because a value of 128 or more would
// otherwise reach the sign bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The text after the last dot of a file name; NULL when there is none.
const char *suffix(const char *name) {
    if (!name) return nullptr;
    const char *dot = strrchr(name, '.');
    return dot ? dot + 1 : nullptr;
}

// Fails on an empty file, one above kMaxFile, or a short read. On failure out may already have
// been resized, so its contents mean nothing then.
bool read_file(const char *path, std::vector<uint8_t> *out) {
    std::string mapped = ftk_map_path(path);
    FILE *f = fopen(mapped.c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    if (fseek(f, 0, SEEK_END) == 0) {
        long n = ftell(f);
        if (n > 0 && (size_t)n <= kMaxFile && fseek(f, 0, SEEK_SET) == 0) {
            out->resize((size_t)n);
            ok = fread(out->data(), 1, out->size(), f) == out->size();
        }
    }
    fclose(f);
    return ok;
}

// ---- BMP ----

// One channel of a bit-field pixel scaled to 8 bits; an empty mask gives `none`.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // shift becomes the position of the mask's lowest set bit and max the largest value of the
    // field: 0x7c00 gives shift 10 and max 31. A zero mask must return early, as the search for a
    // set bit would not end.
    void set(uint32_t m) {
        mask = m;
        shift = 0;
        max = 0;
        if (!m) return;
        while (!((m >> shift) & 1)) shift++;
        max = m >> shift;
    }
    uint32_t get(uint32_t v, uint32_t none) const {
        if (!mask) return none;
        // Widened to 64 bits because a field of up to 32 bits is multiplied by 255. Half of max is
        // added to round: 16 of 31 gives (4080 + 15) / 31 = 132.
        uint64_t x = (v & mask) >> shift;
        return (uint32_t)((x * 255 + max / 2) / max);
    }
};

FtkBitmap *bmp_decode(const uint8_t *d, size_t len) {
    // 26 bytes are the 14-byte file header plus the smallest information header, 12 bytes.
    if (!d || len < 26 || d[0] != 'B' || d[1] != 'M') return nullptr;
    uint32_t offset = le32(d + 10), hsize = le32(d + 14);
    if (hsize != 12 && hsize < 40) return nullptr;
    // Ensures the whole header is present, so the fixed offsets read below, up to byte 49, lie
    // inside the data.
    if ((uint64_t)14 + hsize > len) return nullptr;
    int64_t w, h;
    uint32_t bpp, comp = 0, used = 0;
    if (hsize == 12) {
        w = le16(d + 18);
        h = le16(d + 20);
        bpp = le16(d + 24);
    } else {
        w = (int32_t)le32(d + 18);
        h = (int32_t)le32(d + 22);
        bpp = le16(d + 28);
        comp = le32(d + 30);
        used = le32(d + 46);
    }
    bool top_down = h < 0;
    // A negative height marks rows stored from the top down. The 64-bit type lets even the lowest
    // 32-bit value be negated.
    if (top_down) h = -h;
    if (w < 1 || h < 1 || (uint64_t)w * (uint64_t)h > FTK_IMAGE_MAX_PIXELS) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    if (comp != 0 && !(comp == 3 && (bpp == 16 || bpp == 32))) return nullptr;

    uint64_t after = 14 + (uint64_t)hsize;  // palette or colour masks follow the header
    Field fr, fg, fb, fa;
    if (comp == 3) {
        // the masks follow a 40-byte header, or lie inside a header of 52 bytes or more
        const uint8_t *m = d + 54;
        if (hsize > 40 && hsize < 52) return nullptr;
        if (hsize == 40) {
            if (after + 12 > len) return nullptr;
            after += 12;
        }
        fr.set(le32(m));
        fg.set(le32(m + 4));
        fb.set(le32(m + 8));
        // Shorter headers carry no alpha mask. fa then stays empty and its get returns 255, which
        // makes the picture opaque.
        if (hsize >= 56) fa.set(le32(m + 12));
    } else if (bpp == 16) {
        // Without masks, 16-bit pixels hold five bits for each colour, and the top bit is ignored.
        fr.set(0x7c00);
        fg.set(0x03e0);
        fb.set(0x001f);
    }

    std::vector<FtkColor> pal;
    if (bpp <= 8) {
        uint32_t count = 1u << bpp, entry = hsize == 12 ? 3 : 4;
        // A header may declare fewer colours than the depth allows, and only those are then read
        // from the data. A larger number is ignored.
        if (used != 0 && used < count) count = used;
        if (after + (uint64_t)count * entry > len) return nullptr;
        // The table has an entry for each possible index, so pixel lookups need no check. At 4
        // bits with 3 colours used, entries 3 to 15 stay black.
        pal.assign(1u << bpp, 0xff000000u);  // indices past the palette draw black
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t *p = d + after + (uint64_t)i * entry;
            pal[i] = 0xff000000u | p[2] << 16 | p[1] << 8 | p[0];
        }
    }

    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits give (120 + 31) / 32 * 4 =
    // 16 bytes for 15 bytes of pixels.
    uint64_t stride = ((uint64_t)w * bpp + 31) / 32 * 4;
    // This one check covers all the row reads below and comes before the bitmap is allocated.
    if ((uint64_t)offset + stride * (uint64_t)h > len) return nullptr;

    FtkBitmap *b = ftk_bitmap_create((int)w, (int)h, 0);
    if (!b) return nullptr;
    FtkColor *bits = ftk_bitmap_lock(b);
    bool any_alpha = false;
    for (int64_t j = 0; j < h; j++) {
        // Bottom-up files store the last picture row first, so picture row 0 is read from stored
        // row h - 1.
        const uint8_t *row = d + offset + stride * (uint64_t)(top_down ? j : h - 1 - j);
        FtkColor *out = bits + (size_t)j * (size_t)w;
        for (int64_t i = 0; i < w; i++) {
            FtkColor c;
            switch (bpp) {
                // The leftmost pixel sits in the highest bit; at 4 bits per pixel it sits in the
                // high half of the byte.
                case 1: c = pal[(row[i >> 3] >> (7 - (i & 7))) & 1]; break;
                case 4: c = pal[(row[i >> 1] >> (i & 1 ? 0 : 4)) & 15]; break;
                case 8: c = pal[row[i]]; break;
                case 16: {
                    uint32_t v = le16(row + 2 * i);
                    c = fa.get(v, 255) << 24 | fr.get(v, 0) << 16 | fg.get(v, 0) << 8 | fb.get(v, 0);
                    break;
                }
                case 24: {
                    const uint8_t *p = row + 3 * i;
                    c = 0xff000000u | p[2] << 16 | p[1] << 8 | p[0];
                    break;
                }
                default: {
                    uint32_t v = le32(row + 4 * i);
                    if (comp == 3) {
                        c = fa.get(v, 255) << 24 | fr.get(v, 0) << 16 | fg.get(v, 0) << 8 |
                            fb.get(v, 0);
                    } else {
                        c = v;  // B, G, R and a fourth byte that is alpha unless all are 0
                        any_alpha |= (v >> 24) != 0;
                    }
                }
            }
            out[i] = c;
        }
    }
    // Can be decided only after all pixels are read. If each fourth byte was 0 the field is taken
    // as unused, as the picture would otherwise be wholly transparent.
    if (bpp == 32 && comp == 0 && !any_alpha)
        for (size_t i = 0, n = (size_t)w * (size_t)h; i < n; i++) bits[i] |= 0xff000000u;
    return b;
}

int bmp_match(FtkImageDecoder *, const char *name) {
    const char *s = suffix(name);
    return s && strcmp(s, "bmp") == 0 ? RET_OK : RET_FAIL;
}
FtkBitmap *bmp_decode_file(FtkImageDecoder *, const char *name) {
    std::vector<uint8_t> data;
    return read_file(name, &data) ? bmp_decode(data.data(), data.size()) : nullptr;
}
FtkBitmap *bmp_decode_mem(FtkImageDecoder *, const void *data, size_t len) {
    return bmp_decode(static_cast<const uint8_t *>(data), len);
}

// ---- PNG ----

FtkBitmap *png_decode(const void *data, size_t len) {
    // The length is tested first because the signature comparison reads eight bytes.
    if (!data || len < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return nullptr;
    png_image img;
    memset(&img, 0, sizeof img);
    // libpng's simplified reader expects a zeroed structure with the version set before reading
    // begins.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, len)) return nullptr;
    // Only the header has been read so far, so an oversized picture is refused before memory for
    // its pixels is taken. Leaving between begin and finish requires png_image_free.
    if (img.width < 1 || img.height < 1 ||
        (uint64_t)img.width * img.height > FTK_IMAGE_MAX_PIXELS) {
        png_image_free(&img);
        return nullptr;
    }
    // Chosen before the finishing call, which converts whatever the file holds to this layout.
    img.format = PNG_FORMAT_BGRA;  // the bitmap's own byte order
    FtkBitmap *b = ftk_bitmap_create((int)img.width, (int)img.height, 0);
    if (!b) {
        png_image_free(&img);
        return nullptr;
    }
    // A row stride of 0 means rows without gaps, which is how the bitmap stores them. On failure
    // the partly filled bitmap is dropped.
    if (!png_image_finish_read(&img, nullptr, ftk_bitmap_lock(b), 0, nullptr)) {
        png_image_free(&img);
        ftk_bitmap_unref(b);
        return nullptr;
    }
    return b;
}

int png_match(FtkImageDecoder *, const char *name) {
    const char *s = suffix(name);
    return s && strcasecmp(s, "png") == 0 ? RET_OK : RET_FAIL;
}
FtkBitmap *png_decode_file(FtkImageDecoder *, const char *name) {
    std::vector<uint8_t> data;
    return read_file(name, &data) ? png_decode(data.data(), data.size()) : nullptr;
}
FtkBitmap *png_decode_mem(FtkImageDecoder *, const void *data, size_t len) {
    return png_decode(data, len);
}

}  // namespace

extern "C" {

// Returns the same static object on each call, so the caller must not free it.
FtkImageDecoder *ftk_image_bmp_decoder_create(void) {
    static FtkImageDecoder d = {bmp_match, bmp_decode_file, bmp_decode_mem, nullptr, nullptr};
    return &d;
}

FtkImageDecoder *ftk_image_png_decoder_create(void) {
    static FtkImageDecoder d = {png_match, png_decode_file, png_decode_mem, nullptr, nullptr};
    return &d;
}

}  // extern "C"
