// The synchronous list, menu and text screens (mui/screens.h).
#include "mui/screens.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "uitexts.h"

namespace {

bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool english() { return _TerminalLanguage == 1; }
bool nonempty(const char *t) { return t && t[0]; }
// A mapped code of 0 means no mapping, so it is tested first: otherwise a key value of 0 would
// match an unmapped Up key.
bool is_up(int k) { return k == 5 || (VQKEYUP_mapped && k == VQKEYUP_mapped); }
bool is_down(int k) { return k == 6 || (VQKEYDOWN_mapped && k == VQKEYDOWN_mapped); }
// The models V480 (0) and W245 (5).
bool small_keypad_model() { return model() == 0 || model() == 5; }

// Timer 0 for the screen's time-out (seconds); nothing for 0 or less.
void start_timer(int timeout) {
    // Timer 0 runs in tenths of a second held in 16 bits. 6553 s gives 65530 and still fits, while
    // 6554 s would give 65540 and wrap to 4, so longer times are set to 65535.
    if (timeout > 0) VqTimerSet(0, static_cast<uint16_t>(timeout > 6553 ? 65535 : timeout * 10));
}
// With a time-out of 0 the screen waits until a key ends it. A negative one does not expire here
// either; the screen loops end it after a single pass.
bool timed_out(int timeout) { return timeout > 0 && VqTimerCheck(0) == 0; }

// A key from the keyboard-only calls, or -1 when none waits.
int poll_key_plain() { return VqNoChqkbhit() == 0 ? VqNoChqGetkey() : -1; }
// A key through the register-aware calls (a register's cancel request reads as Cancel).
int poll_key_register() { return Vqkbhit() == 0 ? Vqgetkey() : -1; }

void clear_screen() {
    if (touch())
        Frm_ClearDisplay();
    else
        VqScrClr();
}

// Leaving a list or menu: animations off, tiles hidden and the screen cleared, timer 0 at 200.
void leave_list() {
    VqTurnOffAllGifs();
    if (touch()) {
        Vq_CleareTileItemsHide();
        Vq_ScrClsBuyNavType(1);
    } else {
        VqScrClr();
    }
    VqTimerSet(0, 200);
}

// A null title becomes empty text, because row_text builds a std::string from the result and that
// must not be given a null pointer.
const char *item_title(const OptionList *l, int i) {
    const char *t = l->items[i].title;
    return t ? t : "";
}

}  // namespace

// Shows one item at a time on row 4 and returns the index taken with Enter, -2 for Cancel, -3 for
// Back when allowed, and -1 for an empty list or a time-out.
int frm_list(OptionList *list, int allowBack, int timeout) {
    if (!list || !list->items || list->count == 0) return -1;
    int n = list->count;
    clear_screen();
    start_timer(timeout);
    MSG_Show_Title(list->title, 0);
    // The buffer is one byte longer than the field and starts zeroed, so the prompt is terminated
    // even when text2 is filled to its last byte.
    char prompt[sizeof list->text2 + 1] = {};
    memcpy(prompt, list->text2, sizeof list->text2);
    VqScrPrintCenter(2, 1, prompt);
    VqDisplayGif(3, 1);
    int cur = list->initial < n ? list->initial : 0;
    // Keys pressed before the screen was up are dropped, so that they cannot choose an item the
    // user has not seen.
    Vqkbflush();
    UiTrace("frm_list", cur, 0, list->title);
    // No row is on the display yet; -1 differs from any index, so the first pass prints the
    // current item.
    int shown = -1;
    bool tiles = false;
    int result = -1;
    for (;;) {
        if (cur != shown) {
            VqScrPrintCenter(4, 1, item_title(list, cur));
            UiTrace("row", 4, 1, item_title(list, cur));
            shown = cur;
        }
        if (touch() && !tiles) {
            display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
            tiles = true;
        }
        // The time is checked before the keyboard: once it has run out, a waiting key is not read
        // and the result stays -1.
        if (timed_out(timeout)) break;
        int k = poll_key_plain();
        if (k == 13) {
            result = cur;
            break;
        }
        if (k == 27) {
            result = -2;
            break;
        }
        if (k == 8 && allowBack) {
            result = -3;
            break;
        }
        if (is_up(k)) {
            start_timer(timeout);
            // Moves wrap at both ends: with 3 items, Up from 0 goes to 2. With a single item the
            // key only restarts the time-out.
            if (n > 1) cur = cur == 0 ? n - 1 : cur - 1;
        } else if (is_down(k)) {
            start_timer(timeout);
            if (n > 1) cur = cur == n - 1 ? 0 : cur + 1;
        }
        // A negative time-out draws the item, looks at the keyboard once and leaves.
        if (timeout < 0) break;
    }
    leave_list();
    return result;
}

