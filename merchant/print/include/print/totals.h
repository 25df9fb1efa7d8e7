/* Totals of a report over journal records: one block per kind of transaction. Held in memory
 * only; the sums are decimal digit texts wide enough for 2,000 amounts of 12 digits. */
#pragma once

#include <stdint.h>

#define TOTALS_SUM_SIZE 20

typedef struct CategoryTotalsRecord {
    uint8_t category;                   /* kind of transaction (not used by every report) */
    uint8_t unused1;
    char total[TOTALS_SUM_SIZE];        /* sum of the amounts */
    char subsidy[TOTALS_SUM_SIZE];      /* sum of the subsidy amounts of credit purchases */
    char paid[TOTALS_SUM_SIZE];         /* sum of the paid amounts */
    char discount[TOTALS_SUM_SIZE];     /* sum of amount less paid (less subsidy) */
    char settlement[TOTALS_SUM_SIZE];   /* sum of the settlement amounts */
    uint8_t subsidyFlag;
    uint8_t discountFlag;
    uint8_t settlementFlag;
    uint16_t count;
} CategoryTotalsRecord;

typedef CategoryTotalsRecord TransactionTotals;

/* One shift of the shift total report: its number and its four category blocks (credit
 * purchases 1, multi-purpose 2, sub-type 15 3, the others 0). */
typedef struct ShiftTotalsSlot {
    int32_t shiftNumber;
    CategoryTotalsRecord blocks[4];
} ShiftTotalsSlot;
