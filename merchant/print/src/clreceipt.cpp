// The two receipts of the contactless stored-value card: credit loaded onto the card, and a
// sale paid from it. Each shows the card's credit before and after.
#include <stdio.h>
#include <string.h>

#include "chargeint.h"
#include "mdevice/vqprinter.h"
#include "print/receipts.h"

namespace {

using prn::Label;

/* "افزايش اعتبار" */
constexpr Label kCardCredit{"\xc7\xdd\xd2\xc7\xed\xd4\x20\xc7\xda\xca\xc8\xc7\xd1", "Charge Credit"};
/* "اعتبار قبل از شارژ :" */
constexpr Label kBefore{"\xc7\xda\xca\xc8\xc7\xd1\x20\xde\xc8\xe1\x20\xc7\xd2\x20\xd4\xc7\xd1\x8e\x20\x3a",
                        "Credit Before Charge"};
/* "اعتبار پس از شارژ :" */
constexpr Label kAfter{"\xc7\xda\xca\xc8\xc7\xd1\x20\x81\xd3\x20\xc7\xd2\x20\xd4\xc7\xd1\x8e\x20\x3a",
                       "Credit After Charge"};

// The credit text's whole digit run as a number without leading zeros ("" when it has none).
void plain_credit(const char *text, char (&out)[24]) {
    // Reads digits from the start of the text and stops at the first other character or after 19
    // digits; 19 nines still fit in 64 bits, so v cannot overflow. "000125000" becomes "125000"
    // and "000" becomes "0".
    unsigned long long v = 0;
    int digits = 0;
    for (const char *p = text; p && *p >= '0' && *p <= '9' && digits < 19; ++p, ++digits) v = v * 10 + (*p - '0');
    // The digit count, not the value, decides the empty case, so a credit of zero still shows as
    // "0" while a null or non-numeric text gives "".
    if (digits == 0) out[0] = 0;
    else snprintf(out, sizeof out, "%llu", v);
}

// Room for the formatted amount and the unit that Rep_PrintAmount1 appends.
constexpr size_t kShown = 96;

// Both public receipts run through here and differ only in withDate. The body is a callback for
// prn::receipt_cycle, which supplies the footer record that the callback fills in.
int card_receipt(const char *suffix, const char *footerMessage, const char *footerText1, const char *footerText2,
                 const TransactionRecord *record, const char *creditBefore, const char *creditAfter,
                 bool withDate) {
    // The callback dereferences record throughout, so a null one ends here with 255 before any
    // printing starts.
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[50];
        prn::copy(title, kCardCredit.get());
        // A suffix is joined to the title with a hyphen. Each strncat limit is the room left less
        // one byte for the NUL, so a long suffix is cut and the title stays within 49 bytes.
        if (!prn::empty(suffix)) {
            strncat(title, "-", sizeof title - strlen(title) - 1);
            strncat(title, suffix, sizeof title - strlen(title) - 1);
        }
        Rep_PrintLogo_CL(title, withDate ? record->f.dateTime : nullptr, nullptr, 5);
        Rep_PrintBold(prn::chg::kSuccess.get(), 1);
        // Exactly eight bytes are taken and the NUL is added by hand, because the record field may
        // have no terminator of its own.
        char tid[9];
        memcpy(tid, record->f.terminalId, 8);
        tid[8] = 0;
        Rep_PrintTerminalID(tid);
        if (!prn::persian()) VqPrnStep(5);
        char shown[kShown];
        // Rep_PrintAmount1 appends the rial word to shown itself, so the buffer has to be refilled
        // by FormatAmount before each further line. A null credit is formatted as an empty text.
        FormatAmount(creditBefore ? creditBefore : "", shown);
        Rep_PrintAmount1(kBefore.get(), shown);
        char after[24];
        plain_credit(creditAfter, after);
        FormatAmount(after, shown);
        Rep_PrintAmount1(kAfter.get(), shown);
        if (!prn::persian()) VqPrnStep(5);
        // One byte more than each field leaves room for a NUL when the field is full.
        char amount[sizeof record->f.amount + 1], second[sizeof record->f.f6Amount + 1];
        prn::copy(amount, sizeof amount, record->f.amount);
        prn::copy(second, sizeof second, record->f.f6Amount);
        FormatAmount(amount, shown);
        Rep_PrintAmount(prn::labels::kAmount.get(), shown);
        // The paid line appears only when the second amount is present and differs as text:
        // "50000" with "45000" prints both lines, equal texts print one.
        if (second[0] && strcmp(second, amount) != 0) {
            FormatAmount(second, shown);
            Rep_PrintAmount(prn::labels::kPaid.get(), shown);
        }
        // Slot 0 is not written here; Rep_PrintFooter prints the slots in index order and skips
        // the empty ones.
        prn::copy(footer.texts[1], footerMessage);
        prn::copy(footer.texts[2], footerText1);
        prn::copy(footer.texts[3], footerText2);
        footer.footerLogo = 16;
        return 0;
    });
}

}  // namespace

// Passes withDate as false, so the header gets a null in place of the record's date-time.
int Rep_PrintCLPurchaseReport(const char *suffix, const char *footerMessage, const char *footerText1,
                              const char *footerText2, const TransactionRecord *record, const char *creditBefore,
                              const char *creditAfter) {
    return card_receipt(suffix, footerMessage, footerText1, footerText2, record, creditBefore, creditAfter, false);
}

// Passes withDate as true, so the header carries the record's date-time.
int Rep_PrintCLSaleReport(const char *suffix, const char *footerMessage, const char *footerText1,
                          const char *footerText2, const TransactionRecord *record, const char *creditBefore,
                          const char *creditAfter) {
    return card_receipt(suffix, footerMessage, footerText1, footerText2, record, creditBefore, creditAfter, true);
}
