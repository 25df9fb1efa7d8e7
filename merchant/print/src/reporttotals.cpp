// The totals footers of the transaction and journal reports.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "mcore/amount.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "prnint.h"
#include "print/reporttotals.h"
#include "reportint.h"
#include "reporttexts.h"

namespace {

using prn::Label;

using rpt::formatted;
using rpt::in_rials;
using rpt::rial_terminal;
using rpt::text;

// Prints totals that the caller has already added up; the one sum worked out here is the
// difference in Rep_PrintTotal_SubsideAmount. The bill and charge-wallet footers walk a table
// whose order is the print order and whose index picks the caller's category, while the journal
// footer chooses its sum lines from the filter and the shift forms use three fixed categories.
// Small helpers decide between the rial and the plain amount form and print discount or settlement
// lines when the category's flag is 1. Except for that difference, the public functions repeat all
// their output when the printer reports a fault and CheckPrinter(1) then returns 0.
constexpr size_t kPaymentServices = 231; // PosAuthorization: '1' allows payment services
constexpr uint8_t kFooterLogo = 16;

constexpr Label kDiscountSum{FA_DISCOUNT_SUM, "Discount Sum"};
constexpr Label kPaidSum{FA_PAID_SUM, "Paid Sum"};
constexpr Label kSettleSum{FA_SETTLE_SUM, "Settel Sum"};
constexpr Label kSubsideSum{FA_SUBSIDE_SUM, "Subside Sum"};
constexpr Label kTxnCount{FA_C_TXN, "Transaction Count"};
constexpr Label kCreditPurchaseSum{FA_S_CREDIT_PURCHASE, "Credit Purchase Sum"};
constexpr Label kPurchaseSum{FA_S_PURCHASE, "Purchase Sum"};
constexpr Label kMultiPurposeSum{FA_S_MULTIPURPOSE, "Multi Purpose Sum"};
constexpr Label kManCharge{FA_MAN, "MAN Card Charge"};
constexpr Label kWithIdSum{FA_S_WITH_ID, "Purchase With ID Sum"};
constexpr Label kChargeSum{FA_S_CHARGE, "Charge Sum"};
constexpr Label kBillSum{FA_S_BILL, "Bill Sum"};
constexpr Label kTotalCredit{FA_TOTAL_CREDIT, "Total Credit Purchase Sum"};
constexpr Label kPaySegmentSum{FA_S_PAY_SEGMENT, "Payment Segment Sum"};
constexpr Label kPayServiceSum{FA_S_PAYSRV, "Misc Sum"};
constexpr Label kMultiChargeSum{FA_S_MULTICHARGE, "MultiCharge Sum"};
constexpr Label kTopupSum{FA_S_TOPUP, "Topup Sum"};
constexpr Label kQrSum{FA_S_QR, "QR Purchase Sum"};

// Turns a missing sum into a printed "0" instead of a label with nothing beside it.
std::string or_zero(const std::string &t) { return t.empty() ? "0" : t; }

void feed_in_english() {
    if (!prn::persian()) VqPrnStep(5);
}

// The flag selects in_rials or the plain amount line; callers pass either a fixed choice from the
// table or !rial_terminal().
void amount(const char *label, const std::string &value, bool rials) {
    if (rials)
        in_rials(label, value);
    else
        Rep_PrintAmount(label, value.c_str());
}

void count_line(const char *label, const std::string &count) {
    Rep_Print(label, count.c_str(), 0, 0);
    feed_in_english();
}

// On a rial terminal both the discount and the paid sum appear; on others the paid sum alone,
// through in_rials. A flag other than 1 prints nothing.
void discount_lines(const CategoryTotalsRecord &c) {
    if (c.hasDiscount != 1) return;
    if (rial_terminal()) {
        Rep_PrintAmount(kDiscountSum.get(), formatted(text(c.discountSum)).c_str());
        Rep_PrintAmount(kPaidSum.get(), formatted(text(c.paidSum)).c_str());
    } else {
        in_rials(kPaidSum.get(), formatted(text(c.paidSum)));
    }
}
// The charge categories print both discount lines whatever the terminal currency.
void charge_discount_lines(const CategoryTotalsRecord &c) {
    if (c.hasDiscount != 1) return;
    Rep_PrintAmount(kDiscountSum.get(), formatted(text(c.discountSum)).c_str());
    Rep_PrintAmount(kPaidSum.get(), formatted(text(c.paidSum)).c_str());
}
void settlement_line(const CategoryTotalsRecord &c) {
    if (c.hasSettlement != 1) return;
    amount(kSettleSum.get(), formatted(text(c.settlementSum)), !rial_terminal());
}

// The receipt footer and the printer check: 0 printed, 1 print again, 255 printer unready.
int footer_and_check() {
    // Zeroed as a whole so that the fields not set here reach Rep_PrintFooter as 0; only the logo
    // is chosen. The status is read after the footer, so one check covers the totals and the
    // footer together.
    RecFooterInfo footer;
    memset(&footer, 0, sizeof footer);
    footer.footerLogo = kFooterLogo;
    Rep_PrintFooter(&footer);
    if (VqPrnStatus() == 0) return 0;
    return CheckPrinter(1) == 0 ? 1 : 255;
}

// Bits that a table row combines with |. kDiscount follows the terminal currency, whereas
// kChargeDiscount prints both lines regardless, so a row should carry at most one of them.
enum Extra : unsigned { kNone = 0, kDiscount = 1, kSettlement = 2, kCoupon = 4, kChargeDiscount = 8 };

// One row of the bill footer. A new category normally needs just a row here, but indexes 7, 9 and
// 10 also have special handling in the functions below.
struct Block {
    // Position in the caller's category array, independent of the row's place in the table.
    int index;
    bool needsPaymentServices;
    Label count, sum;
    // True forces the sum through in_rials whatever the terminal currency is.
    bool sumInRials;
    unsigned extras;
    bool barcode;
};

// Rows are printed in this order, not by index: bills (7) come before the charges (4, 5, 6). The
// highest index is 14, so the caller's array must hold at least 15 records, even if many have a
// count of 0.
const Block kBlocks[] = {
    {0, false, {FA_C_PURCHASE, "Purchase Count"}, {FA_S_PURCHASE, "Purchase Sum"}, false, kDiscount | kSettlement, true},
    {1, false, {FA_C_CREDIT, "Credit Purchase Count"}, {FA_TOTAL_CREDIT, "Total Credit Purchase Sum"}, false,
     kCoupon | kDiscount | kSettlement, true},
    {2, false, {FA_C_MULTIPURPOSE, "Multi Purpose Count"}, {FA_S_MULTIPURPOSE, "Multi Purpose Sum"}, false, kDiscount, true},
    {3, false, {FA_C_WITH_ID, "Purchase With ID Count"}, {FA_S_WITH_ID, "Purchase With ID Sum"}, false, kDiscount, true},
    {7, false, {FA_C_BILL, "Bill Count"}, {FA_S_BILL, "Bill Sum"}, true, kNone, false},
    {4, false, {FA_C_CHARGE, "Charge Count"}, {FA_S_CHARGE, "Charge Sum"}, true, kChargeDiscount, false},
    {5, false, {FA_C_TOPUP, "Topup Count"}, {FA_S_TOPUP, "Topup Sum"}, true, kChargeDiscount, false},
    {6, false, {FA_C_MULTICHARGE, "MultiCharge Count"}, {FA_S_MULTICHARGE, "MultiCharge Sum"}, true, kChargeDiscount, false},
    {8, true, {FA_C_PAYSRV, "PaymentService Count"}, {FA_S_PAYSRV, "Misc Sum"}, false, kDiscount, false},
    {9, false, {FA_C_LOWPAY_CREDIT, "LowPay-Credit Count"}, {FA_S_LOWPAY, "LowPay-Credit Sum"}, true, kNone, false},
    {10, false, {FA_C_LOWPAY_ACC, "LowPay-Account Credit Count"}, {FA_S_LOWPAY, "LowPay-Account"}, true, kNone, false},
    {11, true, {FA_C_PAY_SEGMENT, "Payment Segment Count"}, {FA_S_PAY_SEGMENT, "Payment Segment Sum"}, false, kDiscount,
     false},
    {12, false, {FA_C_QR, "QR Purchase Count"}, {FA_S_QR, "QR Purchase Sum"}, false, kDiscount, true},
    {14, false, {FA_C_MAN, "MAN Card Charge Count"}, {FA_S_MAN, "Charge MAN Card Sum"}, false, kDiscount | kSettlement,
     true},
};

// The low-value payment blocks: count and sum on two lines each (category 9 in English on one).
void low_pay_block(const Block &b, const CategoryTotalsRecord &c, const std::string &count) {
    // These categories show the paid sum, where the other blocks show the total.
    const std::string paid = formatted(text(c.paidSum));
    if (b.index == 9 && !prn::persian()) {
        count_line(b.count.get(), count);
        in_rials(b.sum.get(), paid);
        return;
    }
    // The label is too long for one line in this form, so the count goes on a line of its own with
    // an empty label.
    Rep_Print(b.count.get(), "", 0, 0);
    Rep_Print("", count.c_str(), 0, 0);
    feed_in_english();
    in_rials(b.sum.get(), "");
    // The sum label is split as well: its first half is printed with an empty value, and this
    // second half carries the amount. Index 9 gets here in Persian only, so its empty English text
    // is not used.
    const Label second = b.index == 9 ? Label{FA_S_LOWPAY_CREDIT2, ""} : Label{FA_S_LOWPAY_ACC2, "Credit Sum"};
    in_rials(second.get(), paid);
}

void category_block(const Block &b, const CategoryTotalsRecord &c) {
    const std::string count = std::to_string(c.count);
    // Both low-value categories leave here, so the extras and barcode columns of their rows have
    // no effect.
    if (b.index == 9 || b.index == 10) {
        low_pay_block(b, c, count);
        return;
    }
    count_line(b.count.get(), count);
    // count_line has already fed the paper once in English; bills get a second feed.
    if (b.index == 7) feed_in_english();
    amount(b.sum.get(), formatted(text(c.total)), b.sumInRials);
    // A coupon line needs both the row's bit and the record's flag. An empty coupon sum prints as
    // 0.
    if ((b.extras & kCoupon) && c.hasCoupon == 1)
        amount(kSubsideSum.get(), formatted(or_zero(text(c.couponSum))), !rial_terminal());
    if (b.extras & kDiscount) discount_lines(c);
    if (b.extras & kChargeDiscount) charge_discount_lines(c);
    if (b.extras & kSettlement) settlement_line(c);
    // The barcode encodes the unformatted paid sum, not the total printed above it.
    if (b.barcode && rpt::barcode_option()) Rep_BarcodeTotalAmount(nullptr, nullptr, text(c.paidSum).c_str());
}

}  // namespace

