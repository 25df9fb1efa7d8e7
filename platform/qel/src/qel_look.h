// Painting a look record (background, image, caption) into a rectangle of a canvas, and the
// rectangle tests the widgets clip and hit-test with.
#pragma once

#include <algorithm>

#include "qel/ftk_button2.h"

void qel_paint_look(FtkCanvas *c, const FtkButton2Stat &s, const FtkRect &r);
// A widget's own copy of a look's picture (NULL for none), so that the image handle it came from
// may be resized, transformed or freed while the widget lives. *ok is false when memory ran out.
FtkBitmap *qel_look_image_copy(FtkBitmap *image, bool *ok);
// A look's picture in r: a style other than 0 fills r in that style; style 0 draws it at
// (x, y) within r, shrunk by the same amounts.
void qel_paint_image(FtkCanvas *c, FtkBitmap *image, int style, int x, int y, const FtkRect &r);

// Whether the point (x, y) lies in r.
inline bool qel_contains(const FtkRect &r, int x, int y) {
    return x >= r.x && y >= r.y && (long)x < (long)r.x + r.width && (long)y < (long)r.y + r.height;
}

// Narrows r to its overlap with `with`; false (r unchanged) when they do not overlap.
inline bool qel_intersect(FtkRect &r, const FtkRect &with) {
    long x1 = std::max(r.x, with.x), y1 = std::max(r.y, with.y);
    long x2 = std::min((long)r.x + r.width, (long)with.x + with.width);
    long y2 = std::min((long)r.y + r.height, (long)with.y + with.height);
    if (x2 <= x1 || y2 <= y1) return false;
    r = FtkRect{(int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1)};
    return true;
}
