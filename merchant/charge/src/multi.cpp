// The multiple charge sale paid by card (see charge/multi.h).
#include "charge/multi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "charge/repository.h"
#include "chargetext.h"
#include "pinstep.h"
#include "core/chargepin.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mdevice/vqprinter.h"
#include "mui/cardtrack.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "purchase/sendverify.h"
#include "settings/password.h"
#include "settings/termpin.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;
using chargetext::text;

int buyChargeType = 0;
int countAfterInquery = 20;

namespace {

constexpr int kMaxCount = 20;
constexpr int kField48Max = 999;  // a variable field of at most 999 characters

int index_of_service() { return static_cast<int>(rd_le32(_CurrentValue.itemIndex)); }
const ChargeServiceRecord *service() {
    const int i = index_of_service();
    return i >= 0 && i < ChargeServiceCount && i < CHARGESERVICE_CAP ? &_ChargeServices[i] : nullptr;
}
int count_of_pins() { return static_cast<int>(rd_le32(_CurrentValue.itemCount)); }

const Text kMultipleCharge{"Multiple Charge", "شارژ گروهي"};
const Text kCountLess{"Count Less than limit", "تعداد کمتر از حد مجاز"};
const Text kCountExceeds{"Count Exceeds", "تعداد بيش از حد مجاز"};
constexpr size_t kSwipedPanMax = 20;

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

using chargetext::card_end;

// A refusal box of the count step; then a key within 2 s: Escape (or none) ends at the idle
// screen, any other key opens the count form again.
int count_refused(const Text &line) {
    VqTimerSet(0, 200);
    chargetext::box(nullptr, &line, nullptr, chargetext::kError, 2);
    while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
    if (Vqkbhit() != 0 || Vqgetkey() == 27) return card_end();
    return fnChargeMulti_GetCount(0);
}

bool wallet_kind() { return buyChargeType == -10 || buyChargeType == -11; }
const char *processing_code() { return buyChargeType == -10 ? "390000" : buyChargeType == -11 ? "340000" : "350000"; }
// The card number the switch books the merchant's charge wallet under.
constexpr const char *kWalletCard = "9879871111111111";

void failure_receipt(IsoMessage *req) {
    const std::string title = chargetext::kPrepaidRecharge.str();
    if (wallet_kind()) {
        static ChargeWalletRecord w;
        memset(&w, 0, sizeof w);
        ISO_CreateTransReqInf_WalletCharge(req, &w);
        Rep_Print_BadPurchase_WalletCharge(nullptr, title.c_str(), nullptr, nullptr, &w);
        return;
    }
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransReqInf(req, &rec);
    Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, &rec);
}

// The cache slot of the PIN of the lot just stored (the newest lot), still in stock; -1 none.
int bought_pin() {
    const uint32_t lot = MaxRpsId - 1;
    for (int i = (RpsCardCount < CHARGE_PIN_MAX ? RpsCardCount : CHARGE_PIN_MAX) - 1; i >= 0; --i)
        if (memcmp(RpsCard[i].hdr.tag, "SVER_1", 7) == 0 && RpsCard[i].state == 0 && rd_le32(RpsCard[i].batchId) == lot)
            return i;
    return -1;
}

int exchange_failed(int r, IsoMessage *req) {
    COMMS_Disconnect();
    NotifyPinPad(1);
    NotificationAction(3);
    if (r == TRN_BLOCKED) {
        VqTimerSet(0, 50);
        const Text l1{"The wallet has", "کيف پول اصلاحيه"}, l2{"Reversal", "انجام نشده دارد"};
        chargetext::box(&l1, &l2, nullptr, chargetext::kMessage, 1);
    } else {
        chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    }
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) failure_receipt(req);
    free_both(req);
    FN_Show_App_Idle();
    return r;
}

int declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    const std::string f39 = field(msg1, 39);
    // The ids this request carried were reported, whatever the answer.
    FlagSendedCharge(field(*req, 48).c_str(), 2);
    NotifyPinPad(1);
    NotificationAction(3);
    const std::string f47 = field(msg1, 47);
    const bool has47 = HasField(&msg1, 47) && !f47.empty();
    const ChargeDeclineLines lines = ChargeMulti_DeclineLines(f39.substr(0, 2), has47 ? &f47 : nullptr);
    MSG_Generator(lines.first.c_str(), lines.second.c_str(), nullptr, message, nullptr, 1);
    NotifyPinPadWithMessage(1, f39.c_str());
    REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
    FN_Show_App_Idle();
    free_both(req);
    return 0;
}

// The receipts of an approved sale; the customer receipt's result. The single PIN bought from the
// wallet is sold before its receipt prints and back in stock when the receipt fails, so that it
// is never both on paper and in stock.
int receipts(TransactionRecord *rec, ChargeWalletRecord *w, bool stored, const char *stars, const char *note) {
    const int index = index_of_service(), count = count_of_pins();
    if (buyChargeType == 0)
        return Rep_PrintMultiChargeReport(nullptr, stars, note, stars, rec, index, 1, count);
    if (buyChargeType == -10)
        return Rep_PrintMultiChargeReport_ChargeWallet(nullptr, stars, note, stars, w, index, 1, count, 0);
    const int slot = stored ? bought_pin() : -1;
    ChargePinRecord sold;
    memset(&sold, 0, sizeof sold);
    if (slot >= 0) {
        sold = RpsCard[slot];
        sold.state = 1;
        wr_le32(sold.saleValue, ChargeSaleDateNumber());
        SaleCharge(0, &sold);
    }
    const int printed = Rep_PrintChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, w, index, 1);
    if (printed != 0) {
        if (slot >= 0) Charge_UndoSale(&sold);
        explicit_bzero(&sold, sizeof sold);
        return printed;
    }
    explicit_bzero(&sold, sizeof sold);
    if (chargetext::config_bytes()[664] == 1) {
        const Text q{"Prn Merchant Rcpt?", "چاپ رسيد پذيرنده؟"}, printing{"In printing", "در حال چاپ"};
        const bool yes = chargetext::box(nullptr, &q, nullptr, chargetext::kMessage, 0) == 0;
        if (yes || stars) chargetext::box(nullptr, &printing, nullptr, chargetext::kMessage, 2);
        if (yes) Rep_PrintMultiChargeReport_ChargeWallet(nullptr, stars, note, stars, w, index, 1, 1, 50);
    }
    return 0;
}

