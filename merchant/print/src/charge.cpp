// The charge receipts (the dialling-code lines, the online charge receipt, the top-up receipt, the
// stored, multiple and batch charge receipts), the bill receipt, and the receipt print cycle they
// run in.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/conv.h"
#include "mcore/datetext.h"
#include "mcore/textops.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "core/configfile.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "mdevice/vqwindow.h"
#include "mhost/agent.h"
#include "print/provider_defaults.h"
#include "core/topupop.h"
#include "mstandin/payment.h"
#include "mui/events.h"
#include "chargeint.h"
#include "prnint.h"

#include "prnlabels.h"

namespace {

using prn::Label;
using namespace prn::labels;
using namespace prn::chg;

/* "ايرانسل", "همراه اول", "رايتل": the batch receipt's operator titles */
constexpr Label kBatchOperators[] = {{"\xc7\xed\xd1\xc7\xe4\xd3\xe1", "Irancell"},
                                     {"\xe5\xe3\xd1\xc7\xe5\x20\xc7\xe6\xe1", "MCI"},
                                     {"\xd1\xc7\xed\xca\xe1", "Rightel"}};

// The bill receipt.
/* "پرداخت قبض" */
constexpr Label kBillPayment{"\x81\xd1\xcf\xc7\xce\xca\x20\xde\xc8\xd6", "Bill Payment"};
/* "چاپ مجدد", the reprint label (the English one ends in a space) */
constexpr Label kReprintLabel{"\x8d\xc7\x81\x20\xe3\xcc\xcf\xcf", "Print Again "};
/* "شماره همراه" */
constexpr Label kCellNumber{"\xd4\xe3\xc7\xd1\xe5\x20\xe5\xe3\xd1\xc7\xe5", "Cellphone Number"};
/* "تلفن ثابت استان" */
constexpr Label kLineNumber{"\xca\xe1\xdd\xe4\x20\xcb\xc7\xc8\xca\x20\xc7\xd3\xca\xc7\xe4", "Line Number"};
/* "شناسه قبض" */
constexpr Label kBillId{"\xd4\xe4\xc7\xd3\xe5\x20\xde\xc8\xd6", "Bill ID:"};
/* "شناسه پرداخت" */
constexpr Label kPaymentId{"\xd4\xe4\xc7\xd3\xe5\x20\x81\xd1\xcf\xc7\xce\xca", "Payment ID:"};

// The payment inquiry receipt.
/* "خريد کالابرگي" */
constexpr Label kCreditPurchase{"\xce\xd1\xed\xcf\x20\x98\xc7\xe1\xc7\xc8\xd1\x90\xed", "Credit Purchase"};

// The payment-service receipt and the payment failure receipt.
/* "کويلت" */
constexpr Label kQuillet{"\x98\xe6\xed\xe1\xca", "Quillet"};
/* "افزايش اعتبار" */
constexpr Label kChargeCredit{"\xc7\xdd\xd2\xc7\xed\xd4\x20\xc7\xda\xca\xc8\xc7\xd1", "Charge Credit"};
/* "عمليات موفق/خريد رسيد مشتري" */
constexpr Label kBuyCustomer{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde/\xce\xd1\xed\xcf\x20\xd1\xd3\xed\xcf\x20\xe3\xd4"
                             "\xca\xd1\xed",
                             "Successful Buy/Customer"};
/* "عمليات موفق/خريد رسيد پذيرنده" */
constexpr Label kBuyMerchant{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde/\xce\xd1\xed\xcf\x20\xd1\xd3\xed\xcf\x20\x81\xd0"
                             "\xed\xd1\xe4\xcf\xe5",
                             "Successful Buy/Merchant"};
/* "آيتم" */
constexpr Label kItem{"\xc2\xed\xca\xe3", "Item"};
/* "نام کمپين" */
constexpr Label kCampaignName{"\xe4\xc7\xe3\x20\x98\xe3\x81\xed\xe4", "Campaign Name"};
/* "تعداد اقساط" */
constexpr Label kPaymentCount{"\xca\xda\xcf\xc7\xcf\x20\xc7\xde\xd3\xc7\xd8", "Payment Count"};
/* "تخفيف" */
constexpr Label kCampaignDiscount{"\xca\xce\xdd\xed\xdd", "Discount"};
/* "کمپين بدون تخفيف است" */
constexpr Label kNoDiscount{"\x98\xe3\x81\xed\xe4\x20\xc8\xcf\xe6\xe4\x20\xca\xce\xdd\xed\xdd\x20\xc7\xd3\xca",
                            "Discountless Campaign"};
/* "دلار", "يورو", "بيت کوين", "ريال": the units whose amounts are labelled "Amount:" */
constexpr Label kMoneyUnits[] = {{"\xcf\xe1\xc7\xd1", "Dollar"},
                                 {"\xed\xe6\xd1\xe6", "Euro"},
                                 {"\xc8\xed\xca\x20\x98\xe6\xed\xe4", "Bitcoin"},
                                 {"\xd1\xed\xc7\xe1", "IRR"}};
/* "مقدار" */
constexpr Label kValue{"\xe3\xde\xcf\xc7\xd1", "Value"};
/* "کسر از کالابرگ:" */
constexpr Label kCouponWithdraw{"\x98\xd3\xd1\x20\xc7\xd2\x20\x98\xc7\xe1\xc7\xc8\xd1\x90:", "Coupon Withdraw:"};
/* "کد پاسخ:" */
constexpr Label kResponseCode{"\x98\xcf\x20\x81\xc7\xd3\xce:", "Response Code:"};
/* "شرح خطا" */
constexpr Label kErrorMessage{"\xd4\xd1\xcd\x20\xce\xd8\xc7", "Error Message"};

// The dialling codes.
/* "کد دستوري شارژ:" */
constexpr Label kCommand{"\x98\xcf\x20\xcf\xd3\xca\xe6\xd1\xed\x20\xd4\xc7\xd1\x8e:", "Command:"};
/* "کد دستوري شارژ اعتباري:" */
constexpr Label kCreditCommand{"\x98\xcf\x20\xcf\xd3\xca\xe6\xd1\xed\x20\xd4\xc7\xd1\x8e\x20\xc7\xda\xca\xc8\xc7\xd1"
                               "\xed:",
                               "Credit CMD:"};
/* "کد دستوري شارژ دائمي:" */
constexpr Label kPermanentCommand{"\x98\xcf\x20\xcf\xd3\xca\xe6\xd1\xed\x20\xd4\xc7\xd1\x8e\x20\xcf\xc7\xc6\xe3\xed:",
                                  "Permanent CMD:"};
/* "#رمز شارژ*140*#" */
constexpr Label kCode140{"#\xd1\xe3\xd2\x20\xd4\xc7\xd1\x8e*140*#", "*140*Prepaid PIN#"};
/* "#رمز شارژ*141*" */
constexpr Label kCode141{"#\xd1\xe3\xd2\x20\xd4\xc7\xd1\x8e*141*", "*141*Prepaid PIN#"};
/* "#رمز شارژ*130*" */
constexpr Label kCode130{"#\xd1\xe3\xd2\x20\xd4\xc7\xd1\x8e*130*", "*130*Prepaid PIN#"};

// The operators by their names in the charge tables (Persian) and in English.
struct Operator {
    // Rep_PrintCharge_CMD compares a caller's operator name with fa when nameLanguage is 0 and
    // with en when it is 1. The match is byte for byte, so fa must keep the byte encoding in which
    // callers pass the Persian name; a re-encoded table would match nothing and the receipt would
    // lose its dialling codes.
    const char *fa;
    const char *en;
    const Label *label1;
    const Label *code1;
    // Set label2 and code2 together: the printing loop tests label2 alone and then reads through
    // code2. Of the four entries the second uses the pair, because it has one code for credit and
    // another for permanent charge.
    const Label *label2;  // the second line, or null
    const Label *code2;
};
/* "همراه اول", "ايرانسل", "رايتل", "تولوافون" */
constexpr Operator kOperators[] = {
    {"\xe5\xe3\xd1\xc7\xe5\x20\xc7\xe6\xe1", "MCI", &kCommand, &kCode140, nullptr, nullptr},
    {"\xc7\xed\xd1\xc7\xe4\xd3\xe1", "Irancell", &kCreditCommand, &kCode141, &kPermanentCommand, &kCode130},
    {"\xd1\xc7\xed\xca\xe1", "Rightel", &kCommand, &kCode141, nullptr, nullptr},
    {"\xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4", "Tolvafon", &kCommand, &kCode141, nullptr, nullptr},
};
// Card, trace and reference numbers and the date of the record (after the middle check).
void card_trace_date(const TransactionRecord *record) {
    // Each buffer is one byte longer than the field it takes, which leaves room for the terminator
    // when a field fills its whole width, such as 20 bytes of card number in pan[21]. Keep that
    // margin if a field length changes, since strlen is applied to pan right after.
    char pan[21], bank[21], trace[7], rrn[13];
    field(pan, record, 2178, 20);
    field(bank, record, 2198, 20);
    field(trace, record, 41, 6);
    field(rrn, record, 48, 12);
    Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
    Rep_Print_TraceNo_RRN(trace, rrn);
    date_line(kDate, record->f.dateTime);
}

// The amount line and, when the paid amount is given and differs, the paid line.
void amount_lines(const TransactionRecord *record) {
    // Works on the texts of the record, not on numbers: an empty paid field means no paid amount
    // was given, and equality is a plain strcmp, so the same value with different zero padding
    // counts as different. Callers that need a certain currency set prnCurrency before the call.
    char amount[14], paid[14], g[40];
    field(amount, record, 68, 12);
    field(paid, record, 81, 12);
    grouped(amount, g);
    Rep_PrintAmount(kAmount.get(), g);
    if (paid[0] && strcmp(paid, amount) != 0) {
        grouped(paid, g);
        Rep_PrintAmount(kPaid.get(), g);
    }
}

// The header's print items of a cash-register or central-mode record, for both copies.
void register_items(const TransactionRecord *record) {
    // Records of other origins print nothing here, so the receipts can call this unconditionally
    // right after the header. Rep_PrintPaymentReport doesn't use it: that receipt accepts kind 7
    // alone and prints for one copy, customer or merchant.
    if (record->f.originKind != 7 && record->f.originKind != 8) return;
    char items[TRN_LEN_RECEIPT_TEXT + 1];
    field(items, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT);
    Rep_PrintAdditionalData(items, 3);
}

// A whole amount text divided by the PIN count (below 1 counts as 1), in signed 64 bits, grouped.
void divided(const char *amount, int count, char (&out)[40]) {
    // Gives one PIN's share of a multiple charge. The division is integral and drops the
    // remainder: "000000500000" over 5 PINs gives 100000, while 100000 over 3 gives 33333, so the
    // shares need not add up to the total. Reading stops at the first character that is no digit,
    // and an empty text gives 0.
    long long value = 0;
    // The bound is tested before each multiplication: the largest value let through is
    // 99999999999999999, which becomes at most 999999999999999999 with one more digit. That stays
    // below the signed 64-bit limit of about 9.2 * 10^18, so a long digit text stops being read
    // instead of overflowing.
    for (const char *p = amount; *p >= '0' && *p <= '9' && value < 100000000000000000LL; ++p)
        value = value * 10 + (*p - '0');
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", value / (count < 1 ? 1 : count));
    grouped(digits, out);
}

// The header, group title first, of a PIN receipt of a multiple charge.
void multiple_header(const ChargeTexts &texts) {
    // Shared by the summary and by both PIN reprints, so that all the slips of one multiple charge
    // carry the same heading. The title is built in a local buffer with its size given to each
    // append, as texts is const and used again later.
    char title[kExtra];
    prn::copy(title, texts.title);
    append(title, sizeof title, " - ");
    append(title, sizeof title, kMultiple.get());
    Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
}

// The service and serial lines and the dialling codes of a reprinted PIN.
void reprint_body(const char *terminalId, const unsigned char *when, const ChargeTexts &texts,
                  const ChargePieces &pieces) {
    // Takes the terminal id and the date bytes instead of a record because its two callers hold
    // different record types: the journal reprint passes f.dateTime, the wallet reprint passes raw
    // + 95. The PIN itself is left to the callers, which put amounts or a paper feed between these
    // lines and the PIN.
    Rep_PrintTerminalID(terminalId);
    date_line(kPrintDate, when);
    Rep_Print(kChargeType.get(), texts.service, 0, 0);
    Rep_Print(kSerial.get(), pieces.serial, 0, 0);
    Rep_PrintCharge_CMD(texts.operatorName, 0);
}

// For journal records only: the id is read at byte 32. A charge-wallet record holds it at byte 33,
// which is why the wallet reprint extracts it itself.
void terminal_id(const TransactionRecord *record) {
    char tid[9];
    field(tid, record, 32, 8);
    Rep_PrintTerminalID(tid);
}

}  // namespace


