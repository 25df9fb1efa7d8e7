// The coupon purchase against the switch: the coupon inquiry that reserves the coupon, the PIN,
// and the purchase that replaces the inquiry's reversal by its own (see purchase/subsidy.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/records.h"
#include "core/smallsvc.h"
#include "core/termconfig.h"
#include "ecr/flattlv.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "purchase/salesettle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mhost/trnresult.h"
#include "mpinpad/link.h"
#include "mpinpad/pinentry.h"
#include "mpinpad/notify.h"
#include "mstandin/payment.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "purchase/wage.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "payment/inquiry.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "purchase/sendverify.h"
#include "purchase/subsidy.h"

using buytext::Text;

// Runs a coupon purchase as two exchanges that are tied together by the globals below. The 0100
// inquiry leaves a stored reversal behind, and its date, time, trace and reference number are kept
// here for the second step. When the coupon is smaller than the invoice, a PIN is asked for on the
// terminal or the PIN pad, and both ways end in the same callback, which builds the block and
// sends the 0200 purchase. That purchase names the inquiry's reversal as the one it supersedes, so
// the inquiry must have filled these values first. An approval is settled before its receipts are
// printed.
char g_strSubsideServiceOrgAmount[13];
char g_strSubsideAmount[13];
// Date, time and serial come from fields 13, 12 and 11 of the inquiry request; together they
// identify the stored reversal that the purchase has to replace.
char g_strInquiryReversalDate[11];
char g_strInquiryReversalTime[7];
char g_strInquiryReversalSerial[7];
char g_strInquiryRRN[13];
// strRid goes back to the switch in field 48 of the purchase, while strRefId is only put on the
// record for the receipt.
char strRid[100];
char strRefId[50];

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
int profile() { return cfg()[709]; }
// The code is stored low byte first: the bytes 108 and 1 give 108 + 256 = 364.
uint16_t currency() { return static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8); }

// An absent field and an empty one both give "", so callers can read without a check. Where
// presence itself matters, HasField must be asked.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }
template <size_t N>
void put(char (&dst)[N], const std::string &v) {
    // Cuts to N - 1 characters and always terminates. The size comes from the array type, so a
    // plain pointer does not compile here.
    snprintf(dst, N, "%.*s", static_cast<int>(N - 1), v.c_str());
}
// "000000150000" becomes "150000", and a text of zeros only becomes empty, which number() then
// reads as 0.
std::string unpadded(const std::string &v) {
    const size_t i = v.find_first_not_of('0');
    return i == std::string::npos ? "" : v.substr(i);
}
// A decimal amount text as a number (0 when empty).
unsigned long long number(const std::string &v) { return strtoull(unpadded(v).c_str(), nullptr, 10); }

const Text kTxnError{"TXN Received Error", "خطا در تراکنش"};
const Text kCoupon{"Coupon", "کالابرگ"};

void error_box(const Text &line2) { buytext::box(nullptr, &line2, nullptr, buytext::kError, 1); }
// The engine's failure box: -3 (the reversal could not be stored, nothing sent) is a storage fault.
void exchange_error_box(int r) {
    const Text storage{SETTLE_STORAGE_EN, SETTLE_STORAGE_FA};
    error_box(r == TRN_NO_REVERSAL ? storage : kTxnError);
}

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

bool regulation() { return currentPurchaseType == 2; }
// A market-regulation basket whose amount the switch sets.
bool regulation_amount_from_switch() { return regulation() && _PosAuth.bytes[476] != 1; }

}  // namespace

// Accepts a separator at index 15 to 20, so a card number of 15 to 20 digits; with 16 digits the
// '=' stands at index 16. PANlen receives the number itself, not a length, and stays empty when 0
// is returned.
int Subsidy_TakePan(void) {
    memset(PANlen, 0, sizeof PANlen);
    for (int i = 15; i <= 20 && i < static_cast<int>(sizeof Track2); ++i) {
        if (Track2[i] == '=') {
            memcpy(PANlen, Track2, static_cast<size_t>(i));
            return 1;
        }
        if (!Track2[i]) break;
    }
    return 0;
}

