/* The fields of the 4,476-byte transaction journal record (F36V2.DAT) that the per-account totals
 * read. The record itself belongs to the journal code; until it exists here its fields are read
 * through these offsets. */
#pragma once

#include <stddef.h>

#define TRN_RECORD_SIZE 4476

#define TRN_OFF_PROC_CODE 61         /* 7: processing code, 6 digits */
#define TRN_OFF_AMOUNT 68            /* 13: transaction amount text */
#define TRN_OFF_DISCOUNT_AMOUNT 81   /* 13: amount after discount */
#define TRN_OFF_SETTLE_AMOUNT 94     /* 13: settlement amount */
#define TRN_OFF_PAN 2178             /* 20: card number text */
#define TRN_OFF_ACCOUNT 2218         /* 30: settlement account text */
#define TRN_OFF_PURCHASE_KIND 2285   /* 1: 0 ordinary purchase, 2 credit purchase, ... */
#define TRN_OFF_PAYMENT_SERVICE 4428 /* 1: 1 for payment-service transactions */

#define TRN_LEN_PROC_CODE 7
#define TRN_LEN_AMOUNT 13
#define TRN_LEN_PAN 20
#define TRN_LEN_ACCOUNT 30

/* The journal record as raw bytes; its full layout comes with the journal code. */
typedef struct {
    unsigned char raw[TRN_RECORD_SIZE];
} TransactionRecord;
static_assert(sizeof(TransactionRecord) == TRN_RECORD_SIZE, "TransactionRecord is 4,476 bytes");
