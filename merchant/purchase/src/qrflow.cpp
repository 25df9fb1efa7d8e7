// What the QR purchase and the QR inquiry share (see qrflow.h).
#include "qrflow.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

#include "core/le.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "host/hostcrypto.h"
#include "mcore/appstate.h"
#include "mcore/calendar.h"
#include "mcore/filemng.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqtime.h"
#include "mdevice/vqsys.h"
#include "mhost/comms.h"
#include "mhost/isoamount.h"
#include "mhost/trnmng.h"
#include "mcore/amount.h"
#include "print/receipts.h"
#include "mstandin/ecr.h"

namespace qrflow {

// Supplies the steps from which the QR flows build an exchange: reading configuration and
// providers, filling a request, receiving its answer, turning that answer into receipt data, and
// showing, printing or reporting the result. The answer lives in the global msg1, which
// common_fields clears before a request and free_both releases at the end, so whatever is needed
// from it must be copied out before then. The configuration is read by byte offset through cfg(),
// which yields zeros when no configuration is loaded, so its readers need no null check.
const uint8_t *cfg() {
    static const uint8_t zero[sizeof(TerminalConfig)] = {};
    return _TermConfig ? reinterpret_cast<const uint8_t *>(_TermConfig) : zero;
}

// Stops at the first zero byte or after max bytes, as a full-width value has no terminator. With
// no configuration loaded the result is "".
std::string cfg_text(size_t off, size_t max) {
    const char *p = reinterpret_cast<const char *>(cfg() + off);
    return std::string(p, strnlen(p, max));
}

const WalletRecord *providers() { return g_sGlVars.walletCount > 0 ? g_sGlVars.wallets : nullptr; }

int provider_count() {
    const WalletRecord *w = providers();
    return w ? rd_les32(w[0].count) : 0;
}

int provider_value(const WalletRecord &w, int index) { return rd_les32(w.values[index]); }

// The origin is cleared before the providers are looked up, so from_register() is false and
// cancel_register() does nothing even when this returns null.
const WalletRecord *entry_providers() {
    vq_TransactionType.origin = 0;
    if (const WalletRecord *w = providers()) return w;
    NotificationAction(4);
    static const Text kInvalid{"Invalid QR Config", "تنظيمات QR نامعتبر"};
    buytext::box(&buytext::kError, &kInvalid, nullptr, buytext::kMessage, 1);
    TermConfig_SetByte(710, 2);
    return nullptr;
}

// The length comes from the field, so zero bytes inside it are kept. Absent and empty both give
// ""; a caller that must tell them apart uses HasField.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// "000120" becomes "120"; a text of zeros alone becomes "".
std::string unpadded(const std::string &s) {
    const size_t at = s.find_first_not_of('0');
    return at == std::string::npos ? "" : s.substr(at);
}

std::string new_qr_id() {
    unsigned char now[6] = {};
    VqGetTime(now);
    char clock[11];
    // The clock bytes are BCD, so printing them in hex gives their decimal digits: 0x25 becomes
    // "25". Each write takes two digits and a terminator that the next one overwrites; five bytes
    // fill the 11 characters, and the seconds are left out.
    for (int i = 0; i < 5; ++i) snprintf(clock + 2 * i, 3, "%02x", now[i]);
    return cfg_text(585, 9) + unpadded(std::string(_TransSerial, strnlen(_TransSerial, 6))) + "20" + clock;
}

void common_fields(IsoMessage *m, const char *mti, int mode, const std::string &amount, std::string *stan) {
    // Freed before it is zeroed: zeroing first would lose the pointers to the previous answer's
    // field data.
    ISO_FreeMem(&msg1);
    memset(&msg1, 0, sizeof msg1);
    memset(m, 0, sizeof *m);
    CreateMessage(mti, m);
    Packager_SetHeader(m, cfg_text(58, 5).c_str());
    set(m, 2, "9879871111111111");
    set(m, 3, mode != 0 ? "910000" : "900000");
    set(m, 4, amount);
    *stan = std::string(_TransSerial, strnlen(_TransSerial, 6));
    set(m, 11, *stan);
    // The buffer starts with MMDDhhmmss: from "0314093015" field 12 takes "093015" and field 13
    // "0314".
    char now[16] = {};
    utlGetCurrentDateTimeBuffer(now);
    set(m, 12, std::string(now + 4, 6));
    set(m, 13, std::string(now, 4));
    set(m, 25, "14");
    set(m, 32, cfg_text(626, 12));
    set(m, 41, cfg_text(585, 9));
}

// True means that bytes arrived, not that they could be parsed. When unpacking fails msg1 is freed
// and the result is still true, so callers must check the fields they rely on.
bool receive(unsigned char *buf, int timeout, const char *mti) {
    int16_t got = 0;
    memset(buf, 0, kBuffer);
    const bool answered = COMMS_Recv_New(buf, kBuffer, &got, timeout > 0 ? timeout : 80, mti) == 0 && got > 0;
    if (answered) {
        // common_fields zeroed msg1, so the header layout has to be set again before unpacking.
        msg1.headerLength = 5;
        msg1.lengthPrefix = 0;
        if (ISO_Unpack(&msg1, buf, got) <= 0) ISO_FreeMem(&msg1);
    }
    return answered;
}

namespace {

// A text of the answer's field, at most max characters.
void copy_field(char *out, size_t size, const IsoMessage &a, int n) {
    const std::string v = field(a, n);
    snprintf(out, size, "%s", v.c_str());
}

// A text without blanks, left-padded with '0' to width.
std::string zero_padded(std::string v, size_t width) {
    // " 1234" with width 6 gives "001234". A longer text is not cut here; the callers limit it
    // when they print it.
    std::string t;
    for (char c : v)
        if (c != ' ') t += c;
    if (t.size() < width) t.insert(0, width - t.size(), '0');
    return t;
}

}  // namespace

// Expects info zeroed by the caller, since parts without a matching answer field are left as they
// are.
void fill_receipt(QrReceiptInfo &info, const IsoMessage &a) {
    // The payer's mobile: the first 11 characters of field 2, a shorter one right-aligned in '0's.
    const std::string mobile = field(a, 2).substr(0, 11);
    memset(info.mobile, 0, sizeof info.mobile);
    // A mobile of ten characters gets one '0' in front; a missing one becomes eleven '0's.
    memset(info.mobile, '0', 11 - mobile.size());
    memcpy(info.mobile + 11 - mobile.size(), mobile.data(), mobile.size());
    copy_field(info.mobileIssuer, sizeof info.mobileIssuer, a, 60);
    for (auto [n, out] : {std::pair<int, char *>{4, info.amount}, {6, info.paidAmount}}) {
        const std::string v = field(a, n);
        // Stays empty when the field is absent, which result_page takes as no separate paid
        // amount.
        char text[16] = {};
        if (!v.empty()) ISO_GetAmount(v.c_str(), static_cast<int>(std::min<size_t>(v.size(), 12)), text);
        snprintf(out, 13, "%s", text);
    }
    unsigned char now[6] = {};
    VqGetTime(now);
    // Fields 13 and 12 carry no year, so the first byte comes from the terminal's clock. The other
    // five are filled from the answer just when both fields together have exactly ten digits.
    info.dateTime[0] = now[0];
    const std::string when = field(a, 13) + field(a, 12);
    if (when.size() == 10) str2bcd(when.c_str(), info.dateTime + 1, 10, 0, 0);
    const std::string f120 = field(a, 120);
    if (f120.size() >= 6) VqGetStringTime(reinterpret_cast<const unsigned char *>(f120.data()), info.dateText);
    std::string trace = zero_padded(field(a, 11), 6);
    // Field 38, when present, replaces field 11 as the printed trace number.
    if (HasField(&a, 38)) trace = zero_padded(field(a, 38), 6);
    snprintf(info.stan, sizeof info.stan, "%.6s", trace.c_str());
    snprintf(info.rrn, sizeof info.rrn, "%.12s", zero_padded(field(a, 37), 12).c_str());
    // answer_register sends this text as the approval code. Without field 38 it is "000000".
    snprintf(reinterpret_cast<char *>(info.reserved180), sizeof info.reserved180, "%.6s",
             zero_padded(field(a, 38), 6).c_str());
    copy_field(info.qrId, sizeof info.qrId, a, 48);
    if (HasField(&a, 55)) {
        copy_field(info.footers[0], sizeof info.footers[0], a, 55);
        snprintf(info.footers[1], 25, "************************");
    } else {
        memset(info.footers, 0, sizeof info.footers);
    }
}

int origin() { return vq_TransactionType.origin; }
int protocol() { return cfg()[460]; }
int medium() { return cfg()[461]; }

// Protocol 2 has two routes, chosen by the medium and is_block_RS232. Protocol 4 gets nothing
// here; the inquiry answers it with its own calls.
void answer_register(const char *code, const QrReceiptInfo &info) {
    const char *approval = reinterpret_cast<const char *>(info.reserved180);
    if (protocol() == 2 && medium() == 1 && is_block_RS232 == 0)
        VqLAN_Send_Auth_Response(code, info.stan, "", approval, info.rrn);
    else if (protocol() == 2)
        fn_Send_Auth_Response(code, info.stan, "", approval, info.rrn);
    else if (protocol() == 3) {
        memset(BcdAmountTemp, 0, sizeof BcdAmountTemp);
        // The register's request block is the retail-chain link's; its batch text is not kept here.
        fn_Send_Auth_Response_Gralvenor(code, info.stan, "", info.rrn);
    }
}

void cancel_register(int reason) {
    if (from_register() && protocol() == 4) SSP1126_CancelOp(reason);
}

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

void result_page(MessagePage &page, const Text &title, const QrReceiptInfo &info) {
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s", title.str().c_str());
    snprintf(page.lines[0], sizeof page.lines[0], "%s", kSuccessful.str().c_str());
    char a4[40] = {}, a6[40] = {}, word[40] = {};
    FormatAmount(info.amount, a4);
    FormatAmount(info.paidAmount, a6);
    // The currency code is little-endian: bytes 0x6C and 0x01 give 0x016C, that is 364.
    GetCurrencyTitle(static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8), word);
    // The formatted texts are compared, so the paid amount replaces the requested one when the
    // customer would see a difference.
    snprintf(page.lines[1], sizeof page.lines[1], "%s %s", info.paidAmount[0] && strcmp(a4, a6) != 0 ? a6 : a4, word);
    snprintf(page.lines[2], sizeof page.lines[2], "%s %s", buytext::pick("Reference Number:", "شماره مرجع:").c_str(),
             info.rrn);
    snprintf(page.lines[3], sizeof page.lines[3], "%s", buytext::pick("Print Receipt?", "   چاپ رسيد؟   ").c_str());
}

