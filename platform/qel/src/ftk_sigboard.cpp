// The signature board, multi-point (touch slots 0..2) and single-point (pointer) variants.
#include "qel/ftk_sigboard.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "qel_look.h"
#include "qel_widget_new.h"
#include "syscore/logger.h"

namespace {

// Records a handwritten signature as pixels and as a list of points. Touch or pointer events
// become pen_start, pen_move and pen_lift for a slot; a move draws a segment on the window canvas,
// copies the touched pixels into the board's bitmap and stores the point. Setting a look requests
// a redraw, and the paint that carries it out draws the look, empties the strokes and makes the
// board ready for input. Later paints put the bitmap back. Both variants share BoardBase and
// differ in their slots and event types.
constexpr uint32_t kMax = FTK_SIGBOARD_MAX_POINTS;
// Ends a stroke in the point list, so a reader knows not to join the points on either side.
constexpr FtkSigPoint kLift = {-1, -1};
constexpr int kBrushReach = 3;  // the smooth brush reaches 2 pixels past each point

// Each slot has room for the full budget, because one pen may use up what all slots share.
struct Stroke {
    FtkSigPoint pts[kMax];
    uint32_t count;
};

// What both variants share; the strokes follow in the variant's record.
struct BoardBase {
    bool single;
    int nslots;
    // A slot's flag is set from pen_start until its pen lifts, leaves the board or the widget is
    // hidden.
    bool pen_down[FTK_SIGBOARD_SLOTS];
    int last_x[FTK_SIGBOARD_SLOTS], last_y[FTK_SIGBOARD_SLOTS];
    // redraw makes paints draw the look and empty the strokes. ready is set by the first such
    // paint, and events are ignored before it. blocked stops input from a hide until the next
    // paint.
    bool redraw, ready, blocked;
    // In screen coordinates, taken once at creation; event positions are compared with it
    // directly.
    FtkRect rect;
    FtkBitmap *bmp;
    FtkSigBoardStat stat;
    // The sum of the slots' counts, lifts included; append and on_paint must change both together.
    uint32_t total;
    Stroke *strokes;  // nslots of them, inside the record
};

// The common part must come first, because the widget's priv points to it and is cast back to the
// record. out holds the joined list for ftk_sigboard_get_signdata.
struct MultiBoard {
    BoardBase b;
    Stroke strokes[FTK_SIGBOARD_SLOTS];
    FtkSigPoint out[kMax];
};

struct SingleBoard {
    BoardBase b;
    Stroke strokes[1];
};

Ret on_paint(FtkWidget *w);

// The paint handler serves as the type check: a widget of another kind has a different one and
// gives null, so its priv is not misread.
BoardBase *board_of(FtkWidget *w) {
    return w && w->on_paint == on_paint ? static_cast<BoardBase *>(w->priv) : nullptr;
}

// Since a slot's count cannot exceed total, this one test also keeps the index inside pts.
void append(BoardBase *b, int slot, FtkSigPoint p) {
    if (b->total >= kMax) return;  // drawn, not stored
    Stroke &s = b->strokes[slot];
    s.pts[s.count++] = p;
    b->total++;
}

void set_pen_gc(FtkWidget *w, BoardBase *b) {
    FtkGc *gc = ftk_widget_get_gc(w, FTK_WIDGET_ACTIVE);
    if (gc) gc->fg = b->stat.pen_color;
}

void capture(BoardBase *b, FtkCanvas *c, const FtkRect *r) {
    FtkBitmap *screen = nullptr;
    if (ftk_canvas_lock_buffer(c, &screen) != RET_OK || !screen) return;
    FtkRect src = r ? *r : b->rect;
    // Screen positions become bitmap positions by subtracting the board's origin: for a board at
    // 100,50, a rectangle at 120,60 lands at 20,10. A null r means the whole board.
    ftk_bitmap_copy_rect(b->bmp, src.x - b->rect.x, src.y - b->rect.y, screen, &src);
    ftk_canvas_unlock_buffer(c);
}

constexpr int kPenWidthMax = 10;  // a look with a wider pen is stored with width 1

// Square stamps along a Bresenham walk, up to but not including the end point; w at most
// kPenWidthMax.
void square_pen(FtkCanvas *c, int x0, int y0, int x1, int y1, int w) {
    int dx = abs(x1 - x0), dy = abs(y1 - y0), sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    bool xmajor = dx >= dy;
    int major = xmajor ? dx : dy, minor = xmajor ? dy : dx;
    int err = 2 * minor - major, x = x0, y = y0;
    // Room for the widest stamp: width 10 covers 10 by 10 pixels, which is 200 numbers. A greater
    // kPenWidthMax enlarges it as well.
    int xy[2 * kPenWidthMax * kPenWidthMax];
    // Leaving out the end point avoids stamping it twice, as the next segment begins there. A
    // segment of no length draws nothing.
    for (int i = 0; i < major; i++) {
        if (err >= 0) {
            if (xmajor) y += sy;
            else x += sx;
            err += 2 * (minor - major);
        } else {
            err += 2 * minor;
        }
        int n = 0;
        for (int px = x - w / 2; px < x + w / 2; px++)
            for (int py = y - w / 2; py < y + w / 2; py++) xy[2 * n] = px, xy[2 * n + 1] = py, n++;
        ftk_canvas_draw_pixels(c, xy, n);
        if (xmajor) x += sx;
        else y += sy;
    }
}

void draw_segment(FtkWidget *w, BoardBase *b, int x0, int y0, int x1, int y1) {
    FtkCanvas *c = ftk_widget_canvas(w);
    FtkGc gc = *ftk_canvas_get_gc(c);
    gc.fg = ftk_widget_get_gc(w, FTK_WIDGET_ACTIVE)->fg;  // strokes between paints take the pen colour
    ftk_canvas_set_gc(c, &gc);
    int pw = b->stat.pen_width;
    if (b->stat.pen_mode == 0) {
        // The brush gets the board's rectangle as its limit and does not use pen_width.
        ftk_canvas_draw_brush_line(c, &b->rect, x0, y0, x1, y1);
        return;
    }
    // The plain pens reach half their width past the points: they draw on the board only, as
    // the brush does, so nothing lands outside the board's bitmap and its dirty rectangle.
    FtkRect saved, clip = b->rect;
    ftk_canvas_get_clip(c, &saved);
    if (!qel_intersect(clip, saved)) return;
    ftk_canvas_set_clip(c, &clip);
    if (pw >= 2 && pw <= kPenWidthMax)
        square_pen(c, x0, y0, x1, y1, pw);
    else
        ftk_canvas_draw_line(c, x0, y0, x1, y1);
    // The canvas also serves other drawing, so the narrowed clip must not outlive the segment.
    ftk_canvas_set_clip(c, &saved);
}

// The rectangle a segment touches, within the board.
FtkRect dirty(const BoardBase *b, int x0, int y0, int x1, int y1) {
    // For a brush segment from 10,10 to 20,12 with pen width 1, grow is 3: the area starts at 7,7
    // and is 17 wide and 9 high, before it is cut to the board. With nothing left inside, width or
    // height becomes 0 and pen_move skips the update.
    int grow = b->stat.pen_width;
    if (b->stat.pen_mode == 0) grow = std::max(grow, kBrushReach);
    long l = std::min(x0, x1) - (long)grow, t = std::min(y0, y1) - (long)grow;
    long r = std::max(x0, x1) + (long)grow + 1, btm = std::max(y0, y1) + (long)grow + 1;
    l = std::max(l, (long)b->rect.x), t = std::max(t, (long)b->rect.y);
    r = std::min(r, (long)b->rect.x + b->rect.width), btm = std::min(btm, (long)b->rect.y + b->rect.height);
    return FtkRect{(int)l, (int)t, (int)std::max(0L, r - l), (int)std::max(0L, btm - t)};
}

bool any_pen_down(const BoardBase *b) {
    for (int i = 0; i < b->nslots; i++)
        if (b->pen_down[i]) return true;
    return false;
}

void pen_start(FtkWidget *w, BoardBase *b, int slot, int x, int y) {
    set_pen_gc(w, b);
    b->last_x[slot] = x, b->last_y[slot] = y;
    // From now on a paint must restore the bitmap; drawing the look again would wipe the stroke.
    b->redraw = false;
    // Checked before this slot's flag is set, so that only the first pen down activates the widget
    // and takes the grab.
    if (!any_pen_down(b)) {
        ftk_widget_set_active(w, 1);
        ftk_window_grab(ftk_widget_toplevel(w), w);
    }
    b->pen_down[slot] = true;
    // The start is stored but not drawn, so a tap leaves two entries, start and lift, and no ink.
    append(b, slot, FtkSigPoint{(int16_t)x, (int16_t)y});
}

void pen_move(FtkWidget *w, BoardBase *b, int slot, int x, int y) {
    // Without the active state the move is dropped: it is neither drawn nor stored.
    if (!ftk_widget_is_active(w)) return;
    FtkRect r = dirty(b, b->last_x[slot], b->last_y[slot], x, y);
    draw_segment(w, b, b->last_x[slot], b->last_y[slot], x, y);
    b->last_x[slot] = x, b->last_y[slot] = y;
    if (r.width > 0 && r.height > 0) {
        ftk_widget_update_rect(w, &r);
        // Must follow draw_segment, since it copies the segment's pixels from the canvas; a
        // repaint would otherwise lose them.
        capture(b, ftk_widget_canvas(w), &r);
    }
    append(b, slot, FtkSigPoint{(int16_t)x, (int16_t)y});
}

void pen_lift(FtkWidget *w, BoardBase *b, int slot) {
    b->pen_down[slot] = false;
    append(b, slot, kLift);
    if (!ftk_widget_is_active(w)) return;
    b->redraw = false;
    // The grab lasts until the last pen is up, so lifting one finger does not cut off the others.
    if (!any_pen_down(b)) {
        ftk_widget_set_active(w, 0);
        ftk_window_ungrab(ftk_widget_toplevel(w), w);
    }
}

void hide(BoardBase *b) {
    for (bool &d : b->pen_down) d = false;
    // Together with the kept bitmap this lets the signature reappear when the board is painted
    // again.
    b->redraw = false;
    b->blocked = true;
}

// A point of a slot, down or moved.
void point(FtkWidget *w, BoardBase *b, int slot, int x, int y) {
    if (b->blocked) return;
    if (!qel_contains(b->rect, x, y)) {
        if (b->pen_down[slot]) pen_lift(w, b, slot);  // leaving the board ends the stroke
        return;
    }
    // A pen that left the board has its flag cleared, so coming back starts a new stroke and no
    // line is drawn across the gap.
    if (!b->pen_down[slot])
        pen_start(w, b, slot, x, y);
    else
        pen_move(w, b, slot, x, y);
}

Ret on_event(FtkWidget *w, FtkEvent *e) {
    BoardBase *b = board_of(w);
    if (!b || !e) return RET_FAIL;
    if (!b->ready) return RET_OK;
    if (e->type == FTK_EVT_HIDE) {
        hide(b);
        return RET_OK;
    }
    if (!b->single) {
        if (e->type != FTK_EVT_MT_DOWN_MOVED && e->type != FTK_EVT_MT_LIFTED) return RET_OK;
        int slot = e->u.mt.slot;
        // The slot indexes the fixed arrays, so touches beyond the supported slots are dropped
        // here.
        if (slot < 0 || slot >= FTK_SIGBOARD_SLOTS) return RET_OK;
        if (e->type == FTK_EVT_MT_DOWN_MOVED)
            point(w, b, slot, e->u.mt.x, e->u.mt.y);
        else if (!b->blocked)
            pen_lift(w, b, slot);
        return RET_OK;
    }
    // Read as unsigned 16-bit values, so -1 becomes 65535.
    int x = (uint16_t)e->u.mouse.x, y = (uint16_t)e->u.mouse.y;
    switch (e->type) {
        case FTK_EVT_MOUSE_DOWN:
            if (!b->blocked && qel_contains(b->rect, x, y) && !b->pen_down[0])
                pen_start(w, b, 0, x, y);
            break;
        // Unlike a press, a move goes through point(), so it can also begin a stroke when it
        // enters the board.
        case FTK_EVT_MOUSE_MOVE: point(w, b, 0, x, y); break;
        case FTK_EVT_MOUSE_UP:
            if (!b->blocked && b->pen_down[0]) pen_lift(w, b, 0);
            break;
        default: break;
    }
    return RET_OK;
}

Ret on_paint(FtkWidget *w) {
    BoardBase *b = board_of(w);
    return_val_if_fail(b != NULL, RET_FAIL);
    FtkCanvas *c = ftk_widget_canvas(w);
    if (!c) return RET_FAIL;
    // Painting does not clear redraw, so until a pen touches the board or it is hidden, each paint
    // draws the look afresh.
    if (!b->redraw) {
        FtkRect src{0, 0, b->rect.width, b->rect.height};
        ftk_canvas_draw_bitmap(c, b->bmp, &src, &b->rect, 0xff);
        b->blocked = false;
    } else {
        qel_paint_look(c, b->stat.look, b->rect);
        if ((b->stat.pen_color >> 24) != 0) set_pen_gc(w, b);
        // Copies the bare look before any stroke, so the bitmap holds background and ink together.
        capture(b, c, nullptr);
        b->ready = true;
        b->blocked = false;
        for (int i = 0; i < b->nslots; i++) b->strokes[i].count = 0;
        b->total = 0;
    }
    return ftk_widget_update_rect(w, &b->rect);
}

void on_destroy(FtkWidget *w) {
    BoardBase *b = static_cast<BoardBase *>(w->priv);
    if (!b) return;
    ftk_widget_set_active(w, 0);
    ftk_window_ungrab(ftk_widget_toplevel(w), w);
    ftk_bitmap_unref(b->bmp);
    free(b->stat.look.text);
    ftk_bitmap_unref(b->stat.look.image);
    // The record must be deleted as the type it was created with; single tells which one.
    if (b->single)
        delete reinterpret_cast<SingleBoard *>(b);
    else
        delete reinterpret_cast<MultiBoard *>(b);
    w->priv = nullptr;
}

template <typename Record>
FtkWidget *create(FtkWidget *parent, int x, int y, int width, int height, bool single) {
    Record *rec = new (std::nothrow) Record{};  // zero-filled
    // A width or height below 1 gives no bitmap, and creation then fails through the common path
    // below.
    FtkBitmap *bmp = width > 0 && height > 0 ? ftk_bitmap_create(width, height, 0) : nullptr;
    FtkWidget *w = rec && bmp ? qel_widget_new(parent, FTK_WIDGET_BUTTON, &rec->b, {on_event, on_paint, on_destroy},
                                               x, y, width, height, 1)
                              : nullptr;
    // No widget has taken over the record and bitmap yet, so they are released here; later
    // on_destroy does it.
    if (!w) {
        delete rec;
        ftk_bitmap_unref(bmp);
        return nullptr;
    }
    BoardBase *b = &rec->b;
    static_assert(offsetof(Record, b) == 0, "the record starts with its common part");
    b->single = single;
    b->nslots = single ? 1 : FTK_SIGBOARD_SLOTS;
    b->strokes = rec->strokes;
    b->redraw = true;
    b->bmp = bmp;
    // Needs the finished widget, because the absolute position comes from it.
    b->rect = FtkRect{ftk_widget_left_abs(w), ftk_widget_top_abs(w), width, height};
    return w;
}

}  // namespace

