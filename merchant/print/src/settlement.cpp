// The settlement and account printouts: the settlement detail and the card statement of the
// statement block, the card-to-card transfer receipt, the settlement totals and the sum inquiry
// over the per-account totals, and the terminal accounts list. Every printout checks the printer
// after its footer and is laid out again once a faulty printer is ready.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqtime.h"
#include "mhost/agent.h"
#include "print/settlement.h"
#include "prnint.h"
#include "reportint.h"

namespace {

using prn::Label;

/* "ريز واريز شاپرک" */
constexpr Label kDetailTitle{"\xd1\xed\xd2 \xe6\xc7\xd1\xed\xd2 \xd4\xc7\x81\xd1\x98", "Shaparak Settlement Details"};
/* "تاريخ تسويه" */
constexpr Label kSettleDate{"\xca\xc7\xd1\xed\xce \xca\xd3\xe6\xed\xe5", "Settlement Date"};
/* "شماره حساب" */
constexpr Label kAccountNo{"\xd4\xe3\xc7\xd1\xe5 \xcd\xd3\xc7\xc8", "AccountNO"};
/* "کد رهگيري  |  تاريخ" */
constexpr Label kDateTrace{"\x98\xcf \xd1\xe5\x90\xed\xd1\xed  |  \xca\xc7\xd1\xed\xce", "Date    | TraceNo"};
/* "مبلغ" */
constexpr Label kAmountCol{"\xe3\xc8\xe1\xdb", "Amount"};
/* "مجموع" */
constexpr Label kTotalSum{"\xe3\xcc\xe3\xe6\xda", "Total Sum:"};
/* "چرخه واريز اول" */
constexpr Label kCycle1{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \xc7\xe6\xe1", "First Settlement Cycle"};
/* "چرخه واريز دوم" */
constexpr Label kCycle2{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \xcf\xe6\xe3", "Second Settlement Cycle"};
/* "چرخه واريز سوم" */
constexpr Label kCycle3{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \xd3\xe6\xe3", "Third Settlement Cycle"};
/* "چرخه واريز چهارم" */
constexpr Label kCycle4{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \x8d\xe5\xc7\xd1\xe3", "Fourth Settlement Cycle"};
/* "چرخه واريز پنجم" */
constexpr Label kCycle5{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \x81\xe4\xcc\xe3", "Fifth Settlement Cycle"};
/* "چرخه واريز ششم" */
constexpr Label kCycle6{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \xd4\xd4\xe3", "Sixth Settlement Cycle"};
/* "چرخه واريز هفتم" */
constexpr Label kCycle7{"\x8d\xd1\xce\xe5 \xe6\xc7\xd1\xed\xd2 \xe5\xdd\xca\xe3", "Seventh Settlement Cycle"};
/* "صورتحساب ده عملکرد آخر" */
constexpr Label kStatementTitle{"\xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8 \xcf\xe5 \xda\xe3\xe1\x98\xd1\xcf \xc2\xce\xd1", "Last ten txns invocie"};
/* "تاريخ" */
constexpr Label kDateCol{"\xca\xc7\xd1\xed\xce", "Date"};
/* "انتقال وجه" */
constexpr Label kTransfer{"\xc7\xe4\xca\xde\xc7\xe1 \xe6\xcc\xe5", "Transfer Amount"};
/* "عمليات موفق" */
constexpr Label kSuccessful{"\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde", "Successful Operation"};
/* "شماره مرجع:" */
constexpr Label kRrnFa{"\xd4\xe3\xc7\xd1\xe5 \xe3\xd1\xcc\xda:", "Reference Number:"};
/* "شماره پيگيري:" */
constexpr Label kTrace{"\xd4\xe3\xc7\xd1\xe5 \x81\xed\x90\xed\xd1\xed:", "Trace Number:"};
/* "کارت مبدا" */
constexpr Label kOrigin{"\x98\xc7\xd1\xca \xe3\xc8\xcf\xc7", "Origin Card"};
/* "کارت مقصد" */
constexpr Label kDestination{"\x98\xc7\xd1\xca \xe3\xde\xd5\xcf", "Destination Card"};
/* "مبلغ:" */
constexpr Label kAmount{"\xe3\xc8\xe1\xdb:", "Amount:"};
/* "سرجمع واريز شاپرک" */
constexpr Label kSumShaparak{"\xd3\xd1\xcc\xe3\xda \xe6\xc7\xd1\xed\xd2 \xd4\xc7\x81\xd1\x98", "TotalSum Shaparak Settlement"};
/* "سرجمع تراکنش" */
constexpr Label kSumTxn{"\xd3\xd1\xcc\xe3\xda \xca\xd1\xc7\x98\xe4\xd4", "TotalSum Transaction"};
/* "سرويس پرداخت" */
constexpr Label kPaymentService{"\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", "Payment Service"};
/* "تاريخ تسويه از:" */
constexpr Label kStartSettle{"\xca\xc7\xd1\xed\xce \xca\xd3\xe6\xed\xe5 \xc7\xd2:", "Settlement Start Date:"};
/* "تاريخ تسويه تا:" */
constexpr Label kEndSettle{"\xca\xc7\xd1\xed\xce \xca\xd3\xe6\xed\xe5 \xca\xc7:", "Settlement End Date:"};
/* "شبا:" */
constexpr Label kIban{"\xd4\xc8\xc7:", "IBAN:"};
/* "تعداد تراکنشها" */
constexpr Label kTxnCount{"\xca\xda\xcf\xc7\xcf \xca\xd1\xc7\x98\xe4\xd4\xe5\xc7", "Transaction Count"};
/* "جمع مبالغ" */
constexpr Label kTotalAmount{"\xcc\xe3\xda \xe3\xc8\xc7\xe1\xdb", "Total Amount"};
/* "جمع تخفيف" */
constexpr Label kDiscountSum{"\xcc\xe3\xda \xca\xce\xdd\xed\xdd", "Discount Sum"};
/* "جمع پرداختي" */
constexpr Label kPaidSum{"\xcc\xe3\xda \x81\xd1\xcf\xc7\xce\xca\xed", "Paid Sum"};
/* "ارز:" */
constexpr Label kCurrency{"\xc7\xd1\xd2:", "Currency:"};
/* "حساب" */
constexpr Label kAccount{"\xcd\xd3\xc7\xc8", "Account"};
/* "همه حساب ها" */
constexpr Label kAllAccounts{"\xe5\xe3\xe5 \xcd\xd3\xc7\xc8 \xe5\xc7", "All Accounts"};
/* "گزارش کلي سر جمع واريز به تفکيک حساب" */
constexpr Label kPerAccount{"\x90\xd2\xc7\xd1\xd4 \x98\xe1\xed \xd3\xd1 \xcc\xe3\xda \xe6\xc7\xd1\xed\xd2 \xc8\xe5 \xca\xdd\x98\xed\x98 \xcd\xd3\xc7\xc8", "Settelment Statistics Per Account"};
/* "گزارش کلي تراکنش ها" */
constexpr Label kTxnStats{"\x90\xd2\xc7\xd1\xd4 \x98\xe1\xed \xca\xd1\xc7\x98\xe4\xd4 \xe5\xc7", "Transactions Statistics"};
/* "جمع تراکنشها" */
constexpr Label kCountSum{"\xcc\xe3\xda \xca\xd1\xc7\x98\xe4\xd4\xe5\xc7", "Trans Count Sum"};
/* "جمع خريد" */
constexpr Label kPurchaseSum{"\xcc\xe3\xda \xce\xd1\xed\xcf", "Purchase Sum"};
/* "خريد" */
constexpr Label kPurchase{"\xce\xd1\xed\xcf", "Purchase"};
/* "کالابرگ" */
constexpr Label kSubside{"\x98\xc7\xe1\xc7\xc8\xd1\x90", "Subside"};
/* "بازه ساعتي" */
constexpr Label kBaseTime{"\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", "Base on Time"};
/* "بازه تاريخي" */
constexpr Label kBaseDate{"\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", "Base on Date"};
/* "از تاريخ" */
constexpr Label kFromDate{"\xc7\xd2 \xca\xc7\xd1\xed\xce", "From Date"};
/* "تا تاريخ" */
constexpr Label kToDate{"\xca\xc7 \xca\xc7\xd1\xed\xce", "To Date "};
/* "از تاريخ:" */
constexpr Label kStartDate{"\xc7\xd2 \xca\xc7\xd1\xed\xce:", "Start Date:"};
/* "تا تاريخ:" */
constexpr Label kEndDate{"\xca\xc7 \xca\xc7\xd1\xed\xce:", "End Date:"};
/* "گزارش کلي سر جمع خريد به تفکيک حساب" */
constexpr Label kPurchasePerAccount{"\x90\xd2\xc7\xd1\xd4 \x98\xe1\xed \xd3\xd1 \xcc\xe3\xda \xce\xd1\xed\xcf \xc8\xe5 \xca\xdd\x98\xed\x98 \xcd\xd3\xc7\xc8", "Purchase Statistics Per Account"};
/* "گزارش کلي سر جمع کالابرگ به تفکيک حساب" */
constexpr Label kSubsidePerAccount{"\x90\xd2\xc7\xd1\xd4 \x98\xe1\xed \xd3\xd1 \xcc\xe3\xda \x98\xc7\xe1\xc7\xc8\xd1\x90 \xc8\xe5 \xca\xdd\x98\xed\x98 \xcd\xd3\xc7\xc8", "Subside Statistics Per Account"};
/* "جمع کل خريد کالابرگي" */
constexpr Label kCreditPurchaseSum{"\xcc\xe3\xda \x98\xe1 \xce\xd1\xed\xcf \x98\xc7\xe1\xc7\xc8\xd1\x90\xed", "Total Credit Purchase Sum"};
/* "جمع کالابرگ" */
constexpr Label kSubsideSum{"\xcc\xe3\xda \x98\xc7\xe1\xc7\xc8\xd1\x90", "Subside Sum"};
/* "نام حساب:" */
constexpr Label kAccountName{"\xe4\xc7\xe3 \xcd\xd3\xc7\xc8:", "Account Name:"};
/* "گزارش حساب ها" */
constexpr Label kAccountReport{"\x90\xd2\xc7\xd1\xd4 \xcd\xd3\xc7\xc8 \xe5\xc7", "Account Report"};
/* "زمان دريافت ليست حساب ها:" */
constexpr Label kListTime{"\xd2\xe3\xc7\xe4 \xcf\xd1\xed\xc7\xdd\xca \xe1\xed\xd3\xca \xcd\xd3\xc7\xc8 \xe5\xc7:", "Get Accounts List Time:"};
/* "آخرين اطلاع از حساب فعال:" */
constexpr Label kActiveNotice{"\xc2\xce\xd1\xed\xe4 \xc7\xd8\xe1\xc7\xda \xc7\xd2 \xcd\xd3\xc7\xc8 \xdd\xda\xc7\xe1:", "Last Active Acc Notify:"};
/* "شماره:" */
constexpr Label kNo{"\xd4\xe3\xc7\xd1\xe5:", "No:"};
/* "حساب فعال" */
constexpr Label kActiveAccount{"\xcd\xd3\xc7\xc8 \xdd\xda\xc7\xe1", "Active Account"};
/* "انتخاب نشده" */
constexpr Label kNotSelected{"\xc7\xe4\xca\xce\xc7\xc8 \xe4\xd4\xcf\xe5", "Not Selected"};

using prn::receipt_cycle;
// The settlement printouts end on footer logo 16.
int settlement_footer(RecFooterInfo &footer) {
    footer.footerLogo = 16;
    return 0;
}

// Both `line` overloads put the label in the print language, through `label.get()`, next to its
// value; the `std::string` one lets callers pass the result of `rpt::text` or `rpt::formatted`
// directly.
void line(const Label &label, const char *value) { Rep_Print(label.get(), value, 0, 0); }
void line(const Label &label, const std::string &value) { Rep_Print(label.get(), value.c_str(), 0, 0); }
void amount(const Label &label, const std::string &value) { Rep_PrintAmount(label.get(), value.c_str()); }
void centre(const Label &label) {
    // The label text goes through a local buffer of `prn::kLine` bytes, the pattern used for
    // titles throughout these printouts, so the constant label itself is never handed to the print
    // call.
    char text[prn::kLine];
    prn::copy(text, label.get());
    Rep_PrintCenter(text);
}
void feed() { VqPrnStep(5); }

// A nibble above 9 is not a decimal digit and becomes '0', so the converted text holds digits
// only, whatever the host sent: 0x7 gives '7', 0xC gives '0'.
char digit(unsigned nibble) { return nibble < 10 ? static_cast<char>('0' + nibble) : '0'; }
// n BCD bytes as 2n digits.
void bcd_digits(const unsigned char *p, size_t n, char *out) {
    // The high nibble comes first, so the bytes 0x12 0x34 become "1234". `out` needs room for 2n +
    // 1 characters, because the terminator is written after the last digit.
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digit(p[i] >> 4);
        out[2 * i + 1] = digit(p[i] & 15);
    }
    out[2 * n] = 0;
}

}  // namespace

// Gives how many whole items can be read from the block's list. A null block, a non-positive item
// size or an empty list gives 0, so callers can loop on the result without further checks.
int PrnStatementItemCount(const StatementBlock *block, int itemSize) {
    if (!block || itemSize <= 0 || block->listLength <= 0) return 0;
    // The reported length is capped at the size of the list array, so a length larger than the
    // buffer cannot lead the item loops past its end.
    const int32_t cap = static_cast<int32_t>(sizeof block->list);
    const int32_t n = block->listLength < cap ? block->listLength : cap;
    // Integer division drops an incomplete item at the end: a length of 45 with items of 20 bytes
    // gives 2, and the last 5 bytes are ignored.
    return n / itemSize;
}

// Unpacks one detail item of 13 bytes: 0 to 2 hold the trace number in BCD, 3 to 5 the date, 6 to
// 11 the amount in BCD and 12 the cycle character. The caller must make sure that all 13 are
// readable.
void PrnSettlementDetailItem(const unsigned char *item, SettlementDetailItem *out) {
    char trace[7], digits[13], date[15] = {};
    bcd_digits(item, 3, trace);
    // The item carries a date without a time, while the formatter is given six bytes, so the time
    // half is filled with zeros. Cutting the text after eight characters then leaves just the date
    // part for the label.
    const unsigned char when[6] = {item[3], item[4], item[5], 0, 0, 0};
    FormatTime_PrintCompact(date, when);
    date[8] = 0;
    snprintf(out->label, sizeof out->label, "|%s|%s", date, trace);
    bcd_digits(item + 6, 6, digits);
    // Leading zeros are skipped, but the last digit is always kept: "000000012500" becomes "12500"
    // and twelve zeros become "0". The detail printout relies on this exact "0" to recognise a
    // zero amount.
    const char *first = digits;
    while (*first == '0' && first[1]) ++first;
    prn::copy(out->amount, first);
    // The cycle stays a character, '1' to '7' for the cycles that have a heading, and is not
    // turned into a number here.
    out->cycle = static_cast<char>(item[12]);
}

// Unpacks one card statement item of 20 bytes: byte 0 is a character put in front of the amount, 1
// to 6 are the date and time, and 7 to 19 are the amount as text.
void PrnCardStatementItem(const unsigned char *item, CardStatementItem *out) {
    FormatTime_PrintCompact(out->label, item + 1);
    // The amount in the item has no terminator of its own. The zeroed buffer is one byte longer
    // than the 13 copied, which ends the string for `FormatAmount`.
    char text[14] = {};
    memcpy(text, item + 7, 13);
    char grouped[32] = {};
    FormatAmount(text, grouped);
    snprintf(out->value, sizeof out->value, "%c%s", static_cast<char>(item[0]), grouped);
}

/* ---- settlement detail and card statement ---- */

int Rep_PrintShaparakDetail(void) {
    // Indexed by the cycle character less '1', so '3' picks entry 2, the third cycle. The order of
    // this table must therefore follow the cycle numbers.
    static const Label *const kCycles[] = {&kCycle1, &kCycle2, &kCycle3, &kCycle4, &kCycle5, &kCycle6, &kCycle7};
    // The running total and the current cycle live inside the lambda, so a repeated layout starts
    // from zero again and does not add the items twice.
    return receipt_cycle([](RecFooterInfo &footer) {
        const StatementBlock &b = _AccountInfo;
        char title[prn::kLine];
        prn::copy(title, kDetailTitle.get());
        Rep_PrintLogo1(title, b.answerTime);
        line(kSettleDate, rpt::text(b.reportDate));
        line(kAccountNo, rpt::text(b.accountNumber));
        Rep_Print(kDateTrace.get(), kAmountCol.get(), 0, 1);
        char total[64] = "";
        // -1 lies outside '1' to '7', so a first item in one of these cycles counts as a change
        // and gets its heading.
        int cycle = -1;
        const int n = PrnStatementItemCount(&b, STATEMENT_DETAIL_ITEM);
        for (int i = 0; i < n; ++i) {
            SettlementDetailItem item;
            PrnSettlementDetailItem(b.list + i * STATEMENT_DETAIL_ITEM, &item);
            // A zero amount adds nothing and skips the addition, but its row is still printed
            // below. The total is kept as text and updated in place.
            if (strcmp(item.amount, "0") != 0) AddAmount(total, item.amount, total);
            // A heading is printed whenever the cycle differs from that of the item before, so the
            // list has to be grouped by cycle: '1', '1', '2' gives two headings, while '1', '2',
            // '1' gives three. A code outside '1' to '7' gets only the rule.
            if (item.cycle != cycle) {
                cycle = item.cycle;
                if (cycle >= '1' && cycle <= '7') centre(*kCycles[cycle - '1']);
                Rep_PrintLine();
            }
            Rep_Print(item.label, rpt::formatted(item.amount).c_str(), 0, 0);
        }
        Rep_PrintLine();
        line(kTotalSum, rpt::formatted(total));
        return settlement_footer(footer);
    });
}

// Prints the card statement from the same `_AccountInfo` block as the settlement detail, but reads
// its list in items of `STATEMENT_CARD_ITEM` bytes. The block must hold a card statement answer
// when this is called.
int Rep_PrintCardAccountInfo(void) {
    return receipt_cycle([](RecFooterInfo &footer) {
        const StatementBlock &b = _AccountInfo;
        char title[prn::kLine];
        prn::copy(title, kStatementTitle.get());
        Rep_PrintLogo(title, b.answerTime, nullptr, 0, 0);
        const std::string card = rpt::text(b.cardNumber);
        Rep_PrintPan(card.c_str(), static_cast<int>(card.size()), nullptr, 0);
        Rep_Print(kDateCol.get(), kAmountCol.get(), 0, 1);
        const int n = PrnStatementItemCount(&b, STATEMENT_CARD_ITEM);
        for (int i = 0; i < n; ++i) {
            CardStatementItem item;
            PrnCardStatementItem(b.list + i * STATEMENT_CARD_ITEM, &item);
            Rep_Print(item.label, item.value, 0, 0);
            // Each row is closed by its own rule, unlike the settlement detail, where rules
            // separate the cycles.
            Rep_PrintLine();
        }
        return settlement_footer(footer);
    });
}

/* ---- card-to-card transfer ---- */

int Rep_PrintTransferReport(const char *titleSuffix, const char *footerText1, const char *footerText2,
                            const char *footerText3, const TransactionRecord *record) {
    // A missing record gives 255 here and nothing is printed, whereas the sum printouts below
    // return 0 for a null argument.
    if (!record) return 255;
    return receipt_cycle(record, [&](RecFooterInfo &footer) {
        const TransactionFields &f = record->f;
        std::string title = kTransfer.get();
        // The suffix is joined with a hyphen, and an empty one leaves the plain title without a
        // trailing hyphen.
        if (!prn::empty(titleSuffix)) title += std::string("-") + titleSuffix;
        char heading[prn::kLine];
        prn::copy(heading, title.c_str());
        Rep_PrintLogo(heading, f.dateTime, nullptr, 1, 0);
        char text[prn::kLine];
        prn::copy(text, kSuccessful.get());
        Rep_PrintBold(text, 1);
        Rep_PrintTerminalID(rpt::text(f.terminalId).c_str());
        // At most 12 characters of the reference number are printed, and 6 of the trace number
        // further down. A shorter value passes through whole, since `substr` from position 0
        // accepts any length.
        const std::string rrn = rpt::text(f.rrn).substr(0, 12);
        if (prn::persian()) {
            line(kRrnFa, rrn);
        } else {
            // In English the label takes a line of its own and the number follows on the next one;
            // in Persian both share a line.
            Rep_Print(kRrnFa.en, "", 0, 0);
            Rep_Print("", rrn.c_str(), 0, 0);
        }
        line(kTrace, rpt::text(f.stan).substr(0, 6));
        const std::string origin = rpt::text(f.pan);
        Rep_PrintPan(origin.c_str(), static_cast<int>(origin.size()), kOrigin.get(), 0);
        // The destination card is taken from `field48` of the record, while the origin card is its
        // `pan`.
        const std::string destination = rpt::text(f.field48);
        Rep_PrintPan(destination.c_str(), static_cast<int>(destination.size()), kDestination.get(), 0);
        if (!prn::persian()) feed();
        amount(kAmount, rpt::formatted(rpt::text(f.amount)));
        // Slots 1 to 3 of the footer take the caller's texts; slot 0 is not touched here. They are
        // copied inside the lambda because each layout pass works on the footer it is given.
        prn::copy(footer.texts[1], footerText1);
        prn::copy(footer.texts[2], footerText2);
        prn::copy(footer.texts[3], footerText3);
        return settlement_footer(footer);
    });
}

/* ---- settlement totals and sum inquiry ---- */

namespace {

// An empty string gives 0, so a missing amount adds nothing to a sum. Parsing stops at the first
// character that is not a digit.
int64_t number(const std::string &digits) { return strtoll(digits.c_str(), nullptr, 10); }
std::string decimal(int64_t v) {
    // 24 bytes are enough for any 64-bit value: at most 19 digits, a sign and the terminator.
    char out[24];
    snprintf(out, sizeof out, "%" PRId64, v);
    return out;
}

// At most SETTLEMENT_SUM_MAX of the caller's count.
int bounded_count(int count) { return count < 0 ? 0 : count < SETTLEMENT_SUM_MAX ? count : SETTLEMENT_SUM_MAX; }

// The permission is stored as the character '1', not as the number 1. It decides whether the sum
// printouts show the transaction statistics title and, in the sum inquiry, the account lines.
bool accounts_permitted() { return prn::posauth(270) == '1'; }

void sum_heading(const std::string &title) {
    // The heading carries the device's time at the moment of layout, not a time from the entries,
    // so a repeated layout shows a later time.
    unsigned char now[7] = {};
    VqGetTime(now);
    char text[prn::kLine];
    prn::copy(text, title.c_str());
    Rep_PrintLogo_TotalInquiry(text, now);
}

// The amount block of an entry: discount and paid sums (rial terminal) or the paid amount in
// rials and a rule. True when printed, with the discount.
bool amount_block(const SettlementSumEntry &e, bool settlement, bool subsidy, int64_t &discount) {
    const std::string total = rpt::text(e.totalAmount), paid = rpt::text(e.paidAmount);
    // The total is compared with what was paid, to which the subsidy is added for subsidy entries.
    // With a total of 1000, a subsidy of 200 and 700 paid, the reference is 900 and the discount
    // 100.
    std::string reference = paid;
    if (subsidy) {
        char sum[40];
        AddAmount(rpt::text(e.subsidyAmount).c_str(), paid.c_str(), sum);
        reference = sum;
    }
    // Equal texts mean there is no discount to show. A settlement without a paid amount is left
    // out too, since parsing it as 0 would turn the whole total into a discount. On this path
    // `discount` is not written, so callers must test the result before using it.
    if (total == reference || (settlement && paid.empty())) return false;
    discount = number(total) - number(reference);
    if (rpt::rial_terminal()) {
        amount(kDiscountSum, rpt::formatted(decimal(discount)));
        amount(kPaidSum, rpt::formatted(paid));
    } else {
        // `prnCurrency` is shared by the amount printing, so it is switched to rial for this one
        // line and set to the terminal's currency straight after. Without the second step the
        // amounts that follow would be labelled in rials.
        prnCurrency = rpt::kRial;
        amount(kCurrency, rpt::formatted(paid));
        prnCurrency = rpt::terminal_currency();
        Rep_PrintLine();
    }
    return true;
}

// Here kind 1 means payment service, while in the transaction sum inquiry kind 1 is the subsidy
// and kind 2 the payment service. Any other kind gives an empty title.
std::string settlement_title(int32_t kind) {
    if (kind == 0) return kSumShaparak.get();
    if (kind == 1) return std::string(kSumTxn.get()) + " " + kPaymentService.get();
    return "";
}

void settlement_dates(const SettlementSumEntry &e) {
    line(kStartSettle, rpt::text(e.fromDate));
    line(kEndSettle, rpt::text(e.toDate));
}

// Rows 6 to 9 of one account: count, a feed in English, total and the amount block.
void settlement_amounts(const SettlementSumEntry &e, int64_t &discount, bool &printed) {
    line(kTxnCount, std::to_string(e.count));
    if (!prn::persian()) feed();
    amount(kTotalAmount, rpt::formatted(rpt::text(e.totalAmount)));
    // `printed` tells the caller whether `discount` was set for this entry; when it is false,
    // `discount` still holds its earlier value.
    printed = amount_block(e, true, false, discount);
}

void stats_title(const Label &label) {
    feed();
    char text[prn::kLine];
    prn::copy(text, label.get());
    Rep_PrintCenter_New(text, 2, 0, 0);
}

// The grand discount and paid sums, when any account had a discount.
void discount_sums(int64_t discount, int64_t paid) {
    // A grand discount of zero or less prints neither line, so the paid sum appears only together
    // with a discount.
    if (discount <= 0) return;
    amount(kDiscountSum, rpt::formatted(decimal(discount)));
    amount(kPaidSum, rpt::formatted(decimal(paid)));
}

}  // namespace

int Rep_PrintShaparakSum_Inquiry(const AccountSumRecord *entry) {
    if (!entry) return 0;
    return receipt_cycle([entry](RecFooterInfo &footer) {
        const SettlementSumEntry &e = *entry;
        sum_heading(settlement_title(e.kind));
        settlement_dates(e);
        Rep_PrintLine();
        line(kIban, rpt::text(e.iban));
        // Both variables are needed for the call only; a single entry has no grand sums to feed.
        int64_t discount = 0;
        bool printed = false;
        settlement_amounts(e, discount, printed);
        return settlement_footer(footer);
    });
}

// Prints one entry in the short form, or several with a block per account followed by grand sums.
// `entries` must hold at least one record even when `count` is 0, because the heading, the dates
// and the short form read the first one.
int Rep_PrintShaparakSum_Inquiry_MultiAccounts(const AccountSumRecord *entries, int count) {
    if (!entries) return 0;
    const int n = bounded_count(count);
    return receipt_cycle([entries, n](RecFooterInfo &footer) {
        const SettlementSumEntry &first = entries[0];
        // The title and dates come from the first entry alone, so the entries passed together
        // should share one kind and one period.
        sum_heading(settlement_title(first.kind));
        settlement_dates(first);
        // Payment service totals (kind 1) carry no account line under the dates. The other kinds
        // show the IBAN of a single entry or "All Accounts" for several.
        if (first.kind != 1) {
            if (n < 2)
                line(kIban, rpt::text(first.iban));
            else
                line(kAccount, kAllAccounts.get());
        }
        Rep_PrintLine();
        int64_t discount = 0;
        bool printed = false;
        if (n < 2) {
            settlement_amounts(first, discount, printed);
        } else {
            stats_title(kPerAccount);
            int64_t countSum = 0, totalSum = 0, paidSum = 0, discountSum = 0;
            for (int i = 0; i < n; ++i) {
                const SettlementSumEntry &e = entries[i];
                // An account without transactions gets no block and adds nothing to the sums.
                if (e.count == 0) continue;
                line(kIban, rpt::text(e.iban));
                settlement_amounts(e, discount, printed);
                countSum += e.count;
                totalSum += number(rpt::text(e.totalAmount));
                // The test is needed because `discount` is declared outside the loop and would
                // otherwise carry the value of an earlier account into the sum. With discounts of
                // 100, none and 50, the sum is 150.
                if (printed) {
                    paidSum += number(rpt::text(e.paidAmount));
                    discountSum += discount;
                }
            }
            // The permission controls the title only; the grand sums below are printed either way.
            if (accounts_permitted()) stats_title(kTxnStats);
            line(kCountSum, decimal(countSum));
            amount(kPurchaseSum, rpt::formatted(decimal(totalSum)));
            discount_sums(discountSum, paidSum);
        }
        return settlement_footer(footer);
    });
}

namespace {

// The entry's account name, else its number, else its IBAN.
void account_identification(const SettlementSumEntry &e) {
    const std::string name = rpt::text(e.name), number_text = rpt::text(e.accountNumber);
    if (!name.empty())
        line(kAccountName, name);
    else if (!number_text.empty())
        line(kAccountNo, number_text);
    else
        line(kIban, rpt::text(e.iban));
}

}  // namespace

// Prints the transaction sums for a date range, or for a time range when `filterType` is 1. The
// kind of the first entry (0 purchase, 1 subsidy, 2 payment service) sets the title and layout for
// all, and as in the settlement version that entry must exist even when `count` is 0.
int Rep_PrintTransaction_SumInquiry(const AccountSumRecord *entries, int count, int filterType, const char *fromTime,
                                    const char *toTime) {
    if (!entries) return 0;
    const int n = bounded_count(count);
    // Null times become empty strings, so the range lines can be built without a check.
    const std::string from = fromTime ? fromTime : "", to = toTime ? toTime : "";
    return receipt_cycle([&](RecFooterInfo &footer) {
        const SettlementSumEntry &first = entries[0];
        const int32_t kind = first.kind;
        const bool subsidy = kind == 1;
        // The title is put together from three parts: kind 0 with `filterType` 1 gives "TotalSum
        // Transaction Purchase-Base on Time" in English. An unlisted kind leaves its part out.
        std::string title = std::string(kSumTxn.get()) + " ";
        if (kind == 0) title += kPurchase.get();
        if (kind == 1) title += kSubside.get();
        if (kind == 2) title += kPaymentService.get();
        title += "-";
        title += filterType == 1 ? kBaseTime.get() : kBaseDate.get();
        sum_heading(title);
        if (filterType == 1) {
            line(kFromDate, rpt::text(first.fromDate) + " - " + from);
            line(kToDate, rpt::text(first.toDate) + " - " + to);
        } else {
            line(kStartDate, rpt::text(first.fromDate));
            line(kEndDate, rpt::text(first.toDate));
        }
        Rep_PrintLine();
        // Account details need both the permission and at least one account held by the terminal.
        // They affect the lines above the entries; the blocks of several entries name their
        // account regardless.
        const bool accounts = accounts_permitted() && g_sGlVars.accountCount > 0;
        if (accounts && kind != 2) {
            if (n < 2)
                account_identification(first);
            else
                line(kAccount, kAllAccounts.get());
            Rep_PrintLine();
        }
        if (n >= 2 && accounts) {
            if (kind == 0)
                stats_title(kPurchasePerAccount);
            else if (kind == 1)
                stats_title(kSubsidePerAccount);
            else
                feed();
        }
        int64_t countSum = 0, totalSum = 0, paidSum = 0, discountSum = 0, couponSum = 0;
        // At least one pass is made, so a single entry is printed even with a count of 0. Entries
        // without transactions are skipped only when there are several.
        for (int i = 0; i < (n < 1 ? 1 : n); ++i) {
            const SettlementSumEntry &e = entries[i];
            if (n >= 2) {
                if (e.count == 0) continue;
                account_identification(e);
            }
            line(kTxnCount, std::to_string(e.count));
            countSum += e.count;
            totalSum += number(rpt::text(e.totalAmount));
            // For a subsidy the total is labelled as the credit purchase sum and the subsidy part
            // gets its own line and its own running sum.
            if (subsidy) {
                amount(kCreditPurchaseSum, rpt::formatted(rpt::text(e.totalAmount)));
                couponSum += number(rpt::text(e.subsidyAmount));
                amount(kSubsideSum, rpt::formatted(rpt::text(e.subsidyAmount)));
            } else {
                amount(kTotalAmount, rpt::formatted(rpt::text(e.totalAmount)));
            }
            // Declared inside the loop, so each entry starts with a discount of 0.
            int64_t discount = 0;
            if (amount_block(e, false, subsidy, discount)) {
                paidSum += number(rpt::text(e.paidAmount));
                discountSum += discount;
            }
        }
        // Grand sums are printed only for several entries, as a single one already shows its own
        // figures.
        if (n >= 2) {
            if (accounts_permitted()) stats_title(kTxnStats);
            line(kCountSum, decimal(countSum));
            amount(subsidy ? kCreditPurchaseSum : kPurchaseSum, rpt::formatted(decimal(totalSum)));
            if (subsidy) amount(kSubsideSum, rpt::formatted(decimal(couponSum)));
            discount_sums(discountSum, paidSum);
        }
        return settlement_footer(footer);
    });
}

/* ---- terminal accounts ---- */

void prn::account_lines(const TerminalAccountRecord &a) {
    // Also used for the active account at the end of the accounts list, so both places show the
    // same three lines. The name follows the print language; the number and IBAN do not depend on
    // it.
    line(kAccountName, prn::persian() ? rpt::text(a.nameFa) : rpt::text(a.nameEn));
    line(kNo, rpt::text(a.accountNumber));
    line(kIban, rpt::text(a.iban));
}

namespace {


// The label and the time go on separate lines. Taking the array by reference makes the compiler
// accept exactly six bytes, the length the formatter is given elsewhere in this code.
void time_lines(const Label &label, const uint8_t (&bcd)[6]) {
    line(label, "");
    char when[32] = {};
    FormatTime_Print(when, bcd);
    Rep_Print("", when, 0, 0);
}

}  // namespace

int Rep_PrintTermAccountsInfo(void) {
    return receipt_cycle([](RecFooterInfo &footer) {
        if (g_ucPrintShaparakLogo.load() == 0) prn::logo(printTaxInfo == 1 ? 6 : 0);
        // The merchant name is printed along with the logo when the flag is 0, and on models 4 and
        // 5 even when the flag suppresses the logo.
        if (g_ucPrintShaparakLogo.load() == 0 || prn::model() == 4 || prn::model() == 5) {
            char name[32], second[21];
            prn::merchant_texts(name, second);
            Rep_PrintMerchantName(name, second);
        }
        // The terminal number is read character by character from configuration bytes 585 to 592;
        // the ninth, zeroed byte ends the string.
        char tid[9] = {};
        for (size_t i = 0; i < 8; ++i) tid[i] = static_cast<char>(prn::termconfig(585 + i));
        Rep_PrintTerminalID(tid);
        unsigned char now[7] = {};
        VqGetTime(now);
        Rep_PrintReportDate(now);
        centre(kAccountReport);
        Rep_PrintLine();
        time_lines(kListTime, g_sGlVars.validation.listTime);
        time_lines(kActiveNotice, g_sGlVars.validation.activeTime);
        Rep_PrintLine();
        const TerminalAccountRecord *list = g_sGlVars.accounts;
        // Without a list the count is taken as 0 whatever `accountCount` says, so the loop never
        // touches a null pointer and the printout ends with "Not Selected".
        const int n = list ? g_sGlVars.accountCount : 0;
        const TerminalAccountRecord *active = nullptr;
        for (int i = 0; i < n; ++i) {
            prn::account_lines(list[i]);
            Rep_Print_DashLine();
            // The first account marked with the character '1' is kept, and later ones with the
            // same mark are ignored. The pointer refers into the global list, so nothing is
            // copied.
            if (!active && list[i].active == '1') active = &list[i];
        }
        Rep_PrintLine();
        char text[prn::kLine];
        prn::copy(text, kActiveAccount.get());
        Rep_PrintCenter_New(text, 0, 1, 1);
        if (active) {
            prn::account_lines(*active);
        } else {
            // The buffer can be reused because the active account heading has already been passed
            // to the print call.
            prn::copy(text, kNotSelected.get());
            Rep_PrintCenter_New(text, 0, 0, 0);
        }
        return settlement_footer(footer);
    });
}