int Rep_PrintBill_Footer(const CategoryTotalsRecord *categories) {
    prn::Hold hold(prn::lock());
    if (!categories) return 0;
    // Read once before the loop, so a repeated print shows the same categories as the first
    // attempt.
    const bool services = prn::posauth(kPaymentServices) == '1';
    for (;;) {
        for (const Block &b : kBlocks) {
            const CategoryTotalsRecord &c = categories[b.index];
            // An empty category leaves no trace on the page. Categories 8 and 11 also need the
            // payment-service option, even when they have a count.
            if (c.count == 0 || (b.needsPaymentServices && !services)) continue;
            category_block(b, c);
        }
        const int result = footer_and_check();
        if (result != 1) return result;
    }
}

int Rep_PrintJournal_Footer(const CategoryTotalsRecord *totals, const JournalFilter *filter, int32_t count) {
    prn::Hold hold(prn::lock());
    if (!totals || !filter) return 0;
    // strnlen limits the read to the array, so a code that fills procCode without a terminator is
    // still taken correctly.
    const std::string code(filter->procCode, strnlen(filter->procCode, sizeof filter->procCode));
    const uint8_t kind = filter->kind;
    for (;;) {
        count_line(kTxnCount.get(), std::to_string(count));
        const std::string sum = formatted(or_zero(text(totals->total)));
        // All the sum lines share the same total; the code and kind only change the label.
        auto line = [&](const Label &l) { Rep_PrintAmount(l.get(), sum.c_str()); };
        if (code == "000000")
            line(kind == 11 ? kMultiPurposeSum : kind == 15 ? kManCharge : kPurchaseSum);
        else if (code == "800000")
            line(kWithIdSum);
        else if (code == "300000")
            line(kChargeSum);
        // From here on the tests are independent rather than one chain, so more than one line can
        // print. Code "000000" with kind 2 gives the purchase sum above and then the total credit
        // and subsidy sums. A code that matches nothing, with a kind other than 2, prints the
        // count without a sum line.
        if (code == "400000") line(kBillSum);
        if (code == "280000" || kind == 2) {
            line(kTotalCredit);
            Rep_PrintAmount(kSubsideSum.get(), formatted(or_zero(text(totals->couponSum))).c_str());
        }
        if (code == "600000") line(kind == 12 ? kPaySegmentSum : kPayServiceSum);
        if (code == "350000") line(kMultiChargeSum);
        if (code == "370000") line(kTopupSum);
        if (code == "900000" || code == "920000") line(kQrSum);
        // The discount and settlement lines depend on the flags in totals, not on the filter's
        // code.
        discount_lines(*totals);
        settlement_line(*totals);
        const int result = footer_and_check();
        if (result != 1) return result;
    }
}

