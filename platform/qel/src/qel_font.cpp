// Fonts: bitmap font-data files (version 257) and TrueType fonts through the toolkit's FreeType
// engine; text measurement on the root canvas.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qel/ftk_mirror.h"
#include "qel_priv.h"
#include "syscore/termroot.h"

namespace {

// ---- font data ----
// Header: u32 version (257), u32 glyph count N, u8 width, u8 height, u16 encoding; then N glyph
// records of 16 bytes sorted by code; then the bitmap area. All little-endian.
constexpr uint32_t kFontDataVersion = 257;
// Used for its size only. The fields are read at byte offsets from the buffer, so neither host
// padding nor alignment matters.
struct FontDataHeader {
    uint8_t bytes[12];
};
constexpr size_t kHeader = sizeof(FontDataHeader);
static_assert(kHeader == 12, "font-data header");
// Byte offsets as fd_lookup reads them: 0 x, 1 y, 2 width, 3 height, 4 code (16 bits), 6 advance,
// 7 mono flag, 8 pitch, 12 bitmap offset (32 bits).
constexpr size_t kGlyphRecord = 16;

// Owned by the FtkFont through priv. The table and bitmaps pointers lie inside buf, so freeing buf
// ends all three.
struct FontData {
    uint8_t *buf;   // the whole file, NUL-terminated
    size_t length;  // file size
    uint32_t count;
    uint8_t width, height;
    const uint8_t *table;
    const uint8_t *bitmaps;
    size_t bitmap_size;
};

// Assembled byte by byte, so p needs no alignment; 01 01 00 00 gives 257. The cast keeps the top
// byte from being shifted into a sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Every glyph's bitmap must lie inside the bitmap area with a pitch wide enough for its width.
bool glyphs_ok(const FontData &d) {
    for (uint32_t i = 0; i < d.count; i++) {
        const uint8_t *r = d.table + (size_t)i * kGlyphRecord;
        // Held in 64 bits so that the offset plus pitch times height cannot wrap past the bounds
        // check below.
        uint64_t w = r[2], h = r[3], pitch = r[8], off = le32(r + 12);
        // Mono glyphs pack eight pixels to a byte, the others use one byte each: a width of 10
        // needs 2 or 10 bytes.
        uint64_t need = r[7] == 1 ? (w + 7) / 8 : w;
        if (pitch < need) return false;
        if (off + pitch * h > d.bitmap_size) return false;
    }
    return true;
}

int fd_height(FtkFont *f, int) { return static_cast<FontData *>(f->priv)->height; }

// Binary search over the record table, which relies on the records ascending by code. Stored codes
// have 16 bits, so a larger code finds nothing, and an empty table fails at once. The requested
// size and style are ignored because the bitmaps have one fixed form.
Ret fd_lookup(FtkFont *f, uint32_t code, int, int, FtkGlyph *g) {
    auto *d = static_cast<FontData *>(f->priv);
    if (!g) return RET_FAIL;
    size_t lo = 0, hi = d->count;  // [lo, hi)
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const uint8_t *r = d->table + mid * kGlyphRecord;
        uint32_t c = le16(r + 4);
        if (c < code) {
            lo = mid + 1;
        } else if (c > code) {
            hi = mid;
        } else {
            g->x = r[0];
            g->y = r[1];
            g->w = r[2];
            g->h = r[3];
            g->code = c;
            // A zero advance means it is derived from the glyph: width 8 with x offset 1 gives 10.
            g->advance = r[6] ? r[6] : r[2] + r[0] + 1;
            g->mono = r[7] == 1;
            g->pitch = r[8];
            // Points into the font's own buffer and is valid until the font is destroyed. No
            // bounds test is needed here, since glyphs_ok checked every record at load.
            g->data = d->bitmaps + le32(r + 12);
            return RET_OK;
        }
    }
    return RET_FAIL;
}

void fd_destroy(FtkFont *f) {
    auto *d = static_cast<FontData *>(f->priv);
    free(d->buf);
    free(d);
    free(f);
}

