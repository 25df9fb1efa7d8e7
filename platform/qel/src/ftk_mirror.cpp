// Mirror canvas widget.
#include "qel/ftk_mirror.h"

#include <cstdlib>

#include "qel_widget_new.h"

namespace {

// Keeps a widget's picture in an off-screen backing canvas, which may be larger than the widget
// and scrolled behind it. The drawing calls change the backing canvas and invalidate the area on
// screen; mirror_paint later copies the visible part to the window. An optional second canvas
// holds the background image, so that clearing a rectangle can restore the image beneath it. The
// widget owns both canvases and the record until ftk_mirror_destroy.
struct Mirror {
    FtkCanvas *backing;
    FtkCanvas *background;  // only after a background with an image
    // It has the size of the backing canvas, so one rectangle addresses the same pixels in both.
    FtkColor bg;
    // The backing pixel shown at the widget's top left corner.
    int xoffset, yoffset;
};

constexpr FtkColor kOpaqueBlack = 0xff000000u;

Mirror *priv_of(FtkWidget *w) { return w ? static_cast<Mirror *>(w->priv) : nullptr; }

// Invalidates the rectangle (backing coordinates shifted to the screen) while the window shows.
void invalidate(FtkWidget *w, int x, int y, int width, int height) {
    FtkWidget *win = ftk_widget_toplevel(w);
    // Nothing is lost while the window is hidden: the backing canvas already holds the change for
    // a later paint.
    if (!ftk_window_is_visible(win)) return;
    FtkRect r{ftk_widget_left_abs(w) + x, ftk_widget_top_abs(w) + y, width, height};
    ftk_window_invalidate(win, &r);
}

void invalidate_all(FtkWidget *w) {
    invalidate(w, 0, 0, ftk_widget_width(w), ftk_widget_height(w));
}

// Offsets keep the view inside the backing canvas; compared unsigned, so a negative offset
// scrolls to the end.
int clamp_offset(int want, int backing, int view) {
    // The backing must be at least as large as the view, which creation ensures. For 800 and 480
    // the limit is 320: 100 stays 100, 500 becomes 320, and -1 turns into a huge unsigned value
    // and also becomes 320. Equal sizes give 0.
    unsigned limit = (unsigned)(backing - view);
    return (unsigned)want < limit ? want : (int)limit;
}

Ret mirror_paint(FtkWidget *w) {
    Mirror *priv = priv_of(w), *m = priv;
    return_val_if_fail(priv != NULL, RET_FAIL);
    FtkBitmap *b = nullptr;
    ftk_canvas_lock_buffer(m->backing, &b);
    // Source and destination have the same size, so the pixels are copied unscaled; only the
    // source moves with the offsets.
    FtkRect src{m->xoffset, m->yoffset, ftk_widget_width(w), ftk_widget_height(w)};
    FtkRect dst{ftk_widget_left_abs(w), ftk_widget_top_abs(w), ftk_widget_width(w), ftk_widget_height(w)};
    ftk_canvas_draw_bitmap(ftk_widget_canvas(w), b, &src, &dst, 0xff);
    ftk_canvas_unlock_buffer(m->backing);
    return ftk_widget_update_rect(w, &dst);
}

// Works on a copy of the canvas's GC, so font and other settings survive. With both colours equal,
// a clear gives this colour whichever of the two it uses.
void set_colors(FtkCanvas *c, FtkColor fg, FtkColor bg) {
    FtkGc gc = *ftk_canvas_get_gc(c);
    gc.fg = fg;
    gc.bg = bg;
    ftk_canvas_set_gc(c, &gc);
}

}  // namespace

extern "C" {

FtkWidget *ftk_mirror_create(FtkWidget *parent, int x, int y, int width, int height,
                             int backing_width, int backing_height) {
    auto *m = static_cast<Mirror *>(calloc(1, sizeof(Mirror)));
    if (!m) return nullptr;
    // The larger value wins on each axis, so a backing size of 0 by 0 means exactly the widget's
    // size and no scrolling.
    m->backing = ftk_canvas_create(width > backing_width ? width : backing_width,
                                   height > backing_height ? height : backing_height, kOpaqueBlack);
    m->bg = kOpaqueBlack;
    FtkWidget *w = m->backing ? qel_widget_new(parent, FTK_WIDGET_MIRROR, m,
                                               {ftk_mirror_on_event, mirror_paint, ftk_mirror_destroy}, x, y, width,
                                               height, 0)
                              : nullptr;
    // Until the widget exists the record and its canvas belong to this function; afterwards
    // ftk_mirror_destroy releases them.
    if (!w) {
        ftk_canvas_destroy(m->backing);
        free(m);
        return nullptr;
    }
    ftk_canvas_set_log_name(m->backing, ftk_widget_log_name(w));
    return w;
}

int ftk_mirror_move(FtkWidget *thiz, int xoffset, int yoffset) {
    return_val_if_fail(thiz != NULL, 1);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, 1);
    // Both offsets are clamped separately, then the whole widget is repainted because a scroll
    // moves all its pixels.
    m->yoffset = clamp_offset(yoffset, ftk_canvas_height(m->backing), ftk_widget_height(thiz));
    m->xoffset = clamp_offset(xoffset, ftk_canvas_width(m->backing), ftk_widget_width(thiz));
    invalidate_all(thiz);
    return 0;
}

