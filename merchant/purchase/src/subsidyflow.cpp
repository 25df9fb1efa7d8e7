// The coupon purchase's basket screens and flow: the start from the goods menu or a scan, the
// basket list with its reader and keys, the goods menu, the typed barcode, the quantity form, the
// invoice total and the card step (see purchase/subsidy.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "buytext.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/textops.h"
#include "mcore/trntype.h"
#include "mcore/validate.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mhost/purchasevars.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "mui/uitrace.h"
#include "purchase/buy.h"
#include "purchase/subsidy.h"

using buytext::Text;

// The titles point into g_lines, so this menu is valid only until the next fnSubsidyFillCartMenu;
// leave_cart clears it.
OptionItem i_MenuScanedKala[SUBSIDY_GOODS_CAP];

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// Reads two configuration bytes, low byte first. It does not check for a missing configuration, so
// one must be loaded before this flow starts.
int cfg16(size_t off) { return cfg()[off] | cfg()[off + 1] << 8; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
// A mapped code of 0 means the terminal has no such key and is skipped; '5' here and '6' below
// work on every model.
bool is_up(int k) { return k == '5' || (VQKEYUP_mapped && k == VQKEYUP_mapped); }
bool is_down(int k) { return k == '6' || (VQKEYDOWN_mapped && k == VQKEYDOWN_mapped); }

const Text kCouponTitle{"Coupon", "کالابرگ"};
const Text kZeroHint{"Zero for Manual Entry", "کليد صفر جهت ورود دستي"};

bool reader_on() { return cfg16(660) == 1; }
int reader_port() { return cfg16(662) & 0xff; }
// The reader counts as ready only when it is both switched on in the configuration and reported
// ready by the flag. The flag is read afresh at each call, as it may change while a screen is
// open.
bool reader_ready() { return reader_on() && IsBarcodeReady.load(); }
// Drops whatever waits at the reader.
void drop_reader_data() {
    if (reader_ready()) VqPortReset(reader_port());
}

// Type 0, the state before the first item of a scanned purchase, gives an empty text, so the
// header is then the cart title and a blank.
std::string type_text() {
    if (currentPurchaseType == 2) return buytext::pick("Market Regulation", "تنظيم بازار");
    if (currentPurchaseType == 1) return buytext::pick("Normal Product", "کالاي عادي");
    return "";
}
std::string header() { return buytext::pick("Cart", "خريد") + " " + type_text(); }

// The row where a confirmation box's lines start: the second on V590, V592 and R67.
int first_row() {
    const int m = model();
    return m == 1 || m == 2 || m == 4 ? 1 : 0;
}

// Copies title, lines and footer into the page, each cut to its width, with the first line at row
// first. Lines that would pass row 49 are dropped. The display's result is handed back; the
// callers that ask a question take 0 as yes.
int page_box(const std::string &title, const std::vector<std::string> &lines, int first, int mode, int seconds,
             const std::string &footer = "") {
    MessagePage p;
    memset(&p, 0, sizeof p);
    snprintf(p.title, sizeof p.title, "%s", title.c_str());
    for (size_t i = 0; i < lines.size() && first + i < 50; ++i)
        snprintf(p.lines[first + i], sizeof p.lines[0], "%s", lines[i].c_str());
    snprintf(p.footer, sizeof p.footer, "%s", footer.c_str());
    return MSG_DisplayMessage(&p, mode, seconds);
}

void invalid_barcode_box() {
    NotificationAction(4);
    page_box(buytext::kError.str(), {buytext::pick("Invalid Barcode", "بارکد نامعتبر است")}, 1, 0, 2);
}
void basket_full_box() {
    page_box(buytext::kError.str(),
             {buytext::pick("Capacity of basket ", "ظرفيت سبد خريد"), buytext::pick("is complete", "تکميل مي باشد")}, 0,
             0, 3);
}
void goods_full_box() {
    page_box(buytext::kError.str(),
             {buytext::pick("Capacity of Goods ", "ظرفيت کالا "), buytext::pick("is complete", "تکميل مي باشد")}, 0, 0,
             3);
}

int digits(long v) { return static_cast<int>(std::to_string(v).size()); }

// Accepts codes of exactly 13 or 16 digits. A longer read may hold several codes run together,
// which the basket list tries to resolve before it calls this.
bool scan_code_ok(const char *code) {
    const int n = static_cast<int>(strnlen(code, 100));
    return (n == 13 || n == 16) && allDigit(code, n) == 1;
}

// A listed weighed item scanned while more data waits at the reader: the rest is dropped (a scale
// label's second read).
void weighed_flush(const char *code) {
    // The port is asked about more data only for a listed weighed item. For goods counted by
    // piece, waiting data may be the next scan and is left alone.
    SubsidyGoodsEntry listed;
    fnBarcode_FindInList(&listed, code);
    if (listed.item.barcode[0] && listed.item.unitKind == 1 && reader_ready() &&
        ReadBarcode_CheckRecieveData(reader_port(), nullptr) == 0)
        VqPortReset(reader_port());
}

// A code from the reader (at most 99 characters), its port reset: 1, or 0 when none came.
int read_reader(char (&code)[100]) {
    memset(code, 0, sizeof code);
    if (!reader_ready()) return 0;
    if (ReadBarcode(reader_port(), code) != 0 || !code[0]) return 0;
    VqPortReset(reader_port());
    return 1;
}

// The typed or scanned quantity form: the form's result, the text in out.
int quantity_form(const SubsidyGoodsEntry &e, char (&out)[12]) {
    const std::string prompt = e.item.unitKind == 0 ? buytext::pick("Goods Count(Number)", "تعداد کالا(عدد)")
                                                    : buytext::pick("Goods Weight(Grams)", "وزن کالا(گرم)");
    memset(out, 0, sizeof out);
    if (e.quantity > 0) snprintf(out, sizeof out, "%d", static_cast<int>(e.quantity));
    // The name may fill its field without a terminator, so the form gets a terminated copy.
    char name[sizeof e.item.name + 1] = {0};
    memcpy(name, e.item.name, strnlen(e.item.name, sizeof e.item.name));
    return frm_getTxt_new(name, prompt.c_str(), "", "", 1, 6, 2, 60, 0, out, nullptr);
}

}  // namespace

