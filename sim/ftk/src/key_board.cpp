// The key-board widget: description files (XML through Mini-XML), cell layout, key mapping,
// drawing and taps.
#include <mxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftk/ftk_key_board.h"
#include "ftk_priv.h"
#include "sim/client.h"

namespace {

// Builds an on-screen keyboard from an XML description and turns taps on it into key events.
// Parser checks the XML and fills an FtkKeyBoardDesc of views, rows and cells, and
// ftk_key_board_layout_cells then gives each cell a rectangle relative to the widget. Painting and
// hit testing both read those rectangles, so a description must be laid out before it is shown, as
// ftk_key_board_load does. A press marks a cell, and a release on the same cell either switches
// the view or sends a mapped key through the window manager.
struct Special {
    const char *name;
    int key;
} const kSpecials[] = {{"BACKSPACE", FTK_KEY_BACKSPACE}, {"ENTER", FTK_KEY_RETURN},
                       {"CANCEL", FTK_KEY_CANCEL},       {"CLR", FTK_KEY_CLR},
                       {"DELETE", FTK_KEY_DELETE},       {"LEFT", FTK_KEY_LEFT},
                       {"RIGHT", FTK_KEY_RIGHT}};

// Replaces Mini-XML's own error printing; a bad description is reported through ftk_loge instead.
void quiet(const char *) {}

// A decimal number without sign or spaces, at most max; -1 otherwise.
long number(const char *s, long max) {
    if (!s || !*s) return -1;
    long v = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return -1;
        v = v * 10 + (*s - '0');
        // Checked after each digit, so v stops growing just past max and cannot overflow on a long
        // string. With max 1114111, "1114112" gives -1.
        if (v > max) return -1;
    }
    return v;
}

bool is_element(mxml_node_t *n) {
    if (mxmlGetType(n) != MXML_ELEMENT) return false;
    const char *name = mxmlGetElement(n);
    return name && name[0] != '?' && name[0] != '!';  // declarations and comments are skipped
}

// Fills d while checking it, and stops at the first fault. It does not own d:
// ftk_key_board_desc_load_mem frees or returns it. The methods count on d being zeroed, for the
// counters as well as for the keys.
struct Parser {
    FtkKeyBoardDesc *d;
    std::string why;

    // Returns false so that callers can return its result directly. The first reason is kept.
    bool fail(const std::string &reason) {
        if (why.empty()) why = reason;
        return false;
    }

    // Every attribute of the element must be one of the allowed names.
    bool only(mxml_node_t *n, std::initializer_list<const char *> allowed) {
        for (int i = 0, count = mxmlElementGetAttrCount(n); i < count; i++) {
            const char *name = nullptr;
            mxmlElementGetAttrByIndex(n, i, &name);
            bool ok = false;
            for (const char *a : allowed) ok |= name && strcmp(name, a) == 0;
            if (!ok) return fail(std::string("unknown attribute ") + (name ? name : "?"));
        }
        return true;
    }

    // A missing weight counts as 1. Zero, signs and other non-digits are refused, so a parsed row
    // or view has a positive weight sum for the layout to divide by.
    bool weight(mxml_node_t *n, int *out) {
        const char *w = mxmlElementGetAttr(n, "weight");
        long v = w ? number(w, FTK_KEY_BOARD_MAX_WEIGHT) : 1;
        if (v < 1) return fail("weight out of range");
        *out = (int)v;
        return true;
    }

