// The menu screen: opens a menu of the store by type, draws the page of its current item (numbered
// lines on keypad terminals, tiles and a soft-key footer on touch terminals) and moves through the
// tree on keys and swipes.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "purchase/balance.h"
#include "purchase/buy.h"
#include "mui/idle.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"

// On touch terminals `_currentPageIndex` selects the page. On keypad terminals the page is worked
// out from the menu's `current` item, and `BeforeHiden` holds the count of hidden items up to and
// including it. `currentPageItemCount` is the page size of the last redraw, which
// `fnChangePageIndex` divides by.
int32_t _currentMenuIndex = 0, _currentPageIndex = 0, currentPageItemCount = 0, BeforeHiden = 0;
int32_t _prevMenuIndex = -1, _FlagedMenuIndex = -1, _currentFooterMenuIndex = 32;
// `byBackToPrevByCancel` is set when a submenu is opened directly, without passing through the
// purchase menu. It makes the next key 27 act as key 8, so the user goes back one menu instead of
// leaving for the idle screen.
uint8_t byBackToPrevByCancel = 0, IsInMenu = 0;
uint8_t StartChangeMenu = 0, StartChangeMenu1 = 0;

namespace {

constexpr int kIconCells = 24;

bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool english() { return _TerminalLanguage != 0; }

MenuHeader &cur() { return _menus[_currentMenuIndex]; }

void trace_names() {
    static bool named = false;
    if (named) return;
    named = true;
    UiTraceName(reinterpret_cast<const void *>(&Menu_KeyPressHandler), "Menu_KeyPressHandler");
    UiTraceName(reinterpret_cast<const void *>(&Menu_GestureHandler), "Menu_GestureHandler");
}

// Items a page of the current menu shows.
int page_size() {
    // The first item's tile kind decides for the whole menu, even if that item is hidden. The
    // result is at least 1 because callers divide and take remainders by it.
    const MenuHeader &m = cur();
    int s;
    if (!touch())
        s = Display_Size_Types.menuRowsPerPage;
    else if (m.items && m.count > 0 && m.items[0].tile && m.items[0].tile->kind == 1)
        s = Display_Size_Types.iconTilesPerPage;
    else
        s = Display_Size_Types.textTilesPerPage;
    return s > 0 ? s : 1;
}

// Returns -1 when the menu has no items or none is visible; callers then leave `current` as it
// was.
int first_visible(const MenuHeader &m) {
    if (!m.items) return -1;
    for (int i = 0; i < m.count; ++i)
        if (m.items[i].visible == 1) return i;
    return -1;
}

// The visible item of rank r, or -1.
int visible_of_rank(const MenuHeader &m, int r) {
    // The rank counts down on visible items alone, since the `&&` skips `r--` for hidden ones.
    // With visibility 1,0,1,1, rank 2 gives index 3.
    for (int i = 0; m.items && i < m.count; ++i)
        if (m.items[i].visible == 1 && r-- == 0) return i;
    return -1;
}

// The card-prefix condition "1LL<prefix>PP": the L characters of Track2 from position P (from 1)
// equal the prefix. A position past the end of the track hides the item.
bool prefix_condition_holds(const char *c) {
    // For example "104621901" has length 04, prefix 6219 and position 01, so it holds when Track2
    // starts with 6219. The condition must be at least 3 + 4 + 2 = 9 characters long here; a
    // shorter one counts as not met.
    size_t clen = strnlen(c, 33);
    if (clen < 3) return false;
    int l = (c[1] - '0') * 10 + (c[2] - '0');
    if (l < 0 || static_cast<size_t>(3 + l + 2) > clen) return false;
    const char *prefix = c + 3;
    int p = (c[3 + l] - '0') * 10 + (c[4 + l] - '0');
    size_t tlen = strnlen(Track2, sizeof Track2);
    if (p < 1 || static_cast<size_t>(p - 1 + l) > tlen) return false;
    return memcmp(Track2 + p - 1, prefix, static_cast<size_t>(l)) == 0;
}

// The sort moves items within the array, so an index into menu 24 taken before this call may point
// at another item afterwards.
void sort_purchase_menu() {
    MenuHeader &m = _menus[24];
    if (m.items && m.count > 1)
        qsort(m.items, static_cast<size_t>(m.count), sizeof(MenuItem), VqMenueCompareOutPutRssi);
}

// The purchase main menu's card work: prefix conditions and the segment-card menus.
void prepare_purchase_menu() {
    // This is the menu being opened, which is 25 or 26 when it was reached directly; the calls
    // below name menu 24 explicitly.
    MenuHeader &m = cur();
    for (int i = 0; m.items && i < m.count; ++i)
        if (m.items[i].condition[0] == '1') m.items[i].visible = prefix_condition_holds(m.items[i].condition) ? 1 : 0;
    // Menus 36 and 37 are rebuilt from the card now in Track2, so the entries for the previous
    // card are dropped before the loop adds new ones.
    RemoveMenueIdx(36);
    RemoveMenueIdx(37);
    // Switched off first and on again in the loop once a record matches, so a card without a
    // matching segment does not keep the state of the previous one.
    HideShowMenu(24, 13, 0);
    sort_purchase_menu();
    static char *const segment_icons[4] = {MENU_ICON_Buy_MENU_Segment_Item_1, MENU_ICON_Buy_MENU_Segment_Item_2,
                                           MENU_ICON_Buy_MENU_Segment_Item_3, MENU_ICON_Buy_MENU_Segment_Item_4};
    int matched = 0;
    // The record count is clamped to 0..BUYTYPE_CAP before it bounds the loop.
    int n = BuyTypeCount < 0 ? 0 : (BuyTypeCount > BUYTYPE_CAP ? BUYTYPE_CAP : BuyTypeCount);
    for (int i = 0; i < n; ++i) {
        const BuyTypeRecord &b = BuyTypes[i];
        // The test does not depend on the record, so a card with another prefix ends the loop at
        // once and adds nothing to menus 36 and 37.
        if (strncmp(Track2, "621986", 6) != 0) break;
        // The segment is compared with the digits after the first six. An empty segment has length
        // 0 and so matches any card that passed the prefix test.
        size_t plen = strnlen(b.cardSegment, sizeof b.cardSegment);
        if (strnlen(Track2 + 6, sizeof Track2 - 6) < plen || strncmp(Track2 + 6, b.cardSegment, plen) != 0) continue;
        // Icons follow the count of matches, not the record index, so neighbouring entries differ
        // even when records are skipped; the fifth match starts again with the first icon.
        const char *icon = segment_icons[matched % 4];
        ++matched;
        // The precision limits the read to the field's size, so a title that fills its field
        // without a terminator is still copied correctly.
        char title[sizeof b.title + 1];
        snprintf(title, sizeof title, "%.*s", static_cast<int>(sizeof b.title), b.title);
        MenuItem item;
        // Each menu owns its tile: dropping one menu frees only its own.
        Make_MenuItem(&item, title, fnBuy, i, 18, static_cast<int16_t>(i), 1, "0",
                      Make_Tile(icon, &tkm_MENU_12Item[i % kIconCells], 1, 0, 0));
        FillMenu(_menus, item, 36);
        Make_MenuItem(&item, title, fnBBalance, i, 19, static_cast<int16_t>(i), 1, "0",
                      Make_Tile(icon, &tkm_MENU_12Item[i % kIconCells], 1, 0, 0));
        FillMenu(_menus, item, 37);
        HideShowMenu(24, 13, 1);
    }
}

void no_permission() {
    if (english())
        MSG_Generator("No permission for", "purchase or balance", "inquiry in terminal", "Message", MSG_CALLBACK_MARKER, 0);
    else
        MSG_Generator("\xce\xd1\xed\xcf \xed\xc7 \xe3\xe6\xcc\xe6\xcf\xed", "\xc8\xd1\xc7\xed \xc7\xed\xe4 \x81\xc7\xed\xc7\xe4\xe5 ",
                      "\xdd\xda\xc7\xe1 \xe4\xe3\xed \xc8\xc7\xd4\xcf", "\x81\xed\xdb\xc7\xe3", MSG_CALLBACK_MARKER, 0);
    // The message stays until timer 0 runs out or a key is pressed. The key is read here so that
    // it is not left waiting for the next screen.
    VqTimerSet(0, 50);
    while (VqTimerCheck(0) != 0) {
        if (VqNoChqkbhit() == 0) {
            VqNoChqGetkey();
            break;
        }
        usleep(20000);
    }
    VqTimerSet(0, 200);
    FN_Show_App_Idle();
}

// Types with no case of their own open menu 11.
int menu_of_type(int type) {
    switch (type) {
        case 0: return 24;
        case 1: return 0;
        case 2: return 30;
        case 3: return 26;
        case 4: return 25;
        case 5: return 27;
        case 18: return 32;
        case 19: return 31;
        case 1001: return 40;
        case 1002: return 44;
        case 1003: return 52;
        case 1004: return 10;
        case 1005: return 54;
        case 1006: return 5;
        default: return 11;
    }
}

// Makes the menu current from its first visible item, entered from the parent, and draws it.
void enter_menu(int menu, int parent) {
    // `parent` becomes the menu's `previous`, which is where the back key leads. A menu without
    // visible items keeps its old `current`.
    if (menu < 0 || menu >= MENU_COUNT) return;
    _currentMenuIndex = menu;
    MenuHeader &m = cur();
    m.previous = parent;
    int f = first_visible(m);
    if (f >= 0) m.current = f;
    _Refresh_Menu();
}

// An item's `parameter` has two meanings: the argument of its handler if it has one, otherwise the
// index of the submenu to open.
void choose(int index, bool digit) {
    MenuHeader &m = cur();
    if (!m.items || index < 0 || index >= m.count) return;
    MenuItem &it = m.items[index];
    if (it.handler) {
        if (touch()) Vq_HideWindow(0);
        // Cleared before the handler runs, because a handler that opens a menu through
        // `Menu_DrawMenu` sets it to 1 again.
        IsInMenu = 0;
        it.handler(it.parameter);
        return;
    }
    // An item that names no menu (a service without an entry of its own) does nothing.
    if (it.parameter < 0 || it.parameter >= MENU_COUNT) return;
    _prevMenuIndex = _currentMenuIndex;
    // A negative tag other than MENU_NO_TAG is recorded when the item is confirmed with key 13 or
    // 7, but not when it is picked by digit.
    if (it.tag != 0 && it.tag != MENU_NO_TAG && (!digit || it.tag > 0)) _FlagedMenuIndex = it.tag;
    enter_menu(it.parameter, _prevMenuIndex);
}

// Tells the connected register that the operation is cancelled, in the way its protocol needs.
// Protocols 2 and 3 stay silent while RS232 is blocked; protocol 4 needs operation state 255 and
// protocol 5 needs transaction origin 4.
void cancel_register() {
    const TerminalConfig &c = *_TermConfig;
    bool blocked = is_block_RS232.load() != 0;
    if (c.PcPosProtocol == 2 && !blocked) {
        if (c.PcPosMedium == 1)
            VqLAN_Send_EOT();
        else
            Send_EOT();
    } else if (c.PcPosProtocol == 3 && !blocked) {
        Send_EOT_Gralvenor();
    } else if ((c.PcPosProtocol == 4 && SSP1126Operation.load() == 255) ||
               (c.PcPosProtocol == 5 && vq_TransactionType.origin == 4)) {
        SSP1126_CancelOp(-6);
    }
}

}  // namespace