namespace {

constexpr Label kPurchaseCount{FA_C_PURCHASE, "Purchase Count"};
constexpr Label kCreditCount{FA_C_CREDIT, "Credit Purchase Count"};
constexpr Label kMultiPurposeCount{FA_C_MULTIPURPOSE, "Multi Purpose Count"};

// A shift sum: "0" for an empty text, in the currency in force.
void shift_sum(const Label &label, const char (&value)[REPORT_TOTAL_TEXT]) {
    // Formatting comes first here, so it is the formatted text that is tested for being empty. The
    // array reference in the signature accepts only fields of REPORT_TOTAL_TEXT bytes.
    Rep_PrintAmount(label.get(), or_zero(formatted(text(value))).c_str());
}
// Unlike discount_lines, this prints both sums on any terminal.
void shift_discount(const CategoryTotalsRecord &c) {
    if (c.hasDiscount != 1) return;
    shift_sum(kDiscountSum, c.discountSum);
    shift_sum(kPaidSum, c.paidSum);
}
void shift_settlement(const CategoryTotalsRecord &c) {
    if (c.hasSettlement == 1) shift_sum(kSettleSum, c.settlementSum);
}

// The statistics of a shift; the footer form also prints the settlement sums and leaves a count
// of 0 without its value.
void shift_statistics(const CategoryTotalsRecord *t, bool footer) {
    // The caller must supply at least three records, in the order card, credit, multi-purpose.
    const CategoryTotalsRecord &card = t[0], &credit = t[1], &multi = t[2];
    // With a count of 0 the footer prints the label alone and the other form prints "0". The
    // purchase sum follows in either case, while the credit and multi-purpose parts are left out
    // entirely at 0.
    const std::string cardCount = footer && card.count == 0 ? std::string() : std::to_string(card.count);
    Rep_Print(kPurchaseCount.get(), cardCount.c_str(), 0, 0);
    if (footer) feed_in_english();
    shift_sum(kPurchaseSum, card.total);
    shift_discount(card);
    if (footer) shift_settlement(card);
    if (credit.count != 0) {
        Rep_Print(kCreditCount.get(), std::to_string(credit.count).c_str(), 0, 0);
        shift_sum(kTotalCredit, credit.total);
        shift_sum(kSubsideSum, credit.couponSum);
        shift_discount(credit);
        if (footer) shift_settlement(credit);
    }
    // This part has no settlement line, not even in the footer form.
    if (multi.count != 0) {
        Rep_Print(kMultiPurposeCount.get(), std::to_string(multi.count).c_str(), 0, 0);
        shift_sum(kMultiPurposeSum, multi.total);
        shift_discount(multi);
    }
}

}  // namespace

