// Widgets, windows and the window manager. Windows are top-level widgets stacked in creation
// order (the last shown is on top); all of them paint on the one logical screen canvas.
// Invalidated rectangles merge into one area that is repainted once per main-loop pass.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "ftk_priv.h"

namespace {

// Widgets form trees under windows, and this code handles their lifetime, painting and event
// routing. Visible changes go through ftk_window_invalidate(), which grows one pending rectangle;
// repaint() later takes that rectangle and paints the windows it touches from bottom to top.
// Events enter at ftk_wnd_manager_dispatch_event(), which picks a window, offers the event to its
// listener and then passes it to one widget. Links between widgets are plain pointers, so
// ftk_widget_destroy() must clear them before the memory goes.
std::vector<FtkWidget *> g_windows;
bool g_invalid = false;
// In screen coordinates, and meaningful only while g_invalid is set.
FtkRect g_inval{0, 0, 0, 0};
int g_serial = 0;  // creation number for log names; restarts when no widget is left
// Raised by ftk_widget_alloc() and lowered by ftk_widget_destroy(); reaching zero restarts
// g_serial.
int g_live = 0;
bool g_painting = false;  // inside repaint()

FtkWidgetInfo *I(FtkWidget *w) { return w ? w->info : nullptr; }

FtkRect abs_rect(FtkWidget *w) {
    return FtkRect{ftk_widget_left_abs(w), ftk_widget_top_abs(w), I(w)->width, I(w)->height};
}

bool contains(const FtkRect &r, int x, int y) {
    // Right and bottom edges are exclusive: x 10 with width 5 covers 10 to 14. The sums are done
    // in long so that a huge width cannot overflow int.
    return x >= r.x && y >= r.y && (long)x < (long)r.x + r.width && (long)y < (long)r.y + r.height;
}

void paint_tree(FtkWidget *w) {
    if (!I(w)->visible) return;
    if (w->on_paint) w->on_paint(w);
    // Children paint after their parent and so on top of it. Iterating over a copy lets a paint
    // callback add or remove children without upsetting the loop.
    for (FtkWidget *c : std::vector<FtkWidget *>(I(w)->children)) paint_tree(c);
}

// The deepest visible widget under the point, children in front of parents, later siblings on top.
FtkWidget *find_at(FtkWidget *w, int x, int y) {
    // The parent's rectangle is tested first, so a part of a child that sticks out of its parent
    // is not hit.
    if (!I(w)->visible || !contains(abs_rect(w), x, y)) return nullptr;
    auto &ch = I(w)->children;
    for (auto it = ch.rbegin(); it != ch.rend(); ++it)
        if (FtkWidget *hit = find_at(*it, x, y)) return hit;
    return w;
}

FtkWidget *top_window() {
    for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it)
        if (I(*it)->visible) return *it;
    return nullptr;
}

// Focus and grab are unowned pointers; clearing them in all windows keeps later events from
// reaching a freed widget.
void forget(FtkWidget *gone) {
    for (FtkWidget *win : g_windows) {
        if (I(win)->focus == gone) I(win)->focus = nullptr;
        if (I(win)->grab == gone) I(win)->grab = nullptr;
    }
}

void send_visibility(FtkWidget *w, bool show) {
    FtkEvent e{};
    e.type = show ? FTK_EVT_SHOW : FTK_EVT_HIDE;
    e.widget = w;
    e.time = ftk::now_ms();
    if (w->on_event) w->on_event(w, &e);
}

}  // namespace

namespace ftk {

bool repaint_pending() { return g_invalid; }

void repaint() {
    FtkCanvas *screen = screen_canvas();
    FtkRect r = g_inval;
    // The area is taken and cleared before painting, so an invalidation made by a paint callback
    // starts a new area for a later repaint instead of being lost.
    g_invalid = false;
    g_inval = {0, 0, 0, 0};
    if (!screen) return;
    if (!intersect(r, FtkRect{0, 0, ftk_canvas_width(screen), ftk_canvas_height(screen)})) return;
    screen_begin();
    ftk_canvas_set_clip(screen, &r);
    g_painting = true;
    for (FtkWidget *win : std::vector<FtkWidget *>(g_windows)) {
        if (!I(win)->visible) continue;
        FtkRect wr = abs_rect(win);
        // intersect() also narrows wr, so the clear below stays within the part of the window
        // being repainted.
        if (!intersect(wr, r)) continue;
        // A visible mirror canvas (type 1) paints its whole rectangle opaque: no clear below it.
        bool covered = false;
        for (FtkWidget *c : I(win)->children) {
            FtkRect cr = abs_rect(c), both = cr;
            if (I(c)->visible && I(c)->type == FTK_WIDGET_MIRROR && intersect(both, wr) &&
                both.x == wr.x && both.y == wr.y && both.width == wr.width && both.height == wr.height)
                covered = true;
        }
        if (!covered) {
            // Works on a copy of the canvas gc and changes only its background, leaving font and
            // foreground as they were.
            FtkGc gc = *ftk_canvas_get_gc(screen);
            gc.bg = I(win)->gc[FTK_WIDGET_NORMAL].bg;
            ftk_canvas_set_gc(screen, &gc);
            ftk_canvas_clear_rect(screen, wr.x, wr.y, wr.width, wr.height);
        }
        paint_tree(win);
    }
    g_painting = false;
    ftk_canvas_set_clip(screen, nullptr);
    screen_update(r);
}

}  // namespace ftk