// Takes ownership of data (length bytes, plus a NUL).
FtkFont *fontdata_make(uint8_t *data, size_t length) {
    // The comma expression frees data before yielding null, so ownership is taken even when the
    // input is rejected.
    return_val_if_fail(data != NULL && length > sizeof(FontDataHeader), (free(data), nullptr));
    uint8_t *buf = data;
    auto *d = static_cast<FontData *>(calloc(1, sizeof(FontData)));
    auto *f = static_cast<FtkFont *>(calloc(1, sizeof(FtkFont)));
    if (!d || !f || le32(buf) != kFontDataVersion) goto fail;
    d->buf = buf;
    d->length = length;
    d->count = le32(buf + 4);
    d->width = buf[8];
    d->height = buf[9];
    // Must precede the pointers and the subtraction below, which would otherwise run past the
    // buffer or underflow. The sum is 64-bit because a 32-bit count times 16 can exceed 32 bits;
    // 100 glyphs need at least 1612 bytes.
    if ((uint64_t)kHeader + (uint64_t)kGlyphRecord * d->count > length) goto fail;
    d->table = buf + kHeader;
    d->bitmaps = buf + kHeader + (size_t)kGlyphRecord * d->count;
    d->bitmap_size = length - kHeader - (size_t)kGlyphRecord * d->count;
    // Needs table, bitmaps and bitmap_size already set, and must pass before the font is handed
    // out, as lookups trust the records.
    if (!glyphs_ok(*d)) goto fail;
    f->height = fd_height;
    f->lookup = fd_lookup;
    f->destroy = fd_destroy;
    f->priv = d;
    return f;
fail:
    free(d);
    free(f);
    free(buf);
    return nullptr;
}

// ---- public calls' GUI-thread parts ----

struct CreateArgs {
    const char *file;
    int size, style;
    // Stays null on failure. h_create returns 0 either way, so this field is what tells the caller
    // whether a font was made.
    QelFont *out;
};

// Tries the file as bitmap font data first and falls back to FreeType. Size and style affect only
// the FreeType font, though the handle records them in both cases.
int h_create(void *p) {
    auto *a = static_cast<CreateArgs *>(p);
    FtkFont *f = qel_fontdata_load(a->file);
    if (!f) f = ftk_font_freetype_create(a->file, a->size, a->style);
    if (!f) {
        qel_trace_str("ac_QelCreateFont", 1, a->file);
        return 0;
    }
    auto *h = static_cast<QelFont *>(calloc(1, sizeof(QelFont)));
    if (!h) {
        // No handle exists to own the font yet, so it has to be destroyed here.
        ftk_font_destroy(f);
        qel_trace_str("ac_QelCreateFont", 2, a->file);
        return 0;
    }
    h->name = a->file;
    h->size = a->size;
    h->style = a->style;
    h->font = f;
    a->out = h;
    return 0;
}

int h_destroy(void *p) {
    auto *h = static_cast<QelFont *>(p);
    ftk_font_destroy(static_cast<FtkFont *>(h->font));
    free(h);
    return 0;
}

struct WidthArgs {
    QelFont *font;
    int size, style;
    const char *text;
    int width;
};

int h_width(void *p) {
    auto *a = static_cast<WidthArgs *>(p);
    FtkCanvas *c = ftk_mirror_canvas(qel::root_widget());
    if (!c) return 1;
    // Works on a copy of the current context, so the fields other than font, size and style keep
    // their values when it is set back.
    FtkGc gc = *ftk_canvas_get_gc(c);
    gc.font = static_cast<FtkFont *>(a->font->font);
    gc.font_size = a->size;
    gc.font_style = a->style;
    ftk_canvas_set_gc(c, &gc);
    a->width = ftk_canvas_get_extent(c, a->text, -1);
    return 1;
}

