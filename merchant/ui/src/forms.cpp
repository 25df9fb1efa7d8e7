// The asynchronous form engine: text forms and the choice, list, menu and edit-menu forms
// (mui/forms.h).
#include "mui/forms.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/conv.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mcore/validate.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "ecr/tlv.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "uiinternal.h"
#include "uitexts.h"

// One form is open at a time, and its whole state lives in these globals. An opening function
// stores the type, limits and callback, draws the form and registers Frm_KeyPressHandler for keys;
// from then on each key changes the state and redraws. Enter normally closes the form through
// Frm_End and only then calls the callback, so the callback may open the next form. Cancel answers
// a waiting register and goes to the menu or idle screen. Text forms edit _data, while choice
// forms move _typeCount and _MenuIndex over the items and mark them in SelectionIdx.
std::atomic<int32_t> _formType{0};
// Takes the result as text, including the comma list of the multiple choice; _callback_Type takes
// a number.
FrmTextCallback _callback = nullptr;
FrmTypeCallback _callback_Type = nullptr;
// The choice forms reuse these: _minLen is the number of pages (of items in type 5), _typeCount
// the current page or item, and _MenuIndex the row on the page.
int _minLen, _maxLen, _datalen, _typeCount, _MenuIndex = -1;
// _typeValue is the value of the item a type 5 form shows; it is set when the item is drawn and
// returned on Enter.
int16_t _typeValue, AplahStep;
char _data[60];
char output[50];
// The text callback gets a pointer to this buffer, and later keys and forms overwrite it, so a
// callback must copy what it wants to keep.
char __temp[FRM_TEMP_SIZE];
char mtemp[50];
char _out_Title[50], _in_Title[50], _in_Title2[50], _footerMessage[50];
int _count = 0, _minCount = 0, _maxCount = 0;
// Points to the caller's own array, which must stay alive as long as a list or one-at-a-time form
// is open.
OptionItem *_currentType = nullptr;
// The menus work on this copy, so the caller's array may go; the title texts are still the
// caller's.
OptionItem _currentType2[FRM_MAX_ITEMS];
// One flag per item, indexed over the whole list and not per page.
uint8_t SelectionIdx[FRM_MAX_ITEMS];
// The edit menu's actions carry fixed values: 200 for the add row, 220 for confirm and 400 for
// remove.
OptionItem i_action1Item, i_action2Item, i_action3Item;
MenuTile i_ST_TILE4[4];
// RegisterEvent accepts this value and ignores it, so closing a form does not bring back an
// earlier handler.
uintptr_t _prevHandler = 0;

