// The merchant's buy list: editor, save and the choice at purchase time (see purchase/buylist.h).
#include "purchase/buylist.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mhost/purchasevars.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/screens.h"
#include "purchase/buy.h"
#include "settings/password.h"
#include "settings/pickers.h"

using buytext::Text;

// Keeps a short list of preset purchase amounts that the merchant edits and the cashier later
// picks from. Editing works on a copy, _lstKey, which fnBuyList refills from BuyListValues after
// the password check. The menu answers to fnBuyList_ManageGoodsList, the amount forms answer to
// their callbacks, and both lead back to show_list. Changes reach the file and BuyListValues only
// in fnBuyList_SaveInFile. At purchase time the saved list alone is read, and the chosen amount
// goes into _CurrentValue before the quantity or PIN step.
BuyListRecord _lstKey[9];
// Index of the last used slot in _lstKey, so the count is _keyIndex + 1 and -1 means an empty
// list.
int _keyIndex = -1;
// The slot the amount callback will write. It must be set before a form opens, because the
// callback receives only the typed text.
int _editIndex = -1;
// Is 1 only while the amount menu of fnBuyList_GetSavedRecords is on the screen.
uint8_t BuyListMenuChooseOption = 0;

namespace {

// Loops over _lstKey run up to this limit, so it must not exceed the 9 slots declared there.
constexpr int kCap = BUYLIST_CAP;
constexpr size_t kAmountMax = 12;

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// Low byte first: the bytes 0x6C 0x01 give 364.
int cfg16(size_t off) { return cfg()[off] | cfg()[off + 1] << 8; }

const Text kItem{"Item", "مبلغ"};
const Text kAttention{"Attention", "توجه"};

OptionItem _valueList[kCap];
// _valueList holds bare pointers into these strings, so they must outlive the menu and change only
// together with it.
std::string g_texts[kCap];

// The amount of a record when it is 1 to 12 characters, else empty (the list ends there).
std::string amount_of(const BuyListRecord &r) {
    const size_t n = strnlen(r.amount, sizeof r.amount);
    return n <= kAmountMax ? std::string(r.amount, n) : std::string();
}

// The saved items in order, up to the first empty or over-long amount.
int saved_count() {
    if (!BuyListValues) return 0;
    // A gap ends the list: an item behind an empty slot is not counted, so the editor has to keep
    // the items contiguous.
    int n = 0;
    while (n < kCap && !amount_of(BuyListValues[n]).empty()) ++n;
    return n;
}

// "Item  1,000" per item of the list, value = index.
void fill_items(const BuyListRecord *recs, int count) {
    // Clears every slot, so that a list shortened from four items to three does not keep a fourth
    // title.
    memset(_valueList, 0, sizeof _valueList);
    for (int i = 0; i < count; ++i) {
        char formatted[40] = {0};
        FormatAmount(amount_of(recs[i]).c_str(), formatted);
        g_texts[i] = kItem.str() + "  " + formatted;
        _valueList[i].title = g_texts[i].c_str();
        _valueList[i].value = i;
        _valueList[i].count = count;
    }
}

int show_list() {
    fill_items(_lstKey, _keyIndex + 1);
    // Static, so the pointers given to the form stay valid after this function returns.
    static std::string add, save;
    add = buytext::pick("Add Item", "مبلغ جديد");
    save = buytext::pick("Save List", "ذخيره");
    // A full list gets no title for adding, which leaves only save, edit and delete.
    if (_keyIndex + 1 >= kCap)
        Frm_GetEditMenu(nullptr, save.c_str(), fnBuyList_ManageGoodsList, _valueList, 18, 0, 0, 0, 0);
    else
        Frm_GetEditMenu(add.c_str(), save.c_str(), fnBuyList_ManageGoodsList, _valueList, 15, 0, 0, 0, 0);
    return 0;
}

std::string item_title(int index) {
    char number[16];
    snprintf(number, sizeof number, "%02d", index + 1);
    return buytext::pick("Item ", "رديف ") + ":" + number;
}

int take_item(int index) {
    cancelByCoustomerMenu = 0;
    BuyListMenuChooseOption = 0;
    PP_Test_PinPad_Module();
    // The copy below writes no terminator. Without the clearing, "5000" over an earlier "120000"
    // would read as "500000".
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    const std::string amount = amount_of(BuyListValues[index]);
    memcpy(_CurrentValue.amount, amount.data(), amount.size());
    if (cfg()[680] == 1 && BuyTypeID == -8) {
        if (cfg()[672] == 7) cancelByCoustomerMenu = 1;
        return fnBuyMulti_GetCount();
    }
    return buyflow::pin_step();
}

}  // namespace