    bool cell(mxml_node_t *n, FtkKeyBoardCell *c) {
        if (!only(n, {"weight", "caption", "char", "key", "code", "view"}) || !weight(n, &c->weight))
            return false;
        const char *ch = mxmlElementGetAttr(n, "char"), *key = mxmlElementGetAttr(n, "key");
        const char *code = mxmlElementGetAttr(n, "code"), *view = mxmlElementGetAttr(n, "view");
        // Each comparison adds 1 for a present attribute, so both none and two or more are
        // refused.
        if ((ch != nullptr) + (key != nullptr) + (code != nullptr) + (view != nullptr) != 1)
            return fail("a cell needs exactly one of char, key, code, view");
        // View 0 is a valid target, so "no switch" needs -1 instead of the zero left by calloc.
        c->view = -1;
        const char *caption = mxmlElementGetAttr(n, "caption");
        if (ch) {
            // The length is counted in bytes, so a character that takes several bytes in UTF-8 is
            // refused here; such a cell can use code instead.
            if (strlen(ch) != 1 || ch[0] < 32 || ch[0] > 126) return fail("char not printable");
            c->key = ch[0];
            if (!caption) caption = ch;
        } else if (key) {
            for (const Special &s : kSpecials)
                if (strcmp(key, s.name) == 0) c->key = s.key;
            // The key is still 0 from calloc if no name matched.
            if (!c->key) return fail(std::string("unknown key ") + key);
            if (!caption) caption = key;
        } else if (code) {
            // Unlike char and key, a code or view cell gets no default caption and stays blank
            // without one.
            long v = number(code, 0x10FFFF);
            if (v < 1) return fail("code out of range");
            c->key = (int)v;
        } else {
            // Only the fixed limit can be checked here, since the target view may come later in
            // the file. keyboard() compares it with the real count at the end.
            long v = number(view, FTK_KEY_BOARD_MAX_VIEWS - 1);
            if (v < 0) return fail("view out of range");
            c->view = (int)v;
        }
        if (!caption) caption = "";
        // The length leaves out the closing zero, so a caption of exactly FTK_KEY_BOARD_CAPTION
        // bytes is refused too.
        if (strlen(caption) >= FTK_KEY_BOARD_CAPTION) return fail("caption too long");
        snprintf(c->caption, sizeof c->caption, "%s", caption);
        return true;
    }

    bool row(mxml_node_t *n, FtkKeyBoardRow *r) {
        if (!only(n, {"weight"}) || !weight(n, &r->weight)) return false;
        for (mxml_node_t *c = mxmlGetFirstChild(n); c; c = mxmlGetNextSibling(c)) {
            if (!is_element(c)) continue;
            if (strcmp(mxmlGetElement(c), "cell") != 0) return fail("a row holds cells only");
            if (r->cell_nr == FTK_KEY_BOARD_MAX_CELLS) return fail("too many cells");
            // The counter goes up before the cell is parsed, and the limit test above keeps the
            // index in range. A cell that fails is counted as well, but then the whole description
            // is thrown away.
            if (!cell(c, &r->cells[r->cell_nr++])) return false;
        }
        return r->cell_nr > 0 || fail("empty row");
    }

    bool view(mxml_node_t *n, FtkKeyBoardView *v) {
        if (!only(n, {})) return false;
        for (mxml_node_t *c = mxmlGetFirstChild(n); c; c = mxmlGetNextSibling(c)) {
            if (!is_element(c)) continue;
            if (strcmp(mxmlGetElement(c), "row") != 0) return fail("a view holds rows only");
            if (v->row_nr == FTK_KEY_BOARD_MAX_ROWS) return fail("too many rows");
            if (!row(c, &v->rows[v->row_nr++])) return false;
        }
        return v->row_nr > 0 || fail("empty view");
    }

    bool keyboard(mxml_node_t *root) {
        mxml_node_t *kb = nullptr;
        for (mxml_node_t *c = mxmlGetFirstChild(root); c; c = mxmlGetNextSibling(c)) {
            if (!is_element(c)) continue;
            // Fails on a second top-level element as well as on a wrong name.
            if (kb || strcmp(mxmlGetElement(c), "keyboard") != 0)
                return fail("the file holds one keyboard element");
            kb = c;
        }
        if (!kb) return fail("no keyboard element");
        if (!only(kb, {})) return false;
        for (mxml_node_t *c = mxmlGetFirstChild(kb); c; c = mxmlGetNextSibling(c)) {
            if (!is_element(c)) continue;
            if (strcmp(mxmlGetElement(c), "view") != 0) return fail("a keyboard holds views only");
            if (d->view_nr == FTK_KEY_BOARD_MAX_VIEWS) return fail("too many views");
            if (!view(c, &d->views[d->view_nr++])) return false;
        }
        if (d->view_nr == 0) return fail("no view");
        // Runs once all views are counted. With two views the valid targets are 0 and 1, so
        // view="2" fails here, while cells that send keys pass with their -1. cell_at and kb_paint
        // index the views without a check of their own and depend on this.
        for (int v = 0; v < d->view_nr; v++)
            for (int r = 0; r < d->views[v].row_nr; r++)
                for (int i = 0; i < d->views[v].rows[r].cell_nr; i++)
                    if (d->views[v].rows[r].cells[i].view >= d->view_nr)
                        return fail("switch to a missing view");
        return true;
    }
};

}  // namespace

