/* The card purchase being entered: the record the flows fill before the request, the purchase
 * kind, and the purchase-id texts the request builders and the journal read. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/records.h"

/* The transaction being entered (1,108 bytes), cleared at each purchase's entry. Integers are
 * little-endian byte arrays (core/le.h). */
typedef struct TransactionInput {
    uint8_t pinBlock[8];       /*    0 enciphered PIN block */
    uint8_t unused8[16];       /*    8 */
    char amount[13];           /*   24 amount digits as entered, at most 12 */
    uint8_t unused37[6];       /*   37 */
    char flowText[1000];       /*   43 the purchase type's title, or another text of the flow */
    char paramLabel[17];       /* 1043 label of the purchase type's parameter */
    char paramValue[17];       /* 1060 the parameter value entered */
    uint8_t unused1077[3];     /* 1077 */
    uint8_t itemIndex[4];      /* 1080 LE32 item or charge-service index */
    uint8_t itemCount[4];      /* 1084 LE32 number of items (charge PINs) */
    uint8_t purchaseCount[4];  /* 1088 LE32 multi-purchase count */
    char walletBalance[16];    /* 1092 wallet balance digits of the charge-wallet purchase */
} TransactionInput;
static_assert(sizeof(TransactionInput) == 1108, "TransactionInput is 1,108 bytes");
static_assert(offsetof(TransactionInput, pinBlock) == 0 && offsetof(TransactionInput, amount) == 24 &&
                  offsetof(TransactionInput, flowText) == 43 && offsetof(TransactionInput, paramLabel) == 1043 &&
                  offsetof(TransactionInput, paramValue) == 1060 && offsetof(TransactionInput, itemIndex) == 1080 &&
                  offsetof(TransactionInput, itemCount) == 1084 &&
                  offsetof(TransactionInput, purchaseCount) == 1088 &&
                  offsetof(TransactionInput, walletBalance) == 1092,
              "TransactionInput offsets");

#ifdef __cplusplus
extern "C" {
#endif

extern TransactionInput _CurrentValue;
/* The purchase kind of the flow in progress: 0..29 a buy type, -1 plain, -2 with a purchase id,
 * -5/-6/-7 register purchases with ids, -8 multi purchase, -10 charge wallet, -12 card charge. */
extern int BuyTypeID;
/* The selected purchase-ID text and its merchant-ID list (text at byte 20 of each entry). */
extern char PublicPurchaseID[31];
extern unsigned char PublicPurchaseMID[20][97];
extern int PurchaseMIDCount;
/* The buy list (F30.DAT, at most 9 records; a block of 9 loaded at start-up, null before) and the
 * number of records read. */
extern BuyListRecord *BuyListValues;
extern int BuyListItemCount;

/* The reference data of the last balance inquiry, for its receipt (88 bytes). */
typedef struct BalanceReceiptInfo {
    uint8_t unused0[13]; /*  0 */
    char rrn[13];        /* 13 field 37 */
    char approval[7];    /* 26 field 38, printed as the trace number */
    char stan[7];        /* 33 field 11 */
    uint8_t dateTime[6]; /* 40 BCD YYMMDDhhmmss */
    uint8_t zero46;      /* 46 */
    uint8_t unused47[4]; /* 47 */
    char buyType[17];    /* 51 the buy type's name; empty for a plain inquiry */
    char bankText[20];   /* 68 field 60, zeros when absent */
} BalanceReceiptInfo;
extern BalanceReceiptInfo _TransTemp;
/* The balance and the amount available for withdrawal of the last answer, digit texts (empty
 * when absent). */
extern char RemainingAmount[20];
extern char AvailableBalance[20];

#ifdef __cplusplus
}
#endif
static_assert(sizeof(BalanceReceiptInfo) == 88 && offsetof(BalanceReceiptInfo, rrn) == 13 &&
                  offsetof(BalanceReceiptInfo, approval) == 26 && offsetof(BalanceReceiptInfo, stan) == 33 &&
                  offsetof(BalanceReceiptInfo, dateTime) == 40 && offsetof(BalanceReceiptInfo, buyType) == 51 &&
                  offsetof(BalanceReceiptInfo, bankText) == 68,
              "BalanceReceiptInfo is 88 bytes");
