// The accessibility keyboard: the keyboard object (window, keypad, show, hide, destroy) and the
// keypad widget that turns touches into position codes and confirmed keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ftk/ftk_image.h"
#include "qel/ftk_adakeyboard.h"
#include "qel/ftk_mirror.h"
#include "qel_look.h"
#include "qel_priv.h"
#include "qel_widget_new.h"

namespace {

// Key codes by index row * 3 + column: the digits 1 to 9, then CANCEL, 0 and ENTER.
constexpr int kKeys[12] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 223, 11, 28};

// Screen coordinates, in the same system as the mouse events. The left and top edges lie outside
// the key, the right and bottom edges inside it, so right - left is the width in pixels.
struct KeyRect {
    int left, right, top, bottom;
};

// Geometry fixed at creation, plus the state of the current gesture. A key is chosen by lifting
// the finger on it (pending) and pushed as a real key after two further taps.
struct Keypad {
    int left, top;
    int grid_left, grid_top, grid_right, grid_bottom;
    int cw, rh;
    int last_type;
    // current is the key last seen under the finger and pending the one waiting for confirmation,
    // both as key codes or FTK_ADA_NO_KEY. last_reported holds a code as passed to the report
    // call, normally with the position offset added.
    int current, pending, last_reported;
    KeyRect keys[12];
    FtkAdaBg bg;
    FtkSource *click_timer, *confirm_timer;
    // Releases counted while a key is pending; the second one confirms.
    int taps;
    uint16_t down_x, down_y;
};

Keypad *keypad_of(FtkWidget *w) { return w ? static_cast<Keypad *>(w->priv) : nullptr; }

// The offset keeps a position apart from a confirmed key in the same key queue: for the digit 1,
// touching pushes 2 + FTK_ADA_POSITION_BASE and confirming pushes plain 2.
int position(int key) { return key + FTK_ADA_POSITION_BASE; }

// Both timers stay in the main loop for the keypad's whole life; starting and stopping only
// changes their interval.
void arm(FtkSource *t) { ftk_source_timer_modify(t, FTK_ADA_TIMEOUT_MS); }
void disarm(FtkSource *t) { ftk_source_timer_modify(t, FTK_ADA_DISARMED_MS); }

// Ends the confirmation but leaves current alone, so that a slide goes on from the key under the
// finger.
void drop_pending(Keypad *k) {
    k->pending = FTK_ADA_NO_KEY;
    k->taps = 0;
    disarm(k->click_timer);
    disarm(k->confirm_timer);
}

// The finger stayed down with a key pending: the key under it is reported instead.
Ret click_timeout(void *ctx) {
    auto *w = static_cast<FtkWidget *>(ctx);
    Keypad *k = keypad_of(w);
    // Off the keys the pending key is kept and only this timer stops. Otherwise nothing is pending
    // any more, so lifting the finger on a key makes that key the new choice.
    if (k->current != FTK_ADA_NO_KEY) {
        k->taps = 0;
        k->pending = FTK_ADA_NO_KEY;
        ftk_ADAkeyboard_report_position(w, position(k->current));
        disarm(k->confirm_timer);
    }
    disarm(k->click_timer);
    return RET_OK;
}

// A single tap without a second one: the key under the finger is pending again.
Ret confirm_timeout(void *ctx) {
    auto *w = static_cast<FtkWidget *>(ctx);
    Keypad *k = keypad_of(w);
    // After a tap that ended off the keys, current is FTK_ADA_NO_KEY: that position is reported
    // and nothing stays pending.
    ftk_ADAkeyboard_report_position(w, position(k->current));
    k->taps = 0;
    k->pending = k->current;
    disarm(k->confirm_timer);
    return RET_OK;
}

