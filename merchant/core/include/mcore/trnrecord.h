/* The journal records: the 4,476-byte transaction journal record (F36V2.DAT) and the 1,476-byte
 * charge-wallet journal record (F25V2.DAT), field by field; the offsets the utilities, the
 * migrations and the charge-PIN store use; the former layouts and the reversal record. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/records.h"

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

/* The transaction journal record (F36V2.DAT). Text fields end with a NUL inside their width
 * unless noted; numbers are little-endian byte arrays (core/le.h); nothing has an alignment above
 * 1, so the layout is the same on 32-bit ARM. */
typedef struct TransactionFields {
    RecordHeader hdr;              /*    0 "SVER_2" (writer) */
    char mti[5];                   /*   20 */
    char stan[7];                  /*   25 field 11 */
    char terminalId[9];            /*   32 */
    char approval[7];              /*   41 field 38, trimmed, "0"-padded to 6 */
    char rrn[13];                  /*   48 field 37, trimmed, "0"-padded to 12 */
    char procCode[7];              /*   61 field 3 */
    char amount[13];               /*   68 amount text */
    char f6Amount[13];             /*   81 amount debited (field 6) */
    char settledAmount[13];        /*   94 merchant's field-63 entry, else a copy of 68 */
    char printText[1000];          /*  107 additional print text */
    char field48[1000];            /* 1107 field 48, or "BillId=PayId" */
    char purchaseIdTitleFa[15];    /* 2107 (flow) */
    char purchaseIdTitleEn[15];    /* 2122 (flow) */
    char purchaseId[31];           /* 2137 PublicPurchaseID for "800000" */
    uint8_t dateTime[10];          /* 2168 BCD YY MM DD hh mm ss, then 4 zero bytes */
    char pan[20];                  /* 2178 full PAN (secret; QR: 20 digits without NUL) */
    char cardLabel[20];            /* 2198 field 60 */
    char settleAccount[30];        /* 2218 field 61 */
    char respCode[2];              /* 2248 "00", no NUL */
    uint8_t zero2250[2];           /* 2250 */
    uint8_t dateNumber[4];         /* 2252 LE32 YYMMDD */
    uint8_t chargeIndex[2];        /* 2256 LE16 */
    uint8_t zero2258[2];           /* 2258 */
    uint8_t payServiceIndex[4];    /* 2260 LE32 signed */
    char shiftNumber[4];           /* 2264 decimal; a 4-digit number runs into the next NUL */
    char billType[16];             /* 2268 */
    uint8_t originKind;            /* 2284 origin and kind code */
    uint8_t receiptVariant;        /* 2285 (flow) */
    char subtitle[51];             /* 2286 (flow) */
    char amount05[13];             /* 2337 field 54, amount type "05" */
    char amount41[13];             /* 2350 field 54, amount type "41" (fuel) */
    uint8_t field47[100];          /* 2363 field 47 bytes */
    uint8_t purchaseMids[20][97];  /* 2463 merchant-ID entries, text at byte 20 of each */
    uint8_t zero4403;              /* 4403 */
    uint8_t purchaseCount[4];      /* 4404 LE32 */
    uint8_t purchaseIdKind[4];     /* 4408 LE32 signed: -2, -5, -6, -7 or 0 */
    uint8_t payGroupId[4];         /* 4412 LE32 */
    uint8_t payServiceId[4];       /* 4416 LE32 */
    uint8_t payServiceType;        /* 4420 */
    uint8_t zero4421[3];           /* 4421 */
    uint8_t purchaseFlow[4];       /* 4424 LE32 (flow) */
    uint8_t payServiceFlag;        /* 4428 builder flag; only 1 marks a payment service */
    char amountBeforeSubsidy[13];  /* 4429 (flow) */
    char subsidyAmount[13];        /* 4442 (flow) */
    char subsidyRef[21];           /* 4455 (flow) */
} TransactionFields;

#define TRN_MID_ENTRY_SIZE 97
#define TRN_MID_ENTRIES 20
#define TRN_MID_TEXT 20 /* the text inside an entry */

/* The record as bytes (raw) and by field (f): the same 4,476 bytes. */
typedef union TransactionRecord {
    unsigned char raw[TRN_RECORD_SIZE];
    TransactionFields f;
} TransactionRecord;
static_assert(sizeof(TransactionRecord) == TRN_RECORD_SIZE, "TransactionRecord is 4,476 bytes");
static_assert(sizeof(TransactionFields) == TRN_RECORD_SIZE, "TransactionFields is 4,476 bytes");
static_assert(alignof(TransactionRecord) == 1, "journal records are byte arrays");

