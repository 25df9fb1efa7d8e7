// Standard receipt fields: terminal ID, reference and trace numbers, masked card and mobile
// numbers, the charge PIN and the amount lines with their currency word.
#include <stdio.h>
#include <string.h>

#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mstandin/payment.h"
#include "prnint.h"

namespace {

using prn::Label;
/* "شماره پايانه:" */
constexpr Label kTerminalId{"\xd4\xe3\xc7\xd1\xe5\x20\x81\xc7\xed\xc7\xe4\xe5\x3a", "Terminal ID:"};
/* "پايانه/مرجع" */
constexpr Label kTerminalRrn{"\x81\xc7\xed\xc7\xe4\xe5\x2f\xe3\xd1\xcc\xda", "Terminal ID/RRN"};
/* "شماره مرجع:" */
constexpr Label kRrn{"\xd4\xe3\xc7\xd1\xe5\x20\xe3\xd1\xcc\xda\x3a", "Reference Number:"};
/* "شماره کارت:" */
constexpr Label kCard{"\xd4\xe3\xc7\xd1\xe5\x20\x98\xc7\xd1\xca\x3a", "Card Number:"};
/* "پيگيري/مرجع:" */
constexpr Label kTraceRrn{"\x81\xed\x90\xed\xd1\xed\x2f\xe3\xd1\xcc\xda\x3a", "Trace/RRN:"};
/* "شماره موبايل:" */
constexpr Label kMobile{"\xd4\xe3\xc7\xd1\xe5\x20\xe3\xe6\xc8\xc7\xed\xe1\x3a", "Mobile Number:"};
/* "ريال" */
constexpr Label kRial{"\xd1\xed\xc7\xe1", "IRR"};
constexpr char kIssuer[] = "Issuing Bank:";

constexpr size_t kAmount = 40;  // amount, space and currency word

// The currency word: the active unit under a payment service of type 9 or 10, else the title of
// the currency code in prnCurrency.
void currency_word(char (&out)[64]) {
    out[0] = 0;
    if (prn::unit_service()) {
        prn::copy(out, getCurrencyTextID_2(getActiveCurrency()));
        return;
    }
    GetCurrencyTitle(prnCurrency.load(), out);
}

// Amount text, a space and the word in the 40-byte buffer (cut at 39 bytes); "" for no amount.
void amount_value(const char *amount, const char *word, const char *sep, char (&out)[kAmount]) {
    out[0] = 0;
    if (prn::empty(amount)) return;
    size_t at = 0;
    for (const char *part : {amount, sep, word})
        for (const char *p = part; p && *p && at < kAmount - 1; ++p) out[at++] = *p;
    out[at] = 0;
}

// One line of label and value, or the label and then the value alone.
void one_or_two(const char *label, const char *value, bool one, unsigned char style, unsigned char reverse) {
    if (one) {
        Rep_Print(label, value, style, reverse);
    } else {
        Rep_Print(label, "", style, reverse);
        Rep_Print("", value, style, reverse);
    }
}

size_t len(const char *s) { return s ? strlen(s) : 0; }

// The standard amount line: value of amount and currency word, one line while label and value
// stay within the limit.
void amount_line(const char *label, const char *amount, size_t limit, unsigned char style, unsigned char reverse) {
    char word[64], value[kAmount];
    currency_word(word);
    amount_value(amount, word, " ", value);
    one_or_two(label, value, len(label) + strlen(value) <= limit, style, reverse);
}

// Appends sep and unit to the caller's amount text in place.
void append_unit(char *amount, const char *sep, const char *unit) {
    if (prn::empty(amount)) return;
    strcat(amount, sep);
    strcat(amount, unit);
}

}  // namespace

void Rep_PrintTerminalID(const char *terminalId) {
    prn::Hold hold(prn::lock());
    if (prn::empty(terminalId)) return;
    Rep_Print(kTerminalId.get(), terminalId, 0, 0);
}

void Rep_Print_TerminalID_RRN(const char *terminalId, const char *rrn) {
    prn::Hold hold(prn::lock());
    const bool t = !prn::empty(terminalId), r = !prn::empty(rrn);
    if (t && r) {
        char value[64];
        char tid[32], ref[32];
        prn::copy(tid, terminalId);
        prn::copy(ref, rrn);
        snprintf(value, sizeof value, "%s/%s", tid, ref);
        Rep_Print(kTerminalRrn.get(), value, 10, 0);
    } else if (t) {
        Rep_Print(kTerminalId.get(), terminalId, 0, 0);
    } else if (r) {
        Rep_Print(kRrn.get(), rrn, 0, 0);
    }
}