// The one way into the basket for scans, menu picks and typed codes. A weighed item, or any item
// with force, opens the quantity form; other goods just gain one piece. Returns 0 when the change
// was refused and 1 otherwise, which includes a cancelled form, so 1 means that the list may have
// changed, not that an item was added.
int fnSubsidy_TryAddItem(const char *barcode, int force) {
    if (!barcode || !barcode[0]) return 0;
    int i = Subsidy_FindBarcode(barcode);
    const bool fresh = i < 0;
    if (fresh) {
        // Both limits are checked before the insertion, so a full basket is never altered and
        // needs no undoing.
        if (Subsidy_ItemCount() >= SUBSIDY_GOODS_CAP || !fnCheckItemsLen(1, 0)) {
            basket_full_box();
            return 0;
        }
        if (fnSubsidy_AddNewItem(barcode) != 0) {
            const std::string l1 = type_text(), l2 = buytext::pick("Illegal Producte", "کالاي غير مجاز"),
                              t = buytext::kError.str();
            MSG_Generator(l1.c_str(), l2.c_str(), "", t.c_str(), nullptr, 2);
            Vqgetkey();
            return 0;
        }
        // fnSubsidy_AddNewItem puts the item in front, so its index is 0 and all older items have
        // moved up by one.
        i = 0;
    }
    iCurrentGoodIndex = i;
    SubsidyGoodsEntry &e = Kala_[i];
    if (e.item.unitKind == 1 || force) {
        char typed[12];
        const int r = quantity_form(e, typed);
        if (r == 0) {
            if (!fresh) {
                // Only the change in length matters for an item already listed: 95 retyped as 120
                // grows the text by 3 - 2 = 1. A new item needs no second check, since the flat
                // allowance for a new item was tested above.
                const int growth = static_cast<int>(strnlen(typed, sizeof typed)) - digits(e.quantity);
                if (!fnCheckItemsLen(0, growth)) {
                    basket_full_box();
                    iCurrentGoodIndex = -1;
                    return 0;
                }
            }
            // An empty text and "0" both give 0, and 0 removes the item; this is how a quantity
            // typed as zero deletes a line.
            const int q = atoi(typed);
            if (q == 0)
                fnGoods_remove(i);
            else
                e.quantity = q;
        } else {
            // A cancelled form leaves a known item with its old quantity. A new item still has
            // quantity 0 and is taken out again, so no line without a quantity remains.
            if (e.quantity == 0) fnGoods_remove(i);
            iCurrentGoodIndex = -1;
        }
        return 1;
    }
    // Checked before the addition, so the quantity stops at SUBSIDY_QUANTITY_MAX.
    if (e.quantity > SUBSIDY_QUANTITY_MAX - 1) {
        goods_full_box();
        iCurrentGoodIndex = -1;
        return 0;
    }
    const int old = e.quantity;
    e.quantity = old + 1;
    // The text grows only when the quantity gains a digit, as from 9 to 10; from 10 to 11 the
    // growth is 0. On refusal the old quantity is put back.
    if (!fresh && !fnCheckItemsLen(0, digits(e.quantity) - digits(old))) {
        basket_full_box();
        e.quantity = old;
        if (e.quantity == 0) fnGoods_remove(i);
        iCurrentGoodIndex = -1;
        return 0;
    }
    return 1;
}

