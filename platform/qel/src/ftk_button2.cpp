// The beeping button.
#include "qel/ftk_button2.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "qel/ftk_keybeep.h"
#include "qel/ftk_mirror.h"
#include "qel_look.h"
#include "qel_widget_new.h"

namespace {

// Zeroed at creation, so a new button is in mode 0 with empty looks and no listener. mode indexes
// stat; the text and image in each stat are the button's own copies, while font stays the caller's
// pointer.
struct Button2 {
    FtkListener listener;
    void *listener_ctx;
    int mode;
    FtkButton2Stat stat[FTK_BUTTON2_MODE_NR];
};

// Declared early because priv_of recognises a button by this paint function.
Ret button_paint(FtkWidget *w);

// The record of a beeping button (other widgets of type 8 are not).
Button2 *priv_of(FtkWidget *w) {
    return w && w->on_paint == button_paint ? static_cast<Button2 *>(w->priv) : nullptr;
}

bool beep_wanted() {
    // Read at each press, so a change of the variable takes effect without making the button
    // again. BEEP may stand anywhere in the value.
    const char *action = getenv("QEL_BUTTON_DOWN_ACTION");
    return action && strstr(action, "BEEP");
}

}  // namespace

// Offsets count only for style 0, where they also shrink the area so that it ends at r's right and
// bottom edges: x 10 in a width of 100 leaves 90. The other styles fill r.
void qel_paint_image(FtkCanvas *c, FtkBitmap *image, int style, int x, int y, const FtkRect &r) {
    if (style != 0)
        ftk_canvas_draw_bg_image(c, image, style, r.x, r.y, r.width, r.height);
    else
        ftk_canvas_draw_bg_image(c, image, 0, r.x + x, r.y + y, r.width - x, r.height - y);
}

// A null result is ambiguous, so ok tells a missing image (true) from failed allocation (false).
// The copy belongs to the caller, who must unref it.
FtkBitmap *qel_look_image_copy(FtkBitmap *image, bool *ok) {
    *ok = true;
    if (!image) return nullptr;
    int w = ftk_bitmap_width(image), h = ftk_bitmap_height(image);
    FtkBitmap *copy = ftk_bitmap_create(w, h, 0);
    if (!copy) {
        *ok = false;
        return nullptr;
    }
    memcpy(ftk_bitmap_lock(copy), ftk_bitmap_lock(image), (size_t)w * h * sizeof(FtkColor));
    return copy;
}

// The three drawing steps of a look on canvas c in the rectangle r (the signature board's too).
void qel_paint_look(FtkCanvas *c, const FtkButton2Stat &s, const FtkRect &r) {
    if (!c) return;
    // A copy of the current gc, so fields not set below keep their values.
    FtkGc gc = *ftk_canvas_get_gc(c);
    if ((s.bg_color >> 24) != 0) {
        gc.fg = s.bg_color;
        ftk_canvas_set_gc(c, &gc);
        ftk_canvas_draw_rect(c, r.x, r.y, r.width, r.height, s.rounded, 1);
    }
    if (s.image) qel_paint_image(c, s.image, s.image_style, s.image_x, s.image_y, r);
    if (s.text && s.font) {
        gc.fg = s.text_color;
        gc.font = s.font;
        gc.font_size = s.font_size;
        ftk_canvas_set_gc(c, &gc);
        FtkRect saved, clip = r;
        // Text can run past the button, so it is limited to the part of r inside the current clip
        // and skipped when they do not meet. The saved clip goes back in both cases.
        ftk_canvas_get_clip(c, &saved);
        if (qel_intersect(clip, saved)) {
            ftk_canvas_set_clip(c, &clip);
            // text_y is the top of the line but the string is placed by its baseline, taken as 5/6
            // of the size: size 24 puts it 20 pixels below the top.
            ftk_canvas_draw_string(c, r.x + s.text_x, r.y + s.text_y + s.font_size - s.font_size / 6, s.text, -1,
                                   nullptr);
        }
        ftk_canvas_set_clip(c, &saved);
    }
}

