// The record blocks of the journal, shift and transaction reports: the detailed block of one
// journal record and the compact list line, each one page with its printer check.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mstandin/payment.h"
#include "prnint.h"
#include "print/reportlines.h"
#include "reportint.h"
#include "reporttexts.h"

namespace {

using prn::Label;

using rpt::formatted;
using rpt::in_rials;
using rpt::le32;
using rpt::terminal_currency;
using rpt::text;
// Prints one record per call, either as a detailed block or as a compact line with a label and a
// value. The processing code picks the title, and together with receiptVariant and the flag bytes
// it decides which lines follow and how amounts are shown. Each public function takes the printer
// lock, answers 0 for a null record and then works in a loop: lay out the text, call after_page,
// and start again from the date when that returns 1. Callers therefore see just 0 or 255. Settings
// such as the language and terminal currency are asked for again during a repeated layout.
constexpr uint16_t kRial = rpt::kRial;

constexpr Label kSegment{FA_SEGMENT, "Segment"};
constexpr Label kManSum{FA_MAN_SUM, "Charge MAN Card Sum"};
constexpr Label kMan{FA_MAN, "MAN Card Charge"};
constexpr Label kPurchase{FA_PURCHASE, "Purchase"};
constexpr Label kWithId{FA_WITH_ID, "Purchase With ID"};
constexpr Label kPrepaid{FA_PREPAID, "Prepaid Recharge"};
constexpr Label kTopup{FA_TOPUP, "Topup Charge"};
constexpr Label kMulti{FA_MULTI, "Multiple Charge"};
constexpr Label kBillPay{FA_BILL_PAY, "Bill Payment"};
constexpr Label kCredit{FA_CREDIT, "Credit Purchase"};
constexpr Label kPaySegment{FA_PAY_SEGMENT, "Payment Segment"};
constexpr Label kPayService{FA_PAYSRV, "Payment Service"};
constexpr Label kQuillet{FA_QUILLET, "Quillet"};
constexpr Label kLowPayCredit{FA_LOWPAY_CREDIT, "Low Pay - Credit"};
constexpr Label kLowPayAccount{FA_LOWPAY_ACC, "Low Pay - Account Credit"};
constexpr Label kBuyWith{FA_BUY_WITH, "Purchase"};
constexpr Label kShift{FA_SHIFT_NO, "Shift Number"};
constexpr Label kQrTerminal{FA_QR_TERM, "QR Terminal ID:"};
constexpr Label kSettlement{FA_SETTLEMENT, "Settlement:"};
constexpr Label kCoupon{FA_COUPON_WD, "Coupon Withdraw:"};
constexpr Label kAmount{FA_AMOUNT_C, "Amount:"};
constexpr Label kValue{FA_VALUE, "Value"};
constexpr Label kSettled{FA_SETTLED, "SettelAmount:"};
constexpr Label kCurrency{FA_CURRENCY_C, "Currency:"};
constexpr Label kPaid{FA_PAID_C, "Affective Amount:"};
constexpr Label kDollar{FA_DOLLAR, "Dollar"};
constexpr Label kEuro{FA_EURO, "Euro"};
constexpr Label kBitcoin{FA_BITCOIN, "Bitcoin"};
constexpr Label kIrr{FA_IRR, "IRR"};

// compare() clamps the length to what s holds, so a text shorter than the prefix compares unequal
// and gives false instead of reading past its end.
bool begins(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// A decimal text as a 64-bit number (up to the first other character).
unsigned long long number(const std::string &t) {
    unsigned long long v = 0;
    for (char c : t) {
        // Checking v before the multiplication keeps it within 64 bits: the largest v let through
        // is 10^18, and 10^18 * 10 + 9 is still below the limit of about 1.8 * 10^19. An empty
        // text gives 0, and "120 5" gives 120.
        if (c < '0' || c > '9' || v > 1000000000000000000ULL) break;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// "900000" must match exactly, while "920000" may be followed by more characters.
bool qr_code(const std::string &code) { return code == "900000" || begins(code, "920000"); }

// The title of a payment-service record: the name of its service, else the generic title.
std::string service_name(const TransactionRecord *r) {
    const int32_t group = le32(r->f.payGroupId), service = le32(r->f.payServiceId);
    // The count is capped at PAYSERVICE_CAP so that the search stays inside the table even when
    // PaymentServiceCount is larger. Group and service must both match, and the first such entry
    // wins.
    const int n = PaymentServiceCount < PAYSERVICE_CAP ? PaymentServiceCount : PAYSERVICE_CAP;
    for (int i = 0; i < n; ++i)
        if (le32(_PaymentService[i].groupId) == group && le32(_PaymentService[i].serviceId) == service)
            return text(_PaymentService[i].name);
    return kPayService.get();
}

// Chooses between the two callers of detailed_block. It changes the title of a "000000" record
// with receiptVariant 15 and the source of the unit code; the rest of the layout is shared.
enum class Variant { journal, report };

// The block's title; false when the record's code has none (the block ends after its date).
bool block_title(const TransactionRecord *r, Variant v, const WalletRecord *wallet, std::string &out) {
    const std::string code = text(r->f.procCode), pan = text(r->f.pan);
    const uint8_t kind = r->f.receiptVariant;
    if (code == "000000") {
        // A "000000" record gets a title only if its card text has at least 7 characters and does
        // not carry "65" as the 7th and 8th. The size test of 8 comes before pan[7] is read, so a
        // text of exactly 7 characters passes. purchase_reprinted applies the same rule to
        // reprints.
        if (pan.size() <= 6 || (pan.size() >= 8 && pan[6] == '6' && pan[7] == '5')) return false;
        // The two variants differ here: for kind 15 the journal prints kManSum and the report
        // kMan.
        out = kind == 11 ? kSegment.get() : kind == 15 ? (v == Variant::journal ? kManSum : kMan).get() : kPurchase.get();
    } else if (code == "800000") {
        out = kWithId.get();
    } else if (code == "300000") {
        out = kPrepaid.get();
    } else if (code == "370000") {
        out = kTopup.get();
    } else if (code == "350000") {
        out = kMulti.get();
    } else if (code == "400000") {
        out = std::string(kBillPay.get()) + " " + text(r->f.billType);
    } else if (code == "280000") {
        // This test stands before those for "600272", "120000", "000001" and the QR codes, so a
        // record with one of these codes and payServiceFlag 1 is titled as a payment service.
        // Codes tested further up, such as "000000", keep their own title whatever the flag says.
        out = kCredit.get();
    } else if (code == "600000" || r->f.payServiceFlag == 1) {
        out = kind == 2 ? kCredit.get() : kind == 12 ? kPaySegment.get() : service_name(r);
    } else if (code == "600272") {
        out = kQuillet.get();
    } else if (code == "120000") {
        out = kLowPayCredit.get();
    } else if (code == "000001") {
        out = kLowPayAccount.get();
    } else if (qr_code(code)) {
        // Without a wallet record the title stays "Purchase - " with no name after the dash, so a
        // null wallet is allowed here.
        out = std::string(kBuyWith.get()) + " - ";
        if (wallet) out += prn::persian() ? text(wallet->text1) : text(wallet->text2);
    } else {
        return false;
    }
    return true;
}

// The title of a unit: the amount label for currencies, the value label for other units.
bool currency_unit(const char *title) {
    // Units are recognised by their wording: the title must equal the label text exactly, so a
    // change to one of these four labels must match what getCurrencyTextID_2 returns. A null title
    // counts as no currency.
    for (const Label *l : {&kDollar, &kEuro, &kBitcoin, &kIrr})
        if (title && strcmp(title, l->get()) == 0) return true;
    return false;
}

// After the page: 0 printed, 1 lay the block out again, 255 the printer stays unready.
int after_page() {
    // The page is started first, so the status read next is that of this page. CheckPrinter is
    // asked only after a bad status, and its 0 means that the caller should print the block once
    // more.
    VqPrnStart();
    if (VqPrnStatus() == 0) return 0;
    return CheckPrinter(1) == 0 ? 1 : 255;
}

// Lays out the whole block for both public variants. unitCode is used for the report variant
// alone. Values that cannot change between attempts are read once before the loop, and the lines
// are built inside it.
int detailed_block(const TransactionRecord *r, unsigned char showShift, unsigned char showSettlement, Variant v,
                   int32_t unitCode) {
    // The hold object lives until the function returns, so it covers all repeated attempts and the
    // printer check between them.
    prn::Hold hold(prn::lock());
    if (!r) return 0;
    const std::string code = text(r->f.procCode);
    const uint8_t kind = r->f.receiptVariant;
    const bool qr = qr_code(code);
    // Credit purchases are known by either mark. The flag controls the coupon line and how the
    // expected paid amount is worked out below.
    const bool credit = kind == 2 || code == "280000";
    const WalletRecord *wallet = prn::chosen_wallet(kind);
    // The journal takes the unit from byte 1006 of the record itself, the report from its caller.
    const int32_t unit = v == Variant::report ? unitCode : r->raw[1006];
    for (;;) {
        char when[32] = {};
        FormatTime_Print(when, r->f.dateTime);
        Rep_PrintCenter(when);
        std::string title;
        if (!block_title(r, v, wallet, title)) {
            // The date line alone is this record's page: left in the page it would head the
            // next record's block.
            const int result = after_page();
            // after_page gives 0, 1 or 255. On 1 the loop prints the date line again; otherwise
            // the record is finished without its remaining lines.
            if (result != 1) return result == 255 ? 255 : 0;
            continue;
        }
        Rep_PrintCenter(title.c_str());
        const std::string shift = text(r->f.shiftNumber);
        // A shift text of "000" converts to 0 and prints no line, just like an empty one.
        if (showShift && !shift.empty() && atoi(shift.c_str()) > 0) Rep_Print(kShift.get(), shift.c_str(), 0, 0);
        const std::string stan = text(r->f.approval), rrn = text(r->f.rrn);
        Rep_Print_TraceNo_RRN(stan.c_str(), rrn.c_str());
        const std::string pan = text(r->f.pan), issuer = text(r->f.cardLabel);
        if (code != "120000" && !qr) Rep_PrintPan(pan.c_str(), static_cast<int>(pan.size()), issuer.c_str(), 0);
        // The QR terminal line is left out only when a wallet was found and its first value is 2;
        // a missing wallet still prints it.
        if (qr && (!wallet || le32(wallet->values[0]) != 2)) {
            // One byte longer than the 13 copied, and zeroed, so the text is terminated even when
            // all 13 are filled.
            char id[14] = {};
            memcpy(id, r->raw + offsetof(TransactionFields, amount05), 13);
            Rep_Print(kQrTerminal.get(), id, 0, 0);
        }
        // In QR records the card field holds the mobile number, which is why the card line above
        // is skipped for them and the text goes to the mobile line with a length of 11.
        if (qr) Rep_PrintMobileNum(pan.c_str(), issuer.c_str(), 11);
        const std::string account = text(r->f.settleAccount);
        if (showSettlement && !qr && account.size() > 3) Rep_Print(kSettlement.get(), account.c_str(), 0, 0);
        const std::string coupon = text(r->f.subsidyAmount);
        // Testing the numeric value rather than the text keeps a coupon of "0" or "000" off the
        // page.
        if (credit && number(coupon) > 0) Rep_PrintAmount_Inverse(kCoupon.get(), formatted(coupon).c_str());

        const std::string amount = text(r->f.amount), paid = text(r->f.f6Amount), settled = text(r->f.settledAmount);
        if (!prn::persian()) VqPrnStep(5);
        const char *unitTitle = getCurrencyTextID_2(unit);
        // Not const, so that data() below yields a writable char pointer.
        std::string amountText = formatted(amount);
        // The order matters for a "600272" record with payServiceFlag 1: it takes this branch, in
        // line with its payment-service title, and not the unit branch below.
        if (code == "000000" || code == "800000" || code == "600000" || r->f.payServiceFlag == 1) {
            Rep_PrintAmount(kAmount.get(), amountText.c_str());
        } else if (code == "600272") {
            // A missing unit title prints the value label with an empty unit, since
            // currency_unit(nullptr) is false.
            Rep_PrintAmount_quillet(currency_unit(unitTitle) ? kAmount.get() : kValue.get(), amountText.data(),
                                    unitTitle ? unitTitle : "");
        } else {
            in_rials(kAmount.get(), amountText.c_str());
        }
        bool paidLine;
        if (credit) {
            // 64-bit: totals above 4,294,967,295 must not wrap.
            const unsigned long long total = number(text(r->f.amountBeforeSubsidy)), withdrawn = number(coupon);
            // The paid line is needed only if the paid amount is not what the coupon explains.
            // With 500000 before the subsidy and a coupon of 120000, a paid text of "380000"
            // prints no line and "370000" does. A coupon above the total counts as 0 left, because
            // the unsigned subtraction would wrap. The comparison is between texts, so paid has to
            // be plain digits without leading zeros to match.
            paidLine = std::to_string(withdrawn > total ? 0 : total - withdrawn) != paid;
        } else {
            paidLine = amount != paid;
        }
        if (paidLine) {
            std::string paidText = formatted(paid);
            // A credit record skips the unit form even with code "600272" and follows the terminal
            // currency instead.
            if (code == "600272" && !credit)
                Rep_PrintAmount_quillet(kPaid.get(), paidText.data(), unitTitle ? unitTitle : "");
            else if (terminal_currency() == kRial)
                Rep_PrintAmount(kPaid.get(), paidText.c_str());
            else
                in_rials(kCurrency.get(), paidText.c_str());
        }
        // Settled is compared with the requested amount, not with the paid one, so a record can
        // print both extra lines.
        if (amount != settled) {
            if (terminal_currency() == kRial)
                Rep_PrintAmount(kSettled.get(), formatted(settled).c_str());
            else
                in_rials(kCurrency.get(), formatted(settled).c_str());
        }
        // The barcode receives the unformatted amount, while the date is the text already printed
        // at the top.
        if (rpt::barcode_option()) Rep_Barcode(stan.c_str(), when, pan.c_str(), amount.c_str());
        Rep_Print_DashLine();
        const int result = after_page();
        if (result != 1) return result;
    }
}

}  // namespace

int Rep_PrintBill_Content(const char *title, const TransactionRecord *record, unsigned char showShift,
                          unsigned char showSettlement) {
    (void)title;
    // The 0 is a filler: the journal variant reads its unit from the record.
    return detailed_block(record, showShift, showSettlement, Variant::journal, 0);
}

int Rep_PrintBill_Content_2(const char *title, const TransactionRecord *record, unsigned char showShift,
                            unsigned char showSettlement, int32_t unitCode) {
    (void)title;
    return detailed_block(record, showShift, showSettlement, Variant::report, unitCode);
}

int Rep_PrintBill_Content1(const TransactionRecord *r, int32_t spare) {
    (void)spare;
    prn::Hold hold(prn::lock());
    if (!r) return 0;
    for (;;) {
        char when[32] = {};
        FormatTime(when, r->f.dateTime);
        const std::string amount = text(r->f.amount), paid = text(r->f.f6Amount), settled = text(r->f.settledAmount);
        // Chooses how much of the time fits beside the value: 5 characters normally, 8 when there
        // is no amount and neither other sum exceeds 10 characters. From "12:34:56" these give
        // "12:34" and "12:34:56".
        const size_t width = (!amount.empty() || settled.size() > 10 || paid.size() > 10) ? 5 : 8;
        // The time is taken from index 11 on. The length test keeps that index inside the text; a
        // shorter date text gives an empty time.
        const std::string time = strlen(when) > 11 ? std::string(when + 11).substr(0, width) : std::string();
        const std::string rrn = text(r->f.rrn);
        // The separator moves to the front in Persian: "|12:34|rrn" against "12:34|rrn|".
        const std::string label = prn::persian() ? "|" + time + "|" + rrn : time + "|" + rrn + "|";
        std::string value;
        // On a rial terminal a differing paid amount wins over a differing settled one. With
        // amount 100000, paid 90000 and settled 80000 only the paid value is shown; if paid equals
        // the amount, both amount and settled appear with a bar between them. Other terminals show
        // the amount alone.
        if (terminal_currency() == kRial && !paid.empty() && paid != amount)
            value = formatted(paid);
        else if (terminal_currency() == kRial && !settled.empty() && settled != amount)
            value = formatted(amount) + "|" + formatted(settled);
        else
            value = formatted(amount);
        Rep_Print(label.c_str(), value.c_str(), 0, 0);
        Rep_PrintLine();
        const int result = after_page();
        if (result != 1) return result;
    }
}

namespace {

constexpr Label kWPin{FA_W_PIN, "PIN Charge"};
constexpr Label kWCredit{FA_W_CREDIT, "Charge Credit"};
constexpr Label kChargePrise{FA_CHARGE_PRISE, "Charge Prise:"};

// Either the code or the flag byte marks a credit charge. The result decides the title as a last
// resort, and always the amount form and the label of the paid line.
bool wallet_credit(const ChargeWalletRecord *r) { return text(r->f.procCode) == "600000" || r->f.zero20 == 1; }

bool wallet_title(const ChargeWalletRecord *r, std::string &out) {
    const std::string code = text(r->f.procCode);
    // The code tests come first, so a flagged record with code "300000" is still titled as a PIN
    // charge.
    if (code == "300000" || begins(code, "340000"))
        out = kWPin.get();
    else if (begins(code, "370000") || begins(code, "371000"))
        out = kTopup.get();
    else if (code == "350000" || begins(code, "390000"))
        out = kMulti.get();
    else if (code == "400000")
        out = std::string(kBillPay.get()) + " ";
    else if (wallet_credit(r))
        out = kWCredit.get();
    else
        return false;
    return true;
}

}  // namespace

int Rep_PrintBill_Content_ChargeWallet(const char *title, const ChargeWalletRecord *r, unsigned char spare,
                                       unsigned char showSettlement) {
    (void)title;
    (void)spare;
    prn::Hold hold(prn::lock());
    if (!r) return 0;
    const std::string code = text(r->f.procCode);
    const bool credit = wallet_credit(r);
    for (;;) {
        char when[32] = {};
        FormatTime_Print(when, r->f.dateTime);
        Rep_PrintCenter(when);
        std::string heading;
        if (!wallet_title(r, heading)) {
            // The date line alone is this record's page (see the journal block).
            const int result = after_page();
            if (result != 1) return result == 255 ? 255 : 0;
            continue;
        }
        Rep_PrintCenter(heading.c_str());
        Rep_Print_TraceNo_RRN(text(r->f.approval).c_str(), text(r->f.rrn).c_str());
        // One spare zero byte terminates the text, since 30 bytes are copied whether or not they
        // contain an end.
        char account[31] = {};
        memcpy(account, r->f.zero125, 30);
        if (showSettlement && strlen(account) > 3) Rep_Print(kSettlement.get(), account, 0, 0);
        const std::string amount = text(r->f.amount), paid = text(r->f.f6Amount);
        if (code == "000000" || code == "800000" || credit)
            Rep_PrintAmount(kAmount.get(), formatted(amount).c_str());
        else
            in_rials(kAmount.get(), formatted(amount));
        // On a rial terminal the second amount is labelled as paid for credit charges and as the
        // charge prise for the others; elsewhere it is given in rials under the currency label.
        if (amount != paid) {
            if (terminal_currency() == kRial)
                Rep_PrintAmount((credit ? kPaid : kChargePrise).get(), formatted(paid).c_str());
            else
                in_rials(kCurrency.get(), formatted(paid));
        }
        Rep_Print_DashLine();
        const int result = after_page();
        if (result != 1) return result;
    }
}

int Rep_PrintBill_Content_SummaryRecord_chargeWallet(const ChargeWalletRecord *r) {
    prn::Hold hold(prn::lock());
    if (!r) return 0;
    for (;;) {
        char when[32] = {};
        FormatTime(when, r->f.dateTime);
        const std::string amount = text(r->f.amount), paid = text(r->f.f6Amount), rrn = text(r->f.rrn);
        // Credit is judged here by reportCategory, not by wallet_credit as in the detailed block.
        const bool credit = r->f.reportCategory == 1;
        const size_t width = (!amount.empty() || (credit && paid.size() > 10)) ? 5 : 8;
        const std::string time = strlen(when) > 11 ? std::string(when + 11).substr(0, width) : std::string();
        std::string label = prn::persian() ? "|" : "";
        // Other charges carry their paid amount at the start of the label, for example
        // "|paid|time|rrn" in Persian and "paid|time|rrn|" otherwise. That is why the value below
        // replaces the amount with paid for credit records alone.
        if (!credit) label += formatted(paid) + "|";
        label += time + "|" + rrn;
        if (!prn::persian()) label += "|";
        const std::string value =
            terminal_currency() == kRial && credit && !paid.empty() && paid != amount ? formatted(paid) : formatted(amount);
        Rep_Print(label.c_str(), value.c_str(), 0, 0);
        Rep_PrintLine();
        const int result = after_page();
        if (result != 1) return result;
    }
}
