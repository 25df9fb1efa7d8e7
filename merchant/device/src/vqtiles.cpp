// Menu tiles: geometry tables, tile sets, drawing and the drawn-tile table.
#include "mdevice/vqtiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mui/forms.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwindow.h"
#include "syscore/logger.h"

// Lays out the touch buttons of menus, forms and message boxes and keeps track of those that were
// drawn. initTiles fills the geometry tables for the terminal model and then points the ready-made
// tile sets at them, so it has to run after the model and screen sizes are known. drawTile turns a
// tile into a QEL button and records it in _TitleItems under the tile's id, which lets a later
// draw show it again, replace it or reuse its slot. Hiding keeps those entries, while clearing
// frees them. AddIndexToMenuItemText is separate and builds numbered captions.
TileKeyMap tkm_MENU_9ItemNoIcon[9], tkm_MENU_9ItemNoIconFormHeaderAmtText[9];
TileKeyMap tkm_MENU_9ItemNoIconFormHeaderText[7], tkm_MENU_9ItemNoIconForm[7];
TileKeyMap tkm_MENU_12Item[24];
TileKeyMap tkm_MENU_Idle[3], tkm_MSG_Btns_OK_Cancel[2], tkm_MSG_Btns_Paging_OK_Cancel[4];
TileKeyMap tkm_MENU_NextPrevReturn[3], tkm_MENU_NextPrevReturnDisable[3], tkm_MENU_Save[1];

int32_t tileCodeCounter = 0;
MenuTile i_ST_TILE_FormWithHeaderText[30], i_ST_TILE_FormWithHeaderAmtText[9];
MenuTile i_ST_TILE_Form[10], i_ST_TILE_Form_Save[1];
MenuTile st_Tile_MSG_Btns_OK_Cancel[2], st_Tile_MSG_Btns_UpDown_OK_Cancel[4];
MenuTile st_Tile_MSG_Btns_NextPrev_OK_Cancel[4];
DrawnTile _TitleItems[TITLE_ITEMS];