extern "C" {

// Parses len bytes, which need no closing zero, and returns a description the caller must destroy,
// or null on any fault.
FtkKeyBoardDesc *ftk_key_board_desc_load_mem(const char *xml, size_t len) {
    return_val_if_fail(xml != NULL, nullptr);
    // A zero byte would end the text early once it is passed on as a C string, so such input is
    // refused.
    if (len > FTK_KEY_BOARD_MAX_FILE || memchr(xml, 0, len)) {
        ftk_loge("key board: description too long or not text\n");
        return nullptr;
    }
    std::string text(xml, len);
    mxmlSetErrorCallback(quiet);
    // This holder gives the parsed top-level nodes a parent, so keyboard() can walk them all and
    // one mxmlDelete frees the tree.
    mxml_node_t *root = mxmlNewElement(MXML_NO_PARENT, "#root");
    if (!root) return nullptr;
    Parser p{static_cast<FtkKeyBoardDesc *>(calloc(1, sizeof(FtkKeyBoardDesc))), {}};
    bool ok = p.d && mxmlLoadString(root, text.c_str(), MXML_NO_CALLBACK) != nullptr;
    if (!ok) p.fail("not well-formed XML");
    // The tree is read only if the load worked, and is released below in either case.
    ok = ok && p.keyboard(root);
    mxmlDelete(root);
    if (!ok) {
        ftk_loge("key board: %s\n", p.why.c_str());
        free(p.d);
        return nullptr;
    }
    return p.d;
}

FtkKeyBoardDesc *ftk_key_board_desc_load_file(const char *filename) {
    return_val_if_fail(filename != NULL, nullptr);
    FILE *f = fopen(ftk_map_path(filename).c_str(), "rb");
    if (!f) {
        ftk_loge("key board: cannot open %s\n", filename);
        sim::calllog("ftk_key_board_desc_load_file", -1, "%s", filename);
        return nullptr;
    }
    // One byte more than the limit, so a file that is too long reads as too long and is refused by
    // the length check instead of being cut and parsed.
    std::vector<char> buf(FTK_KEY_BOARD_MAX_FILE + 1);
    size_t n = fread(buf.data(), 1, buf.size(), f);
    fclose(f);
    FtkKeyBoardDesc *d = ftk_key_board_desc_load_mem(buf.data(), n);
    // Which description files a program read shows in the call log.
    sim::calllog("ftk_key_board_desc_load_file", d ? 0 : -1, "%s", filename);
    return d;
}

// The description is one calloc block with its views, rows and cells inside, so a single free is
// enough.
void ftk_key_board_desc_destroy(FtkKeyBoardDesc *desc) { free(desc); }

// Shares the height among the rows and the width among each row's cells by weight, for all views
// at once, so switching views needs no new layout. Negative sizes count as 0. Positions are
// relative to the widget.
void ftk_key_board_layout_cells(FtkKeyBoardDesc *desc, int width, int height) {
    return_if_fail(desc != NULL);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    for (int v = 0; v < desc->view_nr; v++) {
        FtkKeyBoardView *view = &desc->views[v];
        long rows = 0;
        for (int r = 0; r < view->row_nr; r++) rows += view->rows[r].weight;
        int y = 0;
        for (int r = 0; r < view->row_nr; r++) {
            FtkKeyBoardRow *row = &view->rows[r];
            row->y = y;
            // Rounded down: a height of 200 over three rows of equal weight gives 66 each.
            row->height = rows > 0 ? (int)((long)height * row->weight / rows) : 0;
            y += row->height;
            long cells = 0;
            for (int i = 0; i < row->cell_nr; i++) cells += row->cells[i].weight;
            int x = 0;
            for (int i = 0; i < row->cell_nr; i++) {
                FtkKeyBoardCell *c = &row->cells[i];
                c->x = x;
                c->width = cells > 0 ? (int)((long)width * c->weight / cells) : 0;
                // The last cell takes what rounding left over: 320 over three equal cells gives
                // 106, 106 and 108. When the width divides evenly by the weight sum, the shares
                // are already exact.
                if (i == row->cell_nr - 1 && cells > 0 && width % cells != 0) c->width = width - x;
                c->y = row->y;
                c->height = row->height;
                x += c->width;
            }
        }
    }
}

// Printable codes are shifted by 255, so 'a' (97) becomes 352. The listed special keys get fixed
// numbers, and any other code passes unchanged.
int ftk_key_board_map_key(int code) {
    if (code >= 32 && code <= 126) return code + 255;
    switch (code) {
        case FTK_KEY_BACKSPACE: return 263;
        case FTK_KEY_RETURN: return 268;
        case FTK_KEY_CANCEL: return 279;
        case FTK_KEY_CLR: return 14;
        case FTK_KEY_SWITCH: return 510;
    }
    return code;
}

}  // extern "C"

