// The bill flows' shared texts and helpers.
#pragma once

#include <string>

#include "paytext.h"

struct IsoMessage;
#include "mhost/trnmng.h"

namespace pay {

inline const char *kBillPayment() { return tx("پرداخت قبض", "Bill Payment"); }
inline const char *kInvalidBillId() { return tx("شناسه قبض نامعتبر", "Invalid Bill ID"); }
inline const char *kInvalidPayId() { return tx("شناسه پرداخت نامعتبر", "Invalid PaymentID"); }

// An SSP1126 register drives the running operation.
bool ssp1126_running();
// The refusal box (kind 2) under "Error".
void bill_error(const char *text, const char *line2 = nullptr);
// Waits for a key (no time-out): its code.
int bill_key();

// The payment message's shared steps (billpay.cpp).
// "TXN Received Error" under "Error" (kind 1).
void bill_txn_error();
// The PAN (the track's, or a wallet token's, which is then cleared again so that no field 2 goes)
// and the PIN block into _CurrentValue; the PIN is wiped. False without a card or a wallet token.
bool bill_pin_block(char *pin);
// The card kind of the transaction type: 2 a wallet token, 3 an operator token, else 0.
uint8_t bill_card_kind();
// The 0200 "400000" of BillId and PayId: field 4 when amount, field 47 when reference; the PIN
// block is wiped once set.
void bill_build(IsoMessage *req, int origin, int cardKind, bool amount, bool reference);
// Frees the request and the answer, clears DynamicFlag, wipes the card (card_end); 0.
int bill_finish(IsoMessage *req);
// For a wallet token, the PAN from field 2 of the answer.
void bill_wallet_pan_from_answer();
// The journal record into Billinf and the settlement of the approval (mhost/settle.h): SETTLE_KEPT,
// or why the payment cannot stand (the reversal stays).
int bill_settle_approval(IsoMessage *req, const char *logLine);
// The end of an approval not kept: the request journalled as unanswered with the failure notices,
// and the storage message (why SETTLE_STORAGE) or "TXN Received Error".
void bill_not_done(IsoMessage *req, int why);
// Notices, the "Trace Number:" box, the bill receipt and the stored advices; 0 when it printed.
int bill_success_and_receipt();
// The request journalled as unanswered, with the failure notices.
void bill_unanswered(IsoMessage *req);
// The two digits of field 39 as a number; -1 without them.
int bill_code(const std::string &f39);
// Builds the request (bill_build) and exchanges it, the answer in msg1: the engine's result.
int bill_exchange(IsoMessage *req, int origin, int cardKind, bool amount, bool reference, TrnMngOptions *opt);
// The register's code for an exchange without a usable answer: "68" time-out, "98" cancelled, "06".
const char *bill_no_answer_code(const TrnMngOptions &opt);
// An exchange that failed: disconnect, the failure notices, "TXN Received Error", the end.
int bill_engine_failed(IsoMessage *req);
// True (disconnected, notification 3) when the answer's code declines; message gets its text.
bool bill_declined(const std::string &f39, char *message);

}  // namespace pay