int fnSubsidy_AddOtherItems(void) {
    const std::string title = kCouponTitle.str(), prompt = buytext::pick("Manual Barcode", " ورود دستي بارکد");
    char code[17] = {0};
    // The code goes in with force set, so the quantity form follows for goods counted by piece as
    // well. A cancelled or empty form changes nothing.
    if (frm_getTxt_new(title.c_str(), prompt.c_str(), "", "", 10, 16, 0, 60, 1, code, nullptr) == 0 && code[0])
        fnSubsidy_TryAddItem(code, 1);
    return 0;
}

// Offers the goods of the current purchase type and puts the chosen one into the basket through
// the quantity form. Returns -2 when there is nothing to list, passes on the menu's -1 and -2, and
// otherwise returns 0 whether or not an item was added.
int fnSubsidePurchase_GoodsMenu(void) {
    static OptionItem items[SUBSIDY_GOODS_CAP];
    static std::string titles[SUBSIDY_GOODS_CAP];
    static const char *codes[SUBSIDY_GOODS_CAP];
    memset(items, 0, sizeof items);
    int n = 0;
    // For type 1 the first row has no barcode; its null code sends the choice to the typed barcode
    // form. With that row in place, at most SUBSIDY_GOODS_CAP - 1 listed goods fit.
    if (currentPurchaseType == 1) {
        titles[n] = buytext::pick("Misc", "ساير");
        codes[n++] = nullptr;
    }
    // The goods list ends at its first entry without a barcode, so entries behind a gap would not
    // be seen.
    for (int i = 0; i < SUBSIDY_GOODS_CAP && kalaListDB[i].item.barcode[0] && n < SUBSIDY_GOODS_CAP; ++i) {
        const SubsidyGoodsItem &g = kalaListDB[i].item;
        if (g.category != currentPurchaseType) continue;
        titles[n] = std::string(g.name, strnlen(g.name, sizeof g.name));
        codes[n++] = g.barcode;
    }
    if (n == 0) return -2;
    // A second pass is needed because each row carries the total, which is known only after the
    // filtering.
    for (int i = 0; i < n; ++i) {
        items[i].title = titles[i].c_str();
        items[i].value = i;
        items[i].count = n;
    }
    OptionList list;
    memset(&list, 0, sizeof list);
    snprintf(list.title, sizeof list.title, "%s",
             currentPurchaseType == 1 ? buytext::pick("Goods List", "ليست کالاي عادي").c_str()
                                      : buytext::pick("Goods List - Market Regulation", "ليست کالاي تنظيم بازار").c_str());
    list.count = static_cast<uint8_t>(n);
    list.items = items;
    const int r = frm_menu(&list, 0, 90, nullptr);
    if (r == -1 || r == -2) return r;
    if (r < 0 || r >= n) return 0;
    if (!codes[r]) {
        fnSubsidy_AddOtherItems();
    } else {
        char code[sizeof(SubsidyGoodsItem::barcode) + 1] = {0};
        memcpy(code, codes[r], strnlen(codes[r], sizeof(SubsidyGoodsItem::barcode)));
        fnSubsidy_TryAddItem(code, 1);
    }
    return 0;
}

// ---- the basket list ----

