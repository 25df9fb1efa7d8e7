// Canvases, windows and drawing: the public calls check their arguments on the caller's thread
// and hand the work to the GUI thread, where the mirror canvas widget draws into its backing
// canvas.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "qel/ftk_mirror.h"
#include "qel/qel_image_internal.h"
#include "qel_priv.h"
#include "qel_widget_checks.h"

namespace {

// Reads through the handle, so a caller must have ruled out null before it gets here.
FtkWidget *widget_of(const QelCanvas *c) { return static_cast<FtkWidget *>(c->widget); }

// A negative position is moved to 0 and the size is not shortened to match: x = -10 with width 30
// covers columns 0 to 29, not 0 to 19.
int at_least_0(int v) { return v < 0 ? 0 : v; }
int at_least_1(int v) { return v < 1 ? 1 : v; }

// The checks every drawing call starts with, in order: open, canvas, kind (checks 1, 2, 3). 0
// when they pass, else the call's answer.
int check_canvas(qel::Checks &c, const QelCanvas *canvas) {
    // The null check has to pass before the kind check, and the first failure ends the row, so
    // later checks can rely on earlier ones.
    if (int rc = c.open()) return rc;
    if (int rc = c.present(canvas)) return rc;
    return c.kind(canvas, QEL_KIND_CANVAS);
}

// Runs fn on the GUI thread; a main loop that has ended gives -6 with a trace line.
int run(const char *label, int check, QelCallFn fn, void *arg) {
    // r tells only whether the hand-over took place. What the handler answers is not passed back
    // here, so results travel in the struct behind arg, which may sit on the caller's stack
    // because QelSyncCall waits for the end.
    int r = QelSyncCall(qel_call_queue(), fn, arg);
    if (r != 0) qel_trace(label, check, r);
    return r;
}

// In a batch (QelBatchBegin): a copy of the arguments handed to it, to run as fn(copy) with
// the batch; false outside one (or without the memory for the copy), then nothing was taken.
template <class A>
bool batched(const char *label, int check, QelCallFn fn, const A &a) {
    if (!qel_batch_open()) return false;
    auto *copy = new (std::nothrow) A(a);
    if (!copy) return false;
    // Once taken, the copy belongs to the batch, which frees it through this lambda, the one place
    // that still knows its type. The label is kept as a bare pointer until the batch ends, so it
    // must outlive the call; callers pass static arrays.
    if (qel_batch_take(fn, copy, [](void *p) { delete static_cast<A *>(p); }, label, check)) return true;
    delete copy;
    return false;
}

// ---- requests run on the GUI thread ----

struct Rect {
    // The widget and area shared by several requests. h_clear and h_rect store the toolkit's
    // answer in result; h_image and h_capture leave it at 0.
    FtkWidget *w;
    int x, y, width, height;
    int result;
};

struct CreateArgs {
    FtkWidget *parent;
    int x, y, width, height, virtual_height;
    FtkWidget *out;
};

// Answers 0, which makes async_dispatch end its pass and leave further queued requests to the next
// one. The drawing handlers answer 1, so several of them can be served in one pass. A failed
// creation shows as a null out, not in the answer.
int h_create(void *p) {
    auto *a = static_cast<CreateArgs *>(p);
    a->out = ftk_mirror_create(a->parent, a->x, a->y, a->width, a->height, 0, a->virtual_height);
    if (a->out) ftk_widget_show(a->out, 1);
    return 0;
}

struct ScrollArgs {
    FtkWidget *w;
    int offset;
};

int h_scroll(void *p) {
    auto *a = static_cast<ScrollArgs *>(p);
    ftk_mirror_move(a->w, 0, a->offset);
    return 1;
}

// Takes the widget itself, not a struct. It is detached from its parent before it is destroyed,
// and the parent is invalidated so that the area it covered is painted again. The QelCanvas handle
// is left to the caller.
int h_destroy(void *p) {
    auto *w = static_cast<FtkWidget *>(p);
    if (FtkWidget *parent = ftk_widget_parent(w)) {
        ftk_widget_remove_child(parent, w);
        ftk_widget_invalidate(parent);
    }
    ftk_widget_destroy(w);
    return 0;
}

struct ShowArgs {
    FtkWidget *w;
    int show, mode;
};

// Mode 0 changes the widget alone, mode 1 its mirror state alone, and mode 2 both, mirror first.
// With another mode nothing happens.
int h_show(void *p) {
    auto *a = static_cast<ShowArgs *>(p);
    if (a->mode == 1 || a->mode == 2) ftk_widget_show_to_mirror(a->w, a->show);
    if (a->mode == 0 || a->mode == 2) ftk_widget_show(a->w, a->show);
    return 0;
}

struct BgArgs {
    FtkWidget *w;
    int style;
    FtkBitmap *image;
    FtkColor color;
};

int h_background(void *p) {
    auto *a = static_cast<BgArgs *>(p);
    ftk_mirror_set_bg(a->w, a->style, a->image, a->color);
    return 1;
}

int h_clear(void *p) {
    auto *a = static_cast<Rect *>(p);
    a->result = ftk_mirror_clear(a->w, a->x, a->y, a->width, a->height);
    return 1;
}

struct RectArgs {
    Rect r;
    FtkColor color;
    int rounded, fill;
};

int h_rect(void *p) {
    auto *a = static_cast<RectArgs *>(p);
    a->r.result = ftk_mirror_draw_rect(a->r.w, a->r.x, a->r.y, a->r.width, a->r.height, a->color,
                                       a->rounded, a->fill);
    return 1;
}

struct TextArgs {
    FtkWidget *w;
    FtkFont *font;
    int height, style;
    FtkColor color;
    int x, y;
    // Borrowed from the caller: good for a request that is waited for, while a batched one needs
    // TextCopy.
    const char *text;
    int wrap;
};

int h_text(void *p) {
    auto *a = static_cast<TextArgs *>(p);
    ftk_mirror_textout(a->w, a->font, a->height, a->style, a->color, a->x, a->y, a->text, -1, a->wrap);
    return 1;
}

// A batched text: the arguments with their own copy of the text.
struct TextCopy {
    TextArgs a;
    std::string text;
};

int h_text_copy(void *p) {
    auto *t = static_cast<TextCopy *>(p);
    // The pointer is set only now because batched() copies the whole struct: a pointer taken
    // earlier would still lead into the first string, which is gone by the time the batch runs.
    t->a.text = t->text.c_str();
    return h_text(&t->a);
}

struct ImgArgs {
    Rect r;
    int style;
    FtkBitmap *bitmap;
};

int h_image(void *p) {
    auto *a = static_cast<ImgArgs *>(p);
    ftk_mirror_draw_bitmap(a->r.w, a->r.x, a->r.y, a->r.width, a->r.height, a->style, a->bitmap);
    return 1;
}

struct CaptureArgs {
    Rect r;
    FtkBitmap *out;
};

int h_capture(void *p) {
    auto *a = static_cast<CaptureArgs *>(p);
    a->out = ftk_mirror_capture(a->r.w, a->r.x, a->r.y, a->r.width, a->r.height);
    return 1;
}

// The screen as wide as the root widget and as high as the root widget plus the status bar. The
// root widget reaches below the display by the status bar's height, so only the rows and
// columns the display has are copied; the rest stays 0. The display has no alpha: the copied
// pixels are opaque, as they are seen (the screen buffer keeps whatever alpha a drawn image had).
int h_capture_screen(void *p) {
    auto **out = static_cast<FtkBitmap **>(p);
    FtkWidget *root = qel::root_widget();
    QelCanvas *bar = qel::bar_handle();
    // For example, a 480-row window with a 24-row bar has a root widget 480 high, placed at row
    // 24, so h is 504. On a 480-row display ch becomes 480 and rows 480 to 503 stay 0.
    int w = ftk_widget_width(root);
    int h = ftk_widget_height(root) + (bar ? ftk_widget_height(widget_of(bar)) : 0);
    *out = ftk_bitmap_create(w, h, 0);
    FtkBitmap *screen = nullptr;
    // The screen bitmap is used only between lock and unlock, its size included. If the lock
    // fails, the image is still handed back, with all pixels 0.
    if (*out && ftk_display_lock_screen(&screen) == RET_OK) {
        FtkRect all{0, 0, w, h};
        ftk_bitmap_copy_rect(*out, 0, 0, screen, &all);  // clipped to both bitmaps
        int cw = w < ftk_bitmap_width(screen) ? w : ftk_bitmap_width(screen);
        int ch = h < ftk_bitmap_height(screen) ? h : ftk_bitmap_height(screen);
        ftk_display_unlock_screen();
        FtkColor *px = ftk_bitmap_lock(*out);
        // Rows are w pixels apart in the copy even when only cw of them were filled, so the index
        // uses w.
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < cw; x++) px[(size_t)y * w + x] |= 0xff000000u;
    }
    return 1;
}

