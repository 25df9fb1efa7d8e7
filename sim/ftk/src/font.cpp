// FreeType font engine. Italic shears the outline by 0x5800/65536 per unit of height, bold
// emboldens the outline; glyphs of style 0 are cached per (size, code).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "ftk_priv.h"

namespace {

// Turns character codes into 8-bit coverage bitmaps through FreeType. ft_lookup settles the size
// and style, then has ft_render fill a Cached entry, either a lasting one in the font's map or the
// single scratch entry for styled glyphs. The pixels live in the entry's vector, and the caller
// gets a glyph that points into it. ftk_font_freetype_create ties these functions to an FtkFont,
// and the public calls go through its function pointers.
struct Cached {
    FtkGlyph g;
    std::vector<uint8_t> data;
};

struct FtFont {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    int size = 0, style = 0;
    std::unordered_map<uint64_t, Cached> cache;
    // Overwritten by the next styled lookup, so the data pointer of a bold or italic glyph holds
    // only until then.
    Cached scratch;
};

int ft_height(FtkFont *f, int size) {
    auto *p = static_cast<FtFont *>(f->priv);
    return size > 0 ? size : (p->size > 0 ? p->size : 16);
}

Ret ft_render(FtFont *p, uint32_t code, int size, int style, Cached &out) {
    if (FT_Set_Pixel_Sizes(p->face, 0, (FT_UInt)size)) return RET_FAIL;
    // FreeType gives index 0 for a character the face lacks, so the face's missing-glyph shape is
    // rendered instead of failing.
    FT_UInt index = FT_Get_Char_Index(p->face, code);
    if (FT_Load_Glyph(p->face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING)) return RET_FAIL;
    FT_GlyphSlot slot = p->face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (style & FTK_FONT_STYLE_ITALIC) {
            // 0x5800/65536 is 0.34375, so a point 32 units up moves 11 units right. Both style
            // changes work on the outline and must come before rendering.
            FT_Matrix m{0x10000, 0x5800, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &m);
        }
        // Strength is in 1/64 pixel: size 24 gives 64 + 16 = 80, or 1.25 pixels.
        if (style & FTK_FONT_STYLE_BOLD) FT_Outline_Embolden(&slot->outline, size * 64 / 24 + 16);
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return RET_FAIL;
    const FT_Bitmap &bm = slot->bitmap;
    // Rows are packed without the padding that pitch may include. A blank glyph such as a space
    // has no rows, leaves the vector empty and still succeeds.
    out.data.assign((size_t)bm.rows * bm.width, 0);
    for (unsigned r = 0; r < bm.rows; r++)
        memcpy(out.data.data() + (size_t)r * bm.width, bm.buffer + (long)r * bm.pitch, bm.width);
    // The advance is rounded from 1/64 pixels: 672 (10.5) becomes 11.
    out.g = FtkGlyph{slot->bitmap_left, slot->bitmap_top, (int)bm.width, (int)bm.rows, code,
                     (int)((slot->advance.x + 32) >> 6), (int)bm.width, 0, nullptr};
    if (style & FTK_FONT_STYLE_BOLD) out.g.advance += 1;
    return RET_OK;
}

Ret ft_lookup(FtkFont *f, uint32_t code, int size, int style, FtkGlyph *glyph) {
    auto *p = static_cast<FtFont *>(f->priv);
    if (!glyph) return RET_FAIL;
    if (size <= 0) size = p->size > 0 ? p->size : 16;
    if (size > 512) size = 512;
    // The font's own style is added to the requested one, so a caller cannot switch it off.
    style |= p->style;
    if (style == 0) {
        // Size goes in the high half and code in the low half: size 16 with code 65 gives
        // 0x1000000041.
        uint64_t key = (uint64_t)size << 32 | code;
        auto it = p->cache.find(key);
        if (it == p->cache.end()) {
            Cached c;
            if (ft_render(p, code, size, style, c) != RET_OK) return RET_FAIL;
            it = p->cache.emplace(key, std::move(c)).first;
        }
        *glyph = it->second.g;
        // Map nodes stay put and are not evicted, so this pointer lasts until the font is
        // destroyed.
        glyph->data = it->second.data.data();
        return RET_OK;
    }
    if (ft_render(p, code, size, style, p->scratch) != RET_OK) return RET_FAIL;
    *glyph = p->scratch.g;
    glyph->data = p->scratch.data.data();
    return RET_OK;
}

void ft_destroy(FtkFont *f) {
    auto *p = static_cast<FtFont *>(f->priv);
    // The face belongs to the library and goes first. Either may be null when creation failed
    // halfway.
    if (p->face) FT_Done_Face(p->face);
    if (p->lib) FT_Done_FreeType(p->lib);
    delete p;
    free(f);
}

}  // namespace

extern "C" {

FtkFont *ftk_font_freetype_create(const char *path, int size, int style) {
    if (!path) return nullptr;
    std::string mapped = ftk_map_path(path);
    auto *p = new (std::nothrow) FtFont;
    auto *f = static_cast<FtkFont *>(calloc(1, sizeof(FtkFont)));
    if (!p || !f) {
        delete p;
        free(f);
        return nullptr;
    }
    p->size = size;
    p->style = style;
    f->priv = p;
    f->height = ft_height;
    f->lookup = ft_lookup;
    f->destroy = ft_destroy;
    if (FT_Init_FreeType(&p->lib) || FT_New_Face(p->lib, mapped.c_str(), 0, &p->face)) {
        ft_destroy(f);
        return nullptr;
    }
    return f;
}

void ftk_font_destroy(FtkFont *f) {
    if (f && f->destroy) f->destroy(f);
}

int ftk_font_height(FtkFont *f, int size) { return f && f->height ? f->height(f, size) : size; }

}  // extern "C"