namespace {

// Owns the text that the cart menu's titles point to.
std::string g_lines[SUBSIDY_GOODS_CAP];

std::string line_of(int i) {
    const SubsidyGoodsItem &g = Kala_[i].item;
    char text[300];
    // The precision in "%.*s" keeps a name without a terminator inside its field.
    snprintf(text, sizeof text, Kala_[i].item.unitKind == 0 ? "%.*s (%d عدد)" : "%.*s (%d گرم)",
             static_cast<int>(strnlen(g.name, sizeof g.name)), g.name, static_cast<int>(Kala_[i].quantity));
    return buytext::cp1256(text);
}

// Holds the item count and page layout of the list on screen. These are copies, so measure must be
// called after each basket change and before anything is drawn.
struct CartList {
    int n = 0, per_page = 3, pages = 1;

    void measure() {
        n = Subsidy_ItemCount();
        const int lines = Display_Size_Types.listItemsPerPage > 1 ? Display_Size_Types.listItemsPerPage : 4;
        // One of the screen's rows is not used for items. With 5 rows there are 4 items per page,
        // and 10 items make (10 + 3) / 4 = 3 pages; an empty basket still counts as one page.
        per_page = lines - 1;
        pages = n > 0 ? (n + per_page - 1) / per_page : 1;
    }
    void row(int i, int scheme) const {
        // The place on the page follows from the item's index: item 5 with 4 per page has k = 1
        // and is printed on text row 4. Scheme 128 marks the selected row and 1 the others.
        const int k = i % per_page;
        char text[64] = {0};
        AddIndexToMenuItemText(i, per_page, i_MenuScanedKala[i].title ? i_MenuScanedKala[i].title : "", text, 49);
        if (touch())
            drawTile(&i_ST_TILE_FormWithHeaderText[k], static_cast<unsigned char>(scheme), text, 1, 1, 3);
        else
            VqScrPrint(129, static_cast<unsigned char>(2 * (k + 1)), static_cast<unsigned char>(scheme), text);
        UiTrace("row", 2 * (k + 1), scheme, text);
    }
    void hint() const {
        const int m = model();
        const int band = m == 1 || m == 2 ? 30 : m == 4 ? 70 : 36, font = m == 1 || m == 2 ? 20 : m == 4 ? 44 : 25;
        const int keys = touch() && m == 4 ? 128 : 0;
        // Works upward from the bottom edge: status bar, then the key area of a touch model 4,
        // then the hint's own band. On a 320-high model 0 with a 20-high status bar the hint
        // starts at 320 - 20 - 36 = 264.
        const int y = Display_Size_Types.screenHeight - Display_Size_Types.statusBarHeight - band - keys;
        const std::string t = kZeroHint.str();
        VqClearLine_new_2(y, band, 15);
        VqScrPrint_new_2(1, y, band, 16, font, t.c_str(), t.c_str());
    }
    // Draws the whole page that holds cur; the page number appears only when there are several.
    // The hint comes last because the screen is cleared at the start.
    void page(int cur) const {
        const int pg = cur / per_page;
        if (touch())
            Frm_ClearDisplay();
        else
            VqScrClr();
        const std::string h = header();
        char caption[200];
        if (pages > 1)
            snprintf(caption, sizeof caption, "%s - %s %d %s %d", h.c_str(), buytext::pick("page", "صفحه").c_str(),
                     pg + 1, buytext::pick(" of ", " از ").c_str(), pages);
        else
            snprintf(caption, sizeof caption, "%s", h.c_str());
        MSG_Show_Title(caption, 0);
        for (int k = 0; k < per_page && pg * per_page + k < n; ++k) row(pg * per_page + k, pg * per_page + k == cur ? 128 : 1);
        if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
        hint();
    }
};

// Clears the menu so no title is left pointing into g_lines, and gives timer 0 a new run in place
// of the list's timeout.
void leave_cart() {
    if (touch()) {
        Frm_ClearDisplay();
    } else {
        VqTurnOffAllGifs();
        VqScrClr();
    }
    memset(i_MenuScanedKala, 0, sizeof i_MenuScanedKala);
    VqTimerSet(0, 200);
}

}  // namespace