int Rep_PrintShift_Footer(const CategoryTotalsRecord *totals) {
    prn::Hold hold(prn::lock());
    if (!totals) return 0;
    for (;;) {
        shift_statistics(totals, true);
        // The footer stays all zero, without the logo that footer_and_check sets, so this function
        // has its own status check.
        RecFooterInfo footer;
        memset(&footer, 0, sizeof footer);
        Rep_PrintFooter(&footer);
        if (VqPrnStatus() == 0) return 0;
        // CheckPrinter returning 0 lets the loop print the statistics and the footer again from
        // the start.
        if (CheckPrinter(1) != 0) return 255;
    }
}

int Rep_PrintShift_Total_Content(const ShiftTotalsEntry *entry) {
    prn::Hold hold(prn::lock());
    if (!entry) return 0;
    for (;;) {
        // Inside the loop, so a repeated print gets the same leading space as the first. This form
        // ends with the statistics and prints no receipt footer.
        feed_in_english();
        shift_statistics(entry->totals, false);
        if (VqPrnStatus() == 0) return 0;
        if (CheckPrinter(1) != 0) return 255;
    }
}

namespace {

// One row of the charge-wallet footer. The profit label goes with the category's paidSum, which
// the credit row calls its paid sum.
struct WalletBlock {
    int index;
    Label count, sum, profit;
};
// Printed in this order, with credit charges (index 1) last.
const WalletBlock kWalletBlocks[] = {
    {2, {FA_C_PIN, "Single Charge Count"}, {FA_S_PIN, "Single Charge Sum"}, {FA_P_PIN, "Single Charge Prise Sum"}},
    {3, {FA_C_TOPUP, "Topup Count"}, {FA_S_TOPUP, "Topup Sum"}, {FA_P_TOPUP, "Topup Prise Sum"}},
    {4, {FA_C_MULTICHARGE, "Group Charge Count"}, {FA_S_MULTICHARGE, "Group Charge Sum"},
     {FA_P_MULTI, "Group Charge Prise Sum"}},
    {1, {FA_C_W_CREDIT, "Credit Charge Count"}, {FA_S_W_CREDIT, "Credit Charge Sum"},
     {FA_PAID_W_CREDIT, "Credit Charge paid Sum"}},
};
constexpr Label kCreditDiscount{FA_DISC_W_CREDIT, "Credit Charge Discount Sum"};
constexpr Label kPriseTotal{FA_PRISE_TOTAL, "Charge Prise Sum"};

}  // namespace