// A full entry of the digit 5 (code 6): touching it reports its position and lifting makes it
// pending. The next tap counts 1 and starts the confirm timer, and a second tap in time pushes 6.
// Holding the finger down too long or sliding away during those taps gives up the pending key.
Ret keypad_event(FtkWidget *w, FtkEvent *e) {
    Keypad *k = keypad_of(w);
    if (!k || !e) return RET_OK;
    if (e->type != FTK_EVT_MOUSE_DOWN && e->type != FTK_EVT_MOUSE_UP && e->type != FTK_EVT_MOUSE_MOVE)
        return RET_OK;
    // Only the first touch slot counts; a second finger must not disturb the gesture.
    if (e->u.mouse.slot != 0) return RET_OK;
    const int x = e->u.mouse.x, y = e->u.mouse.y;
    const int key = ftk_ADAkeyboard_find_key(w, x, y);
    switch (e->type) {
    case FTK_EVT_MOUSE_DOWN:
        k->current = key;
        // Without a pending key the touch is announced at once. With one, it may be a confirming
        // tap, so nothing is reported until the click timer shows that the finger is staying down.
        if (k->pending == FTK_ADA_NO_KEY) {
            if (key != FTK_ADA_NO_KEY) ftk_ADAkeyboard_report_position(w, position(key));
        } else {
            arm(k->click_timer);
        }
        k->down_x = (uint16_t)x;
        k->down_y = (uint16_t)y;
        break;
    case FTK_EVT_MOUSE_UP:
        if (k->pending == FTK_ADA_NO_KEY) {
            if (key != FTK_ADA_NO_KEY) k->pending = key;
            else ftk_ADAkeyboard_report_position(w, position(FTK_ADA_NO_KEY));
        } else {
            // The place of the tap is not looked at: the pending key is confirmed even if the taps
            // land on another key or between keys.
            k->taps++;
            if (k->taps == 1) {
                arm(k->confirm_timer);
            } else if (k->taps == 2) {
                qel_key_push(k->pending);  // confirmed
                k->pending = FTK_ADA_NO_KEY;
                k->taps = 0;
                disarm(k->confirm_timer);
            }
        }
        k->last_type = FTK_EVT_MOUSE_UP;
        k->current = key;
        k->last_reported = FTK_ADA_NO_KEY;  // the next report is always pushed
        // Lifted in time, so this was a tap and not a hold.
        disarm(k->click_timer);
        break;
    case FTK_EVT_MOUSE_MOVE:
        // A press does not change last_type, so the first move after a release is only noted here
        // and its position is not evaluated until the next move.
        if (k->last_type == FTK_EVT_MOUSE_MOVE) {
            // On a move from one key to another the new key is reported, and a pending key is
            // given up. If the press began between keys, reaching a key with one pending only
            // updates current.
            if (key != FTK_ADA_NO_KEY && key != k->current) {
                if (k->pending == FTK_ADA_NO_KEY) {
                    ftk_ADAkeyboard_report_position(w, position(key));
                } else if (k->current != FTK_ADA_NO_KEY) {
                    ftk_ADAkeyboard_report_position(w, position(key));
                    drop_pending(k);
                }
            }
            // Gaps between keys do not clear current, so crossing a gap and returning to the same
            // key is no change of key.
            if (key != FTK_ADA_NO_KEY) k->current = key;
            // A long slide gives up the pending key even when no other key was reached; key may
            // then be FTK_ADA_NO_KEY. If the branch above already dropped it, pending is clear and
            // this is skipped.
            if (k->pending != FTK_ADA_NO_KEY &&
                (abs(x - (int)k->down_x) > FTK_ADA_SLIDE_PX || abs(y - (int)k->down_y) > FTK_ADA_SLIDE_PX)) {
                ftk_ADAkeyboard_report_position(w, position(key));
                drop_pending(k);
            }
        }
        k->last_type = FTK_EVT_MOUSE_MOVE;
        break;
    }
    return RET_OK;
}

// Only the background bitmap is drawn, no key shapes or labels; the picture has to match the 3 by
// 4 grid used for touches.
Ret keypad_paint(FtkWidget *w) {
    Keypad *k = keypad_of(w);
    if (!k) return RET_FAIL;
    FtkRect r{ftk_widget_left_abs(w), ftk_widget_top_abs(w), ftk_widget_width(w),
              ftk_widget_height(w)};
    if (k->bg.bitmap)
        qel_paint_image(ftk_widget_canvas(w), k->bg.bitmap, k->bg.style, k->bg.x, k->bg.y, r);
    return ftk_widget_update_rect(w, &r);
}

// The timers leave the main loop with the keypad, so that no handler runs on a freed widget.
void keypad_destroy(FtkWidget *w) {
    Keypad *k = keypad_of(w);
    if (!k) return;
    if (k->click_timer) ftk_sources_manager_remove(k->click_timer);
    if (k->confirm_timer) ftk_sources_manager_remove(k->confirm_timer);
    if (k->bg.bitmap) ftk_bitmap_unref(k->bg.bitmap);
    free(k);
    // From here on keypad_of gives null for this widget, which the public calls answer with a
    // failure or no key.
    w->priv = nullptr;
}

// ---- the keyboard object ----