// Must run again after every insertion or removal, since both shift the items and the rows would
// otherwise show the wrong ones.
void fnSubsidyFillCartMenu(void) {
    memset(i_MenuScanedKala, 0, sizeof i_MenuScanedKala);
    const int n = Subsidy_ItemCount();
    for (int i = 0; i < n; ++i) {
        g_lines[i] = line_of(i);
        i_MenuScanedKala[i].title = g_lines[i].c_str();
        i_MenuScanedKala[i].value = i;
        i_MenuScanedKala[i].count = n;
    }
}

// Runs the list until a key, a timeout or an emptied basket ends it. Returns 0 for Enter, -1 on
// timeout, -2 for key 27 or an empty basket, -3 for delete or a basket that became empty, and -5
// for a digit. selected gets the item's index, or -1 when no item is meant, as with key 0. A
// timeout of 0 waits without limit.
int fnSubsidyShowCart(int allowDelete, int timeout, int *selected) {
    int dummy = 0;
    int &sel = selected ? *selected : dummy;
    sel = -1;
    fnSubsidyFillCartMenu();
    CartList l;
    l.measure();
    if (l.n == 0) return -2;
    int cur = iCurrentGoodIndex >= 0 && iCurrentGoodIndex < l.n ? iCurrentGoodIndex : 0;
    // Scans and keys from before the list appeared are thrown away, so they are not taken as
    // answers to it.
    drop_reader_data();
    Vqkbflush();
    if (timeout > 0) VqTimerSet(0, static_cast<uint16_t>(timeout * 10));
    l.page(cur);
    int result = -1;
    for (;;) {
        if (timeout > 0 && VqTimerCheck(0) == 0) break;
        const int k = VqNoChqkbhit() == 0 ? VqNoChqGetkey() : -1;
        // Without allowDelete the key 8 is not handled here and has no effect.
        if (k == 13 || k == 27 || (k == 8 && allowDelete)) {
            sel = cur;
            result = k == 13 ? 0 : k == 27 ? -2 : -3;
            break;
        }
        if (k == '0') {
            sel = -1;
            result = -5;
            break;
        }
        if (k >= '1' && k <= '9') {
            // Digits count from the top of the current page: with cur 6 and 4 per page, key 2
            // means item 4 + 1 = 5. A digit beyond the page or the last item is ignored.
            const int i = cur / l.per_page * l.per_page + (k - '1');
            if (k - '0' <= l.per_page && i < l.n) {
                if (i != cur) {
                    l.row(cur, 1);
                    l.row(i, 128);
                }
                sel = i;
                result = -5;
                break;
            }
            continue;
        }
        if ((is_up(k) || is_down(k)) && l.n > 1) {
            // Moving through the list starts the timeout again, so it measures idle time.
            if (timeout > 0) VqTimerSet(0, static_cast<uint16_t>(timeout * 10));
            const int old = cur;
            // The selection wraps at both ends: up from item 0 goes to the last one, down from the
            // last to item 0.
            cur = is_up(k) ? (cur == 0 ? l.n - 1 : cur - 1) : (cur + 1) % l.n;
            if (old / l.per_page != cur / l.per_page) {
                l.page(cur);
            } else {
                l.row(old, 1);
                l.row(cur, 128);
            }
            continue;
        }
        char code[100];
        if (!read_reader(code)) {
            // With no reader to poll, the pause keeps the loop from spinning at full speed.
            if (!reader_ready()) VqDelayMs(20);
            continue;
        }
        // A long read that holds exactly one basket barcode counts that item.
        if (strlen(code) > 16) {
            int found = -1, hits = 0;
            for (int i = 0; i < l.n; ++i) {
                const char *b = Kala_[i].item.barcode;
                if (b[0] && strstr(code, b)) {
                    ++hits;
                    found = i;
                }
            }
            // With no match or several, the code keeps its length above 16 and is rejected just
            // below, so an ambiguous read never changes a quantity.
            if (hits == 1) snprintf(code, sizeof code, "%s", Kala_[found].item.barcode);
        }
        if (!scan_code_ok(code)) {
            invalid_barcode_box();
            l.measure();
            l.page(cur);
            continue;
        }
        // The layout before the addition is remembered, to decide afterwards whether two rows are
        // enough to redraw.
        const int before_n = l.n, before_pages = l.pages, old = cur;
        const bool known = Subsidy_FindBarcode(code) >= 0;
        if (!fnSubsidy_TryAddItem(code, 0)) {
            drop_reader_data();
            l.measure();
            // A refusal can also take an item out, so the selection is checked against the new
            // count before drawing.
            cur = cur < l.n ? cur : 0;
            if (l.n == 0) {
                result = -3;  // the basket emptied: back to the empty-basket screen
                break;
            }
            l.page(cur);
            continue;
        }
        weighed_flush(code);
        // A new item goes in front and moves the rest, so titles and layout are rebuilt before the
        // selection is read.
        fnSubsidyFillCartMenu();
        l.measure();
        if (l.n == 0) {
            result = -3;
            break;
        }
        // The item just changed becomes the selected one. After a cancelled form or a removal the
        // index is -1 and the selection returns to the first row.
        cur = iCurrentGoodIndex >= 0 && iCurrentGoodIndex < l.n ? iCurrentGoodIndex : 0;
        SubsidyGoodsEntry listed;
        fnBarcode_FindInList(&listed, code);
        // A known item that is not weighed was counted without a form, so the page is still on the
        // screen. In other cases a form may have covered it or rows have moved, and the whole page
        // is drawn.
        const bool counted = known && listed.item.unitKind != 1;
        if (counted && l.n == before_n && l.pages == before_pages && old / l.per_page == cur / l.per_page) {
            l.row(old, 1);
            l.row(cur, 128);
        } else {
            l.page(cur);
        }
    }
    leave_cart();
    return result;
}

