/* The fields of the journal records that the utilities, the migrations and the charge-PIN store
 * read or write: the 4,476-byte transaction journal record (F36V2.DAT), the 1,476-byte
 * charge-wallet journal record (F25V2.DAT), their former layouts and the reversal record. The
 * records themselves belong to the journal code; until they exist here their fields are read
 * through these offsets. */
#pragma once

#include <stddef.h>

#define TRN_RECORD_SIZE 4476

#define TRN_OFF_STAN 25              /* 7: trace number text */
#define TRN_OFF_REFERENCE 48         /* 13: reference (RRN) text */
#define TRN_OFF_RECEIPT_TEXT 107     /* 1000: additional print text */
#define TRN_LEN_RECEIPT_TEXT 1000
#define TRN_OFF_DATE_NUMBER 2252     /* 4: LE32 YYMMDD */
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

/* The charge-wallet journal record. */
#define CW_RECORD_SIZE 1476
#define CW_OFF_STAN 26
#define CW_OFF_REFERENCE 49
#define CW_OFF_RECEIPT_TEXT 157 /* 450 */
#define CW_LEN_RECEIPT_TEXT 450
#define CW_OFF_DATE_NUMBER 1420

typedef struct {
    unsigned char raw[CW_RECORD_SIZE];
} ChargeWalletRecord;
static_assert(sizeof(ChargeWalletRecord) == CW_RECORD_SIZE, "ChargeWalletRecord is 1,476 bytes");

/* The pending-reversal record (F33V2.DAT, F34V2.DAT); byte 20 is 'B' while it holds a list slot. */
#define REV_RECORD_SIZE 1272
#define REV_OFF_SLOT_FLAG 20

typedef struct {
    unsigned char raw[REV_RECORD_SIZE];
} ReversalRecord;
static_assert(sizeof(ReversalRecord) == REV_RECORD_SIZE, "ReversalRecord is 1,272 bytes");

/* Record sizes of the former layouts, read once by the start-up migrations. */
#define OLD_TRN_RECORD_SIZE 4428     /* F36.DAT */
#define OLD_CW_RECORD_SIZE 1472      /* F25.DAT */
#define OLD_PAYSERVICE_SIZE 76       /* F9.DAT */
#define OLD_REV_RECORD_SIZE 1266     /* F33.DAT, F34.DAT */

typedef struct {
    unsigned char raw[OLD_TRN_RECORD_SIZE];
} OldTransactionRecord;
typedef struct {
    unsigned char raw[OLD_CW_RECORD_SIZE];
} OldChargeWalletRecord;
typedef struct {
    unsigned char raw[OLD_PAYSERVICE_SIZE];
} OldPaymentServiceRecord;
typedef struct {
    unsigned char raw[OLD_REV_RECORD_SIZE];
} OldReversalRecord;
static_assert(sizeof(OldTransactionRecord) == 4428, "old journal record is 4,428 bytes");
static_assert(sizeof(OldChargeWalletRecord) == 1472, "old charge-wallet record is 1,472 bytes");
static_assert(sizeof(OldPaymentServiceRecord) == 76, "old payment-service record is 76 bytes");
static_assert(sizeof(OldReversalRecord) == 1266, "old reversal record is 1,266 bytes");
