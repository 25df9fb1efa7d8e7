// The print engine's shared state and its one text entry.
#include <stdio.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/datetext.h"
#include "mcore/language.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mstandin/payment.h"
#include "prnint.h"
#include "syscore/plat.h"

// Holds the state and helpers that the print files share: the header flags, the receipt lock, the
// text output and the cycle that prints a whole receipt. Text is logged in hex before it goes to
// the printer. The cycle lays out a receipt, adds the footer, and repeats everything after a
// printer fault that clears. The record readers return zeros or false when the configuration or
// index is out of reach.
std::atomic<int32_t> logoRunning{0};
std::atomic<int32_t> logoDone{0};
std::atomic<uint8_t> g_ucPrintShaparakLogo{0};
std::atomic<uint16_t> prnCurrency{364};
std::atomic<uint32_t> _wordCount{0};

// Each lock needs one unlock on the same thread; nested pairs are allowed because the mutex is
// recursive.
void PrnReceipt_Lock(void) { prn::lock().lock(); }
void PrnReceipt_Unlock(void) { prn::lock().unlock(); }

namespace prn {

std::recursive_mutex &lock() {
    static std::recursive_mutex m;
    return m;
}

void text(const char *bytes) {
    if (!bytes) return;
    // The call log keeps lines of 1 KiB: a long text goes in parts, each after the first marked '+'.
    constexpr size_t kPart = 400;
    const size_t n = strlen(bytes);
    size_t at = 0;
    // The body runs at least once, so an empty text is logged too. A 900-byte text is logged as
    // 400, 400 and 100 bytes.
    do {
        // Room for 800 hex digits, the '+' and the NUL.
        char hex[2 * kPart + 2];
        size_t k = 0;
        if (at) hex[k++] = '+';
        for (size_t i = at; i < n && i < at + kPart; ++i)
            k += static_cast<size_t>(snprintf(hex + k, sizeof hex - k, "%02x", static_cast<unsigned char>(bytes[i])));
        hex[k] = 0;
        plat_calllog("prn.text", static_cast<long>(n), "%s", hex);
        at += kPart;
    } while (at < n);
    // The printer gets the text whole; only the log is split.
    VqPrnStr_new(bytes);
}

int receipt_cycle(const Layout &layout, const FooterFields &fields) {
    PrnReceiptScope whole;
    for (;;) {
        // A new footer on each pass keeps values of a failed attempt out of the next. The layout
        // can run several times, so it must not depend on state it used up before.
        RecFooterInfo footer{};
        const int middle = layout(footer);
        if (middle != 0) return middle;
        if (fields) fields(footer);
        Rep_PrintFooter(&footer);
        if (VqPrnStatus() == 0) return 0;
        if (CheckPrinter(1) != 0) return 255;
    }
}

int receipt_cycle(const TransactionRecord *record, const Layout &layout) {
    if (!record) return receipt_cycle(layout);
    // The lambda keeps only the pointer, which is enough because the cycle finishes before this
    // returns.
    return receipt_cycle(layout, [record](RecFooterInfo &footer) { Rep_SetRecFooterInfoByTransInf(record, &footer); });
}

int receipt_cycle(const ChargeWalletRecord *record, const Layout &layout) {
    if (!record) return receipt_cycle(layout);
    return receipt_cycle(layout,
                         [record](RecFooterInfo &footer) { Rep_SetRecFooterInfoByChargeWalletTransInf(record, &footer); });
}

int middle_check() { return CheckPrinter(1) != 0 ? 1 : 0; }

void mark(const char *kind, const char *name) { plat_calllog("prn.image", 0, "%s %s", kind, name); }

void qr(const char *text, int mode) {
    if (empty(text)) return;
    mark("qr", text);
    VqPrn_printQr(text, mode);
}

void copy(char *out, size_t cap, const char *src) {
    if (!cap) return;
    // At most cap - 1 bytes are examined, so the source needs no NUL within that range.
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(out, src, n);
    out[n] = 0;
}

bool persian() { return _TerminalLanguage.load() == 0; }

int32_t model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }

unsigned char posauth(size_t at) { return at < sizeof _PosAuth.bytes ? _PosAuth.bytes[at] : 0; }

unsigned char termconfig(size_t at) {
    // A missing configuration and an offset past its end both read as 0, so callers cannot tell
    // them from a stored zero.
    if (!_TermConfig || at >= sizeof *_TermConfig) return 0;
    return reinterpret_cast<const unsigned char *>(_TermConfig)[at];
}

void merchant_texts(char (&name)[32], char (&second)[21]) {
    // The source fields may fill their whole width, so each terminator is written in the extra
    // last byte.
    memcpy(name, _PosAuth.bytes + 20, 31);
    name[31] = 0;
    memcpy(second, _PosAuth.bytes + 66, 20);
    second[20] = 0;
}

bool unit_service() {
    const int id = _PaymentServiceID;
    // The index is checked before the table is read; an ID out of range counts as an ordinary
    // service.
    if (id < 0 || id >= PAYSERVICE_CAP) return false;
    const uint8_t type = _PaymentService[id].serviceType;
    return type == 9 || type == 10;
}

void date_text(const unsigned char *bcd, char (&out)[32]) {
    out[0] = 0;
    // The first byte alone decides whether the date is empty.
    if (!bcd || !bcd[0]) return;
    FormatTime_Print(out, bcd);
}

}  // namespace prn