namespace {

// Type 20 means the second-PIN text form when Frm_GetTxt opened it, else the single selection.
bool g_pin2_text = false;

bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
bool english() { return _TerminalLanguage == 1; }
bool is_pin_form(int t) { return t == 12 || (t == 20 && g_pin2_text); }
// A mapping of 0 means no mapped key, so it must not match key 0.
bool is_up(int k) { return k == 5 || (VQKEYUP_mapped && k == VQKEYUP_mapped); }
bool is_down(int k) { return k == 6 || (VQKEYDOWN_mapped && k == VQKEYDOWN_mapped); }

void copy_text(char *dst, size_t n, const char *src) {
    if (!src) src = "";
    // Cuts the text to n - 1 characters so the terminator fits; n must be at least 1. A null
    // source gives an empty text.
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = 0;
}

void register_handler() {
    // Named first, because RegisterEvent looks the name up for its trace record.
    UiTraceName(reinterpret_cast<const void *>(&Frm_KeyPressHandler), "Frm_KeyPressHandler");
    RegisterEvent(EVT_KEY, Frm_KeyPressHandler, _prevHandler);
}

// Wipes the texts a hidden or PIN form held.
void scrub_secret() {
    // explicit_bzero is used because the compiler may drop a plain memset whose result is not read
    // again.
    explicit_bzero(_data, sizeof _data);
    explicit_bzero(output, sizeof output);
    explicit_bzero(__temp, sizeof __temp);
    _datalen = 0;
}

// The PIN line with one bullet per digit.
const char *pin_line(int type) {
    const bool pin2 = type == 20;
    const char *base = pin2 ? (english() ? "PIN2:    ------------" : FA_PIN2_LINE)
                            : (english() ? "Card PIN:    ----" : FA_CARD_PIN_LINE);
    // Width is the whole line and first the column of its first dash: "Card PIN:" and four spaces
    // make 13, four dashes more make 17. Both languages' lines must keep this layout.
    const int width = pin2 ? 21 : 17, first = pin2 ? 9 : 13;
    memset(output, 0, sizeof output);
    memcpy(output, base, static_cast<size_t>(width));
    // Two digits of a card PIN turn columns 13 and 14 into bullets; digits beyond the width are
    // not drawn.
    for (int i = 0; i < _datalen && first + i < width; ++i) output[first + i] = '\x95';
    return output;
}

void print_row(int row, int style, const char *text) {
    // Two rows are cleared first, so a shorter text leaves nothing of the longer one before it.
    VqScrClrLine(static_cast<unsigned char>(row), static_cast<unsigned char>(row + 1));
    VqScrPrintCenter(static_cast<unsigned char>(row), static_cast<unsigned char>(style), text);
}

// ---- the alpha key ----
const char *const kCycles[10] = {
    "0!\"#$%&'()*+,-/:;<=>?@[\\]^_{|} ", "1qz.QZ", "2abcABC", "3defDEF", "4ghiGHI",
    "5jklJKL",                            "6mnoMNO", "7prsPRS", "8tuvTUV", "9wxyWXY"};

// The next character of c's cycle; c itself when it belongs to none.
char next_in_cycle(char c) {
    for (const char *cyc : kCycles) {
        // strchr would find the terminator for a 0 character, hence the test of c.
        const char *p = c ? strchr(cyc, c) : nullptr;
        if (!p) continue;
        // 'a' stands at 1 in "2abcABC", so i is 2 and the result 'b'. 'C' stands at 6, i reaches
        // the terminator at 7, and the cycle starts again with '2'.
        size_t i = static_cast<size_t>(p - cyc) + 1;
        if (cyc[i] == 0) {
            AplahStep = 0;
            return cyc[0];
        }
        ++AplahStep;
        return cyc[i];
    }
    return c;
}

// ---- the cancel chain ----
// The configuration's batch number (5 characters, not always terminated).
std::string batch_text() {
    const TerminalConfig *c = _TermConfig;
    return c ? std::string(c->batchNumber, strnlen(c->batchNumber, sizeof c->batchNumber)) : std::string();
}

void cancel_chain() {
    const TerminalConfig *c = _TermConfig;
    int p = c ? c->PcPosProtocol : 0;
    int medium = c ? c->PcPosMedium : 0;
    if (p == 3 && GralvenorBuyType.load() != -1) {
        fn_Send_Auth_Response_Gralvenor("98", "", batch_text().c_str(), "000000");
        // The register has been answered, so the block below must not send a second refusal.
        PcPosResp = 0;
    }
    // 1 means the register still waits for an answer. The order of the cases matters: protocol 2
    // on a medium other than 1 is taken first, which leaves the last case to the LAN.
    if (PcPosResp.load() == 1) {
        std::string batch = batch_text();
        const char *text = batch.c_str();
        if (p == 1)
            VqPortSends(Rs232_Buff, static_cast<uint16_t>(BuildRspTlv(nullptr, 3, Rs232_Buff)));
        else if (p == 2 && medium != 1)
            fn_Send_Auth_Response("98", "000000", text, "000000", "000000000000");
        else if (p == 3)
            fn_Send_Auth_Response_Gralvenor("98", "000000", text, "000000");
        else if (p == 2)
            VqLAN_Send_Auth_Response("98", "000000", text, "000000", "000000000000");
        PcPosResp = 0;
    }
    // The SSP1126 cancel comes after the form is closed, so the form's key handler is no longer
    // active while it runs.
    if ((p == 4 && vq_TransactionType.origin == 3) || (p == 5 && vq_TransactionType.origin == 4)) {
        Frm_End();
        SSP1126_CancelOp(-6);
    }
    if (cancelByCoustomerMenu.load()) {
        // Cleared before the menu is drawn, so the next Cancel goes to idle unless the flag is set
        // again.
        cancelByCoustomerMenu = 0;
        Menu_DrawMenu(0);
    } else {
        Frm_End();
        FN_Show_App_Idle();
    }
}

// ---- choice forms ----
int item_count(const OptionItem *items) { return items ? items[0].count : 0; }
// The fallback of 4 also keeps pages_of from dividing by 0.
int list_page_size() { return Display_Size_Types.listItemsPerPage > 0 ? Display_Size_Types.listItemsPerPage : 4; }
int menu_page_size() { return Display_Size_Types.menuRowsPerPage > 0 ? Display_Size_Types.menuRowsPerPage : 4; }
// Rounds up: 9 items at 4 to a page give (9 + 3) / 4 = 3 pages.
int pages_of(int count, int per) { return count <= 0 ? 0 : (count + per - 1) / per; }
// Keeps the low 16 bits as a signed number, so 0xFFFF becomes -1 and values above 32767 come out
// negative.
int16_t value_of(const OptionItem &i) { return static_cast<int16_t>(i.value & 0xFFFF); }

// The selected values, each in decimal and ",", a negative value as nothing before its ",".
bool selected_values(const OptionItem *items, int n) {
    // Selected values 3, -1 and 12 give "3,,12,". The result tells whether something was selected,
    // since the text alone is cut to the size of __temp.
    std::string out;
    bool any = false;
    for (int i = 0; i < n && i < FRM_MAX_ITEMS; ++i) {
        if (!SelectionIdx[i]) continue;
        any = true;
        int16_t v = value_of(items[i]);
        if (v >= 0) out += std::to_string(v);
        out += ",";
    }
    copy_text(__temp, sizeof __temp, out.c_str());
    return any;
}

int first_selected(int n) {
    for (int i = 0; i < n && i < FRM_MAX_ITEMS; ++i)
        if (SelectionIdx[i]) return i;
    return -1;
}

__attribute__((noinline)) void select_only(int i) {
    memset(SelectionIdx, 0, sizeof SelectionIdx);
    // An index outside the list, such as -1, leaves nothing selected.
    if (i >= 0 && i < FRM_MAX_ITEMS) SelectionIdx[i] = 1;
}

void chooseTypeItem() {
    // Draws the current state for the form's type. The key code relies on it after each move, and
    // each opening function of a choice form ends with it.
    int t = _formType.load();
    if (t == 7 || t == 20) {
        MSG_ListShow(_in_Title, _currentType, SelectionIdx, _typeCount, _minLen);
        if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_NextPrev_OK_Cancel);
    } else if (t == 10 || t == 17) {
        MSG_MenuShow(_in_Title, _footerMessage, _currentType2, SelectionIdx, _typeCount, _minLen);
        if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
    } else if (t == 15 || t == 18) {
        MSG_EditMenuShow(i_action2Item.title ? i_action2Item.title : "", _currentType2, _typeCount, _minLen,
                         _MenuIndex);
        if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
    } else if (_currentType) {
        const OptionItem &it = _currentType[_typeCount];
        copy_text(mtemp, sizeof mtemp, it.title);
        // Enter returns this value, so a type 5 form must be redrawn whenever _typeCount changes.
        _typeValue = value_of(it);
        MSG_Generator(_in_Title, mtemp, "", _out_Title, nullptr, 5);
        if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
    }
}