// Each piece must be closed by '@': "RID=12@Ref=7@x" sets strRid to 12 and strRefId to 7, and the
// x is ignored. Any key that begins with Ref counts, a later piece overwrites an earlier one, and
// null just clears both texts.
void Subsidy_SplitCouponText(const char *f48) {
    memset(strRid, 0, sizeof strRid);
    memset(strRefId, 0, sizeof strRefId);
    const std::string t = text(f48 ? f48 : "", 1000);
    size_t start = 0;
    for (size_t at = t.find('@'); at != std::string::npos; start = at + 1, at = t.find('@', start)) {
        const std::string piece = t.substr(start, at - start);
        const size_t eq = piece.find('=');
        const std::string key = piece.substr(0, eq), value = eq == std::string::npos ? "" : piece.substr(eq + 1);
        if (key == "RID") put(strRid, value);
        else if (key.compare(0, 3, "Ref") == 0) put(strRefId, value);
    }
}

// The part left for the card: a total of 150000 with a coupon of 100000 gives "50000". The
// comparison comes first because the unsigned subtraction would wrap to a huge amount when the
// coupon is larger.
std::string Subsidy_PayAmount(void) {
    const unsigned long long total = number(g_strSubsideServiceOrgAmount), coupon = number(g_strSubsideAmount);
    return std::to_string(coupon <= total ? total - coupon : 0);
}

// ---- the inquiry ----

namespace {

// The switch has answered with a refusal, so the reversal stored for the inquiry is removed by the
// request's own date, time and trace. Both messages are freed only at the end, since the reply's
// fields 39, 48 and 55 are still read for the display.
void declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
    const std::string f39 = field(msg1, 39);
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    const std::string f55 = field(msg1, 55);
    // Response 25 brings a goods list in field 48. The table is reloaded from the file whatever
    // the save returned, so it follows what is stored and not what was received.
    if (f39.compare(0, 2, "25") == 0) {
        const std::string list = field(msg1, 48);
        SaveGoodListData(reinterpret_cast<const unsigned char *>(list.c_str()), static_cast<int>(list.size()));
        fnLoadGoodListData();
        VqTimerSet(0, 3);
        const Text l1{"Error in Txn", " خطا در تراکنش"}, l2{"Information Update", " بروزرساني اطلاعات"}, none{"", ""};
        buytext::box(&l1, &l2, &none, buytext::kError, 1);
    } else if (!f55.empty() && f55[0]) {
        MessagePage p;
        memset(&p, 0, sizeof p);
        put(p.title, buytext::kError.str());
        // When the text of field 55 cannot be split into lines, three fixed lines replace it, so
        // the cashier still sees that an error text came.
        if (!fnPayment_SplitResponseErrorText(f55.c_str(), static_cast<int>(f55.size()), p.lines[0], p.lines[1],
                                              p.lines[2], p.lines[3])) {
            put(p.lines[0], buytext::pick("Received", "پيغام خطاي"));
            put(p.lines[1], buytext::pick("error text", "ارسال شده"));
            put(p.lines[2], buytext::pick("is not valid", "نامعتبر است"));
        }
        MSG_DisplayMessage(&p, 0, 20);
    } else {
        const std::string title = buytext::kError.str();
        MSG_Generator(message, "", "", title.c_str(), nullptr, 1);
    }
    free_both(req);
    VQPP_Idle();
    FN_Show_App_Idle();
}

void invalid_amount() {
    MessagePage p;
    memset(&p, 0, sizeof p);
    put(p.title, buytext::pick("Invalid Amount", "مبلغ نامعتبر"));
    const int model = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    // Models 1, 2 and 4 start the text on the second line, all others on the first.
    const int first = model == 1 || model == 2 || model == 4 ? 1 : 0;
    put(p.lines[first], buytext::pick("Amount is less than", " مبلغ کل از مبلغ کالابرگ "));
    put(p.lines[first + 1], buytext::pick("subside", " کمتر مي باشد "));
    MSG_DisplayMessage(&p, 0, 5);
    FN_Show_App_Idle();
}

}  // namespace