int integral_show(FtkAdaKeyboard *thiz) {
    // A key left pending when the keyboard was hidden must not be confirmed by the first taps
    // after it reappears.
    ftk_ADAkeyboard_clear_useless_input(thiz->keypad);
    ftk_widget_show_all(thiz->window, 1);
    return 0;
}

int integral_hide(FtkAdaKeyboard *thiz) {
    ftk_widget_show_all(thiz->window, 0);
    return 0;
}

// Frees the keyboard object alone; its window and keypad widgets are not touched.
void integral_destroy(FtkAdaKeyboard *thiz) { free(thiz); }

}  // namespace

extern "C" {

FtkWidget *ftk_ADAkeyboard_create(FtkWidget *parent, int x, int y, int width, int height) {
    if (width < 3 || height < 4) return nullptr;  // a column and a row of at least one pixel
    // Zeroed memory matters: no bitmap, no timers and no taps yet. If the widget cannot be made,
    // the block is still owned here and freed below.
    auto *k = static_cast<Keypad *>(calloc(1, sizeof(Keypad)));
    FtkWidget *w = k ? qel_widget_new(parent, FTK_WIDGET_ADA_KEYPAD, k, {keypad_event, keypad_paint, keypad_destroy},
                                      x, y, width, height, 1)
                     : nullptr;
    if (!w) {
        free(k);
        return nullptr;
    }

    k->left = ftk_widget_left_abs(w);
    k->top = ftk_widget_top_abs(w);
    // Pixels left over by the division are split between both sides. For 320 by 241, cells are 106
    // by 60 and the grid starts 1 pixel in from the left and 0 from the top.
    k->cw = width / 3;
    k->rh = height / 4;
    k->grid_left = k->left + (width % 3) / 2;
    k->grid_top = k->top + (height % 4) / 2;
    k->grid_right = k->grid_left + 3 * k->cw;
    k->grid_bottom = k->grid_top + 4 * k->rh;
    // The gap around each key is a ninth of the smaller cell side: with cells of 106 by 60 it is
    // 6, which leaves keys of 94 by 48. Cells under 9 pixels get no gap.
    const int m = k->rh / 9 < k->cw / 9 ? k->rh / 9 : k->cw / 9;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) {
            KeyRect &kr = k->keys[r * 3 + c];
            kr.left = k->grid_left + m + c * k->cw;
            kr.right = kr.left + k->cw - 2 * m;
            kr.top = k->grid_top + m + r * k->rh;
            kr.bottom = kr.top + k->rh - 2 * m;
        }
    k->last_type = FTK_EVT_MOUSE_UP;
    k->current = k->pending = FTK_ADA_NO_KEY;
    // Starts as if "no key" had been reported, so a first touch that stays off the keys pushes
    // nothing.
    k->last_reported = position(FTK_ADA_NO_KEY);
    k->confirm_timer = ftk_source_timer_create(FTK_ADA_DISARMED_MS, confirm_timeout, w);
    k->click_timer = ftk_source_timer_create(FTK_ADA_DISARMED_MS, click_timeout, w);
    if (k->confirm_timer) ftk_sources_manager_add(k->confirm_timer);
    if (k->click_timer) ftk_sources_manager_add(k->click_timer);
    return w;
}

Ret ftk_ADAkeyboard_set_bg_img(FtkWidget *thiz, const FtkAdaBg *bg) {
    Keypad *k = keypad_of(thiz);
    if (!k || !bg) return RET_FAIL;
    // The new bitmap is referenced before the old one is released, so setting the same bitmap
    // again cannot free it. The caller keeps its own reference; a null bitmap removes the
    // background.
    if (bg->bitmap) ftk_bitmap_ref(bg->bitmap);
    if (k->bg.bitmap) ftk_bitmap_unref(k->bg.bitmap);
    k->bg = *bg;
    ftk_widget_invalidate(thiz);
    return RET_OK;
}

Ret ftk_ADAkeyboard_clear_useless_input(FtkWidget *thiz) {
    Keypad *k = keypad_of(thiz);
    if (!k) return RET_FAIL;
    k->last_type = FTK_EVT_MOUSE_UP;
    k->current = k->pending = FTK_ADA_NO_KEY;
    k->taps = 0;
    return RET_OK;
}

// Pushes a code only when it differs from the last one, so that a finger resting or moving on one
// key does not repeat it.
Ret ftk_ADAkeyboard_report_position(FtkWidget *thiz, int code) {
    Keypad *k = keypad_of(thiz);
    if (!k) return RET_FAIL;
    if (code != k->last_reported) qel_key_push(code);
    k->last_reported = code;
    return RET_OK;
}