int fnBuyList(int) {
    if (fnCheckPassword(0, buytext::pick("Define Buy List", "تعريف ليست مبالغ").c_str()) != 1) return FN_Show_App_Idle();
    memset(_lstKey, 0, sizeof _lstKey);
    _keyIndex = -1;
    const int n = saved_count();
    for (int i = 0; i < n; ++i) {
        memcpy(_lstKey[i].position, BuyListValues[i].position, sizeof _lstKey[i].position);
        // Twelve characters and the zero after them; saved_count has let through no longer amount.
        memcpy(_lstKey[i].amount, BuyListValues[i].amount, kAmountMax + 1);
        _keyIndex = i;
    }
    _editIndex = _keyIndex;
    return show_list();
}

int fnBuyList_GetAmount(void) {
    char currency[40] = {0};
    GetCurrencyTitle(static_cast<uint16_t>(cfg16(608)), currency);
    Frm_GetTxt(item_title(_editIndex).c_str(), buytext::pick("Enter Amount", "مبلغ را وارد کنيد").c_str(), currency,
               fnBuyList_GetAmount_Callback, 1, static_cast<int>(kAmountMax), 2, nullptr);
    return 0;
}

int fnBuyList_GetAmount_Callback(char *amount) {
    char padded[16] = {0};
    // Null, "", "0" and "000" all pad to twelve zeros, so one comparison turns them all away.
    PadLeft(amount ? amount : "", padded, '0', static_cast<int>(kAmountMax));
    if (strcmp(padded, "000000000000") == 0) {
        const Text l2{"Invalid Amount", "مبلغ نامعتبر"};
        buytext::box(nullptr, &l2, nullptr, buytext::kError, 2);
        if (Vqgetkey() == 27) return FN_Show_App_Idle();
        // _editIndex is unchanged, so the same slot is asked for again.
        return fnBuyList_GetAmount();
    }
    if (_editIndex >= 0 && _editIndex < kCap) {
        BuyListRecord &r = _lstKey[_editIndex];
        memset(r.amount, 0, sizeof r.amount);
        // amount cannot be null here, since null was rejected above as zero.
        memcpy(r.amount, amount, strnlen(amount, kAmountMax));
        wr_le32(r.position, static_cast<uint32_t>(_editIndex));
    }
    return show_list();
}

int fnBuyList_EditAmount(int index) {
    _editIndex = index;
    const std::string initial = amount_of(_lstKey[index]);
    Frm_GetTxt(item_title(index).c_str(), buytext::pick("Edit Amount", "مبلغ را اصلاح نماييد").c_str(), "",
               fnBuyList_EditAmount_Callback, 1, static_cast<int>(kAmountMax), 2, initial.c_str());
    return 0;
}

int fnBuyList_EditAmount_Callback(char *amount) { return fnBuyList_GetAmount_Callback(amount); }

// Codes from the list: 200 adds, 220 saves, 0 to _keyIndex edits that item, and 400 plus an index
// deletes it, so 402 removes the third. Other codes just redraw the list.
int fnBuyList_ManageGoodsList(int code) {
    if (code == 200) {
        if (_keyIndex + 1 >= kCap) return show_list();
        // The slot counts as used before its amount is typed. If it stays empty, the save loop
        // stops at it.
        ++_keyIndex;
        _editIndex = _keyIndex;
        return fnBuyList_GetAmount();
    }
    if (code == 220) {
        uint8_t answer = 0;
        const int r = frm_getOkCancelStatus(buytext::kMessage.str().c_str(),
                                            buytext::pick("Changes Save?", "ذخيره سازي شود؟").c_str(), 0, 60, &answer);
        if (r != 0) return FN_Show_App_Idle();
        fnBuyList_SaveInFile(answer);
        return FN_Show_App_Idle();
    }
    if (code >= 0 && code <= _keyIndex) return fnBuyList_EditAmount(code);
    const int index = code - 400;
    if (index >= 0 && index <= _keyIndex) {
        // Later amounts move one place up; the integers stay where they are.
        for (int i = index; i < _keyIndex; ++i) memcpy(_lstKey[i].amount, _lstKey[i + 1].amount, sizeof _lstKey[i].amount);
        // The shift leaves the last amount twice: deleting the first of 10, 20, 30 gives 20, 30,
        // 30 until this clears the third.
        memset(_lstKey[_keyIndex].amount, 0, sizeof _lstKey[_keyIndex].amount);
        memset(_lstKey[_keyIndex].position, 0, sizeof _lstKey[_keyIndex].position);
        --_keyIndex;
        _editIndex = _keyIndex;
    }
    return show_list();
}

