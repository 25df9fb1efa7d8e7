// Opens the UI library with the given arguments under the terminal's root and reports what it
// made: the result, the root and status-bar handles and widget rectangles, TSLIB_TSDEVICE.
// The draw log of the whole run goes to "/draw.log" under the root.
#include <cstdio>
#include <cstdlib>

#include "qel/qel_internal.h"

struct Rects {
    int r[8];
};

static QelCanvas *g_root, *g_bar;

static int rects(void *p) {
    auto *out = static_cast<Rects *>(p);
    QelCanvas *hs[2] = {g_root, g_bar};
    for (int i = 0; i < 2; i++) {
        auto *w = hs[i] ? static_cast<FtkWidget *>(hs[i]->widget) : nullptr;
        out->r[4 * i] = w ? ftk_widget_left_abs(w) : -1;
        out->r[4 * i + 1] = w ? ftk_widget_top_abs(w) : -1;
        out->r[4 * i + 2] = w ? ftk_widget_width(w) : -1;
        out->r[4 * i + 3] = w ? ftk_widget_height(w) : -1;
    }
    return 1;
}

int main(int argc, char **argv) {
    ftk_drawlog_open("/draw.log");
    int r = QelOpen(argc - 1, argv + 1);
    printf("QelOpen %d\n", r);
    g_root = QelRootCanvas();
    g_bar = QelStatusbarCanvas();
    if (g_root) printf("root {%d, %d}\n", g_root->width, g_root->height);
    printf(g_bar ? "statusbar {%d, %d}\n" : "statusbar null\n", g_bar ? g_bar->width : 0,
           g_bar ? g_bar->height : 0);
    Rects rc{};
    qel_lock();
    QelSyncCall(qel_call_queue(), rects, &rc);
    qel_unlock();
    printf("root widget %d,%d,%d,%d\n", rc.r[0], rc.r[1], rc.r[2], rc.r[3]);
    if (g_bar) printf("statusbar widget %d,%d,%d,%d\n", rc.r[4], rc.r[5], rc.r[6], rc.r[7]);
    const char *ts = getenv("TSLIB_TSDEVICE");
    printf("TSLIB_TSDEVICE %s\n", ts ? ts : "(unset)");
    QelWaitIdle(0);
    QelClose();
    ftk_drawlog_close();
    return 0;
}