namespace {

FtkRect abs_rect(FtkWidget *w) {
    return FtkRect{ftk_widget_left_abs(w), ftk_widget_top_abs(w), ftk_widget_width(w), ftk_widget_height(w)};
}

Ret button_paint(FtkWidget *w) {
    Button2 *b = priv_of(w);
    return_val_if_fail(b != NULL, RET_FAIL);
    FtkRect r = abs_rect(w);
    qel_paint_look(ftk_widget_canvas(w), b->stat[b->mode], r);
    ftk_widget_update_rect(w, &r);
    return RET_OK;
}

Ret button_paint_to_mirror(FtkWidget *w, int) {
    Button2 *b = priv_of(w);
    return_val_if_fail(b != NULL, RET_FAIL);
    FtkWidget *parent = ftk_widget_parent(w);
    FtkCanvas *c = ftk_mirror_canvas(parent);
    return_val_if_fail(c != NULL, RET_FAIL);
    FtkRect r = abs_rect(w);
    // Changes from screen to backing-canvas coordinates: a button at screen x 50 in a parent at 20
    // is drawn at 30. Negative results become 0.
    r.x = std::max(0, r.x - ftk_widget_left_abs(parent));
    r.y = std::max(0, r.y - ftk_widget_top_abs(parent));
    qel_paint_look(c, b->stat[b->mode], r);
    return RET_OK;
}

bool is_press_key(int code) { return code == FTK_KEY_ENTER || code == ' '; }

Ret button_on_event(FtkWidget *w, FtkEvent *e) {
    Button2 *b = priv_of(w);
    if (!b || !e) return RET_OK;
    switch (e->type) {
        case FTK_EVT_KEY_DOWN:
            // The active check ignores repeated key-downs. Keys leave mode alone, so they do not
            // select the pressed look.
            if (is_press_key(e->u.key.code) && !ftk_widget_is_active(w)) ftk_widget_set_active(w, 1);
            return RET_OK;
        case FTK_EVT_KEY_UP:
            // A release counts only after a press this button saw.
            if (is_press_key(e->u.key.code) && ftk_widget_is_active(w)) {
                ftk_widget_set_active(w, 0);
                if (b->listener) return b->listener(b->listener_ctx, w);
            }
            return RET_OK;
        case FTK_EVT_MOUSE_DOWN:
            ftk_widget_set_active(w, 1);
            // The grab lets the button receive the release even when the pointer has left it.
            ftk_window_grab(ftk_widget_toplevel(w), w);
            b->mode = 1;
            if (beep_wanted()) ftk_key_beep();
            ftk_widget_invalidate(w);
            return RET_OK;
        case FTK_EVT_MOUSE_UP: {
            Ret ret = RET_OK;
            if (ftk_widget_is_active(w)) {
                ftk_widget_set_active(w, 0);
                ftk_window_ungrab(ftk_widget_toplevel(w), w);
                FtkRect r = abs_rect(w);
                int x = e->u.mouse.x, y = e->u.mouse.y;
                // Releasing outside the button cancels the click. The listener runs before b->mode
                // is reset, so the button must outlive that call.
                if (qel_contains(r, x, y) && b->listener) ret = b->listener(b->listener_ctx, w);
            }
            int was = b->mode;
            b->mode = 0;
            // Repaints only when the pressed look was showing.
            if (was == 1) ftk_widget_invalidate(w);
            return ret;
        }
        default:
            return RET_OK;
    }
}

void button_destroy(FtkWidget *w) {
    auto *b = static_cast<Button2 *>(w->priv);
    if (!b) return;
    // Gives up a grab still held from an unfinished press before the record goes.
    ftk_window_ungrab(ftk_widget_toplevel(w), w);
    for (FtkButton2Stat &s : b->stat) {
        free(s.text);
        ftk_bitmap_unref(s.image);
    }
    free(b);
    // With priv cleared, a second call returns early and priv_of yields null.
    w->priv = nullptr;
}

}  // namespace

extern "C" {

FtkWidget *ftk_button2_create(FtkWidget *parent, int x, int y, int width, int height) {
    // The parent must be a mirror, whose backing canvas button_paint_to_mirror draws into.
    if (ftk_widget_type(parent) != FTK_WIDGET_MIRROR) return NULL;
    auto *b = static_cast<Button2 *>(calloc(1, sizeof(Button2)));
    FtkWidget *w = b ? qel_widget_new(parent, FTK_WIDGET_BUTTON, b,
                                      {button_on_event, button_paint, button_destroy, button_paint_to_mirror}, x, y,
                                      width, height, 1)
                     : nullptr;
    // Without a widget nothing else holds b, so it is freed here.
    if (!w) free(b);
    return w;
}

Ret ftk_button2_set_clicked_listener(FtkWidget *thiz, FtkListener listener, void *ctx) {
    Button2 *b = priv_of(thiz);
    if (!b) return RET_FAIL;
    // Replaces the previous listener; NULL turns clicks off.
    b->listener = listener;
    b->listener_ctx = ctx;
    return RET_OK;
}

Ret ftk_button2_set_stat(FtkWidget *thiz, int mode, const FtkButton2Stat *stat) {
    return_val_if_fail(thiz != NULL && mode >=0 && mode < FTK_BUTTON2_MODE_NR, RET_FAIL);
    Button2 *b = priv_of(thiz);
    if (!b || !stat) return RET_FAIL;
    // Both copies are made before the old look is touched, so a failure leaves the button
    // unchanged, and stat may even point to the button's current text or image.
    char *text = stat->text ? strdup(stat->text) : nullptr;
    if (stat->text && !text) return RET_FAIL;
    bool ok;
    FtkBitmap *image = qel_look_image_copy(stat->image, &ok);
    if (!ok) {
        free(text);
        return RET_FAIL;
    }
    free(b->stat[mode].text);
    ftk_bitmap_unref(b->stat[mode].image);
    // This brings in the caller's text and image pointers, which the next two lines must replace
    // with the copies, as button_destroy frees them.
    b->stat[mode] = *stat;
    b->stat[mode].text = text;
    b->stat[mode].image = image;
    // The look of the other mode is stored silently and appears when mode changes.
    if (mode == b->mode) ftk_widget_invalidate(thiz);
    return RET_OK;
}

}  // extern "C"
