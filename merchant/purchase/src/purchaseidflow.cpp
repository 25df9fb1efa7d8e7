// The purchase-with-id flow: the entry way, the id list, manual entry, the barcode reader and the
// selection that hands over to the purchase (see purchase/purchaseid.h).
#include <string.h>

#include <algorithm>
#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mpinpad/pairing.h"
#include "mhost/purchasevars.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/screens.h"
#include "purchase/buy.h"
#include "purchase/purchaseid.h"

using buytext::Text;

namespace {

constexpr size_t kIdLen = 30;
constexpr size_t kTitleLen = 14;
// The most characters of a scanned text that are read.
constexpr size_t kScanMax = 5000;

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// Joins two configuration bytes, low byte first: 1 then 0 gives 1.
int cfg16(size_t off) { return cfg()[off] | cfg()[off + 1] << 8; }
bool barcode_enabled() { return cfg16(660) == 1; }

const Text kPurchaseWithId{"Purchase With ID", "خريد شناسه دار"};
const Text kIsNotValid{"is not valid", "نامعتبر است"};

void clear_titles() {
    memset(strPurchaseIDTitleFa, 0, sizeof strPurchaseIDTitleFa);
    memset(strPurchaseIDTitleEn, 0, sizeof strPurchaseIDTitleEn);
}

// Leaves the flow: to the customer menu when the purchase came from it (its flags cleared), else
// to the idle screen.
int leave() {
    if (byBackToCustomerMenu) {
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        return Menu_DrawMenu(0);
    }
    return FN_Show_App_Idle();
}

void clear_customer_menu() {
    byBackToCustomerMenu = 0;
    cancelByCoustomerMenu = 0;
}

// 1 when the id needs its amount typed: it has one, but its table record holds none.
bool needs_typed_amount(const char *id) {
    // Without an amount there is nothing to type. For types 1, 2 and 9, one nonzero digit in a
    // matching record is enough to skip the question; a record priced "000" still leads to it.
    if (!PurchaseIdHasAmount(id)) return false;
    if (id[0] != '3') {
        // Types with an amount: the table may still price them.
        for (int i = 0; i < PurchaseIdsCount && i < PURCHASEID_CAP; ++i) {
            const PurchaseIdRecord &r = _PurchaseIdsInfo[i];
            if (strncmp(r.purchaseId, id, sizeof r.purchaseId) != 0) continue;
            const size_t n = strnlen(r.amount, sizeof r.amount);
            for (size_t k = 0; k < n; ++k)
                if (r.amount[k] > '0' && r.amount[k] <= '9') return false;
        }
        return true;
    }
    return false;  // a type-'3' id has an amount only through its table record
}

}  // namespace

int fnBuy_GetPurchaseIdEntryType(void) {
    clear_titles();
    const bool list = PurchaseIdsCount > 0, barcode = barcode_enabled();
    // With no list and no reader only manual entry is left, so no menu is shown.
    if (!list && !barcode) return fnBuy_GetPurchaseIdManually();
    // The titles point into names, so both are static and stay valid after this function returns.
    static OptionItem items[3];
    static std::string names[3];
    memset(items, 0, sizeof items);
    int n = 0;
    auto add = [&n](const Text &t, int value) {
        names[n] = t.str();
        items[n].title = names[n].c_str();
        items[n].value = value;
        ++n;
    };
    if (list) add(Text{"ID List", "ليست شناسه ها"}, 0);
    add(Text{"Manual", "ورود دستي"}, 1);
    if (barcode) add(Text{"Barcode Scan", "اسکن بارکد"}, 2);
    // Each item carries the total, which is known only once the optional entries have been added.
    for (int i = 0; i < n; ++i) items[i].count = n;
    Frm_GetType(buytext::kMessage.str().c_str(), buytext::pick("Entry Type:", "شيوه دريافت شناسه:").c_str(),
                reinterpret_cast<void *>(&fnBuy_GetPurchaseIdEntryType_Callback), items, 5);
    return 0;
}

int fnBuy_GetPurchaseIdEntryType_Callback(int way) {
    // The values match those given to the items above; anything other than 0 or 2 ends in manual
    // entry.
    if (way == 0) return fnBuy_GetPurchaseIdFromList();
    if (way == 2) return fnBuy_GetBarcode();
    return fnBuy_GetPurchaseIdManually();
}