// ---- calls ----

QelCanvas *create(const char *label, QelCanvas *parent, int x, int y, int width, int height,
                  int virtual_height) {
    qel_lock();
    QelCanvas *out = nullptr;
    qel::Checks c{label};
    // The active check must come before the hand-over: while suspended, the GUI thread is parked
    // until a resume, and a resume needs the public mutex held here, so waiting would never end.
    if (check_canvas(c, parent) == 0 && c.active() == 0) {
        CreateArgs a{widget_of(parent), at_least_0(x), at_least_0(y), at_least_1(width),
                     at_least_1(height), virtual_height, nullptr};
        // The trace numbers continue the checks: open, canvas, kind and active are 1 to 4, so the
        // hand-over is 5 and the two allocations are 6 and 7.
        if (run(label, 5, h_create, &a) == 0) {
            if (!a.out) {
                qel_trace(label, 6, QEL_ERR_NOMEM);
            } else if (!(out = qel::new_widget_handle(a.out, width, height, QEL_KIND_CANVAS))) {
                qel_trace(label, 7, QEL_ERR_NOMEM);
                // The widget is already shown at this point; without a handle nobody could remove
                // it later, so it is taken down again.
                QelSyncCall(qel_call_queue(), h_destroy, a.out);
            }
        }
    }
    qel_unlock();
    return out;
}

