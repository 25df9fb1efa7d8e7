// Making a toolkit widget around a record its creator has made.
#pragma once

#include "ftk/ftk.h"

struct QelWidgetOps {
    Ret (*on_event)(FtkWidget *w, FtkEvent *e);
    Ret (*on_paint)(FtkWidget *w);
    void (*destroy)(FtkWidget *w);
    Ret (*paint_to_mirror)(FtkWidget *w, int show) = nullptr;
};

// A widget of the type with priv and the operations, placed at (x, y) with its size and attribute
// and appended to parent when one is given. NULL when it cannot be made; priv stays the caller's.
inline FtkWidget *qel_widget_new(FtkWidget *parent, int type, void *priv, const QelWidgetOps &ops, int x, int y,
                                 int width, int height, int attr) {
    FtkWidget *w = ftk_widget_alloc();
    if (!w) return nullptr;
    w->priv = priv;
    w->on_event = ops.on_event;
    w->on_paint = ops.on_paint;
    w->destroy = ops.destroy;
    w->paint_to_mirror = ops.paint_to_mirror;
    ftk_widget_init(w, type, 0, x, y, width, height, attr);
    if (parent) ftk_widget_append_child(parent, w);
    return w;
}
