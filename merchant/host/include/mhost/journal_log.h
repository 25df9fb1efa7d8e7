/* Journal writers: append a finished record to the transaction journal (F36V2.DAT, ring of
 * 2,000) or to the charge-wallet journal (F25V2.DAT, ring of 200). */
#pragma once

#include "mcore/trnrecord.h"

#define FN_JOURNAL "F36V2.DAT"
#define FN_CW_JOURNAL "F25V2.DAT"
#define JOURNAL_MAX 2000
#define CW_JOURNAL_MAX 200

/* Stamps "SVER_2" into bytes 0-6 and appends the record. 0 written; -10 the ring cannot be
 * opened; otherwise the ring write's negative result. */
int ISO_CreateLog(TransactionRecord *rec);
int ISO_CreateChargeWalletLog(ChargeWalletRecord *rec);

/* 1 when the transaction journal or the charge-wallet journal (where a sale paid from the
 * wallet is kept) holds a record of the transaction with this trace number (6 digits) and switch
 * reference (compared without blanks and leading zeros, so an absent reference and one of zeros
 * match each other), newest first; 0 when not; -1 when a journal cannot be opened. */
int ISO_LogHolds(const char *trace, const char *rrn);

/* The same by trace number and card number (for a sale without an advice, whose reference is not
 * known): a record of this trace and, when pan is not empty and the record names a card, that
 * card. */
int ISO_LogHoldsSale(const char *trace, const char *pan);