// Replaces the background and with it everything drawn so far, because the new background is laid
// over the whole backing canvas. The colour is kept for later clears.
int ftk_mirror_set_bg(FtkWidget *thiz, int style, FtkBitmap *image, FtkColor color) {
    return_val_if_fail(thiz != NULL, 1);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, 1);
    int w = ftk_canvas_width(m->backing), h = ftk_canvas_height(m->backing);
    m->bg = color;
    if (image) {
        if (!m->background) m->background = ftk_canvas_create(w, h, color);
        if (m->background) {
            set_colors(m->background, color, color);
            // The colour goes down first, so it shows wherever the image leaves the canvas
            // uncovered.
            ftk_canvas_clear_rect(m->background, 0, 0, w, h);
            ftk_canvas_draw_bg_image(m->background, image, style, 0, 0, w, h);
            FtkBitmap *b = nullptr;
            ftk_canvas_lock_buffer(m->background, &b);
            FtkRect all{0, 0, w, h};
            ftk_canvas_draw_bitmap(m->backing, b, &all, &all, 0xff);
            ftk_canvas_unlock_buffer(m->background);
        }
    } else {
        // Dropping the old image canvas makes ftk_mirror_clear fill with the colour again.
        ftk_canvas_destroy(m->background);
        m->background = nullptr;
        set_colors(m->backing, color, color);
        ftk_canvas_clear_rect(m->backing, 0, 0, w, h);
    }
    invalidate_all(thiz);
    return 0;
}

int ftk_mirror_clear(FtkWidget *thiz, int x, int y, int width, int height) {
    return_val_if_fail(thiz != NULL, 1);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, 1);
    // Needed before the fill because ftk_mirror_draw_rect and ftk_mirror_textout leave their own
    // colour in the backing canvas's GC.
    set_colors(m->backing, m->bg, m->bg);
    if (m->background) {
        FtkBitmap *b = nullptr;
        ftk_canvas_lock_buffer(m->background, &b);
        FtkRect r{x, y, width, height};
        ftk_canvas_draw_bitmap(m->backing, b, &r, &r, 0xff);
        ftk_canvas_unlock_buffer(m->background);
    } else {
        ftk_canvas_clear_rect(m->backing, x, y, width, height);
    }
    invalidate(thiz, x, y, width, height);
    return 0;
}

int ftk_mirror_draw_rect(FtkWidget *thiz, int x, int y, int width, int height, FtkColor color,
                         int round, int fill) {
    return_val_if_fail(thiz != NULL, 1);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, 1);
    // Changes the canvas's GC in place, and the colour stays there after the call.
    ftk_canvas_get_gc(m->backing)->fg = color;
    ftk_canvas_draw_rect(m->backing, x, y, width, height, round, fill);
    invalidate(thiz, x, y, width, height);
    return 0;
}

