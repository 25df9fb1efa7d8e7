// The reprint of a journal record: the receipt of its kind, with the merchant and customer copies
// of the purchases and the question between them.
#include <stdio.h>
#include <string.h>

#include "chargeint.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mui/msgbox.h"
#include "print/qrinfo.h"
#include "prnint.h"
#include "prnlabels.h"
#include "prnreprint.h"
#include "wallettext.h"

namespace {

using prn::Label;
using namespace prn::labels;
using namespace prn::chg;
using namespace prn::wallet_texts;

// The customer-copy question after a merchant copy: 20 seconds on timer 0, polled with a sleep;
// true on Enter, false on any other key or when the time runs out.
bool customer_copy_wanted() {
    VqTimerSet(0, 200);
    MSG_Generator(nullptr, kCardHolder.get(), kOk.get(), kMessageTitle.get(), nullptr, 2);
    while (VqTimerCheck(0) != 0 && Vqkbhit() != 0) VqDelayMs(20);
    if (Vqkbhit() != 0) return false;
    return Vqgetkey() == 13;
}

// A purchase whose card text is shorter than 7 characters or has "65" at its 7th and 8th is not
// reprinted.
bool purchase_reprinted(const TransactionRecord *record) {
    char pan[21];
    field(pan, record, 2178, 20);
    return strlen(pan) >= 7 && !(pan[6] == '6' && pan[7] == '5');
}

}  // namespace

void prn::qr_reprint_info(const TransactionRecord *record, QrReceiptInfo &info) {
    memset(&info, 0, sizeof info);
    const unsigned char *code = record->raw + 2248;
    const uint32_t response = static_cast<uint32_t>((code[0] & 0x0F) * 10 + (code[1] & 0x0F));
    for (int i = 0; i < 4; ++i) info.respCode[i] = static_cast<uint8_t>(response >> (8 * i));
    info.logoCode = 0;
    info.copy = 0;
    // The mobile: the first 11 characters of the card text, a shorter one right-aligned in '0's.
    char pan[21];
    field(pan, record, 2178, 20);
    const size_t n = strnlen(pan, 11);
    memset(info.mobile, '0', 11 - n);
    memcpy(info.mobile + 11 - n, pan, n);
    field(info.mobileIssuer, record, 2198, 20);
    field(info.amount, record, 68, 12);
    field(info.paidAmount, record, 81, 12);
    memcpy(info.dateTime, record->raw + 2168, sizeof info.dateTime);
    // The trace: the STAN, with the approval code written over it as far as it goes.
    field(info.stan, record, 25, 6);
    const char *approval = reinterpret_cast<const char *>(record->raw + 41);
    memcpy(info.stan, approval, strnlen(approval, sizeof info.stan - 1));
    // The reference: trimmed, and right-aligned in 12 with '0's when shorter.
    char rrn[13];
    field(rrn, record, 48, 12);
    const char *b = rrn;
    while (*b == ' ') ++b;
    size_t len = strlen(b);
    while (len && b[len - 1] == ' ') --len;
    if (len <= 11) {
        memset(info.rrn, '0', 12 - len);
        memcpy(info.rrn + 12 - len, b, len);
    } else {
        memcpy(info.rrn, b, len);
    }
    field(info.qrId, record, 1107, 40);
    info.footerLogo = 16;
}

namespace {

void qr_reprint(const TransactionRecord *record) {
    QrReceiptInfo info;
    prn::qr_reprint_info(record, info);
    char qrTerminal[13];
    memcpy(qrTerminal, record->raw + 2337, 12);
    qrTerminal[12] = 0;
    Rep_PrintQrPaymentInquiry_PrintAgain(&info, 0, record->raw[2285], qrTerminal);
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void Rep_PrintTxn(const char *title, TransactionRecord *record, int32_t reprint) {
    if (!record) return;
    char code[7];
    field(code, record, 61, 6);
    auto is = [&](const char *c) { return strcmp(code, c) == 0; };
    const int index = le16(record->raw + 2256);
    if (is("000000") || is("800000")) {
        if (!purchase_reprinted(record)) return;
        Rep_PrintPurchaseReport(title, kMerchantCopy.get(), nullptr, nullptr, record, 1, nullptr, nullptr, nullptr);
        if (customer_copy_wanted())
            Rep_PrintPurchaseReport(title, kCustomerCopy.get(), nullptr, nullptr, record, 0, nullptr, nullptr, nullptr);
    } else if (is("900000") || is("920000")) {
        qr_reprint(record);
    } else if (is("300000")) {
        Rep_PrintChargeReport(title, nullptr, nullptr, nullptr, record, index, reprint);
    } else if (is("370000")) {
        char text[TRN_LEN_RECEIPT_TEXT + 1];
        field(text, record, 1107, 1000);
        prn::TopupData top;
        if (!prn::topup_data(text, top)) return;
        Rep_PrintTopupChargeReport(nullptr, nullptr, nullptr, nullptr, record, top.cell, top.operatorName,
                                   top.chargeType, 0);
    } else if (is("350000")) {
        Rep_PrintMultiChargeReport(title, nullptr, nullptr, nullptr, record, index, reprint, le32(record->raw + 2260));
    } else if (is("400000")) {
        Rep_BillPrint(title, kReprintLabel.get(), nullptr, nullptr, record);
    } else if (is("000001")) {
        Rep_PrintPurchaseReport(title, kLowPay.get(), nullptr, nullptr, record, 1, nullptr, nullptr, nullptr);
    } else if (is("280000")) {
        Rep_PrintSubsidePurchaseReport(title, kMerchantWord.get(), nullptr, nullptr, record, 1);
        if (customer_copy_wanted())
            Rep_PrintSubsidePurchaseReport(title, kCustomerWord.get(), nullptr, nullptr, record, 0);
    } else {
        Rep_PrintPaymentReport(title, nullptr, nullptr, nullptr, record, 0, 0, nullptr, nullptr, nullptr);
    }
}
