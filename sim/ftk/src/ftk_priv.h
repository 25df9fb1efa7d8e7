// Toolkit state shared by its source files.
#pragma once

#include <string>
#include <vector>

#include "ftk/ftk.h"

struct FtkBitmap {
    int w, h;
    int ref;
    FtkColor *bits;
    bool external;  // bits belong to someone else (the mapped framebuffer)
};

struct FtkCanvas {
    FtkBitmap *bitmap;
    FtkGc gc;
    FtkRect clip;  // always inside the bitmap
    std::string log_name;
};

struct FtkWidgetInfo {
    int type, id, x, y, width, height, attr;
    int serial;
    bool visible, active;
    FtkWidget *parent;
    std::vector<FtkWidget *> children;
    std::string text;
    int wrap;
    FtkGc gc[FTK_WIDGET_STATE_NR];
    std::string log_name;
    // top-level windows only
    FtkListener listener;
    void *listener_ctx;
    FtkWidget *focus;
    FtkWidget *grab;
};

namespace ftk {
int64_t now_ms();  // simulated monotonic milliseconds
bool intersect(FtkRect &r, const FtkRect &with);
FtkColor blend(FtkColor old, FtkColor neu);
}  // namespace ftk
// A platform path mapped through the terminal root.
std::string ftk_map_path(const char *path);
namespace ftk {
// Window manager hooks for the main loop.
bool repaint_pending();
void repaint();  // one merged repaint of the invalid area, then the display update
void screen_update(const FtkRect &r);
void screen_begin();  // a drawing pass starts on the screen (viewers wait for its update)
FtkCanvas *screen_canvas();
void sources_clear();  // at ftk_deinit
}  // namespace ftk