// Shows one round of the basket and acts on its result. 0 means either that the empty screen was
// drawn or that Enter was pressed, so the caller must look at the item count. -1 and -2 ask to
// leave; -3 and -5 mean that the basket should be shown again.
int fnSubsidyShowMain(void) {
    if (touch())
        Frm_ClearDisplay();
    else
        VqScrClr();
    const std::string h = header();
    if (Subsidy_ItemCount() == 0) {
        std::vector<std::string> lines{h};
        std::string footer;
        if (reader_on()) {
            lines.push_back(buytext::pick("Scan Barcode", "بارکد را اسکن نماييد"));
            footer = kZeroHint.str();
        } else {
            lines.push_back(kZeroHint.str());
        }
        // Only draws the prompt: while the basket is empty, keys and scans are read by the loop in
        // fnSubsidePurchase.
        page_box(kCouponTitle.str(), lines, first_row(), 2, 0, footer);
        return 0;
    }
    int sel = -1;
    const int r = fnSubsidyShowCart(1, 0, &sel);
    if (r == -1 || r == -2 || r == 0) return r;
    if (r == -5 && sel < 0) {
        const int m = fnSubsidePurchase_GoodsMenu();
        return m == -1 || m == -2 || m == -3 ? -3 : -5;
    }
    if (r == -5) {
        // The code is copied out because fnSubsidy_TryAddItem may remove the very entry it came
        // from; the copy also has a sure terminator.
        char code[sizeof(SubsidyGoodsItem::barcode) + 1] = {0};
        memcpy(code, Kala_[sel].item.barcode, strnlen(Kala_[sel].item.barcode, sizeof Kala_[sel].item.barcode));
        fnSubsidy_TryAddItem(code, 1);
        return -5;
    }
    // An emptied basket gives the same -3 as the delete key but with sel at -1, so no removal is
    // asked for then.
    if (r == -3 && sel >= 0 && sel < Subsidy_ItemCount()) {
        const std::string name(Kala_[sel].item.name, strnlen(Kala_[sel].item.name, sizeof Kala_[sel].item.name));
        if (page_box(h, {buytext::pick("Remove", "آيا از حذف کالاي"), name, buytext::pick("Do you confirm?", "مطمئن هستيد؟")},
                     first_row(), 0, 0) == 0)
            fnGoods_remove(sel);
    }
    return -3;
}

