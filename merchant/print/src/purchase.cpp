// The card-purchase receipts: the purchase receipt in all its variants, the transaction QR code,
// the no-answer receipt and the purchase failure receipt. Each call prints one copy and lays it
// out again after a printer fault.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/conv.h"
#include "mcore/datetext.h"
#include "mcore/textops.h"
#include "mdevice/vqbarcode.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqtime.h"
#include "host/respcode.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mhost/purchasevars.h"
#include "prnint.h"
#include "prnlabels.h"
#include "print/qrinfo.h"

namespace {

using prn::Label;
using namespace prn::labels;

/* "خريد موفق" */
constexpr Label kSuccessfulBuy{"\xce\xd1\xed\xcf\x20\xe3\xe6\xdd\xde", "Successful Buy"};
/* "شارژ من کارت" */
constexpr Label kManCharge{"\xd4\xc7\xd1\x8e\x20\xe3\xe4\x20\x98\xc7\xd1\xca", "MAN Card Charge"};
/* "شناسه خريد:" */
constexpr Label kPurchaseId{"\xd4\xe4\xc7\xd3\xe5\x20\xce\xd1\xed\xcf\x3a", "Purchase ID:"};
/* "شناسه" */
constexpr Label kId{"\xd4\xe4\xc7\xd3\xe5", "ID:"};
/* "تعداد خريد:" */
constexpr Label kPurchaseCount{"\xca\xda\xcf\xc7\xcf\x20\xce\xd1\xed\xcf\x3a", "Purchase Count:"};
/* "شماره من کارت" */
constexpr Label kManCardNo{"\xd4\xe3\xc7\xd1\xe5\x20\xe3\xe4\x20\x98\xc7\xd1\xca", "MAN Card No"};
/* "موجودي من کارت" */
constexpr Label kManBalance{"\xe3\xe6\xcc\xe6\xcf\xed\x20\xe3\xe4\x20\x98\xc7\xd1\xca", "MAN Card Balance"};
/* "ريال" */
constexpr Label kRial{"\xd1\xed\xc7\xe1", "IRR"};
/* "کد تخفيف:" */
constexpr Label kDiscCode{"\x98\xcf\x20\xca\xce\xdd\xed\xdd\x3a", "Disc Code:"};
/* "تسويه شده:" */
constexpr Label kSettled{"\xca\xd3\xe6\xed\xe5\x20\xd4\xcf\xe5\x3a", "SettelAmount:"};

/* "عمليات ناموفق" */
constexpr Label kUnsuccessful{"\xda\xe3\xe1\xed\xc7\xca\x20\xe4\xc7\xe3\xe6\xdd\xde", "Unsuccessful Operation"};
/* "نوع تراکنش:" */
constexpr Label kTxnType{"\xe4\xe6\xda\x20\xca\xd1\xc7\x98\xe4\xd4\x3a", "Transaction Type"};
/* "سريال تراکنش:" */
constexpr Label kTxnSerial{"\xd3\xd1\xed\xc7\xe1\x20\xca\xd1\xc7\x98\xe4\xd4\x3a", "Txn Serial:"};
/* "در صورت عدم شارژ سيم کارت مقصد" */
constexpr Label kRefundTopup{"\xcf\xd1\x20\xd5\xe6\xd1\xca\x20\xda\xcf\xe3\x20\xd4\xc7\xd1\x8e\x20\xd3\xed\xe3\x20\x98"
                             "\xc7\xd1\xca\x20\xe3\xde\xd5\xcf",
                             "In Case of Failed Topup,"};
/* "در صورت کسر وجه از حساب شما،" */
constexpr Label kRefundAny{"\xcf\xd1\x20\xd5\xe6\xd1\xca\x20\x98\xd3\xd1\x20\xe6\xcc\xe5\x20\xc7\xd2\x20\xcd\xd3\xc7"
                           "\xc8\x20\xd4\xe3\xc7\xa1",
                           "Any Deduction To Your Account"};
/* "مبلغ مذکور طي 72 ساعت به حساب" */
constexpr Label kRefund2{"\xe3\xc8\xe1\xdb\x20\xe3\xd0\x98\xe6\xd1\x20\xd8\xed\x20\x37\x32\x20\xd3\xc7\xda\xca\x20"
                         "\xc8\xe5\x20\xcd\xd3\xc7\xc8",
                         "shall be refunded"};
/* "شما عودت خواهد شد" */
constexpr Label kRefund3{"\xd4\xe3\xc7\x20\xda\xe6\xcf\xca\x20\xce\xe6\xc7\xe5\xcf\x20\xd4\xcf", "within 72 hours"};
/* "در غير اينصورت جهت پيگيري" */
constexpr Label kRefund4{"\xcf\xd1\x20\xdb\xed\xd1\x20\xc7\xed\xe4\xd5\xe6\xd1\xca\x20\xcc\xe5\xca\x20\x81\xed\x90"
                         "\xed\xd1\xed",
                         "If it is not,"};
/* "لطفا با شماره تلفن " */
constexpr Label kRefundCall{"\xe1\xd8\xdd\xc7\x20\xc8\xc7\x20\xd4\xe3\xc7\xd1\xe5\x20\xca\xe1\xdd\xe4\x20",
                            " kindly call "};
/* "تماس حاصل نماييد." */
constexpr Label kRefund6{"\xca\xe3\xc7\xd3\x20\xcd\xc7\xd5\xe1\x20\xe4\xe3\xc7\xed\xed\xcf\x2e", "for more inquiry."};

/* "خريد" */
constexpr Label kWordPurchase{"\xce\xd1\xed\xcf", "Purchase"};
/* "خريد شناسه دار" */
constexpr Label kWordPurchaseId{"\xce\xd1\xed\xcf\x20\xd4\xe4\xc7\xd3\xe5\x20\xcf\xc7\xd1", "Purchase With ID"};
/* "کالابرگ" */
constexpr Label kWordCoupon{"\x98\xc7\xe1\xc7\xc8\xd1\x90", "Coupon"};
/* "شماره پيگيري:" */
constexpr Label kTraceNumber{"\xd4\xe3\xc7\xd1\xe5\x20\x81\xed\x90\xed\xd1\xed\x3a", "Trace Number:"};
/* "شماره مرجع:" */
constexpr Label kReference{"\xd4\xe3\xc7\xd1\xe5\x20\xe3\xd1\xcc\xda\x3a", "Reference Number:"};

// Response texts of the failure receipt.
/* "عمليات ناموفق." */
constexpr Label kRespFailure{"\xda\xe3\xe1\xed\xc7\xca\x20\xe4\xc7\xe3\xe6\xdd\xde\x2e", "Operation Failure."};
/* "عمليات ناموفق(هشدار....)" */
constexpr Label kRespAlert{"\xda\xe3\xe1\xed\xc7\xca\x20\xe4\xc7\xe3\xe6\xdd\xde\x28\xe5\xd4\xcf\xc7\xd1\x2e\x2e\x2e"
                           "\x2e\x29",
                           "\"Alert\" Operation Failure."};
/* "تراکنش نامعتبر است" */
constexpr Label kRespInvalidTxn{"\xca\xd1\xc7\x98\xe4\xd4\x20\xe4\xc7\xe3\xda\xca\xc8\xd1\x20\xc7\xd3\xca",
                                "Invalid Transaction"};
/* "کارت نامعتبر است" */
constexpr Label kRespInvalidCard{"\x98\xc7\xd1\xca\x20\xe4\xc7\xe3\xda\xca\xc8\xd1\x20\xc7\xd3\xca", "Invalid Card"};
/* "وضعيت حساب نامعتبر" */
constexpr Label kRespAccount{"\xe6\xd6\xda\xed\xca\x20\xcd\xd3\xc7\xc8\x20\xe4\xc7\xe3\xda\xca\xc8\xd1",
                             "Invalid AccountType"};
/* "رمز نامعتبر است" */
constexpr Label kRespPin{"\xd1\xe3\xd2\x20\xe4\xc7\xe3\xda\xca\xc8\xd1\x20\xc7\xd3\xca", "Invalid PIN"};
/* "عدم موجودي کافي" */
constexpr Label kRespFunds{"\xda\xcf\xe3\x20\xe3\xe6\xcc\xe6\xcf\xed\x20\x98\xc7\xdd\xed", "Insufficient Fund"};
/* "اطلاعات کالا نامعتبر" */
constexpr Label kRespGoods{"\xc7\xd8\xe1\xc7\xda\xc7\xca\x20\x98\xc7\xe1\xc7\x20\xe4\xc7\xe3\xda\xca\xc8\xd1",
                           "Incorrect Goods Data"};
/* "خطاي سقف ورود رمز" */
constexpr Label kRespMaxPin{"\xce\xd8\xc7\xed\x20\xd3\xde\xdd\x20\xe6\xd1\xe6\xcf\x20\xd1\xe3\xd2", "Max Pin Input"};

/* "عمليات موفق" */
constexpr Label kSuccessfulOp{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde", "Successful Operation"};

// The fuel labels, Persian on every terminal.
/* "ش کارت سوخت" */
constexpr char kFuelCard[] = "\xd4\x20\x98\xc7\xd1\xca\x20\xd3\xe6\xce\xca";
/* "شماره کارت" */
constexpr char kFuelPaymentCard[] = "\xd4\xe3\xc7\xd1\xe5\x20\x98\xc7\xd1\xca";
/* "بانک صادر کننده" */
constexpr char kFuelBank[] = "\xc8\xc7\xe4\x98\x20\xd5\xc7\xcf\xd1\x20\x98\xe4\xe4\xcf\xe5";
/* "شماره مرجع اعتباري" */
constexpr char kFuelCreditRef[] = "\xd4\xe3\xc7\xd1\xe5\x20\xe3\xd1\xcc\xda\x20\xc7\xda\xca\xc8\xc7\xd1\xed";
/* "شماره پيگيري" */
constexpr char kFuelTrace[] = "\xd4\xe3\xc7\xd1\xe5\x20\x81\xed\x90\xed\xd1\xed";
/* "بهاي سوخت" */
constexpr char kFuelPrice[] = "\xc8\xe5\xc7\xed\x20\xd3\xe6\xce\xca";
/* "پرداخت از محل اعتبار" */
constexpr char kFuelPaid[] = "\x81\xd1\xcf\xc7\xce\xca\x20\xc7\xd2\x20\xe3\xcd\xe1\x20\xc7\xda\xca\xc8\xc7\xd1";
/* "مانده اعتبار سوخت" */
constexpr char kFuelLeft[] = "\xe3\xc7\xe4\xcf\xe5\x20\xc7\xda\xca\xc8\xc7\xd1\x20\xd3\xe6\xce\xca";
/* "باقي مانده مبلغ قابل پرداخت" */
constexpr char kFuelPayable[] = "\xc8\xc7\xde\xed\x20\xe3\xc7\xe4\xcf\xe5\x20\xe3\xc8\xe1\xdb\x20\xde\xc7\xc8\xe1\x20"
                                "\x81\xd1\xcf\xc7\xce\xca";

// Texts built in these buffers hold at most 49 bytes plus the NUL; append() cuts the tail of
// anything longer, so a long caller title loses its end.
constexpr size_t kTitle = 50;  // the title and line buffers of the receipts
// The purchase report compares each merchant ID with this text as a whole string and skips a
// match. One zero more or less would stop the comparison from matching a 30-digit entry, which is
// why the length is asserted at compile time.
constexpr char kThirtyZeros[] = "000000000000000000000000000000";
static_assert(sizeof kThirtyZeros == 31, "an empty purchase merchant ID is thirty '0' digits");
constexpr char kStars35[] = "***********************************";
static_assert(sizeof kStars35 == 36, "the notice's frame is 35 asterisks");

// A text field of the record: at most width - 1 bytes, cut at its NUL (a field that may fill
// all its bytes is read with its width + 1).
template <size_t N>
void field(char (&out)[N], const TransactionRecord *rec, size_t at, size_t width) {
    // With N of 1 the buffer could hold nothing but the NUL.
    static_assert(N > 1, "room for a text");
    // The cap counts the NUL, and the smaller of field and buffer wins. For example field(tid,
    // record, 32, 9) reads at most the 8 bytes at 32 to 39, whatever the size of the destination.
    size_t cap = width < N ? width : N;
    prn::copy(out, cap, reinterpret_cast<const char *>(rec->raw + at));
}

// Builds the value from single bytes, so neither the alignment of the record nor the byte order of
// the machine matters. The bytes are widened to unsigned before shifting, which keeps the top byte
// out of the sign bit until the final cast. The bytes FB FF FF FF give -5, one of the values the
// purchase report tests.
int32_t le32(const unsigned char *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Two configuration bytes, the low one first: 6C at the given offset and 01 after it give 0x016C,
// which is 364.
uint16_t config16(size_t at) {
    return static_cast<uint16_t>(prn::termconfig(at) | prn::termconfig(at + 1) << 8);
}

// The receipts compare this with 364, the rial. Any other value makes them print the record's text
// through Rep_MultiLine, and the purchase report also changes its header and its second amount
// line.
uint16_t terminal_currency() { return config16(608); }

// Appends src to out (cap bytes with its NUL), cut at cap - 1.
void append(char *out, size_t cap, const char *src) {
    // The scan stops at cap - 1, so cap - n is at least 1 and the copy has room for its NUL. With
    // 49 characters already in a 50-byte buffer, one byte is left and nothing is added.
    const size_t n = strnlen(out, cap - 1);
    prn::copy(out + n, cap - n, src);
}

// The grouped amount ("" for an absent or empty amount).
void grouped(const char *amount, char (&out)[40]) {
    // The result is set to empty first, because the early return below leaves out as it is and
    // callers reuse one buffer for several amounts.
    out[0] = 0;
    if (prn::empty(amount)) return;
    // A working copy of at most 25 characters is formatted, so the caller's text stays untouched.
    char digits[26];
    prn::copy(digits, amount);
    FormatAmount(digits, out);
}

// A digit text above zero, whatever its length (a 12-digit rial amount does not fit 32 bits).
bool above_zero(const char *digits) {
    // One digit from 1 to 9 is enough, so padding does no harm: "000000000000" is false and
    // "000000050000" is true. Null and empty texts are false.
    if (prn::empty(digits)) return false;
    for (const char *p = digits; *p; ++p)
        if (*p >= '1' && *p <= '9') return true;
    return false;
}

// A null on either side makes this false, even when both are null, so callers can pass optional
// titles and messages unchecked.
bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }
// Only the text may be null; the prefix goes straight to strlen and must be a string.
bool begins(const char *text, const char *prefix) { return text && strncmp(text, prefix, strlen(prefix)) == 0; }

// One cash-register code waiting for the receipt: printed, then consumed.
void register_code() {
    // The flag holds the characters '0' and '1', not numbers. '0' prints the text as a QR code,
    // '1' hands it to Rep_BarcodeRavo, and any other value, such as the 0 stored below, means that
    // nothing is waiting and leaves the buffer alone.
    if (Barcod_QRFlag == '0') {
        char text[sizeof Qr_Barcode_Ravo];
        prn::copy(text, Qr_Barcode_Ravo);
        prn::qr(text, 0);
    } else if (Barcod_QRFlag == '1') {
        char text[sizeof Qr_Barcode_Ravo];
        prn::copy(text, Qr_Barcode_Ravo);
        Rep_BarcodeRavo(text);
    } else {
        return;
    }
    // Flag and text are cleared together once the code has gone to the printer, so a later call
    // finds nothing waiting, be it for the second copy or for another attempt at the same one.
    Barcod_QRFlag = 0;
    memset(Qr_Barcode_Ravo, 0, sizeof Qr_Barcode_Ravo);
}

// The footer record with its four texts and the footer logo, then the footer and the page.
void footer_and_page(const TransactionRecord *rec, const char *text1, const char *text2, const char *text3,
                     const char *text4) {
    // The record starts zeroed, so texts beyond the four set here stay empty. The two bad-purchase
    // receipts put their message in the first text, while the success receipts and the purchase
    // error report put it in the second; the last two carry the caller's footer texts.
    RecFooterInfo footer{};
    prn::copy(footer.texts[0], text1);
    prn::copy(footer.texts[1], text2);
    prn::copy(footer.texts[2], text3);
    prn::copy(footer.texts[3], text4);
    footer.footerLogo = 16;
    // This runs after the texts and the logo are in place and before the footer is printed, so it
    // works on the filled record. The currency information receipt has no transaction and passes a
    // null record here.
    Rep_SetRecFooterInfoByTransInf(rec, &footer);
    Rep_PrintFooter(&footer);
}

// The refund notice of the no-answer receipts, with the number to call.
void refund_lines(const Label &first, const char *support) {
    // One buffer serves all six lines in turn. Only the first line depends on the kind of
    // transaction, and only the fifth carries variable text.
    char line[kTitle];
    prn::copy(line, first.get());
    Rep_PrintCenter(line);
    prn::copy(line, kRefund2.get());
    Rep_PrintCenter(line);
    prn::copy(line, kRefund3.get());
    Rep_PrintCenter(line);
    prn::copy(line, kRefund4.get());
    Rep_PrintCenter(line);
    prn::copy(line, kRefundCall.get());
    // The Persian label takes 19 of the 49 usable bytes, which leaves 30 for the number; the
    // English one takes 13 and leaves 36. A longer support text is cut.
    append(line, sizeof line, support);
    Rep_PrintCenter(line);
    prn::copy(line, kRefund6.get());
    Rep_PrintCenter(line);
}

// The payment service of the transaction has the fuel type.
bool fuel_service() {
    // The global index is read once, so the value that passes the range check is the same one that
    // indexes the table.
    const int id = _PaymentServiceID;
    return id >= 0 && id < PAYSERVICE_CAP && _PaymentService[id].serviceType == 11;
}

// After the footer: 0 printed, 1 lay the copy out again, 255 the printer stays unready.
int after_footer() {
    // The receipts run this as the last step of each attempt and loop while it returns 1. Anything
    // else goes back to their caller, so 255 can mean an unready printer as well as the missing
    // record or unlisted response code that they reject at the start.
    if (VqPrnStatus() == 0) return 0;
    return CheckPrinter(1) == 0 ? 1 : 255;
}

}  // namespace

namespace prn {

// The label of a subsidy or withdrawal line: the host's label of the terminal language, without
// its '0' padding, when either of the line's two labels is set; else the fixed text.
void host_label(size_t fa, size_t en, const Label &fixed, char (&out)[32]) {
    // A label counts as set when its first byte is not zero. The fixed text is used only when both
    // languages are unset.
    if (prn::posauth(fa) == 0 && prn::posauth(en) == 0) {
        prn::copy(out, fixed.get());
        return;
    }
    // The offsets passed in are 350, 381, 412 and 443, which lie 31 bytes apart. A label that
    // fills its 31 bytes therefore still gets its NUL in this 32-byte buffer and does not run into
    // the next one. Stripping the padding can only shorten the text, so out has the same size.
    char padded[32];
    prn::copy(padded, reinterpret_cast<const char *>(_PosAuth.bytes + (prn::persian() ? fa : en)));
    RemovePadLeft(padded, out, '0');
}

// The withdrawal: the paid amount (or the amount) less subsidy and discount.
void withdrawal(const char *amount, const char *second, const char *subsidy, const char *discount,
                char (&out)[40]) {
    char base[14], deduction[40] = {};
    // The paid amount is the base when it is present and differs from the amount. With amount
    // 100000, paid 80000, subsidy 20000 and discount 5000, the deduction is 25000 and the
    // withdrawal 55000.
    prn::copy(base, !prn::empty(second) && !same(second, amount) ? second : amount);
    // The two deductions are added only when both are present. Otherwise the one that is set is
    // used alone, so the caller should have checked that at least one exists, as the purchase
    // report does.
    if (!prn::empty(subsidy) && !prn::empty(discount)) {
        char s[14], d[14];
        prn::copy(s, subsidy);
        prn::copy(d, discount);
        AddAmount(s, d, deduction);
    } else {
        prn::copy(deduction, !prn::empty(subsidy) ? subsidy : discount);
    }
    SubAmount(base, deduction, out);
}

}  // namespace prn

// The purchase report calls this in the middle of its own layout and ignores the result. The
// return value is 1 for a null record too, so it does not tell whether a code was printed.
int PrintQr_GeneralTrn(const TransactionRecord *record) {
    prn::Hold hold(prn::lock());
    if (!record) return 1;
    char tid[9], pan[21], approval[7], rrn[13], amount[13], second[13], when[32];
    field(tid, record, 32, 9);
    field(pan, record, 2178, 21);  // a card number may fill its 20 bytes
    field(approval, record, 41, 7);
    field(rrn, record, 48, 13);
    field(amount, record, 68, 13);
    field(second, record, 81, 13);
    FormatTime_Print(when, record->f.dateTime);
    // Every index into the card number below is derived from this length, so short and empty
    // numbers stay within the text.
    const size_t n = strlen(pan);
    char first6[7] = {}, last4[5] = {};
    // A 16-digit number gives characters 0 to 5 and 12 to 15, and the digits between them are left
    // out of the code. A number of four digits or fewer appears whole in both parts.
    memcpy(first6, pan, n < 6 ? n : 6);
    memcpy(last4, pan + (n > 4 ? n - 4 : 0), n < 4 ? n : 4);
    char date[11] = {}, time[9] = {};
    // The formatted time is cut by position: ten characters of date, three of separator, then up
    // to eight of time from position 13. A text of 13 characters or fewer leaves the time empty
    // rather than reading past its end.
    memcpy(date, when, strnlen(when, 10));
    if (strlen(when) > 13) memcpy(time, when + 13, strnlen(when + 13, 8));
    char text[200];
    // The field widths limit this text to 80 characters, well inside the 200 bytes. The last field
    // is the paid amount when it is present and differs, else the amount. The order and the commas
    // are what a reader of the code has to rely on, so empty fields keep their place.
    snprintf(text, sizeof text, "KIB,%s,%s_**_%s,%s,%s,%s,%s,%s", tid, first6, last4, approval, rrn, date, time,
             !prn::empty(second) && strcmp(second, amount) != 0 ? second : amount);
    prn::qr(text, 1);
    VqPrnStep(10);
    return 1;
}

// Each pass of the loop reads the record again, prints the lines in the numbered order and ends
// with the footer and a printer check. A null record gives 255. The merchant's copy alone carries
// the settlement account and the transaction's barcode or QR code; the MAN card balance appears on
// the customer's copy alone.
int Rep_PrintPurchaseReport(const char *title, const char *message, const char *footerText1,
                            const char *footerText2, const TransactionRecord *record, int merchantCopy,
                            const char *debt, const char *subsidy, const char *discount) {
    if (!record) return 255;
    // Payment services of the fuel type have their own receipt. The branch comes before the
    // receipt scope, since the fuel function opens one itself, and debt, subsidy and discount are
    // not passed on.
    if (fuel_service())
        return Rep_PrintPurchaseReport_fuel(title, message, footerText1, footerText2, record, merchantCopy);
    // Declared outside the loop, so one scope spans all attempts at this copy.
    PrnReceiptScope whole;
    const TransactionFields &f = record->f;
    const bool english = !prn::persian();
    bool again = false;
    const char *msg = message;
    for (;;) {
        const uint16_t currency = terminal_currency();
        char titleText[kTitle] = {};
        if (title) {
            prn::copy(titleText, title);
            // From the second attempt on, a title gets the print-again label on a line of its own,
            // within the 49 characters of the buffer. Without a title nothing is added.
            if (again) {
                append(titleText, sizeof titleText, "\n");
                append(titleText, sizeof titleText, kPrintAgain.get());
            }
        }
        char printText[TRN_LEN_RECEIPT_TEXT + 1];
        field(printText, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT + 1);
        char procCode[7], amount[13], second[13], settled[13];
        field(procCode, record, 61, 7);
        field(amount, record, 68, 13);
        field(second, record, 81, 13);
        field(settled, record, 94, 13);
        // The comparison is between texts, not values, so padding counts: "000000050000" and
        // "50000" would be taken as different amounts.
        const bool paidDiffers = second[0] && strcmp(second, amount) != 0;
        const uint8_t origin = f.originKind, category = f.receiptVariant;
        // Processing code 800000 is the purchase with ID. It switches the ID lines on and the
        // purchase count off.
        const bool purchaseWithId = strcmp(procCode, "800000") == 0;
        // The field is read as signed because the two modes that list several merchant IDs are the
        // negative values -5 and -7.
        const int32_t idMode = le32(f.purchaseIdKind);
        const bool midList = idMode == -5 || idMode == -7;

        // 1: the header
        if (currency != 364) {
            // A foreign-currency terminal prints the composed title, with null standing for an
            // empty one.
            Rep_PrintLogo(titleText[0] ? titleText : nullptr, nullptr, nullptr, 0, 0);
        } else {
            // A rial terminal prints the caller's title only when it is exactly the print-again
            // label. The composed titleText is not used in this branch.
            const char *headerTitle = same(title, kPrintAgain.get()) ? title : nullptr;
            // For origin 5 the record's text goes into the header. Origins 6, 7 and 8 get it as
            // the register's items right below instead.
            Rep_PrintLogo(headerTitle, nullptr, origin == 5 && printText[0] ? printText : nullptr, 0, 0);
        }
        // 2: the register's print items
        if (origin == 6 || origin == 7 || origin == 8) Rep_PrintAdditionalData(printText, merchantCopy ? 2 : 1);
        // 3: the buy type's title
        char buyType[18];
        field(buyType, record, 2286, 18);
        if (buyType[0]) Rep_PrintCenter_New(buyType, 10, 0, 0);
        // 4: the date
        char when[50] = {};
        // The same formatted time is used again for the barcode further down, so both show the
        // same moment.
        FormatTime_Print(when, f.dateTime);
        Rep_Print(kSuccessfulBuy.get(), when, 4, 0);
        // 5: the register did not confirm the purchase
        if (begins(msg, kNoConfirmation.get())) {
            VqPrnStep(2);
            Rep_PrintCenter_New(kNoConfirmation.get(), 0, 1, 1);
        }
        // 6: MAN card charge
        if (category == 15) Rep_PrintBold(kManCharge.get(), 0);
        // 7: terminal and reference
        char tid[9], rrn[13];
        field(tid, record, 32, 9);
        field(rrn, record, 48, 13);
        Rep_Print_TerminalID_RRN(tid, rrn);
        // 8, 9: purchase ID and the purchase merchant IDs
        if (purchaseWithId) {
            // The two titles sit side by side, Persian at 2107 and English at 2122, each 15 bytes
            // with its NUL. The ID itself follows at 2137.
            char idTitle[15];
            field(idTitle, record, english ? 2122 : 2107, 15);
            // There are three cases. A title of its own is printed beside the label, a list mode
            // without a title prints the bare label as a heading for the IDs below, and any other
            // mode prints the single ID.
            if (idTitle[0]) {
                Rep_Print(kPurchaseId.get(), idTitle, 10, 0);
            } else if (midList) {
                Rep_Print(kPurchaseId.get(), "", 0, 0);
            } else {
                char id[31];
                field(id, record, 2137, 31);
                Rep_Print(kId.get(), id, 3, 0);
            }
            if (midList) {
                // The record holds TRN_MID_ENTRIES entries, whatever the count says.
                const int count = PurchaseMIDCount < 0 ? 0 : PurchaseMIDCount > TRN_MID_ENTRIES ? TRN_MID_ENTRIES
                                                                                               : PurchaseMIDCount;
                for (int i = 0; i < count; ++i) {
                    char mid[31];
                    // Entries have a fixed size, so entry i starts TRN_MID_ENTRY_SIZE * i bytes
                    // after 2483. Up to 30 characters of each are read.
                    field(mid, record, 2483 + TRN_MID_ENTRY_SIZE * static_cast<size_t>(i), 31);
                    // An entry of thirty zeros is an empty slot and gets no line; the loop goes
                    // on, as later slots may be filled.
                    if (strcmp(mid, kThirtyZeros) != 0) Rep_PrintCenter_New(mid, 10, 0, 0);
                }
            }
        }
        // 10: purchase count
        const int32_t purchaseCount = le32(f.purchaseCount);
        // Zero means that no count was given. The 16 bytes for the text are enough for any 32-bit
        // value, whose longest form has 11 characters.
        if (purchaseCount != 0 && !purchaseWithId) {
            char n[16];
            Int2Asc(purchaseCount, n);
            Rep_Print(kPurchaseCount.get(), n, 10, 0);
        }
        // 11: the card
        char pan[21], bank[21];
        // The card number occupies bytes 2178 to 2197 and may have no NUL, so a width of 21 reads
        // all 20. The bank name starts right after it at 2198 and the account at 2218.
        field(pan, record, 2178, 21);
        field(bank, record, 2198, 21);
        Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 1);
        // 12-14: MAN card
        if (category == 15) {
            char card[21], flag[21], code[21];
            field(card, record, 107, 21);
            Rep_Print(kManCardNo.get(), card, 10, 0);
            // The balance is left off the merchant's copy.
            if (!merchantCopy) {
                char balance[21], value[60];
                field(balance, record, 147, 21);
                char g[40];
                grouped(balance, g);
                snprintf(value, sizeof value, "%s %s", g, kRial.get());
                Rep_Print(kManBalance.get(), value, 10, 0);
            }
            field(flag, record, 167, 21);
            // An empty or non-numeric flag also converts to 0, so the code line is printed in
            // those cases as well as for a plain zero.
            if (atoi(flag) == 0) {
                field(code, record, 187, 21);
                Rep_Print(kDiscCode.get(), code, 10, 0);
            }
        }
        // 15: settlement account
        char account[31];
        field(account, record, 2218, 31);
        // Accounts of three characters or fewer are treated as absent, and receipt variant 11
        // shows no settlement account at all.
        if (merchantCopy && category != 11 && strlen(account) > 3) Rep_Print(kSettlement.get(), account, 10, 0);
        // 16, 17: the amount
        if (english) VqPrnStep(5);
        char g[40];
        grouped(amount, g);
        Rep_PrintAmount_new(kAmount.get(), g);
        // 18: the amount paid, or the rial amount of a foreign-currency terminal
        if (paidDiffers) {
            grouped(second, g);
            if (currency == 364) {
                Rep_PrintAmount_new(kPaid.get(), g);
            } else {
                // prnCurrency is shared state for the amount lines. It is set to the rial for this
                // one line and then put back to the terminal's currency; without that, the
                // settlement, subsidy and debt lines that follow would be printed with it still at
                // 364.
                prnCurrency = 364;
                Rep_PrintAmount(kCurrency.get(), g);
                prnCurrency = currency;
                Rep_PrintLine();
            }
        }
        // 19: settlement amount
        const bool settlement = settled[0] && fetchField63 == 1;
        if (settlement && strcmp(settled, amount) != 0) {
            grouped(settled, g);
            Rep_PrintAmount(kSettled.get(), g);
        }
        // 20-23: subsidy, debt, discount and what is withdrawn from the account
        char label[32];
        if (!prn::empty(subsidy)) {
            // The four offsets are pairs in the host's data: 350 and 412 hold the Persian and
            // English subsidy labels, 381 and 443 those of the withdrawal.
            prn::host_label(350, 412, kSubsidy, label);
            grouped(subsidy, g);
            Rep_PrintAmount_Inverse(label, g);
        }
        // The debt is shown for information only; it does not enter the withdrawal computed below.
        if (!prn::empty(debt)) {
            grouped(debt, g);
            Rep_PrintAmount_Inverse(kDebt.get(), g);
        }
        if (!prn::empty(discount)) {
            grouped(discount, g);
            Rep_PrintAmount_Inverse(kDiscount.get(), g);
        }
        // Without a subsidy or a discount the withdrawal would only repeat an amount already
        // printed, so the line is left out.
        if (!prn::empty(subsidy) || !prn::empty(discount)) {
            char w[40];
            prn::withdrawal(amount, second, subsidy, discount, w);
            // Nothing is printed when the deductions use up the whole base, for example 20000 less
            // a subsidy of 20000.
            if (above_zero(w)) {
                prn::host_label(381, 443, kWithdrawal, label);
                grouped(w, g);
                Rep_PrintAmount_Inverse(label, g);
            }
        }
        // 24: settlement notice
        char notice[121];
        field(notice, record, 2363, 121);
        if (settlement && notice[0]) {
            Rep_PrintCenter_New(kStars35, 1, 0, 0);
            Rep_PrintCenter_New(notice, 1, 1, 0);
            Rep_PrintCenter_New(kStars35, 1, 0, 0);
        }
        // 25: transaction barcode
        const uint16_t barcodeOption = config16(654);
        if (merchantCopy && barcodeOption == 1) {
            char approval[7];
            field(approval, record, 41, 7);
            Rep_Barcode(approval, when, nullptr, second);
        }
        // 26: the currency message
        if (currency != 364) Rep_MultiLine(printText);
        // 27: the cash register's code, on the first copy only
        if (origin == 7 || origin == 8) register_code();
        // 28: the transaction's QR code
        if (merchantCopy && barcodeOption == 2) PrintQr_GeneralTrn(record);
        // 29: the footer
        if (!msg || same(msg, kCustomerCopy.get()) || same(msg, kMerchantCopy.get()) ||
            begins(msg, kNoConfirmation.get()))
            msg = nullptr;
        // The copy labels and the no-confirmation notice have been replaced by null at this point,
        // because they steer the layout and are not footer text. Only a real message from the
        // caller reaches the second footer text.
        footer_and_page(record, nullptr, msg, footerText1, footerText2);
        const int r = after_footer();
        if (r != 1) return r;
        // Set only on the way to another attempt, so the first layout keeps the caller's title
        // unchanged.
        again = true;
    }
}

