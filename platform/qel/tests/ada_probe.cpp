// Opens the UI library under the terminal's root and reports what the custom configuration gave:
// the toolkit's record and the answer of showing the accessibility keyboard. Standard output
// holds the library's own lines in between.
#include <cstdio>

#include "qel/ftk_custom_cfg.h"
#include "qel/qel_internal.h"

static int report(void *) {
    if (const FtkCustomCfg *c = ftk_default_custom_cfg_record())
        printf("cfg path=%s height=%d\n", c->img_path, (int)c->img_height);
    else
        printf("cfg none\n");
    return 1;
}

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (QelOpen(argc - 1, argv + 1) != 0) return 2;
    qel_lock();
    QelSyncCall(qel_call_queue(), report, nullptr);
    qel_unlock();
    printf("show %d\n", QelShowSoftKeyboard(2, 1));
    QelClose();
    return 0;
}
