/* The records the settlement inquiries hand to their receipts: the per-account totals of the
 * settlement total and the sum inquiry, and the statement block of the settlement detail (shared
 * with the card statement). Stored byte for byte in memory (no pointers). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The totals of one account, filled from one part of the answer. Texts are NUL-terminated;
 * amounts are decimal digit texts without leading zeros. */
typedef struct SettlementSumEntry {
    char totalAmount[13];   /* 0 */
    char paidAmount[13];    /* 13 */
    char subsidyAmount[13]; /* 26: the sum inquiry's subsidy (goods-basket) credit */
    char pad39;
    int32_t count;          /* 40 transactions */
    int32_t kind;           /* 44 0 purchase / settlement, 1 subsidy, 2 payment service */
    char iban[40];          /* 48 */
    char name[40];          /* 88 */
    char accountNumber[25]; /* 128 */
    char inquiryDate[11];   /* 153 today, YYYY/MM/DD */
    char fromDate[11];      /* 164 */
    char toDate[13];        /* 175 */
} SettlementSumEntry;
typedef SettlementSumEntry AccountSumRecord;
static_assert(sizeof(SettlementSumEntry) == 188, "SettlementSumEntry is 188 bytes");
static_assert(offsetof(SettlementSumEntry, count) == 40 && offsetof(SettlementSumEntry, kind) == 44 &&
                  offsetof(SettlementSumEntry, iban) == 48 && offsetof(SettlementSumEntry, name) == 88 &&
                  offsetof(SettlementSumEntry, accountNumber) == 128 &&
                  offsetof(SettlementSumEntry, inquiryDate) == 153 && offsetof(SettlementSumEntry, fromDate) == 164 &&
                  offsetof(SettlementSumEntry, toDate) == 175,
              "SettlementSumEntry field offsets");

/* Most entries an answer fills. */
#define SETTLEMENT_SUM_MAX 10

/* The statement block: the answer's list (field 59) and what the receipt prints around it. */
typedef struct StatementBlock {
    unsigned char list[1000]; /* 0: whole entries of field 59 */
    char accountNumber[40];   /* 1000 */
    char cardNumber[40];      /* 1040 */
    unsigned char answerTime[7]; /* 1080: BCD YY MM DD hh mm ss, then 0 */
    char reportDate[37];      /* 1087: the settlement date as entered */
    int32_t listLength;       /* 1124 bytes of list */
} StatementBlock;
static_assert(sizeof(StatementBlock) == 1128, "StatementBlock is 1,128 bytes");
static_assert(offsetof(StatementBlock, accountNumber) == 1000 && offsetof(StatementBlock, cardNumber) == 1040 &&
                  offsetof(StatementBlock, answerTime) == 1080 && offsetof(StatementBlock, reportDate) == 1087 &&
                  offsetof(StatementBlock, listLength) == 1124,
              "StatementBlock field offsets");

/* The block of the last settlement detail or card statement. */
extern StatementBlock _AccountInfo;