void open_choice_common(const char *title, const char *prompt, OptionItem *items, int type) {
    _typeCount = 0;
    _datalen = 0;
    _formType = type;
    g_pin2_text = false;
    _currentType = items;
    memset(SelectionIdx, 0, sizeof SelectionIdx);
    VqTurnOffAllGifs();
    copy_text(_in_Title, sizeof _in_Title, prompt);
    copy_text(_out_Title, sizeof _out_Title, title);
    _maxLen = 0;
    if (touch()) {
        // Frm_Init resets the text callback and _minLen on touch models, so callers set these only
        // after this function returns.
        Frm_Init();
        Frm_ClearDisplay();
    }
}

// Steps 7 to 14 of the key handler for the choice forms.
int choice_key(int key) {
    int t = _formType.load();
    if (t == 5) {
        // _minLen holds the item count here; Up on the first item goes to the last and Down on the
        // last to the first.
        int n = _minLen;
        if (is_up(key) || key == 1) _typeCount = _typeCount > 0 ? _typeCount - 1 : n - 1;
        else if (is_down(key) || key == 2) _typeCount = _typeCount + 1 < n ? _typeCount + 1 : 0;
        else return 0;
        chooseTypeItem();
        return 0;
    }
    if (t == 7 || t == 20) {
        int per = list_page_size(), n = item_count(_currentType);
        if (is_up(key) || key == 1) {
            _typeCount = _typeCount > 0 ? _typeCount - 1 : _minLen - 1;
        } else if (is_down(key) || key == 2) {
            _typeCount = _typeCount + 1 < _minLen ? _typeCount + 1 : 0;
        } else if (key >= '1' && key <= '0' + per) {
            // Digits count on the current page: on the second page of 4, key '3' gives 1 * 4 + 2 =
            // 6, the seventh item.
            int i = _typeCount * per + (key - '1');
            if (i >= n || i >= FRM_MAX_ITEMS) return 0;
            if (t == 7) {
                // Type 7 allows several choices and a digit switches its item on or off; type 20
                // keeps one.
                SelectionIdx[i] = SelectionIdx[i] ? 0 : 1;
            } else {
                select_only(i);
            }
        }
        chooseTypeItem();
        return 0;
    }
    if (t == 10 || t == 17) {
        int per = menu_page_size(), n = item_count(_currentType2);
        if (t == 17 && (key == 8 || (key >= '1' && key <= '9'))) {
            // In type 17 the form is not closed before the callback, here or for a digit, so the
            // callback runs with the menu still open.
            if (key == 8) return _callback_Type ? _callback_Type(9) : 0;
            int d = key - '0';
            int i = _typeCount * per + d - 1;
            if (d > per || i >= n) return 0;
            return _callback_Type ? _callback_Type(value_of(_currentType2[i])) : 0;
        }
        if (key >= '0' && key <= '9') {
            if (t == 10) {
                int d = key - '0';
                int i = _typeCount * per + d - 1;
                if (d < 1 || d > per || i >= n) return 0;
                const OptionItem &it = _currentType2[i];
                // Rows without a title or with a negative value cannot be chosen by digit.
                if (!it.title || !it.title[0] || value_of(it) < 0) return 0;
                // Closing does not touch _currentType2, so the item can still be read for the
                // callback.
                Frm_End();
                return _callback_Type ? _callback_Type(value_of(it)) : 0;
            }
            return 0;
        }
        int abs = _typeCount * per + _MenuIndex;
        if (is_up(key)) {
            if (_MenuIndex > 0) {
                --_MenuIndex;
            } else if (_typeCount > 0) {
                --_typeCount;
                _MenuIndex = per - 1;
            } else {
                // Up on the first item goes to the last one: with 10 items at 4 to a page, page 2
                // and row 9 - 8 = 1.
                _typeCount = _minLen - 1;
                _MenuIndex = (n - 1) - _typeCount * per;
            }
        } else if (is_down(key) || key == 2) {
            // The second test catches a last page that is not full, where the final item comes
            // before the last row.
            if (_MenuIndex == per - 1 || abs >= n - 1) {
                _typeCount = _typeCount + 1 < _minLen ? _typeCount + 1 : 0;
                _MenuIndex = 0;
            } else {
                ++_MenuIndex;
            }
        }
        // Alpha (7) changes nothing unless it is the mapped Down key; other keys that get here
        // select the current row and redraw.
        if (!(key == 7 && VQKEYDOWN_mapped != 7)) {
            select_only(_typeCount * per + _MenuIndex);
            chooseTypeItem();
        }
        return 0;
    }
    if (t == 15 || t == 18) {
        int per = menu_page_size(), n = item_count(_currentType2);
        // Rows in use on this page: 6 items at 4 to a page leave 2 on the second. A row number
        // equal to the page size stands for the confirm button below the rows.
        int on_page = n - _typeCount * per;
        if (on_page > per) on_page = per;
        if (is_up(key)) {
            // From the button, Up goes to the last used row; from the first row it goes to the
            // button of the page before.
            if (_MenuIndex == per) _MenuIndex = on_page - 1;
            else if (_MenuIndex == 0) {
                _typeCount = _typeCount > 0 ? _typeCount - 1 : _minLen - 1;
                _MenuIndex = per;
            } else
                --_MenuIndex;
        } else if (is_down(key)) {
            // Down passes the button at the end of each page before it opens the next one.
            if (_MenuIndex == per) {
                _typeCount = _typeCount + 1 < _minLen ? _typeCount + 1 : 0;
                _MenuIndex = 0;
            } else if (_MenuIndex == on_page - 1)
                _MenuIndex = per;
            else
                ++_MenuIndex;
        } else if (key == 1 && touch()) {
            _MenuIndex = per;
            // Confirm leaves the form open; closing it is up to the callback.
            return _callback_Type ? _callback_Type(220) : 0;
        } else if (key == 8) {
            if (_MenuIndex == per) return _callback_Type ? _callback_Type(1000 + value_of(_currentType2[0])) : 0;
            int i = first_selected(n);
            if (i < 0) return 0;
            int16_t v = value_of(_currentType2[i]);
            _MenuIndex = i % per;
            // On the add row, Clear reports 1000 plus its index and the form stays open. On
            // another item the form closes and reports 400 plus the value, so value 12 arrives as
            // 412.
            if (v == 200) return _callback_Type ? _callback_Type(1000 + i) : 0;
            Frm_End();
            return _callback_Type ? _callback_Type(400 + v) : 0;
        } else if (key >= '1' && key <= '9') {
            // Digits number the whole list here, not the page: '7' gives index 6, which at 4 to a
            // page is page 1, row 2.
            int i = key - '1';
            select_only(-1);
            if (i < n && i < FRM_MAX_ITEMS) {
                select_only(i);
                _typeCount = i < per ? 0 : i < 2 * per ? 1 : 2;
                _MenuIndex = i - _typeCount * per;
            }
            // On touch models a digit chooses at once; elsewhere it only moves the mark and Enter
            // confirms.
            if (touch() && i < n) {
                if (_MenuIndex == per) return _callback_Type ? _callback_Type(220) : 0;
                Frm_End();
                return _callback_Type ? _callback_Type(value_of(_currentType2[i])) : 0;
            }
            chooseTypeItem();
            return 0;
        }
        if (!(key == 7 && VQKEYDOWN_mapped != 7)) {
            // On the button no item may stay marked, or the redraw would show two places as
            // current.
            if (_MenuIndex < per) select_only(_typeCount * per + _MenuIndex);
            else memset(SelectionIdx, 0, sizeof SelectionIdx);
            chooseTypeItem();
        }
        return 0;
    }
    return 0;
}