// Returns 0 in every case, also for a null name, a language above 1 or an operator the table
// doesn't hold; the lines are simply left out then. A caller can't learn from the result whether a
// code was printed.
int Rep_PrintCharge_CMD(const char *operatorName, unsigned char nameLanguage) {
    if (!operatorName || nameLanguage > 1) return 0;
    // Taken after the argument checks and held until the return, so that both lines of a two-code
    // operator print under one hold.
    prn::Hold hold(prn::lock());
    for (const Operator &op : kOperators) {
        if (strcmp(operatorName, nameLanguage == 0 ? op.fa : op.en) != 0) continue;
        Rep_Print(op.label1->get(), op.code1->get(), 0, 0);
        // Adds the second code where the operator has one; the break below then ends the search,
        // so a repeated name in the table would print the codes of its first entry only.
        if (op.label2) Rep_Print(op.label2->get(), op.code2->get(), 0, 0);
        break;
    }
    return 0;
}

// The layout is a callback given to prn::receipt_cycle: it returns 1 when the printer check in the
// middle fails, which skips the card, amount and footer part, and 0 when the receipt was laid out
// to its end. A null record gives 255 before anything prints. The other receipts built on the
// cycle follow the same pattern.
int Rep_PrintChargeReport(const char *mark, const char *footerText2, const char *footerText3,
                          const char *footerText4, const TransactionRecord *record, int serviceIndex, int withPin) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        const ChargeTexts texts = charge_texts(serviceIndex);
        char title[kExtra], extra[kExtra];
        prn::copy(title, kPrepaid.get());
        append(title, sizeof title, " - ");
        append(title, sizeof title, kCustomerCopy.get());
        prn::copy(extra, texts.title);
        // The extra header line reads "title - mark service" with a mark and "title service"
        // without one. The separator is added together with the mark, so an empty mark leaves no
        // stray dash.
        if (!prn::empty(mark)) {
            append(extra, sizeof extra, " - ");
            append(extra, sizeof extra, mark);
        }
        append(extra, sizeof extra, " ");
        append(extra, sizeof extra, texts.service);
        Rep_PrintLogo(title, nullptr, extra, 0, 0);
        register_items(record);
        Rep_PrintBold(kSuccess.get(), 1);
        // With the PIN, the dialling codes come first, then the serial, then the PIN. Without it
        // none of the three prints and the record's charge pieces aren't even parsed, so the slip
        // carries nothing that could be used to load the charge.
        if (withPin) {
            Rep_PrintCharge_CMD(texts.operatorName, 0);
            const ChargePieces pieces = record_pieces(record);
            Rep_Print(kSerial.get(), pieces.serial, 0, 0);
            Rep_PrintChargePin(kPin.get(), pieces.pin);
        }
        terminal_id(record);
        // Placed after the PIN block and before the card and amount lines. A failure ends the
        // callback here, before any footer text is filled in.
        if (prn::middle_check() != 0) return 1;
        card_trace_date(record);
        if (!prn::persian()) VqPrnStep(5);
        // prnCurrency is shared state that an earlier receipt may have left at another code, so it
        // is set again before the amounts. Setting it after amount_lines would leave this receipt
        // with the old value.
        prnCurrency = terminal_currency();
        amount_lines(record);
        // Footer slot 0 stays untouched here because this receipt takes no first text; the
        // arguments numbered 2 to 4 go to slots 1 to 3. Receipts with a footerText1 put it in slot
        // 0.
        prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