namespace {

// The values index the trace names in run, so both must keep the same order. The kind also decides
// the numbering, the tile style and what a digit key selects.
enum class MenuKind { Menu, AutoTrn, AmountList, ReportList };

// One showing of a paged menu. The values of n, ps and pages here are placeholders until run sets
// them from the list and the display; the drawing and digit look-up depend on them.
struct MenuRun {
    OptionList *list;
    MenuKind kind;
    bool numbered = true;
    bool page_title = true;
    int n = 0, ps = 4, pages = 1;

    // The row's text as numbered for this menu.
    std::string row_text(int i) const {
        const char *t = item_title(list, i);
        if (!numbered) return t;
        // Numbered over the whole list (no page wrap) or 1 to the page size on each page.
        bool whole = kind == MenuKind::AmountList || kind == MenuKind::ReportList;
        char text[64] = {};
        AddIndexToMenuItemText(i, whole ? 0 : ps, t, text, 49);
        return text;
    }
    // Draws item i at its place on its own page; scheme is 128 for the current item and 1 for the
    // others. Without touch, item 5 on pages of 4 has k = 1 and goes to row 4.
    void draw_row(int i, int scheme) const {
        int k = i % ps;
        std::string text = row_text(i);
        if (touch()) {
            if (kind == MenuKind::AmountList)
                drawTile(&i_ST_TILE_FormWithHeaderAmtText[k % 9], static_cast<unsigned char>(scheme), text.c_str(), 1,
                         1, 3);
            else if (kind == MenuKind::ReportList)
                drawTile(&i_ST_TILE_FormWithHeaderText[k], static_cast<unsigned char>(scheme), text.c_str(), 1, 0, 0);
            else
                drawTile(&i_ST_TILE_FormWithHeaderText[k], static_cast<unsigned char>(scheme), text.c_str(), 1, 1, 3);
        } else {
            VqScrPrint(129, static_cast<unsigned char>(2 * (k + 1)), static_cast<unsigned char>(scheme), text.c_str());
        }
        UiTrace("row", 2 * (k + 1), scheme, text.c_str());
    }
    void draw_page(int cur) const {
        // The page follows from the current item. With 7 items, 5 to a page, item 6 is on page 1
        // counted from 0, which draws items 5 and 6 and stops at the end of the list.
        int page = cur / ps;
        clear_screen();
        char caption[200];
        if (pages > 1 && page_title)
            snprintf(caption, sizeof caption, "%s - %s %d %s %d", list->title, english() ? "page" : FA_PAGE, page + 1,
                     english() ? " of " : FA_OF, pages);
        else
            snprintf(caption, sizeof caption, "%.*s", static_cast<int>(sizeof list->title), list->title);
        MSG_Show_Title(caption, 0);
        UiTrace("title", page + 1, 0, caption);
        for (int k = 0; k < ps; ++k) {
            int i = page * ps + k;
            if (i >= n) break;
            draw_row(i, i == cur ? 128 : 1);
        }
        if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
        char footer[sizeof list->text2 + 1] = {};
        memcpy(footer, list->text2, sizeof list->text2);
        if (footer[0] && !(kind == MenuKind::AutoTrn && small_keypad_model()))
            VqScrPrintCenterSize_New(0, static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 64, footer);
    }
    // The item a digit names, or -1.
    int digit_item(int d, int cur) const {
        int page = cur / ps;
        switch (kind) {
        case MenuKind::AmountList:
            // The digit counts over the whole list, whatever page is up: 7 takes item 6 if the
            // list has it. This is the kind where a digit can pick an item on another page.
            return d <= n ? d - 1 : -1;
        case MenuKind::ReportList:
            return d <= n && page * ps + d - 1 < n && d <= ps ? page * ps + d - 1 : -1;
        default:
            // The digit counts from the top of the current page. With 7 items, 5 to a page and
            // page 1 up, 2 gives 5 + 2 - 1 = item 6, while 3 gives 7, past the end, so -1.
            return d <= ps && page * ps + d - 1 < n ? page * ps + d - 1 : -1;
        }
    }