// Step 1 for the choice forms: true when the form type took the Enter.
bool choice_enter(int *result) {
    int t = _formType.load();
    *result = 0;
    if (t == 5) {
        int16_t v = _typeValue;
        Frm_End();
        if (_callback_Type) *result = _callback_Type(v);
        return true;
    }
    if (t == 7 || (t == 20 && !g_pin2_text)) {
        // With nothing selected, Enter is taken but the form stays open.
        if (selected_values(_currentType, item_count(_currentType))) {
            Frm_End();
            if (_callback) *result = _callback(__temp);
        }
        return true;
    }
    if (t == 10 || t == 17) {
        int i = first_selected(item_count(_currentType2));
        if (i >= 0) {
            int16_t v = value_of(_currentType2[i]);
            Frm_End();
            if (_callback_Type) *result = _callback_Type(v);
        }
        return true;
    }
    if (t == 15 || t == 18) {
        // The button is tested before the marks because no item is marked while it is current.
        if (_MenuIndex == menu_page_size()) {
            if (_callback_Type) *result = _callback_Type(220);
            return true;
        }
        int i = first_selected(item_count(_currentType2));
        if (i >= 0) {
            // The value is taken out before the callback runs, as the callback may open another
            // menu that fills _currentType2 anew.
            int16_t v = value_of(_currentType2[i]);
            Frm_End();
            if (_callback_Type) *result = _callback_Type(v);
        }
        return true;
    }
    return false;
}

}  // namespace

