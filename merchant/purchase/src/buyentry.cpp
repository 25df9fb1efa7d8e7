// The purchase entries, the amount, the buy type's parameter and the multi-purchase count (see
// purchase/buy.h).
#include "purchase/buy.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/conv.h"
#include "mcore/textops.h"
#include "mcore/trntype.h"
#include "device/appkeys.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqidle.h"
#include "mhost/callcenter.h"
#include "mpinpad/link.h"
#include "charge/wallet.h"
#include "mpinpad/pairing.h"
#include "settings/termpin.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mhost/purchasevars.h"
#include "purchase/buylist.h"
#include "reports/termacc.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/screens.h"
#include "purchase/purchaseid.h"

using buytext::Text;

// Starts a purchase and gathers what is needed before the PIN. Three entries (by kind, by the
// quick-access setting, with a purchase ID) set BuyTypeID and the return flag, then stop if a cash
// register drives the terminal, the printer check fails or the shift is closed. After that they
// lead to the amount, the saved amounts, the purchase ID or a card swipe. The amount callback
// stores the amount in _CurrentValue and may go on to a parameter or a count before pin_step
// chooses the PIN pad or the terminal. The steps share their state through globals, so BuyTypeID
// has to be set before any of them runs.
uint8_t getAmountType = 0;
int chargeWalletCardSwiped = 0;
uint8_t _IsPinPadPinEntry = 0;
char gs_stSelectedPurchaseId[97];
char g_stScanedPurchaseId[97];
char strPurchaseIDTitleFa[15];
char strPurchaseIDTitleEn[15];
uint8_t byBackToCustomerMenu = 0;

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// Two-byte settings are stored with the low byte first: the bytes 10 27 (hex) read as 10000.
int cfg16(size_t off) { return cfg()[off] | cfg()[off + 1] << 8; }
// Only 0 to 29 index the buy type table; the negative values of BuyTypeID select the special flows
// and must never reach it.
bool buy_type() { return BuyTypeID >= 0 && BuyTypeID <= 29; }
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

const Text kPurchase{"Purchase", "خريد"};
const Text kMultiPurchase{"Multi Purchase", "خريد تعدادي"};
const Text kPurchaseWithId{"Purchase With ID", "خريد شناسه دار"};
const Text kChargeCredit{"Charge Credit", "افزايش اعتبار"};
const Text kManCardCharge{"MAN Card Charge", "شارژ کارت"};
const Text kEnterAmount{"Enter Amount", "مبلغ را وارد کنيد"};
const Text kInvalidAmount{"Invalid Amount", "مبلغ نامعتبر"};

// Back to the customer menu when the flow came from it, else the idle screen.
void leave() {
    // The flag is read but not cleared here, and it has to be set by map_kind before any refusal
    // that ends in this function.
    if (byBackToCustomerMenu)
        Menu_DrawMenu(0);
    else
        FN_Show_App_Idle();
}

// The first saved amount of the amount list (F30.DAT), or empty.
std::string first_saved_amount() {
    static BuyListRecord rec;
    int count = 0;
    memset(&rec, 0, sizeof rec);
    // A read error and an empty list both end as an empty text, so callers treat them alike.
    if (fileMng_ReadBuyList(&rec, &count, 1) < 0 || count < 1) return "";
    return text(rec.amount, sizeof rec.amount);
}
// One bound for every test of the saved list: a first amount of 1 to 12 characters.
bool saved_list_usable() {
    const std::string a = first_saved_amount();
    return !a.empty() && a.size() <= 12;
}