// online also tells a fresh sale from a reprint: 0 changes the result line to the repeated-success
// label and hides the middle of the cellphone number, any other value prints the number in full.
// The amounts print under currency code 364 whatever the terminal uses.
int Rep_PrintTopupChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, const char *cellNumber,
                               const char *operatorName, int chargeType, unsigned char online) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[kExtra];
        prn::copy(title, kTopup.get());
        append(title, sizeof title, " - ");
        // Charge type 1 adds the "amazing" word for whichever operator is given. The "normal" word
        // is added only when operatorName equals kIrancell in the current terminal language, so a
        // name passed in the other language gets the plain title of charge kind and operator.
        if (chargeType == 1) {
            append(title, sizeof title, kAmazing.get());
            append(title, sizeof title, " ");
        } else if (operatorName && strcmp(operatorName, kIrancell.get()) == 0) {
            append(title, sizeof title, kNormal.get());
            append(title, sizeof title, " ");
        }
        append(title, sizeof title, operatorName);
        Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
        register_items(record);
        Rep_PrintBold(online == 0 ? kSuccessAgain.get() : kSuccess.get(), 1);
        terminal_id(record);
        VqDelayMs(300);
        if (prn::middle_check() != 0) return 1;
        card_trace_date(record);
        // The number without its leading zero; a reprint masks its middle digits.
        char cell[24] = "0";
        // cellNumber comes without its leading zero, which cell already holds. For "9123456789" a
        // sale prints "09123456789"; a reprint takes the first three digits and those from index 7
        // on and prints "0912-**-789".
        char digits[16];
        prn::copy(digits, cellNumber);
        if (online != 0) {
            append(cell, sizeof cell, digits);
        } else {
            const size_t n = strlen(digits);
            char head[4] = {}, tail[4] = {};
            // head and tail are zero-filled and take at most 3 of their 4 bytes, so both stay
            // terminated. Short numbers are handled by the lengths: with 7 digits or fewer the
            // tail stays empty, and 8 digits give a tail of one.
            memcpy(head, digits, n < 3 ? n : 3);
            if (n > 7) memcpy(tail, digits + 7, n - 7 < 3 ? n - 7 : 3);
            append(cell, sizeof cell, head);
            append(cell, sizeof cell, "-**-");
            append(cell, sizeof cell, tail);
        }
        Rep_Print(kCellphone.get(), cell, 0, 0);
        if (!prn::persian()) VqPrnStep(5);
        // Code 364 is set for the amount lines alone, and the terminal's own currency is put back
        // right after them so that later printing doesn't inherit it.
        prnCurrency = 364;
        amount_lines(record);
        prnCurrency = terminal_currency();
        prn::copy(footer.texts[0], footerText1);
        prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

// kind shapes the receipt. Kind 1 has the charge title as header and puts the caption into the
// first footer slot; kind 0 has the multiple-charge header with the caption in it and leaves out
// the dialling codes and the emergency line. Any other kind prints no header but does print codes
// and emergency line.
int Rep_PrintOfflineChargeReport(const char *caption, const char *footerText2, const char *footerText3,
                                 const char *footerText4, const TransactionRecord *record, int groupCode,
                                 int serviceCode, int kind, int merchantCredit) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        // The service and its group are looked up by their codes here, while the reprint functions
        // below take the service as an index. Passing one for the other would select the texts of
        // a different charge.
        const ChargeTexts texts = texts_of(service_by_code(serviceCode), group_by_code(groupCode));
        if (kind == 1) {
            Rep_PrintLogo(texts.title, nullptr, nullptr, 0, 0);
        } else if (kind == 0) {
            char title[kExtra], extra[kExtra];
            prn::copy(title, kMultiple.get());
            if (!prn::empty(caption)) {
                append(title, sizeof title, " - ");
                append(title, sizeof title, caption);
            }
            prn::copy(extra, texts.title);
            Rep_PrintLogo(title, nullptr, extra, 0, 0);
        }
        if (merchantCredit) Rep_PrintCenter(kMerchantCredit.get());
        Rep_PrintBold(kPinCharge.get(), 1);
        terminal_id(record);
        date_line(kPrintDate, record->f.dateTime);
        Rep_Print(kChargeType.get(), texts.service, 0, 0);
        const ChargePieces pieces = record_pieces(record);
        Rep_Print(kSerial.get(), pieces.serial, 0, 0);
        if (kind != 0) {
            Rep_PrintCharge_CMD(texts.operatorName, 0);
            // The third charge piece is optional; an empty one would otherwise leave a label
            // without a value.
            if (pieces.third[0]) Rep_Print(kEmergency.get(), pieces.third, 0, 0);
        }
        if (!prn::persian()) VqPrnStep(5);
        Rep_PrintChargePin(kPin.get(), pieces.pin);
        if (kind == 1) prn::copy(footer.texts[0], caption);
        prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

// Prints one PIN of a multiple charge on a slip of its own. The PIN and serial come from piece,
// not from the record, which supplies the terminal, the date and the totals. A null piece is
// treated as empty text. pinCount must be the number of PINs the record's amounts cover, since
// both are divided by it.
int Rep_PrintOfflineChargeReport_RePrint(const TransactionRecord *record, int groupCode, int serviceIndex,
                                         const char *piece, int pinCount) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        const ChargeTexts texts = texts_of(service_at(serviceIndex), group_by_code(groupCode));
        multiple_header(texts);
        Rep_PrintCenterReverse(kPinReprint.get(), 1);
        char tid[9];
        field(tid, record, 32, 8);
        const ChargePieces pieces = charge_pieces(piece ? piece : "");
        reprint_body(tid, record->f.dateTime, texts, pieces);
        char amount[14], paid[14];
        field(amount, record, 68, 12);
        field(paid, record, 81, 12);
        // Amounts appear only when the customer paid something other than the face amount. Both
        // are totals of the whole purchase, so each is split: an amount of 500000 with 450000 paid
        // for 5 PINs prints 100000 as the charge amount and 90000 as paid.
        if (paid[0] && strcmp(paid, amount) != 0) {
            char g[40], word[64], value[110];
            divided(amount, pinCount, g);
            // The currency word goes into the charge amount line as part of its value, read from
            // whatever prnCurrency holds at this moment; the paid line below prints the number
            // alone.
            GetCurrencyTitle(prnCurrency.load(), word);
            snprintf(value, sizeof value, "%s %s", g, word);
            Rep_Print(kChargeAmount.get(), value, 0, 0);
            divided(paid, pinCount, g);
            Rep_Print(kPaid.get(), g, 0, 0);
        }
        Rep_PrintChargePin(kPin.get(), pieces.pin);
        footer.footerLogo = 16;
        return 0;
    });
}

// The wallet counterpart of the reprint above, for charges bought with the merchant's credit. It
// has no amount lines and adds the merchant-credit line below the header. The record has another
// layout, so the terminal id and date are taken from their raw positions, 33 and 95.
int Rep_PrintOfflineChargeReport_RePrint_Wallet(const ChargeWalletRecord *record, int groupCode, int serviceIndex,
                                                const char *piece) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        const ChargeTexts texts = texts_of(service_at(serviceIndex), group_by_code(groupCode));
        multiple_header(texts);
        Rep_PrintCenter(kMerchantCredit.get());
        Rep_PrintCenterReverse(kPinReprint.get(), 1);
        char tid[9];
        table_text(tid, reinterpret_cast<const char *>(record->raw + 33), 8);
        const ChargePieces pieces = charge_pieces(piece ? piece : "");
        reprint_body(tid, record->raw + 95, texts, pieces);
        if (!prn::persian()) VqPrnStep(5);
        Rep_PrintChargePin(kPin.get(), pieces.pin);
        footer.footerLogo = 16;
        return 0;
    });
}

