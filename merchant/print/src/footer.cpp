// The receipt footer with the head of the next receipt, the footer record's setters and the
// transaction barcodes.
#include <stdio.h>
#include <string.h>

#include "core/configfile.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "mcore/appstate.h"
#include "mdevice/vqbarcode.h"
#include "mdevice/vqprinter.h"
#include "mui/events.h"
#include "prnint.h"
#include "print/provider_defaults.h"

namespace {

constexpr size_t kPosAuthSecondProvider = 236;
// Twelve amount digits, six number digits and eight date digits; payload buffers add one byte for
// the NUL.
constexpr size_t kBarcodeDigits = 26;

// Lowest byte first: 10 27 00 00 in hex gives 10000. The cast before each shift keeps the top byte
// out of the sign bit of an int, and reading single bytes needs no alignment.
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Copies 12 bytes of rrn whatever they hold, then terminates them, so the source needs no NUL but
// must have 12 readable bytes.
void set_footer(const char *rrn, const unsigned char *value, RecFooterInfo *footer) {
    memcpy(footer->rrn, rrn, 12);
    footer->rrn[12] = 0;
    footer->flowValue = le32(value);
}

// Paper feed after the provider lines, by model and the logo-carries-the-provider flag.
int footer_feed(int32_t model, bool psp_logo) {
    // Rep_PrintFooter adds 5 more steps to this value, so model 2 with the logo feeds 25 in all
    // and model 1 with it just 5.
    switch (model) {
    case 4: return psp_logo ? 8 : 5;
    case 1: return psp_logo ? 0 : 5;
    case 2: return psp_logo ? 20 : 15;
    case 5: return psp_logo ? 10 : 0;
    default: return psp_logo ? 18 : 20;
    }
}

// Chooses between the second provider, the configured one and built-in defaults, then prints name
// and support number on one line or two.
void provider_lines(const RecFooterInfo *footer) {
    const PspConfigData &psp = g_sGlVars.pspConfig;
    const bool fa = prn::persian();
    const bool have_config = Vqfexist(PSP_CONFIG_FILE) == 0;
    bool one_line = (fa ? psp.oneLineFooterFa : psp.oneLineFooterEn) == 1 || !have_config;
    // The second provider applies when its option is '1' and CL_Flag is 0, or, regardless of both,
    // when the footer's procCode is "000001". That choice also forces the single-line form.
    const bool second = (prn::posauth(kPosAuthSecondProvider) == '1' && CL_Flag.load() == 0) ||
                        strncmp(footer->procCode, "000001", sizeof footer->procCode) == 0;
    char name[101];
    char number[101];
    if (second) {
        prn::copy(name, fa ? PRN_SECOND_PSP_NAME_FA : PRN_SECOND_PSP_NAME_EN);
        one_line = true;
        prn::copy(number, PRN_SECOND_PSP_SUPPORT);
    } else {
        if (have_config)
            prn::copy(name, sizeof name, fa ? psp.pspNameFa : psp.pspNameEn);
        else
            prn::copy(name, fa ? PRN_DEFAULT_PSP_NAME_FA : PRN_DEFAULT_PSP_NAME_EN);
        prn::copy(number, sizeof EMCTXT + 1, EMCTXT);
    }
    // Any nonzero pspLogo suppresses these lines, for the second provider too.
    if (psp.pspLogo != 0 || !(second || have_config)) return;
    if (one_line) {
        char line[210];
        snprintf(line, sizeof line, "%s %s", name, number);
        Rep_PrintCenter_New(line, 1, 0, 0);
        return;
    }
    Rep_PrintCenter_New(name, 1, 0, 0);
    char line[120];
    /* "پشتيباني " */
    snprintf(line, sizeof line, "%s%s", fa ? "\x81\xd4\xca\xed\xc8\xc7\xe4\xed\x20" : "Support ", number);
    Rep_PrintCenter_New(line, 1, 0, 0);
}

// Positions 1-12 of a barcode: the amount right-aligned, '0' on the left. False for more than
// 12 characters (no barcode).
bool amount_digits(const char *amount, char *out) {
    // "50000" becomes "000000050000" and a null amount twelve zeros. No NUL is written, so callers
    // pass a zeroed payload; on false they return without printing.
    const size_t n = amount ? strlen(amount) : 0;
    if (n > 12) return false;
    memset(out, '0', 12 - n);
    memcpy(out + 12 - n, amount ? amount : "", n);
    return true;
}

// Month and day (and hour and minute) of "YYYY/MM/DD - hh:mm:ss" into out; '0' when absent.
void date_digits(const char *text, bool with_time, char *out) {
    // Offsets of the month, day, hour and minute digits: "2024/03/15 - 09:41:07" gives "03150941",
    // or "0315" without the time. A text that ends after the day gives "03150000" when the time is
    // wanted.
    static const size_t kAt[] = {5, 6, 8, 9, 13, 14, 16, 17};
    const size_t count = with_time ? 8 : 4;
    const size_t n = text ? strnlen(text, 32) : 0;
    for (size_t i = 0; i < count; ++i) out[i] = kAt[i] < n ? text[kAt[i]] : '0';
}

void print_barcode(const char *payload) {
    prn::mark("barcode", payload);
    VqPrnStep(5);
    PrnCodeBarEan128(payload);
    VqPrnStep(5);
}

}  // namespace

