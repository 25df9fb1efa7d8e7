// The checks that the widget entries share: library open, handle present, handle kind, library
// active; each failure writes one trace line with the entry's label.
#pragma once

#include "qel/qel_internal.h"

namespace qel {

// The running check number of one entry's trace lines.
struct Checks {
    const char *label;
    int n = 0;
    bool quiet = false;  // entries that write no trace lines

    int fail(int value, int rc) {
        if (!quiet) qel_trace(label, n, value);
        return rc;
    }
    // Not open: -6 (trace value -6).
    int open() { return ++n, qel_is_open() ? 0 : fail(QEL_ERR_NOT_OPEN, QEL_ERR_NOT_OPEN); }
    // A NULL pointer argument: -1 (trace value 0).
    int present(const void *p) { return ++n, p ? 0 : fail(0, QEL_ERR_ARG); }
    // A handle of another kind: -1 (trace value: the kind found).
    int kind(const QelCanvas *h, int want) { return ++n, h->kind == want ? 0 : fail(h->kind, QEL_ERR_ARG); }
    // An argument that must meet ok: -1 (trace value: value).
    int valid(bool ok, int value) { return ++n, ok ? 0 : fail(value, QEL_ERR_ARG); }
    // A value that must be above 0: -1 (trace value: the value).
    int positive(int v) { return valid(v > 0, v); }
    // Suspended: -2 (trace value -2).
    int active() { return ++n, qel_is_running() ? 0 : fail(QEL_ERR_SUSPENDED, QEL_ERR_SUSPENDED); }
};

// What a widget-making handler on the GUI thread gets: the parent widget and the rectangle; it
// sets made.
struct CreateArgs {
    FtkWidget *parent;
    int x, y, w, h;
    FtkWidget *made;
};

// A new handle {width, height, widget, kind, 0}; NULL when memory runs out.
QelCanvas *new_widget_handle(void *widget, int width, int height, int kind);
// The checks of an entry that makes a widget on a canvas (open, parent present, parent a canvas,
// active), then make(arg) on the GUI thread with arg pointing at a CreateArgs, and a handle of
// kind around the widget made. NULL, with a trace line, on any failure.
QelCanvas *create_on_canvas(const char *label, QelCanvas *parent, int x, int y, int w, int h,
                            int kind, QelCallFn make);

}  // namespace qel