#define TRN_AT(m, o) static_assert(offsetof(TransactionFields, m) == (o), #m " at " #o)
TRN_AT(mti, 20); TRN_AT(stan, 25); TRN_AT(terminalId, 32); TRN_AT(approval, 41);
TRN_AT(rrn, 48); TRN_AT(procCode, 61); TRN_AT(amount, 68); TRN_AT(f6Amount, 81);
TRN_AT(settledAmount, 94); TRN_AT(printText, 107); TRN_AT(field48, 1107);
TRN_AT(purchaseIdTitleFa, 2107); TRN_AT(purchaseIdTitleEn, 2122); TRN_AT(purchaseId, 2137);
TRN_AT(dateTime, 2168); TRN_AT(pan, 2178); TRN_AT(cardLabel, 2198); TRN_AT(settleAccount, 2218);
TRN_AT(respCode, 2248); TRN_AT(zero2250, 2250); TRN_AT(dateNumber, 2252);
TRN_AT(chargeIndex, 2256); TRN_AT(zero2258, 2258); TRN_AT(payServiceIndex, 2260);
TRN_AT(shiftNumber, 2264); TRN_AT(billType, 2268); TRN_AT(originKind, 2284);
TRN_AT(receiptVariant, 2285); TRN_AT(subtitle, 2286); TRN_AT(amount05, 2337);
TRN_AT(amount41, 2350); TRN_AT(field47, 2363); TRN_AT(purchaseMids, 2463); TRN_AT(zero4403, 4403);
TRN_AT(purchaseCount, 4404); TRN_AT(purchaseIdKind, 4408); TRN_AT(payGroupId, 4412);
TRN_AT(payServiceId, 4416); TRN_AT(payServiceType, 4420); TRN_AT(zero4421, 4421);
TRN_AT(purchaseFlow, 4424); TRN_AT(payServiceFlag, 4428); TRN_AT(amountBeforeSubsidy, 4429);
TRN_AT(subsidyAmount, 4442); TRN_AT(subsidyRef, 4455);
TRN_AT(stan, TRN_OFF_STAN); TRN_AT(rrn, TRN_OFF_REFERENCE); TRN_AT(printText, TRN_OFF_RECEIPT_TEXT);
TRN_AT(dateNumber, TRN_OFF_DATE_NUMBER); TRN_AT(procCode, TRN_OFF_PROC_CODE);
TRN_AT(amount, TRN_OFF_AMOUNT); TRN_AT(f6Amount, TRN_OFF_DISCOUNT_AMOUNT);
TRN_AT(settledAmount, TRN_OFF_SETTLE_AMOUNT); TRN_AT(pan, TRN_OFF_PAN);
TRN_AT(settleAccount, TRN_OFF_ACCOUNT); TRN_AT(receiptVariant, TRN_OFF_PURCHASE_KIND);
TRN_AT(payServiceFlag, TRN_OFF_PAYMENT_SERVICE);
#undef TRN_AT

/* The charge-wallet journal record (F25V2.DAT). */
#define CW_RECORD_SIZE 1476
#define CW_OFF_STAN 26
#define CW_OFF_REFERENCE 49
#define CW_OFF_RECEIPT_TEXT 157 /* 450 */
#define CW_LEN_RECEIPT_TEXT 450
#define CW_OFF_DATE_NUMBER 1420

typedef struct ChargeWalletFields {
    RecordHeader hdr;            /*    0 "SVER_2" (writer) */
    uint8_t zero20;              /*   20 */
    char mti[5];                 /*   21 */
    char stan[7];                /*   26 */
    char terminalId[9];          /*   33 */
    char approval[7];            /*   42 */
    char rrn[13];                /*   49 */
    char procCode[7];            /*   62 */
    char amount[13];             /*   69 field 4, or the charge service's amount */
    char f6Amount[13];           /*   82 */
    uint8_t dateTime[10];        /*   95 BCD, then 4 zero bytes */
    uint8_t field47[20];         /*  105 */
    uint8_t zero125[30];         /*  125 */
    char respCode[2];            /*  155 "00", no NUL */
    char printText[450];         /*  157 */
    char field48[800];           /*  607 */
    uint8_t zero1407;            /* 1407 */
    uint8_t chargeIndex[2];      /* 1408 LE16 */
    uint8_t zero1410[2];         /* 1410 */
    uint8_t payServiceIndex[4];  /* 1412 LE32 signed */
    uint8_t zero1416[4];         /* 1416 */
    uint8_t dateNumber[4];       /* 1420 LE32 YYMMDD */
    uint8_t reportCategory;      /* 1424 0 as written */
    uint8_t zero1425[3];         /* 1425 */
    uint8_t footerFlag[4];       /* 1428 0 */
    uint8_t purchaseCount[4];    /* 1432 LE32 */
    char pan[20];                /* 1436 "850000", "860000" only (secret) */
    char cardLabel[20];          /* 1456 field 60, "850000", "860000" only */
} ChargeWalletFields;

typedef union ChargeWalletRecord {
    unsigned char raw[CW_RECORD_SIZE];
    ChargeWalletFields f;
} ChargeWalletRecord;
static_assert(sizeof(ChargeWalletRecord) == CW_RECORD_SIZE, "ChargeWalletRecord is 1,476 bytes");
static_assert(sizeof(ChargeWalletFields) == CW_RECORD_SIZE, "ChargeWalletFields is 1,476 bytes");

#define CW_AT(m, o) static_assert(offsetof(ChargeWalletFields, m) == (o), #m " at " #o)
CW_AT(zero20, 20); CW_AT(mti, 21); CW_AT(stan, 26); CW_AT(terminalId, 33); CW_AT(approval, 42);
CW_AT(rrn, 49); CW_AT(procCode, 62); CW_AT(amount, 69); CW_AT(f6Amount, 82); CW_AT(dateTime, 95);
CW_AT(field47, 105); CW_AT(zero125, 125); CW_AT(respCode, 155); CW_AT(printText, 157);
CW_AT(field48, 607); CW_AT(zero1407, 1407); CW_AT(chargeIndex, 1408); CW_AT(zero1410, 1410);
CW_AT(payServiceIndex, 1412); CW_AT(zero1416, 1416); CW_AT(dateNumber, 1420);
CW_AT(reportCategory, 1424); CW_AT(zero1425, 1425); CW_AT(footerFlag, 1428);
CW_AT(purchaseCount, 1432); CW_AT(pan, 1436); CW_AT(cardLabel, 1456);
CW_AT(stan, CW_OFF_STAN); CW_AT(rrn, CW_OFF_REFERENCE); CW_AT(printText, CW_OFF_RECEIPT_TEXT);
CW_AT(dateNumber, CW_OFF_DATE_NUMBER);
#undef CW_AT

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