// Refused while a cash register drives the purchases: 1 refused (box shown).
bool register_refuses(bool exempt_wallet) {
    const int protocol = cfg()[460];
    const int scale = cfg16(546);
    // Protocol 3 refuses every kind, the wallet charge included. The other protocols refuse only
    // when the setting at 536 is 2, and protocol 6 also needs a scale value of 7 or 8. The wallet
    // exemption looks at BuyTypeID, so the entry must have set it already.
    bool refuse = protocol == 3;
    if (!refuse && cfg16(536) == 2 &&
        (protocol == 1 || protocol == 2 || protocol == 4 || protocol == 5 || (protocol == 6 && (scale == 7 || scale == 8))))
        refuse = !(exempt_wallet && BuyTypeID == -10);
    if (!refuse) return false;
    NotificationAction(4);
    const Text l1{"PC to ECR", "ارتباط با صندوق"}, l2{"is Enable", "فعال است"};
    buytext::box(&l1, &l2, nullptr, buytext::kError, 1);
    // Drops keys pressed while the box came up, so they do not act on the screen that follows.
    Vqkbflush();
    cancelByCoustomerMenu = 0;
    leave();
    return true;
}

// Refused while shift management is on and no shift is open: 1 refused.
bool shift_refuses() {
    const Text l1{"Please open shift", "لطفا شيفت را"}, l2{"via menu", "از منو باز کنيد"},
        title{"Shift is Enable", "مديريت شيفت فعال است"};
    if (!buyflow::shift_closed(l1.str().c_str(), l2.str().c_str(), title.str().c_str())) return false;
    leave();
    return true;
}

// The active settlement account's title when the terminal has several, else empty.
std::string account_title() {
    // With a single account the title stays empty. The index is checked because there may be no
    // active account in the list.
    if (_PosAuth.bytes[270] != '1') return "";
    const int i = fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, g_sGlVars.accountCount);
    if (i < 0 || i >= g_sGlVars.accountCount) return "";
    const TerminalAccountRecord &a = g_sGlVars.accounts[i];
    return buytext::english() ? text(a.nameEn, sizeof a.nameEn) : text(a.nameFa, sizeof a.nameFa);
}

// The amount-entry-way menu: typed amount or the saved list.
int amount_way_menu(bool multi, bool merchant_name) {
    // Without a usable first amount there is nothing to choose from, so the typed form opens at
    // once.
    if (!saved_list_usable()) return fnBuy_SelectBuyType(0);
    static OptionItem items[2];
    // The items keep pointers into these strings, so both are static and the names are set before
    // their pointers are taken.
    static std::string names[2];
    names[0] = kEnterAmount.str();
    names[1] = buytext::pick("Amounts", "مبالغ");
    for (int i = 0; i < 2; ++i) {
        items[i].title = names[i].c_str();
        // The values are the ways fnBuy_SelectBuyType expects, 0 for typing and 1 for the saved
        // list, so the menu's result is passed on unchanged.
        items[i].value = i;
        items[i].count = 2;
    }
    OptionList list;
    memset(&list, 0, sizeof list);
    snprintf(list.title, sizeof list.title, "%s", (multi ? kMultiPurchase : kPurchase).str().c_str());
    std::string sub = account_title();
    if (sub.empty() && merchant_name && _PosAuth.bytes[270] != '1') sub = text(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 50);
    snprintf(list.text2, sizeof list.text2, "%s", sub.c_str());
    list.count = 2;
    list.items = items;
    const int r = frm_menu(&list, 0, 30, nullptr);
    cancelByCoustomerMenu = 0;
    // -1 goes to the idle screen even when the flow came from the customer menu; only -2 returns
    // to that menu.
    if (r == -1) {
        byBackToCustomerMenu = 0;
        return FN_Show_App_Idle();
    }
    if (r == -2) {
        if (byBackToCustomerMenu) {
            byBackToCustomerMenu = 0;
            return Menu_DrawMenu(0);
        }
        return FN_Show_App_Idle();
    }
    byBackToCustomerMenu = 0;
    return fnBuy_SelectBuyType(r);
}