// Builds the item text, then asks for the invoice total. Returns 0 when the card step may follow,
// -3 for an empty basket, -2 when the user leaves after a zero amount, or the form's own non-zero
// result.
int fnSubsidePurchase_GetOtherAmount(void) {
    if (Subsidy_ItemCount() == 0) return -3;
    fnSubsidy_Calc();
    // A type 2 basket needs no typed total unless the authorisation byte is 1; amountSum is then
    // left as it is.
    if (currentPurchaseType == 2 && _PosAuth.bytes[476] != 1) return 0;
    const std::string title = kCouponTitle.str(), prompt = buytext::pick("Factor Total Amt", "مبلغ کل فاکتور"),
                      hint = buytext::pick("IRR", "ريال");
    for (;;) {
        char typed[13] = {0};
        const int r = frm_getTxt_new(title.c_str(), prompt.c_str(), hint.c_str(), nullptr, 1, 12, 2, 60, 0, typed, nullptr);
        if (r != 0) return r;
        char padded[16] = {0};
        PadLeft(typed, padded, '0', 12);
        // Padding to twelve digits lets one comparison catch "0", "000" and an empty text alike.
        if (strcmp(padded, "000000000000") == 0) {
            const Text l2{"Invalid Amount", "مبلغ نامعتبر"};
            buytext::box(nullptr, &l2, nullptr, buytext::kError, 2);
            if (Vqgetkey() == 27) return -2;
            continue;
        }
        snprintf(OtherAmountYarane, sizeof OtherAmountYarane, "%s", typed);
        char sum[32] = {0};
        // fnSubsidePurchase clears amountSum at the start, so the first total is added to "0" and
        // becomes the sum.
        AddAmount(amountSum[0] ? amountSum : "0", typed, sum);
        snprintf(amountSum, sizeof amountSum, "%s", sum);
        memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
        // One byte less than the field is copied, so the clearing above leaves a terminator.
        memcpy(_CurrentValue.amount, amountSum, strnlen(amountSum, sizeof _CurrentValue.amount - 1));
        return 0;
    }
}

// ---- the card ----

int fnSubsidePurchase_MagSwipeKeyPressHandler(void *data) {
    if (data && *static_cast<int32_t *>(data) == 27) return FN_Show_App_Idle();
    return 0;
}

// Leads to fnSubsidy_Authorize in one of two ways: a card read on the PIN pad raises the event at
// once, while the terminal's own reader only gets a handler and the authorisation starts with a
// later card event.
int fnSubsidyGetCard(void) {
    memset(Track2, 0, sizeof Track2);
    VqTimerSet(0, 200);
    IsInIdle = 0;
    char t1[100], t2[100], t3[120];
    VqMagRead(t1, t2, t3);
    // All three must hold: the setting, an active PIN pad and a card reader in it. Otherwise the
    // terminal's own reader is used.
    if (cfg()[665] == 1 && pedIsActive && pinpad_hasMsrModule) {
        const std::string l = buytext::pick("Waiting For Swipe Card", " در انتظار کشيدن کارت"), t = buytext::kMessage.str();
        if (fnGetMag_BuyPinPad(nullptr, l.c_str(), nullptr, t.c_str()) == 1) {
            RegisterEvent(EVT_PINPAD_FLOW, fnSubsidy_Authorize, 0);
            return RaiseEvent(EVT_PINPAD_FLOW, Track2);
        }
        VQPP_Idle();
        return 0;
    }
    RegisterEvent(EVT_CARD, fnSubsidy_Authorize, 0);
    std::string title;
    // For a type 2 basket with authorisation byte 2 the title shows a plain message instead of the
    // amount.
    if (currentPurchaseType == 2 && _PosAuth.bytes[476] == 2) {
        title = buytext::kMessage.str();
    } else {
        char formatted[40] = {0};
        FormatAmount(amountSum, formatted);
        title = std::string(formatted) + buytext::pick("IRR", "ريال");
    }
    const std::string l2 = buytext::pick("Swipe Card", "لطفا کارت بکشيد...");
    MSG_Generator(nullptr, l2.c_str(), nullptr, title.c_str(), nullptr, 2);
    RegisterEvent(EVT_KEY, fnSubsidePurchase_MagSwipeKeyPressHandler, 0);
    VqTimerSet(0, 600);
    // A key already waiting when the prompt appears cancels the purchase; it is taken out of the
    // buffer so that the idle screen does not receive it.
    if (VqNoChqkbhit() == 0) {
        VqNoChqGetkey();
        return FN_Show_App_Idle();
    }
    if (VqTimerCheck(0) == 0) return FN_Show_App_Idle();
    return 0;
}

// ---- the flow ----

