// The charge receipts: the dialling-code lines, the online charge receipt and the top-up receipt,
// and the receipt print cycle they run in.
#include <stdio.h>
#include <string.h>

#include "core/filemng.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "prnint.h"

namespace {

using prn::Label;

/* "خريد شارژ" */
constexpr Label kPrepaid{"\xce\xd1\xed\xcf\x20\xd4\xc7\xd1\x8e", "Prepaid Recharge"};
/* "رسيد مشتري" */
constexpr Label kCustomerCopy{"\xd1\xd3\xed\xcf\x20\xe3\xd4\xca\xd1\xed", "Customer Receipt"};
/* "عمليات موفق" */
constexpr Label kSuccess{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde", "Successful Operation"};
/* "عمليات موفق - چاپ مجدد" */
constexpr Label kSuccessAgain{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde\x20-\x20\x8d\xc7\x81\x20\xe3\xcc\xcf\xcf",
                              "Successful Operation-Reprint"};
/* "سريال شارژ:" */
constexpr Label kSerial{"\xd3\xd1\xed\xc7\xe1\x20\xd4\xc7\xd1\x8e:", "Charge Serial:"};
/* "رمز شارژ:" */
constexpr Label kPin{"\xd1\xe3\xd2\x20\xd4\xc7\xd1\x8e:", "Prepaid PIN:"};
/* "تاريخ:" */
constexpr Label kDate{"\xca\xc7\xd1\xed\xce:", "Date:"};
/* "مبلغ:" */
constexpr Label kAmount{"\xe3\xc8\xe1\xdb:", "Amount:"};
/* "پرداختي:" */
constexpr Label kPaid{"\x81\xd1\xcf\xc7\xce\xca\xed:", "Affective Amount:"};
/* "شارژ مستقيم" */
constexpr Label kTopup{"\xd4\xc7\xd1\x8e\x20\xe3\xd3\xca\xde\xed\xe3", "Topup Charge"};
/* "شگفت انگيز" */
constexpr Label kAmazing{"\xd4\x90\xdd\xca\x20\xc7\xe4\x90\xed\xd2", "Amazing"};
/* "عادي" */
constexpr Label kNormal{"\xda\xc7\xcf\xed", "Normal"};
/* "شماره همراه:" */
constexpr Label kCellphone{"\xd4\xe3\xc7\xd1\xe5\x20\xe5\xe3\xd1\xc7\xe5:", "Cellphone No:"};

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
    const char *fa;
    const char *en;
    const Label *label1;
    const Label *code1;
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
/* "ايرانسل" */
constexpr Label kIrancell{"\xc7\xed\xd1\xc7\xe4\xd3\xe1", "Irancell"};

constexpr size_t kExtra = 52;  // title and extra-text buffers of the charge receipts
constexpr size_t kPiece = 50;  // serial and PIN buffers

// A text of the record of at most width bytes (a field may fill all its bytes).
template <size_t N>
void field(char (&out)[N], const TransactionRecord *rec, size_t at, size_t width) {
    prn::copy(out, width + 1 < N ? width + 1 : N, reinterpret_cast<const char *>(rec->raw + at));
}

// A table text of width bytes that need not end with a NUL.
template <size_t N>
void table_text(char (&out)[N], const char *text, size_t width) {
    static_assert(N > 1, "room for a text");
    const size_t n = strnlen(text, width < N - 1 ? width : N - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

void append(char *out, size_t cap, const char *src) {
    const size_t n = strnlen(out, cap - 1);
    prn::copy(out + n, cap - n, src);
}

// The grouped amount ("" for an empty amount).
void grouped(const char *amount, char (&out)[40]) {
    out[0] = 0;
    if (prn::empty(amount)) return;
    char digits[26];
    prn::copy(digits, amount);
    FormatAmount(digits, out);
}

uint16_t terminal_currency() {
    return static_cast<uint16_t>(prn::termconfig(608) | prn::termconfig(609) << 8);
}

// The group title, operator name and service name of a charge service; empty texts for an index
// outside the table or a service whose group code no group carries.
struct ChargeTexts {
    char title[31] = {};
    char operatorName[21] = {};
    char service[21] = {};
};
ChargeTexts charge_texts(int index) {
    ChargeTexts t;
    if (index < 0 || index >= CHARGESERVICE_CAP) return t;
    const ChargeServiceRecord &s = _ChargeServices[index];
    table_text(t.service, s.title, sizeof s.title);
    const int groups = ChargeGroupCount < 0 ? 0 : ChargeGroupCount > CHARGEGROUP_CAP ? CHARGEGROUP_CAP
                                                                                     : ChargeGroupCount;
    for (int i = 0; i < groups; ++i) {
        const ChargeGroupRecord &g = _ChargeGroups[i];
        if (g.groupCode[1] != s.operatorCode) continue;
        table_text(t.title, g.name2, sizeof g.name2);
        table_text(t.operatorName, g.name, sizeof g.name);
        break;
    }
    return t;
}

// Serial and PIN: the first two '='-separated pieces of the charge text, each cut at 49 bytes.
void split_charge(const char *text, char (&serial)[kPiece], char (&pin)[kPiece]) {
    serial[0] = pin[0] = 0;
    const char *eq = strchr(text, '=');
    const size_t n = eq ? static_cast<size_t>(eq - text) : strlen(text);
    table_text(serial, text, n);
    if (!eq) return;
    const char *second = eq + 1;
    const char *end = strchr(second, '=');
    table_text(pin, second, end ? static_cast<size_t>(end - second) : strlen(second));
}

// Card, trace and reference numbers and the date of the record (after the middle check).
void card_trace_date(const TransactionRecord *record) {
    char pan[21], bank[21], trace[7], rrn[13], when[32] = {};
    field(pan, record, 2178, 20);
    field(bank, record, 2198, 20);
    field(trace, record, 41, 6);
    field(rrn, record, 48, 12);
    Rep_PrintPan(pan, static_cast<int>(strlen(pan)), bank, 0);
    Rep_Print_TraceNo_RRN(trace, rrn);
    FormatTime_Print(when, record->f.dateTime);
    Rep_Print(kDate.get(), when, 0, 0);
}

// The amount line and, when the paid amount is given and differs, the paid line.
void amount_lines(const TransactionRecord *record) {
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
    if (record->f.originKind != 7 && record->f.originKind != 8) return;
    char items[TRN_LEN_RECEIPT_TEXT + 1];
    field(items, record, TRN_OFF_RECEIPT_TEXT, TRN_LEN_RECEIPT_TEXT);
    Rep_PrintAdditionalData(items, 3);
}

void terminal_id(const TransactionRecord *record) {
    char tid[9];
    field(tid, record, 32, 8);
    Rep_PrintTerminalID(tid);
}

}  // namespace

namespace prn {

int receipt_cycle(const TransactionRecord *record, const std::function<int(RecFooterInfo &)> &layout) {
    PrnReceiptScope whole;
    for (;;) {
        RecFooterInfo footer{};
        const int middle = layout(footer);
        if (middle != 0) return middle;
        if (record) Rep_SetRecFooterInfoByTransInf(record, &footer);
        Rep_PrintFooter(&footer);
        if (VqPrnStatus() == 0) return 0;
        if (CheckPrinter(1) != 0) return 255;
    }
}

int middle_check() { return CheckPrinter(1) != 0 ? 1 : 0; }

}  // namespace prn

int Rep_PrintCharge_CMD(const char *operatorName, unsigned char nameLanguage) {
    if (!operatorName || nameLanguage > 1) return 0;
    prn::Hold hold(prn::lock());
    for (const Operator &op : kOperators) {
        if (strcmp(operatorName, nameLanguage == 0 ? op.fa : op.en) != 0) continue;
        Rep_Print(op.label1->get(), op.code1->get(), 0, 0);
        if (op.label2) Rep_Print(op.label2->get(), op.code2->get(), 0, 0);
        break;
    }
    return 0;
}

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
        if (!prn::empty(mark)) {
            append(extra, sizeof extra, " - ");
            append(extra, sizeof extra, mark);
        }
        append(extra, sizeof extra, " ");
        append(extra, sizeof extra, texts.service);
        Rep_PrintLogo(title, nullptr, extra, 0, 0);
        register_items(record);
        Rep_PrintBold(kSuccess.get(), 1);
        if (withPin) {
            Rep_PrintCharge_CMD(texts.operatorName, 0);
            char charge[TRN_LEN_RECEIPT_TEXT + 31], serial[kPiece], pin[kPiece];
            field(charge, record, 1107, 1000);
            split_charge(charge, serial, pin);
            Rep_Print(kSerial.get(), serial, 0, 0);
            Rep_PrintChargePin(kPin.get(), pin);
        }
        terminal_id(record);
        if (prn::middle_check() != 0) return 1;
        card_trace_date(record);
        if (!prn::persian()) VqPrnStep(5);
        prnCurrency = terminal_currency();
        amount_lines(record);
        prn::copy(footer.texts[1], footerText2);
        prn::copy(footer.texts[2], footerText3);
        prn::copy(footer.texts[3], footerText4);
        footer.footerLogo = 16;
        return 0;
    });
}

int Rep_PrintTopupChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, const char *cellNumber,
                               const char *operatorName, int chargeType, unsigned char online) {
    if (!record) return 255;
    return prn::receipt_cycle(record, [&](RecFooterInfo &footer) {
        char title[kExtra];
        prn::copy(title, kTopup.get());
        append(title, sizeof title, " - ");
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
        char digits[16];
        prn::copy(digits, cellNumber);
        if (online != 0) {
            append(cell, sizeof cell, digits);
        } else {
            const size_t n = strlen(digits);
            char head[4] = {}, tail[4] = {};
            memcpy(head, digits, n < 3 ? n : 3);
            if (n > 7) memcpy(tail, digits + 7, n - 7 < 3 ? n - 7 : 3);
            append(cell, sizeof cell, head);
            append(cell, sizeof cell, "-**-");
            append(cell, sizeof cell, tail);
        }
        Rep_Print(kCellphone.get(), cell, 0, 0);
        if (!prn::persian()) VqPrnStep(5);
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