int approved(IsoMessage *req) {
    const std::string f48 = field(msg1, 48);
    if (!HasField(&msg1, 48) || f48.size() <= 9) {
        // Nothing to store: the reversal stays, and undoes the sale.
        NotificationAction(3);
        COMMS_Disconnect();
        const Text l2{"No Additional Data", "بدون اطلاعات اضافي"};
        chargetext::box(nullptr, &l2, nullptr, chargetext::kError, 1);
        FN_Show_App_Idle();
        free_both(req);
        return -1;
    }
    const bool wallet = wallet_kind();
    static TransactionRecord rec;
    static ChargeWalletRecord w;
    memset(&rec, 0, sizeof rec);
    memset(&w, 0, sizeof w);
    if (wallet) {
        ISO_CreateChargeWalletTransInf(&msg1, &w);
        wr_le16(w.f.chargeIndex, static_cast<uint16_t>(index_of_service()));
        wr_le32(w.f.payServiceIndex, static_cast<uint32_t>(count_of_pins()));
    } else {
        ISO_CreateTransInf(0, &msg1, &rec);
        wr_le16(rec.f.chargeIndex, static_cast<uint16_t>(index_of_service()));
        wr_le32(rec.f.payServiceIndex, static_cast<uint32_t>(count_of_pins()));
    }
    // The ids this request carried were reported, whatever becomes of the sale.
    FlagSendedCharge(field(*req, 48).c_str(), 2);
    // The sale's trace and reference, which its PINs carry.
    const std::string trace = wallet ? text(w.f.stan, sizeof w.f.stan) : text(rec.f.stan, sizeof rec.f.stan);
    const std::string reference = wallet ? text(w.f.rrn, sizeof w.f.rrn) : text(rec.f.rrn, sizeof rec.f.rrn);
    // The settlement (mhost/settle.h): the advice, the PINs (before the commit, with the PIN lines
    // of the receipt in the journal record), the journal record (the commit point), the removal of
    // the reversal; not kept, the PINs go and the reversal undoes the sale.
    int stored = CHARGE_FILE_ERROR;
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = wallet ? nullptr : &rec;
    settle.walletJournal = wallet ? &w : nullptr;
    settle.advise = 1;  // card and wallet sales alike are confirmed by their advice
    settle.wipeCard = CardData_Wipe;
    settle.storeGoods = [&]() -> int {
        stored = wallet ? Charge_Save_ChargeWallet(&w, f48.c_str(), static_cast<int>(f48.size()), index_of_service())
                        : Charge_Save(&rec, f48.c_str(), static_cast<int>(f48.size()), index_of_service());
        if (stored == -1) return 0;
        PrintLog_OnlyForRelease("ChargeMultiFile 30 = %d", stored);
        Charge_WithdrawSale(trace.c_str(), reference.c_str());  // PINs of a batch half written
        return -1;
    };
    settle.undoGoods = [&] { Charge_WithdrawSale(trace.c_str(), reference.c_str()); };
    settle.notDone = [req](int why) {
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        failure_receipt(req);
        chargetext::not_done_box(why == SETTLE_STORAGE);
    };
    if (Settle_Approval(settle) != SETTLE_KEPT) {
        free_both(req);
        FN_Show_App_Idle();
        return -1;
    }
    NotifyPinPad(0);
    NotificationAction(2);
    const std::string stars(24, '*');
    const std::string f55 = field(msg1, 55).substr(0, 1400);
    const std::string note = f55.substr(0, f55.find('\0'));
    const bool footer = HasField(&msg1, 55) && !note.empty();
    fn_SendVerify();
    const int printed =
        receipts(&rec, &w, stored == -1, footer ? stars.c_str() : nullptr, footer ? note.c_str() : nullptr);
    free_both(req);
    COMMS_Disconnect();
    if (printed != 0) {
        // The sale is approved and journalled and its PINs are in stock, to be sold from the
        // repository: report the sale, not a failure.
        chargetext::box(&chargetext::kSuccessful, &chargetext::kReceiptNotPrinted, nullptr, chargetext::kMessage, 1);
        FN_Show_App_Idle();
        return 0;
    }
    if (buyChargeType == -11) {
        FN_Show_App_Idle();
        return 0;
    }
    chargetext::box(nullptr, &chargetext::kSuccessful, nullptr, chargetext::kMessage, 2);
    if (stored == -1) {
        // The wallet's PINs print with the merchant-credit mark.
        const int mark = buyChargeType == -10 ? 50 : 0;
        ChCount = static_cast<int16_t>(count_of_pins());
        if (ChCount == 1)
            fnRepoSale_S_PrintCharge(mark);
        else
            fnRepoSale_B_PrintCharges(mark);
        return 0;
    }
    FN_Show_App_Idle();
    return 0;
}

std::string digits_of(const std::string &s) {
    if (s.empty() || s.size() > 9) return "";
    for (char c : s)
        if (c < '0' || c > '9') return "";
    return std::to_string(atoi(s.c_str()));
}

// The count typed into the count form; 0 for an empty or non-digit text.
int count_typed(const char *count) {
    const std::string n = count ? digits_of(count) : "";
    return n.empty() ? 0 : atoi(n.c_str());
}