namespace {

bool shift_closed() {
    const Text l1{"Please open shift", "آن را از منو شيفت"}, l2{"via menu", "شروع فرماييد"},
        title{"Shift is Enable", "شيفت فعال است"};
    return buyflow::shift_closed(l1.str().c_str(), l2.str().c_str(), title.str().c_str());
}

bool confirmed(const std::string &title, const std::string &line) {
    return page_box(title, {line}, first_row(), 0, 0) == 0;
}

}  // namespace

int fnSubsidePurchase_MenuEntry(int parameter) {
    // The type has to be set before the call: started without a code, the flow keeps it, so the
    // goods menu lists the right goods from the beginning.
    currentPurchaseType = parameter;
    return fnSubsidePurchase(nullptr);
}

// Runs the whole purchase, started from the menu without a code or by a scan with one. It loops
// between the basket screens and the empty-basket prompt until the user leaves or the invoice is
// closed and the card step takes over.
int fnSubsidePurchase(const char *code) {
    iCurrentGoodIndex = -1;
    // A purchase started by a scan has no type yet; its first item decides it.
    if (code && code[0]) currentPurchaseType = 0;
    memset(amountSum, 0, sizeof amountSum);
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    if (shift_closed()) return FN_Show_App_Idle();
    int listed = 0;
    while (listed < SUBSIDY_GOODS_CAP && kalaListDB[listed].item.barcode[0]) ++listed;
    // The length of the goods list is kept in its first entry, as in the basket.
    kalaListDB[0].count = listed;
    const int type = currentPurchaseType;
    Subsidy_ResetBasket();
    currentPurchaseType = type;
    IsInIdle = 0;
    VqTimerSet(0, 200);
    // This loop reads the scanner itself, so the barcode event must not handle the same scans.
    UnRegisterEvent(EVT_BARCODE);
    if (code && code[0]) {
        char c[100] = {0};
        snprintf(c, sizeof c, "%s", code);
        fnSubsidy_TryAddItem(c, 0);
        weighed_flush(c);
    }
    if (_terminal_Facility && _terminal_Facility->battery) VqSystemAllowScreenSaver(0);
    bool show = true;
    for (;;) {
        const int had = Subsidy_ItemCount();
        if (show) {
            const int r = fnSubsidyShowMain();
            // Leaving needs a confirmation; when it is declined the loop shows the basket again.
            if (r == -1 || r == -2) {
                if (confirmed(buytext::pick("Cancel Purchase", "انصراف از خريد"), buytext::pick("Do you confirm?", "آيا مطمئن هستيد؟")))
                    return FN_Show_App_Idle();
            } else if (r == 0 && Subsidy_ItemCount() > 0) {
                // The card step follows only when the closing is confirmed and the total was
                // accepted; otherwise the basket returns with its items intact.
                if (confirmed(buytext::kMessage.str(), buytext::pick("Close Factor?", "آيا فاکتور بسته شود؟")) &&
                    fnSubsidePurchase_GetOtherAmount() == 0)
                    return fnSubsidyGetCard();
            }
        }
        // A basket empty before and after the round has its prompt on the screen, so it is not
        // redrawn on each pass. If the last item was just removed, had is above 0 and show stays
        // true, so the next pass draws the prompt.
        if (Subsidy_ItemCount() == 0 && had == 0) show = false;
        // With items present, the list does its own key and scan reading; what follows serves the
        // empty basket only.
        if (Subsidy_ItemCount() > 0) continue;
        if (VqNoChqkbhit() == 0) {
            const int k = VqNoChqGetkey();
            if (k == '0') {
                const int m = fnSubsidePurchase_GoodsMenu();
                // Leaving the goods menu while the basket is empty ends the purchase without a
                // question, as there is nothing to lose.
                if (m == -1 || m == -2) return FN_Show_App_Idle();
                show = true;
            } else if (k == 27) {
                return FN_Show_App_Idle();
            }
        }
        char scanned[100];
        if (read_reader(scanned)) {
            if (scan_code_ok(scanned)) {
                fnSubsidy_TryAddItem(scanned, 0);
                weighed_flush(scanned);
            } else {
                invalid_barcode_box();
            }
            // Set after a rejected code too, because the message box has covered the prompt.
            show = true;
        } else if (!reader_ready()) {
            VqDelayMs(20);
        }
    }
}
