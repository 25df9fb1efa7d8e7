// The repository menu: the refill from the switch, the stock screens and the menus of the two
// repository sales (see charge/repository.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "charge/repository.h"
#include "chargetext.h"
#include "core/chargepin.h"
#include "core/chargesync.h"
#include "core/filemng.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "core/smallsvc.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/textops.h"
#include "mcore/trntype.h"
#include "device/appkeys.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mpinpad/notify.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mpinpad/link.h"
#include "purchase/buy.h"
#include "settings/password.h"
#include "settings/termpin.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;
using chargetext::text;

namespace {

const Text kPinCharge{"Pin Charge", "شارژ کارت"};
const Text kNotExist{"does not exist", "موجود نمي باشد"};
const Text kRepository{"Charge Repository", "مخزن شارژ"};
const Text kBatchPinCharge{"Batch Pin Charge", "فروش تعدادي شارژ"};
const Text kMultipleCharge{"Multiple Charge", "شارژ گروهي"};

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// The id of the last PIN received (F23.DAT); false when the file cannot be opened.
bool last_id(std::string &out) {
    // Cleared first, so that true with an empty string means the file opened but gave no record.
    // inquiry then leaves field 57 out, while false makes it give up before sending.
    out.clear();
    const int h = Roller_Open(FN_LASTCHARGEID, CHARGE_LASTID_MAX);
    if (h < 0) return false;
    char rec[CHARGE_LASTID_SIZE] = {0};
    Roller_Last(h);
    if (Roller_Count(h) > 0 && Roller_Read_NoInc(h, rec, sizeof rec) == 0) out = text(rec, sizeof rec);
    Roller_Close(h);
    return true;
}



// The ids the repository holds (any state).
std::set<std::string> held_ids() {
    std::set<std::string> held;
    // The index is held below both the stored count and the array size. The tag is compared over 7
    // bytes, the closing zero included, so a longer tag that merely starts the same does not
    // match. Ids lose their leading zeros here just as in ChargeList_NewItems; without that, "007"
    // and "7" would count as two PINs.
    for (int i = 0; i < RpsCardCount && i < CHARGE_PIN_MAX; ++i)
        if (memcmp(RpsCard[i].hdr.tag, "SVER_1", 7) == 0)
            held.insert(textops::without_leading_zeros(text(RpsCard[i].code, sizeof RpsCard[i].code)));
    return held;
}

}  // namespace

int chargetext::force_password_change(const Text &l1, const Text &l2, int (*next)(void)) {
    box(&l1, &l2, nullptr, kMessage, 2);
    // Gives the merchant half a second to read the box, less if a key is pressed. Vqkbhit returns
    // 0 when a key is waiting, so the loop runs while there is none.
    VqTimerSet(0, 50);
    while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
    // Takes the key that ended the wait, so that it is not left for the password form that
    // follows.
    if (Vqkbhit() == 0) Vqgetkey();
    VqTimerSet(0, 200);
    return fnTermPinWithCallback(0, next);
}

// Keeps the head of the list and those items whose third '='-separated part is an id not seen
// before; items without such a part are dropped. With nothing known, "H;a=b=007;c=d=7;e=f" gives
// "H;a=b=007" and fresh = 1: the second item repeats id 7 and the third has only two parts.
std::string ChargeList_NewItems(const std::string &list, const std::set<std::string> &known, int &fresh) {
    // A copy that grows with each accepted item, which is how a repeat inside the same list is
    // caught too.
    std::set<std::string> held = known;
    const auto items = textops::split(list, ';');
    std::string out = items[0];
    fresh = 0;
    for (size_t j = 1; j < items.size(); ++j) {
        const auto parts = textops::split(items[j], '=');
        const std::string code = parts.size() > 2 ? textops::without_leading_zeros(parts[2]) : std::string();
        if (code.empty() || held.count(code)) continue;
        held.insert(code);
        out += ";" + items[j];
        ++fresh;
    }
    return out;
}

