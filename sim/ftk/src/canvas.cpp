// Canvases: a bitmap, a drawing context and a clip rectangle. Every operation clips; operations
// on a named canvas write one line to the draw log.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ftk_priv.h"

namespace {

// Draws rectangles, lines, pixels, bitmaps, backgrounds and text into a canvas's bitmap with the
// colours and font of its gc. Most shapes end in fill or put, while bitmaps and tiles write rows
// directly. These writers rely on the clip to stay inside the bitmap, which is why setting a clip
// cuts it to the bitmap first. Backgrounds and wrapped text are composite: they narrow the clip,
// empty the log name, call the simpler operations and then put both back. Text is decoded from
// UTF-8, looked up in the font glyph by glyph and blended by coverage.
FtkRect whole(const FtkCanvas *c) { return FtkRect{0, 0, c->bitmap->w, c->bitmap->h}; }

// An empty name silences a canvas; the composite operations use this to keep their inner calls out
// of the log.
bool logged(const FtkCanvas *c) { return ftk_drawlog_on() && !c->log_name.empty(); }

// With blend false, a translucent colour is stored as it is, which clearing needs. An opaque
// colour gives the same result either way and takes the quick fill.
void fill(FtkCanvas *c, FtkRect r, FtkColor color, bool blend) {
    if (!ftk::intersect(r, c->clip)) return;
    for (int j = r.y; j < r.y + r.height; j++) {
        FtkColor *row = c->bitmap->bits + (size_t)j * c->bitmap->w;
        if (!blend || (color >> 24) == 0xff)
            std::fill_n(row + r.x, r.width, color);
        else
            for (int i = r.x; i < r.x + r.width; i++) row[i] = ftk::blend(row[i], color);
    }
}

// The clip test is the only bounds check here, so it has to come before the pixel is addressed.
void put(FtkCanvas *c, int x, int y, FtkColor color) {
    const FtkRect &k = c->clip;
    if (x < k.x || y < k.y || x >= k.x + k.width || y >= k.y + k.height) return;
    FtkColor &px = c->bitmap->bits[(size_t)y * c->bitmap->w + x];
    px = ftk::blend(px, color);
}

// Covers the raw bytes of all pixels, so logged draws can be told apart by image content. The
// creation limit of 2^28 pixels keeps the byte count within uInt.
uint32_t crc_of(const FtkBitmap *b) {
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(b->bits),
                           (uInt)((size_t)b->w * b->h * sizeof(FtkColor)));
}

const char *font_name(const FtkGc &gc) { return gc.font ? "font" : "nofont"; }

// Line breaks become spaces so that one operation stays one log line. The text needs no
// terminator; len bytes are read.
void log_text(const char *op, FtkCanvas *c, int x, int y, const char *text, int len) {
    std::string s(text, (size_t)len);
    for (char &ch : s)
        if (ch == '\n' || ch == '\r') ch = ' ';
    ftk_drawlog_line("%s %s %d,%d fg=%08x %s/%d/%d \"%s\"", op, c->log_name.c_str(), x, y, c->gc.fg,
                     font_name(c->gc), c->gc.font_size, c->gc.font_style, s.c_str());
}

// Draws one glyph with its origin at (x, baseline).
void draw_glyph(FtkCanvas *c, const FtkGlyph &g, int x, int baseline) {
    FtkColor fg = c->gc.fg;
    uint32_t fa = fg >> 24;
    for (int j = 0; j < g.h; j++) {
        const uint8_t *row = g.data + (size_t)j * g.pitch;
        for (int i = 0; i < g.w; i++) {
            // A mono glyph packs eight pixels to a byte with the leftmost in the top bit: i = 10
            // reads bit 5 of row[1]. The bit becomes coverage 0 or 255, the scale used by grey
            // glyphs.
            uint32_t cov = g.mono ? ((row[i >> 3] >> (7 - (i & 7))) & 1) * 255 : row[i];
            if (!cov) continue;
            // Coverage scales the foreground's alpha: coverage 128 at alpha 128 gives (16384 +
            // 127) / 255 = 64.
            uint32_t a = (cov * fa + 127) / 255;
            // g.y is the height of the glyph's top row above the baseline: with baseline 20 and
            // g.y = 12, drawing starts at row 8.
            put(c, x + g.x + i, baseline - g.y + j, (fg & 0xffffff) | a << 24);
        }
    }
}