// Fills only rrn and flowValue; procCode, which provider_lines reads, has to be set elsewhere.
// With either pointer null nothing changes.
void Rep_SetRecFooterInfoByTransInf(const TransactionRecord *record, RecFooterInfo *footer) {
    if (!record || !footer) return;
    set_footer(record->f.rrn, record->raw + 4424, footer);
}

// Same as for a transaction record, except that the wallet record keeps the four-byte value at
// offset 1428.
void Rep_SetRecFooterInfoByChargeWalletTransInf(const ChargeWalletRecord *record, RecFooterInfo *footer) {
    if (!record || !footer) return;
    set_footer(record->f.rrn, record->raw + 1428, footer);
}

// Prints in two runs: the footer texts, provider lines and feed up to the first VqPrnStart, then
// the next receipt's head up to the second, whose result is returned. A null footer is replaced by
// an empty shared record, which must therefore never be written to.
int Rep_PrintFooter(RecFooterInfo *footer) {
    prn::Hold hold(prn::lock());
    static const RecFooterInfo kNone{};
    if (!footer) footer = const_cast<RecFooterInfo *>(&kNone);
    for (auto &text : footer->texts) {
        // Rep_MultiLine works on a local copy, so the footer's own text stays unchanged.
        char line[PRN_FOOTER_TEXT_SIZE];
        prn::copy(line, text);
        if (line[0]) Rep_MultiLine(line);
    }
    provider_lines(footer);
    const int32_t model = prn::model();
    VqPrnStep(footer_feed(model, g_sGlVars.pspConfig.pspLogo == 1));
    VqPrnStep(5);
    VqPrnStart();
    // The head of the next receipt, so that the paper tears right below this footer.
    logoDone = 0;
    prn::logo(0);
    // Models 4 and 5 get no merchant name in the head; on the others a fixed feed takes its place
    // when both texts are empty.
    if (model != 4 && model != 5) {
        char name[32], second[21];
        prn::merchant_texts(name, second);
        if (name[0] || second[0])
            Rep_PrintMerchantName(name, second);
        else
            VqPrnStep(15);
    }
    g_ucPrintShaparakLogo = 1;
    if (model == 5) VqPrnStep(-10);
    const int r = VqPrnStart();
    logoDone = 0;
    return r;
}

// Payload layout: amount at 0-11, number at 12-17, month, day, hour and minute at 18-25. An amount
// of more than 12 characters prints no barcode.
void Rep_Barcode(const char *number, const char *dateTime, const char *, const char *amount) {
    prn::Hold hold(prn::lock());
    char payload[kBarcodeDigits + 1] = {};
    if (!amount_digits(amount, payload)) return;
    // The number's digits, at most 19 kept, then six of them: '0'-padded on the left or the first six.
    char digits[20] = {};
    // Other characters are skipped, so "12-34" counts as four digits and becomes "001234", while
    // "123456789" keeps its leading "123456". A null number gives six zeros.
    size_t n = 0;
    for (const char *p = number; p && *p && n < sizeof digits - 1; ++p)
        if (*p >= '0' && *p <= '9') digits[n++] = *p;
    if (n >= 6) {
        memcpy(payload + 12, digits, 6);
    } else {
        memset(payload + 12, '0', 6 - n);
        memcpy(payload + 18 - n, digits, n);
    }
    date_digits(dateTime, true, payload + 18);
    print_barcode(payload);
}

// The same 26 positions, with zeros for the number and two month-day pairs for the time:
// 2024/03/01 to 2024/03/31 ends in "03010331". The years are not encoded.
void Rep_BarcodeTotalAmount(const char *fromDate, const char *toDate, const char *amount) {
    prn::Hold hold(prn::lock());
    char payload[kBarcodeDigits + 1] = {};
    if (!amount_digits(amount, payload)) return;
    memset(payload + 12, '0', 6);
    date_digits(fromDate, false, payload + 18);
    date_digits(toDate, false, payload + 22);
    print_barcode(payload);
}

int Rep_BarcodeRavo(const char *text) {
    prn::Hold hold(prn::lock());
    // Looking one byte past the limit tells a full 26-character text from a longer one, which is
    // refused with -1 and not printed.
    const size_t n = text ? strnlen(text, kBarcodeDigits + 1) : 0;
    if (n > kBarcodeDigits) return -1;
    char payload[kBarcodeDigits + 1];
    memcpy(payload, text ? text : "", n);
    // Padding goes on the right here, unlike the amount: "12345" is followed by 21 zeros, and a
    // null text becomes 26 zeros.
    memset(payload + n, '0', kBarcodeDigits - n);
    payload[kBarcodeDigits] = 0;
    print_barcode(payload);
    return 0;
}