int fnBuy_GetPurchaseIdFromList(void) {
    clear_titles();
    static OptionItem items[PURCHASEID_CAP];
    static std::string names[PURCHASEID_CAP];
    memset(items, 0, sizeof items);
    // The count is limited to the table's capacity, which is also the size of both static arrays;
    // an empty list falls through to manual entry.
    const int n = std::clamp(PurchaseIdsCount, 0, static_cast<int>(PURCHASEID_CAP));
    if (n == 0) return fnBuy_GetPurchaseIdManually();
    for (int i = 0; i < n; ++i) {
        const PurchaseIdRecord &r = _PurchaseIdsInfo[i];
        const char *t = buytext::english() ? r.dateTime2 : r.dateTime1;
        // At most 14 characters are taken, from dateTime2 in English and from dateTime1 otherwise.
        names[i].assign(t, strnlen(t, kTitleLen));
        items[i].title = names[i].c_str();
        // Values start past the back key's 9, so the tenth record is not taken for it.
        items[i].value = i + kPurchaseIdListValueBase;
        items[i].count = n;
    }
    Frm_GetMenu(buytext::pick("Purchase ID", "شناسه ها").c_str(), nullptr, nullptr, fnBuy_GetPurchaseIdFromList_CallBack,
                items, 17);
    return 0;
}

int fnBuy_GetPurchaseIdFromList_CallBack(int value) {
    const int index = value - kPurchaseIdListValueBase;
    // The index is checked at both ends before the table is read, against the count and the
    // capacity. The back value leaves for the idle screen as well.
    if (value == kPurchaseIdListBack || index < 0 || index >= std::min(PurchaseIdsCount, static_cast<int>(PURCHASEID_CAP)))
        return FN_Show_App_Idle();
    const PurchaseIdRecord &r = _PurchaseIdsInfo[index];
    // Clearing has to come first: the copies below bring no ending zero and rely on the zeros
    // already there.
    clear_titles();
    memcpy(strPurchaseIDTitleFa, r.dateTime1, std::min(strnlen(r.dateTime1, sizeof r.dateTime1), kTitleLen));
    memcpy(strPurchaseIDTitleEn, r.dateTime2, std::min(strnlen(r.dateTime2, sizeof r.dateTime2), kTitleLen));
    char rec[sizeof(PurchaseIdRecord)];
    memcpy(rec, &r, sizeof rec);
    return fnBuy_ProcessSelectPurchaseId(rec);
}

int fnBuy_GetPurchaseIdManually(void) {
    char id[kIdLen + 1] = {0};
    // The shortest and longest length are both 30, so the form is asked for a complete id.
    const int r = frm_getTxt_new(kPurchaseWithId.str().c_str(), buytext::pick("Enter ID", "شناسه را وارد کنيد").c_str(), "",
                                 "", static_cast<int>(kIdLen), static_cast<int>(kIdLen), 0, 0, 0, id, nullptr);
    if (r != 0) return leave();
    return fnBuy_GetPurchaseIdManually_Callback(id);
}

int fnBuy_GetPurchaseIdManually_Callback(char *typed) {
    // From here on the way back to the customer menu is given up, so leaving after a bad id goes
    // to the idle screen.
    clear_customer_menu();
    std::string text(typed ? typed : "", typed ? strnlen(typed, kIdLen) : 0);
    // Decided before an amount is added; it only picks the wording of the error box.
    const bool with_amount = PurchaseIdHasAmount(text.c_str()) == 1;
    // The amount is asked for only with a full id that the table does not price; a shorter text
    // goes straight to the check, which refuses it.
    if (text.size() == kIdLen && needs_typed_amount(text.c_str())) {
        char currency[40] = {0};
        GetCurrencyTitle(static_cast<uint16_t>(cfg16(608)), currency);
        char amount[13] = {0};
        const int r = frm_getTxt_new(kPurchaseWithId.str().c_str(), buytext::pick("Enter Amount", "مبلغ را وارد کنيد").c_str(),
                                     currency, "", 1, 12, 2, 0, 0, amount, nullptr);
        if (r != 0) return FN_Show_App_Idle();
        // The amount is appended to the id, the form the input check expects: 30 characters and
        // "5000" make a text of 34.
        text += amount;
    }
    char rec[sizeof(PurchaseIdRecord)];
    if (fnBuy_ProcessInputPurchaseIdBuffer(text.c_str(), rec) == 1) return fnBuy_ProcessSelectPurchaseId(rec);
    NotificationAction(4);
    const Text id_only{"Purchase ID", "شناسه"}, id_amount{"Purchase ID or amount", "شناسه يا مبلغ "};
    buytext::box(with_amount ? &id_amount : &id_only, &kIsNotValid, nullptr, buytext::kError, 2);
    // Key 27 ends the flow; any other key asks for the id again.
    if (Vqgetkey() == 27) return FN_Show_App_Idle();
    return fnBuy_GetPurchaseIdManually();
}