    // Runs the menu until a choice, Cancel, Back or the time-out, with the same result codes as
    // frm_list. The counts are set before the first draw because draw_page divides by ps.
    int run(int allowBack, int timeout, int *index) {
        // Cleared before the empty-list return, so the caller reads 0 and not an old value when
        // nothing was chosen.
        if (index) *index = 0;
        if (!list || !list->items || list->count == 0) return -1;
        n = list->count;
        // A display size without a usable page length falls back to 4 rows, which also keeps the
        // divisions by ps from dividing by zero.
        ps = Display_Size_Types.listItemsPerPage > 0 ? Display_Size_Types.listItemsPerPage : 4;
        // Rounds up so that a part-filled last page counts: 7 items at 5 a page give (7 + 4) / 5 =
        // 2.
        pages = (n + ps - 1) / ps;
        int cur = list->initial < n ? list->initial : 0;
        start_timer(timeout);
        Vqkbflush();
        static const char *const names[] = {"frm_menu", "frm_menu_AutoTrn", "frm_menu_AmountList",
                                            "frm_menu_ReportList"};
        UiTrace(names[static_cast<int>(kind)], cur, 0, list->title);
        draw_page(cur);
        int result = -1;
        bool chosen = false;
        for (;;) {
            if (timed_out(timeout)) break;
            int k = poll_key_plain();
            if (k == 13) {
                result = cur;
                chosen = true;
            } else if (k == 27) {
                result = -2;
                chosen = true;
            } else if (k == 8 && allowBack) {
                result = -3;
                chosen = true;
            } else if (k >= '1' && k <= '9') {
                // A digit takes its item at once, without Enter. A digit that names no item is
                // ignored and does not restart the time-out.
                int i = digit_item(k - '0', cur);
                if (i >= 0) {
                    // The highlight moves only when the item is on the page being shown. The old
                    // row is drawn first: if the digit names the current item, the second draw
                    // leaves it highlighted.
                    if (i / ps == cur / ps) {
                        draw_row(cur, 1);
                        draw_row(i, 128);
                    }
                    cur = i;
                    result = i;
                    chosen = true;
                }
            } else if ((is_up(k) || is_down(k)) && n > 1) {
                start_timer(timeout);
                int old = cur;
                cur = is_up(k) ? (cur == 0 ? n - 1 : cur - 1) : (cur + 1) % n;
                // Within a page only the two affected rows are redrawn. Crossing a page boundary,
                // as from item 3 to 4 with 4 rows, needs the whole page.
                if (old / ps != cur / ps) {
                    draw_page(cur);
                } else {
                    draw_row(old, 1);
                    draw_row(cur, 128);
                }
            }
            if (chosen || timeout < 0) break;
        }
        // Cancel and Back also store the highlighted item here, so the caller must look at the
        // result to tell them from a choice. After a time-out the index stays 0.
        if (index && chosen) *index = cur;
        leave_list();
        return result;
    }
};

}  // namespace