extern "C" {

FtkWidget *ftk_widget_alloc(void) {
    auto *w = static_cast<FtkWidget *>(calloc(1, sizeof(FtkWidget)));
    if (!w) return nullptr;
    // The info struct holds C++ containers, so it is built with new, while the widget itself is
    // zeroed C memory. Destruction has to pair them with delete and free().
    w->info = new (std::nothrow) FtkWidgetInfo{};
    if (!w->info) {
        free(w);
        return nullptr;
    }
    g_live++;
    return w;
}

void ftk_widget_init(FtkWidget *w, int type, int id, int x, int y, int width, int height, int attr) {
    return_if_fail(w != NULL && w->info != NULL);
    FtkWidgetInfo *i = w->info;
    i->type = type, i->id = id, i->x = x, i->y = y, i->width = width, i->height = height, i->attr = attr;
    i->serial = ++g_serial;
    // Widgets start hidden, and a window needs ftk_widget_show() before its invalidations are
    // accepted.
    i->visible = false;
    i->wrap = FTK_WRAP_WORD;
    for (FtkGc &gc : i->gc) gc = FtkGc{0xff000000u, 0xff000000u, nullptr, 16, 0};
    // The fifth widget created, of type 3, is logged as "t3#5".
    i->log_name = "t" + std::to_string(type) + "#" + std::to_string(i->serial);
}

void ftk_widget_append_child(FtkWidget *parent, FtkWidget *child) {
    return_if_fail(parent != NULL && child != NULL);
    // A child that already has a parent is moved rather than listed twice. Being appended last
    // puts it above its siblings.
    if (I(child)->parent) ftk_widget_remove_child(I(child)->parent, child);
    I(child)->parent = parent;
    I(parent)->children.push_back(child);
}

// Unlinks without destroying or invalidating; the child then belongs to the caller. A widget that
// is not a child of this parent is left alone.
void ftk_widget_remove_child(FtkWidget *parent, FtkWidget *child) {
    return_if_fail(parent != NULL && child != NULL);
    auto &ch = I(parent)->children;
    auto it = std::find(ch.begin(), ch.end(), child);
    if (it == ch.end()) return;
    ch.erase(it);
    I(child)->parent = nullptr;
}

FtkWidget *ftk_widget_parent(FtkWidget *w) { return w ? I(w)->parent : nullptr; }

FtkWidget *ftk_widget_toplevel(FtkWidget *w) {
    while (w && I(w)->parent) w = I(w)->parent;
    return w;
}

void ftk_widget_destroy(FtkWidget *w) {
    if (!w) return;
    while (!I(w)->children.empty()) ftk_widget_destroy(I(w)->children.back());
    if (I(w)->parent) {
        // Must come before the unlinking: the absolute position and the window are both found
        // through the parent chain.
        if (I(w)->visible) ftk_widget_invalidate(w);
        ftk_widget_remove_child(I(w)->parent, w);
    }
    forget(w);
    bool quit = false;
    auto it = std::find(g_windows.begin(), g_windows.end(), w);
    if (it != g_windows.end()) {
        if (I(w)->visible) ftk_window_invalidate(w, nullptr);
        g_windows.erase(it);
        // Read now because info is deleted below; the quit itself waits until the widget is gone.
        quit = (I(w)->attr & FTK_ATTR_QUIT_WHEN_CLOSE) != 0;
    }
    // The callback can still use info, but children and parent are already detached.
    if (w->destroy) w->destroy(w);
    delete w->info;
    free(w);
    if (--g_live == 0) g_serial = 0;
    if (quit) ftk_main_loop_quit();
}

int ftk_widget_type(FtkWidget *w) { return w ? I(w)->type : 0; }
int ftk_widget_id(FtkWidget *w) { return w ? I(w)->id : 0; }

int ftk_widget_left_abs(FtkWidget *w) {
    long x = 0;
    // Positions are relative to the parent and add up along the chain: a child at 10 in a window
    // at 30 is at 40.
    for (; w; w = I(w)->parent) x += I(w)->x;
    return (int)x;
}
int ftk_widget_top_abs(FtkWidget *w) {
    long y = 0;
    for (; w; w = I(w)->parent) y += I(w)->y;
    return (int)y;
}
int ftk_widget_width(FtkWidget *w) { return w ? I(w)->width : 0; }
int ftk_widget_height(FtkWidget *w) { return w ? I(w)->height : 0; }
// All bits of attr must be set, not just one of them.
int ftk_widget_has_attr(FtkWidget *w, int attr) { return w && (I(w)->attr & attr) == attr; }
void ftk_widget_set_attr(FtkWidget *w, int attr) {
    if (w) I(w)->attr |= attr;
}
int ftk_widget_is_active(FtkWidget *w) { return w && I(w)->active; }
void ftk_widget_set_active(FtkWidget *w, int active) {
    if (w) I(w)->active = active != 0;
}
int ftk_widget_is_visible(FtkWidget *w) { return w && I(w)->visible; }

// Hiding invalidates before the flag changes and showing after it, because ftk_window_invalidate()
// refuses a hidden window. When the state already matches, no repaint is asked for and no event is
// sent.
void ftk_widget_show(FtkWidget *w, int show) {
    if (!w || I(w)->visible == (show != 0)) return;
    if (!show) ftk_widget_invalidate(w);  // the area below shows again
    I(w)->visible = show != 0;
    // A canvas shown or hidden: the draw log says which, where, and how large (a program's
    // windows are canvases; a hidden one draws nothing a screen shot could show).
    if (I(w)->type == FTK_WIDGET_MIRROR && ftk_drawlog_on())
        ftk_drawlog_line("%s %s %d,%d,%d,%d", show ? "show" : "hide", I(w)->log_name.c_str(), I(w)->x, I(w)->y,
                         I(w)->width, I(w)->height);
    if (show) ftk_widget_invalidate(w);
    send_visibility(w, show != 0);
}

void ftk_widget_show_all(FtkWidget *w, int show) {
    if (!w) return;
    // Children go first, so on showing, the window appears with its content already visible, and
    // its own invalidation covers them all at once.
    for (FtkWidget *c : std::vector<FtkWidget *>(I(w)->children)) ftk_widget_show_all(c, show);
    ftk_widget_show(w, show);
}

Ret ftk_widget_show_to_mirror(FtkWidget *w, int show) {
    return_val_if_fail(w != NULL, RET_FAIL);
    if (!w->paint_to_mirror) return RET_FAIL;
    return w->paint_to_mirror(w, show);
}

// Stores the text without invalidating; the caller asks for the repaint. A null text becomes an
// empty one.
void ftk_widget_set_text(FtkWidget *w, const char *text) {
    if (w) I(w)->text = text ? text : "";
}
// The pointer stays valid until the text is changed or the widget is destroyed.
const char *ftk_widget_get_text(FtkWidget *w) { return w ? I(w)->text.c_str() : nullptr; }
void ftk_widget_set_wrap_mode(FtkWidget *w, int mode) {
    if (w) I(w)->wrap = mode;
}
int ftk_widget_get_wrap_mode(FtkWidget *w) { return w ? I(w)->wrap : FTK_WRAP_WORD; }

FtkGc *ftk_widget_get_gc(FtkWidget *w, int state) {
    if (!w || state < 0 || state >= FTK_WIDGET_STATE_NR) return nullptr;
    return &I(w)->gc[state];
}
void ftk_widget_reset_gc(FtkWidget *w, int state, FtkColor fg, FtkColor bg) {
    FtkGc *gc = ftk_widget_get_gc(w, state);
    if (gc) *gc = FtkGc{fg, bg, nullptr, 16, 0};
}

// All widgets share the screen canvas, so drawing uses absolute coordinates, not widget-relative
// ones.
FtkCanvas *ftk_widget_canvas(FtkWidget *) { return ftk::screen_canvas(); }

void ftk_widget_invalidate(FtkWidget *w) {
    if (!w) return;
    FtkRect r = abs_rect(w);
    ftk_window_invalidate(ftk_widget_toplevel(w), &r);
}

Ret ftk_widget_update_rect(FtkWidget *, const FtkRect *r) {
    if (!r) return RET_FAIL;
    // Inside a repaint pass the pass puts its whole area on the display once at its end.
    if (!g_painting) ftk::screen_update(*r);
    return RET_OK;
}

Ret ftk_widget_event(FtkWidget *w, FtkEvent *e) {
    if (!w || !e) return RET_FAIL;
    return w->on_event ? w->on_event(w, e) : RET_OK;
}

const char *ftk_widget_log_name(FtkWidget *w) { return w ? I(w)->log_name.c_str() : ""; }

// ---- windows ----

FtkWidget *ftk_window_create(int x, int y, int width, int height) {
    FtkWidget *w = ftk_widget_alloc();
    if (!w) return nullptr;
    ftk_widget_init(w, FTK_WIDGET_WINDOW, 0, x, y, width, height, 0);
    g_windows.push_back(w);
    return w;
}

FtkWidget *ftk_app_window_create(void) {
    FtkRect a = ftk_work_area();
    return ftk_window_create(a.x, a.y, a.width, a.height);
}

void ftk_window_set_event_listener(FtkWidget *win, FtkListener l, void *ctx) {
    if (!win) return;
    I(win)->listener = l;
    I(win)->listener_ctx = ctx;
}

void ftk_window_set_focus(FtkWidget *win, FtkWidget *focus) {
    if (win) I(win)->focus = focus;
}
FtkWidget *ftk_window_get_focus(FtkWidget *win) { return win ? I(win)->focus : nullptr; }

Ret ftk_window_grab(FtkWidget *win, FtkWidget *grab) {
    return_val_if_fail(win != NULL, RET_FAIL);
    I(win)->grab = grab;
    return RET_OK;
}
Ret ftk_window_ungrab(FtkWidget *win, FtkWidget *grab) {
    return_val_if_fail(win != NULL, RET_FAIL);
    // Only the widget that holds the grab can release it; a call for another one changes nothing
    // yet still returns RET_OK.
    if (I(win)->grab == grab) I(win)->grab = nullptr;
    return RET_OK;
}

Ret ftk_window_invalidate(FtkWidget *win, const FtkRect *rect) {
    if (!win || !I(win)->visible) return RET_FAIL;
    FtkRect r = rect ? *rect : abs_rect(win);
    // An empty rectangle is dropped here, as merging it would stretch the pending area out to its
    // position.
    if (r.width <= 0 || r.height <= 0) return RET_OK;
    if (!g_invalid) {
        g_inval = r;
    } else {
        // Takes the bounding box of both areas: {0,0,10,10} with {20,5,10,10} gives {0,0,30,15},
        // including the gap between them.
        long x1 = std::min(g_inval.x, r.x), y1 = std::min(g_inval.y, r.y);
        long x2 = std::max((long)g_inval.x + g_inval.width, (long)r.x + r.width);
        long y2 = std::max((long)g_inval.y + g_inval.height, (long)r.y + r.height);
        x2 = std::min(x2, (long)INT32_MAX), y2 = std::min(y2, (long)INT32_MAX);
        g_inval = {(int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1)};
    }
    g_invalid = true;
    return RET_OK;
}

int ftk_window_is_visible(FtkWidget *win) { return win && I(win)->visible; }

FtkRect ftk_work_area(void) { return FtkRect{0, 0, ftk_screen_width(), ftk_screen_height()}; }

Ret ftk_wnd_manager_dispatch_event(FtkEvent *e) {
    if (!e) return RET_FAIL;
    bool pointer = e->type == FTK_EVT_MOUSE_DOWN || e->type == FTK_EVT_MOUSE_MOVE ||
                   e->type == FTK_EVT_MOUSE_UP;
    bool mt = e->type == FTK_EVT_MT_DOWN_MOVED || e->type == FTK_EVT_MT_LIFTED;
    int x = pointer ? e->u.mouse.x : e->u.mt.x, y = pointer ? e->u.mouse.y : e->u.mt.y;
    FtkWidget *win = nullptr;
    if (pointer || mt) {
        // Searches from the top. A window with a grab matches wherever the point is, so a drag
        // that leaves the window still reaches the grabbing widget, unless a higher window matches
        // first.
        for (auto it = g_windows.rbegin(); it != g_windows.rend() && !win; ++it)
            if (I(*it)->visible && (I(*it)->grab || contains(abs_rect(*it), x, y))) win = *it;
    } else {
        win = top_window();
    }
    if (!win) return RET_IGNORED;
    // The listener sees the event before any widget does, and RET_REMOVE from it means the event
    // is consumed.
    if (I(win)->listener && I(win)->listener(I(win)->listener_ctx, e) == RET_REMOVE) return RET_OK;
    FtkWidget *target;
    // Chosen after the listener has run, so a grab or focus it has just set already applies to
    // this event.
    if (pointer || mt)
        target = I(win)->grab ? I(win)->grab : find_at(win, x, y);
    else
        target = I(win)->focus ? I(win)->focus : win;
    // find_at() can come back empty if, for instance, the listener has just hidden the window.
    if (!target) return RET_IGNORED;
    e->widget = target;
    return ftk_widget_event(target, e);
}

}  // extern "C"