namespace {

// The summary of a multiple charge: the sale's receipt, or the reprint's with the notice.
int multiple_summary(const char *caption, const char *footerText2, const char *footerText3,
                     const char *footerText4, const TransactionRecord *record, const ChargeTexts &texts,
                     int pinCount) {
    // The caption is just a switch in this function: its text isn't printed, but a non-empty one
    // selects the repeated-success line and replaces the serial list with the reprint notice.
    const bool reprint = !prn::empty(caption);
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        multiple_header(texts);
        Rep_PrintBold(reprint ? kSuccessAgain.get() : kSuccess.get(), 1);
        terminal_id(record);
        Rep_Print(kChargeType.get(), texts.service, 0, 0);
        char count[24];
        Int2Asc(pinCount, count);
        if (prn::persian()) append(count, sizeof count, kPieces);
        Rep_Print(kPurchaseCount.get(), count, 0, 0);
        // The bank text is cut to its 20 bytes in a copy; the record stays as it is.
        card_trace_date(record);
        amount_lines(record);
        // A sale lists the serials stored in the receipt text of the record. A reprint needs no
        // list, because the caller prints each PIN with its serial on a separate slip afterwards.
        if (!reprint) {
            Rep_Print(kSerialList.get(), "", 0, 0);
            char serials[TRN_LEN_RECEIPT_TEXT + 1];
            field(serials, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT);
            Rep_PrintCenter(serials);
        } else {
            Rep_PrintCenter(kReprintNotice.get());
        }
        prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

}  // namespace

// An empty caption means the sale: one summary slip and done. A caption means the reprint: the
// summary, then one slip per PIN. An unknown service index leaves service and group null, and
// texts_of is called with those nulls. The unnamed argument has no effect.
int Rep_PrintMultiChargeReport(const char *caption, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, int serviceIndex, int,
                               int pinCount) {
    if (!record) return 255;
    // Spans the summary and all the PIN slips, each of which runs a receipt cycle of its own, so
    // it has to be created before the first of them and live until the function returns.
    PrnReceiptScope whole;
    const ChargeServiceRecord *service = service_at(serviceIndex);
    const ChargeGroupRecord *group = service ? group_by_code(service->operatorCode) : nullptr;
    const ChargeTexts texts = texts_of(service, group);
    if (prn::empty(caption))
        return multiple_summary(caption, footerText2, footerText3, footerText4, record, texts, pinCount);
    // The reprint: the summary in its own cycle, then every PIN on a receipt of its own; a fault
    // left after the last one prints the whole reprint again.
    char charge[TRN_LEN_RECEIPT_TEXT + 1];
    field(charge, record, 1107, 1000);
    // n separators make at most n + 1 pieces, so "a;b;c" with two gives a capacity of 3. Counting
    // first sizes the vector to the text, whatever number of PINs it holds.
    const int capacity = 1 + static_cast<int>(std::count(charge, charge + strlen(charge), ';'));
    std::vector<SplitItem> pieces(static_cast<size_t>(capacity));
    const int n = Str_Split(pieces.data(), capacity, charge, ';');
    // Ends in one of two ways: 0 once the printer reports ready after the last slip, or 255 as
    // soon as a slip fails or the printer can't be made ready. A fault that was fixed starts over
    // at the summary, so slips already printed come out a second time.
    for (;;) {
        if (multiple_summary(caption, footerText2, footerText3, footerText4, record, texts, pinCount) != 0)
            return 255;
        // Piece 0 is not a PIN slip and is skipped, which also makes the PIN count n - 1. With
        // "x;p1;p2" there are 3 pieces, slips are printed for p1 and p2, and each gets half of the
        // amounts.
        for (int i = 1; i < n; ++i) {
            const SplitItem &item = pieces[static_cast<size_t>(i)];
            // strnlen bounds the read to the item's array, so a piece that fills it without a
            // terminator is still copied correctly; the string then supplies the terminator the
            // callee's text argument needs.
            const std::string piece(item.text, strnlen(item.text, SPLIT_ITEM_TEXT));
            if (Rep_PrintOfflineChargeReport_RePrint(record, group ? group->groupCode[1] : -1, serviceIndex,
                                                     piece.c_str(), n - 1) != 0)
                return 255;
        }
        // Status 0 is the ready state. It is asked once more here because a fault can show up
        // after the last slip's own cycle has finished.
        if (VqPrnStatus() == 0) return 0;
        if (CheckPrinter(1) != 0) return 255;
    }
}

int Rep_PrintBatchChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, int operatorNumber,
                               int withPin) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        // The check guards the array index: the title table has three entries, and a number
        // outside 0 to 2 prints the slip without a header. The same number is used further down as
        // a service index for the last footer slot.
        if (operatorNumber >= 0 && operatorNumber < 3) {
            char title[kExtra];
            prn::copy(title, kBatchOperators[operatorNumber].get());
            Rep_PrintLogo(title, nullptr, nullptr, 0, 0);
        }
        Rep_PrintBold(kOfflineCharge.get(), 1);
        terminal_id(record);
        const ChargePieces pieces = record_pieces(record);
        Rep_Print(kSerial.get(), pieces.serial, 0, 0);
        // Without withPin both the PIN and the emergency piece below are left out, and only the
        // serial identifies the charge.
        if (withPin) Rep_Print(kPin.get(), pieces.pin, 0, 0);
        VqDelayMs(500);
        if (prn::middle_check() != 0) return 1;
        if (withPin && pieces.third[0]) Rep_Print(kEmergency.get(), pieces.third, 0, 0);
        char trace[7], rrn[13];
        field(trace, record, 41, 6);
        field(rrn, record, 48, 12);
        Rep_Print_TraceNo_RRN(trace, rrn);
        date_line(kDate, record->f.dateTime);
        if (!prn::persian()) VqPrnStep(5);
        amount_lines(record);
        prn::copy(footer.texts[0], footerText1);
        prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        prn::copy(footer.texts[4], texts_of(service_at(operatorNumber), nullptr).service);
        footer.footerLogo = 16;
        return 0;
    });
}

// reprintLabel and title are tested separately. A reprintLabel equal to the reprint text makes the
// header use the bill type stored in the record, while a title equal to the print-again label
// changes the result line. The two unnamed texts are not used.
int Rep_BillPrint(const char *title, const char *reprintLabel, const char *, const char *,
                  const TransactionRecord *record) {
    if (!record) return 255;
    // Bill and payment ids print whole: the text before and after the first '=' (no '=': all of
    // it is the bill id).
    char bill[TRN_LEN_RECEIPT_TEXT + 1];
    field(bill, record, 1107, 1000);
    const char *eq = strchr(bill, '=');
    // Splits at the first '=' only: "123=456" gives bill id 123 and payment id 456, and in "1=2=3"
    // the payment id is "2=3". Without a '=' the payment id is empty, but its label still prints.
    const std::string billId(bill, eq ? static_cast<size_t>(eq - bill) : strlen(bill));
    const std::string paymentId(eq ? eq + 1 : "");
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char header[100];
        prn::copy(header, kBillPayment.get());
        append(header, sizeof header, " ");
        // The comparison is exact and in the current terminal language, so a caller must pass the
        // very same label, including the trailing space of the English one; otherwise the header
        // falls back to title.
        if (reprintLabel && strcmp(reprintLabel, kReprintLabel.get()) == 0) {
            // The record's bill type: 16 bytes, which need not end with a NUL.
            char type[17];
            table_text(type, record->f.billType, sizeof record->f.billType);
            append(header, sizeof header, type);
        } else {
            append(header, sizeof header, title);
        }
        append(header, sizeof header, " - ");
        append(header, sizeof header, kCustomerCopy.get());
        Rep_PrintLogo(header, nullptr, nullptr, 0, 0);
        register_items(record);
        const bool again = title && strcmp(title, kPrintAgain.get()) == 0;
        Rep_PrintBold(again ? kSuccessAgain.get() : kSuccess.get(), 1);
        terminal_id(record);
        // MciBillFlag selects the label for the number in CellNumber, 0 for a cellphone and 1 for
        // a land line; any other value prints no number. The copy is one byte longer than the
        // source so that a completely filled CellNumber still ends properly.
        if (MciBillFlag == 0 || MciBillFlag == 1) {
            char cell[sizeof CellNumber + 1];
            table_text(cell, CellNumber, sizeof CellNumber);
            Rep_Print(MciBillFlag == 0 ? kCellNumber.get() : kLineNumber.get(), cell, 0, 0);
        }
        MciBillFlag = -1;
        if (BrindleParentID != 0 && DynamicFlag == 1) {
            char items[sizeof field56_buf + 1], value[sizeof field56_buf2 + 1], label[sizeof field56_buf3 + 1];
            table_text(items, field56_buf, sizeof field56_buf);
            table_text(value, field56_buf2, sizeof field56_buf2);
            table_text(label, field56_buf3, sizeof field56_buf3);
            // Two forms are accepted. Items starting with "*!" print as a list, past the marker
            // and the one character behind it, so "*!1abc" prints "abc" and a bare "*!" prints an
            // empty text. If there are no items at all but a value exists, it prints as a single
            // labelled line.
            if (items[0] == '*' && items[1] == '!')
                Rep_PrintAdditionalData(items + 2 + (items[2] ? 1 : 0), 1);
            else if (!items[0] && value[0])
                Rep_Print(label, value, 0, 0);
        }
        Rep_Print(kBillId.get(), billId.c_str(), 0, 0);
        Rep_Print(kPaymentId.get(), paymentId.c_str(), 0, 0);
        card_trace_date(record);
        prnCurrency = 364;
        char amount[14], g[40];
        field(amount, record, 68, 12);
        grouped(amount, g);
        Rep_PrintAmount(kAmount.get(), g);
        prnCurrency = terminal_currency();
        footer.footerLogo = 16;
        return 0;
    });
}