int findCurrentMenuVisibleItemCount(void) {
    const MenuHeader &m = cur();
    int n = 0;
    for (int i = 0; m.items && i < m.count; ++i) n += m.items[i].visible == 1;
    return n;
}

// Steps forward for direction 1 and back otherwise, wrapping at both ends. With 4 items a page, 10
// visible items give last page 2 and 8 give last page 1. The return value is the plain quotient, 2
// in both cases, so it is not a page count.
int fnChangePageIndex(int visibleCount, int direction) {
    int s = currentPageItemCount > 0 ? currentPageItemCount : 1;
    int last = visibleCount % s ? visibleCount / s : visibleCount / s - 1;
    if (last < 0) last = 0;
    if (direction == 1)
        _currentPageIndex = _currentPageIndex >= last ? 0 : _currentPageIndex + 1;
    else
        _currentPageIndex = _currentPageIndex <= 0 ? last : _currentPageIndex - 1;
    return visibleCount / s;
}

// `index` is the position in the item array, `row` the place on the page among visible items, and
// `numberBase` the zero-based number passed on for the label.
void _drawMenuItem(int index, int row, int numberBase) {
    _PaymentServiceID = -1;
    MenuHeader &m = cur();
    if (!m.items || index < 0 || index >= m.count) return;
    MenuItem &it = m.items[index];
    int s = page_size();
    int r = row % s;
    char text[21];
    memset(text, ' ', 20);
    text[20] = 0;
    AddIndexToMenuItemText(numberBase, Display_Size_Types.menuRowsPerPage, it.title, text, 20);
    if (touch()) {
        if (!it.tile) return;
        if (it.tile->kind == 1)
            it.tile->geometry = &tkm_MENU_12Item[(Display_Size_Types.iconTilesPerPage * _currentPageIndex + row) % kIconCells];
        else
            it.tile->geometry = &tkm_MENU_9ItemNoIcon[r % 9];
        UiTrace("tile", static_cast<int>(it.tile->geometry - (it.tile->kind == 1 ? tkm_MENU_12Item : tkm_MENU_9ItemNoIcon)),
                it.tile->kind, text);
        drawTile(it.tile, 1, text, 0, 1, 3);
        return;
    }
    unsigned char scheme = index == m.current ? SCHEME_HIGHLIGHT : SCHEME_NORMAL;
    UiTrace("row", 2 * r, scheme, text);
    VqScrPrint(0, static_cast<unsigned char>(2 * r), scheme, text);
}

