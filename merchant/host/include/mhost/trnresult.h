/* The transaction result pages: a transaction record shown before each receipt copy. Each page
 * draws its rows and the flow's prompt, then waits: 0 Enter (or the OK tile), 1 ESC (or Cancel),
 * -2 when the time-out (seconds; 0 or less means 30) runs out; any other key restarts it.
 * copy: 1 the customer copy, 0 the merchant copy. The pages write a NUL into the last byte of
 * the terminal-ID, approval, RRN, card-label and settlement-account fields of the record. */
#pragma once

#include "mcore/trnrecord.h"

#ifdef __cplusplus
extern "C" {
#endif

int displayTrnResult(TransactionRecord *rec, int copy, const char *prompt, int timeout);
int displayTrnResult_ChargeManCard(TransactionRecord *rec, int copy, const char *prompt, int timeout);
int displayTrnResult_PaymentService(TransactionRecord *rec, int copy, const char *prompt, int timeout);
int displayTrnResult_SubsidePurchase(TransactionRecord *rec, int copy, const char *prompt, int timeout);

#ifdef __cplusplus
}
#endif