void Frm_Init(void) {
    // Leaves _formType, _callback_Type, _data and the marks as they are; the opening functions set
    // those they need.
    _prevHandler = 0;
    _callback = nullptr;
    _datalen = 0;
    _typeCount = 0;
    _minLen = 0;
    _maxLen = 0;
    _typeValue = 0;
}

void Frm_ClearDisplay(void) {
    VqTurnOffAllGifs();
    Vq_CleareTileItemsHide();
    Vq_UI_CreateNewWindow(1);
    Vq_ScrClsBuyNavType(1);
}

void Frm_End(void) {
    // Must run before a callback that may open a form: run afterwards, it would hide the new
    // window, set its type to 0 and take its key handler away.
    Vq_HideWindow(1);
    // Drops keys typed ahead, so they do not fall into the next form.
    Vqkbflush();
    _formType = 0;
    Vqkbmute(0);
    UiTraceName(reinterpret_cast<const void *>(&FN_Show_App_Idle), "FN_Show_App_Idle");
    // Until another form opens, the next key leads to the idle screen.
    RegisterEvent(EVT_KEY, FN_Show_App_Idle, _prevHandler);
}

char *_formatText(char *text, int adding) {
    int t = _formType.load();
    memset(output, 0, sizeof output);
    if (t == 1) {
        // Only the shown text is starred; _data keeps the real characters.
        for (int i = 0; i < _datalen && i < static_cast<int>(sizeof output) - 1; ++i) output[i] = '*';
    } else if (is_pin_form(t)) {
        pin_line(t);
    } else if ((t == 8 && (_datalen == 3 || _datalen == 7 || _datalen == 11)) ||
               (t == 4 && (_datalen == 4 || _datalen == 7)) || (t == 3 && _datalen == 2)) {
        // Adding the fourth digit of a date turns "1403" into "1403/". Clear on "1403/" takes the
        // slash first, arrives here with length 4 and drops one more, giving "140", so one key
        // removes the separator together with the digit before it.
        text[_datalen] = t == 8 ? '.' : t == 4 ? '/' : ':';
        if (adding == 1)
            ++_datalen;
        else
            --_datalen;
        text[_datalen] = 0;
        copy_text(output, sizeof output, text);
    } else if (t == 2) {
        char amount[64] = {};
        // The grouping goes only into the shown text, so the callback gets the plain digits.
        FormatAmount(text, amount);
        copy_text(output, sizeof output, amount);
    } else {
        copy_text(output, sizeof output, text);
    }
    return output;
}

char *Frm_GetTxt(const char *title, const char *prompt, const char *hint, FrmTextCallback callback,
                 int minLen, int maxLen, int type, const char *initial) {
    // Has to come first, as it would clear the callback and limits stored below.
    if (touch()) Frm_Init();
    _callback = callback;
    _formType = type;
    // Tells the two forms of type 20 apart: the key handler treats it as a PIN only when it was
    // opened here.
    g_pin2_text = type == 20;
    _minLen = minLen;
    VqTurnOffAllGifs();
    if (!touch()) {
        VqScrSetIcon(7, 0);
        VqScrSetIcon(8, 0);
    }
    // The setting holds until Frm_End puts it back to 0.
    Vqkbmute(type == 1 || type == 2 || type == 12 || type == 20 ? 1 : 0);
    copy_text(_in_Title, sizeof _in_Title, prompt);
    copy_text(_in_Title2, sizeof _in_Title2, hint);
    copy_text(_out_Title, sizeof _out_Title, title);
    // The text never grows past the buffer.
    if (maxLen > static_cast<int>(sizeof _data) - 1) maxLen = sizeof _data - 1;
    if (maxLen < 0) maxLen = 0;
    _maxLen = maxLen;
    memset(_data, 0, sizeof _data);
    _datalen = 0;
    AplahStep = 0;
    if (initial) {
        // An initial text longer than maxLen is not cut to it; Enter and further digits are then
        // refused until Clear has shortened it.
        copy_text(_data, sizeof _data, initial);
        _datalen = static_cast<int>(strlen(_data));
    }
    if (touch())
        Frm_ClearDisplay();
    else
        VqScrClr();
    if (is_pin_form(type)) {
        VqDisplayGif(3, 1);
        MSG_Show_Title(title, 0);
        if (prompt) VqScrPrintCenter(2, 1, prompt);
        VqScrPrint(0, 4, english() ? 64 : 0, pin_line(type));
        if (hint)
            VqScrPrintCenter(static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 129, hint);
    } else {
        const char *shown = _data;
        char amount[64] = {};
        if (type == 2 && _datalen) {
            FormatAmount(_data, amount);
            shown = amount;
        }
        if (type == 1) shown = _formatText(_data, 1);
        msg_box(prompt, _datalen ? shown : nullptr, hint, title, nullptr, 5, false);
    }
    register_handler();
    if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    int n = _maxLen < static_cast<int>(sizeof mtemp) - 1 ? _maxLen : static_cast<int>(sizeof mtemp) - 1;
    memset(mtemp, 0, sizeof mtemp);
    // The caller gets a string of maxLen spaces, at most 49; the type 5 form also uses this buffer
    // for its item title.
    memset(mtemp, ' ', static_cast<size_t>(n));
    UiTrace("Frm_GetTxt", type, 0, title, prompt, hint);
    return mtemp;
}