namespace {

// A writable empty string for char pointers that must not be null. It is static storage, so a tile
// that points here must not have its text freed.
char g_empty[1] = "";
// Grows by one with each recorded draw, so the smallest age in the table marks the entry drawn
// longest ago.
uint32_t g_age = 0;
bool g_full_logged = false;

int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
bool large() { return model() == 4; }
bool small_touch() { return touch() && (model() == 1 || model() == 2); }
bool small_model() { return model() == 1 || model() == 2; }
bool persian() { return _TerminalLanguage.load() == 0; }

TileKeyMap tk(int l, int r, int t, int b, int key) { return TileKeyMap{l, r, t, b, key}; }

void set_tile(MenuTile &m, char *text, TileKeyMap *geo, TileHandler h, int setSize, int kind, int keep,
              uint8_t align, uint8_t style) {
    // Starting from an empty tile drops whatever an earlier set-up left, including text2, which is
    // not a parameter; a caller that needs text2 sets it afterwards.
    m = MenuTile{};
    m.text = text;
    m.geometry = geo;
    m.handler = h;
    m.setSize = setSize;
    m.kind = kind;
    m.keep = keep;
    m.alignment = align;
    m.footerStyle = style;
    m.id = tileCodeCounter++;
}

int entry_of(int i, int field, int size) {
    // Wraps tile i onto the rows of one page, never past the geometry table: with field 9 and size
    // 7, tile 8 gets entry 8 % 7 = 1. A row count of zero or less gives entry 0 and avoids a
    // division by zero.
    int n = std::min(field, size);
    return n > 0 ? i % n : 0;
}

// The button goes first because its states were given these images. Icon tiles use one image for
// both states, so pressed is freed only when it differs from image.
void free_entry(DrawnTile &e) {
    if (e.button) {
        QelShowWindow(e.button, 0, 0);
        QelDestroyWindow(e.button);
        e.button = nullptr;
    }
    if (e.pressed && e.pressed != e.image) QelImgFree(e.pressed);
    if (e.image) QelImgFree(e.image);
    e.image = e.pressed = nullptr;
}

// Rounds down for negative values too: -3 gives -2, where plain division would give -1. Captions
// wider than their cell produce such values.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

void initTiles(void) {
    // Forgets the drawn entries without destroying their buttons or images, so tiles already on
    // screen need Vq_CleareTileItems first.
    memset(_TitleItems, 0, sizeof _TitleItems);
    tileCounter = 0;
    const bool L = large(), S = small_touch();
    const int W = Display_Size_Types.screenWidth;
    const int h = L ? 82 : 32;
    for (int i = 0; i < 9; ++i) {
        // Rows touch each other below the header. On the large model row 2 starts at 70 + 164 =
        // 234, elsewhere at 32 + 64 = 96. The keys run from 2 to 10.
        int t = L ? 70 + 82 * i : 32 + 32 * i;
        tkm_MENU_9ItemNoIcon[i] = tk(0, W, t, t + h, 2 + i);
    }
    for (int i = 0; i < 7; ++i) tkm_MENU_9ItemNoIconFormHeaderText[i] = tkm_MENU_9ItemNoIcon[i];
    // Forms without a header start at the top edge, so row 2 begins at 164 on the large model and
    // at 64 elsewhere.
    for (int i = 0; i < 7; ++i) tkm_MENU_9ItemNoIconForm[i] = tk(0, W, h * i, h * (i + 1), 2 + i);
    for (int i = 0; i < 9; ++i) tkm_MENU_9ItemNoIconFormHeaderAmtText[i] = tkm_MENU_9ItemNoIcon[i];
    if (L) tkm_MENU_Save[0] = tk(0, W, 540, 622, 59);
    else if (S) tkm_MENU_Save[0] = tk(0, W, 258, 290, 59);
    else tkm_MENU_Save[0] = tk(0, W, 240, 272, 59);

    // M is a quarter and Z a third of the button bar: 4 * 60 and 3 * 80 both make 240, 4 * 120 and
    // 3 * 160 both make 480.
    const int M = S ? 60 : 120, Z = S ? 80 : 160;
    const int top = L ? 626 : 226, bottom = L ? 690 : 258;
    const int keys[4] = {103, 108, 223, 28};
    for (int i = 0; i < 4; ++i) tkm_MSG_Btns_Paging_OK_Cancel[i] = tk(M * i, M * (i + 1), top, bottom, keys[i]);
    // Cancel and OK take the two ends of the bar and leave the middle free.
    tkm_MSG_Btns_OK_Cancel[0] = tk(0, L ? 184 : 96, top, bottom, 223);
    tkm_MSG_Btns_OK_Cancel[1] = tk(3 * M, 4 * M, top, bottom, 28);
    tkm_MENU_Idle[0] = tk(0, Z, top, bottom, 59);
    tkm_MENU_Idle[1] = tk(Z, 2 * Z, top, bottom, 61);
    tkm_MENU_Idle[2] = tk(2 * Z, 3 * Z, top, bottom, 60);
    // The six pages of four tiles repeat the same two-by-two grid and the same keys 2 to 5. A key
    // therefore names the cell on the page, and the page number is needed to find the item.
    for (int page = 0; page < 6; ++page) {
        TileKeyMap *p = tkm_MENU_12Item + 4 * page;
        if (L) {
            p[0] = tk(10, 238, 75, 343, 2), p[1] = tk(240, 468, 75, 343, 3);
            p[2] = tk(10, 238, 347, 615, 4), p[3] = tk(240, 468, 347, 615, 5);
        } else {
            p[0] = tk(10, 119, 37, 146, 2), p[1] = tk(121, 230, 37, 146, 3);
            p[2] = tk(10, 119, 150, 259, 4), p[3] = tk(121, 230, 150, 259, 5);
        }
    }
    // On small touch models the paging buttons sit 32 pixels lower than the message buttons, at
    // 258 instead of 226.
    const int top2 = S ? 258 : top, bottom2 = S ? 290 : bottom;
    tkm_MENU_NextPrevReturn[0] = tk(0, L ? 148 : 80, 0, L ? 64 : 32, 14);
    tkm_MENU_NextPrevReturn[1] = tk(0, Z, top2, bottom2, 61);
    tkm_MENU_NextPrevReturn[2] = tk(2 * Z, 3 * Z, top2, bottom2, 62);
    for (int i = 0; i < 3; ++i) {
        tkm_MENU_NextPrevReturnDisable[i] = tkm_MENU_NextPrevReturn[i];
        // The disabled copy keeps the positions but gives the two paging buttons key 0; the return
        // button in entry 0 keeps key 14.
        if (i > 0) tkm_MENU_NextPrevReturnDisable[i].key = 0;
    }

    // Ids restart at 0, so the 60 tiles set below get the same ids, 0 to 59, on each run, and
    // Make_Tile goes on from 60. That fits the emptied drawn table above; old entries would match
    // the wrong tiles.
    tileCodeCounter = 0;
    const int rows = Display_Size_Types.menuRowsPerPage, formRows = Display_Size_Types.formRowsPerPage;
    for (int i = 0; i < 30; ++i)
        set_tile(i_ST_TILE_FormWithHeaderText[i], nullptr,
                 &tkm_MENU_9ItemNoIconFormHeaderText[entry_of(i, rows, 7)], nullptr, 12, 0, 0, 3, 0);
    for (int i = 0; i < 9; ++i)
        set_tile(i_ST_TILE_FormWithHeaderAmtText[i], nullptr,
                 &tkm_MENU_9ItemNoIconFormHeaderAmtText[entry_of(i, rows, 9)], nullptr, 12, 0, 0, 3, 0);
    for (int i = 0; i < 10; ++i)
        set_tile(i_ST_TILE_Form[i], nullptr, &tkm_MENU_9ItemNoIconForm[entry_of(i, formRows, 7)], nullptr, 12, 0, 0,
                 3, 0);
    set_tile(i_ST_TILE_Form_Save[0], g_empty, tkm_MENU_Save, nullptr, 12, 0, 0, 2, 2);
    // Has to follow set_tile, which resets the whole tile.
    i_ST_TILE_Form_Save[0].text2 = g_empty;
    set_tile(st_Tile_MSG_Btns_OK_Cancel[0], BTN_ICON_Cancel, &tkm_MSG_Btns_OK_Cancel[0], fn_frmCancel, 2, 1, 0, 0, 0);
    set_tile(st_Tile_MSG_Btns_OK_Cancel[1], BTN_ICON_OK, &tkm_MSG_Btns_OK_Cancel[1], fn_frmok, 2, 1, 0, 0, 0);
    // The order in both lists must follow the keys in tkm_MSG_Btns_Paging_OK_Cancel, because icon,
    // handler and geometry are joined by index alone.
    struct Btn {
        char *icon;
        TileHandler h;
    } updown[4] = {{BTN_ICON_Up, fn_frmUp}, {BTN_ICON_Down, fn_frmDown}, {BTN_ICON_Cancel, fn_frmCancel},
                   {BTN_ICON_OK, fn_frmok}},
      nextprev[4] = {{BTN_ICON_Prev, fn_frmPrev}, {BTN_ICON_Next, fn_frmNext}, {BTN_ICON_Cancel, fn_frmCancel},
                     {BTN_ICON_OK, fn_frmok}};
    for (int i = 0; i < 4; ++i)
        set_tile(st_Tile_MSG_Btns_UpDown_OK_Cancel[i], updown[i].icon, &tkm_MSG_Btns_Paging_OK_Cancel[i], updown[i].h,
                 4, 1, 1, 2, 0);
    for (int i = 0; i < 4; ++i)
        set_tile(st_Tile_MSG_Btns_NextPrev_OK_Cancel[i], nextprev[i].icon, &tkm_MSG_Btns_Paging_OK_Cancel[i],
                 nextprev[i].h, 4, 1, 1, 2, 0);
}

// Returns null on terminals without touch or when memory runs out. The caller owns the tile and
// its copied text, which stays null for empty input. The geometry is only pointed to, so it must
// outlive the tile, and the handler is left null for the caller.
MenuTile *Make_Tile(const char *text, TileKeyMap *geometry, int kind, int keep, int style) {
    if (!touch()) return nullptr;
    MenuTile *m = static_cast<MenuTile *>(calloc(1, sizeof(MenuTile)));
    if (!m) return nullptr;
    if (text && *text) m->text = strdup(text);
    m->geometry = geometry;
    m->kind = kind;
    m->keep = keep;
    m->footerStyle = static_cast<uint8_t>(style);
    m->alignment = 3;
    m->id = tileCodeCounter++;
    return m;
}

// Returns a position in _TitleItems, not an id. The search is capped at TITLE_ITEMS, whatever
// tileCounter holds.
int Vq_findExists(int id) {
    int n = std::min(tileCounter, TITLE_ITEMS);
    for (int i = 0; i < n; ++i)
        if (_TitleItems[i].id == id) return i;
    return -1;
}

void drawTile(MenuTile *tile, unsigned char scheme, const char *text, unsigned char parentKind,
              unsigned char indent, unsigned char alignment) {
    // From here a tile is shown again, redrawn in its old slot or given a new slot. Its look is
    // then built and the result recorded, even if no button could be made.
    if (!tile || !tile->geometry) return;
    int slot = -1;
    if (tile->id >= 0) {
        int i = Vq_findExists(tile->id);
        if (i >= 0) {
            DrawnTile &e = _TitleItems[i];
            // A tile marked keep whose left edge has not moved is simply shown again, without
            // loading images or measuring text. A new caption or colour scheme is not applied on
            // this path.
            if (e.geometry && e.geometry->left == tile->geometry->left && tile->keep) {
                Vq_ShowOrHideWindow(e.button, 1);
                e.shown = 1;
                return;
            }
            free_entry(e);
            // Using the same slot again keeps a single entry per id, on which Vq_findExists
            // relies.
            slot = i;
        }
    }
    if (slot < 0) {
        if (tileCounter < TITLE_ITEMS) {
            slot = tileCounter;
        } else {
            // Full: the oldest hidden entry makes room; when every button is shown, draw nothing.
            int oldest = -1;
            for (int i = 0; i < TITLE_ITEMS; ++i)
                if (!_TitleItems[i].shown && (oldest < 0 || _TitleItems[i].age < _TitleItems[oldest].age)) oldest = i;
            if (oldest < 0) {
                if (!g_full_logged) {
                    __android_log_print(5, "screen", "tile table full: %d buttons shown", TITLE_ITEMS);
                    g_full_logged = true;
                }
                return;
            }
            free_entry(_TitleItems[oldest]);
            slot = oldest;
        }
    }
    // The value 3 leaves the tile's own alignment as it is; another value is stored in the tile
    // and so also holds for later draws.
    if (alignment != 3) tile->alignment = alignment;

    // B is the normal background and F the pressed text colour. They serve the text tiles; icon
    // tiles choose their own colours below.
    QelColor F = 0xFF151042u, B = 0xFFFFFFFFu;
    switch (scheme) {
        case 0x81: F = 0xFFFFFFFFu, B = 0xFF151042u; break;
        case 0x80: F = 0xFF931B1Du, B = 0xFFA7DCFAu; break;
        case 0x40: F = 0xFFC1DAFFu, B = 0xFF151042u; break;
        default: break;
    }
    // Kinds 0 and 1 pick a window canvas and 2 the root canvas. Another value gives no parent, so
    // no button is made and the entry is recorded as not shown.
    QelCanvas *parent = parentKind < 2 ? _Canvas[parentKind] : parentKind == 2 ? QelRootCanvas() : nullptr;

    char utf[CP_SCREEN_MAX];
    memset(utf, 0, sizeof utf);
    if (text) Cp1256ToUtf8(text, utf);
    // This heap copy feeds both button states and is freed at the very end. cap stands in as an
    // empty string when the copy fails.
    char *caption = QelBidiStrdup(utf);
    const char *cap = caption ? caption : "";

    const TileKeyMap &g = *tile->geometry;
    int w = g.right - g.left, h = g.bottom - g.top;
    QelButtonStat normal, pressed;
    memset(&normal, 0, sizeof normal);
    memset(&pressed, 0, sizeof pressed);
    QelImg *img = nullptr, *img2 = nullptr;

    if (tile->kind == 1) {
        // For kind 1 the tile's own text is an image path, while the text parameter is the caption
        // under the picture.
        img = tile->text ? QelImgLoadFromFile(tile->text) : nullptr;
        if (scheme == 0x50) {
            normal.bg = pressed.bg = 0xFF151042u;
            normal.text_color = pressed.text_color = 0xFFC1DAFFu;
        } else {
            normal.bg = 0xFFFFFFFFu, normal.text_color = 0xFF1C1C1Bu;
            pressed.bg = 0xFFF2F2F2u, pressed.text_color = 0xFF585758u;
        }
        bool sm = small_model();
        int s = sm ? (persian() ? 14 : 12) : 30;
        int d = sm ? 10 : 18;
        int t = QelTextWidth(sg_font, s, cap);
        // A caption too wide for the cell is reduced once and measured again, because the centring
        // below needs the final width. On small models the limit is 100 pixels, and 14 points drop
        // to 12 in Persian.
        if (t > (sm ? 100 : 200)) {
            s = sm ? (persian() ? 12 : 10) : 22;
            d = sm ? 8 : 6;
            t = QelTextWidth(sg_font, s, cap);
        }
        int base = large() ? 268 : 109, cell = large() ? 228 : 109;
        normal.text_height = pressed.text_height = s;
        // Places the caption near the lower edge. A Persian caption at size 14 on a small model
        // gets 109 - 28 + 10 = 91.
        normal.text_y = pressed.text_y = base - 2 * s + d;
        // A caption wider than the cell overhangs on both sides: with a cell of 109 and a width of
        // 120 the start is floor_half(-13) = -7.
        normal.text_x = pressed.text_x = floor_half(cell - t - 2);
        normal.image = pressed.image = img;
        normal.image_x = pressed.image_x = img ? (w - img->width) / 2 : 0;
        img2 = img;
    } else {
        bool sm = small_model();
        int start = sm ? 20 : 40;
        int n = indent ? 10 : 0;
        int s = GetSuitableFontSize(cap, w - n - 5, start, start);
        int t = QelTextWidth(sg_font, s, cap);
        // Start of right-aligned text. With w 240, a text width of 100 and an indent of 10 it is
        // 240 - 100 - 4 - 10 = 126. Text that does not fit starts at -n instead.
        int right = (w - t - 5 >= 0) ? w - t - 4 - n : -n;
        int x;
        switch (tile->alignment) {
            case 1: x = n; break;
            case 2: x = floor_half(w - t - 10); break;
            // Alignment 3 follows the language, to the right for Persian and to the left
            // otherwise; 2 centres, so w 240 and width 100 give 65.
            case 3: x = persian() ? right : n; break;
            case 0: x = right; break;
            default: x = n; break;
        }
        normal.text_height = pressed.text_height = s;
        normal.text_y = pressed.text_y = sm ? 5 : h / 4;
        normal.text_x = pressed.text_x = x;
        normal.bg = B, normal.text_color = 0xFF1C1C1Bu;
        pressed.bg = 0xFFF2F2F2u, pressed.text_color = F;
        // Footer styles draw the text over a picture, with a second picture for the pressed state.
        // These are two separate images, so free_entry has to release both.
        if (tile->footerStyle == 1 || tile->footerStyle == 2) {
            std::string dir = large() ? "./res/MenuIcons/FooterMenu/" : "./res/MenuIcons/FooterMenu/240/";
            const char *a, *b;
            if (tile->footerStyle == 2) a = "save.png", b = "save-hover.png";
            else if (persian()) a = "button.png", b = "button-hover.png";
            else a = "button-En.png", b = "button-hover-En.png";
            img = QelImgLoadFromFile((dir + a).c_str());
            img2 = QelImgLoadFromFile((dir + b).c_str());
            normal.image = img;
            pressed.image = img2;
            normal.text_color = pressed.text_color = 0xFFFFFFFFu;
        }
    }
    normal.text = pressed.text = cap;
    normal.font = pressed.font = sg_font;

    QelCanvas *btn = parent ? QelCreateButton(parent, g.left, g.top, w, h) : nullptr;
    if (btn) {
        QelButtonSetStat(btn, 0, &normal);
        QelButtonSetStat(btn, 1, &pressed);
        QelButtonSetKey(btn, g.key);
        QelShowWindow(btn, 1, 0);
    }
    // The entry takes over the button and the images. It is filled in even without a button, so
    // that loaded images can still be released by free_entry.
    DrawnTile &e = _TitleItems[slot];
    e.id = tile->id;
    e.button = btn;
    e.image = img;
    e.pressed = img2;
    e.geometry = tile->geometry;
    e.shown = btn ? 1 : 0;
    e.age = ++g_age;
    // Only a slot taken at the end makes the table longer; a redrawn or evicted slot lies below
    // tileCounter.
    if (slot == tileCounter) ++tileCounter;
    free(caption);
}

void display_SetFooterTile(MenuTile *set) {
    if (!set) return;
    // The first tile's setSize tells how many follow, so the pointer must be to the start of a
    // set. Alignment 3 lets the tiles keep their own.
    for (int i = 0; i < set[0].setSize; ++i) drawTile(&set[i], 1, nullptr, 1, 1, 3);
}

void Vq_CleareTileItemsHide(void) {
    for (int i = std::min(tileCounter, TITLE_ITEMS) - 1; i >= 0; --i) {
        if (_TitleItems[i].button) QelShowWindow(_TitleItems[i].button, 0, 0);
        // A hidden entry keeps its button and images for a quick return, but it may now be evicted
        // when the table is full.
        _TitleItems[i].shown = 0;
    }
}

void Vq_CleareTileItems(void) {
    for (int i = std::min(tileCounter, TITLE_ITEMS) - 1; i >= 0; --i) {
        free_entry(_TitleItems[i]);
        _TitleItems[i].shown = 0;
    }
    tileCounter = 0;
    // Lets the next full table be logged again; until then the message appears once.
    g_full_logged = false;
}

void AddIndexToMenuItemText(int index, int perPage, const char *text, char *out, int limit) {
    if (!out || limit < 0) return;
    if (!text) text = "";
    // Numbers restart on each page: with 7 items a page, index 9 becomes 9 % 7 + 1 = 3. Without a
    // page size the plain index counts from 1. The out buffer needs limit + 1 bytes.
    int n = perPage > 0 ? index % perPage + 1 : index + 1;
    char body[128];
    snprintf(body, sizeof body, "%s", text);
    int len = static_cast<int>(strlen(body));
    bool latin = isEnglishStr(body) != 0;
    char fix[24];
    // The number goes in front, except for Latin text in the Persian language, where it is added
    // at the end by the last block.
    if (_TerminalLanguage.load() != 0 || !latin) {
        int p = snprintf(fix, sizeof fix, "%d. ", n);
        int T = std::min(p + len, limit);
        if (_TerminalLanguage.load() != 0) {
            int keep = std::max(T - p, 0);
            // The cut comes before the reversal, so it is the end of the name that is lost, not
            // its beginning.
            body[keep] = 0;
            if (!latin) reverseStr(body);
            snprintf(out, static_cast<size_t>(limit) + 1, "%s%s", fix, body);
            out[T] = 0;
            if (!latin) reverseStr(out);
        } else {
            snprintf(out, static_cast<size_t>(limit) + 1, "%s%s", fix, body);
            out[T] = 0;
        }
        return;
    }
    int sfx = snprintf(fix, sizeof fix, ".%d ", n);
    int T = std::min(sfx + len, limit);
    // Shortens the name rather than the number: with limit 10 and the suffix ".3 ", seven
    // characters of the name remain.
    body[std::max(T - sfx, 0)] = 0;
    snprintf(out, static_cast<size_t>(limit) + 1, "%s%s", body, fix);
    out[T] = 0;
}