namespace {

// Builds the number byte by byte, so the table field needs no alignment and the result doesn't
// depend on the processor's byte order. The shifts are done unsigned because shifting into the
// sign bit of a signed int is best avoided. Bytes 0A 01 00 00 give 266, and four FF bytes give -1.
int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The payment group of a record (the first of its id) and its service (the first of that group
// and the record's service id); null when the tables hold none.
const PaymentGroupRecord *payment_group(int32_t groupId) {
    // The count is a global kept apart from the array, so it is forced into 0 to PAYGROUP_CAP
    // before it bounds the loop. The pointer returned leads into the table itself and is valid
    // only while that table stays loaded and unchanged.
    const int n = PaySrvcGroupCount < 0 ? 0 : PaySrvcGroupCount > PAYGROUP_CAP ? PAYGROUP_CAP : PaySrvcGroupCount;
    for (int i = 0; i < n; ++i)
        if (le32(_PaySrvcGroups[i].groupId) == groupId) return &_PaySrvcGroups[i];
    return nullptr;
}
// Both ids must match, so a service id that also occurs in another group doesn't bring up the
// wrong service name. Callers must expect null and fall back to a general heading.
const PaymentServiceRecord *payment_service(int32_t groupId, int32_t serviceId) {
    const int n = PaymentServiceCount < 0 ? 0 : PaymentServiceCount > PAYSERVICE_CAP ? PAYSERVICE_CAP
                                                                                    : PaymentServiceCount;
    for (int i = 0; i < n; ++i)
        if (le32(_PaymentService[i].groupId) == groupId && le32(_PaymentService[i].serviceId) == serviceId)
            return &_PaymentService[i];
    return nullptr;
}

}  // namespace

// The headings are settled before the cycle starts: the group and service names from the tables,
// or fallback labels chosen by the record's category, where 12 is a payment segment and 2 a credit
// purchase. The receipt shows no amount lines and no result line.
int Rep_PrintPaymentInquiryReport(const char *extraText, const char *footerText2, const char *footerText3,
                                  const char *footerText4, const TransactionRecord *record) {
    if (!record) return 255;
    const int32_t groupId = le32(record->f.payGroupId);
    const PaymentGroupRecord *group = payment_group(groupId);
    const PaymentServiceRecord *service = payment_service(groupId, le32(record->f.payServiceId));
    const uint8_t category = record->f.receiptVariant;
    char headingA[21], headingB[21];
    if (group) table_text(headingA, group->name, sizeof group->name);
    else prn::copy(headingA, (category == 12 ? kPaymentSegment : category == 2 ? kCreditPurchase : kPaymentService).get());
    if (service) table_text(headingB, service->name, sizeof service->name);
    else prn::copy(headingB, (category == 12 ? kPaymentSegment : kPaymentService).get());
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[kExtra + 20], extra[kExtra];
        prn::copy(title, headingB);
        if (strlen(headingA) + strlen(headingB) <= 50) {
            prn::copy(title, headingA);
            append(title, sizeof title, " - ");
            append(title, sizeof title, headingB);
        }
        prn::copy(extra, extraText);
        Rep_PrintLogo(title, record->f.dateTime, extra, 0, 0);
        terminal_id(record);
        char pan[21], bank[21], trace[7], rrn[13];
        field(pan, record, 2178, 20);
        field(bank, record, 2198, 20);
        Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
        field(trace, record, 41, 6);
        field(rrn, record, 48, 12);
        // An inquiry may have no reference number; the trace line is then dropped as well, since
        // both print in one call.
        if (rrn[0]) Rep_Print_TraceNo_RRN(trace, rrn);
        char items[sizeof field56_buf + 1];
        // The items come from the global field56_buf, not from the record, so the buffer must
        // still hold the answer that belongs to this record when the receipt is printed.
        table_text(items, field56_buf, sizeof field56_buf);
        if (items[0] == '*' && items[1] == '!') {
            Rep_Print_DashLine();
            Rep_PrintAdditionalData(items + 2 + (items[2] ? 1 : 0), 1);
        }
        if (!(footerText2 && strncmp(footerText2, kNoConfirmation.get(), strlen(kNoConfirmation.get())) == 0))
            prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

namespace {

// list_texts and translate take their output as a reference to an array of exactly this size. The
// size is therefore part of the type, and a shorter buffer fails to compile instead of being
// overrun.
constexpr size_t kParamText = 100;  // label and value buffers of the parameter lines
// While SelectedParam holds this value, the parameter lines, the amount block and the service name
// in the footer are suppressed. Param_lines still walks the text then, so its return value stays
// usable.
constexpr int32_t kSpecialMode = 54;  // SelectedParam of the payment flow's special mode

// Makes a global table count usable as a loop bound: with a cap of 50, a count of -1 becomes 0 and
// 70 becomes 50.
int clamp_count(int n, int cap) { return n < 0 ? 0 : n > cap ? cap : n; }

// The payment data text of the record (byte 1107) and whether it carries host print items ("*!").
struct PaymentData {
    char text[TRN_LEN_RECEIPT_TEXT + 1];
    bool items() const { return text[0] == '*' && text[1] == '!'; }
    // Steps over the two marker characters and the one behind them, but only if that one exists:
    // "*!1ABC" gives "ABC", while for a bare "*!" the pointer stays on the terminator instead of
    // passing it. Call it only when items() is true.
    const char *item_text() const { return text + 2 + (text[2] ? 1 : 0); }
};
PaymentData payment_data(const TransactionRecord *record) {
    PaymentData d;
    field(d.text, record, 1107, 1000);
    return d;
}

// How a receipt prints the parameter values of a payment data text.
struct ParamRules {
    bool ownService;     // names are looked up among the parameters of the record's service only
    bool kind20;         // kind 20 translates (a digit code)
    bool numberUnnamed;  // names no parameter carries print as "Item N"; else they are left out
    bool shownKindsOnly; // a line prints only when a parameter of its id has a kind other than 4
    size_t oneLine;      // label and value of at most this many characters share a line
};

// Returns the first match in table order. Without ownService a name shared by several services
// yields whichever entry comes first, so its title and kind may belong to another service. The
// name is copied out before the comparison because a full-width table field may have no
// terminator.
const PaymentParameterRecord *param_named(const char *name, int32_t serviceId, bool ownService) {
    const int n = clamp_count(PaymentParamCount, PAYPARAM_CAP);
    for (int i = 0; i < n; ++i) {
        const PaymentParameterRecord &p = _PaymentParam[i];
        char pname[sizeof p.name + 1];
        table_text(pname, p.name, sizeof p.name);
        if (strcmp(pname, name) == 0 && (!ownService || le32(p.serviceId) == serviceId)) return &p;
    }
    return nullptr;
}

// Looks at the parameter number alone, without the service: one entry with this number and a kind
// other than 4 is enough to let the line print, even if another entry with the same number has
// kind 4.
bool shown_kind(uint8_t id) {
    const int n = clamp_count(PaymentParamCount, PAYPARAM_CAP);
    for (int i = 0; i < n; ++i)
        if (_PaymentParam[i].paramNumber == id && _PaymentParam[i].inputType != 4) return true;
    return false;
}

// Appends the texts of the parameter's list items matching pick, each behind sep (the first only
// when first is set).
template <typename Pick>
void list_texts(uint8_t id, Pick pick, const char *after, bool firstOnly, char (&out)[kParamText]) {
    // Appends to whatever out already holds, so the caller clears it first. The text in after
    // follows every item added, the last one included, and no match leaves out unchanged. The
    // texts appear in table order.
    const int n = clamp_count(PaymentParamListCount, PAYPARAMLIST_CAP);
    for (int i = 0; i < n; ++i) {
        const ParameterListItem &item = _PaymentParamList[i];
        if (item.paramNumber != id || !pick(item)) continue;
        char text[sizeof item.text + 1];
        table_text(text, item.text, sizeof item.text);
        append(out, sizeof out, text);
        append(out, sizeof out, after);
        if (firstOnly) return;
    }
}

// The value of a parameter by its kind: 2 one list item, 7 the items of the codes each ended by
// ',' on lines of their own, 20 the item of a digit code; other kinds as entered.
void translate(const PaymentParameterRecord &p, const char *entered, const ParamRules &rules,
               char (&out)[kParamText]) {
    // Replaces what was entered by the wording of the matching list item. For the list kinds out
    // is cleared first, so a code that isn't in the list prints as an empty value, not as the raw
    // code. v is used by kinds 2 and 20; kind 7 parses its codes one at a time.
    const int v = asc_to_int(entered, static_cast<int>(strlen(entered)));
    const uint8_t id = p.paramNumber;
    if (p.inputType == 2) {
        out[0] = 0;
        list_texts(id, [v](const ParameterListItem &i) { return i.itemCode == static_cast<uint8_t>(v); }, "", true, out);
    } else if (p.inputType == 7) {
        out[0] = 0;
        const char *start = entered;
        for (const char *c = entered; *c; ++c) {
            // A code is looked up when its comma is reached. "1,3," gives the text of item 1, a
            // line break, the text of item 3 and a line break; in "1,3" the 3 has no comma behind
            // it and is not translated.
            if (*c != ',') continue;
            const int code = asc_to_int(start, static_cast<int>(c - start));
            list_texts(id, [code](const ParameterListItem &i) { return i.itemCode == static_cast<uint8_t>(code); }, "\n",
                       false, out);
            start = c + 1;
        }
    } else if (p.inputType == 20 && rules.kind20) {
        out[0] = 0;
        // Here the list item holds a digit character, so '3' matches an entered 3. The range check
        // comes before the subtraction so that other characters can't match by accident, and an
        // entered number above 9 matches nothing.
        list_texts(id, [v](const ParameterListItem &i) { return i.value >= '0' && i.value <= '9' && i.value - '0' == v; },
                   "", true, out);
    } else {
        prn::copy(out, entered);
    }
}

// The parameter lines of a payment data text: "name=value$" pieces, labelled by the parameters'
// titles and translated by their kinds when the service is known. Returns 7 when the last
// translated value of kind 7 or 20 was of kind 7, else 0.
int param_lines(const char *text, int32_t serviceId, bool serviceFound, const ParamRules &rules) {
    int unnamed = 0, lastListKind = 0;
    char label[kParamText] = {}, value[kParamText];
    const PaymentParameterRecord *param = nullptr;
    bool named = false;
    const char *start = text;
    // A single pass with two delimiters: '=' ends a name and prepares the label, '$' ends a value
    // and prints the line. For "a=1$b=2$" the label of a is ready when '$' ends "1", then
    // everything is reset for b. Text after the last '$' isn't printed, and a second '=' before
    // the '$' makes the text between the two the new name.
    for (const char *c = text; *c; ++c) {
        if (*c == '=') {
            const std::string name(start, static_cast<size_t>(c - start));
            param = param_named(name.c_str(), serviceId, rules.ownService);
            named = true;
            if (param) {
                table_text(label, param->prompt, sizeof param->prompt);
            } else if (rules.numberUnnamed) {
                // The counter runs over unnamed values only, so with a known name between two
                // unknown ones the labels are "Item 1" and "Item 2" without a gap.
                snprintf(label, sizeof label, "%s %d", kItem.get(), ++unnamed);
            } else {
                label[0] = 0;
            }
            append(label, sizeof label, " :");
            start = c + 1;
        } else if (*c == '$') {
            const std::string entered(start, static_cast<size_t>(c - start));
            // Translation needs both the service and the parameter. If either is absent the value
            // prints as entered, so a payment of a service that is no longer in the tables can
            // still be reprinted.
            if (serviceFound && param) {
                translate(*param, entered.c_str(), rules, value);
                // Remembers the last value of kind 7 or 20; values of other kinds in between don't
                // change it. A kind 20 after a kind 7 therefore makes the function return 0.
                // Rep_PrintPaymentReport relies on the 7 to decide about the message line of a
                // reprint.
                if (param->inputType == 7 || (rules.kind20 && param->inputType == 20)) lastListKind = param->inputType;
            } else {
                prn::copy(value, entered.c_str());
            }
            bool show = SelectedParam != kSpecialMode;
            // Applies to the error receipt rules: a value prints only if a '=' came before it and
            // its name was found. Under the payment rules a piece without '=', such as "abc$", is
            // still printed, with an empty label.
            if (!rules.numberUnnamed) show = show && named && param && (!rules.shownKindsOnly || shown_kind(param->paramNumber));
            if (show) {
                // The limit counts label and value together, the " :" included. With a limit of
                // 25, a label of 10 and a value of 15 share a line; one character more puts the
                // value on a line of its own.
                if (strlen(label) + strlen(value) <= rules.oneLine) {
                    Rep_Print(label, value, 0, 0);
                } else {
                    Rep_Print(label, "", 0, 0);
                    Rep_Print("", value, 0, 0);
                }
            }
            label[0] = 0;
            param = nullptr;
            named = false;
            start = c + 1;
        }
    }
    return lastListKind == 7 ? 7 : 0;
}

bool is(const char *text, const Label &label) { return text && strcmp(text, label.get()) == 0; }

// The campaign block of a quillet payment (104 bytes at record byte 1002).
struct Campaign {
    const char *unit;
    bool instalments;
    int32_t count;
    int64_t discount;
    char name[72];
};
// Reads the block by offset: unit at 4, instalment flag at 5, count at 8, discount at 24, name
// length at 32 and the name from 33. It can be called for any payment, but the fields mean
// something only for a quillet record, so callers use them under that condition.
Campaign campaign(const TransactionRecord *record) {
    const unsigned char *b = record->raw + 1002;
    Campaign c{};
    c.unit = getCurrencyTextID_2(b[4]);
    // The unit is later passed to strcmp and to a %s format, both of which need a real string, so
    // an unknown unit becomes empty text.
    if (!c.unit) c.unit = "";
    c.instalments = b[5] == 1;
    c.count = le32(b + 8);
    uint64_t d = 0;
    // The discount is stored with its lowest byte first, so the loop runs from the highest byte
    // down and shifts each one up. Bytes 10 27 followed by six zeros give 10000.
    for (int i = 7; i >= 0; --i) d = d << 8 | b[24 + i];
    c.discount = static_cast<int64_t>(d);
    // The stored length is not taken as it is: 33 + 71 = 104 is the end of the block, so the cap
    // keeps the copy inside it and leaves the last byte of name for the terminator.
    const size_t n = b[32] < 71 ? b[32] : 71;
    memcpy(c.name, b + 33, n);
    c.name[n] = 0;
    return c;
}

// The amount lines of a payment (the special mode prints none).
void payment_amounts(const TransactionRecord *record, bool quillet, const Campaign &camp, const char *debt,
                     const char *subsidy, const char *discount) {
    if (!prn::persian()) VqPrnStep(5);
    char amount[14], paid[14], g[40];
    field(amount, record, 68, 12);
    field(paid, record, 81, 12);
    const bool paidDiffers = paid[0] && strcmp(paid, amount) != 0;
    grouped(amount, g);
    if (quillet) {
        // A quillet receipt shows one amount line: the amount itself if nothing else was paid, or
        // the paid line further down if the paid amount differs. Other payments show both.
        if (!paidDiffers) {
            bool money = false;
            // The unit is compared as text in the current language. A match with one of the money
            // units gives the label "Amount", any other unit gives "Value", since the quantity
            // isn't money then.
            for (const Label &u : kMoneyUnits) money = money || strcmp(camp.unit, u.get()) == 0;
            char value[80];
            prn::copy(value, g);
            Rep_PrintAmount_quillet(money ? kAmount.get() : kValue.get(), value, camp.unit);
        }
    } else if (record->f.receiptVariant == 2) {
        char order[22], coupon[14], c[40];
        field(order, record, 4455, 20);
        if (order[0]) Rep_Print(kOrderId.get(), order, 0, 0);
        field(coupon, record, 4442, 12);
        // The coupon part prints only when it is above zero, so a credit purchase paid entirely by
        // card has no withdrawal line although its coupon field may be filled with zeros.
        if (coupon[0] && atoll(coupon) > 0) {
            grouped(coupon, c);
            Rep_PrintAmount_Inverse(kCouponWithdraw.get(), c);
        }
        Rep_PrintAmount(kAmount.get(), g);
    } else {
        Rep_PrintAmount(kAmount.get(), g);
    }
    if (paidDiffers) {
        grouped(paid, g);
        const uint16_t currency = terminal_currency();
        if (quillet) {
            char value[80];
            prn::copy(value, g);
            Rep_PrintAmount_quillet(kPaid.get(), value, camp.unit);
        } else if (currency == 364) {
            Rep_PrintAmount(kPaid.get(), g);
        } else {
            // On a terminal with another currency the paid amount is the one in code 364. The
            // setting is switched for this single line and put back at once, because the subsidy,
            // debt and discount lines that follow belong to the terminal's currency.
            prnCurrency = 364;
            Rep_PrintAmount(kCurrency.get(), g);
            prnCurrency = currency;
            Rep_PrintLine();
        }
    }
    char label[32];
    if (!prn::empty(subsidy)) {
        prn::host_label(350, 412, kSubsidy, label);
        grouped(subsidy, g);
        Rep_PrintAmount_Inverse(label, g);
    }
    if (!prn::empty(debt)) {
        grouped(debt, g);
        Rep_PrintAmount_Inverse(kDebt.get(), g);
    }
    if (!prn::empty(discount)) {
        grouped(discount, g);
        Rep_PrintAmount_Inverse(kDiscount.get(), g);
    }
    // The net withdrawal is worked out only if a subsidy or a discount was given; a debt alone
    // doesn't bring up the line. A result of zero or less is not printed.
    if (!prn::empty(subsidy) || !prn::empty(discount)) {
        char w[40];
        prn::withdrawal(amount, paid, subsidy, discount, w);
        if (atoll(w) > 0) {
            prn::host_label(381, 443, kWithdrawal, label);
            grouped(w, g);
            Rep_PrintAmount_Inverse(label, g);
        }
    }
}

// Compares just the beginning, so a text that continues after the label still counts; null
// doesn't. The payment receipt prints such a text in its body and keeps it out of the footer, so
// the two places must use the same test.
bool no_confirmation(const char *text) {
    return text && strncmp(text, kNoConfirmation.get(), strlen(kNoConfirmation.get())) == 0;
}

}  // namespace

// Entry point for both receipts. The payment rules look names up within the service, number the
// unknown ones and translate kind 20; the error rules accept a name of any service, drop unknown
// ones and need a kind other than 4. Null text is treated as empty. Returns 7 or 0 as param_lines
// does.
int PrnPaymentParamLines(const char *text, int32_t serviceId, int serviceFound, int errorReceipt) {
    static const ParamRules kPayment{true, true, true, false, 25}, kError{false, false, false, true, 23};
    prn::Hold hold(prn::lock());
    return param_lines(text ? text : "", serviceId, serviceFound != 0, errorReceipt ? kError : kPayment);
}

// caption does more than fill the header: it is compared with the customer, merchant and
// print-again labels to choose the result line, the settlement line and the QR code. It must
// therefore be the label in the current terminal language, and it should agree with merchantCopy,
// which controls for which copy the host items print.
int Rep_PrintPaymentReport(const char *caption, const char *footerText2, const char *footerText3,
                           const char *footerText4, TransactionRecord *record, int online, int merchantCopy,
                           const char *debt, const char *subsidy, const char *discount) {
    if (!record) return 255;
    const int32_t groupId = le32(record->f.payGroupId), serviceId = le32(record->f.payServiceId);
    const PaymentGroupRecord *group = payment_group(groupId);
    const PaymentServiceRecord *service = payment_service(groupId, serviceId);
    // A fuel payment has its own receipt, used when the service is of type 11 and inf_fuel holds a
    // card number. The debt, subsidy and discount texts are not handed on. With inf_fuel empty the
    // payment prints as an ordinary one.
    if (group && service && service->serviceType == 11 && inf_fuel.f.pan[0])
        return Rep_PrintPaymentReport_fuel(caption, footerText2, footerText3, footerText4, record, online, merchantCopy);
    char code[8];
    field(code, record, 61, 6);
    const bool quillet = strcmp(code, "600272") == 0, cardCredit = strcmp(code, "120000") == 0;
    const uint8_t category = record->f.receiptVariant;
    const bool judiciary = serviceId == JudiciaryPaymentSrv;
    const bool special = SelectedParam == kSpecialMode;
    const int copy = merchantCopy ? 2 : 1;
    char heading[31], serviceName[21];
    // Order of the fallbacks when the group isn't in the tables: category 12 wins, then processing
    // code "000001", then the general payment-service label. Heading and service name are copied
    // here because the table fields may lack a terminator.
    if (group) table_text(heading, group->name, sizeof group->name);
    else prn::copy(heading, (category == 12 ? kPaymentSegment : strcmp(code, "000001") == 0 ? kChargeCredit : kPaymentService).get());
    if (service) table_text(serviceName, service->name, sizeof service->name);
    else prn::copy(serviceName, (category == 12 ? kPaymentSegment : kPaymentService).get());
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        const PaymentData data = payment_data(record);
        const Campaign camp = campaign(record);
        // 1-4: header, register items, segment name, result line
        if (quillet) {
            char title[kExtra];
            prn::copy(title, kQuillet.get());
            Rep_PrintLogo(title, nullptr, nullptr, 17, 0);
        } else {
            const int32_t logo = strcmp(code, "000001") == 0 ? 5 : 0;
            char title[kExtra + 32], extra[kExtra];
            prn::copy(extra, caption);
            // Up to 50 characters, heading and caption are joined on the title line with " - "
            // between them. A heading of 30 with a caption of 20 just fits; with one of 21 the
            // caption moves to the extra line.
            if (strlen(heading) + strlen(extra) <= 50) {
                prn::copy(title, heading);
                append(title, sizeof title, " - ");
                append(title, sizeof title, extra);
                Rep_PrintLogo(title, nullptr, nullptr, logo, 0);
            } else {
                prn::copy(title, heading);
                Rep_PrintLogo(title, nullptr, extra, logo, 0);
            }
        }
        char additional[TRN_LEN_RECEIPT_TEXT + 1];
        field(additional, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT);
        if (record->f.originKind == 7) Rep_PrintAdditionalData(additional, copy);
        char segment[52];
        field(segment, record, 2286, 50);
        if (segment[0]) Rep_PrintCenter(segment);
        // Success is the default, so a quillet payment with a caption other than the three labels
        // keeps it. A card credit gets the customer purchase line whatever the caption says.
        const Label *result = &kSuccess;
        if (quillet) {
            if (is(caption, kCustomerCopy)) result = &kBuyCustomer;
            else if (is(caption, kMerchantCopy)) result = &kBuyMerchant;
            else if (is(caption, kPrintAgain)) result = &kSuccessAgain;
        } else if (cardCredit) {
            result = &kBuyCustomer;
        }
        Rep_PrintBold(result->get(), 1);
        // 5-8: host items, parameter lines, rule, the register's missing confirmation
        if (data.items() && !judiciary) Rep_PrintAdditionalData(data.item_text(), copy);
        const int lastKind = PrnPaymentParamLines(data.text, serviceId, service != nullptr, 0);
        // The rule closes the block of parameters and items above, so it is drawn only if the text
        // could have produced one: a '=' or '$', or host items longer than a bare marker. For the
        // judiciary service the items don't count, as they print further down, after the date.
        if (strchr(data.text, '=') || strchr(data.text, '$') || (!judiciary && data.items() && strlen(data.text) > 4))
            Rep_PrintLine();
        if (no_confirmation(footerText2)) {
            VqPrnStep(2);
            char notice[kExtra];
            prn::copy(notice, footerText2);
            Rep_PrintCenter_New(notice, 0, 1, 1);
        }
        // 9-12: terminal, card, trace, date, the judiciary service's items
        terminal_id(record);
        // A card credit shows neither card nor trace numbers; the date below prints for all
        // payments.
        if (!cardCredit) {
            char pan[21], bank[21], trace[7], rrn[13];
            field(pan, record, 2178, 20);
            field(bank, record, 2198, 20);
            field(trace, record, 41, 6);
            field(rrn, record, 48, 12);
            Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
            Rep_Print_TraceNo_RRN(trace, rrn);
        }
        date_line(kDate, record->f.dateTime);
        if (judiciary && data.items()) {
            Rep_PrintLine();
            Rep_PrintAdditionalData(data.item_text(), copy);
        }
        // 13: the campaign
        if (quillet) {
            Rep_Print(kCampaignName.get(), camp.name, 0, 0);
            if (camp.instalments) {
                char n[16];
                snprintf(n, sizeof n, "%d", static_cast<int>(camp.count));
                Rep_Print(kPaymentCount.get(), n, 0, 0);
            }
            if (camp.discount > 0) {
                char digits[24], g[40], value[110];
                snprintf(digits, sizeof digits, "%lld", static_cast<long long>(camp.discount));
                grouped(digits, g);
                snprintf(value, sizeof value, "%s%s", g, camp.unit);
                Rep_Print(kCampaignDiscount.get(), value, 0, 0);
            } else {
                Rep_PrintCenter(kNoDiscount.get());
            }
        }
        // 14, 15: the message of a reprint, the settlement
        if (online == 0 && lastKind == 7) {
            char message[kParamText];
            prn::copy(message, additional);
            Rep_Print(kMessage.get(), message, 0, 0);
        }
        char settlement[31];
        field(settlement, record, 2218, 30);
        // The settlement account concerns the merchant and is kept off the customer's copy. A text
        // of 3 characters or fewer is taken as no account.
        if (is(caption, kMerchantCopy) && strlen(settlement) > 3) Rep_Print(kSettlement.get(), settlement, 0, 0);
        // 16-18: amounts, the additional text, the transaction QR code
        if (!special) payment_amounts(record, quillet, camp, debt, subsidy, discount);
        if (service && (service->serviceType == 6 || terminal_currency() != 364)) Rep_MultiLine(additional);
        // The QR code goes on the merchant copy and on reprints, and only if
        // fnPayment_Check_InputType accepts the service for input type 28. It comes after the
        // amounts, as the last item before the footer.
        if ((is(caption, kMerchantCopy) || is(caption, kPrintAgain)) && fnPayment_Check_InputType(serviceId, 28))
            PrintQr_GeneralTrn(record);
        // 19: the footer
        if (!no_confirmation(footerText2)) prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        if (!quillet && !special) prn::copy(footer.texts[4], serviceName);
        footer.footerLogo = quillet ? 17 : 16;
        return 0;
    });
}