// With the space-width setting on, a space advances as far as the digit 0 and its glyph is emptied
// so that nothing is drawn. If the font has no 0, the space keeps its own advance. Needs a font in
// the gc and a glyph already looked up.
int advance_of(FtkCanvas *c, uint32_t code, FtkGlyph *g) {
    FtkFont *f = c->gc.font;
    if (ftk_get_space_width() && code == ' ') {
        FtkGlyph zero;
        if (f->lookup(f, '0', c->gc.font_size, c->gc.font_style, &zero) == RET_OK) {
            g->w = g->h = 0;
            return zero.advance;
        }
    }
    return g->advance;
}

}  // namespace

extern "C" {

// The canvas takes over the bitmap's first reference and drops it in ftk_canvas_destroy. If the
// canvas cannot be allocated, the bitmap is released here.
FtkCanvas *ftk_canvas_create(int w, int h, FtkColor clear_color) {
    FtkBitmap *b = ftk_bitmap_create(w, h, clear_color);
    if (!b) return nullptr;
    auto *c = new (std::nothrow) FtkCanvas;
    if (!c) {
        ftk_bitmap_unref(b);
        return nullptr;
    }
    c->bitmap = b;
    c->gc = FtkGc{0xff000000u, clear_color, nullptr, 16, 0};
    // Set after the bitmap, because whole reads its size.
    c->clip = whole(c);
    return c;
}

void ftk_canvas_destroy(FtkCanvas *c) {
    if (!c) return;
    ftk_bitmap_unref(c->bitmap);
    delete c;
}

int ftk_canvas_width(const FtkCanvas *c) { return c ? c->bitmap->w : 0; }
int ftk_canvas_height(const FtkCanvas *c) { return c ? c->bitmap->h : 0; }

// Hands out the canvas's own bitmap without adding a reference; unlocking changes nothing. A
// caller that keeps the bitmap beyond the canvas's life must take its own reference.
Ret ftk_canvas_lock_buffer(FtkCanvas *c, FtkBitmap **bitmap) {
    if (!c || !bitmap) return RET_FAIL;
    *bitmap = c->bitmap;
    return RET_OK;
}
Ret ftk_canvas_unlock_buffer(FtkCanvas *c) { return c ? RET_OK : RET_FAIL; }

Ret ftk_canvas_set_gc(FtkCanvas *c, const FtkGc *gc) {
    if (!c || !gc) return RET_FAIL;
    // The structure is copied but the font is only pointed to, so the font must outlive its use by
    // this canvas.
    c->gc = *gc;
    return RET_OK;
}
// Points into the canvas: changes made through it apply from the next drawing call on.
FtkGc *ftk_canvas_get_gc(FtkCanvas *c) { return c ? &c->gc : nullptr; }

void ftk_canvas_set_clip(FtkCanvas *c, const FtkRect *clip) {
    if (!c) return;
    c->clip = whole(c);
    if (clip) {
        FtkRect r = *clip;
        // The result can be ignored: a clip that misses the bitmap becomes an empty rectangle, and
        // drawing then has no effect.
        ftk::intersect(r, c->clip);
        c->clip = r;
    }
}

Ret ftk_canvas_get_clip(const FtkCanvas *c, FtkRect *clip) {
    if (!c || !clip) return RET_FAIL;
    *clip = c->clip;
    return RET_OK;
}

void ftk_canvas_set_log_name(FtkCanvas *c, const char *name) {
    if (c) c->log_name = name ? name : "";
}

Ret ftk_canvas_clear_rect(FtkCanvas *c, int x, int y, int w, int h) {
    if (!c) return RET_FAIL;
    if (logged(c)) ftk_drawlog_line("clear %s %d,%d,%d,%d bg=%08x", c->log_name.c_str(), x, y, w, h, c->gc.bg);
    fill(c, FtkRect{x, y, w, h}, c->gc.bg, false);
    return RET_OK;
}

// Works row by row, so that filled and outlined rectangles share the rounding of the corners.
Ret ftk_canvas_draw_rect(FtkCanvas *c, int x, int y, int w, int h, int round, int fill_it) {
    if (!c) return RET_FAIL;
    if (logged(c))
        ftk_drawlog_line("rect %s %d,%d,%d,%d fg=%08x round=%d fill=%d", c->log_name.c_str(), x, y, w, h,
                         c->gc.fg, round != 0, fill_it != 0);
    if (w <= 0 || h <= 0) return RET_OK;
    FtkColor fg = c->gc.fg;
    // Rounded corners cut a quarter circle of radius min(4, w/2, h/2) off each corner.
    int r = round ? 4 : 0;
    if (r > w / 2) r = w / 2;
    if (r > h / 2) r = h / 2;
    // Only rows within the clip are visited, so a huge rectangle costs no more than the visible
    // part. With y = -1000 and a clip of rows 0..99, j runs from 1000 to 1099.
    long j0 = (long)c->clip.y - y, j1 = (long)c->clip.y + c->clip.height - y;
    if (j0 < 0) j0 = 0;
    if (j1 > h) j1 = h;
    for (int j = (int)j0; j < j1; j++) {
        int inset = 0;
        // dy is the row's distance from the centre of the corner arc, r in the first and last row
        // and 0 between the corners. For r = 4 the loop below gives insets of 4, 2, 1 and 1 from
        // the edge inwards.
        int dy = j < r ? r - j : (j >= h - r ? j - (h - r - 1) : 0);
        if (dy > 0) {
            int k = 0;
            while (k < r && (r - k) * (r - k) + dy * dy > r * r) k++;
            inset = k;
        }
        long y0 = (long)y + j;
        if (y0 < INT32_MIN || y0 > INT32_MAX) continue;
        // An outline also needs its first and last rows in full; the rows between get one pixel at
        // each side.
        if (fill_it || j == 0 || j == h - 1) {
            fill(c, FtkRect{x + inset, (int)y0, w - 2 * inset, 1}, fg, true);
        } else {
            fill(c, FtkRect{x + inset, (int)y0, 1, 1}, fg, true);
            fill(c, FtkRect{x + w - 1 - inset, (int)y0, 1, 1}, fg, true);
        }
    }
    return RET_OK;
}

Ret ftk_canvas_draw_line(FtkCanvas *c, int x1, int y1, int x2, int y2) {
    if (!c) return RET_FAIL;
    if (logged(c))
        ftk_drawlog_line("line %s %d,%d,%d,%d fg=%08x", c->log_name.c_str(), x1, y1, x2, y2, c->gc.fg);
    // Bresenham's algorithm with dy held negative, so that one error term serves all directions.
    // From (0,0) to (3,1), err starts at 3 - 1 = 2 and the pixels are (0,0), (1,0), (2,1) and
    // (3,1), both ends included.
    long dx = labs((long)x2 - x1), dy = -labs((long)y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    long err = dx + dy;
    long x = x1, y = y1;
    // dx - dy is the sum of both distances, an upper bound on the steps; the loop normally leaves
    // at the end point.
    for (long n = 0; n <= dx - dy; n++) {
        put(c, (int)x, (int)y, c->gc.fg);
        if (x == x2 && y == y2) break;
        long e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
    return RET_OK;
}

// xy holds n pairs, so 2 * n ints are read. NULL is accepted when n is not positive.
Ret ftk_canvas_draw_pixels(FtkCanvas *c, const int *xy, int n) {
    if (!c || (!xy && n > 0)) return RET_FAIL;
    if (logged(c)) ftk_drawlog_line("pixels %s n=%d fg=%08x", c->log_name.c_str(), n, c->gc.fg);
    for (int i = 0; i < n; i++) put(c, xy[2 * i], xy[2 * i + 1], c->gc.fg);
    return RET_OK;
}

// Reads anywhere in the bitmap; the clip does not matter here.
Ret ftk_canvas_get_pixels(FtkCanvas *c, int x, int y, FtkColor *out) {
    if (!c || !out || x < 0 || y < 0 || x >= c->bitmap->w || y >= c->bitmap->h) return RET_FAIL;
    *out = c->bitmap->bits[(size_t)y * c->bitmap->w + x];
    return RET_OK;
}

// Stores the colour without blending, unlike ftk_canvas_draw_pixels. A point outside the bitmap is
// an error, while one merely outside the clip is quietly skipped.
Ret ftk_canvas_draw_pixels_ext(FtkCanvas *c, int x, int y, FtkColor color) {
    if (!c || x < 0 || y < 0 || x >= c->bitmap->w || y >= c->bitmap->h) return RET_FAIL;
    const FtkRect &k = c->clip;
    if (x < k.x || y < k.y || x >= k.x + k.width || y >= k.y + k.height) return RET_OK;
    c->bitmap->bits[(size_t)y * c->bitmap->w + x] = color;
    return RET_OK;
}

// Scales by picking the nearest lower source pixel. At alpha 255 or more, source pixels replace
// the canvas's, their alpha included; below that, their alpha is scaled and they are blended.
Ret ftk_canvas_draw_bitmap(FtkCanvas *c, FtkBitmap *b, const FtkRect *src, const FtkRect *dst,
                           int alpha) {
    if (!c || !b || !src || !dst) return RET_FAIL;
    if (logged(c))
        ftk_drawlog_line("bitmap %s %d,%d,%d,%d<-%d,%d,%d,%d of %dx%d crc=%08x", c->log_name.c_str(), dst->x,
                         dst->y, dst->width, dst->height, src->x, src->y, src->width, src->height, b->w,
                         b->h, crc_of(b));
    if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) return RET_OK;
    FtkRect d = *dst;
    if (!ftk::intersect(d, c->clip)) return RET_OK;
    bool scaled = src->width != dst->width || src->height != dst->height;
    bool opaque = alpha >= 0xff;
    for (int j = d.y; j < d.y + d.height; j++) {
        // Positions are measured from the unclipped dst, so clipping does not shift the picture.
        // Two source rows stretched to four give rows 0, 0, 1, 1. Rows outside the source bitmap
        // are skipped and leave the canvas as it was.
        long sy = scaled ? src->y + ((long)(j - dst->y) * src->height) / dst->height : (long)src->y + (j - dst->y);
        if (sy < 0 || sy >= b->h) continue;
        FtkColor *row = c->bitmap->bits + (size_t)j * c->bitmap->w;
        const FtkColor *srow = b->bits + (size_t)sy * b->w;
        long sx0 = (long)src->x + (d.x - dst->x);
        // The direct copy needs the whole visible span inside the source row; otherwise the loop
        // below checks each column.
        if (!scaled && opaque && sx0 >= 0 && sx0 + d.width <= b->w) {
            memcpy(row + d.x, srow + sx0, sizeof(FtkColor) * d.width);
            continue;
        }
        for (int i = d.x; i < d.x + d.width; i++) {
            long sx = scaled ? src->x + ((long)(i - dst->x) * src->width) / dst->width : (long)src->x + (i - dst->x);
            if (sx < 0 || sx >= b->w) continue;
            FtkColor s = srow[sx];
            if (opaque) {
                row[i] = s;
            } else {
                // A negative alpha counts as 0. An opaque pixel drawn at alpha 128 gives (32640 +
                // 127) / 255 = 128.
                uint32_t a = ((s >> 24) * (uint32_t)(alpha < 0 ? 0 : alpha) + 127) / 255;
                row[i] = ftk::blend(row[i], (s & 0xffffff) | a << 24);
            }
        }
    }
    return RET_OK;
}

Ret ftk_canvas_draw_bg_image(FtkCanvas *c, FtkBitmap *b, int style, int x, int y, int w, int h) {
    if (!c || !b) return RET_FAIL;
    if (logged(c))
        ftk_drawlog_line("bg %s style=%d %d,%d,%d,%d of %dx%d crc=%08x", c->log_name.c_str(), style, x, y, w,
                         h, b->w, b->h, crc_of(b));
    if (w <= 0 || h <= 0) return RET_OK;
    std::string name;
    name.swap(c->log_name);  // the parts below are one logged operation
    FtkRect saved = c->clip;
    FtkRect area{x, y, w, h};
    bool visible = ftk::intersect(area, saved);
    // If nothing is visible, area is now empty, and so the blits below draw nothing.
    c->clip = area;
    int bw = b->w, bh = b->h;
    auto blit = [&](int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
        FtkRect s{sx, sy, sw, sh}, d{dx, dy, dw, dh};
        ftk_canvas_draw_bitmap(c, b, &s, &d, 0xff);
    };
    switch (style) {
        case FTK_BG_TILE: {
            // Only the visible part, each pixel from its place on the tile grid that starts at
            // (x, y), copied as an opaque blit would.
            // A row repeats every bw pixels and every bh rows, so all but one period is copied.
            FtkRect v = area;
            if (!visible || !ftk::intersect(v, whole(c))) break;
            const size_t stride = (size_t)c->bitmap->w;
            for (int j = v.y; j < v.y + v.height; j++) {
                FtkColor *row = c->bitmap->bits + (size_t)j * stride + v.x;
                // Rows are filled from the top, so the row bh lines above is already complete.
                // Only the first bh visible rows read the image.
                if (j - v.y >= bh) {
                    memcpy(row, row - (size_t)bh * stride, sizeof(FtkColor) * (size_t)v.width);
                    continue;
                }
                const FtkColor *srow = b->bits + (size_t)(((long)j - y) % bh) * bw;
                // v lies inside the area, so the difference is not negative and neither is the
                // remainder. With x = 10, v.x = 25 and bw = 8, the row starts at tile column 15 %
                // 8 = 7.
                long sx = ((long)v.x - x) % bw;
                int done = std::min(v.width, bw);
                for (int i = 0; i < done; i++) {
                    row[i] = srow[sx];
                    if (++sx == bw) sx = 0;
                }
                while (done < v.width) {  // done stays a whole number of periods
                    // The filled part doubles at each step: with bw = 8 and a width of 30, done
                    // goes 8, 16, 30. Copying from the row's start fits because done is a multiple
                    // of bw before each copy.
                    int n = std::min(done, v.width - done);
                    memcpy(row + done, row, sizeof(FtkColor) * (size_t)n);
                    done += n;
                }
            }
            break;
        }
        case FTK_BG_CENTER:
            // An image larger than the area gets a negative offset, and the clip trims it equally
            // on both sides: w = 10 and bw = 20 give x - 5.
            blit(0, 0, bw, bh, x + (w - bw) / 2, y + (h - bh) / 2, bw, bh);
            break;
        case FTK_BG_FOUR_CORNER: {
            // Corners take half the image, but at most half the area, so that opposite corners
            // never overlap.
            int cw = bw / 2 < w / 2 ? bw / 2 : w / 2, ch = bh / 2 < h / 2 ? bh / 2 : h / 2;
            int mw = w - 2 * cw, mh = h - 2 * ch, smw = bw - 2 * cw, smh = bh - 2 * ch;
            // An even-sized image can be used up by its corners: bw = 8 in w = 20 gives cw = 4 and
            // a middle of 0. One column is then stretched instead, since a source of no width
            // would draw nothing.
            if (smw < 1) smw = 1;
            if (smh < 1) smh = 1;
            int sxs[3] = {0, cw, bw - cw}, sws[3] = {cw, smw, cw};
            int sys[3] = {0, ch, bh - ch}, shs[3] = {ch, smh, ch};
            int dxs[3] = {x, x + cw, x + w - cw}, dws[3] = {cw, mw, cw};
            int dys[3] = {y, y + ch, y + h - ch}, dhs[3] = {ch, mh, ch};
            // Corners keep their size, edges stretch one way and the centre both ways. Parts of no
            // size are dropped by ftk_canvas_draw_bitmap.
            for (int j = 0; j < 3; j++)
                for (int i = 0; i < 3; i++)
                    blit(sxs[i], sys[j], sws[i], shs[j], dxs[i], dys[j], dws[i], dhs[j]);
            break;
        }
        default:
            blit(0, 0, bw, bh, x, y, bw, bh);
            break;
    }
    // Each style leaves through break, so this point is reached on all paths; a return inside the
    // switch would leave the canvas clipped and nameless.
    c->clip = saved;
    name.swap(c->log_name);
    return RET_OK;
}

// y is the baseline of the first line, not its top. A negative len means the text ends at its
// terminator. lines receives the number of lines, and 0 on failure.
Ret ftk_canvas_draw_string(FtkCanvas *c, int x, int y, const char *text, int len, int *lines) {
    if (lines) *lines = 0;
    if (!c || !text) return RET_FAIL;
    if (len < 0) len = (int)strlen(text);
    if (logged(c)) log_text("text", c, x, y, text, len);
    FtkFont *f = c->gc.font;
    if (!f) return RET_FAIL;
    const char *p = text, *end = text + len;
    int pen = x, n = len > 0 ? 1 : 0;
    int lh = ftk_font_height(f, c->gc.font_size);
    long base = y;
    while (p < end) {
        uint32_t code = ftk_utf8_next(&p, end);
        if (code == '\n') {
            pen = x;
            base += lh;
            // A newline at the very end starts no further line: "a\nb" counts 2, "a\n" counts 1.
            if (p < end) n++;
            continue;
        }
        // Staying within half the int range leaves room for the glyph offsets added to the
        // baseline later; the pen is held below the same limit.
        if (base > INT32_MAX / 2 || base < INT32_MIN / 2) break;
        FtkGlyph g;
        // A character the font cannot supply is skipped without moving the pen.
        if (f->lookup(f, code, c->gc.font_size, c->gc.font_style, &g) != RET_OK) continue;
        int adv = advance_of(c, code, &g);
        if (g.w > 0) draw_glyph(c, g, pen, (int)base);
        if ((long)pen + adv > INT32_MAX / 2) break;
        pen += adv;
    }
    if (lines) *lines = n;
    return RET_OK;
}

// Wraps text at word boundaries to the width of rect and clips it to rect within the current clip.
// The clip and the log name are restored before returning.
Ret ftk_canvas_draw_string_in_rect(FtkCanvas *c, const FtkRect *rect, const char *text, int len) {
    if (!c || !rect || !text || !c->gc.font) return RET_FAIL;
    if (len < 0) len = (int)strlen(text);
    if (logged(c)) log_text("textrect", c, rect->x, rect->y, text, len);
    FtkTextLayout *l = ftk_text_layout_create();
    if (!l) return RET_FAIL;
    std::string name;
    name.swap(c->log_name);
    FtkRect saved = c->clip, r = *rect;
    ftk::intersect(r, saved);
    c->clip = r;
    int lh = ftk_font_height(c->gc.font, c->gc.font_size);
    ftk_text_layout_init(l, text, len, c, rect->width);
    ftk_text_layout_set_wrap_mode(l, FTK_WRAP_WORD);
    FtkTextLine line;
    long top = rect->y;
    // The position is tested first, so no line is laid out once the bottom is passed. A line that
    // starts above the bottom is still drawn, and the clip cuts what hangs over.
    while (top < (long)rect->y + rect->height && ftk_text_layout_get_visual_line(l, &line) == RET_OK) {
        // ftk_canvas_draw_string wants a baseline, taken here as five sixths of the line height
        // down: lh = 18 puts it 15 below the top.
        ftk_canvas_draw_string(c, rect->x + line.xoffset, (int)(top + lh - lh / 6), line.text, line.len, nullptr);
        top += lh;
    }
    ftk_text_layout_destroy(l);
    c->clip = saved;
    name.swap(c->log_name);
    return RET_OK;
}

// Adds up advances by the rules ftk_canvas_draw_string uses, missing glyphs and the space width
// included, so measured and drawn widths agree for a single line.
int ftk_canvas_get_extent(FtkCanvas *c, const char *text, int len) {
    if (!c || !text || !c->gc.font) return 0;
    if (len < 0) len = (int)strlen(text);
    const char *p = text, *end = text + len;
    long w = 0;
    while (p < end) {
        uint32_t code = ftk_utf8_next(&p, end);
        FtkGlyph g;
        if (c->gc.font->lookup(c->gc.font, code, c->gc.font_size, c->gc.font_style, &g) != RET_OK) continue;
        w += advance_of(c, code, &g);
        if (w > INT32_MAX / 2) break;
    }
    return (int)w;
}

}  // extern "C"