void _Refresh_Menu(void) {
    BeforeHiden = 0;
    // A menu without items is not drawn: the current index falls back to 0 and the screen is left
    // as it was.
    if (_currentMenuIndex < 0 || _currentMenuIndex >= MENU_COUNT || !cur().items) {
        _currentMenuIndex = 0;
        return;
    }
    MenuHeader &m = cur();
    int s = page_size();
    currentPageItemCount = s;
    int b = 0, page = 0;
    if (touch()) {
        Vq_CleareTileItemsHide();
        Vq_HideWindow(1);
        Vq_UI_CreateNewWindow(0);
        int visible = findCurrentMenuVisibleItemCount();
        // Starts past the end, so a page index beyond the last visible item draws no tiles. With 6
        // tiles a page, page 1 starts at the visible item of rank 6.
        b = m.count;
        for (int i = 0, rank = 0; i < m.count; ++i) {
            if (m.items[i].visible != 1) continue;
            if (rank++ >= _currentPageIndex * s) {
                b = i;
                break;
            }
        }
        // Footer type 2 is used when the items need more than one page, type 3 when they fit on
        // one.
        Menu_DrawFooterMenu(visible > s ? 2 : 3);
        VqScrShowMerchantNameFooter();
    } else {
        for (int i = 0; i < m.count && i <= m.current; ++i) BeforeHiden += m.items[i].visible != 1;
        // This is the current item's rank among visible ones. With visibility 1,0,1,1 and current
        // 3, one item is hidden and the rank is 2; at 2 rows a page that is page 1, row 0. It
        // would be -1 if everything up to the current item were hidden, hence the clamp.
        int p = m.current - BeforeHiden;
        if (p < 0) p = 0;
        page = p / s;
        int row = p % s;
        int counted = 0;
        b = 0;
        // Walks back from the current item until `row` + 1 visible items are counted, which finds
        // the first item of the page. Index 0 is not tested because `b` already defaults to it.
        for (int i = m.current; i >= 1; --i) {
            counted += m.items[i].visible == 1;
            if (counted == row + 1) {
                b = i;
                break;
            }
        }
        VqScrClr();
    }
    VqScrSetIcon(7, 1);
    VqScrSetIcon(8, 1);
    for (int i = b, row = 0; i < m.count && row < s; ++i) {
        if (m.items[i].visible != 1) continue;
        // On keypad terminals numbering continues across pages; on touch `page` stays 0, so it
        // restarts on each page.
        _drawMenuItem(i, row, row + page * s);
        ++row;
    }
}

