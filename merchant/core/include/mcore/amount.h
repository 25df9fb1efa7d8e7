/* Amounts: the active amount unit of campaigns, digit grouping, decimal-text arithmetic, currency
 * titles, credit balances and per-account totals.
 *
 * Amount texts are zero-terminated decimal digits in rials, without sign or separator. */
#pragma once

#include <stdint.h>

#include "mcore/textops.h"
#include "mcore/trnrecord.h"

/* ---- amount units (names and titles are UTF-8) ---- */
const char *getCurrencyTextID(unsigned int unit);
const char *getCurrencyText(void);
const char *getCurrencyTitleID(unsigned int unit);
const char *getCurrencyTitle(void);
int getActiveCurrency(void);
/* The low 8 bits are used; above 7 sets 0. Returns 0. */
int setActiveCurrency(int unit);
/* Grouped amount, a blank and the unit name, in a static buffer (main thread only). */
const char *formatActiveCurrencyStr(const char *amount);
const char *formatActiveCurrency(long long amount);
/* Groups by threes from the right; a sign is grouped like a digit. */
void addComma(char *out, const char *in);
const char *fnNumberWithComma(long long value);

/* ---- decimal-text arithmetic ---- */
uint8_t AddDigit(uint8_t a, uint8_t b, uint8_t carry, char *out);
/* a + b, any length; leading zeros of the longer operand stay. out may be a or b. */
void AddAmount(const char *a, const char *b, char *out);
/* a - b, any length, without leading zeros; the empty text when zero or negative. */
void SubAmount(const char *a, const char *b, char *out);
int mSum_Int_StringArray(const SplitItem *items, char *sum, int count);
void FormatAmount(const char *text, char *out);
/* Newly allocated; the caller frees it. No separator in front of the first group. */
char *AddSeperator(const char *text, char sep, int group);
int power(int base, unsigned int exponent);
/* Windows-1256 title of an ISO 4217 numeric code in the terminal language. */
void GetCurrencyTitle(uint16_t code, char *out);
/* Amounts of the 20-character blocks of amount type "41", "43" and "44" (outputs of 13 bytes). */
void CreditBalance(const char *text, char *out41, char *out43, char *out44);

/* ---- per-account totals ---- */
/* Memory only: the sums hold 19 digits, enough for 2,000 amounts of 12 digits. */
typedef struct {
    char account[25];
    char total[20];
    char discount_sum[20];
    char discount_total[20];
    char settle_sum[20];
    uint8_t has_discount;
    uint8_t has_settle_diff;
    int32_t count;
} TotalReportPerAcc;

int commonFn_TrnHasAccount(const TransactionRecord *rec);
/* Adds the record to its account's entry; grows the table by 10 entries when it is full. */
void commonFn_FillPurchaseTotalReportPerAccount(const TransactionRecord *rec, TotalReportPerAcc **table,
                                                int *capacity);