// Keeps a count of 1 to 20 and its total amount; false without the service.
bool keep_count(int n) {
    const ChargeServiceRecord *s = service();
    if (!s) return false;
    wr_le32(_CurrentValue.itemCount, static_cast<uint32_t>(n));
    const uint64_t total = strtoull(text(s->amount, sizeof s->amount).c_str(), nullptr, 10) * static_cast<uint64_t>(n);
    snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%llu", static_cast<unsigned long long>(total));
    return true;
}

// Field 47 "status=number": the status and the number without leading zeros (empty when it is not
// a number); false without '='.
bool field47_parts(const std::string &f47, std::string &status, std::string &n) {
    const size_t eq = f47.find('=');
    if (eq == std::string::npos) return false;
    status = f47.substr(0, eq);
    n = digits_of(f47.substr(eq + 1));
    return true;
}

// The two lines that field 47 gives; "Response Code:" and CODE when it says nothing known.
ChargeDeclineLines status_lines(const std::string &code, const std::string &f47) {
    using chargetext::pick;
    const ChargeDeclineLines plain{pick("Response Code:", "کد پاسخ:"), code};
    std::string status, n;
    if (!field47_parts(f47, status, n)) return plain;
    if (status == "0") return {pick("This Charge is", "عدم امکان خريد"), pick("not available", "از اين نوع شارژ")};
    if ((status != "1" && status != "2") || n.empty()) return plain;
    if (n == "0") return {pick("Full house", "ظرفيت اين شارژ"), pick("of this type", "تکميل مي باشد")};
    const std::string unit = pick("#", " عدد");
    if (status == "1") return {pick("Minimum Count:", "حداقل تعداد خريد:"), n + unit};
    return {pick("Maximum Count:", "حداکثر تعداد خريد:"), n + unit};
}

// The answer to the count inquiry: the largest count the switch sells now, -1 when it sells none,
// 0 after an explaining box.
int count_answer(const std::string &code, const char *message) {
    const std::string f47 = field(msg1, 47);
    const bool has47 = HasField(&msg1, 47) && !f47.empty();
    std::string status, n;
    if (has47 && field47_parts(f47, status, n) && status == "2" && !n.empty() && n != "0") return atoi(n.c_str());
    const ChargeDeclineLines lines = has47 ? status_lines(code, f47) : ChargeMulti_DeclineLines(code, nullptr);
    MSG_Generator(lines.first.c_str(), lines.second.c_str(), nullptr, message, nullptr, 1);
    return has47 && status == "2" && n == "0" ? -1 : 0;
}

}  // namespace

ChargeDeclineLines ChargeMulti_DeclineLines(const std::string &code, const std::string *field47) {
    using chargetext::pick;
    if (code == "21") return {pick("Pin Charge", "شارژ کارت"), pick("does not exist", "موجود نمي باشد")};
    if (code != "20" || !field47) return {pick("Response Code:", "کد پاسخ:"), code};
    return status_lines(code, *field47);
}

int fnChargeMulti_GenerateRequest(char *out, int capacity, int kind) {
    if (!out || capacity <= 0) return 0;
    out[0] = '\0';
    const ChargeServiceRecord *s = service();
    std::string head;
    if (kind == 0) {
        const unsigned code = s ? s->serviceCode[1] : 0;
        head = (code ? std::to_string(code) : std::string()) + ";" + std::to_string(count_of_pins()) + ";";
    } else {
        std::string group;
        for (int g = 0; s && g < ChargeGroupCount && g < CHARGEGROUP_CAP; ++g)
            if (_ChargeGroups[g].groupCode[1] == s->operatorCode) {
                group = std::to_string(g);
                break;
            }
        head = group + ";" + std::to_string(count_of_pins()) + ";" + (s ? text(s->amount, sizeof s->amount) : "") + ";";
    }
    if (static_cast<int>(head.size()) >= capacity) return 0;
    memcpy(out, head.c_str(), head.size() + 1);
    // The reported ids: whole items only, within what is left of the field (the store leaves out
    // what does not fit, and those stay unreported for a later request).
    const int room = (capacity - 1 < kField48Max ? capacity - 1 : kField48Max) - static_cast<int>(head.size());
    std::string ids;
    if (room > 1) {
        std::string list(static_cast<size_t>(room), '\0');
        Charge_GetPrintedList(list.data(), room);  // NUL included: one byte for the ';' after the last
        ids = list.c_str();
        if (!ids.empty()) ids += ";";
    }
    memcpy(out + head.size(), ids.c_str(), ids.size() + 1);
    return static_cast<int>(head.size() + ids.size());
}

