// Call points whose full behaviour comes with later parts of the library (docs/qel.md lists
// them). Each keeps its final signature; the bodies here are the interim ones.
#include <cstdio>

#include "qel_priv.h"

extern "C" {

// Interim key filter: every key-up pushes its code; every other event passes on.
Ret qel_key_filter(void *, void *event) {
    auto *e = static_cast<FtkEvent *>(event);
    if (!e || e->type != FTK_EVT_KEY_UP) return RET_OK;
    qel_key_push(e->u.key.code);
    return RET_REMOVE;
}

// Interim status-bar icon table: none is kept.
void qel_statusbar_table(QelCanvas *) {}

// Interim keyboards: none is made, and there is no accessibility configuration yet.
void qel_init_keyboards(FtkWidget *, FtkFont *, int, int) {
    printf("[qel_init_ADA_keyboard] no cfg\n");
    fflush(stdout);
}

// Interim HID keypad probe: finds nothing.
int qel_hid_keypad_sources(void) { return 0; }

}  // extern "C"
