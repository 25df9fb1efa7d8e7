// The HID keypad probe of the device set-up (a call point, docs/qel.md).
#include <sys/stat.h>

#include <cstdio>

#include "qel/ftk_hidkp.h"
#include "qel_priv.h"
#include "syscore/termroot.h"

extern "C" {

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
        added += ftk_hidkp_add_keyboard(node);
    }
    if (FtkSource *ue = ftk_source_uevent_create()) ftk_sources_manager_add(ue);
    return added;
}

}  // extern "C"