// Opens a menu from scratch: card-dependent items are settled first, then the sort, then the
// choice of the first visible item, and the drawing last. Moving back with a key skips this and
// only redraws.
int Menu_DrawMenu(int type) {
    trace_names();
    UiTrace("Menu_DrawMenu", type, 0, "");
    IsInMenu = 1;
    _currentPageIndex = 0;
    UnRegisterEvent(EVT_CARD);
    vq_TransactionType.origin = 0;
    _currentMenuIndex = menu_of_type(type);
    // These two submenus can be opened without passing through menu 24, so their way back is set
    // here.
    if (type == 3 || type == 4) cur().previous = 24;
    // When menu 25 or 26 is opened directly, the back key later redraws menu 24 without preparing
    // it, so its card work is done now.
    if (_currentMenuIndex == 24 || (byBackToPrevByCancel == 1 && (_currentMenuIndex == 26 || _currentMenuIndex == 25))) {
        prepare_purchase_menu();
    } else if (_currentMenuIndex == 27 && findCurrentMenuVisibleItemCount() == 0) {
        no_permission();
        // Returns before the key handler is registered, as `no_permission` has already switched to
        // the idle screen.
        return 0;
    }
    sort_purchase_menu();
    // Taken after the sort, since sorting can change which index is the first visible one.
    int f = first_visible(cur());
    if (f >= 0) cur().current = f;
    RegisterEvent(EVT_KEY, Menu_KeyPressHandler, 0);
    if (model() == 4) RegisterEvent(EVT_GESTURE, Menu_GestureHandler, 0);
    if (!touch()) VqScrClr();
    _Refresh_Menu();
    return 0;
}

