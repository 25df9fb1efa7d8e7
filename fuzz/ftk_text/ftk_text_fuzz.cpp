// String drawing and text layout on arbitrary bytes as UTF-8: the first bytes choose the wrap
// width, the size, the style and the position; the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "ftk/ftk.h"
#include "qel/ftk_mirror.h"

namespace {
const char *kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FtkFont *font = ftk_font_freetype_create(kFontPath, 0, 0);
    static FtkCanvas *canvas = ftk_canvas_create(64, 48, 0xff000000u);
    static FtkWidget *mirror = ftk_mirror_create(nullptr, 0, 0, 40, 30, 64, 60);
    if (!font || !canvas || !mirror || size < 6) return 0;
    int width = (int8_t)data[0] * 2;
    int fsize = (int8_t)data[1] % 48;
    int style = data[2] & 3;
    int x = (int8_t)data[3], y = (int8_t)data[4];
    int wrap_mode = data[5] % 3;
    // the text is not NUL-terminated: every call must stop at the given length
    std::string text(reinterpret_cast<const char *>(data + 6), size - 6);
    const char *t = text.data();
    int len = (int)text.size();

    FtkGc gc{0xffffffffu, 0xff000000u, font, fsize, style};
    ftk_canvas_set_gc(canvas, &gc);
    int lines = 0;
    ftk_canvas_draw_string(canvas, x, y, t, len, &lines);
    ftk_canvas_get_extent(canvas, t, len);
    FtkRect r{x, y, width, 40};
    ftk_canvas_draw_string_in_rect(canvas, &r, t, len);

    FtkTextLayout *l = ftk_text_layout_create();
    ftk_text_layout_init(l, t, len, canvas, width);
    ftk_text_layout_set_wrap_mode(l, wrap_mode);
    FtkTextLine line;
    for (int n = 0; n < 4096 && ftk_text_layout_get_visual_line(l, &line) == RET_OK; n++) {
        if (line.text < t || line.len < 0 || line.text + line.len > t + len) __builtin_trap();
    }
    ftk_text_layout_destroy(l);

    ftk_widget_set_wrap_mode(mirror, wrap_mode);
    ftk_mirror_textout(mirror, font, fsize, style, 0xff00ff00u, x, y, t, len, data[5] & 1);
    return 0;
}
