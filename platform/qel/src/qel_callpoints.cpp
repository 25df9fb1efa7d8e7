// Call points whose full behaviour comes with later parts of the library (docs/qel.md lists
// them). Each keeps its final signature; the bodies here are the interim ones, except the HID
// keypad probe, which is final.
#include <sys/stat.h>

#include <cstdio>

#include "qel/ftk_hidkp.h"
#include "qel_priv.h"
#include "syscore/termroot.h"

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

// Device set-up step 5 (the set-up calls it only when the feature is on and no PED input or
// "INPUT=NULL" was given): every existing "/dev/hidraw0".."15" whose descriptor is a keyboard gets
// a keypad source sending to the window manager, then one device-event source is added for
// keyboards plugged in later. Missing nodes are skipped without the open retries. Every source
// ends with the toolkit.
int qel_hid_keypad_sources(void) {
    int added = 0;
    for (int n = 0; n <= 15; n++) {
        char node[32], mapped[4096];
        snprintf(node, sizeof node, "/dev/hidraw%d", n);
        struct stat st;
        if (term_map_path(node, mapped, sizeof mapped) < 0 || stat(mapped, &st) != 0) continue;
        if (ftk_hidraw_recognition(node) != 1) continue;
        FtkSource *kp = ftk_source_hidkp_create(node, ftk_hidkp_wnd_manager_event, NULL);
        if (kp && ftk_sources_manager_add(kp) == RET_OK) added++;
    }
    if (FtkSource *ue = ftk_source_uevent_create()) ftk_sources_manager_add(ue);
    return added;
}

}  // extern "C"