int Rep_PrintBill_Footer_ChargeWallet(const CategoryTotalsRecord *categories) {
    prn::Hold hold(prn::lock());
    if (!categories) return 0;
    for (;;) {
        for (const WalletBlock &b : kWalletBlocks) {
            const CategoryTotalsRecord &c = categories[b.index];
            if (c.count == 0) continue;
            count_line(b.count.get(), std::to_string(c.count));
            Rep_PrintAmount(b.sum.get(), formatted(text(c.total)).c_str());
            // Without the discount flag the block ends after its count and total, and the loop
            // moves on to the next category.
            if (c.hasDiscount != 1) continue;
            // Terminals in another currency get a single paid line in rials, and the continue
            // skips the profit and discount lines below.
            if (!rial_terminal()) {
                in_rials(kPaidSum.get(), formatted(text(c.paidSum)));
                continue;
            }
            Rep_PrintAmount(b.profit.get(), formatted(text(c.paidSum)).c_str());
            // Credit charges alone add their discount after the paid sum.
            if (b.index == 1) Rep_PrintAmount(kCreditDiscount.get(), formatted(text(c.discountSum)).c_str());
        }
        // The overall profit sits in its own slot of the same array, so the caller must size the
        // array to include REPORT_WALLET_PROFIT. Its count decides whether the line appears.
        const CategoryTotalsRecord &profit = categories[REPORT_WALLET_PROFIT];
        if (profit.count != 0) {
            // This feed is made in both languages, unlike feed_in_english.
            VqPrnStep(5);
            Rep_PrintAmount(kPriseTotal.get(), formatted(text(profit.paidSum)).c_str());
        }
        const int result = footer_and_check();
        if (result != 1) return result;
    }
}

int Rep_PrintTotal_SubsideAmount(const char *first, const char *second) {
    prn::Hold hold(prn::lock());
    // The printed sum is the second text minus the first: "20000" and "150000" give 130000. A null
    // counts as 0. atoll stops at the first character that is not a digit, so "150,000" would
    // count as 150; pass unformatted numbers.
    const long long a = first ? atoll(first) : 0, b = second ? atoll(second) : 0;
    Rep_PrintAmount(kCreditPurchaseSum.get(), formatted(or_zero(std::to_string(b - a))).c_str());
    // No printer status is read here, so 0 does not tell the caller that the line reached the
    // paper.
    return 0;
}
