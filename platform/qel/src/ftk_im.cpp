// The default keyboard input method: a mirror-canvas window at the bottom of the work area with
// the toolkit's key board on it. Runs on the GUI thread.
#include <cstdlib>

#include "ftk/ftk_key_board.h"
#include "qel/ftk_input_method.h"
#include "qel/ftk_mirror.h"

namespace {

// Builds an on-screen keyboard from a mirror window and a key board widget, and exposes it through
// the function pointers of FtkInputMethod. Creation places the window, loads the key layout from a
// file and fills in the pointers; the other calls reach the two widgets through the private
// record. Showing and hiding act on the window, while colours, images and the resident setting go
// to the board.
constexpr const char *kName = "im keyboard";

// The board is a child of the window, so destroying the window destroys both.
struct Im {
    FtkWidget *window;
    FtkWidget *board;
};

Im *im_of(FtkInputMethod *thiz) { return static_cast<Im *>(thiz->priv); }

}  // namespace

extern "C" {

FtkInputMethod *ftk_input_method_keyboard_default_create(FtkWidget *parent, const char *filename,
                                                         int height) {
    return_val_if_fail(parent == NULL || (filename != NULL && height > 0), nullptr);
    FtkRect area = ftk_work_area();
    // The window sits at the bottom and is cut to the work area: with 320 rows, a height of 200
    // gives y 120, and a height of 400 gives y 0 and 320 rows.
    int y = area.height - height > 0 ? area.height - height : 0;
    FtkWidget *win = ftk_mirror_create(parent, 0, y, area.width, area.height - y, 0, 0);
    if (!win) return nullptr;
    ftk_widget_set_text(win, kName);
    FtkWidget *board = ftk_key_board_create(win, 0, 0, area.width, area.height - y);
    auto *thiz = static_cast<FtkInputMethod *>(calloc(1, sizeof(FtkInputMethod)));
    auto *im = static_cast<Im *>(calloc(1, sizeof(Im)));
    if (board) ftk_widget_set_text(board, kName);
    // One check covers the steps above, so the cleanup copes with either record being null. A null
    // filename gets this far when parent is null.
    if (!board || !filename || ftk_key_board_load(board, filename) != RET_OK || !thiz || !im) {
        free(thiz);
        free(im);
        // The parent must let go of the window before it is destroyed, or it would keep a dangling
        // child.
        if (parent) ftk_widget_remove_child(parent, win);
        ftk_widget_destroy(win);  // the key board goes with it
        return nullptr;
    }
    im->window = win;
    im->board = board;
    thiz->priv = im;
    thiz->show = ftk_input_method_keyboard_default_show;
    thiz->hide = ftk_input_method_keyboard_default_hide;
    thiz->reset_gc = ftk_input_method_keyboard_default_reset_gc;
    thiz->set_bg_image = ftk_input_method_keyboard_default_set_bg_image;
    thiz->set_resident = ftk_input_method_keyboard_default_set_resident;
    thiz->destroy = ftk_input_method_keyboard_default_destroy;
    return thiz;
}

Ret ftk_input_method_keyboard_default_show(FtkInputMethod *thiz) {
    return_val_if_fail(thiz != NULL, RET_FAIL);
    ftk_widget_show_all(im_of(thiz)->window, 1);
    return RET_OK;
}

Ret ftk_input_method_keyboard_default_hide(FtkInputMethod *thiz) {
    return_val_if_fail(thiz != NULL, RET_FAIL);
    ftk_widget_show_all(im_of(thiz)->window, 0);
    return RET_OK;
}

// Copies the whole structure over the board's normal state, so pointers in it, such as the font,
// are shared with the caller's copy.
Ret ftk_input_method_keyboard_default_reset_gc(FtkInputMethod *thiz, FtkGc *gc) {
    return_val_if_fail(thiz != NULL && gc != NULL, RET_FAIL);
    *ftk_widget_get_gc(im_of(thiz)->board, FTK_WIDGET_NORMAL) = *gc;
    ftk_widget_invalidate(im_of(thiz)->board);
    return RET_OK;
}

Ret ftk_input_method_keyboard_default_set_bg_image(FtkInputMethod *thiz, FtkBitmap *board,
                                                   FtkBitmap *pressed) {
    return_val_if_fail(thiz != NULL, RET_FAIL);
    ftk_key_board_set_bg_image(im_of(thiz)->board, board, pressed);
    return RET_OK;
}

Ret ftk_input_method_keyboard_default_set_resident(FtkInputMethod *thiz, int resident) {
    return_val_if_fail(thiz != NULL, RET_FAIL);
    ftk_key_board_set_resident(im_of(thiz)->board, resident);
    return RET_OK;
}

// Frees the two records and leaves the widgets alone. Fetch the window with
// ftk_input_method_keyboard_get_widget before this call if it is still needed.
void ftk_input_method_keyboard_default_destroy(FtkInputMethod *thiz) {
    void *priv = thiz ? thiz->priv : nullptr;
    return_if_fail(thiz != NULL && priv != NULL);
    free(priv);
    free(thiz);
}

FtkWidget *ftk_input_method_keyboard_get_widget(FtkInputMethod *thiz) {
    return_val_if_fail(thiz != NULL, nullptr);
    return im_of(thiz)->window;
}

}  // extern "C"
