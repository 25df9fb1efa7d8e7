// The soft keyboards (keyboard and PIN-pad keyboard) and the accessibility keyboard: made on the
// GUI thread at start, shown and hidden by QelShowSoftKeyboard.
#include <cstdio>
#include <cstring>

#include "qel/ftk_adakeyboard.h"
#include "qel/ftk_custom_cfg.h"
#include "qel_priv.h"
#include "syscore/properties.h"

namespace {

constexpr int kKinds = 3;  // 0 keyboard, 1 PIN-pad keyboard, 2 accessibility keyboard
FtkAdaKeyboard *g_ada = nullptr;

struct ShowArgs {
    int kind, mode;
};

int h_show(void *arg) {
    auto *a = static_cast<ShowArgs *>(arg);
    if (a->kind == 2) {
        if (a->mode == 0) ftk_ADAkeyboard_integral_hide_call(g_ada);
        else ftk_ADAkeyboard_integral_show_call(g_ada);
    }
    return 0;
}

bool exists(int kind) { return kind == 2 && g_ada != nullptr; }

}  // namespace

namespace qel {

void keyboards_hide() {
    if (g_ada) ftk_ADAkeyboard_integral_hide_call(g_ada);
}

void keyboards_release() {
    if (g_ada) ftk_ADAkeyboard_integral_destroy_call(g_ada);
    g_ada = nullptr;
}

}  // namespace qel

extern "C" {

FtkAdaKeyboard *qel_ada_keyboard(void) { return g_ada; }

void qel_init_keyboards(FtkWidget *win, FtkFont *, int, int) {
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
        qel_trace(kLabel, 4, rc = QEL_ERR_SUSPENDED);
    } else if (!exists(kind)) {
        qel_trace(kLabel, 5, rc = QEL_ERR_UNSUPPORTED);
    } else {
        ShowArgs a{kind, mode};
        rc = QelSyncCall(qel_call_queue(), h_show, &a);
    }
    qel_unlock();
    return rc;
}

}  // extern "C"