// Sends the inquiry and decides from the reply whether a purchase follows. The return value is 0
// for a refusal as well as for a failed exchange, so it tells the caller nothing about the
// outcome.
int fnSubsidy_Authorize(void * /*data*/) {
    if (!Subsidy_TakePan()) {
        // No card number in the track: nothing is sent.
        FN_Show_App_Idle();
        return 0;
    }
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    CalltoCenter();
    static IsoMessage req;
    // The request is static and keeps the contents of the previous run, so it is cleared before it
    // is filled.
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0100", &req);
    set(&req, 2, text(PANlen, sizeof PANlen));
    set(&req, 3, "280000");
    // The zero must be in place before field 4 is set from it; the real amount arrives in field 4
    // of the reply.
    if (regulation_amount_from_switch()) put(_CurrentValue.amount, "0");
    set(&req, 4, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    const TransactionType none{};
    SetTxnTypeField(&req, &none);
    set(&req, 35, text(Track2, sizeof Track2));
    set(&req, 48, text(KalaString, sizeof KalaString));
    req.keepField48 = 1;
    // The inquiry carries no PIN: eight zero bytes, never a block left by an earlier flow.
    const unsigned char zero_block[8] = {0};
    SetField(&req, 52, zero_block, 8);
    put(g_strSubsideServiceOrgAmount, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    TrnMngOptions options;
    memset(&options, 0, sizeof options);
    // Asks the engine for a reversal although this is only an inquiry, because an approval
    // reserves the coupon and must be undone if no purchase follows.
    options.forceReversal = 1;
    const int r = trnMng_doTransaction(&req, &msg1, &options);
    // Unlike a refusal, a failed exchange does not call REV_Remove: whether the switch reserved
    // the coupon may be unknown, so a stored reversal is left alone.
    if (r != 0) {
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        if (r != TRN_NO_LINK) exchange_error_box(r);
        free_both(&req);
        FN_Show_App_Idle();
        return 0;
    }
    char message[64] = {0};
    if (Txn_TransResponse(field(msg1, 39).c_str(), message) != 0) {
        declined(&req, message);
        return 0;
    }
    // Taken from the request and not from the reply, and before the messages are freed; the
    // purchase later passes these three values as the reversal to replace.
    put(g_strInquiryReversalDate, field(req, 13));
    put(g_strInquiryReversalTime, field(req, 12));
    put(g_strInquiryReversalSerial, field(req, 11));
    NotificationAction(7);
    NotifyPinPad_OtherPayScreen(7);
    // For a regulation basket the reply's amount replaces the entered one in both places, so the
    // comparison below, the PIN screen and the purchase all use the same figure.
    if (regulation()) {
        const std::string amount = unpadded(field(msg1, 4));
        put(_CurrentValue.amount, amount);
        put(g_strSubsideServiceOrgAmount, amount);
    }
    // Only the first 12 characters of field 6 are the coupon amount used for calculating; the
    // preview receives up to 24.
    const std::string f6 = field(msg1, 6);
    put(g_strSubsideAmount, f6.substr(0, 12));
    // The coupon text, cut to the 500 bytes the flow keeps of it.
    memset(_CurrentValue.flowText, 0, sizeof _CurrentValue.flowText);
    const std::string f48 = field(msg1, 48);
    memcpy(_CurrentValue.flowText, f48.data(), f48.size() < 499 ? f48.size() : 499);
    const int shown = fnSubsidy_PreviewSubsideInfo(_CurrentValue.amount, f6.substr(0, 24).c_str(),
                                                   _CurrentValue.flowText, currentPurchaseType);
    // This result ends the flow without a purchase. The inquiry's reversal is neither removed nor
    // superseded here, so the reservation can still be undone.
    if (shown == -6) {
        free_both(&req);
        FN_Show_App_Idle();
        return 0;
    }
    put(g_strInquiryRRN, field(msg1, 37));
    Subsidy_SplitCouponText(_CurrentValue.flowText);
    free_both(&req);
    // Compared as numbers because the texts differ in padding: "000000100000" is less than
    // "150000", so 50000 remains for the card and the PIN is asked for. An equal amount does not
    // pass, as nothing would be left to pay.
    const unsigned long long amount = number(text(_CurrentValue.amount, sizeof _CurrentValue.amount)),
                             coupon = number(g_strSubsideAmount);
    if (coupon < amount && amount != 0) {
        // Both conditions are needed for the PIN pad, the setting and an active device. The flag
        // is set before the entry starts because build_purchase later derives the entry mode from
        // it.
        if (cfg()[665] == 1 && pedIsActive) {
            _IsPinPadPinEntry = 1;
            return fnSubsidy_GetPinPadConfirmAmount();
        }
        _IsPinPadPinEntry = 0;
        return fnSubsidePurchase_GetPin();
    }
    // The coupon covers the invoice: no purchase; the inquiry's reversal stays for the engine.
    invalid_amount();
    return 0;
}

// ---- the PIN ----

namespace {

const Text kIrr{"IRR", "ريال"};

// Without the currency title the amount is followed directly by the rial text; with it, a space
// and the title of the configured currency follow.
std::string pay_amount_text(bool with_currency) {
    char formatted[40] = {0};
    FormatAmount(Subsidy_PayAmount().c_str(), formatted);
    if (!with_currency) return std::string(formatted) + kIrr.str();
    char title[40] = {0};
    GetCurrencyTitle(currency(), title);
    return std::string(formatted) + " " + title;
}

}  // namespace

// The title shows what the card will pay after the coupon, not the invoice total. The purchase is
// started by the callback, so the return value says nothing about the payment.
int fnSubsidePurchase_GetPin(void) {
    const std::string title = pay_amount_text(false);
    IsInIdle = 0;
    fnSubsidy_Calc();
    const std::string prompt = buytext::pick("Enter Pin", "رمز را وارد کنيد"),
                      hint = buytext::pick("Card Holder Only", "الزاما توسط مشتري");
    Frm_GetTxt(title.c_str(), prompt.c_str(), hint.c_str(), fnSubsidePurchase_GetPin_callback, 4, 4, 12, nullptr);
    return 0;
}

// Shows the waiting box on the terminal and hands the PIN pad the same callback as the terminal
// entry. A result other than 1 returns both screens to idle.
int fnSubsidy_GetPinPadConfirmAmount(void) {
    const std::string amount = pay_amount_text(true);
    const Text l1{"Waiting For Pin", " در انتظار دريافت رمز"};
    const std::string a = l1.str(), t = buytext::kMessage.str();
    MSG_Generator(a.c_str(), amount.c_str(), nullptr, t.c_str(), nullptr, 2);
    VQPPScrCls();
    if (VqPP_FrmTxtShow_ConfirmAmount2(amount.c_str(), fnSubsidePurchase_GetPin_callback) != 1) {
        VQPP_Idle();
        FN_Show_App_Idle();
    }
    return 0;
}

// Common end of both PIN entries. The typed PIN is wiped as soon as the block exists, and the
// block itself stays in _CurrentValue only until the purchase call returns, so it cannot reach a
// later transaction.
int fnSubsidePurchase_GetPin_callback(char *pin) {
    const size_t pin_len = pin ? strnlen(pin, 16) : 0;
    if (pin && PANlen[0]) {
        unsigned char block[8];
        GenPinBlock(pin, PANlen, block, static_cast<int>(pin_len), static_cast<int>(strnlen(PANlen, sizeof PANlen)));
        memcpy(_CurrentValue.pinBlock, block, 8);
        explicit_bzero(block, sizeof block);
    }
    if (pin) explicit_bzero(pin, pin_len);
    fnSubsidePurchase_GenerateISOMsg();
    memset(_CurrentValue.pinBlock, 0, sizeof _CurrentValue.pinBlock);
    VQPP_Idle();
    return 0;
}

// ---- the purchase ----

namespace {

// The record is made from the request, because after a failed exchange there may be no reply to
// read. It must therefore run before the request is freed.
void bad_purchase_receipt(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransReqInf(req, &rec);
    const std::string title = kCoupon.str();
    Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, &rec);
}

// Field 4 carries the full invoice amount, not the part left for the card. Field 37 with the
// inquiry's reference number and the RID in field 48 connect the purchase to the reserved coupon.
void build_purchase(IsoMessage *req) {
    const int token = NFC_Tag.kind;
    SetTxnTypeStruct(0, token == 1 ? 2 : token == 2 ? 3 : 0, _IsPinPadPinEntry == 1 ? 2 : 1, BuyTypeID >= 0 ? 1 : 0);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    set(req, 2, text(PANlen, sizeof PANlen));
    set(req, 3, "280000");
    set(req, 4, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(req, &vq_TransactionType);
    set(req, 33, text(Track2, 6));
    set(req, 35, text(Track2, sizeof Track2));
    set(req, 37, text(g_strInquiryRRN, sizeof g_strInquiryRRN));
    set(req, 48, "RID=" + text(strRid, sizeof strRid) + "@");
    req->keepField48 = 1;
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    if (profile() != 2) buyflow::set_terminal_info(req);
}

int no_answer(int r, IsoMessage *req) {
    COMMS_Disconnect();
    NotificationAction(3);
    NotifyPinPad(1);
    if (r != TRN_NO_LINK) exchange_error_box(r);
    // Only these results print the failure receipt. After others, such as the reversal that could
    // not be stored, nothing was sent that the customer would need a proof of.
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) bad_purchase_receipt(req);
    free_both(req);
    FN_Show_App_Idle();
    return r;
}

int purchase_declined(IsoMessage *req, const char *message) {
    static TransactionRecord rec;
    COMMS_Disconnect();
    // A refused purchase has nothing to undo, so its reversal is removed before any display or
    // printing can delay it.
    REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    const std::string f39 = field(msg1, 39);
    // Only the first two characters count, and a missing field 39 gives 0.
    const int code = atoi(f39.substr(0, 2).c_str());
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    if (code == 34 || code == 43 || code == 63) {
        buytext::card_kept_copies(nullptr, message, &rec, code);
    } else {
        // Codes 51, 55, 61 and 75 print an error receipt only when the setting asks for it; every
        // other code reaching this branch prints one.
        if (!(code == 51 || code == 55 || code == 61 || code == 75) || cfg()[769] == 1)
            Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, &rec, 1, code, 1);
        const std::string title = buytext::kError.str();
        MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
    }
    COMMS_Disconnect();
    free_both(req);
    VQPP_Idle();
    FN_Show_App_Idle();
    return 0;
}

void fill_record(TransactionRecord &rec) {
    // Three amounts of the reply are kept apart: field 5 here, field 4 as the amount before the
    // subsidy and field 6 as the subsidy.
    put(rec.f.f6Amount, unpadded(field(msg1, 5)));
    memset(rec.f.printText, 0, sizeof rec.f.printText);
    // The coupon text is printed for purchase type 1, and for other types only when byte 476 is
    // not 1. The copy stops one byte short, so the cleared buffer stays terminated.
    if (currentPurchaseType == 1 || _PosAuth.bytes[476] != 1)
        memcpy(rec.f.printText, _CurrentValue.flowText, strnlen(_CurrentValue.flowText, sizeof rec.f.printText - 1));
    rec.f.receiptVariant = 2;
    if (currentPurchaseType == 2) put(rec.f.subtitle, buytext::pick("Market Regulation", "تنظيم بازار"));
    rec.f.purchaseFlow[0] = 1;
    rec.f.purchaseFlow[1] = rec.f.purchaseFlow[2] = rec.f.purchaseFlow[3] = 0;
    put(rec.f.amountBeforeSubsidy, unpadded(field(msg1, 4)));
    put(rec.f.subsidyAmount, unpadded(field(msg1, 6)));
    put(rec.f.subsidyRef, text(strRefId, sizeof strRefId));
    if (currency() != 364) {
        put(rec.f.amount, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
        fnBuy_GenerateCurrMessage(rec.f.printText);
    }
}

// The end of an approved purchase (the settlement sent the advices): the link closed, the idle
// screen.
int finish_approved(IsoMessage *req) {
    COMMS_Disconnect();
    free_both(req);
    VQPP_Idle();
    FN_Show_App_Idle();
    return 0;
}

int purchase_approved(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    put(g_strSubsideServiceOrgAmount, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    const std::string f6 = field(msg1, 6);
    // Without field 6 in the reply, the coupon amount from the inquiry stays valid.
    if (!f6.empty()) put(g_strSubsideAmount, f6);
    fill_record(rec);

    ReceiptPrintConfig conf;
    const bool host_conf = buyflow::receipt_config(&conf);

    // The settlement (mhost/settle.h): the advice, the journal record (the commit point), the
    // removal of the reversal, then the receipts and the advices sent; not kept, the reversal
    // undoes the purchase.
    unsigned char result[56];
    memset(result, 0, sizeof result);
    // The first four bytes hold the receipt settings; byte 4 is set when a customer copy is chosen
    // and byte 5 after the merchant copy.
    memcpy(result, &conf, 4);
    unsigned char *receipt = profile() != 2 ? result : nullptr;
    SettleInput settle = SaleSettlement(req, &rec, receipt);
    // The lambda captures this function's locals by reference, so it may run only while
    // Settle_Approval is being called below, not later.
    settle.print = [&] {
    NotificationAction(2);
    NotifyPinPad(0);

    char a41[13] = {0}, a43[13] = {0}, a44[13] = {0};
    const std::string f54 = field(msg1, 54);
    if (!f54.empty()) CreditBalance(f54.c_str(), a41, a43, a44);
    const bool has55 = HasField(&msg1, 55);
    const std::string f55 = field(msg1, 55).substr(0, 1399), stars(24, '*');
    (void)a41;
    (void)a43;
    (void)a44;

    // Stays 0 when no customer copy is wanted, so that case does not raise the box for a failed
    // print. customer_printed keeps the two apart for the merchant copy.
    int printed = 0;
    bool customer_printed = false;
    if (buyflow::receipt_copy(conf.customerDirect, conf.customerScreen, true, false, &rec)) {
        if (receipt) {
            result[4] = 1;
            // Field 121 is updated before printing starts, so byte 4 records the choice to print
            // and not its success.
            trnMng_UpdateVerify_Field121(req, &msg1, receipt);
        }
        printed = Rep_PrintSubsidePurchaseReport(buytext::pick("Customer", "مشتري").c_str(), has55 ? f55.c_str() : nullptr,
                                                 has55 ? stars.c_str() : nullptr, nullptr, &rec, 0);
        customer_printed = printed == 0;
    } else if (receipt) {
        result[4] = 0;
        trnMng_UpdateVerify_Field121(req, &msg1, receipt);
    }
    if (printed != 0) {
        // Approved and journalled: the cashier must not charge the card again; the receipt can
        // be printed again from the journal.
        const Text ok{"Successful", "عمليات موفق"}, l2{"Receipt not printed", "رسيد چاپ نشد"};
        buytext::box(&ok, &l2, nullptr, buytext::kMessage, 1);
        return;
    }
    if (host_conf || cfg()[664] == 1) {
        // The switch's text for the merchant copy is in field 56 for currency 364 and in field 55
        // for others.
        const int n = currency() == 364 ? 56 : 55;
        const std::string host_text = field(msg1, n);
        const bool has_text = HasField(&msg1, n);
        if (buyflow::receipt_copy(conf.merchantDirect, conf.merchantScreen, false, customer_printed, &rec)) {
            Rep_PrintSubsidePurchaseReport(buytext::pick("Merchant", "پذيرنده").c_str(),
                                           has_text ? host_text.c_str() : nullptr, has_text ? stars.c_str() : nullptr,
                                           buytext::pick("Customer Signature", "امضا مشتري").c_str(), &rec, 1);
            result[5] = 1;
        }
        if (receipt) trnMng_UpdateVerify_Field121(req, &msg1, receipt);
    }
    };
    // Anything but a kept settlement is treated as a failed purchase although the switch approved
    // it. The cashier gets an error and a failure receipt, and -1 is returned.
    if (const int settled = Settle_Approval(settle); settled != SETTLE_KEPT) {
        NotifyPinPad(1);
        NotificationAction(3);
        bad_purchase_receipt(req);
        const Text storage{SETTLE_STORAGE_EN, SETTLE_STORAGE_FA};
        error_box(settled == SETTLE_STORAGE ? storage : kTxnError);
        free_both(req);
        VQPP_Idle();
        FN_Show_App_Idle();
        return -1;
    }
    return finish_approved(req);
}

}  // namespace

// Returns 0 for an approved or refused purchase and also when the track has no card number, the
// engine's code for a failed exchange, and -1 when the approval could not be settled.
int fnSubsidePurchase_GenerateISOMsg(void) {
    if (!Subsidy_TakePan()) {
        FN_Show_App_Idle();
        return 0;
    }
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_purchase(&req);
    // This purchase's reversal replaces the inquiry's.
    TrnMngOptions options;
    memset(&options, 0, sizeof options);
    options.supersede = 1;
    // The buffers are larger than the values, so each is cut to the width of its field: four
    // digits for the date, six for the time and six for the trace.
    put(options.supersededDate, text(g_strInquiryReversalDate, 4));
    put(options.supersededTime, text(g_strInquiryReversalTime, 6));
    put(options.supersededTrace, text(g_strInquiryReversalSerial, 6));
    const int r = trnMng_doTransaction(&req, &msg1, &options);
    int out;
    if (r != 0) {
        out = no_answer(r, &req);
    } else {
        char message[64] = {0};
        if (Txn_TransResponse(field(msg1, 39).c_str(), message) != 0)
            out = purchase_declined(&req, message);
        else
            out = purchase_approved(&req);
    }
    // Wiped here as well, so the block is gone on each path through the exchange before the caller
    // continues.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return out;
}
