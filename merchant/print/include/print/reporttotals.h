/* The totals of a report per category, filled by the report screens while they list the records,
 * and the totals footers of the transaction and journal reports. Main thread only. */
#pragma once

#include <stdint.h>

#define REPORT_TOTAL_TEXT 20 /* decimal texts in memory: 2,000 amounts of 12 digits fit */
#define REPORT_TOTAL_CATEGORIES 15

/* One category's totals (memory only; amounts are decimal digit texts). */
typedef struct CategoryTotalsRecord {
    uint8_t category;                      /* the category index (transaction report) */
    uint8_t spare;
    char total[REPORT_TOTAL_TEXT];         /* sum of the amounts */
    char couponSum[REPORT_TOTAL_TEXT];     /* sum of the parts paid from goods coupons */
    char paidSum[REPORT_TOTAL_TEXT];       /* sum of the paid amounts */
    char discountSum[REPORT_TOTAL_TEXT];   /* sum of amount less payment */
    char settlementSum[REPORT_TOTAL_TEXT]; /* sum of the settled amounts */
    uint8_t hasCoupon;                     /* 1: the coupon sum is meaningful */
    uint8_t hasDiscount;                   /* 1: a record was paid below its amount */
    uint8_t hasSettlement;                 /* 1: a record was settled for another amount */
    uint16_t count;                        /* records of the category */
} CategoryTotalsRecord;
typedef CategoryTotalsRecord TransactionTotals;

/* The journal kind a journal report lists: its processing code and kind byte. */
typedef struct JournalFilter {
    char procCode[7];
    uint8_t kind; /* 11 multi-purpose, 15 MAN card charge, 2 credit purchase, 12 payment segment, 0 */
} JournalFilter;
static_assert(sizeof(JournalFilter) == 8, "the journal filter is 8 bytes");

/* Totals footer of the transaction report: the 15 categories (index = category) in the report's
 * order, each with transactions; then the receipt footer. 0 printed, 255 printer unready. */
int Rep_PrintBill_Footer(const CategoryTotalsRecord *categories);
/* Totals footer of the journal report of one journal kind. */
int Rep_PrintJournal_Footer(const CategoryTotalsRecord *totals, const JournalFilter *filter, int32_t count);
/* The statistics of a shift: 0 card purchases, 1 credit purchases, 2 multi-purpose purchases,
 * 3 MAN card charges (never printed). */
#define SHIFT_TOTALS 4
/* One shift of the shift total report: its number, then its statistics. */
typedef struct ShiftTotalsEntry {
    int32_t shiftNumber;
    CategoryTotalsRecord totals[SHIFT_TOTALS];
} ShiftTotalsEntry;

/* The statistics ending a shift report, then the receipt footer: 0 printed, 255 printer unready. */
int Rep_PrintShift_Footer(const CategoryTotalsRecord *totals);
/* One shift's statistics inside the shift total report (the caller prints the page): 0 printer
 * ready, 255 printer unready. */
int Rep_PrintShift_Total_Content(const ShiftTotalsEntry *entry);

/* Totals footer of the charge-wallet report: categories 1 to 4 (wallet credits, single charges,
 * top-ups, group charges) and the total profit in entry 13; then the receipt footer. */
#define REPORT_WALLET_PROFIT 13
int Rep_PrintBill_Footer_ChargeWallet(const CategoryTotalsRecord *categories);

/* Prints second - first as the credit-purchase sum; 0. */
int Rep_PrintTotal_SubsideAmount(const char *first, const char *second);
