// Buttons: the beeping button widget on a canvas, its two looks, and a key that a click puts on
// the key queue (debounced) or writes into the keypad device.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "ftk/sim_input.h"
#include "qel/ftk_button2.h"
#include "qel_clock.h"
#include "qel_priv.h"
#include "qel_widget_checks.h"
#include "syscore/devio.h"

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(QelButtonStat) == 48 && offsetof(QelButtonStat, bg) == 4 &&
                  offsetof(QelButtonStat, text) == 8 && offsetof(QelButtonStat, text_color) == 12 &&
                  offsetof(QelButtonStat, font) == 16 && offsetof(QelButtonStat, text_x) == 20 &&
                  offsetof(QelButtonStat, text_y) == 24 && offsetof(QelButtonStat, text_height) == 28 &&
                  offsetof(QelButtonStat, image) == 32 && offsetof(QelButtonStat, image_x) == 36 &&
                  offsetof(QelButtonStat, image_y) == 40 && offsetof(QelButtonStat, image_style) == 44,
              "the button look as callers lay it out");
static_assert(sizeof(FtkInputRecord) == 16, "a native input record on the terminal");
#endif

namespace {

constexpr int kDebounceMs = 50;
bool g_clicked = false;  // GUI thread only: a click happened, at g_click_ms
int64_t g_click_ms = 0;

// A click of a button with a key: at most one key per 50 ms over all buttons; every click
// restarts the window.
Ret push_clicked(void *ctx, void *) {
    const int code = *static_cast<int32_t *>(ctx);
    const int64_t now = qel_mono_ms();
    if ((!g_clicked || now - g_click_ms > kDebounceMs) && code != 0 && qel::flags().input.load())
        qel_key_push(code);
    g_clicked = true;
    g_click_ms = now;
    return RET_OK;
}

// A click of a button with a device key: press, sync, release, sync into the keypad device, so
// that every reader of the device sees the key.
Ret inject_clicked(void *ctx, void *) {
    const int code = *static_cast<int32_t *>(ctx);
    const int fd = qel::keypad_fd();
    if (fd <= 0) return RET_OK;
    FtkInputRecord rec[4];
    memset(rec, 0, sizeof rec);
    rec[0].type = rec[2].type = EV_KEY;
    rec[0].code = rec[2].code = (uint16_t)code;
    rec[0].value = 1;
    for (const FtkInputRecord &r : rec)
        if (dev_write(fd, &r, sizeof r) != (ssize_t)sizeof r) break;
    return RET_OK;
}

int h_create(void *arg) {
    auto *a = static_cast<qel::CreateArgs *>(arg);
    a->made = ftk_button2_create(a->parent, a->x, a->y, a->w, a->h);
    if (a->made) ftk_widget_show(a->made, 1);
    return 0;
}

struct StatArgs {
    FtkWidget *w;
    int state;
    FtkButton2Stat stat;
    int rc;
};

int h_stat(void *arg) {
    auto *a = static_cast<StatArgs *>(arg);
    a->rc = ftk_button2_set_stat(a->w, a->state, &a->stat);
    return 0;
}

struct KeyArgs {
    QelCanvas *b;
    FtkListener listener;
};

int h_key(void *arg) {
    auto *a = static_cast<KeyArgs *>(arg);
    ftk_button2_set_clicked_listener(static_cast<FtkWidget *>(a->b->widget), a->listener, &a->b->extra);
    return 1;
}

int set_key(QelCanvas *b, int key, bool device) {
    qel::Checks c{device ? "__QelButtonSetDeviceKey" : "__QelButtonSetKey"};
    c.quiet = device;
    int rc;
    if ((rc = c.open()) || (rc = c.present(b)) || (rc = c.positive(key)) ||
        (rc = c.kind(b, QEL_KIND_BUTTON)) || (rc = c.active()))
        return rc;
    b->extra = key;
    KeyArgs a{b, device ? inject_clicked : push_clicked};
    return QelSyncCall(qel_call_queue(), h_key, &a);
}

}  // namespace

namespace qel {

QelCanvas *new_widget_handle(void *widget, int width, int height, int kind) {
    auto *h = static_cast<QelCanvas *>(calloc(1, sizeof(QelCanvas)));
    if (!h) return nullptr;
    h->width = width;
    h->height = height;
    h->widget = widget;
    h->kind = kind;
    return h;
}

// Creates a widget on a canvas with make (on the GUI thread) and wraps it in a handle of kind.
QelCanvas *create_on_canvas(const char *label, QelCanvas *parent, int x, int y, int w, int h,
                            int kind, QelCallFn make) {
    Checks c{label};
    if (c.open() || c.present(parent) || c.kind(parent, QEL_KIND_CANVAS) || c.active()) return nullptr;
    qel::CreateArgs a{static_cast<FtkWidget *>(parent->widget), x, y, w, h, nullptr};
    if (QelSyncCall(qel_call_queue(), make, &a) != 0 || !a.made) {
        qel_trace(label, ++c.n, 0);
        return nullptr;
    }
    QelCanvas *handle = new_widget_handle(a.made, w, h, kind);
    if (!handle) qel_trace(label, c.n + 2, QEL_ERR_NOMEM);
    return handle;
}

}  // namespace qel

extern "C" {

QelCanvas *QelCreateButton(QelCanvas *parent, int x, int y, int width, int height) {
    qel_lock();
    QelCanvas *b = qel::create_on_canvas("__QelCreateButton", parent, x, y, width, height,
                                         QEL_KIND_BUTTON, h_create);
    qel_unlock();
    return b;
}

int QelButtonSetStat(QelCanvas *button, int state, const QelButtonStat *stat) {
    qel::Checks c{"__QelButtonSetStat"};
    qel_lock();
    int rc;
    if ((rc = c.open()) || (rc = c.present(button)) || (rc = c.present(stat)) ||
        (rc = c.kind(button, QEL_KIND_BUTTON)) || (rc = c.active())) {
        qel_unlock();
        return rc;
    }
    StatArgs a{static_cast<FtkWidget *>(button->widget), state, {}, 0};
    a.stat.rounded = stat->rounded;
    a.stat.bg_color = stat->bg;
    a.stat.text_color = stat->text_color;
    a.stat.font = stat->font ? static_cast<FtkFont *>(stat->font->font) : nullptr;
    a.stat.text_x = stat->text_x;
    a.stat.text_y = stat->text_y;
    a.stat.font_size = stat->text_height;
    a.stat.image_style = stat->image_style;
    a.stat.image = stat->image ? static_cast<FtkBitmap *>(stat->image->bitmap) : nullptr;
    a.stat.image_x = stat->image_x;
    a.stat.image_y = stat->image_y;
    a.stat.text = const_cast<char *>(stat->text);  // the button copies it
    rc = QelSyncCall(qel_call_queue(), h_stat, &a);
    qel_unlock();
    return rc != 0 ? rc : a.rc;
}

int QelButtonSetKey(QelCanvas *button, int key) {
    qel_lock();
    int rc = set_key(button, key, false);
    qel_unlock();
    return rc;
}

int QelButtonSetDeviceKey(QelCanvas *button, int key) {
    qel_lock();
    int rc = set_key(button, key, true);
    qel_unlock();
    return rc;
}

}  // extern "C"