void print_receipts(QrReceiptInfo &info, int kind, int type, char *ref) {
    // A failed first print also skips the merchant's copy.
    if (Rep_PrintQrPaymentInquiry(&info, kind, type, ref) != 0 || cfg()[664] != 1) return;
    VqTimerSet(0, 200);
    static const Text kMerchantCopy{"Prn Merchant Rcpt?", "چاپ رسيد پذيرنده؟"};
    if (buytext::box(nullptr, &kSuccessful, &kMerchantCopy, buytext::kMessage, 0) == 0) {
        // copy stays 1 in the caller's info afterwards.
        info.copy = 1;
        Rep_PrintQrPaymentInquiry(&info, kind, type, ref);
    }
}

int menu(const Text &title, OptionItem *items, int count) {
    // The count is written into the first item here, so callers may build their items with a count
    // of 0.
    items[0].count = count;
    OptionList l{};
    snprintf(l.title, sizeof l.title, "%s", title.str().c_str());
    l.count = static_cast<uint8_t>(count);
    l.items = items;
    return frm_menu(&l, 0, 40, nullptr);
}

void notice_page(MessagePage *page, const Text &line) {
    memset(page, 0, sizeof *page);
    snprintf(page->title, sizeof page->title, "%s", buytext::kMessage.str().c_str());
    snprintf(page->lines[1], sizeof page->lines[1], "%s", line.str().c_str());
}

void error_box(const Text &line, int type) { buytext::box(nullptr, &line, nullptr, buytext::kError, type); }
void message_box(const Text &line) { buytext::box(nullptr, &line, nullptr, buytext::kMessage, 2); }

}  // namespace qrflow