// Draws one line, or wrapped lines within the canvas width right of x, with y as the top of the
// first line. It returns 0 even if the drawing fails.
int ftk_mirror_textout(FtkWidget *thiz, FtkFont *font, int size, int style, FtkColor color, int x,
                       int y, const char *text, int len, int wrap) {
    return_val_if_fail(thiz != NULL, 1);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, 1);
    if (!text) return 0;
    if (size < 1) size = 1;  // the line count below divides by it
    FtkCanvas *c = m->backing;
    FtkGc gc = *ftk_canvas_get_gc(c);
    gc.fg = color;
    gc.font = font;
    gc.font_size = size;
    gc.font_style = style;
    ftk_canvas_set_gc(c, &gc);
    int drawn = 0;
    // The distance from the top of a line to its baseline: size 24 gives 20, so text at y 10 has
    // its baseline at 30.
    int ascent = size - size / 6;
    if (!wrap) {
        Ret r = ftk_canvas_draw_string(c, x, y + ascent, text, len, &drawn);
        if (r != RET_OK) ftk_logd("ftk_canvas_draw_string is %d\n", r);
    } else {
        int width = ftk_canvas_width(c) - x;
        FtkTextLayout *l = width > 0 ? ftk_text_layout_create() : nullptr;
        if (l) {
            ftk_text_layout_init(l, text, len, c, width);
            ftk_text_layout_set_wrap_mode(l, ftk_widget_get_wrap_mode(thiz));
            // Rounds up so that a line cut by the bottom edge is still drawn: height 100, y 10 and
            // size 24 give 113 / 24 = 4 lines. A y far below the canvas gives 0 or less, and the
            // loop does not run.
            long fit = ((long)ftk_canvas_height(c) - y + size - 1) / size;
            FtkTextLine line;
            for (long k = 0; k < fit; k++) {
                if (ftk_text_layout_get_visual_line(l, &line) != RET_OK) break;
                // An empty line still advances k, so it leaves a blank row before the text that
                // follows.
                if (line.len <= 0) continue;
                ftk_canvas_draw_string(c, x + line.xoffset, (int)(y + k * size + ascent), line.text,
                                       line.len, nullptr);
                drawn++;
            }
            ftk_text_layout_destroy(l);
        }
    }
    FtkWidget *win = ftk_widget_toplevel(thiz);
    if (ftk_window_is_visible(win) && drawn > 0) {
        // Glyphs may ink a few pixels left of the pen ("T", "j", italic descenders): the repaint
        // starts a third of the size before x, or those pixels reach the screen only when another
        // repaint happens to cover them.
        const int overhang = size / 3 + 1;
        int left = ftk_widget_left_abs(thiz) + x - overhang, top = ftk_widget_top_abs(thiz) + y - size / 6;
        // For size 24 the area starts 9 pixels left of x and 4 above y, with 32 rows for each
        // counted line. Left and top are held at the screen edge.
        FtkRect r{left > 0 ? left : 0, top > 0 ? top : 0, ftk_canvas_width(c) + overhang, drawn * (size + size / 3)};
        ftk_window_invalidate(win, &r);
    }
    return 0;
}

int ftk_mirror_draw_bitmap(FtkWidget *thiz, int x, int y, int width, int height, int style,
                           FtkBitmap *bitmap) {
    return_val_if_fail(thiz != NULL, 1);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, 1);
    ftk_canvas_draw_bg_image(m->backing, bitmap, style, x, y, width, height);
    invalidate(thiz, x, y, width, height);
    return 0;
}

// Returns a new bitmap that later drawing does not change. The rectangle is in backing
// coordinates, so scrolling does not affect it, and it may lie outside the visible part.
FtkBitmap *ftk_mirror_capture(FtkWidget *thiz, int x, int y, int width, int height) {
    return_val_if_fail(thiz != NULL, nullptr);
    Mirror *priv = priv_of(thiz), *m = priv;
    return_val_if_fail(priv != NULL, nullptr);
    // The rectangle is copied straight from the backing bitmap (clipped both ways), which is
    // what drawing it onto a temporary canvas and copying that canvas gave.
    FtkBitmap *out = ftk_bitmap_create(width, height, 0);
    if (!out) return nullptr;
    FtkBitmap *b = nullptr;
    ftk_canvas_lock_buffer(m->backing, &b);
    FtkRect src{x, y, width, height};
    ftk_bitmap_copy_rect(out, 0, 0, b, &src);
    ftk_canvas_unlock_buffer(m->backing);
    if (ftk_drawlog_on())
        ftk_drawlog_line("capture %s %d,%d,%d,%d", ftk_widget_log_name(thiz), x, y, width, height);
    return out;
}

// The canvas still belongs to the widget. Drawing on it directly invalidates nothing, so the
// caller must arrange the repaint.
FtkCanvas *ftk_mirror_canvas(FtkWidget *thiz) {
    Mirror *m = priv_of(thiz);
    return m ? m->backing : nullptr;
}

Ret ftk_mirror_on_event(FtkWidget *, FtkEvent *) { return RET_OK; }

void ftk_mirror_destroy(FtkWidget *thiz) {
    Mirror *m = priv_of(thiz);
    if (!m) return;
    ftk_canvas_destroy(m->background);
    ftk_canvas_destroy(m->backing);
    free(m);
    // With priv cleared, a second destroy returns early and the other calls fail their check.
    thiz->priv = nullptr;
}

}  // extern "C"