int fnChargeMulti_GetMerchantPin(int serviceIndex, int kind) {
    wr_le32(_CurrentValue.itemIndex, static_cast<uint32_t>(serviceIndex));
    buyChargeType = kind;
    if (Merchant_IsDefaultPassword(_TermConfig->merchantPassword, sizeof _TermConfig->merchantPassword)) {
        return chargetext::force_password_change({"Please change", "رمز پيش فرض را"},
                                                 {"default Password", "تغيير دهيد"}, fnChargeMulti_ChangeMerchantPin);
    }
    const std::string title = chargetext::kPrepaidRecharge.str();
    if (fnCheckPassword(0, title.c_str()) != 1) return FN_Show_App_Idle();
    return fnChargeMulti(serviceIndex, kind);
}

int fnChargeMulti_ChangeMerchantPin(void) { return fnChargeMulti(index_of_service(), buyChargeType); }

int fnChargeMulti(int serviceIndex, int kind) {
    if (CheckPrinter(0) != 0) return FN_Show_App_Idle();
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    wr_le32(_CurrentValue.itemIndex, static_cast<uint32_t>(serviceIndex));
    buyChargeType = kind;
    const ChargeServiceRecord *s = service();
    if ((kind != 0 && !wallet_kind()) || !s) return FN_Show_App_Idle();
    if (kind == 0) return fnChargeMulti_GetCount(0);
    const int r = CalltoCenter();
    if (r == -1198) {
        const Text wifi{"WiFi Not Connected", "ارتباط برقرار نشد"};
        chargetext::box(nullptr, &wifi, nullptr, chargetext::kError, 1);
        VqScrSetIcon(9, 0);
        return 0;
    }
    VqTimerSet(0, 400);
    if (r == 0) {
        if (kind == -10) return fnChargeMulti_GetCount(0);
        wr_le32(_CurrentValue.itemCount, 1);
        const unsigned long long amount = strtoull(text(s->amount, sizeof s->amount).c_str(), nullptr, 10);
        snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%llu", amount);
        return fnChargeMulti_GenerateISOMsg();
    }
    if (r == -2) VqDelayMs(200);
    const Text error{"Connection Error", "عدم ارتباط با مرکز"};
    chargetext::box(nullptr, &error, nullptr, chargetext::kMessage, 1);
    return 0;
}

int fnChargeMulti_GetCount(int) {
    countAfterInquery = kMaxCount;
    const std::string title = kMultipleCharge.str(), prompt = chargetext::pick("Purchase Count", "تعداد خريد");
    const std::string hint = chargetext::pick("Maximum ", "حداکثر ") + std::to_string(countAfterInquery) +
                             chargetext::pick("#", " عدد");
    Frm_GetTxt(title.c_str(), prompt.c_str(), hint.c_str(), fnChargeMulti_GetCount_Callback_GetCountByUser, 1, 2, 19,
               nullptr);
    return 0;
}

int fnChargeMulti_GetCount_Callback_GetCountByUser(char *count) {
    const int n = count_typed(count);
    if (n <= 0) return count_refused(kCountLess);
    if (n > kMaxCount) return count_refused(kCountExceeds);
    if (!keep_count(n)) return card_end();
    return fnChargeMulti_GetPin(0);
}

