// What the print engine's files share: the one text entry, the marks of images in the call log,
// bounded copies and the terminal's model, language and records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <mutex>

#include "core/records.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "print/receipts.h"

namespace prn {

constexpr size_t kLine = 1024;     // line buffer of a drawn text
constexpr size_t kPiece = 1000;    // piece buffer of a multi-line text
constexpr char kBand[] = "                            ";  // 28 spaces: the reverse band
static_assert(sizeof kBand == 29, "the band is 28 spaces");

// The recursive receipt lock, held for a primitive's call (PrnReceiptScope for a whole receipt).
std::recursive_mutex &lock();
using Hold = std::lock_guard<std::recursive_mutex>;

// Every text of the receipts goes to VqPrnStr_new here; the call log gets its bytes in hex.
void text(const char *bytes);
// A mark in the call log before images the engine places: "prn.image(KIND NAME)".
void mark(const char *kind, const char *name);
// A QR code (VqPrn_printQr with its mode), marked in the call log with its text.
void qr(const char *text, int mode);
// Places a logo by its code (VqPrnLogo: a new page), marked in the call log.
void logo(uint8_t code);

// Copies src into out[cap], cut at cap - 1 bytes; a null src gives "".
void copy(char *out, size_t cap, const char *src);
template <size_t N>
inline void copy(char (&out)[N], const char *src) { copy(out, N, src); }
inline bool empty(const char *s) { return !s || !*s; }

// The masked card number: the first six, "-**-" and the last four characters of the text up to
// length; a text of fewer than 10 characters as given.
void mask_pan(const char *pan, int length, char (&out)[15]);
// A terminal account's name (of the terminal language), number and IBAN lines.
void account_lines(const TerminalAccountRecord &account);

bool persian();
// A text of the receipts in both languages (Windows-1256), taken by the terminal language.
struct Label {
    const char *fa;
    const char *en;
    const char *get() const { return persian() ? fa : en; }
};
int32_t model();
// Bytes of the records in memory (a missing record reads as zeros).
unsigned char posauth(size_t at);
unsigned char termconfig(size_t at);
// The merchant name (PosAuthorization 20, 31 bytes) and its second text (66, 20 bytes).
void merchant_texts(char (&name)[32], char (&second)[21]);
// 1 while the current payment service has type 9 or 10.
bool unit_service();
// The formatted date-time (YYYY/MM/DD - hh:mm:ss); "" for an absent or empty one.
void date_text(const unsigned char *bcd, char (&out)[32]);
// The wallet a QR receipt names: the first record, or with more than one record the first of
// the asked kind (the first record when none is). Null without records.
const WalletRecord *chosen_wallet(int kind);

// The label of a subsidy or withdrawal line: the host's label of the terminal language at
// PosAuthorization byte fa or en, without its '0' padding, when either is set; else the fixed text.
void host_label(size_t fa, size_t en, const Label &fixed, char (&out)[32]);
// The withdrawal: the paid amount (or the amount when it is empty or equal) less subsidy and
// discount, as a digit text.
void withdrawal(const char *amount, const char *second, const char *subsidy, const char *discount,
                char (&out)[40]);

// The failure text of a response code and whether its code line prints; false for a code the
// failure receipts have no text for. alert 1 picks the alert text of codes 34, 43, 63.
struct Response {
    const Label *text;
    bool code;
};
bool response(int code, int alert, Response &out);

// The receipt print cycle under the receipt lock, one for every receipt and printout: layout lays
// the lines out and fills the footer record, which starts cleared (a non-zero result ends the
// receipt with that result, nothing more printed); then fields, when given, adds the footer fields
// of the receipt's record, and the footer prints with the page. A printer fault lays the whole
// receipt out again once CheckPrinter(1) reports the printer ready. 0 printed, 255 the printer
// stays unready.
using Layout = std::function<int(RecFooterInfo &)>;
using FooterFields = std::function<void(RecFooterInfo &)>;
int receipt_cycle(const Layout &layout, const FooterFields &fields = nullptr);
// The cycle with the footer fields of a journal record (none for a null record).
int receipt_cycle(const TransactionRecord *record, const Layout &layout);
// The cycle with the footer fields of a charge-wallet record (none for a null record).
int receipt_cycle(const ChargeWalletRecord *record, const Layout &layout);
// The printer check in the middle of a receipt (CheckPrinter(1)): 0 ready, 1 not.
int middle_check();

}  // namespace prn