int fnBuy_GetBarcode(void) {
    // Both handlers are in place before the port is reset and IsBarcodeReady is set. The function
    // then returns at once, and the flow goes on in whichever handler is called: the scan or the
    // key press.
    RegisterEvent(4, fnBuy_GetBarcode_Callback, 0);
    RegisterEvent(0, fnBuy_KeyPressHandler, 0);
    VqPortReset(cfg16(662) & 0xff);
    IsBarcodeReady = 1;
    const Text l1{"Please Scan Barcode", "لطفاً بارکد شناسه"}, l2{"of the purchase id", "را اسکن نماييد"}, footer{"...", "..."},
        title{"PURCHASE ID", "ورود شناسه خريد"};
    buytext::box(&l1, &l2, &footer, title, 2);
    return 0;
}

int fnBuy_KeyPressHandler(void *data) {
    // Keys other than 27 return 0 and leave the scan waiting.
    if (!data || *static_cast<int32_t *>(data) != 27) return 0;
    IsBarcodeReady = 0;
    UnRegisterEvent(4);
    return leave();
}

int fnBuy_GetBarcode_Callback(void *data) {
    // Scanning is switched off before the text is judged, so neither handler is registered during
    // the error box and its key wait. A retry through fnBuy_GetBarcode registers both again.
    IsBarcodeReady = 0;
    UnRegisterEvent(4);
    UnRegisterEvent(0);
    const char *scan = static_cast<const char *>(data);
    // A null scan becomes an empty text, which is refused like any text under 30 characters.
    const std::string text(scan ? scan : "", scan ? strnlen(scan, kScanMax) : 0);
    char rec[sizeof(PurchaseIdRecord)];
    // The barcode must bring its own amount, or the table must price the id. Unlike manual entry,
    // no amount is asked for: a bare type 1 id without a price counts as invalid.
    if (fnBuy_ProcessInputPurchaseIdBuffer(text.c_str(), rec) == 1) {
        NotificationAction(5);
        clear_customer_menu();
        return fnBuy_ProcessSelectPurchaseId(rec);
    }
    NotificationAction(4);
    const Text l2{"Invalid Barcode", "بارکد نامعتبر است"};
    buytext::box(nullptr, &l2, nullptr, buytext::kError, 2);
    if (Vqgetkey() == 27) return leave();
    return fnBuy_GetBarcode();
}

int fnBuy_ProcessSelectPurchaseId(char *selected) {
    // The selection is kept in the global for the later steps. A null pointer, or the global
    // itself, means the record already stored there is used; any other pointer must lead to a
    // whole record.
    if (selected && selected != gs_stSelectedPurchaseId) memcpy(gs_stSelectedPurchaseId, selected, sizeof gs_stSelectedPurchaseId);
    const char *id = gs_stSelectedPurchaseId + 20;
    // An id without an amount goes to the amount step; the others skip it and use the amount in
    // the record.
    if (!PurchaseIdHasAmount(id)) return fnBuy_GetAmount();
    const char *amount = gs_stSelectedPurchaseId + 51;
    // The record pads the amount with zeros to 15 digits, and the purchase takes it without them:
    // "000000000005000" becomes "5000".
    size_t n = strnlen(amount, 16), lead = 0;
    while (lead < n && amount[lead] == '0') ++lead;
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    // Copies at most one character less than the field holds, so the cleared last byte still ends
    // the text.
    memcpy(_CurrentValue.amount, amount + lead, std::min(n - lead, sizeof _CurrentValue.amount - 1));
    PP_Test_PinPad_Module();
    return buyflow::pin_step();
}