int fnChargeMulti_GetCount_Callback(char *count) {
    const int n = count_typed(count);
    if (n > kMaxCount) return count_refused(kCountExceeds);
    if (n < 1) return count_refused(kCountLess);
    if (!keep_count(n)) return card_end();
    // The wallet pays without a card: no PIN.
    return wallet_kind() ? fnChargeMulti_GenerateISOMsg() : fnChargeMulti_GetPin(0);
}

int fnChargeMulti_MagSwipeKeyPressHandler(int key) { return key == 27 ? card_end() : 0; }

int fnChargeMulti_MagSwiped(void) {
    NotificationAction(1);
    // The card number: the card text up to its '=', at most 20 characters.
    const size_t len = strnlen(Track2, sizeof Track2);
    const char *eq = static_cast<const char *>(memchr(Track2, '=', len));
    const size_t cut = eq ? static_cast<size_t>(eq - Track2) : len;
    memset(PANlen, 0, sizeof PANlen);
    memcpy(PANlen, Track2, cut < kSwipedPanMax ? cut : kSwipedPanMax);
    return fnChargeMulti_GetCount(0);
}

int fnChargeMulti_GetPin(int) {
    // The wallet pays: no card, no PIN.
    if (buyChargeType == -10) return fnChargeMulti_GenerateISOMsg();
    return chargepin_step::ask(kMultipleCharge.str(), text(_CurrentValue.amount, sizeof _CurrentValue.amount),
                               fnChargeMulti_GetPin_Callback);
}

int fnChargeMulti_GetPin_Callback(char *pin) {
    if (!chargepin_step::to_block(pin)) return card_end();
    return fnChargeMulti_GenerateISOMsg();
}

int fnChargeMulti_GenerateISOMsg(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    SetTxnTypeStruct(0, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", &req);
    const bool wallet = wallet_kind();
    set(&req, 2, wallet ? std::string(kWalletCard) : text(PANlen, sizeof PANlen));
    set(&req, 3, processing_code());
    set(&req, 4, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(&req, &vq_TransactionType);
    // The wallet pays: a track left by an earlier swipe is not this sale's.
    if (!wallet) set(&req, 35, text(Track2, sizeof Track2));
    static char f48[kField48Max + 1];
    fnChargeMulti_GenerateRequest(f48, sizeof f48, buyChargeType);
    set(&req, 48, f48);
    req.keepField48 = 1;
    if (!wallet) SetField(&req, 52, _CurrentValue.pinBlock, 8);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    int out;
    if (r != 0) {
        out = exchange_failed(r, &req);
    } else {
        char message[64] = {0};
        const std::string f39 = field(msg1, 39);
        out = Txn_TransResponse(f39.c_str(), message) != 0 ? declined(&req, message) : approved(&req);
    }
    // Every end of the sale: nothing of the card or its PIN stays in memory.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    CardData_Wipe();
    return out;
}

int fnChargeMulti_GenerateISOMsg_GetChargeCount(void) {
    if (CheckPrinter(0) != 0) {
        FN_Show_App_Idle();
        return -1;
    }
    SetTxnTypeStruct(0, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0100", &req);
    set(&req, 2, kWalletCard);
    set(&req, 3, "380000");
    set(&req, 4, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(&req, &vq_TransactionType);
    static char f48[kField48Max + 1];
    fnChargeMulti_GenerateRequest(f48, sizeof f48, buyChargeType);
    set(&req, 48, f48);
    req.keepField48 = 1;
    int out = -1;
    if (trnMng_doTransaction(&req, &msg1, nullptr) == 0) {
        char message[64] = {0};
        const std::string f39 = field(msg1, 39);
        // A refusal (class 2) says nothing; "20" and "21" explain themselves like an approval.
        if (Txn_TransResponse(f39.c_str(), message) != 2) out = count_answer(f39.substr(0, 2), message);
    }
    free_both(&req);
    return out;
}