// Prints the no-answer receipt, with the refund notice and a number to call, and lays it out again
// until the footer gets through or the printer stays unready. It returns 0 when printed and 255
// otherwise. Unlike the purchase report it adds no print-again label to a repeated layout.
int Rep_Print_BadPurchase(const char *footerMessage, const char *transactionName, const char *footerText1,
                          const char *footerText2, const TransactionRecord *record) {
    if (!record) return 255;
    if (fuel_service())
        return Rep_Print_BadPurchase_fuel(footerMessage, transactionName, footerText1, footerText2, record);
    PrnReceiptScope whole;
    for (;;) {
        char procCode[7], tid[9], stan[7], amount[13];
        field(procCode, record, 61, 7);
        field(tid, record, 32, 9);
        field(stan, record, 25, 7);
        field(amount, record, 68, 13);
        // Processing code 600272 changes three things in this receipt: the logo code is 17, the
        // unit comes from the record's own currency byte, and the support text is EMCTXT.
        const bool unitPayment = begins(procCode, "600272");
        Rep_PrintLogo(kUnsuccessful.get(), record->f.dateTime, nullptr, unitPayment ? 17 : 0, 1);
        Rep_PrintTerminalID(tid);
        Rep_Print(kTxnType.get(), transactionName ? transactionName : "", 0, 0);
        Rep_Print(kTxnSerial.get(), stan, 0, 0);
        // The whole amount block, with its extra English spacing, is skipped when this is the
        // character '6'.
        if (SelectedParam != '6') {
            if (!prn::persian()) VqPrnStep(5);
            // The padding is skipped before grouping: "000000050000" becomes "50000", and a text
            // of zeros becomes empty.
            const char *digits = amount;
            while (*digits == '0') ++digits;
            // Coupon transactions, code 280000, lose the line when the amount is zero. Other codes
            // keep it, and a zero amount then shows just the unit, because an empty text groups to
            // nothing.
            if (strcmp(procCode, "280000") != 0 || above_zero(digits)) {
                char g[40] = {}, value[kTitle];
                grouped(digits, g);
                prn::copy(value, g);
                // Only code 600272 looks its currency up, by the record's byte 1006; a null result
                // leaves the amount without a unit.
                const char *unit =
                    strcmp(procCode, "600272") == 0 ? getCurrencyTextID_2(record->raw[1006]) : kRial.get();
                append(value, sizeof value, unit ? unit : "");
                Rep_Print(kAmount.get(), value, 0, 0);
            }
        }
        Rep_PrintLine();
        char support[41];
        // Plain purchases of receipt variant 11 and code 600272 use EMCTXT with up to 40
        // characters. The rest take the support number from the host's data, 20 characters from
        // byte 161.
        if ((strcmp(procCode, "000000") == 0 && record->f.receiptVariant == 11) || strcmp(procCode, "600272") == 0)
            prn::copy(support, sizeof support, EMCTXT);
        else
            prn::copy(support, 21, reinterpret_cast<const char *>(_PosAuth.bytes + 161));
        // Code 370000 opens the notice with the failed top-up; the other codes open it with a
        // deduction from the account. The remaining lines are the same.
        refund_lines(strcmp(procCode, "370000") == 0 ? kRefundTopup : kRefundAny, support);
        footer_and_page(record, footerMessage, nullptr, footerText1, footerText2);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

namespace prn {

// The reason of a response code; false for a code the receipt does not print.
bool response(int code, int alert, Response &out) {
    switch (code) {
    case 1: case 19: case 40: case 90: out = {&kRespFailure, true}; return true;
    case 34: case 43: case 63:
        out = alert == 1 ? Response{&kRespAlert, true} : Response{&kRespFailure, false};
        return true;
    case 3: case 5: case 12: case 14: case 23: case 30: case 31: case 36: case 38: case 57: case 58: case 61:
    case 62: case 65: out = {&kRespInvalidTxn, true}; return true;
    case 15: case 33: case 39: case 41: case 42: case 44: case 52: case 54: case 56:
        out = {&kRespInvalidCard, true};
        return true;
    case 53: out = {&kRespAccount, true}; return true;
    case 55: out = {&kRespPin, true}; return true;
    case 51: out = {&kRespFunds, true}; return true;
    case 6: out = {&kRespGoods, true}; return true;
    case 75: out = {&kRespMaxPin, true}; return true;
    default: return false;
    }
}

}  // namespace prn

// Prints one copy of the receipt for a purchase the host refused, under a title built from the
// transaction word, the copy and an optional extra title. The copy is laid out again after a
// printer fault.
int Rep_PrintPurchaseErrorReport(const char *extraTitle, const char *footerMessage, const char *footerText1,
                                 const char *footerText2, const TransactionRecord *record, int alert,
                                 int responseCode, int customerCopy) {
    prn::Response reason{};
    // The reason is looked up before anything goes to the printer, so an unlisted code such as 0
    // yields 255 without paper. The reason cannot change between attempts and is therefore found
    // once, outside the loop.
    if (!record || !prn::response(responseCode, alert, reason)) return 255;
    PrnReceiptScope whole;
    for (;;) {
        char procCode[7], tid[9], pan[21], bank[21], approval[7], rrn[13], when[50] = {};
        field(procCode, record, 61, 7);
        field(tid, record, 32, 9);
        field(pan, record, 2178, 21);
        field(bank, record, 2198, 21);
        field(approval, record, 41, 7);
        field(rrn, record, 48, 13);
        // The header title: the transaction word, " - ", the copy, then the extra title.
        char title[kTitle] = {};
        // A processing code other than these three leaves the word empty, and the title then
        // starts with the dash.
        if (strcmp(procCode, "000000") == 0) prn::copy(title, kWordPurchase.get());
        else if (strcmp(procCode, "800000") == 0) prn::copy(title, kWordPurchaseId.get());
        else if (strcmp(procCode, "280000") == 0) prn::copy(title, kWordCoupon.get());
        append(title, sizeof title, " - ");
        append(title, sizeof title, (customerCopy ? kCustomerCopy : kMerchantCopy).get());
        if (!prn::empty(extraTitle)) {
            // The length test comes first, so characters 6 and 7 are looked at only in a number
            // that has them. Numbers with "65" at these positions break the line with a carriage
            // return and a line feed, others with a line feed alone.
            append(title, sizeof title, strlen(pan) >= 8 && pan[6] == '6' && pan[7] == '5'
                                            ? "\r\n"
                                            : "\n");
            append(title, sizeof title, extraTitle);
        }
        Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
        Rep_PrintLine();
        VqPrnStep(5);
        Rep_PrintTerminalID(tid);
        Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
        // Trace and reference number are optional here: an empty field drops its line instead of
        // printing a bare label.
        if (approval[0]) Rep_Print(kTraceNumber.get(), approval, 0, 0);
        FormatTime_Print(when, record->f.dateTime);
        Rep_Print(kDate.get(), when, 0, 0);
        if (rrn[0]) {
            if (prn::persian()) {
                Rep_Print(kReference.fa, rrn, 0, 0);
            } else {
                // The English label gets a line of its own with the number below it, while the
                // Persian one shares its line with the number.
                Rep_Print(kReference.en, "", 0, 0);
                Rep_Print("", rrn, 0, 0);
            }
        }
        char code[12] = {};
        // Without the mark from the reason lookup the code stays empty and the text stands alone.
        if (reason.code) int_to_asc(responseCode, code, 2);
        Rep_Print(reason.text->get(), code, 0, 0);
        VqPrnStep(5);
        footer_and_page(record, nullptr, footerMessage, footerText1, footerText2);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

/* ---- fuel receipts ---- */

namespace {

// A digit text without its leading '0' characters, "0" when nothing is left.
void plain_digits(const char *digits, char (&out)[14]) {
    // "000000120000" becomes "120000", while "000", an empty text and null all become "0". A fuel
    // amount line is therefore not left blank.
    const char *p = digits ? digits : "";
    while (*p == '0') ++p;
    prn::copy(out, *p ? p : "0");
}

// The fuel amounts as grouped digit texts, in signed 64 bits: 12-digit rial amounts fit.
void fuel_amount(const TransactionRecord *rec, size_t at, char (&out)[40]) {
    char text[14], digits[14];
    field(text, rec, at, 13);
    plain_digits(text, digits);
    grouped(digits, out);
}

// The price of the fuel record less what remained to be paid after the credit.
void paid_from_credit(const TransactionRecord *rec, char (&out)[40]) {
    // With a price of 500000 and 120000 still to pay, the credit paid 380000. The remainder is not
    // in the record but in the global RemainOfPayingAmount, which must still belong to this
    // transaction when the receipt is printed. An empty price counts as 0.
    char text[14];
    field(text, rec, 68, 13);
    const long long paid = atoll(text) - static_cast<long long>(RemainOfPayingAmount);
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", paid);
    grouped(digits, out);
}

// The fuel card, its issuing bank and the credit payment's reference number.
void fuel_card_lines(const TransactionRecord *fuel) {
    // The fuel label takes the place where other receipts pass the bank name, so the issuing bank
    // follows on a separate line.
    char pan[21], bank[21], rrn[13];
    field(pan, fuel, 2178, 21);
    field(bank, fuel, 2198, 21);
    field(rrn, fuel, 48, 13);
    Rep_PrintPan(pan, static_cast<int>(strlen(pan)), kFuelCard, 0);
    Rep_Print(kFuelBank, bank, 0, 0);
    Rep_Print(kFuelCreditRef, rrn, 0, 0);
}

// Fuel price, paid from the credit and the fuel credit left, all of one record.
void fuel_credit_lines(const TransactionRecord *rec) {
    // The price is the record's amount at 68 and the credit left is at 2337. The line between them
    // is computed, not stored, so all three agree only if the record and the global remainder
    // belong together.
    char g[40];
    fuel_amount(rec, 68, g);
    Rep_Print(kFuelPrice, g, 0, 0);
    paid_from_credit(rec, g);
    Rep_Print(kFuelPaid, g, 0, 0);
    fuel_amount(rec, 2337, g);
    Rep_Print(kFuelLeft, g, 0, 0);
}

// The card of the record with its issuing bank, cut to 20 characters.
void record_card(const TransactionRecord *rec) {
    char pan[21], bank[21];
    field(pan, rec, 2178, 21);
    field(bank, rec, 2198, 21);
    Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
}

}  // namespace

// Draws on two records: the global inf_fuel describes the fuel card and the credit payment, and
// the argument describes the bank card that paid the rest. inf_fuel must be filled before the
// call. The purchase report comes here for services of the fuel type.
int Rep_PrintPurchaseReport_fuel(const char *title, const char *message, const char *footerText1,
                                 const char *footerText2, const TransactionRecord *record, int merchantCopy) {
    if (!record) return 255;
    PrnReceiptScope whole;
    bool again = false;
    for (;;) {
        char header[kTitle] = {};
        prn::copy(header, kWordPurchase.get());
        // The header is the purchase word, and a second line follows when there is a title or the
        // copy is repeated. A repeat with a title gives the word, a line break, the print-again
        // label, a space and the title.
        if (!prn::empty(title) || again) {
            append(header, sizeof header, "\n");
            if (again) {
                append(header, sizeof header, kPrintAgain.get());
                append(header, sizeof header, " ");
            }
            append(header, sizeof header, title ? title : "");
        }
        Rep_PrintLogo(header, nullptr, nullptr, 0, 0);
        char printText[TRN_LEN_RECEIPT_TEXT + 1];
        field(printText, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT + 1);
        const uint8_t origin = record->f.originKind;
        // Only origins 6 and 7 print register items here; origin 8 does so in the general purchase
        // report alone.
        if (origin == 6 || origin == 7) Rep_PrintAdditionalData(printText, merchantCopy ? 2 : 1);
        char tid[9], rrn[13], amount[13], second[13], approval[7], when[50] = {};
        field(tid, record, 32, 9);
        field(rrn, record, 48, 13);
        field(amount, record, 68, 13);
        field(second, record, 81, 13);
        field(approval, record, 41, 7);
        Rep_PrintTerminalID(tid);
        fuel_card_lines(&inf_fuel);
        record_card(record);
        Rep_Print(kReference.get(), rrn, 0, 0);
        FormatTime_Print(when, record->f.dateTime);
        Rep_Print(kDate.get(), when, 0, 0);
        Rep_PrintBold(kSuccessfulOp.get(), 1);
        Rep_PrintLine();
        fuel_credit_lines(&inf_fuel);
        // This receipt stands for a completed purchase, so the amount still to pay is the constant
        // "0" and not a value from either record.
        Rep_Print(kFuelPayable, "0", 0, 0);
        if (!prn::persian()) VqPrnStep(5);
        char g[40];
        // This amount comes from the bank card's record, while the price and credit lines above
        // come from inf_fuel.
        grouped(amount, g);
        Rep_PrintAmount(kAmount.get(), g);
        if (merchantCopy && config16(654) == 1) Rep_Barcode(approval, when, nullptr, second);
        if (terminal_currency() != 364) Rep_MultiLine(printText);
        footer_and_page(record, nullptr, message, footerText1, footerText2);
        const int r = after_footer();
        if (r != 1) return r;
        again = true;
    }
}

// Here a single record supplies the card, the price, the credit and the remainder, in contrast to
// the fuel purchase receipt with its two records. The amount still payable is read from byte 2350.
int Rep_PrintPaymentReport_fuel(const char *title, const char *message, const char *footerText1,
                                const char *footerText2, const TransactionRecord *record, int online,
                                int merchantCopy) {
    if (!record) return 255;
    PrnReceiptScope whole;
    const char *msg = message;
    for (;;) {
        // The title: the transaction's payment group, else the service kind (20-byte buffer).
        char header[20] = {};
        const int32_t group = le32(record->f.payGroupId);
        // The count is clamped to the table's size at both ends, so a negative or oversized value
        // cannot lead the search outside the array.
        const int groups = PaySrvcGroupCount < 0 ? 0 : PaySrvcGroupCount > PAYGROUP_CAP ? PAYGROUP_CAP
                                                                                          : PaySrvcGroupCount;
        // The search ends as soon as the header holds a name. A matching group with an empty name
        // does not end it, and if no name turns up the fixed text for the service kind is used.
        for (int i = 0; i < groups && !header[0]; ++i)
            if (le32(_PaySrvcGroups[i].groupId) == group)
                prn::copy(header, sizeof header, _PaySrvcGroups[i].name);
        if (!header[0])
            prn::copy(header, (record->f.receiptVariant == 12 ? kPaymentSegment : kPaymentService).get());
        char extra[kTitle + 1] = {};
        prn::copy(extra, title);
        Rep_PrintLogo(header, nullptr, extra[0] ? extra : nullptr, 0, 0);
        char printText[TRN_LEN_RECEIPT_TEXT + 1];
        field(printText, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT + 1);
        const uint8_t origin = record->f.originKind;
        if (origin == 6 || origin == 7) Rep_PrintAdditionalData(printText, merchantCopy ? 2 : 1);
        char tid[9], pan[21], bank[21], stan[7], rrn[13], second[13], approval[7], when[50] = {};
        field(tid, record, 32, 9);
        field(pan, record, 2178, 21);
        field(bank, record, 2198, 21);
        field(stan, record, 25, 7);
        field(rrn, record, 48, 13);
        field(second, record, 81, 13);
        field(approval, record, 41, 7);
        Rep_PrintTerminalID(tid);
        Rep_PrintPan(pan, static_cast<int>(strlen(pan)), kFuelPaymentCard, 0);
        Rep_Print(kFuelBank, bank, 0, 0);
        Rep_Print(kFuelTrace, stan, 0, 0);
        record_card(record);
        FormatTime_Print(when, record->f.dateTime);
        Rep_Print(kDate.get(), when, 0, 0);
        Rep_Print(kReference.get(), rrn, 0, 0);
        Rep_PrintBold(kSuccessfulOp.get(), 1);
        Rep_PrintLine();
        fuel_credit_lines(record);
        char g[40];
        // The label is printed alone and its amount on the next line.
        Rep_Print(kFuelPayable, " ", 0, 0);
        fuel_amount(record, 2350, g);
        Rep_Print(" ", g, 0, 0);
        if (merchantCopy && config16(654) == 1) Rep_Barcode(approval, when, nullptr, second);
        if (terminal_currency() != 364) Rep_MultiLine(printText);
        // For an offline payment the record's text also appears as a message line, cut to 49
        // characters.
        if (online == 0) {
            char line[kTitle];
            prn::copy(line, printText);
            Rep_Print(kMessage.get(), line, 0, 0);
        }
        footer_and_page(record, nullptr, msg, footerText1, footerText2);
        // This follows the footer on purpose of order: the first layout's footer still carries the
        // notice, and any repeat prints without it.
        if (begins(msg, kNoConfirmation.get())) msg = nullptr;
        const int r = after_footer();
        if (r != 1) return r;
    }
}

// Takes the same arguments as the general no-answer receipt, which forwards its call here; the
// transaction name is accepted and not used. The amounts come from inf_fuel, and the argument
// supplies the bank card, the terminal, the reference and the date.
int Rep_Print_BadPurchase_fuel(const char *footerMessage, const char *, const char *footerText1,
                               const char *footerText2, const TransactionRecord *record) {
    if (!record) return 255;
    PrnReceiptScope whole;
    for (;;) {
        char tid[9], rrn[13], when[50] = {};
        field(tid, record, 32, 9);
        field(rrn, record, 48, 13);
        Rep_PrintLogo(kUnsuccessful.get(), record->f.dateTime, nullptr, 0, 1);
        Rep_PrintTerminalID(tid);
        fuel_card_lines(&inf_fuel);
        record_card(record);
        if (rrn[0]) Rep_Print(kReference.get(), rrn, 0, 0);
        FormatTime_Print(when, record->f.dateTime);
        Rep_Print(kDate.get(), when, 0, 0);
        fuel_credit_lines(&inf_fuel);
        char g[40];
        Rep_Print(kFuelPayable, " ", 0, 0);
        fuel_amount(&inf_fuel, 2350, g);
        Rep_Print(" ", g, 0, 0);
        char support[21];
        // At most 20 characters of the support number, from the same host field as in the general
        // no-answer receipt.
        prn::copy(support, reinterpret_cast<const char *>(_PosAuth.bytes + 161));
        refund_lines(kRefundAny, support);
        footer_and_page(record, footerMessage, nullptr, footerText1, footerText2);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

/* ---- currency information receipt ---- */

namespace {

/* "اطلاعات ارز" */
constexpr Label kCurrencyInfo{"\xc7\xd8\xe1\xc7\xda\xc7\xca\x20\xc7\xd1\xd2", "Currency Info"};
/* "تبديل ارز: " */
constexpr Label kExchange{"\xca\xc8\xcf\xed\xe1\x20\xc7\xd1\xd2\x3a\x20", "Exchange: "};
/* "نرخ ارز: " */
constexpr Label kExchangeRate{"\xe4\xd1\xce\x20\xc7\xd1\xd2\x3a\x20", "Exchange Rate: "};
/* "کارمزد:" */
constexpr Label kWage{"\x98\xc7\xd1\xe3\xd2\xcf\x3a", "Wage:"};
/* " از مبلغ تراکنش" */
constexpr Label kOfTxnAmount{"\x20\xc7\xd2\x20\xe3\xc8\xe1\xdb\x20\xca\xd1\xc7\x98\xe4\xd4", "of txn amount"};
/* "کارمزد تا سقف: " */
constexpr Label kMaxWage{"\x98\xc7\xd1\xe3\xd2\xcf\x20\xca\xc7\x20\xd3\xde\xdd\x3a\x20", "Maximum Wage: "};

// A grouped amount, a space and the rial word, in the receipt's 100-byte line buffer.
void rial_value(const char *amount, char (&out)[100]) {
    // The unit is the rial word whatever the terminal's currency is. An absent amount leaves just
    // the space and the word.
    char g[40];
    grouped(amount, g);
    prn::copy(out, g);
    append(out, sizeof out, " ");
    append(out, sizeof out, kRial.get());
}

}  // namespace

// This receipt has no transaction record: its values come from the caller, its terminal ID from
// the configuration, and the date from FormatTime_OnlyTime, taken anew for each attempt.
int Rep_PrintCurrencyInfo(const char *exchange, const char *rate, const char *wage, const char *maxWage,
                          unsigned char isPercent) {
    PrnReceiptScope whole;
    for (;;) {
        Rep_PrintLogo(kCurrencyInfo.get(), nullptr, nullptr, 0, 0);
        char tid[9] = {};
        for (size_t i = 0; i < 8; ++i) tid[i] = static_cast<char>(prn::termconfig(585 + i));
        Rep_PrintTerminalID(tid);
        char today[13] = {};
        FormatTime_OnlyTime(today);
        Rep_Print(kDate.get(), today, 0, 0);
        Rep_Print(kExchange.get(), exchange ? exchange : "", 0, 0);
        Rep_Print(kExchangeRate.get(), rate ? rate : "", 0, 0);
        char line[100];
        // Only the value 1 means a percentage: a wage of "2" then prints as "2%" followed by the
        // words for the transaction amount. Otherwise the wage is grouped as a rial amount. The
        // maximum wage is a rial amount in both cases.
        if (isPercent == 1) {
            prn::copy(line, wage);
            append(line, sizeof line, "%");
            append(line, sizeof line, kOfTxnAmount.get());
        } else {
            rial_value(wage, line);
        }
        Rep_Print(kWage.get(), line, 0, 0);
        rial_value(maxWage, line);
        Rep_Print(kMaxWage.get(), line, 0, 0);
        footer_and_page(nullptr, nullptr, nullptr, nullptr, nullptr);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

/* ---- subsidy purchase receipt ---- */

namespace {

/* "مشتري" */
constexpr Label kCustomer{"\xe3\xd4\xca\xd1\xed", "Customer"};
/* "پذيرنده" */
constexpr Label kMerchant{"\x81\xd0\xed\xd1\xe4\xcf\xe5", "Merchant"};
/* "موفق/کالابرگ/مشتري" */
constexpr Label kCouponCustomer{"\xe3\xe6\xdd\xde\x2f\x98\xc7\xe1\xc7\xc8\xd1\x90\x2f\xe3\xd4\xca\xd1\xed",
                                "Success/Subside/Customer"};
/* "موفق/تنظيم بازار/مشتري" */
constexpr Label kMarketCustomer{"\xe3\xe6\xdd\xde\x2f\xca\xe4\xd9\xed\xe3\x20\xc8\xc7\xd2\xc7\xd1\x2f\xe3\xd4"
                                "\xca\xd1\xed",
                                "Success/Subside/Customer"};
/* "موفق/کالابرگ/پذيرنده" */
constexpr Label kCouponMerchant{"\xe3\xe6\xdd\xde\x2f\x98\xc7\xe1\xc7\xc8\xd1\x90\x2f\x81\xd0\xed\xd1\xe4\xcf\xe5",
                                "Success/Subside/Merchant"};
/* "موفق/تنظيم بازار/پذيرنده" */
constexpr Label kMarketMerchant{"\xe3\xe6\xdd\xde\x2f\xca\xe4\xd9\xed\xe3\x20\xc8\xc7\xd2\xc7\xd1\x2f\x81\xd0\xed\xd1"
                                "\xe4\xcf\xe5",
                                "Success/Subside/Merchant"};
/* "پرداختي ازکالابرگ:" */
constexpr Label kPayFromCredit{"\x81\xd1\xcf\xc7\xce\xca\xed\x20\xc7\xd2\x98\xc7\xe1\xc7\xc8\xd1\x90\x3a",
                               "Pay from credit:"};
/* "پرداختي از کارت:" */
constexpr Label kPayFromCard{"\x81\xd1\xcf\xc7\xce\xca\xed\x20\xc7\xd2\x20\x98\xc7\xd1\xca\x3a", "Pay from card:"};

// These limits size the split arrays of the basket parser. Entries beyond them are not reported,
// so a basket prints at most 100 goods.
constexpr int kPieces = 10;       // pieces of the basket text around '@'
constexpr int kPieceParts = 3;    // parts of a piece around '='
constexpr int kGoods = 100;       // goods of the "Items" piece around '#'
constexpr int kGoodFields = 4;    // fields of a good around '&'

// Counts the separators, which equals the number of entries that a separator closes. The parser
// uses it to leave out an unfinished last entry.
int count_of(const char *text, char c) {
    int n = 0;
    for (const char *p = text; *p; ++p) n += *p == c;
    return n;
}

// The grouped amount of a digit text without its '0' padding.
void grouped_plain(const char *amount, char (&out)[40]) {
    // RemovePadLeft is given no buffer size, so the amount must not be longer than SPLIT_ITEM_TEXT
    // characters.
    char plain[SPLIT_ITEM_TEXT + 1] = {};
    if (!prn::empty(amount)) RemovePadLeft(amount, plain, '0');
    // An amount made of zeros loses all its digits to the stripping and is set back to "0", while
    // an absent amount stays empty. So "0012500" prints as 12500 grouped, "000" as "0" and "" as
    // nothing.
    if (!prn::empty(amount) && !plain[0]) prn::copy(plain, "0");
    char digits[26];
    prn::copy(digits, plain);
    grouped(digits, out);
}

// The callback that the subsidy receipt hands to PrnSubsidyBasket: one line for each good, with
// the name as the label and the amount followed by the current currency word. It needs no context,
// so that argument is unnamed.
struct GoodsLine {
    static void print(const char *name, const char *amount, void *) {
        char g[40], word[64] = {}, value[100];
        grouped_plain(amount, g);
        GetCurrencyTitle(prnCurrency.load(), word);
        prn::copy(value, g);
        append(value, sizeof value, " ");
        append(value, sizeof value, word);
        Rep_Print(name, value, 0, 0);
    }
};

}  // namespace

// Reads texts shaped like "A=1@Items=Rice&0050000#Oil&30000#@" and calls good with ("Rice",
// "0050000") and ("Oil", "30000"), returning 2. Only the first "Items" piece is used. A null
// callback is allowed and the goods are still counted, and an empty basket or one without such a
// piece returns 0.
int PrnSubsidyBasket(const char *basket, void (*good)(const char *name, const char *amount, void *ctx), void *ctx) {
    if (prn::empty(basket)) return 0;
    // Only what a separator closes is read; the split buffers' limits end the walk.
    auto pieces = std::make_unique<SplitItem[]>(kPieces);
    const int stored = Str_Split(pieces.get(), kPieces, basket, '@');
    // The smaller of the two counts drops text after the last '@' and also respects the array's
    // limit when there are more separators than places.
    const int closed = std::min(stored, count_of(basket, '@'));
    for (int i = 0; i < closed; ++i) {
        SplitItem parts[kPieceParts] = {};
        // A piece without an '=' has fewer than two parts and is passed over, like any piece with
        // another key.
        if (Str_Split(parts, kPieceParts, pieces[i].text, '=') < 2 || strcmp(parts[0].text, "Items") != 0) continue;
        // The buffer is zeroed and one byte longer than an item, so the copied part ends in a NUL
        // even when it fills the whole item.
        char value[SPLIT_ITEM_TEXT + 1] = {};
        memcpy(value, parts[1].text, static_cast<size_t>(parts[1].len));
        auto goods = std::make_unique<SplitItem[]>(kGoods);
        // The same closing rule holds for goods: in "Rice&50000#Oil&30000" the oil has no '#'
        // after it and is not reported.
        const int n = std::min(Str_Split(goods.get(), kGoods, value, '#'), count_of(value, '#'));
        int printed = 0;
        for (int g = 0; g < n; ++g) {
            SplitItem fields[kGoodFields] = {};
            char text[SPLIT_ITEM_TEXT + 1] = {};
            memcpy(text, goods[g].text, static_cast<size_t>(goods[g].len));
            char name[SPLIT_ITEM_TEXT + 1] = {}, amount[SPLIT_ITEM_TEXT + 1] = {};
            // Missing fields stay empty, so a good without '&' is reported with its name and an
            // empty amount. Fields after the second are ignored.
            const int f = Str_Split(fields, kGoodFields, text, '&');
            if (f >= 1) memcpy(name, fields[0].text, static_cast<size_t>(fields[0].len));
            if (f >= 2) memcpy(amount, fields[1].text, static_cast<size_t>(fields[1].len));
            if (good) good(name, amount, ctx);
            ++printed;
        }
        return printed;
    }
    return 0;
}

// Prints one copy of a purchase paid partly from a coupon. The record supplies the basket, the
// total at 4429, the coupon part at 4442 and the amount charged at 81. Whether it is the
// customer's or the merchant's copy follows from the label in either title or message.
int Rep_PrintSubsidePurchaseReport(const char *title, const char *message, const char *footerText1,
                                   const char *footerText2, const TransactionRecord *record, int settlement) {
    if (!record) return 255;
    PrnReceiptScope whole;
    // The copy and the notice follow the caller's arguments on every attempt.
    const bool customer = same(title, kCustomer.get()) || same(message, kCustomer.get());
    const bool notice = begins(message, kNoConfirmation.get());
    // The two copy labels and the no-confirmation notice choose the layout and are kept out of the
    // footer; any other message is printed there.
    const char *footerMsg =
        !message || same(message, kCustomer.get()) || same(message, kMerchant.get()) || notice ? nullptr : message;
    for (;;) {
        char basket[TRN_LEN_RECEIPT_TEXT + 1], kind[18], tid[9], pan[21], bank[21], approval[7], rrn[13],
            account[31], amount[14], coupon[14], second[14], orderId[22], when[50] = {};
        field(basket, record, TRN_OFF_RECEIPT_TEXT, sizeof basket);
        field(kind, record, 2286, sizeof kind);
        field(tid, record, 32, 9);
        field(pan, record, 2178, 21);
        field(bank, record, 2198, 21);
        field(approval, record, 41, 7);
        field(rrn, record, 48, 13);
        field(account, record, 2218, 31);
        field(amount, record, 4429, 14);
        field(coupon, record, 4442, 14);
        field(second, record, 81, 14);
        field(orderId, record, 4455, 22);
        // Only the print-again label is accepted as a header title; a copy label passed as title
        // selects the bold line below instead.
        Rep_PrintLogo(same(title, kPrintAgain.get()) ? title : nullptr, nullptr, nullptr, 0, 0);
        // The buy type at 2286 separates the two families: if it is set, the market wording is
        // used, otherwise the coupon wording, each with a customer and a merchant form.
        const Label &copy = customer ? (kind[0] ? kMarketCustomer : kCouponCustomer)
                                     : (kind[0] ? kMarketMerchant : kCouponMerchant);
        Rep_PrintBold(copy.get(), 1);
        if (notice) {
            VqPrnStep(2);
            Rep_PrintCenter_New(kNoConfirmation.get(), 1, 0, 1);
        }
        Rep_PrintTerminalID(tid);
        Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
        Rep_Print_TraceNo_RRN(approval, rrn);
        FormatTime_Print(when, record->f.dateTime);
        Rep_Print(kDate.get(), when, 0, 0);
        if (settlement && record->f.receiptVariant != 11 && strlen(account) > 3)
            Rep_Print(kSettlement.get(), account, 0, 0);
        if (!prn::persian()) VqPrnStep(5);
        if (basket[0]) {
            Rep_PrintLine();
            // The number of goods is not needed here; the rules above and below are printed even
            // if the basket yields none.
            PrnSubsidyBasket(basket, GoodsLine::print, nullptr);
            Rep_PrintLine();
        }
        // The card part in signed 64 bits: 12-digit rial amounts fit.
        const long long total = atoll(amount), credit = atoll(coupon);
        char cardPart[24];
        // A total of 500000 with a coupon of 350000 leaves "150000" for the card. A coupon above
        // the total gives "0" instead of a negative amount.
        snprintf(cardPart, sizeof cardPart, "%lld", total >= credit ? total - credit : 0LL);
        char g[40];
        if (coupon[0] && credit > 0) {
            grouped_plain(coupon, g);
            Rep_Print(kPayFromCredit.get(), g, 0, 0);
            // The card line is printed when the charged amount is absent or equals the computed
            // part. If it differs, say 130000 against 150000, the line is left out and the charged
            // amount appears below as the amount paid. The texts are compared directly, and
            // cardPart has no padding.
            if (!second[0] || strcmp(cardPart, second) == 0) {
                grouped_plain(cardPart, g);
                Rep_Print(kPayFromCard.get(), g, 0, 0);
            }
        }
        if (orderId[0]) Rep_Print(kOrderId.get(), orderId, 0, 0);
        grouped_plain(amount, g);
        Rep_PrintAmount_new(kAmount.get(), g);
        // This also covers a receipt without a coupon: the card part is then the whole total, and
        // a different charged amount is shown.
        if (second[0] && strcmp(second, cardPart) != 0) {
            grouped_plain(second, g);
            Rep_PrintAmount_new(kPaid.get(), g);
        }
        if (terminal_currency() != 364) Rep_MultiLine(basket);
        footer_and_page(record, nullptr, footerMsg, footerText1, footerText2);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

/* ---- QR payment receipts ---- */

namespace {

/* "پرداخت با QR-Code" */
constexpr Label kQrPayment{"\x81\xd1\xcf\xc7\xce\xca\x20\xc8\xc7\x20\x51\x52\x2d\x43\x6f\x64\x65", "QR Code Payment"};
/* "خواهشمندست جهت پرداخت" */
constexpr Label kQrPay1{"\xce\xe6\xc7\xe5\xd4\xe3\xe4\xcf\xd3\xca\x20\xcc\xe5\xca\x20\x81\xd1\xcf\xc7\xce\xca",
                        "To Pay the following Amount by"};
/* "مبلغ ذيل از طريق Zavy، تصوير زير" */
constexpr Label kQrPay2{"\xe3\xc8\xe1\xdb\x20\xd0\xed\xe1\x20\xc7\xd2\x20\xd8\xd1\xed\xde\x20\x5a\x61\x76\x79\xa1"
                        "\x20\xca\xd5\xe6\xed\xd1\x20\xd2\xed\xd1",
                        "Zavy, Please scan the QR-Code"};
/* "را با اپ پلمار اسکن نماييد." */
constexpr Label kQrPay3{"\xd1\xc7\x20\xc8\xc7\x20\xc7\x81\x20\x81\xe1\xe3\xc7\xd1\x20\xc7\xd3\x98\xe4\x20\xe4\xe3"
                        "\xc7\xed\xed\xcf\x2e",
                        "via Pelmar application."};
/* "خريد با" */
constexpr Label kQrPurchase{"\xce\xd1\xed\xcf\x20\xc8\xc7", "Purchase"};
/* "استعلام" */
constexpr Label kQrInquiry{"\xc7\xd3\xca\xda\xe1\xc7\xe3", "Inquiry"};
/* "عمليات موفق/رسيد مشتري" */
constexpr Label kQrCustomer{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde\x2f\xd1\xd3\xed\xcf\x20\xe3\xd4\xca\xd1\xed",
                            "Successful/Customer rcp"};
/* "عمليات موفق/رسيد پذيرنده" */
constexpr Label kQrMerchant{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde\x2f\xd1\xd3\xed\xcf\x20\x81\xd0\xed\xd1\xe4"
                            "\xcf\xe5",
                            "Successful/Merchant rcp"};
/* "شماره پايانه QR:" */
constexpr Label kQrTerminal{"\xd4\xe3\xc7\xd1\xe5\x20\x81\xc7\xed\xc7\xe4\xe5\x20\x51\x52\x3a", "QR Terminal ID:"};
/* "شناسه QR:" */
constexpr Label kQrId{"\xd4\xe4\xc7\xd3\xe5\x20\x51\x52\x3a", "QR ID:"};

// The terminal ID of the configuration (8 characters at byte 585).
void config_terminal_id(char (&out)[9]) {
    // The configuration is read byte by byte and carries no NUL of its own here, so the ninth byte
    // is set by hand.
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(prn::termconfig(585 + i));
    out[8] = 0;
}

// The QR ID beside its label, or from 26 characters on a centred line of its own.
void qr_id_lines(const QrReceiptInfo *info) {
    char id[sizeof info->qrId];
    prn::copy(id, info->qrId);
    // An ID of 25 characters still shares the line with its label; from 26 on the label stands
    // alone and the ID goes below it.
    if (strlen(id) < 26) {
        Rep_Print(kQrId.get(), id, 0, 0);
    } else {
        Rep_Print(kQrId.get(), "", 0, 0);
        Rep_PrintCenter_New(id, 0, 0, 0);
    }
}

// The amount and, when it differs, the amount paid.
void qr_amounts(const QrReceiptInfo *info) {
    char amount[14], paid[14], g[40];
    prn::copy(amount, info->amount);
    prn::copy(paid, info->paidAmount);
    grouped(amount, g);
    Rep_PrintAmount(kAmount.get(), g);
    // The paid amount gets a line only when it is present and its text differs from the amount.
    if (paid[0] && strcmp(paid, amount) != 0) {
        grouped(paid, g);
        Rep_PrintAmount(kPaid.get(), g);
    }
}

// Shared by the first print and the reprint. inquiry chooses the title word, the record's copy
// field chooses the customer's or merchant's form, and reprint adds the print-again line and
// changes where the date comes from.
int qr_inquiry(const QrReceiptInfo *info, int inquiry, int walletKind, char *qrTerminalId, bool reprint) {
    if (!info) return 255;
    PrnReceiptScope whole;
    for (;;) {
        // The wallet may be null when none are loaded. The title then ends after the dash, and the
        // QR terminal line is printed.
        const WalletRecord *wallet = prn::chosen_wallet(walletKind);
        char name[20] = {};
        if (wallet) prn::copy(name, sizeof name, prn::persian() ? wallet->text1 : wallet->text2);
        char title[kTitle] = {};
        prn::copy(title, (inquiry ? kQrInquiry : kQrPurchase).get());
        append(title, sizeof title, " - ");
        append(title, sizeof title, name);
        char extra[kTitle] = {};
        if (reprint) prn::copy(extra, kPrintAgain.get());
        Rep_PrintLogo(title, nullptr, extra[0] ? extra : nullptr, info->logoCode, 0);
        const bool merchant = info->copy != 0;
        Rep_PrintBold((merchant ? kQrMerchant : kQrCustomer).get(), 1);
        char tid[9];
        config_terminal_id(tid);
        Rep_PrintTerminalID(tid);
        // A wallet whose first value is 2 has no QR terminal line.
        if (!wallet || le32(wallet->values[0]) != 2) {
            // The caller's text is cut in place to the 8 characters of a terminal ID.
            if (qrTerminalId && strnlen(qrTerminalId, 9) > 8) qrTerminalId[8] = 0;
            Rep_Print(kQrTerminal.get(), qrTerminalId ? qrTerminalId : "", 0, 0);
        }
        char mobile[sizeof info->mobile];
        prn::copy(mobile, info->mobile);
        Rep_PrintMobileNum(mobile, nullptr, 11);
        qr_id_lines(info);
        char when[50] = {};
        // A reprint formats the stored binary time, while the first print takes the ready date
        // text from the record. The copy is capped by the size of that source field.
        if (reprint) FormatTime_Print(when, info->dateTime);
        else prn::copy(when, sizeof info->dateText, info->dateText);
        Rep_Print(kDate.get(), when, 0, 0);
        char stan[7], rrn[13];
        prn::copy(stan, info->stan);
        prn::copy(rrn, info->rrn);
        Rep_Print_TraceNo_RRN(stan, rrn);
        if (merchant) {
            char account[26];
            // Up to 25 characters from byte 136, which ends right before the support number at
            // byte 161.
            prn::copy(account, reinterpret_cast<const char *>(_PosAuth.bytes + 136));
            Rep_Print(kSettlement.get(), account, 0, 0);
        }
        if (!prn::persian()) VqPrnStep(5);
        qr_amounts(info);
        // There is no transaction record for this receipt, so the footer is built directly, with
        // empty texts and only the logo set.
        RecFooterInfo footer{};
        footer.footerLogo = info->footerLogo;
        Rep_PrintFooter(&footer);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

}  // namespace

// Prints the slip that the customer scans to pay, so there is no card, reference or result on it.
// The return value is 0 when printed and 255 when the printer stays unready.
int Rep_PrintQR_Payment(const char *qrText, const char *amount) {
    PrnReceiptScope whole;
    for (;;) {
        unsigned char now[6] = {};
        // The clock is read inside the loop, so a slip laid out again shows the time of that
        // attempt.
        VqGetTime(now);
        char when[50] = {}, g[40], word[64] = {}, value[100];
        FormatTime_Print(when, now);
        grouped(amount, g);
        GetCurrencyTitle(terminal_currency(), word);
        prn::copy(value, g);
        append(value, sizeof value, " ");
        append(value, sizeof value, word);
        Rep_PrintCenter_New(kQrPayment.get(), 2, 1, 0);
        VqPrnStep(10);
        Rep_PrintLine();
        char name[32];
        prn::copy(name, reinterpret_cast<const char *>(_PosAuth.bytes + 20));
        Rep_PrintCenter(name);
        Rep_PrintCenter(when);
        VqPrnStep(10);
        Rep_PrintCenter(kQrPay1.get());
        Rep_PrintCenter(kQrPay2.get());
        Rep_PrintCenter(kQrPay3.get());
        VqPrnStep(10);
        Rep_PrintLine();
        VqPrnStep(10);
        // The code the customer is asked to scan, behind the printer check.
        const char *text = qrText ? qrText : "";
        // The code is sent only when the check returns 0. On any other result the slip goes on
        // without it, and the printer check after the footer decides whether to try again.
        if (VQDoPrnQRCode(text, static_cast<int>(strlen(text))) == 0) prn::qr(text, 0);
        VqPrnStep(10);
        char tid[9];
        config_terminal_id(tid);
        Rep_PrintTerminalID(tid);
        Rep_Print(kAmount.get(), value, 0, 0);
        RecFooterInfo footer{};
        Rep_PrintFooter(&footer);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

int Rep_PrintQrPaymentInquiry(const QrReceiptInfo *info, int inquiry, int walletKind, char *qrTerminalId) {
    return qr_inquiry(info, inquiry, walletKind, qrTerminalId, false);
}

int Rep_PrintQrPaymentInquiry_PrintAgain(const QrReceiptInfo *info, int inquiry, int walletKind,
                                         char *qrTerminalId) {
    return qr_inquiry(info, inquiry, walletKind, qrTerminalId, true);
}

// Prints the failure slip of a QR payment. Response and amount are optional, the QR ID line is
// not, and a null record gives 255 before the printer is touched.
int Rep_PrintQrBadInquiry(const QrReceiptInfo *info, const char *responseCode) {
    if (!info) return 255;
    PrnReceiptScope whole;
    for (;;) {
        Rep_PrintLogo(kUnsuccessful.get(), info->dateTime, nullptr, 0, 1);
        char tid[9];
        config_terminal_id(tid);
        Rep_PrintTerminalID(tid);
        qr_id_lines(info);
        // The record's own code decides whether there is a response line, but the number and text
        // printed come from the responseCode argument, cut to 7 characters.
        if (le32(info->respCode) != 0) {
            char code[8] = {}, msg[64] = {};
            prn::copy(code, responseCode);
            Txn_TransResponse(code, msg);
            Rep_Print(msg, code, 0, 0);
        }
        if (info->amount[0]) {
            if (!prn::persian()) VqPrnStep(5);
            qr_amounts(info);
        }
        Rep_PrintLine();
        RecFooterInfo footer{};
        // All five footer texts come from the record. Each copy is capped by the size of the
        // source field, so the footer's texts must be at least that large.
        for (size_t i = 0; i < 5; ++i) prn::copy(footer.texts[i], sizeof info->footers[i], info->footers[i]);
        footer.footerLogo = info->footerLogo;
        Rep_PrintFooter(&footer);
        const int r = after_footer();
        if (r != 1) return r;
    }
}

// Returns the loaded wallet whose first value equals kind, or the first wallet if none matches.
// The pointer refers to the global table, so the caller must not free it or keep it beyond a
// reload. Null comes back only when no wallet is loaded, and callers must check for it.
const WalletRecord *prn::chosen_wallet(int kind) {
    const WalletRecord *w = g_sGlVars.wallets;
    const int loaded = g_sGlVars.walletCount;
    if (!w || loaded < 1) return nullptr;
    // The total is taken from the first record and may exceed what is in memory, so the search
    // runs to the smaller number: a count of 3 with 2 loaded checks two. With a count of 1 or less
    // the first wallet is returned whatever kind asks for.
    const int32_t count = le32(w[0].count);
    if (count > 1) {
        const int n = count < loaded ? count : loaded;
        for (int i = 0; i < n; ++i)
            if (le32(w[i].values[0]) == kind) return &w[i];
    }
    return &w[0];
}