// `data` points to a 32-bit key code. Keys 5 and 6 move the highlight, 13 and 7 confirm, 8 and 22
// go back, 27 leaves for idle, and 3 and 4 turn the page.
int Menu_KeyPressHandler(void *data) {
    if (!data) return 0;
    int key = *static_cast<int32_t *>(data);
    int s = page_size();
    // The remapped key clears the flag just below, so this works once; a second key 27 leaves the
    // menu. Moving the highlight does not use the flag up.
    if (key == 27 && byBackToPrevByCancel == 1) key = 8;
    if ((key >= '1' && key <= '9') || key == 13 || key == 7 || key == 27 || key == 8 || key == 3 || key == 4)
        byBackToPrevByCancel = 0;
    MenuHeader &m = cur();
    int count = m.items ? m.count : 0;
    // A mapped code of 0 means no extra key is assigned, so it is excluded from the comparison.
    if (key == 6 || (VQKEYDOWN_mapped && key == VQKEYDOWN_mapped)) {
        if (count <= 0) return 0;
        int c = (m.current + 1) % count;
        // At most `count` steps are taken, so the search ends even if every item is hidden.
        for (int step = 0; step < count && m.items[c].visible != 1; ++step) c = (c + 1) % count;
        m.current = c;
        _Refresh_Menu();
        return 0;
    }
    if (key == 5 || (VQKEYUP_mapped && key == VQKEYUP_mapped)) {
        if (count <= 0) return 0;
        // Adding `count` keeps the remainder from going negative: from item 0 of 5 this gives 4.
        int c = (m.current - 1 + count) % count;
        for (int step = 0; step < count && m.items[c].visible != 1; ++step) c = (c - 1 + count) % count;
        m.current = c;
        _Refresh_Menu();
        return 0;
    }
    if (key >= '1' && key <= '9') {
        int d = key - '0';
        // Digits count within the shown page, so with 4 items a page the key '5' does nothing.
        if (d - 1 >= s || count <= 0) return 0;
        int page;
        if (touch()) {
            page = _currentPageIndex;
        } else {
            // Finds the page that `_Refresh_Menu` shows. With 4 rows and 5 visible items before
            // the current one, the page is 1 and key '2' picks rank 5.
            int before = 0;
            for (int i = 0; i < m.current && i < count; ++i) before += m.items[i].visible == 1;
            page = before / s;
        }
        int chosen = visible_of_rank(m, page * s + d - 1);
        if (chosen < 0) return 0;
        m.current = chosen;
        // On touch the page is reset so that a submenu opens on its first page; on keypad the
        // redraw lets the user see the chosen line highlighted during the pause.
        if (touch())
            _currentPageIndex = 0;
        else
            _Refresh_Menu();
        usleep(200000);
        choose(chosen, true);
        if (touch()) _currentPageIndex = 0;
        return 0;
    }
    if (key == 13 || key == 7) {
        if (m.current < 0) return 0;
        choose(m.current, false);
        return 0;
    }
    if (key == 27) {
        _currentPageIndex = 0;
        cancel_register();
        FN_Show_App_Idle();
        return 0;
    }
    if (key == 22 || key == 8) {
        _currentPageIndex = 0;
        // A menu without a valid parent goes to the idle screen; otherwise the parent reappears
        // with the item that was current in it.
        if (m.previous < 0 || m.previous >= MENU_COUNT) {
            FN_Show_App_Idle();
        } else {
            _currentMenuIndex = m.previous;
            _Refresh_Menu();
        }
        return 0;
    }
    if (key == 3 || key == 4) {
        fnChangePageIndex(findCurrentMenuVisibleItemCount(), key == 4 ? 1 : 0);
        _Refresh_Menu();
    }
    return 0;
}