int fnBuyList_SaveInFile(int answer) {
    if (answer != 1) {
        const Text l1{"Cancel Operation", "عمليات لغو شد"};
        buytext::box(&l1, nullptr, nullptr, kAttention, 1);
        return -1;
    }
    BuyListRecord items[kCap];
    memset(items, 0, sizeof items);
    int n = 0;
    while (n < kCap && n <= _keyIndex && !amount_of(_lstKey[n]).empty()) {
        memcpy(items[n].position, _lstKey[n].position, sizeof items[n].position);
        memcpy(items[n].amount, _lstKey[n].amount, sizeof items[n].amount);
        ++n;
    }
    // The file is replaced whole, never deleted first: a cut leaves the old or the new list.
    const int r = n > 0 ? fileMng_UpdateBuyList(items, n) : fileMng_RemoveBuyList();
    if (r < 0 && n > 0) {
        const Text l1{"Error in Operation", "خطا در عمليات"};
        buytext::box(&l1, nullptr, nullptr, kAttention, 1);
        return -1;
    }
    // Full capacity even for a few items, because saved_count may look at each slot up to kCap,
    // and the zeroed rest makes it stop.
    auto *fresh = static_cast<BuyListRecord *>(calloc(kCap, sizeof(BuyListRecord)));
    if (fresh) {
        for (int i = 0; i < n; ++i) {
            memcpy(fresh[i].position, items[i].position, sizeof fresh[i].position);
            memcpy(fresh[i].amount, items[i].amount, sizeof fresh[i].amount);
        }
        // Freed only once the replacement exists. Pointers into the old list are invalid from here
        // on.
        free(BuyListValues);
        BuyListValues = fresh;
        BuyListItemCount = n;
    }
    const Text l1{"Operation Successful", "تغييرات انجام شد"};
    buytext::box(&l1, nullptr, nullptr, kAttention, 1);
    return 0;
}

int fnBuyList_GetSavedRecords(const char *) {
    const int n = saved_count();
    if (n == 0) return FN_Show_App_Idle();
    // A single item is taken at once, without a menu.
    if (n == 1) return take_item(0);
    fill_items(BuyListValues, n);
    OptionList list;
    memset(&list, 0, sizeof list);
    snprintf(list.title, sizeof list.title, "%s", buytext::pick("Amounts", "ليست مبالغ").c_str());
    list.count = static_cast<uint8_t>(n);
    list.items = _valueList;
    BuyListMenuChooseOption = 1;
    const int r = frm_menu_AmountList(&list, 0, 30);
    BuyListMenuChooseOption = 0;
    if (r == -1) {
        byBackToCustomerMenu = 0;
        return FN_Show_App_Idle();
    }
    if (r < 0 || r >= n) {
        // Read before it is cleared, since it decides between the menu and the idle screen.
        const bool back = byBackToCustomerMenu;
        byBackToCustomerMenu = 0;
        return back ? Menu_DrawMenu(0) : FN_Show_App_Idle();
    }
    byBackToCustomerMenu = 0;
    return fnBuyList_GetSavedRecords_CallBack(r);
}

int fnBuyList_GetSavedRecords_CallBack(int index) {
    // The index is checked again because this function can also be called directly.
    if (index < 0 || index >= saved_count()) return FN_Show_App_Idle();
    return take_item(index);
}