// Unlike the other receipts this one has a third result: -1 when the response code has no text,
// decided before the record is even looked at, so nothing is printed then. After that, null
// records give 255 as usual.
int Rep_PrintPaymentErrorReport(const char *caption, const char *footerText3, const char *errorText,
                                TransactionRecord *record, int serviceIndex, int responseCode) {
    prn::Response reason{};
    if (!prn::response(responseCode, 0, reason)) return -1;
    if (!record) return 255;
    char codeText[8] = {};
    int_to_asc(responseCode, codeText, 2);
    // serviceIndex is a position in the table, not an id, and is checked against the clamped count
    // before use. An index outside it is allowed: the group and service names stay empty and the
    // values print untranslated.
    const PaymentServiceRecord *service =
        serviceIndex >= 0 && serviceIndex < clamp_count(PaymentServiceCount, PAYSERVICE_CAP) ? &_PaymentService[serviceIndex]
                                                                                             : nullptr;
    const PaymentGroupRecord *group = service ? payment_group(le32(service->groupId)) : nullptr;
    char groupName[21] = {}, serviceName[21] = {};
    if (group) table_text(groupName, group->name, sizeof group->name);
    if (service) table_text(serviceName, service->name, sizeof service->name);
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char extra[kExtra];
        prn::copy(extra, caption);
        Rep_PrintLogo(groupName, nullptr, extra, 0, 0);
        Rep_PrintBold(reason.text->get(), 1);
        if (reason.code) Rep_Print(kResponseCode.get(), codeText, 0, 0);
        Rep_PrintLine();
        VqPrnStep(5);
        if (!prn::empty(errorText)) {
            char text[kParamText];
            prn::copy(text, errorText);
            Rep_PrintCenter(kErrorMessage.get());
            Rep_PrintCenter(text);
            Rep_PrintLine();
            VqPrnStep(5);
        }
        const PaymentData data = payment_data(record);
        if (data.items()) Rep_PrintAdditionalData(data.item_text(), 1);
        // Without a service, -1 is passed as its id; this does no harm because the error rules
        // look names up across all services and never compare the id.
        PrnPaymentParamLines(data.text, service ? le32(service->serviceId) : -1, service != nullptr, 1);
        Rep_PrintLine();
        terminal_id(record);
        card_trace_date(record);
        // A known service isn't required on a terminal whose currency isn't 364. The payment
        // receipt differs: there the additional text prints only when the service was found.
        if ((service && service->serviceType == 6) || terminal_currency() != 364) {
            char additional[TRN_LEN_RECEIPT_TEXT + 1];
            field(additional, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT);
            Rep_MultiLine(additional);
        }
        prn::copy(footer.texts[2], footerText3);
        if (SelectedParam != kSpecialMode) prn::copy(footer.texts[4], serviceName);
        footer.footerLogo = 16;
        return 0;
    });
}