int Frm_KeyPressHandler(void *data) {
    int key = data ? *static_cast<int32_t *>(data) : 0;
    // Read once at entry: Frm_End sets _formType to 0, and the wipes after Enter and Cancel still
    // need the type.
    int t = _formType.load();
    const bool choice = t == 5 || t == 7 || (t == 20 && !g_pin2_text) || t == 10 || t == 17 || t == 15 || t == 18;
    const bool pin = is_pin_form(t);

    // 1. Enter.
    if (key == 13) {
        int r = 0;
        if (choice_enter(&r)) return r;
        bool len_ok = _datalen >= _minLen && _datalen <= _maxLen;
        if (!len_ok) return 0;
        // Ten characters are the whole date with its separators: 4 + 1 + 2 + 1 + 2.
        if (t == 4 && !IsVadidInputDate(std::string(_data, 10).c_str())) return 0;
        if (t == 3) {
            // The minutes start at 3 because _formatText put ':' at position 2.
            int h = asc_to_int(_data, 2), m = asc_to_int(_data + 3, 2);
            if (h < 0 || h > 23 || m < 0 || m > 59) return 0;
        }
        if (t == 13 || t == 14) {
            // The count record; the form stays.
            static FrmCountRecord rec;
            // The record is static and filled anew on each Enter, so the callback has to use or
            // copy it before it returns.
            memset(&rec, 0, sizeof rec);
            rec.count = _count;
            memcpy(rec.text, _data, static_cast<size_t>(_datalen));
            FrmTextCallback cb = _callback;
            if (cb) cb(reinterpret_cast<char *>(&rec));
            return 0;
        }
        // With this slot empty, the event poll does not look for SSP1126 messages while the
        // confirmed entry is handled.
        UnRegisterEvent(EVT_SSP1126);
        const TerminalConfig *c = _TermConfig;
        if (pin && c && c->PcPosProtocol == 5 && vq_TransactionType.origin == 4) {
            // Here the window stays up and the key handler stays registered; with type 0 it
            // ignores digits but still acts on Cancel.
            Vqkbflush();
            _formType = 0;
        } else {
            Frm_End();
        }
        // Copied because the callback may open another text form, which clears _data.
        memcpy(__temp, _data, static_cast<size_t>(_datalen));
        __temp[_datalen] = 0;
        FrmTextCallback cb = _callback;
        r = cb ? cb(__temp) : 0;
        // Only after the callback, which reads the secret from __temp.
        if (t == 1 || pin) scrub_secret();
        return r;
    }
    // 2. Clear in the text forms.
    if (key == 8 && !choice && !pin && t != 0 && _datalen > 0) {
        // Shortened first, then formatted with 0, so that a separator now at the end goes too.
        _data[--_datalen] = 0;
        copy_text(__temp, sizeof __temp, _formatText(_data, 0));
        if (t == 14)
            print_row(2, 1, __temp[0] ? __temp : "...");
        else
            print_row(4, 1, __temp);
    }
    // 3. Clear or Up in the PIN forms.
    if ((key == 8 || key == 5) && pin && _datalen > 0) {
        _data[--_datalen] = 0;
        VqScrClrLine(4, 5);
        VqScrPrint(0, 4, 1, pin_line(t));
    }
    // 4. and 5. A digit.
    if (key >= '0' && key <= '9' && !choice && t != 0 && _datalen < _maxLen) {
        AplahStep = 0;
        // _maxLen is at most 59, so the terminator written next still lies inside _data.
        _data[_datalen++] = static_cast<char>(key);
        _data[_datalen] = 0;
        if (pin) {
            VqScrPrint(0, 4, 1, pin_line(t));
        } else {
            // May add a separator after the digit, so _datalen can grow by two for one key.
            copy_text(__temp, sizeof __temp, _formatText(_data, 1));
            print_row(t == 14 ? 2 : 4, 0, __temp);
        }
    }
    // 6. Cancel.
    if (key == 27) {
        cancel_chain();
        if (t == 1 || pin) scrub_secret();
        return 0;
    }
    // 7. to 14. The choice forms.
    if (choice) return choice_key(key);
    // 8. The count of the count form.
    if (t == 14 && (is_up(key) || key == 1 || is_down(key) || key == 2)) {
        // The count stops at its limits instead of wrapping round.
        if ((is_up(key) || key == 1) && _count < _maxCount) ++_count;
        if ((is_down(key) || key == 2) && _count > _minCount) --_count;
        char n[16];
        snprintf(n, sizeof n, "%d", _count);
        print_row(6, 0, n);
        return 0;
    }
    // 15. Alpha.
    if (key == 7 && (t == 6 || t == 13) && _datalen > 0) {
        // Changes the last character in place and leaves the length alone: '2' followed by two
        // Alpha keys becomes 'b'.
        _data[_datalen - 1] = next_in_cycle(_data[_datalen - 1]);
        copy_text(__temp, sizeof __temp, _data);
        print_row(4, 0, __temp);
    }
    // F1 and F2 do nothing in a text form: their control bytes are no text.
    return 0;
}

