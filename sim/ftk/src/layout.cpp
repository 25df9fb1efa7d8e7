// Text layout: visual lines for a width, by UAX #14 line breaking (libunibreak). A word longer
// than the line is broken between characters; mandatory breaks end a line.
#include <linebreak.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ftk_priv.h"

struct FtkTextLayout {
    const char *text = nullptr;
    int len = 0;
    int pos = 0;
    int width = 0;
    int wrap = FTK_WRAP_WORD;
    FtkCanvas *canvas = nullptr;
    std::vector<char> brks;  // per byte: break opportunity after it (LINEBREAK_*)
};

namespace {

int glyph_advance(FtkCanvas *c, uint32_t code) {
    FtkGc *gc = ftk_canvas_get_gc(c);
    if (!gc->font) return 0;
    FtkGlyph g;
    if (ftk_get_space_width() && code == ' ') code = '0';
    if (gc->font->lookup(gc->font, code, gc->font_size, gc->font_style, &g) != RET_OK) return 0;
    return g.advance;
}

}  // namespace

extern "C" {

FtkTextLayout *ftk_text_layout_create(void) { return new (std::nothrow) FtkTextLayout; }
void ftk_text_layout_destroy(FtkTextLayout *l) { delete l; }

Ret ftk_text_layout_init(FtkTextLayout *l, const char *text, int len, FtkCanvas *c, int width) {
    if (!l || !text || !c) return RET_FAIL;
    static bool once = [] {
        init_linebreak();
        return true;
    }();
    (void)once;
    if (len < 0) len = (int)strlen(text);
    l->text = text;
    l->len = len;
    l->pos = 0;
    l->width = width;
    l->canvas = c;
    l->brks.assign((size_t)len + 1, LINEBREAK_NOBREAK);
    if (len > 0) {
        // libunibreak wants valid UTF-8 (it asserts on a cut sequence): each byte that does not
        // decode becomes '?' in a copy of the same length, so the offsets stay the text's.
        std::string clean(text, (size_t)len);
        for (const char *p = text, *end = text + len; p < end;) {
            const char *start = p;
            uint32_t code = ftk_utf8_next(&p, end);
            if (code == 0xFFFD && p - start == 1) clean[(size_t)(start - text)] = '?';
        }
        set_linebreaks_utf8(reinterpret_cast<const utf8_t *>(clean.data()), clean.size(), "", l->brks.data());
    }
    return RET_OK;
}

Ret ftk_text_layout_set_wrap_mode(FtkTextLayout *l, int mode) {
    if (!l) return RET_FAIL;
    l->wrap = mode;
    return RET_OK;
}

Ret ftk_text_layout_get_visual_line(FtkTextLayout *l, FtkTextLine *line) {
    if (!l || !line || !l->text || l->pos >= l->len || l->width <= 0) return RET_FAIL;
    const char *end = l->text + l->len;
    const char *p = l->text + l->pos;
    int x = 0;
    int last_break = -1;  // byte offset after which the line may end
    int stop = -1, next = -1;
    while (p < end) {
        const char *start = p;
        uint32_t code = ftk_utf8_next(&p, end);
        int off = (int)(start - l->text), after = (int)(p - l->text);
        if (code == '\n') {
            stop = off;
            next = after;
            break;
        }
        int adv = glyph_advance(l->canvas, code);
        if (l->wrap != FTK_WRAP_NONE && x + adv > l->width && off > l->pos) {
            if (l->wrap == FTK_WRAP_WORD && last_break > l->pos) {
                stop = next = last_break;
            } else {
                stop = next = off;  // by characters
            }
            break;
        }
        x += adv;
        // brks is per byte; the break value sits on the last byte of the character
        if (l->wrap != FTK_WRAP_NONE && l->brks[(size_t)after - 1] == LINEBREAK_ALLOWBREAK)
            last_break = after;
    }
    if (stop < 0) stop = next = l->len;
    line->text = l->text + l->pos;
    line->len = stop - l->pos;
    line->xoffset = 0;
    // spaces at which the line was broken are not carried into the next line
    while (next < l->len && l->text[next] == ' ' && l->wrap != FTK_WRAP_NONE && next != l->pos) next++;
    l->pos = next;
    return RET_OK;
}

}  // extern "C"