extern "C" {

FtkWidget *ftk_sigboard_create(FtkWidget *parent, int x, int y, int width, int height) {
    // The variable's presence alone selects the single-point board, whatever its value.
    if (getenv("TSLIB_TSDEVICE")) return ftk_sigboard_create_ts(parent, x, y, width, height);
    return create<MultiBoard>(parent, x, y, width, height, false);
}

FtkWidget *ftk_sigboard_create_ts(FtkWidget *parent, int x, int y, int width, int height) {
    return create<SingleBoard>(parent, x, y, width, height, true);
}

Ret ftk_sigboard_set_stat(FtkWidget *thiz, const FtkSigBoardStat *stat) {
    BoardBase *b = board_of(thiz);
    return_val_if_fail(b != NULL && stat != NULL, RET_FAIL);
    // Text and image are copied before the board is touched, so a failure leaves the old settings
    // in place.
    char *text = stat->look.text ? strdup(stat->look.text) : nullptr;
    if (stat->look.text && !text) return RET_FAIL;
    bool ok;
    FtkBitmap *image = qel_look_image_copy(stat->look.image, &ok);
    if (!ok) {
        free(text);
        return RET_FAIL;
    }
    free(b->stat.look.text);
    ftk_bitmap_unref(b->stat.look.image);
    b->stat = *stat;
    // The structure copy brought in the caller's pointers; they must be replaced by the board's
    // own copies, which on_destroy releases.
    b->stat.look.text = text;
    b->stat.look.image = image;
    b->stat.look.bg_color |= 0xff000000u;
    // The unsigned comparison catches negative widths too: 11 and -2 both become 1, while 0 to 10
    // stay.
    if ((unsigned)b->stat.pen_width > kPenWidthMax) b->stat.pen_width = 1;
    b->redraw = true;
    ftk_widget_invalidate(thiz);
    return RET_OK;
}

FtkBitmap *ftk_sigboard_get_bmp(FtkWidget *thiz) {
    BoardBase *b = board_of(thiz);
    return_val_if_fail(b != NULL, NULL);
    // The board keeps ownership, and the pixels change with later strokes.
    return b->bmp;
}

// Returns the points with their lift marks; ftk_sigboard_get_signcount gives the length. A
// multi-point board joins its slots by number, not by time: 5 entries in slot 0 and 3 in slot 1
// fill out[0..4] and out[5..7]. The next call overwrites that buffer.
const FtkSigPoint *ftk_sigboard_get_signdata(FtkWidget *thiz) {
    BoardBase *b = board_of(thiz);
    return_val_if_fail(b != NULL, NULL);
    if (b->single) return b->strokes[0].pts;
    auto *m = reinterpret_cast<MultiBoard *>(b);
    uint32_t copied = 0;
    for (int i = 0; i < FTK_SIGBOARD_SLOTS; i++) {
        const Stroke &s = m->strokes[i];
        if (s.count == 0) continue;
        // Holds only if the counts no longer add up to total; stopping keeps the copy inside out.
        if (copied >= b->total || s.count > kMax - copied) {
            __android_log_print(6, "QEL", "[ERROR] signature data error\n");
            break;
        }
        memcpy(m->out + copied, s.pts, s.count * sizeof(FtkSigPoint));
        copied += s.count;
    }
    return m->out;
}

// The single-point board's own entry points: the calls above, for a board made by
// ftk_sigboard_create_ts only (any other widget, a multi-point board included, is refused).
Ret ftk_sigboard_set_stat_ts(FtkWidget *thiz, const FtkSigBoardStat *stat) {
    BoardBase *b = board_of(thiz);
    return_val_if_fail(b != NULL && b->single, RET_FAIL);
    return ftk_sigboard_set_stat(thiz, stat);
}

FtkBitmap *ftk_sigboard_get_bmp_ts(FtkWidget *thiz) {
    BoardBase *b = board_of(thiz);
    return_val_if_fail(b != NULL && b->single, NULL);
    return b->bmp;
}

const FtkSigPoint *ftk_sigboard_get_signdata_ts(FtkWidget *thiz) {
    BoardBase *b = board_of(thiz);
    return_val_if_fail(b != NULL && b->single, NULL);
    return b->strokes[0].pts;
}

// Counts lift marks as well as points; a widget that is not a signature board gives 0.
int ftk_sigboard_get_signcount(FtkWidget *thiz) {
    BoardBase *b = board_of(thiz);
    return b ? (int)(b->single ? b->strokes[0].count : b->total) : 0;
}

}  // extern "C"