int Frm_Barcode(const char *title, const char *prompt, const char *hint, FrmTextCallback callback, int minLen,
                int maxLen, int minCount, int maxCount, int type, const char *initial, int count) {
    if (type != 13 && type != 14) return -1;
    if (touch()) {
        Frm_Init();
        display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
    }
    _callback = callback;
    _formType = type;
    _minLen = minLen;
    if (maxLen > static_cast<int>(sizeof _data) - 1) maxLen = sizeof _data - 1;
    _maxLen = maxLen < 0 ? 0 : maxLen;
    copy_text(_in_Title, sizeof _in_Title, prompt);
    copy_text(_in_Title2, sizeof _in_Title2, hint);
    copy_text(_out_Title, sizeof _out_Title, title);
    memset(_data, 0, sizeof _data);
    // Unlike the plain text form, the initial text is cut to maxLen.
    copy_text(_data, static_cast<size_t>(_maxLen) + 1, initial);
    _datalen = static_cast<int>(strlen(_data));
    AplahStep = 0;
    _minCount = minCount < 0 ? 0 : minCount;
    _maxCount = maxCount < 0 ? 0 : maxCount;
    // Crossed limits collapse to the maximum: 5 to 3 becomes 3 to 3, and the count is then held at
    // 3.
    if (_maxCount < _minCount) _minCount = _maxCount;
    _count = count < _minCount ? _minCount : count > _maxCount ? _maxCount : count;
    if (type == 13) {
        if (!touch()) {
            VqScrSetIcon(7, 1);
            VqScrSetIcon(8, 1);
        }
        if (touch())
            Frm_ClearDisplay();
        else
            VqScrClr();
        MSG_Show_Title(title, 0);
        print_row(2, 1, _datalen ? _data : _in_Title);
        print_row(6, 128, "...");
    } else {
        if (touch())
            Frm_ClearDisplay();
        else
            VqScrClr();
        print_row(0, 128, _in_Title);
        print_row(2, 1, _datalen ? _data : "...");
        print_row(4, 128, _in_Title2);
        char n[16];
        snprintf(n, sizeof n, "%d", _count);
        print_row(6, 0, n);
    }
    register_handler();
    const TerminalConfig *c = _TermConfig;
    if (c && rd_le16(c->barcodeScanner) == 1) {
        // The event poll reads the scanner only while this is set.
        IsBarcodeReady = 1;
        VqPortReset(rd_le16(c->barcodePort));
        UiTraceName(reinterpret_cast<const void *>(&Frm_BarcodeRead), "Frm_BarcodeRead");
        RegisterEvent(EVT_BARCODE, Frm_BarcodeRead, _prevHandler);
    }
    UiTrace("Frm_Barcode", type, 0, title ? title : "");
    return 0;
}

int Frm_BarcodeRead(void *data) {
    int t = _formType.load();
    // The scan handler stays registered after the form closes, because Frm_End replaces only the
    // key handler, so scans for another form type are ignored here.
    if (t != 13 && t != 14) return 0;
    AplahStep = 0;
    memset(_data, 0, sizeof _data);
    // A scan replaces the typed text, cut to maxLen, and does not confirm it; Enter is still
    // needed.
    copy_text(_data, static_cast<size_t>(_maxLen) + 1, static_cast<const char *>(data));
    _datalen = static_cast<int>(strlen(_data));
    print_row(t == 14 ? 2 : 4, 0, _data);
    NotificationAction(5);
    return 0;
}

namespace {

// The body shared by the one-at-a-time and list choice forms: the paged types count pages of the
// list and take the callback as the text callback (and, with `paged_choice`, as the choice
// callback too); the others count items and take it as the choice callback.
int open_type_form(const char *what, const char *title, const char *prompt, const char *hint, void *callback,
                   OptionItem *items, int type, bool paged, bool paged_choice) {
    int n = item_count(items);
    // The count comes from the first item and may not pass FRM_MAX_ITEMS, the size of
    // SelectionIdx.
    if (!items || n <= 0 || n > FRM_MAX_ITEMS) return -1;
    open_choice_common(title, prompt, items, type);
    copy_text(_in_Title2, sizeof _in_Title2, hint);  // kept, not drawn
    if (!touch()) {
        VqScrSetIcon(7, 1);
        VqScrSetIcon(8, 1);
    }
    if (paged) {
        // Must follow open_choice_common, which on touch models resets _minLen and _callback.
        _minLen = pages_of(n, list_page_size());
        _callback = reinterpret_cast<FrmTextCallback>(callback);
        if (paged_choice) _callback_Type = reinterpret_cast<FrmTypeCallback>(callback);
    } else {
        _minLen = n;
        _callback_Type = reinterpret_cast<FrmTypeCallback>(callback);
    }
    register_handler();
    UiTrace(what, type, 0, title);
    chooseTypeItem();
    return 0;
}

}  // namespace

