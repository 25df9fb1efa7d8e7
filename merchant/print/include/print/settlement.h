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

/* ---- the settlement and account printouts ----
 * Each lays its receipt out, checks the printer after the footer and lays it out again once a
 * faulty printer is ready: 0 printed, 255 when the printer stays unready. Texts follow the
 * terminal language. */

/* The settlement detail of _AccountInfo: 13-byte items grouped by settlement cycle, and their
 * total. */
int Rep_PrintShaparakDetail(void);
/* The card statement of _AccountInfo: 20-byte items, each with its own sign. */
int Rep_PrintCardAccountInfo(void);
/* The settlement total of one account, and over several (count entries, at most
 * SETTLEMENT_SUM_MAX read). */
int Rep_PrintShaparakSum_Inquiry(const AccountSumRecord *entry);
int Rep_PrintShaparakSum_Inquiry_MultiAccounts(const AccountSumRecord *entries, int count);
/* The host's sum inquiry: filterType 1 a date-and-time range (fromTime, toTime), any other a date
 * range. At most SETTLEMENT_SUM_MAX entries read. */
int Rep_PrintTransaction_SumInquiry(const AccountSumRecord *entries, int count, int filterType, const char *fromTime,
                                    const char *toTime);
/* The terminal's settlement accounts of g_sGlVars with the active one again at the end. */
int Rep_PrintTermAccountsInfo(void);

/* ---- the statement lists, item by item ---- */

#define STATEMENT_DETAIL_ITEM 13
#define STATEMENT_CARD_ITEM 20

/* Whole items of itemSize bytes inside the smaller of the block's list length and its list. */
int PrnStatementItemCount(const StatementBlock *block, int itemSize);

/* One settlement item: its label "|yy/mm/dd|tttttt", its amount digits without leading zeros
 * ("0" when all are zero; a nibble that is no digit reads as 0) and its cycle character. */
typedef struct SettlementDetailItem {
    char label[24];
    char amount[13];
    char cycle;
} SettlementDetailItem;
void PrnSettlementDetailItem(const unsigned char *item, SettlementDetailItem *out);

/* One card statement item: its compact date and time, and its sign followed by the grouped
 * amount. */
typedef struct CardStatementItem {
    char label[16];
    char value[32];
} CardStatementItem;
void PrnCardStatementItem(const unsigned char *item, CardStatementItem *out);