// ---- the widget ----
namespace {

// State behind the widget's priv pointer. It owns desc and holds one reference on each image. desc
// is null until a load succeeds, which the drawing and hit-test code allows for.
struct KeyBoard {
    FtkKeyBoardDesc *desc;
    int view;
    int pressed_row, pressed_cell;  // -1: none
    FtkBitmap *board, *pressed;
    int resident;
};

// Built-in colours: board, key, special key, pressed key, key edge, caption.
constexpr FtkColor kBoard = 0xffd1d5db, kKey = 0xffffffff, kSpecial = 0xffadb4be,
                   kPressed = 0xff8a94a3, kEdge = 0xff9aa1ab, kCaption = 0xff000000;

// Returns null for a null widget or one of another type, so the public functions can take any
// widget without misreading its priv.
KeyBoard *kb_of(FtkWidget *w) {
    return w && ftk_widget_type(w) == FTK_WIDGET_KEY_BOARD ? static_cast<KeyBoard *>(w->priv) : nullptr;
}

// Returns null for -1 or for a position the current view lacks. The view index itself is not
// checked: it starts at 0, goes back to 0 on load and otherwise comes from targets the parser has
// checked.
FtkKeyBoardCell *cell_at(KeyBoard *k, int row, int cell) {
    if (!k->desc || row < 0 || cell < 0) return nullptr;
    FtkKeyBoardView *v = &k->desc->views[k->view];
    if (row >= v->row_nr || cell >= v->rows[row].cell_nr) return nullptr;
    return &v->rows[row].cells[cell];
}

// Takes widget-relative coordinates. Right and bottom edges are excluded, so a point on a shared
// edge belongs to one cell only, and a cell of zero size is not hit. On a miss the outputs are
// left alone.
bool find_cell(KeyBoard *k, int x, int y, int *row, int *cell) {
    if (!k->desc) return false;
    FtkKeyBoardView *v = &k->desc->views[k->view];
    for (int r = 0; r < v->row_nr; r++)
        for (int i = 0; i < v->rows[r].cell_nr; i++) {
            const FtkKeyBoardCell &c = v->rows[r].cells[i];
            if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height) {
                *row = r, *cell = i;
                return true;
            }
        }
    return false;
}

// Adds the widget's absolute position, as the window is invalidated in those coordinates and not
// in the cell's own.
void invalidate_cell(FtkWidget *w, const FtkKeyBoardCell *c) {
    FtkRect r{ftk_widget_left_abs(w) + c->x, ftk_widget_top_abs(w) + c->y, c->width, c->height};
    FtkWidget *win = ftk_widget_toplevel(w);
    if (ftk_window_is_visible(win)) ftk_window_invalidate(win, &r);
}