int draw_text(QelCanvas *canvas, int x, int y, int height, QelFont *font, int style,
              QelColor color, const char *text, int wrap) {
    static const char kLabel[] = "__QelCanvasDrawText";
    qel_lock();
    qel::Checks c{kLabel};
    int r = check_canvas(c, canvas);
    // A wrap of 2 or more is refused, while 0, 1 and negative values pass.
    if (r == 0 && (r = c.present(font)) == 0 && (r = c.present(text)) == 0 &&
        (r = c.valid(wrap <= 1, wrap)) == 0 && (r = c.active()) == 0) {
        TextArgs a{widget_of(canvas), static_cast<FtkFont *>(font->font), at_least_1(height),
                   style, color, at_least_0(x), at_least_0(y), text, wrap};
        // The batch is tested first so that no string is built outside one. If the copy cannot be
        // taken, run() draws at once, and QelSyncCall sends the waiting drawing ahead of it, so
        // the order holds.
        if (!(qel_batch_open() && batched(kLabel, 8, h_text_copy, TextCopy{a, text}))) r = run(kLabel, 8, h_text, &a);
    }
    qel_unlock();
    return r;
}

}  // namespace

extern "C" {

QelCanvas *QelCreateCanvas(QelCanvas *parent, int x, int y, int width, int height) {
    return create("__QelCreateCanvas", parent, x, y, width, height, 0);
}

QelCanvas *QelCreateCanvasEx(QelCanvas *parent, int x, int y, int width, int height,
                             int virtualHeight) {
    return create("__QelCreateCanvasEx", parent, x, y, width, height, virtualHeight);
}

// A null handle, another kind of widget, or a closed or suspended library makes this a silent
// no-op. The scroll is not batched; drawing waiting in this thread's batch is carried out before
// it.
void QelCanvasScroll(QelCanvas *canvas, int offsetY) {
    qel_lock();
    if (canvas && canvas->kind == QEL_KIND_CANVAS && qel_is_running()) {
        ScrollArgs a{widget_of(canvas), offsetY};
        QelSyncCall(qel_call_queue(), h_scroll, &a);
    }
    qel_unlock();
}

void QelDestroyWindow(QelCanvas *handle) {
    qel_lock();
    // The root and status bar handles are refused because the core keeps them and frees them
    // itself in gui_cleanup. The kind is not checked, so button handles can be destroyed here too.
    if (handle && handle != qel::root_handle() && handle != qel::bar_handle() && qel_is_running()) {
        // The widget must be gone before the handle is freed: a button's click listener holds a
        // pointer to the handle's extra field.
        QelSyncCall(qel_call_queue(), h_destroy, handle->widget);
        free(handle);
    }
    qel_unlock();
}

// Accepts handles of each kind, the root and status bar included.
void QelShowWindow(QelCanvas *handle, int show, int mode) {
    qel_lock();
    if (handle && qel_is_running()) {
        ShowArgs a{widget_of(handle), show, mode};
        QelSyncCall(qel_call_queue(), h_show, &a);
    }
    qel_unlock();
}

void QelCanvasSetBackground(QelCanvas *canvas, int style, QelImg *image, QelColor color) {
    static const char kLabel[] = "__QelCanvasSetBackground";
    qel_lock();
    qel::Checks c{kLabel};
    if (check_canvas(c, canvas) == 0 && c.active() == 0) {
        BgArgs a{widget_of(canvas), style, image ? static_cast<FtkBitmap *>(image->bitmap) : nullptr,
                 color};
        // A background image is drawn at once: the image may be freed before a batch ends.
        if (image || !batched(kLabel, 5, h_background, a)) run(kLabel, 5, h_background, &a);
    }
    qel_unlock();
}

int QelClearArea(QelCanvas *canvas, int x, int y, int width, int height) {
    static const char kLabel[] = "__QelClearArea";
    qel_lock();
    qel::Checks c{kLabel};
    int r = check_canvas(c, canvas);
    if (r == 0 && (r = c.active()) == 0) {
        Rect a{widget_of(canvas), at_least_0(x), at_least_0(y), at_least_1(width), at_least_1(height), 0};
        // In a batch the call answers 0 at once, and what the toolkit later returns for the clear
        // is not reported.
        if (!batched(kLabel, 5, h_clear, a)) {
            r = run(kLabel, 5, h_clear, &a);
            if (r == 0) r = a.result;
        }
    }
    qel_unlock();
    return r;
}

int QelCanvasDrawRect(QelCanvas *canvas, int x, int y, int width, int height, QelColor color,
                      int rounded, int fill) {
    static const char kLabel[] = "__QelCanvasDrawRect";
    qel_lock();
    qel::Checks c{kLabel};
    int r = check_canvas(c, canvas);
    if (r == 0 && (r = c.active()) == 0) {
        RectArgs a{{widget_of(canvas), at_least_0(x), at_least_0(y), at_least_1(width), at_least_1(height), 0},
                   color, rounded, fill};
        if (!batched(kLabel, 5, h_rect, a)) {
            r = run(kLabel, 5, h_rect, &a);
            // A failed hand-over takes precedence; the toolkit's own answer counts only if the
            // handler ran.
            if (r == 0) r = a.r.result;
        }
    }
    qel_unlock();
    return r;
}

int QelCanvasDrawText(QelCanvas *canvas, int x, int y, int height, QelFont *font, int style,
                      QelColor color, const char *text) {
    return draw_text(canvas, x, y, height, font, style, color, text, 0);
}

int QelCanvasDrawTextEx(QelCanvas *canvas, int x, int y, int height, QelFont *font, int style,
                        QelColor color, const char *text, int wrap) {
    return draw_text(canvas, x, y, height, font, style, color, text, wrap);
}

int QelCanvasDrawImg(QelCanvas *canvas, int x, int y, int width, int height, int style,
                     QelImg *image) {
    static const char kLabel[] = "__QelCanvasDrawImg";
    qel_lock();
    qel::Checks c{kLabel};
    int r = check_canvas(c, canvas);
    if (r == 0 && (r = c.present(image)) == 0 && (r = c.active()) == 0) {
        ImgArgs a{{widget_of(canvas), at_least_0(x), at_least_0(y), at_least_1(width),
                   at_least_1(height), 0},
                  style, static_cast<FtkBitmap *>(image->bitmap)};
        // Not batched, because the request only borrows the image's bitmap and the caller may free
        // it after the call. Earlier batched drawing still goes first, so the image lands on top
        // of it.
        r = run(kLabel, 6, h_image, &a);
    }
    qel_unlock();
    return r;
}

QelImg *QelCaptureCanvas(QelCanvas *canvas, int x, int y, int width, int height) {
    static const char kLabel[] = "__QelCaptureCanvas";
    qel_lock();
    QelImg *out = nullptr;
    qel::Checks c{kLabel};
    // Only a size of exactly 0 is refused; a negative one passes and is raised to 1 below.
    if (check_canvas(c, canvas) == 0 && c.valid(width != 0 && height != 0, 0) == 0 &&
        c.active() == 0) {
        // The cap looks at the size alone, not at x and y: on a canvas 320 wide, x = 100 with
        // width 400 asks for 320 columns starting at column 100.
        if (width > canvas->width) width = canvas->width;
        if (height > canvas->height) height = canvas->height;
        CaptureArgs a{{widget_of(canvas), at_least_0(x), at_least_0(y), at_least_1(width),
                       at_least_1(height), 0},
                      nullptr};
        if (run(kLabel, 6, h_capture, &a) == 0) {
            if (!a.out)
                qel_trace(kLabel, 7, QEL_ERR_NOMEM);
            else
                out = qel_image_wrap(a.out, kLabel, 8);
        }
    }
    qel_unlock();
    return out;
}

QelImg *QelCaptureScreen(void) {
    static const char kLabel[] = "__QelCaptureScreen";
    qel_lock();
    QelImg *out = nullptr;
    qel::Checks c{kLabel};
    if (c.open() == 0 && c.active() == 0) {
        // The pause is 200 microseconds, spent with the public mutex held.
        usleep(200);
        FtkBitmap *b = nullptr;
        // There is no canvas to check, so open and active are checks 1 and 2 and the hand-over is
        // 3. The handler gets the address of b, and b stays null if the bitmap could not be
        // created.
        if (run(kLabel, 3, h_capture_screen, &b) == 0) {
            if (!b)
                qel_trace(kLabel, 4, QEL_ERR_NOMEM);
            else
                out = qel_image_wrap(b, kLabel, 5);
        }
    }
    qel_unlock();
    return out;
}

}  // extern "C"