namespace prn {

void mask_pan(const char *pan, int length, char (&out)[15]) {
    memset(out, 0, sizeof out);
    const int n = pan ? static_cast<int>(strnlen(pan, length > 0 ? static_cast<size_t>(length) : 0)) : 0;
    if (n >= 10) {
        memcpy(out, pan, 6);
        memcpy(out + 6, "-**-", 4);
        memcpy(out + 10, pan + n - 4, 4);
    } else if (n > 0) {
        memcpy(out, pan, static_cast<size_t>(n));  // too short to mask: as given
    }
}

}  // namespace prn

void Rep_PrintPan(const char *pan, int length, const char *issuer, unsigned char small) {
    prn::Hold hold(prn::lock());
    const unsigned char style = small ? 10 : 0;
    char mask[15];
    prn::mask_pan(pan, length, mask);
    // The trimmed issuer text with its colon, in a 50-byte buffer.
    char trimmed[prn::kLine] = {};
    if (!prn::empty(issuer)) {
        char src[prn::kLine];
        prn::copy(src, issuer);
        Trim(src, trimmed, static_cast<int>(strlen(src)));
    }
    if (prn::persian()) {
        char label[50];
        if (trimmed[0]) {
            prn::copy(label, sizeof label - 1, trimmed);
            strcat(label, ":");
        } else {
            prn::copy(label, kCard.fa);
        }
        if (strlen(label) > 22) {
            Rep_Print(label, "", style, 0);
            Rep_Print("", mask, style, 0);
        } else {
            Rep_Print(label, mask, style, 0);
        }
        return;
    }
    Rep_Print(kCard.en, mask, style, 0);
    if (trimmed[0]) Rep_Print(kIssuer, issuer, style, 0);
}

void Rep_Print_TraceNo_RRN(const char *trace, const char *rrn) {
    prn::Hold hold(prn::lock());
    char value[20] = {};
    const size_t t = trace ? strnlen(trace, 6) : 0;
    const size_t r = rrn ? strnlen(rrn, 12) : 0;
    memcpy(value, trace ? trace : "", t);
    value[t] = '/';
    memcpy(value + t + 1, rrn ? rrn : "", r);
    Rep_Print(kTraceRrn.get(), value, 0, 0);
}

void Rep_PrintMobileNum(const char *mobile, const char *, int) {
    prn::Hold hold(prn::lock());
    // First four, "-***-", the eighth to eleventh characters.
    char mask[14] = {};
    const size_t n = mobile ? strnlen(mobile, 11) : 0;
    memcpy(mask, mobile ? mobile : "", n < 4 ? n : 4);
    if (n >= 4) memcpy(mask + 4, "-***-", 5);
    if (n > 7) memcpy(mask + 9, mobile + 7, n - 7);
    Rep_Print(kMobile.get(), mask, 0, 0);
}

void Rep_PrintChargePin(const char *label, const char *pin) {
    prn::Hold hold(prn::lock());
    if (len(label) + len(pin) <= 26) {
        Rep_Print(label, pin, 1, 1);
    } else {
        Rep_Print(label, "", 1, 1);
        Rep_PrintCenter_New(pin, 2, 1, 1);
    }
}

void Rep_PrintAmount(const char *label, const char *amount) {
    prn::Hold hold(prn::lock());
    amount_line(label, amount, 24, 2, 1);
}

void Rep_PrintAmount_Balance(const char *label, const char *amount, unsigned char style) {
    prn::Hold hold(prn::lock());
    amount_line(label, amount, 30, style, 1);
}

void Rep_PrintAmount_Inverse(const char *label, const char *amount) {
    prn::Hold hold(prn::lock());
    // One line while below 30 bytes in Persian, below 26 in English.
    amount_line(label, amount, prn::persian() ? 29 : 25, 1, 0);
}

void Rep_PrintAmount_new(const char *label, const char *amount) {
    prn::Hold hold(prn::lock());
    if (!prn::persian()) {
        amount_line(label, amount, 23, 2, 1);
        return;
    }
    char word[64], value[kAmount];
    currency_word(word);
    amount_value(amount, word, " ", value);
    Rep_Print_NewAmtFnt(label, value, len(label) + strlen(value) <= 23 ? 3 : 1, 1);
}

void Rep_PrintAmount_quillet(const char *label, char *amount, const char *unit) {
    prn::Hold hold(prn::lock());
    append_unit(amount, " ", unit ? unit : "");
    one_or_two(label, amount, len(label) + len(amount) <= 24, 2, 1);
}

void Rep_PrintAmount1(const char *label, char *amount) {
    prn::Hold hold(prn::lock());
    append_unit(amount, "", kRial.get());
    one_or_two(label, amount, len(label) + len(amount) <= 24, 1, 0);
}

void Rep_Print_TXN_DATE(const unsigned char *) {}