namespace {

// One inquiry of the refill: 1 more to fetch, 0 done, 2 done with nothing to store, -1 failure.
int inquiry(IsoMessage *req) {
    VqTimerSet(0, 200);
    SetTxnTypeStruct(0, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    // Both messages are zeroed without being freed, so the caller must have released those of the
    // previous pass before calling again.
    memset(req, 0, sizeof *req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0100", req);
    set(req, 2, "9879871111111111");
    set(req, 3, "360000");
    SetTxnTypeField(req, &vq_TransactionType);
    std::string last;
    if (!last_id(last)) return -1;
    if (!last.empty()) set(req, 57, last);
    if (trnMng_doTransaction(req, &msg1, nullptr) != 0) return -1;
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) {
        // The switch took the stock back: the unsold PINs go, the sold ones wait to be reported.
        if (f39 == "30" || f39 == "99") Charge_DropStock();
        return -1;
    }
    const std::string f48 = field(msg1, 48);
    // An answer text of nine characters or fewer is taken as carrying no PINs. The 2 lets the
    // caller finish without the "received" box.
    if (f48.size() <= 9) return 2;
    auto header = textops::split(field(msg1, 58), ';');
    // A short header is padded with empty fields, so indexes 5 and 6 exist; atoi then reads a
    // missing one as 0.
    header.resize(8);
    // Worked out before header[5] is overwritten below. With header[6] = "50" and header[5] =
    // "20", 30 remain and the function returns 1 once the list is stored.
    const int remaining = atoi(header[6].c_str()) - atoi(header[5].c_str());
    int fresh = 0;
    const std::string list = ChargeList_NewItems(f48, held_ids(), fresh);
    // An answer with nothing new (a switch repeating itself) ends the refill.
    if (fresh == 0) return 0;
    // The count has to match the filtered list, not the one received: if 2 of 20 items were
    // already held, the header handed on says 18. The remaining figure still rests on the original
    // 20.
    header[5] = std::to_string(fresh);
    std::string joined = header[0];
    for (size_t i = 1; i < header.size(); ++i) joined += ";" + header[i];
    const int stored = Charge_Save_GetChargeList(joined.c_str(), list.c_str(), "");
    // Without a stored list the next inquiry could bring the same PINs again, so these two results
    // end the refill as a failure. Other results go on to the remaining count.
    if (stored == CHARGE_REFUSED || stored == CHARGE_FILE_ERROR) return -1;
    return remaining > 0 ? 1 : 0;
}

// The two menus of the repository screens from the core's lists.
OptionItem g_items[CHARGE_AMOUNTS + 1];
// The number of entries is read from the first one; zero, a negative number or one above capacity
// gives an empty menu. g_items is shared by all these menus, so each call replaces the previous
// one. capacity must not exceed CHARGE_AMOUNTS, which leaves at least one zeroed entry at the end.
OptionItem *menu_of(const ChargeMenuItem *list, int capacity) {
    memset(g_items, 0, sizeof g_items);
    const int n = list[0].count > 0 && list[0].count <= capacity ? list[0].count : 0;
    for (int i = 0; i < n; ++i) {
        g_items[i].title = list[i].text;
        g_items[i].value = list[i].code;
        g_items[i].count = n;
    }
    return g_items;
}
int open_menu(FrmTypeCallback cb, const ChargeMenuItem *list, int capacity, int type) {
    const std::string t = chargetext::kMessage.str(), p = kPinCharge.str();
    return Frm_GetMenu(t.c_str(), p.c_str(), nullptr, cb, menu_of(list, capacity), type);
}

int nothing_in_stock() {
    NotificationAction(4);
    chargetext::box(&kPinCharge, &kNotExist, nullptr, chargetext::kError, 0);
    return FN_Show_App_Idle();
}

// The merchant password of a repository entry; the factory default forces its change, which then
// continues with `next`. 1 go on now, 0 stop (the password flow has ended or taken over).
int merchant_password(const Text &title, TermPinCallback next) {
    // Checked before the password is asked for, so a merchant still on the default goes straight
    // to the change. Callers must stop on 0, because the flow then goes on through `next`.
    if (Merchant_IsDefaultPassword(_TermConfig->merchantPassword, sizeof _TermConfig->merchantPassword)) {
        chargetext::force_password_change({"Please change", "لطفا رمز پيش فرض"},
                                          {"default Password", "را تغيير دهيد"}, next);
        return 0;
    }
    const std::string t = title.str();
    return fnCheckPassword(0, t.c_str()) == 1 ? 1 : 0;
}

// Too many sold PINs wait to be reported with an unsent list: no sale until synchronised.
bool must_synchronise() {
    const int waiting = Charge_GetCountNotSynced();
    // Exactly CHARGE_SYNC_LIMIT waiting PINs still allow a sale; only more than that starts a
    // synchronisation.
    if (waiting <= CHARGE_SYNC_LIMIT) return false;
    fnSyncChargeMulti_Start_GetChargeList(waiting);
    // The outcome is judged by this check after the attempt, not by counting again. A non-zero
    // result lets the sale go on, and 0 blocks it with the message below.
    if (checkExistencePreviousCharge() != 0) return false;
    NotificationAction(4);
    const Text l1{"please do", "لطفا همگام سازي"}, l2{"Synchronization", "انجام شود"}, t{"Message:", "پيام:"};
    chargetext::box(&l1, &l2, nullptr, t, 2);
    return true;
}

// Rebuilds the operator list from the stock at hand without contacting the switch, so the
// callbacks can come back here cheaply when the user steps back from a menu.
int balance_operators() {
    VqTimerSet(0, 500);
    const int none = CreateOperatorsMenu();
    Vqkbflush();
    VqTimerSet(0, 400);
    if (none != 0) return nothing_in_stock();
    return open_menu(fnRepoBalance_GetOperator_CallBack, i_ChargeList, CHARGE_OPERATORS, 10);
}

int sale_operators(bool single) {
    // A single sale starts with no choice made. The batch path does not reset these; its callbacks
    // overwrite them one by one as the user chooses.
    if (single) Opr = ChCount = chAmount = -1;
    const int none = CreateOperatorsMenu();
    VqTimerSet(0, single ? 200 : 300);
    if (none != 0) return nothing_in_stock();
    return open_menu(single ? fnRepoSale_S_CallBack : fnRepoSale_B_CallBack, i_ChargeList, CHARGE_OPERATORS, 10);
}

// These continue after a forced password change. They enter behind the password step, so the
// merchant is not asked again, and give the balance entry the argument-free form the callback
// needs.
int after_password_balance() { return fnRepoBalance_GetOperator(0); }
int after_password_single() { return fnRepoSale_S(); }
int after_password_batch() { return fnRepoSale_B(); }

}  // namespace

int fnChargeMulti_GenerateISOMsg_GetChargeList(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    CalltoCenter();
    const Text l1{"In order to", "در حال"}, l2{"Update Repository", "بروزرساني مخزن"};
    chargetext::box(&l1, &l2, nullptr, chargetext::kMessage, 2);
    // Reused by every pass, which is why the loop frees both messages before the next inquiry
    // clears them.
    static IsoMessage req;
    int step;
    // Bounded by the ring: every pass that goes on has stored at least one new PIN.
    for (int pass = 0; (step = inquiry(&req)) == 1 && pass < CHARGE_PIN_MAX; ++pass) free_both(&req);
    // Frees the messages of the last pass, which the loop body does not reach when inquiry returns
    // anything but 1.
    free_both(&req);
    COMMS_Disconnect();
    if (step < 0) {
        VqTimerSet(0, 200);
        return -1;
    }
    if (step == 2) {
        VqTimerSet(0, 200);
        return 0;
    }
    NotificationAction(2);
    const Text r1{"Charge List", "ليست شارژ"}, r2{"was recieved", "دريافت شد"};
    chargetext::box(&r1, &r2, nullptr, chargetext::kMessage, 2);
    VqTimerSet(0, 200);
    return 0;
}

int fnRepoBalance(int) {
    if (merchant_password(kRepository, after_password_balance) != 1) return 0;
    return fnRepoBalance_GetOperator(0);
}

int fnRepoBalance_GetOperator(int) {
    // Sold PINs are reported first, then new stock is fetched. Neither result is checked, so the
    // balance is still shown from what the repository holds when the switch cannot be reached.
    fnSyncChargeMulti_Start_GetChargeList(Charge_GetCountNotSynced());
    VqTimerSet(0, 200);
    fnChargeMulti_GenerateISOMsg_GetChargeList();
    Vqkbflush();
    VqTimerSet(0, 400);
    return balance_operators();
}

int fnRepoBalance_GetOperator_CallBack(int operatorIndex) {
    if (operatorIndex < 0) return balance_operators();
    Opr = static_cast<int16_t>(operatorIndex);
    return fnRepoBalance_GetAmount();
}

int fnRepoBalance_GetAmount(void) {
    // Opr must be set before this call, since the amount list is built for that operator.
    CreateChargeAmountMenu(Opr);
    return open_menu(fnRepoBalance_GetAmount_CallBack, i_ChargeAmountList, CHARGE_AMOUNTS, 17);
}

int fnRepoBalance_GetAmount_CallBack(int value) {
    // The value 9 leads back to the operators. Any other ends at the idle screen, as a balance has
    // nothing further to choose.
    if (value == 9) return balance_operators();
    return FN_Show_App_Idle();
}

int fnRepoSale_S_GetPin(int) {
    // Comes before the password, so a merchant who must synchronise first is not asked for it in
    // vain.
    if (must_synchronise()) return FN_Show_App_Idle();
    if (merchant_password(kPinCharge, after_password_single) != 1) return 0;
    return fnRepoSale_S();
}

int fnRepoSale_B_GetPin(int) {
    if (must_synchronise()) return FN_Show_App_Idle();
    if (merchant_password(kBatchPinCharge, after_password_batch) != 1) return 0;
    return fnRepoSale_B();
}

int fnRepoSale_S(void) { return sale_operators(true); }
int fnRepoSale_B(void) { return sale_operators(false); }

int fnRepoSale_S_CallBack(int operatorIndex) {
    if (operatorIndex < 0) return fnRepoSale_S();
    Opr = static_cast<int16_t>(operatorIndex);
    return fnRepoSale_S_GetAmount();
}
int fnRepoSale_B_CallBack(int operatorIndex) {
    if (operatorIndex < 0) return fnRepoSale_B();
    Opr = static_cast<int16_t>(operatorIndex);
    return fnRepoSale_B_GetAmount();
}

int fnRepoSale_S_GetAmount(void) {
    CreateChargeAmountMenu(Opr);
    return open_menu(fnRepoSale_S_GetAmount_CallBack, i_ChargeAmountList, CHARGE_AMOUNTS, 17);
}
int fnRepoSale_B_GetAmount(void) {
    CreateChargeAmountMenu(Opr);
    return open_menu(fnRepoSale_B_GetAmount_CallBack, i_ChargeAmountList, CHARGE_AMOUNTS, 17);
}

int fnRepoSale_S_GetAmount_CallBack(int value) {
    // Stored even when the value is 9; fnRepoSale_S then sets it back to -1 before showing the
    // operators again.
    chAmount = static_cast<int16_t>(value);
    if (value == 9) return fnRepoSale_S();
    fnRepoSale_S_PrintCharge(0);
    return 0;
}
int fnRepoSale_B_GetAmount_CallBack(int value) {
    chAmount = static_cast<int16_t>(value);
    if (value == 9) return fnRepoSale_B();
    return fnRepoSale_B_GetCount();
}

namespace {
int stock_of_choice() {
    // Guards the table lookup: a choice not made yet (-1) or out of range counts as no stock.
    if (Opr < 0 || Opr >= CHARGE_OPERATORS || chAmount < 0 || chAmount >= CHARGE_AMOUNTS) return 0;
    return ChargeCount_Price[Opr][chAmount];
}
}  // namespace

int fnRepoSale_B_GetCount(void) {
    const std::string s = std::to_string(stock_of_choice());
    const std::string title = kMultipleCharge.str(), prompt = chargetext::pick("Purchase Count", "تعداد خريد");
    const std::string hint = chargetext::pick(("Maximum " + s + "#").c_str(), ("حداکثر " + s + " عدد").c_str());
    Frm_GetTxt(title.c_str(), prompt.c_str(), hint.c_str(), fnRepoSale_B_GetCount_CallBack, 1, 2, 6, nullptr);
    return 0;
}

int fnRepoSale_B_GetCount_CallBack(char *count) {
    // A null entry counts as 0. The limit is inclusive: with 5 in stock, 5 goes on to printing and
    // 6 brings the error box.
    const int n = count ? atoi(count) : 0;
    if (n > stock_of_choice()) {
        const Text l{"Count Exceeds", "تعداد بيش از حد مجاز"};
        // A key within 2 s: Escape (or none) ends at the idle screen, any other asks again.
        VqTimerSet(0, 200);
        chargetext::box(nullptr, &l, nullptr, chargetext::kError, 2);
        while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
        // The order matters: Vqgetkey is called only when a key is waiting, so a timeout goes to
        // the idle screen without reading the keyboard.
        if (Vqkbhit() != 0 || Vqgetkey() == 27) return FN_Show_App_Idle();
        return fnRepoSale_B_GetCount();
    }
    ChCount = static_cast<int16_t>(n);
    fnRepoSale_B_PrintCharges(0);
    return 0;
}
