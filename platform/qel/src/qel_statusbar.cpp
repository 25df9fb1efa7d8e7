// The status bar's eight icon slots: four on the left, four on the right, each 20 x 10 pixels
// centred in the bar's height. The table lives from QelOpen to QelClose (status-bar mutex);
// icons change under the public-entry mutex and are drawn on the GUI thread.
#include <cstdlib>

#include "qel/ftk_mirror.h"
#include "qel_priv.h"

namespace {

constexpr int kSlots = 8, kIconW = 20, kIconH = 10;

struct Table {
    QelCanvas *bar;
    FtkBitmap *icons[kSlots];
};
Table *g_table = nullptr;

FtkRect slot_rect(const QelCanvas *bar, int slot) {
    const int x = slot < 4 ? 2 + kIconW * slot : bar->width - 164 + 2 + kIconW * slot;
    const int y = (bar->height - kIconH) / 2 > 0 ? (bar->height - kIconH) / 2 : 0;
    return FtkRect{x, y, kIconW, kIconH};
}

struct IconArgs {
    int slot;
    const char *file;
};

int h_icon(void *arg) {
    auto *a = static_cast<IconArgs *>(arg);
    auto *bar = static_cast<FtkWidget *>(g_table->bar->widget);
    FtkBitmap *&icon = g_table->icons[a->slot];
    if (icon) ftk_bitmap_unref(icon);
    icon = nullptr;
    const FtkRect r = slot_rect(g_table->bar, a->slot);
    ftk_mirror_clear(bar, r.x, r.y, r.width, r.height);
    if (a->file) icon = ftk_image_decoder_decode(a->file);
    if (icon) ftk_mirror_draw_bitmap(bar, r.x, r.y, r.width, r.height, FTK_BG_NORMAL, icon);
    return 1;
}

}  // namespace

extern "C" {

void qel_statusbar_table(QelCanvas *bar) {
    if (bar) {
        if (!g_table) g_table = static_cast<Table *>(calloc(1, sizeof(Table)));
        if (g_table) g_table->bar = bar;
        return;
    }
    if (!g_table) return;
    for (FtkBitmap *b : g_table->icons)
        if (b) ftk_bitmap_unref(b);
    free(g_table);
    g_table = nullptr;
}

int QelSetStatusbarIcon(int slot, const char *file) {
    static const char kLabel[] = "__QelSetStatusbarIcon";
    qel_lock();
    int rc;
    if (slot < 0 || slot >= kSlots) {
        qel_trace(kLabel, 1, slot);
        rc = QEL_ERR_ARG;
    } else if (!g_table || !qel_is_open()) {
        qel_trace(kLabel, 2, QEL_ERR_ARG);
        rc = QEL_ERR_ARG;
    } else if (!qel_is_running()) {
        // The GUI thread is parked until resume: waiting for it here would hang the caller.
        qel_trace(kLabel, 3, QEL_ERR_SUSPENDED);
        rc = QEL_ERR_SUSPENDED;
    } else {
        IconArgs a{slot, file};
        rc = QelSyncCall(qel_call_queue(), h_icon, &a);
    }
    qel_unlock();
    return rc;
}

}  // extern "C"