// The result is the reverse of the receipts above: 1 means the printer was ready after the last
// line, 0 that it wasn't. There is no retry here, so a caller that wants one has to repeat the
// whole call.
int servicePaymentAdditional_printQr(const char *caption, const char *qrText) {
    PrnReceiptScope whole;
    char title[kExtra];
    prn::copy(title, caption);
    Rep_PrintCenter(title);
    prn::qr(qrText ? qrText : "", 0);
    // Takes the provider name in the terminal language from the loaded configuration if its file
    // exists, and otherwise the built-in default.
    const char *provider = Vqfexist(PSP_CONFIG_FILE) == 0
                               ? (prn::persian() ? g_sGlVars.pspConfig.pspNameFa : g_sGlVars.pspConfig.pspNameEn)
                               : (prn::persian() ? PRN_DEFAULT_PSP_NAME_FA : PRN_DEFAULT_PSP_NAME_EN);
    const char *support = prn::posauth(236) == '1' && CL_Flag == 0 ? PRN_SECOND_PSP_SUPPORT : EMCTXT;
    char name[101], number[17], line[120];
    prn::copy(name, provider);
    prn::copy(number, support);
    // Sized for the worst case: 100 characters of name, a space, 16 of number and the terminator
    // make 118, which fits into 120.
    snprintf(line, sizeof line, "%s %s", name, number);
    Rep_PrintLine();
    Rep_PrintCenter_New(line, 1, 0, 0);
    VqPrnStep(10);
    if (VqPrnStatus() == 0) return 1;
    // Reached only when the printer isn't ready; on success the function has already returned
    // without this call.
    vqScr_destroyQr();
    return 0;
}