Ret kb_paint(FtkWidget *w) {
    KeyBoard *k = kb_of(w);
    return_val_if_fail(k != NULL, RET_FAIL);
    FtkCanvas *c = ftk_widget_canvas(w);
    if (!c) return RET_FAIL;
    const int x0 = ftk_widget_left_abs(w), y0 = ftk_widget_top_abs(w);
    const FtkRect all{x0, y0, ftk_widget_width(w), ftk_widget_height(w)};
    // The canvas context is copied so that the changes to font and colours below can be undone at
    // the end.
    FtkGc saved = *ftk_canvas_get_gc(c), gc = *ftk_widget_get_gc(w, FTK_WIDGET_NORMAL);
    FtkGc draw = saved;
    draw.font = gc.font;
    draw.font_size = gc.font_size > 0 ? gc.font_size : 16;
    draw.font_style = gc.font_style;
    draw.fg = draw.bg = kBoard;
    ftk_canvas_set_gc(c, &draw);
    if (k->board) {
        ftk_canvas_draw_bg_image(c, k->board, FTK_BG_FOUR_CORNER, all.x, all.y, all.width, all.height);
    } else {
        ftk_canvas_clear_rect(c, all.x, all.y, all.width, all.height);
    }
    if (k->desc) {
        FtkKeyBoardView *v = &k->desc->views[k->view];
        for (int r = 0; r < v->row_nr; r++)
            for (int i = 0; i < v->rows[r].cell_nr; i++) {
                const FtkKeyBoardCell &cell = v->rows[r].cells[i];
                bool pressed = r == k->pressed_row && i == k->pressed_cell;
                // Leaves 2 pixels free on each side: a cell 106 wide draws a key 102 wide. Taps
                // still count on the full cell, as find_cell uses the unshrunk rectangle.
                int x = x0 + cell.x + 2, y = y0 + cell.y + 2, cw = cell.width - 4, ch = cell.height - 4;
                if (cw < 1 || ch < 1) continue;
                // With a board image, keys at rest get no shape of their own and only a pressed
                // key is drawn over it. Captions are drawn in either case.
                if (pressed && k->pressed) {
                    ftk_canvas_draw_bg_image(c, k->pressed, FTK_BG_FOUR_CORNER, x, y, cw, ch);
                } else if (!k->board || pressed) {
                    // Cells that switch views have key 0 and so count as special.
                    bool plain = cell.key >= 32 && cell.key <= 126;
                    // The widget's background colour applies to printable keys only, and only if
                    // its alpha is not zero; otherwise the built-in colour is used.
                    FtkColor key = pressed ? kPressed : plain && (gc.bg >> 24) ? gc.bg : plain ? kKey : kSpecial;
                    ftk_canvas_get_gc(c)->fg = key;
                    ftk_canvas_draw_rect(c, x, y, cw, ch, 1, 1);
                    ftk_canvas_get_gc(c)->fg = kEdge;
                    ftk_canvas_draw_rect(c, x, y, cw, ch, 1, 0);
                }
                if (!draw.font || !cell.caption[0]) continue;
                ftk_canvas_get_gc(c)->fg = (gc.fg >> 24) ? gc.fg : kCaption;
                int tw = ftk_canvas_get_extent(c, cell.caption, -1);
                // Centres the text by taking capitals as 7/10 of the font size. With a key 40 high
                // and font size 16 that is 11, so the baseline lies (40 + 11) / 2 = 25 below the
                // key's top.
                int base = y + (ch + draw.font_size * 7 / 10) / 2;
                ftk_canvas_draw_string(c, x + (cw - tw) / 2, base, cell.caption, -1, nullptr);
            }
    }
    ftk_canvas_set_gc(c, &saved);
    return ftk_widget_update_rect(w, &all);
}

// Sends a press and a release back to back with the same time stamp. They skip on_key in
// input.cpp, so no long-press timer is started for them.
void send_key(int code) {
    FtkEvent e{};
    e.type = FTK_EVT_KEY_DOWN;
    e.u.key.code = code;
    e.time = ftk::now_ms();
    ftk_wnd_manager_dispatch_event(&e);
    e.type = FTK_EVT_KEY_UP;
    ftk_wnd_manager_dispatch_event(&e);
}

Ret kb_event(FtkWidget *w, FtkEvent *e) {
    KeyBoard *k = kb_of(w);
    return_val_if_fail(k != NULL, RET_FAIL);
    if (e->type != FTK_EVT_MOUSE_DOWN && e->type != FTK_EVT_MOUSE_UP) return RET_OK;
    int x = e->u.mouse.x - ftk_widget_left_abs(w), y = e->u.mouse.y - ftk_widget_top_abs(w);
    int row = -1, cell = -1;
    bool hit = find_cell(k, x, y, &row, &cell);
    if (e->type == FTK_EVT_MOUSE_DOWN) {
        if (!hit) return RET_OK;
        // Only remembered and redrawn here; the action waits for the release, so the user can
        // still slide off the key to cancel.
        k->pressed_row = row, k->pressed_cell = cell;
        invalidate_cell(w, cell_at(k, row, cell));
        return RET_OK;
    }
    // Must be looked up before the pressed position is reset on the next line.
    FtkKeyBoardCell *was = cell_at(k, k->pressed_row, k->pressed_cell);
    k->pressed_row = k->pressed_cell = -1;
    if (!was) return RET_OK;
    invalidate_cell(w, was);
    // Both pointers lead into the same description, so equal addresses mean the same cell.
    if (!hit || was != cell_at(k, row, cell)) return RET_OK;  // released elsewhere: no key
    // A switching cell changes the view and sends no key. The whole widget is redrawn because
    // every cell may differ.
    if (was->view >= 0) {
        k->view = was->view;
        ftk_widget_invalidate(w);
        return RET_OK;
    }
    // Copied before sending, because a handler that loads another description would free the cell
    // was points to.
    int key = was->key;
    send_key(ftk_key_board_map_key(key));
    // Compares the key from the description, not the mapped code. Unless the keyboard is resident,
    // these two keys hide its container, or only the keyboard itself if it sits directly in a
    // window or has no parent.
    if (!k->resident && (key == FTK_KEY_RETURN || key == FTK_KEY_CANCEL)) {
        FtkWidget *p = ftk_widget_parent(w);
        ftk_widget_show_all(p && ftk_widget_type(p) != FTK_WIDGET_WINDOW ? p : w, 0);
    }
    return RET_OK;
}

