// The soft keyboards (keyboard and PIN-pad keyboard) and the accessibility keyboard: made on the
// GUI thread at start, shown and hidden by QelShowSoftKeyboard.
#include <cstdio>
#include <cstring>
#include <string>

#include "qel/ftk_adakeyboard.h"
#include "qel/ftk_custom_cfg.h"
#include "qel/ftk_input_method.h"
#include "qel_priv.h"
#include "syscore/properties.h"

namespace {

constexpr int kKinds = 3;  // 0 keyboard, 1 PIN-pad keyboard, 2 accessibility keyboard
FtkInputMethod *g_im[2] = {nullptr, nullptr};
FtkAdaKeyboard *g_ada = nullptr;

// The description files for a small root canvas or a large one and the keyboard-type property.
void layout_files(bool small, std::string *keyboard, std::string *pinpad) {
    // The property counts only when it is exactly "1"; any other value keeps the current keyboard
    // layout. The PIN pad has no old variant, so only the canvas size picks its file.
    char type[92] = "0";
    property_get("persist.sys.qel.keyboard.type", type, "0");
    const bool old = strcmp(type, "1") == 0;
    const std::string dir = "/usr/share/ftk/theme/default";
    *keyboard = dir + (old ? (small ? "/keyboard_small_old.xml" : "/keyboard_old.xml")
                           : (small ? "/keyboard_small.xml" : "/keyboard.xml"));
    *pinpad = dir + (small ? "/pinpad_small.xml" : "/pinpad.xml");
}

// A keyboard that was never created counts as hidden, so h_show may pass a null pointer here.
bool shown(FtkInputMethod *im) {
    return im && ftk_widget_is_visible(ftk_input_method_keyboard_get_widget(im));
}

// mode 0 hides, 1 shows and 2 shows as resident; for kind 2, modes 1 and 2 do the same.
struct ShowArgs {
    int kind, mode;
};

int h_show(void *arg) {
    auto *a = static_cast<ShowArgs *>(arg);
    if (a->kind == 2) {
        if (a->mode == 0) ftk_ADAkeyboard_integral_hide_call(g_ada);
        else ftk_ADAkeyboard_integral_show_call(g_ada);
        return 0;
    }
    // kind is 0 or 1 here, so 1 - kind is the other soft keyboard: kind 1 gives g_im[0].
    FtkInputMethod *im = g_im[a->kind], *other = g_im[1 - a->kind];
    if (a->mode == 0) {
        ftk_input_method_keyboard_default_hide(im);
        return 0;
    }
    if (shown(other)) ftk_input_method_keyboard_default_hide(other);
    // QelGetKey may pop at the same time: the keys go one pop at a time through the queue's
    // consumer lock.
    qel_key_drain();
    ftk_input_method_keyboard_default_show(im);
    // Set on every show, so mode 1 also ends a resident state left by an earlier mode 2.
    ftk_input_method_keyboard_default_set_resident(im, a->mode == 2);
    return 0;
}

// Indexes g_im with no range check, so kind must already be known to be 0 to 2.
bool exists(int kind) { return kind == 2 ? g_ada != nullptr : g_im[kind] != nullptr; }

}  // namespace

namespace qel {

void keyboards_hide() {
    for (FtkInputMethod *im : g_im)
        if (im) ftk_input_method_keyboard_default_hide(im);
    if (g_ada) ftk_ADAkeyboard_integral_hide_call(g_ada);
}

void keyboards_release() {
    // The loop variable is a reference to the slot, so the null is stored in g_im itself; a second
    // release then finds nothing to destroy.
    for (FtkInputMethod *&im : g_im) {
        if (im) ftk_input_method_keyboard_default_destroy(im);
        im = nullptr;
    }
    if (g_ada) ftk_ADAkeyboard_integral_destroy_call(g_ada);
    g_ada = nullptr;
}

}  // namespace qel

extern "C" {

FtkAdaKeyboard *qel_ada_keyboard(void) { return g_ada; }
FtkInputMethod *qel_soft_keyboard(int kind) { return kind == 0 || kind == 1 ? g_im[kind] : nullptr; }

void qel_init_keyboards(FtkWidget *win, FtkFont *font, int width, int height) {
    // One short side is enough: 480 x 272 is small because of its height.
    const bool small = height <= 300 || width <= 400;
    std::string files[2];
    layout_files(small, &files[0], &files[1]);
    const FtkColor text[2] = {0xff333333u, 0xff030303u};  // red, green, blue 51 / 3, opaque
    for (int k = 0; k < 2; k++) {
        // The height is two fifths of the screen in whole pixels: 480 gives 192. A failed creation
        // leaves the slot null, which QelShowSoftKeyboard later answers with QEL_ERR_UNSUPPORTED.
        g_im[k] = ftk_input_method_keyboard_default_create(win, files[k].c_str(), 2 * height / 5);
        FtkGc gc{text[k], 0, font, small ? 14 : 28, 0};
        if (g_im[k]) ftk_input_method_keyboard_default_reset_gc(g_im[k], &gc);
    }
    if (const FtkCustomCfg *cfg = ftk_default_custom_cfg_record()) {
        g_ada = ftk_ADAkeyboard_integral_create(win, cfg->img_path, cfg->img_height);
    } else {
        printf("[qel_init_ADA_keyboard] no cfg\n");
        fflush(stdout);
    }
}

int QelShowSoftKeyboard(int kind, int mode) {
    static const char kLabel[] = "__QelShowSoftKeyboard";
    qel_lock();
    int rc = 0;
    if (!qel_is_open()) {
        qel_trace(kLabel, 1, rc = QEL_ERR_NOT_OPEN);
    } else if (kind < 0 || kind >= kKinds) {
        qel_trace(kLabel, 2, kind);
        rc = QEL_ERR_ARG;
    } else if (mode < 0 || mode > 2) {
        qel_trace(kLabel, 3, mode);
        rc = QEL_ERR_ARG;
    } else if (!qel_is_running()) {
        // This test must precede the call below, since a suspended GUI thread would leave the
        // caller waiting with the lock held.
        qel_trace(kLabel, 4, rc = QEL_ERR_SUSPENDED);
    } else if (!exists(kind)) {
        qel_trace(kLabel, 5, rc = QEL_ERR_UNSUPPORTED);
    } else {
        // The arguments can live on this stack because the caller waits for the handler.
        ShowArgs a{kind, mode};
        rc = QelSyncCall(qel_call_queue(), h_show, &a);
    }
    qel_unlock();
    return rc;
}

}  // extern "C"