int Frm_GetType(const char *title, const char *prompt, void *callback, OptionItem *items, int type) {
    // Types 7 and 20 report their choice as text; the other types report a number.
    return open_type_form("Frm_GetType", title, prompt, nullptr, callback, items, type, type == 7 || type == 20,
                          false);
}

int Frm_GetType2(const char *title, const char *prompt, const char *hint, void *callback, OptionItem *items,
                 int type) {
    return open_type_form("Frm_GetType2", title, prompt, hint, callback, items, type,
                          type == 7 || type == 10 || type == 17, true);
}

int Frm_GetMenu(const char *title, const char *prompt, const char *footer, FrmTypeCallback callback,
                OptionItem *items, int type) {
    int n = item_count(items);
    if (!items || n <= 0 || n > FRM_MAX_ITEMS) return -1;
    open_choice_common(title, prompt, items, type);
    // The first item is marked at the start, so Enter alone chooses it.
    SelectionIdx[0] = 1;
    // A null footer keeps the text of the menu before.
    if (footer) copy_text(_footerMessage, sizeof _footerMessage, footer);
    _MenuIndex = 0;
    _minLen = pages_of(n, menu_page_size());
    _callback_Type = callback;
    memset(_currentType2, 0, sizeof _currentType2);
    for (int i = 0; i < n; ++i) {
        _currentType2[i] = items[i];
        if (type == 17) _currentType2[i].count = n;
    }
    // The drawing and key code read the number of items from the first entry of the copy.
    _currentType2[0].count = n;
    register_handler();
    UiTrace("Frm_GetMenu", type, 0, title);
    chooseTypeItem();
    return 0;
}

int Frm_GetEditMenu(const char *addTitle, const char *confirmTitle, FrmTypeCallback callback, OptionItem *items,
                    int type, int toLastPage, int keepPosition, int row, int page) {
    int n = item_count(items);
    // One place less than the array holds, so the add row always fits; an empty list is allowed.
    if (!items || n < 0 || n > FRM_MAX_ITEMS - 1) return -1;
    // A null title keeps the action of the previous edit menu.
    if (addTitle) i_action1Item = {addTitle, 200, 0, 0};
    if (confirmTitle) i_action2Item = {confirmTitle, 220, 0, 0};
    i_action3Item = {english() ? "Remove " : "\xcd\xd0\xdd ", 400, 0, 0};
    _datalen = 0;
    g_pin2_text = false;
    if (touch()) Frm_ClearDisplay();
    VqTurnOffAllGifs();
    memset(_currentType2, 0, sizeof _currentType2);
    for (int i = 0; i < n; ++i) _currentType2[i] = items[i];
    _formType = type;
    int total = n;
    if (type == 15 && addTitle) {
        // The add row follows the last item, at index n, and counts in the paging.
        _currentType2[n] = i_action1Item;
        total = n + 1;
    }
    for (int i = 0; i < total; ++i) _currentType2[i].count = total;
    int per = menu_page_size();
    memset(SelectionIdx, 0, sizeof SelectionIdx);
    if (keepPosition) {
        int i = page * per + row;
        if (i >= 0 && i < FRM_MAX_ITEMS) SelectionIdx[i] = 1;
    } else if (n < FRM_MAX_ITEMS) {
        // Marks index n, which in type 15 is the add row when there is one.
        SelectionIdx[n] = 1;
    }
    _maxLen = 0;
    // With 6 items and the add row at 4 to a page there are 2 pages, and 6 % 4 = 2 is the add row
    // on the second. Type 18 starts on the confirm button instead.
    _MenuIndex = keepPosition ? row : type == 18 ? per : n % per;
    _minLen = pages_of(total, per);
    // An empty list still has one page, so wrapping back from the first page cannot give page -1.
    if (_minLen < 1) _minLen = 1;
    _typeCount = keepPosition ? page : toLastPage ? _minLen - 1 : 0;
    _callback_Type = callback;
    register_handler();
    if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_UpDown_OK_Cancel);
    UiTrace("Frm_GetEditMenu", type, 0, confirmTitle);
    chooseTypeItem();
    return 0;
}

void fn_frmUp(void) {
    // The tile acts like the key: it passes the mapped code, or 5 without a mapping, to the
    // handler.
    int32_t k = VQKEYUP_mapped ? VQKEYUP_mapped : 5;
    Frm_KeyPressHandler(&k);
}
void fn_frmPrev(void) { fn_frmUp(); }
void fn_frmDown(void) {
    int32_t k = VQKEYDOWN_mapped ? VQKEYDOWN_mapped : 6;
    Frm_KeyPressHandler(&k);
}
void fn_frmNext(void) {
    int32_t k = VQKEYDOWN_mapped ? VQKEYDOWN_mapped : 6;
    // Goes through the event table, so it reaches whichever key handler is registered, not
    // necessarily the form's.
    RaiseEvent(EVT_KEY, &k);
}
void fn_frmok(void) {
    int32_t k = 13;
    Frm_KeyPressHandler(&k);
}
// Shows the idle screen directly and does not take the path of key 27 through cancel_chain.
void fn_frmCancel(void) { FN_Show_App_Idle(); }