int Menu_GestureHandler(void *data) {
    if (!data) return 0;
    GestureRecord g;
    // The record is copied out, so `data` need not be aligned for a GestureRecord.
    memcpy(&g, data, sizeof g);
    int w = Display_Size_Types.screenWidth / 3;
    // A swipe must be longer than a third of the screen width, for example more than 106 on a
    // width of 320. Kind 1 turns to the next page and kind 0 to the previous one.
    if ((g.kind == 0 || g.kind == 1) && g.length > static_cast<float>(w)) {
        fnChangePageIndex(findCurrentMenuVisibleItemCount(), g.kind);
        _Refresh_Menu();
    }
    return 0;
}

// Types 1, 2 and 3 select menus 32, 33 and 34; another value redraws the footer that was last in
// use.
void Menu_DrawFooterMenu(int type) {
    if (type == 1)
        _currentFooterMenuIndex = 32;
    else if (type == 2)
        _currentFooterMenuIndex = 33;
    else if (type == 3)
        _currentFooterMenuIndex = 34;
    _menus[_currentFooterMenuIndex].current = 0;
    _Refresh_FooterMenu();
}

void _Refresh_FooterMenu(void) {
    const MenuHeader &m = _menus[_currentFooterMenuIndex];
    // The background strip is painted before the tiles, which would otherwise be covered by it.
    // Menu 32 gets no strip.
    if (_currentFooterMenuIndex == 33 || _currentFooterMenuIndex == 34)
        VqScrShowBgColor(0, 0xFF101542u, 0, 0, model() == 4 ? 64 : 32);
    for (int i = 0; m.items && i < m.count; ++i) _drawFooterMenuItem(i);
}

void _drawFooterMenuItem(int index) {
    const MenuHeader &m = _menus[_currentFooterMenuIndex];
    if (!m.items || index < 0 || index >= m.count) return;
    MenuTile *t = m.items[index].tile;
    if (_currentFooterMenuIndex == 32)
        drawTile(t, 0, "", 2, 1, 3);
    else
        drawTile(t, index == 2 ? 80 : 1, "", 0, 1, 3);
}

int fnMenu_Services(void) {
    UiTrace("fnMenu_Services", 0, 0, "");
    COMMS_Disconnect();
    VqTimerSet(0, 200);
    return Menu_DrawMenu(1);
}

int fnMenu_TilePower(void) {
    UiTrace("fnMenu_TilePower", 0, 0, "");
    COMMS_Disconnect();
    VqTimerSet(0, 200);
    return Menu_DrawMenu(19);
}

// Opens the purchase screen, or goes straight to the function chosen by `quickAccess`. A shortcut
// whose permission is missing falls back to the full purchase menu.
int fnMenu_BuyPinPad(void *) {
    UiTrace("fnMenu_BuyPinPad", 0, 0, "");
    StartChangeMenu = 0;
    StartChangeMenu1 = 0;
    // Wiped so that digits of an earlier card do not decide which items `prepare_purchase_menu`
    // shows.
    memset(Track2, 0, sizeof Track2);
    COMMS_Disconnect();
    VqTimerSet(0, 200);
    CalltoCenter();
    UnRegisterEvent(EVT_PINPAD_POLL);
    // A permission is granted by the character '1', not by the number 1.
    auto allowed = [](int byte) { return _PosAuth.bytes[byte] == '1'; };
    switch (_TermConfig->quickAccess) {
    case 1:
        if (!allowed(227)) break;
        return fnBuy(-3);
    case 2:
        // Any one of these three permissions is enough to open the submenu.
        if (!allowed(229) && !allowed(238) && !allowed(237)) break;
        byBackToPrevByCancel = 1;
        return Menu_DrawMenu(3);
    case 3:
        if (!allowed(230)) break;
        if (_TermConfig->switchProfile == 2) return fnPayBill(-1);
        // Must be set before `Menu_DrawMenu`, which reads it to decide whether menu 24 has to be
        // prepared for the way back.
        byBackToPrevByCancel = 1;
        return Menu_DrawMenu(4);
    default:
        break;
    }
    return Menu_DrawMenu(0);
}
