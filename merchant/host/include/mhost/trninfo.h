/* Builders of the journal records: they fill a TransactionRecord or a ChargeWalletRecord from a
 * host answer or request and from the data of the transaction being entered. Each clears the
 * whole record first. A field the message lacks gives an empty text (an amount "0"); every copy
 * is cut to the width of its record field, and text fields keep a NUL inside their width. */
#pragma once

#include "mcore/trnrecord.h"

struct IsoMessage;

#ifdef __cplusplus
extern "C" {
#endif

/* From an unpacked answer. flag (stored at 4428): 1 payment-service flows, 2 a dynamic payment
 * service outside the bill-service group, 0 others. */
void ISO_CreateTransInf(int flag, const struct IsoMessage *msg, TransactionRecord *rec);
/* From the request, when no usable answer came back. Returns 0 (callers ignore it). */
int ISO_CreateTransReqInf(const struct IsoMessage *req, TransactionRecord *rec);
void ISO_CreateChargeWalletTransInf(const struct IsoMessage *msg, ChargeWalletRecord *rec);
void ISO_CreateTransReqInf_WalletCharge(const struct IsoMessage *req, ChargeWalletRecord *rec);

#ifdef __cplusplus
}
#endif