void clear_state(bool input) {
    // The wallet charge keeps its input, because walletBalance in it is the maximum that
    // fnBuy_GetAmount shows.
    if (input) memset(&_CurrentValue, 0, sizeof _CurrentValue);
    memset(PrintAdditionalData, 0, 1000);
    memset(strPurchaseIDTitleFa, 0, sizeof strPurchaseIDTitleFa);
    memset(strPurchaseIDTitleEn, 0, sizeof strPurchaseIDTitleEn);
    memset(gs_stSelectedPurchaseId, 0, sizeof gs_stSelectedPurchaseId);
    // shift_closed chooses its key reader by this value, so the state is cleared before the shift
    // is tested.
    vq_TransactionType.origin = 0;
    _PaymentServiceID = -1;
}

// -3 and -9 are the customer menu's forms of -1 and -8: they are turned into those kinds and only
// the return flag remembers the difference. -2 keeps its number and sets the flag too.
void map_kind(int kind) {
    byBackToCustomerMenu = 0;
    if (kind == -3) BuyTypeID = -1, byBackToCustomerMenu = 1;
    if (kind == -9) BuyTypeID = -8, byBackToCustomerMenu = 1;
    if (kind == -2) byBackToCustomerMenu = 1;
}

// Returns right after registering the handlers; the purchase goes on in fnBuy_MagSwiped when a
// card comes.
void swipe_wait(const Text &title) {
    const Text l1{"Please", "لطفا"}, l2{"Swipe Card", "کارت را بکشيد"};
    buytext::box(&l1, &l2, nullptr, title, 2);
    RegisterEvent(1, fnBuy_MagSwiped, 0);
    RegisterEvent(0, fnBuy_MagSwipeKeyPressHandler, 0);
}

// A key on an error box: Cancel ends the purchase, another key reopens the form.
int retry_or_idle(int (*again)(void)) {
    if (Vqgetkey() == 27) return FN_Show_App_Idle();
    return again();
}

// Digits only, without leading zeros ("" for zero).
std::string strip(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    return s.substr(i);
}