// Shared by both public width calls; label names the caller in the trace. A closed toolkit returns
// its error code, while a null font or text, a non-positive size or a suspended toolkit is traced
// and measures 0.
int text_width(const char *label, QelFont *font, int size, int style, const char *text) {
    qel_lock();
    int r = 0;
    if (!qel_is_open()) {
        qel_trace(label, 1, QEL_ERR_NOT_OPEN);
        r = QEL_ERR_NOT_OPEN;
    } else if (!font) {
        qel_trace(label, 2, size);
    } else if (!text) {
        qel_trace(label, 3, size);
    } else if (size <= 0) {
        qel_trace(label, 4, size);
    } else if (!qel_is_running()) {
        qel_trace(label, 5, QEL_ERR_SUSPENDED);
    } else {
        // The arguments live in this stack frame, so the call has to be synchronous: h_width
        // writes the width that is read right after.
        WidthArgs a{font, size, style, text, 0};
        r = QelSyncCall(qel_call_queue(), h_width, &a);
        if (r == 0) {
            r = a.width;
            if (style == 2 || style == 3) r += 4;  // the italic slant
        }
    }
    qel_unlock();
    return r;
}

}  // namespace

extern "C" {

// Copies the input, so the caller keeps its own buffer; the extra byte holds the terminator
// fontdata_make expects.
FtkFont *qel_fontdata_from_mem(const void *data, size_t length) {
    if (!data) return nullptr;
    auto *buf = static_cast<uint8_t *>(malloc(length + 1));
    if (!buf) return nullptr;
    memcpy(buf, data, length);
    buf[length] = 0;
    return fontdata_make(buf, length);
}

FtkFont *qel_fontdata_load(const char *path) {
    if (!path) return nullptr;
    int fd = term_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    FtkFont *f = nullptr;
    // At least four bytes are required because the version word is read straight from the mapping.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4) {
        size_t n = (size_t)st.st_size;
        void *map = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // Checking the version in the mapping spares copying a whole TrueType file just to
            // reject it. The copy made on a match is what allows the unmapping that follows.
            if (le32(static_cast<const uint8_t *>(map)) == kFontDataVersion)
                f = qel_fontdata_from_mem(map, n);
            munmap(map, n);
        }
    }
    close(fd);
    return f;
}

// Returns null on any failure. Size 0 is accepted here, whereas measuring text requires a positive
// size.
QelFont *QelCreateFont(const char *file, int size, int style) {
    static const char kLabel[] = "__QelCreateFont";
    qel_lock();
    QelFont *out = nullptr;
    if (!qel_is_open()) {
        qel_trace(kLabel, 1, QEL_ERR_NOT_OPEN);
    } else if (!file) {
        qel_trace(kLabel, 2, 0);
    } else if (size < 0) {
        qel_trace(kLabel, 3, size);
    } else if (!qel_is_running()) {
        qel_trace(kLabel, 4, QEL_ERR_SUSPENDED);
    } else {
        CreateArgs a{file, size, style, nullptr};
        if (QelSyncCall(qel_call_queue(), h_create, &a) == 0) out = a.out;
        else qel_trace(kLabel, 5, QEL_ERR_NOT_OPEN);
    }
    qel_unlock();
    return out;
}

void QelDestroyFont(QelFont *font) {
    qel_lock();
    auto &f = qel::flags();
    // Three cases: a running toolkit destroys the font through the call queue, a suspended one
    // destroys it directly, and a closed or closing one leaves the handle untouched.
    if (font && qel_is_running()) {
        QelSyncCall(qel_call_queue(), h_destroy, font);
    } else if (font && f.opened.load() && !f.closing.load() && !f.active.load()) {
        // Suspended: the GUI thread waits parked until a resume, which needs the public-entry
        // mutex held here, so the font can go on this thread.
        h_destroy(font);
    }
    qel_unlock();
}

int QelTextWidth(QelFont *font, int size, const char *text) {
    return text_width("__QelTextWidth", font, size, 0, text);
}

int QelTextWidthEx(QelFont *font, int size, int style, const char *text) {
    return text_width("__QelTextWidthEx", font, size, style, text);
}

}  // extern "C"