// Returns the key code at a screen position, or FTK_ADA_NO_KEY outside the grid and in the gaps
// between keys.
int ftk_ADAkeyboard_find_key(FtkWidget *thiz, int x, int y) {
    Keypad *k = keypad_of(thiz);
    if (!k || !(x > k->grid_left && x <= k->grid_right && y > k->grid_top && y <= k->grid_bottom))
        return FTK_ADA_NO_KEY;
    // The -1 matches the inclusive right edge: with cells 106 wide, offset 106 is still column 0
    // and 107 is column 1.
    int c = (x - k->grid_left - 1) / k->cw, r = (y - k->grid_top - 1) / k->rh;
    if (c > 2) c = 2;
    if (r > 3) r = 3;
    const KeyRect &kr = k->keys[r * 3 + c];
    if (kr.left < x && x <= kr.right && kr.top < y && y <= kr.bottom) return kKeys[r * 3 + c];
    return FTK_ADA_NO_KEY;
}

// Tries BMP first, then PNG, and takes the first decoder that accepts the path. A null path
// matches none and gives null; a returned bitmap is the caller's to release.
FtkBitmap *ftk_ADAkeyboard_integral_load_img(const char *img_path) {
    FtkImageDecoder *d = nullptr;
    for (FtkImageDecoder *c : {ftk_image_bmp_decoder_create(), ftk_image_png_decoder_create()})
        if (!d && img_path && c && c->match(c, img_path) == RET_OK) d = c;
    if (!d) {
        printf("[ftk_ADAkeyboard_integral_load_img] do not find decoder\n");
        fflush(stdout);
        return nullptr;
    }
    FtkBitmap *b = d->decode(d, img_path);
    if (!b) {
        printf("[ftk_ADAkeyboard_integral_load_img] ftk_image_decoder_decode faild\n");
        fflush(stdout);
    }
    return b;
}

FtkAdaKeyboard *ftk_ADAkeyboard_integral_create(FtkWidget *parent, const char *img_path, int height) {
    // The path and a positive height are demanded only when a parent is given.
    return_val_if_fail(parent == NULL || (img_path != NULL && height > 0), nullptr);
    FtkRect area = ftk_work_area();
    // Docked to the bottom of the work area: 480 high with a keyboard of 200 gives y = 280. A
    // keyboard taller than the area starts at 0.
    const int y = area.height - height > 0 ? area.height - height : 0;
    FtkWidget *win = ftk_mirror_create(parent, 0, y, area.width, height, 0, 0);
    if (!win) return nullptr;
    FtkWidget *keypad = ftk_ADAkeyboard_create(win, 0, 0, area.width, height);
    auto *kb = keypad ? static_cast<FtkAdaKeyboard *>(calloc(1, sizeof(FtkAdaKeyboard))) : nullptr;
    if (!kb) {
        ftk_widget_destroy(win);  // leaves the parent too
        return nullptr;
    }
    // A picture that cannot be loaded is no failure; the keyboard then works without a background.
    // The keypad takes its own reference, so the one from loading is dropped here.
    if (FtkBitmap *b = ftk_ADAkeyboard_integral_load_img(img_path)) {
        FtkAdaBg bg{0, b, 0, 0};
        ftk_ADAkeyboard_set_bg_img(keypad, &bg);
        ftk_bitmap_unref(b);
    }
    kb->hide = integral_hide;
    kb->show = integral_show;
    kb->destroy = integral_destroy;
    kb->window = win;
    kb->keypad = keypad;
    return kb;
}

// Returns 1 for a missing object or handler, else the handler's result, which is 0 for the one
// installed at creation.
int ftk_ADAkeyboard_integral_show_call(FtkAdaKeyboard *thiz) {
    return_val_if_fail(thiz != NULL, 1);
    return_val_if_fail(thiz->show != NULL, 1);
    return thiz->show(thiz);
}

int ftk_ADAkeyboard_integral_hide_call(FtkAdaKeyboard *thiz) {
    return_val_if_fail(thiz != NULL, 1);
    return_val_if_fail(thiz->hide != NULL, 1);
    return thiz->hide(thiz);
}

int ftk_ADAkeyboard_integral_destroy_call(FtkAdaKeyboard *thiz) {
    return_val_if_fail(thiz != NULL, 1);
    return_val_if_fail(thiz->destroy != NULL, 1);
    // The object is freed by this call, so the caller's pointer must not be used afterwards.
    thiz->destroy(thiz);
    return 0;
}

}  // extern "C"