// count x unit as decimal text, exact for any unit of at most 12 digits.
std::string multiply(unsigned count, const std::string &unit) {
    // A count of up to three digits adds at most three digits to the unit, so four extra places
    // are enough.
    std::string out(unit.size() + 4, '0');
    unsigned carry = 0;
    size_t k = out.size();
    // Works from the last digit, as on paper. For 12 x 2500 the digits give 0, 0, 0 (carry 6) and
    // 0 (carry 3); the loop below writes the 3, and the result is 30000.
    for (size_t i = unit.size(); i-- > 0;) {
        unsigned v = static_cast<unsigned>(unit[i] - '0') * count + carry;
        out[--k] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    // The carry can have more than one digit and is written out one digit at a time.
    while (carry) {
        out[--k] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    return strip(out);
}

}  // namespace

int buyflow::pin_step() {
    if (cfg()[665] == 1 && pedIsActive.load() == 1) {
        // Set before the PIN step starts, since later steps read it to learn where the PIN was
        // entered.
        _IsPinPadPinEntry = 1;
        return fnBuy_GetPinPadConfirmAmount();
    }
    _IsPinPadPinEntry = 0;
    return fnBuy_GetPin();
}

int buyflow::purchase_entry(int kind) {
    // Must come before the flow text and the purchase ID are filled in below, as it empties both.
    clear_state(kind != -10);
    BuyTypeID = kind;
    if (kind >= 0 && kind <= 29) memcpy(_CurrentValue.flowText, BuyTypes[kind].title, 17);
    // Comes before the refusals: they return through leave(), which needs the flag, and test the
    // mapped BuyTypeID.
    map_kind(kind);
    if (register_refuses(true)) return 0;
    if (CheckPrinter(0) != 0) return FN_Show_App_Idle();
    // The kind is tested first, so the saved list is read from its file only for the two kinds
    // that can use it.
    const bool listed = (BuyTypeID == -1 || BuyTypeID == -8) && saved_list_usable();
    if (shift_refuses()) return 0;
    switch (BuyTypeID) {
        case -2:
        case -5:
            if (_terminal_Facility && _terminal_Facility->modelCode == 4) Frm_Init();
            return fnBuy_GetPurchaseIdEntryType();
        case -10:
            // A card swiped before the merchant's password step is not asked for again; otherwise
            // the amount waits for the swipe.
            if (chargeWalletCardSwiped == 1) return fnBuy_GetAmount();
            swipe_wait(kChargeCredit);
            return 0;
        case -4:
            // A scanned ID continues as an ordinary purchase with ID once the call centre step has
            // succeeded.
            BuyTypeID = -2;
            if (CalltoCenter() != 0) {
                const Text l2{"Connection Error", "خطا در ارتباط"};
                buytext::box(nullptr, &l2, nullptr, buytext::kMessage, 1);
                return FN_Show_App_Idle();
            }
            // clear_state emptied the selected ID, so the scanned one is copied only now;
            // fnBuy_MagSwiped passes it on.
            memcpy(gs_stSelectedPurchaseId, g_stScanedPurchaseId, sizeof gs_stSelectedPurchaseId);
            swipe_wait(kPurchaseWithId);
            return 0;
        default:
            if (!listed) return fnBuy_GetAmount();
            return amount_way_menu(BuyTypeID == -8, false);
    }
}

int buyflow::purchase_auto(int kind) {
    int way = static_cast<int>(rd_le32(_TermConfig->quickAccessParam));
    // Ways 1 and 2 need saved amounts. With an empty list the setting itself goes back to 0, so
    // later starts also begin with the typed amount.
    if ((way == 1 || way == 2) && first_saved_amount().empty()) {
        wr_le32(_TermConfig->quickAccessParam, 0);
        way = 0;
    }
    clear_state(true);
    BuyTypeID = kind;
    map_kind(kind);
    if (register_refuses(false)) return 0;
    if (CheckPrinter(0) != 0) {
        cancelByCoustomerMenu = 0;
        return FN_Show_App_Idle();
    }
    if (shift_refuses()) return 0;
    // 0 opens the typed form and 1 the saved list, and getAmountType records which. 2 shows the
    // menu below, and any other value starts nothing.
    if (way == 0 || way == 1) {
        cancelByCoustomerMenu = 0;
        getAmountType = static_cast<uint8_t>(way);
        return way == 0 ? fnBuy_GetAmount() : fnBuyList_GetSavedRecords("");
    }
    if (way != 2) return 0;
    // Set only while the menu is up; amount_way_menu and the steps it calls clear it again.
    cancelByCoustomerMenu = 1;
    return amount_way_menu(cfg()[672] == 7, true);
}

// Returns 0 when the flow was started and -1 when it was refused; on a refusal the next screen has
// already been drawn.
int buyflow::purchase_id_auto(int way) {
    BuyTypeID = -2;
    vq_TransactionType.origin = 0;
    _PaymentServiceID = -1;
    if (register_refuses(false)) return -1;
    if (CheckPrinter(0) != 0) {
        FN_Show_App_Idle();
        return -1;
    }
    if (shift_refuses()) return -1;
    if (_terminal_Facility && _terminal_Facility->modelCode == 4) Frm_Init();
    if (way == 0)
        fnBuy_GetPurchaseIdEntryType_Callback(1);
    else if (way == 1)
        fnBuy_GetPurchaseIdEntryType_Callback(PurchaseIdsCount > 0 ? 0 : 1);
    else
        fnBuy_GetPurchaseIdEntryType();
    return 0;
}

int fnBuy(int buyType) { return buyflow::purchase_entry(buyType); }
int fnBuy_AutoTrn(int kind) { return buyflow::purchase_auto(kind); }
int fnBuy_PurchaseID_AutoTrn(int way) { return buyflow::purchase_id_auto(way); }

// Way 2 shows the menu, which calls this function again with 0 or 1, so the nesting ends after one
// round.
int fnBuy_SelectBuyType(int way) {
    cancelByCoustomerMenu = 0;
    if (way == 0) {
        getAmountType = 0;
        return fnBuy_GetAmount();
    }
    if (way == 1) {
        getAmountType = 1;
        return fnBuyList_GetSavedRecords("");
    }
    if (way == 2) return amount_way_menu(cfg()[672] == 7, false);
    return 0;
}

int fnBuy_GetAmount(void) {
    std::string sub;
    // The wallet charge shows its maximum under the title, where the other kinds show the
    // settlement account.
    if (BuyTypeID == -10) {
        char formatted[40] = {0};
        FormatAmount(text(_CurrentValue.walletBalance, sizeof _CurrentValue.walletBalance).c_str(), formatted);
        sub = buytext::cp1256("حداکثر") + formatted;
    } else {
        sub = account_title();
    }
    char footer[40] = {0};
    GetCurrencyTitle(static_cast<uint16_t>(cfg16(608)), footer);
    // This form hands the amount to the callback itself, while the one further down returns it and
    // leaves the exits to this function.
    if (BuyTypeID == -2) {
        Frm_GetTxt(kPurchaseWithId.str().c_str(), kEnterAmount.str().c_str(), footer, fnBuy_GetAmount_Callback, 1, 12, 2,
                   nullptr);
        return 0;
    }
    const int timeout = cfg()[709] == 4 ? 20 : 0;
    const Text &title = BuyTypeID == -10 ? kChargeCredit : BuyTypeID == -8 ? kMultiPurchase : BuyTypeID == -12 ? kManCardCharge : kPurchase;
    char amount[100] = {0};
    uint8_t edited = 0;
    const int r = frm_getTxt_new(title.str().c_str(), kEnterAmount.str().c_str(), footer, sub.c_str(), 1, 12, 2, timeout, 0,
                                 amount, &edited);
    auto footer_redraw = [] {
        if (BuyTypeID == -10 && _terminal_Facility && _terminal_Facility->touch) {
            Menu_DrawFooterMenu(1);
            VqScrShowMerchantNameFooter();
        }
    };
    if (r == 0) {
        footer_redraw();
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        return fnBuy_GetAmount_Callback(amount);
    }
    // Leaving an untouched form goes back to the customer menu; once something was typed, the same
    // exit ends at the idle screen.
    if (r == -2 && byBackToCustomerMenu && edited == 0) {
        cancelByCoustomerMenu = 0;
        return Menu_DrawMenu(0);
    }
    if (r == -1 || r == -2) {
        footer_redraw();
        cancelByCoustomerMenu = 0;
        return FN_Show_App_Idle();
    }
    return 0;
}

int fnBuy_GetAmount_Callback(char *amount) {
    cancelByCoustomerMenu = 0;
    char padded[16] = {0};
    // Padding to 12 digits makes "", "0" and "000" the same text, so a single comparison refuses
    // them. A null amount is refused here too and never reaches the copy below.
    PadLeft(amount ? amount : "", padded, '0', 12);
    if (strcmp(padded, "000000000000") == 0) {
        buytext::box(nullptr, &kInvalidAmount, nullptr, buytext::kError, 2);
        return retry_or_idle(fnBuy_GetAmount);
    }
    PP_Test_PinPad_Module();
    snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", amount);
    // A buy type of kind '1' asks for its parameter before the PIN, and the multi-purchase asks
    // for its count; both callbacks then go on to the PIN themselves.
    if (buy_type() && BuyTypes[BuyTypeID].kind == '1') return fnBuy_GetParam();
    if (BuyTypeID == -8) return fnBuyMulti_GetCount();
    if (BuyTypeID == -10) {
        const std::string balance = text(_CurrentValue.walletBalance, sizeof _CurrentValue.walletBalance);
        if (atol(amount) > atol(balance.c_str())) {
            char formatted[40] = {0};
            FormatAmount(balance.c_str(), formatted);
            const Text l1{"MaxAmount", "حداکثر مبلغ"};
            const std::string a = l1.str(), t = buytext::kError.str();
            MSG_Generator(a.c_str(), formatted, nullptr, t.c_str(), nullptr, 2);
            return retry_or_idle(fnBuy_GetAmount);
        }
    }
    return buyflow::pin_step();
}

int fnBuy_GetParam(void) {
    // Reached only after buy_type() held, which keeps this index inside the table. The type's
    // prefix serves as the prompt here and is stored as the label by the callback.
    const BuyTypeRecord &bt = BuyTypes[BuyTypeID];
    Frm_GetTxt(buytext::kMessage.str().c_str(), text(bt.prefix, sizeof bt.prefix).c_str(), "...", fnBuy_GetParam_Callback,
               1, 16, 6, nullptr);
    return 0;
}

int fnBuy_GetParam_Callback(char *value) {
    memcpy(_CurrentValue.paramLabel, BuyTypes[BuyTypeID].prefix, sizeof _CurrentValue.paramLabel);
    snprintf(_CurrentValue.paramValue, sizeof _CurrentValue.paramValue, "%s", value ? value : "");
    // After a parameter the PIN is taken on the terminal.
    _IsPinPadPinEntry = 0;
    return fnBuy_GetPin();
}

int fnBuyMulti_GetCount(void) {
    const std::string max = text(_TermConfig->multiPurchaseMax, 4);
    const std::string footer =
        buytext::english() ? "Maximum count is " + max : buytext::cp1256("حداکثر ") + max + buytext::cp1256(" عدد");
    Frm_GetTxt(kMultiPurchase.str().c_str(), buytext::pick("Purchase Count", "تعداد خريد").c_str(), footer.c_str(),
               fnBuyMulti_GetCount_Callback, 1, 3, 19, nullptr);
    return 0;
}

int fnBuyMulti_GetCount_Callback(char *text_in) {
    // Only three characters are converted, so the count stays at or below 999, as multiply()
    // relies on. A null text is read as an empty one.
    const int count = asc_to_int(text_in ? text_in : "", 3);
    const int max = asc_to_int(_TermConfig->multiPurchaseMax, 3);
    auto wait_key = [](int (*again)(void)) {
        while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
        // The key is read only when one is waiting. The time-out and ESC end the purchase, and
        // another key opens the count form again.
        if (Vqkbhit() != 0 || Vqgetkey() == 27) return FN_Show_App_Idle();
        return again();
    };
    if (count > max || count <= 0) {
        VqTimerSet(0, 200);
        const Text exceeds{"Count Exceeds", "تعداد بيش از حد مجاز"}, less{"Count Less than limit", "تعداد کمتر از حد مجاز"};
        buytext::box(nullptr, count > max ? &exceeds : &less, nullptr, buytext::kError, 2);
        return wait_key(fnBuyMulti_GetCount);
    }
    // The total as decimal text: a product past 12 digits is refused, never cut.
    const std::string unit = strip(text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    const std::string total = multiply(static_cast<unsigned>(count), unit);
    if (total.size() > 12) {
        buytext::box(nullptr, &kInvalidAmount, nullptr, buytext::kError, 2);
        return retry_or_idle(fnBuyMulti_GetCount);
    }
    PP_Test_PinPad_Module();
    wr_le32(_CurrentValue.purchaseCount, static_cast<uint32_t>(count));
    // The unit amount is replaced by the total only after every check, because a reopened count
    // form multiplies it again. The copy brings no NUL of its own, so the field is cleared first.
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    memcpy(_CurrentValue.amount, total.data(), total.size());
    return buyflow::pin_step();
}

int fnBuy_MagSwiped(void *) {
    NotificationAction(1);
    memset(PANlen, 0, sizeof PANlen);
    // The PAN is what stands before a '=' at positions 15 to 20: a '=' at 16 gives a 16-digit PAN.
    // Without one PANlen stays empty, and the next step is called all the same.
    for (int i = 15; i <= 20 && Track2[i]; ++i)
        if (Track2[i] == '=') {
            memcpy(PANlen, Track2, static_cast<size_t>(i));
            break;
        }
    return fnBuy_ProcessSelectPurchaseId(gs_stSelectedPurchaseId);
}

int fnBuy_MagSwipeKeyPressHandler(void *data) {
    // Only ESC ends the wait for the card; other keys leave the handlers registered.
    if (data && *static_cast<int32_t *>(data) == 27) return FN_Show_App_Idle();
    return 0;
}

int fnBuy_GetMerchantPin(int swiped) {
    // Remembered for purchase_entry(-10), which then opens the amount form without waiting for a
    // swipe.
    chargeWalletCardSwiped = swiped == 1 ? 1 : 0;
    bool found = false;
    // The wallet charge needs a payment service of type 13; the search stops at the first one.
    for (int i = 0; i < PaymentServiceCount && !found; ++i) found = _PaymentService[i].serviceType == 13;
    if (!found) {
        NotificationAction(4);
        const Text l2{"Pay service NOT active", "سرويس پرداخت فعال نيست"};
        buytext::box(nullptr, &l2, nullptr, buytext::kError, 1);
        return FN_Show_App_Idle();
    }
    // A default password must be changed first. The charge then continues in the callback given to
    // the password form, not below.
    if (Merchant_IsDefaultPassword(_TermConfig->merchantPassword, sizeof _TermConfig->merchantPassword)) {
        const Text l1{"Please change", "لطفا رمز پيش فرض"}, l2{"default Password", "را تغيير دهيد"};
        buytext::box(&l1, &l2, nullptr, buytext::kMessage, 2);
        VqTimerSet(0, 50);
        while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
        // Takes the key that ended the wait, so it is not read as the first input of the password
        // form.
        if (Vqkbhit() == 0) Vqgetkey();
        VqTimerSet(0, 200);
        return fnTermPinWithCallback(0, fnBuy_GetMerchantPin_AfterChangePasssword);
    }
    // On success the entry runs with -10, the kind for which clear_state leaves _CurrentValue as
    // it is.
    if (CreditChargeWallet_GenerateISOMsg("840000", nullptr) == 0) return buyflow::purchase_entry(-10);
    const Text l2{"TXN Received Error", "خطا در دريافت اطلاعات"};
    buytext::box(nullptr, &l2, nullptr, buytext::kError, 1);
    return FN_Show_App_Idle();
}

// Takes up the charge where fnBuy_GetMerchantPin left it for the password change; a failure here
// goes to the idle screen without a further box.
int fnBuy_GetMerchantPin_AfterChangePasssword(void) {
    if (CreditChargeWallet_GenerateISOMsg("840000", nullptr) == 0) return buyflow::purchase_entry(-10);
    return FN_Show_App_Idle();
}

bool buyflow::shift_closed(const char *line1, const char *line2, const char *title) {
    // True means the purchase must stop: shift management is on (1) and the state is not 1. The
    // caller chooses the next screen, since only the notice is shown here.
    if (cfg16(624) != 1 || rd_le16(_ShiftConfig.state) == 1) return false;
    NotificationAction(4);
    MSG_Generator(line1, line2, "", title, MSG_CALLBACK_MARKER, 0);
    // The notice stays for 5 seconds at most, or until a key is pressed.
    VqTimerSet(0, 50);
    while (Vqkbhit() != 0 && VqTimerCheck(0)) VqDelayMs(20);
    if (Vqkbhit() == 0) {
        // Purchases started on the terminal have origin 0 and read the key without the cheque
        // keys.
        if (vq_TransactionType.origin)
            Vqgetkey();
        else
            VqNoChqGetkey();
    }
    return true;
}