int frm_menu(OptionList *list, int allowBack, int timeout, int *index) {
    return MenuRun{list, MenuKind::Menu}.run(allowBack, timeout, index);
}

int frm_menu_AutoTrn(OptionList *list, int allowBack, int timeout) {
    return MenuRun{list, MenuKind::AutoTrn}.run(allowBack, timeout, nullptr);
}

int frm_menu_AmountList(OptionList *list, int allowBack, int timeout) {
    return MenuRun{list, MenuKind::AmountList}.run(allowBack, timeout, nullptr);
}

// With numbered 0 the titles are shown as they stand; with pageTitle 0 the caption leaves out the
// page count even when there are several pages.
int frm_menu_ReportList(OptionList *list, int allowBack, int timeout, int numbered, int pageTitle) {
    MenuRun m{list, MenuKind::ReportList};
    m.numbered = numbered != 0;
    m.page_title = pageTitle != 0;
    return m.run(allowBack, timeout, nullptr);
}

namespace {

// The characters a digit key cycles through, indexed by the digit. Every row starts with the digit
// itself, so position 1 is the first alternative.
const char *const kLetters[10] = {
    "0!\"#$%&'()*+,-/:;<=>?@[\\]^_{|} ", "1qz.QZ", "2abcABC", "3defDEF", "4ghiGHI",
    "5jklJKL",                            "6mnoMNO", "7prsPRS", "8tuvTUV", "9wxyWXY"};

constexpr int kTextMax = 99;

// The text entry's working state; wiped when the screen leaves (it may hold a PIN).
struct TextEntry {
    // 1 shows stars, 2 a formatted amount, 8 puts a dot after each group of three digits, and 9
    // lets key 7 cycle letters; the other values show the text as typed.
    int type;
    char text[kTextMax + 1];
    int len;
    // What rows 4 and 6 hold now, compared by redraw to skip unchanged rows. For types other than
    // 1 this is a readable copy of the entry, so it is wiped with the rest.
    char shown4[64], shown6[160];

    void display(char *out, size_t n) const {
        if (type == 2) {
            char amount[160] = {};
            FormatAmount(text, amount);
            snprintf(out, n, "%s", amount);
        } else if (type == 1) {
            int l = len < static_cast<int>(n) - 1 ? len : static_cast<int>(n) - 1;
            memset(out, '*', static_cast<size_t>(l));
            out[l] = 0;
        } else {
            snprintf(out, n, "%s", text);
        }
    }
    // Prints the rows whose text changed: the first 15 characters on row 4, the rest on row 6.
    void redraw() {
        char d[160] = {};
        display(d, sizeof d);
        char r4[64] = {}, r6[160] = {};
        snprintf(r4, sizeof r4, "%.15s", d);
        // A text of 20 characters puts 15 on row 4 and the last 5 on row 6.
        if (strlen(d) > 15) snprintf(r6, sizeof r6, "%s", d + 15);
        if (strcmp(r4, shown4) != 0) {
            VqScrPrintCenter(4, 1, r4[0] ? r4 : " ");
            memcpy(shown4, r4, sizeof r4);
        }
        if (strcmp(r6, shown6) != 0) {
            if (r6[0])
                VqScrPrintCenter(6, 1, r6);
            else
                VqScrClrLine(6, 7);
            memcpy(shown6, r6, sizeof r6);
        }
        explicit_bzero(d, sizeof d);
        explicit_bzero(r4, sizeof r4);
        explicit_bzero(r6, sizeof r6);
    }
};

}  // namespace