void kb_destroy(FtkWidget *w) {
    auto *k = static_cast<KeyBoard *>(w->priv);
    if (!k) return;
    ftk_key_board_desc_destroy(k->desc);
    ftk_bitmap_unref(k->board);
    ftk_bitmap_unref(k->pressed);
    free(k);
    // Cleared so that a second call returns at the check above.
    w->priv = nullptr;
}

}  // namespace

extern "C" {

// Returns a keyboard with no description, which paints only its background until
// ftk_key_board_load succeeds. Without a parent, the caller has to place the widget itself.
FtkWidget *ftk_key_board_create(FtkWidget *parent, int x, int y, int width, int height) {
    FtkWidget *w = ftk_widget_alloc();
    auto *k = static_cast<KeyBoard *>(calloc(1, sizeof(KeyBoard)));
    if (!w || !k) {
        // Either allocation may have failed. The destroy hook is not set yet, so k is freed here
        // by hand.
        free(k);
        if (w) ftk_widget_destroy(w);
        return nullptr;
    }
    // Zero from calloc would mark the first cell as pressed.
    k->pressed_row = k->pressed_cell = -1;
    w->priv = k;
    w->on_event = kb_event;
    w->on_paint = kb_paint;
    w->destroy = kb_destroy;
    ftk_widget_init(w, FTK_WIDGET_KEY_BOARD, 0, x, y, width, height, 0);
    if (parent) ftk_widget_append_child(parent, w);
    return w;
}

Ret ftk_key_board_load(FtkWidget *thiz, const char *filename) {
    KeyBoard *k = kb_of(thiz);
    return_val_if_fail(k != NULL && filename != NULL, RET_FAIL);
    FtkKeyBoardDesc *d = ftk_key_board_desc_load_file(filename);
    // The new description is loaded before the old one is released, so a bad file leaves the
    // keyboard as it was.
    if (!d) return RET_FAIL;
    // Uses the widget's size at this moment.
    ftk_key_board_layout_cells(d, ftk_widget_width(thiz), ftk_widget_height(thiz));
    ftk_key_board_desc_destroy(k->desc);
    k->desc = d;
    // The new description may have fewer views, and the old pressed position means nothing in it.
    k->view = 0;
    k->pressed_row = k->pressed_cell = -1;
    ftk_widget_invalidate(thiz);
    return RET_OK;
}

Ret ftk_key_board_set_bg_image(FtkWidget *thiz, FtkBitmap *board, FtkBitmap *pressed) {
    KeyBoard *k = kb_of(thiz);
    return_val_if_fail(k != NULL, RET_FAIL);
    // The new images are referenced before the old ones are released, so passing the same bitmap
    // again cannot drop its last reference in between. The caller keeps its own references.
    ftk_bitmap_ref(board);
    ftk_bitmap_ref(pressed);
    ftk_bitmap_unref(k->board);
    ftk_bitmap_unref(k->pressed);
    k->board = board;
    k->pressed = pressed;
    ftk_widget_invalidate(thiz);
    return RET_OK;
}

Ret ftk_key_board_set_resident(FtkWidget *thiz, int resident) {
    KeyBoard *k = kb_of(thiz);
    return_val_if_fail(k != NULL, RET_FAIL);
    k->resident = resident != 0;
    return RET_OK;
}

// The keyboard still owns the result, which is valid until the next successful load or the
// widget's destruction.
FtkKeyBoardDesc *ftk_key_board_desc(FtkWidget *thiz) {
    KeyBoard *k = kb_of(thiz);
    return k ? k->desc : nullptr;
}

// Gives 0 for a widget that is not a keyboard, the same as for the first view.
int ftk_key_board_view(FtkWidget *thiz) {
    KeyBoard *k = kb_of(thiz);
    return k ? k->view : 0;
}

}  // extern "C"
