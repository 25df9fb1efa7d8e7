// What the QR purchase and the QR inquiry share: the providers of F26.DAT, the configuration
// bytes they read, the answer's fields, the receipt data of an answer and the register answers.
#pragma once

#include <string.h>

#include <string>

#include "buytext.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "core/records.h"
#include "host/iso8583.h"
#include "mhost/settle.h"
#include "print/qrinfo.h"

namespace qrflow {

using buytext::Text;

inline const Text kQrPurchase{"QR Purchase", "خريد با QR"};
inline const Text kQrInquiry{"QR Inquiry", "استعلام QR"};
inline const Text kTxnError{"TXN Received Error", "خطا در تراکنش"};
inline const Text kGeneralFailure{"General Failure", "خطا در عمليات"};
inline const Text kSending{"Sending", "ارسال اطلاعات"};
inline const Text kReceiving{"Receiving", "دريافت اطلاعات"};
inline const Text kSuccessful{"Successful", "عمليات موفق"};
inline const Text kStorageError{SETTLE_STORAGE_EN, SETTLE_STORAGE_FA};

// The configuration record's bytes.
const uint8_t *cfg();
std::string cfg_text(size_t off, size_t max);

// The providers (F26.DAT as loaded): the array, its count (the first record's), one value of a
// record (0 type, 1 display mode, 4 transaction kind, 6 time-out, 7 capacity).
const WalletRecord *providers();
int provider_count();
int provider_value(const WalletRecord &w, int index);
inline int provider_type(const WalletRecord &w) { return provider_value(w, 0); }
inline int provider_mode(const WalletRecord &w) { return provider_value(w, 1); }
inline int provider_kind(const WalletRecord &w) { return provider_value(w, 4); }
inline int provider_timeout(const WalletRecord &w) { return provider_value(w, 6); }
// The start of the menu entries: the origin cleared (the cashier's flow), then the providers, or
// null after "Invalid QR Config" when there are none (the QR payment switch goes off in memory
// until the next download).
const WalletRecord *entry_providers();

// The field's bytes as text ("" when absent), a field set from a text.
std::string field(const IsoMessage &m, int n);
void set(IsoMessage *m, int n, const std::string &v);
// A text with its leading '0' characters removed.
std::string unpadded(const std::string &s);

// The QR ID of a terminal-made request: terminal ID, STAN without its leading '0's (the STAN the
// next request carries), "20" and YYMMDDhhmm of the clock.
std::string new_qr_id();

// The answer object (msg1) cleared and the fields every QR request and inquiry carries: 2, 3 (by
// the display mode), 4, 11, 12, 13, 25, 32, 41 and the header. The STAN in *stan.
void common_fields(IsoMessage *m, const char *mti, int mode, const std::string &amount, std::string *stan);
// The answer of this MTI within the time-out (80 s when 0) unpacked into msg1: false when none
// came (buf holds kBuffer bytes).
bool receive(unsigned char *buf, int timeout, const char *mti);

// The receipt data of an answer (the fixed bytes are the caller's).
void fill_receipt(QrReceiptInfo &info, const IsoMessage &answer);

// Who started the flow: 0 the cashier, 1 the retail-chain register, 3 the SSP1126 register.
int origin();
// The register protocol (460) and medium (461).
int protocol();
int medium();

// The one-time answer of a register after a result: code and the receipt's texts.
void answer_register(const char *code, const QrReceiptInfo &info);

// The exchange buffer of the QR requests and inquiries.
constexpr int kBuffer = 1400;
// A register started the flow.
inline bool from_register() { return origin() != 0; }
// The cancel of the SSP1126 register's operation (the other registers get their answers).
void cancel_register(int reason);
// The request and the answer object (msg1) freed.
void free_both(IsoMessage *req);
// The paid result's page: "Successful", the amount (field 6's when it differs from field 4's),
// the reference number and "Print Receipt?" under the title.
void result_page(MessagePage &page, const Text &title, const QrReceiptInfo &info);
// The customer's receipt, then, when it printed and the merchant copy is configured (byte 664),
// "Prn Merchant Rcpt?" and on Enter the merchant's copy.
void print_receipts(QrReceiptInfo &info, int kind, int type, char *ref);

// The synchronous menu of the QR flows (time-out argument 40) over the items under the title:
// the chosen index, or frm_menu's negative result.
int menu(const Text &title, OptionItem *items, int count);

// The transaction engine's send or receive notice as the QR flows show it: the line under
// "Message".
void notice_page(MessagePage *page, const Text &line);

// The "Error" box with the line.
void error_box(const Text &line, int type);
void message_box(const Text &line);

}  // namespace qrflow