// Edits a copy of text and writes it back only when Enter accepts it, returning 0. Cancel, also
// one from the register, gives -2, Back on an empty entry -3 if allowed, and a time-out -1; in
// these cases text keeps its old content.
int frm_getTxt_new(const char *title, const char *prompt, const char *hint, const char *footer, int minLen,
                   int maxLen, int type, int timeout, int allowBack, char *text, uint8_t *edited) {
    if (edited) *edited = 0;
    // Both limits come before the prefill copy, which uses maxLen + 1 as its size: a larger value
    // would exceed the entry's buffer, and one below -1 would wrap to a huge size.
    if (maxLen > kTextMax) maxLen = kTextMax;
    if (maxLen < 0) maxLen = 0;
    Vqkbmute(type == 2 ? 1 : 0);
    clear_screen();
    MSG_Show_Title(title, 0);
    if (nonempty(prompt)) VqScrPrintCenter(2, 1, prompt);
    TextEntry e{};
    e.type = type;
    if (text) {
        // A prefill longer than maxLen is cut, and the length is taken from the cut text.
        snprintf(e.text, static_cast<size_t>(maxLen) + 1, "%s", text);
        e.len = static_cast<int>(strlen(e.text));
    }
    if (e.len) e.redraw();
    if (nonempty(hint)) VqScrPrintCenter(static_cast<unsigned char>(Display_Size_Types.bottomBarRow), 129, hint);
    if (nonempty(footer))
        VqScrPrintCenterSize_New(0, static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 64, footer);
    if (!(small_keypad_model() && type != 2 && maxLen >= 16)) VqDisplayGif(3, 1);
    if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    start_timer(timeout);
    Vqkbflush();
    UiTrace("frm_getTxt_new", type, 0, title ? title : "");

    int result = -1;
    int digit = -1;     // the digit the letters cycle from; -1 before a digit
    int position = 0;   // the letter position in its row
    for (;;) {
        if (timed_out(timeout)) break;
        int k = poll_key_register();
        if (k == 13) {
            digit = -1;
            // Enter on too short an entry is ignored: the text stays and the screen goes on
            // waiting. The letter cycle has ended, so key 7 does nothing until another digit is
            // typed.
            if (e.len >= minLen) {
                if (text) memcpy(text, e.text, static_cast<size_t>(e.len) + 1);
                result = 0;
                break;
            }
        } else if (k == 27) {
            result = -2;
            break;
        } else if (k == 8) {
            // Set for the key press itself, even when there is nothing left to delete.
            if (edited) *edited = 1;
            start_timer(timeout);
            digit = -1;
            if (e.len == 0) {
                if (allowBack) {
                    result = -3;
                    break;
                }
            } else {
                e.text[--e.len] = 0;
                // Deleting the digit after a dot takes the dot too: 123.4 becomes 123. and then
                // 123, the state from which the next digit adds the dot again.
                if (type == 8 && (e.len == 4 || e.len == 8 || e.len == 12)) e.text[--e.len] = 0;
                e.redraw();
            }
        } else if (k >= '0' && k <= '9') {
            if (edited) *edited = 1;
            start_timer(timeout);
            if (e.len < maxLen) {
                // The dot is added only when a further digit arrives: 123 followed by 4 becomes
                // 123.4, so a finished group does not end in a dot.
                if (type == 8 && (e.len == 3 || e.len == 7 || e.len == 11) && e.len + 1 < kTextMax)
                    e.text[e.len++] = '.';
                if (e.len < kTextMax) {
                    e.text[e.len++] = static_cast<char>(k);
                    e.text[e.len] = 0;
                }
                digit = k - '0';
                position = 1;
                e.redraw();
            }
        } else if (k == 7 && type == 9 && digit >= 0 && e.len > 0) {
            start_timer(timeout);
            const char *row = kLetters[digit];
            // Replaces the last character instead of adding one. After the digit 2, repeated
            // presses give a, b, c, A, B, C, then position wraps to 0 and gives 2 again.
            e.text[e.len - 1] = row[position];
            if (row[++position] == 0) position = 0;
            e.redraw();
        }
        if (timeout < 0) break;
    }
    VqTimerSet(0, 200);
    // explicit_bzero is used because an ordinary memset of a local about to go out of scope may be
    // optimised away.
    explicit_bzero(&e, sizeof e);
    return result;
}
