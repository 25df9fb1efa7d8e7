// Amount units, grouping, decimal-text arithmetic, credit balances and per-account totals.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mcore/amount.h"
#include "mcore/calendar.h"
#include "mhost/isoamount.h"

namespace {

// Checks amount formatting, decimal-text arithmetic, balance parsing and per-account totals,
// mostly by running rows of inputs against expected texts. The active currency unit and the
// terminal language are process-wide, so tests that change them put them back to 0 for the tests
// that follow. Record builds journal entries directly in their raw bytes, which lets the account
// tests run without a journal.
const std::string kRial = "\u0631\u064a\u0627\u0644";
const std::string kDollar = "\u062f\u0644\u0627\u0631";

struct UnitGuard {
    // Restoring in the destructor also covers a test that returns early.
    ~UnitGuard() { setActiveCurrency(0); }
};

TEST(AmountUnits, TableAndActiveUnit) {
    UnitGuard g;
    EXPECT_EQ(getCurrencyTextID(0), kRial);
    EXPECT_EQ(getCurrencyTextID(3), std::string("\u0628\u064a\u062a \u06a9\u0648\u064a\u0646"));
    // Code 8 gets the same text as unit 0, just as title code 99 below matches code 4.
    EXPECT_EQ(getCurrencyTextID(8), kRial);
    EXPECT_EQ(getCurrencyTitleID(3), std::string("\u0645\u0628\u0644\u063a"));
    EXPECT_EQ(getCurrencyTitleID(4), std::string("\u0645\u0642\u062f\u0627\u0631"));
    EXPECT_EQ(getCurrencyTitleID(99), std::string("\u0645\u0642\u062f\u0627\u0631"));
    setActiveCurrency(5);
    EXPECT_EQ(getActiveCurrency(), 5);
    EXPECT_EQ(getCurrencyText(), std::string("\u06a9\u0648\u067e\u0646"));
    // An unsupported unit selects unit 0 rather than keeping the earlier choice of 5.
    EXPECT_EQ(setActiveCurrency(9), 0);
    EXPECT_EQ(getActiveCurrency(), 0);
    setActiveCurrency(0x102);  // the low 8 bits count
    EXPECT_EQ(getActiveCurrency(), 2);
}

TEST(AmountUnits, Grouping) {
    // addComma counts a minus sign as one more character, so "-123456" gets a comma right after
    // the sign. fnNumberWithComma keeps the sign apart.
    struct Row {
        const char *in, *want;
    } rows[] = {{"1234567", "1,234,567"}, {"123456", "123,456"}, {"1234", "1,234"}, {"123", "123"},
                {"-123456", "-,123,456"}, {"", ""}};
    for (const auto &r : rows) {
        char out[32];
        addComma(out, r.in);
        EXPECT_STREQ(out, r.want) << r.in;
    }
    EXPECT_STREQ(fnNumberWithComma(-1234567890123LL), "-1,234,567,890,123");
    // The smallest 64-bit value has no positive counterpart, so a plain negation before formatting
    // would overflow.
    EXPECT_STREQ(fnNumberWithComma(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(AmountUnits, FormatInTheActiveUnit) {
    UnitGuard g;
    // Unit 1 has two decimal places, so "5" means 0.05 and short amounts are padded. Unit 0 has
    // none. Leading zeros vanish in both, yet one zero stays before the point or as the whole
    // amount.
    struct Row {
        int unit;
        const char *in;
        std::string want;
    } rows[] = {
        {1, "000150", "1.50 " + kDollar}, {1, "5", "0.05 " + kDollar}, {1, "0", "0.00 " + kDollar},
        {1, "", "0.00 " + kDollar},       {1, "123456789", "1,234,567.89 " + kDollar},
        {1, "42", "0.42 " + kDollar},     {0, "0001234", "1,234 " + kRial}, {0, "000", "0 " + kRial},
    };
    for (const auto &r : rows) {
        setActiveCurrency(r.unit);
        EXPECT_EQ(formatActiveCurrencyStr(r.in), r.want) << r.in;
    }
    setActiveCurrency(0);
    EXPECT_EQ(formatActiveCurrency(1500000), "1,500,000 " + kRial);
    // An over-long amount text is cut, never written past the static buffer.
    std::string huge(200, '9');
    EXPECT_LT(strlen(formatActiveCurrencyStr(huge.c_str())), 64u);
}

TEST(DecimalAmounts, AddAndSubtract) {
    // The sum keeps the leading zeros of its operand, and two empty texts give an empty sum. The
    // last row is far beyond 64 bits, so it passes only with digit-by-digit addition.
    struct Row {
        const char *a, *b, *sum;
    } adds[] = {{"999", "1", "1000"}, {"500", "", "500"}, {"000123", "5", "000128"}, {"", "", ""},
                {"99999999999999999999999999999999999999", "1", "100000000000000000000000000000000000000"}};
    for (const auto &r : adds) {
        char out[64];
        AddAmount(r.a, r.b, out);
        EXPECT_STREQ(out, r.sum) << r.a << "+" << r.b;
    }
    char a[16] = "999";
    AddAmount(a, "1", a);  // into an operand buffer
    EXPECT_STREQ(a, "1000");
    // A difference of zero or below gives an empty text, and leading zeros are dropped, unlike in
    // a sum. The 3000000000 row lies above the signed 32-bit range.
    struct Sub {
        const char *a, *b, *diff;
    } subs[] = {{"1000", "250", "750"},          {"250", "250", ""},           {"250", "1000", ""},
                {"3000000000", "1", "2999999999"}, {"5000000000", "0", "5000000000"},
                {"100000000000000000000", "1", "99999999999999999999"}, {"000100", "099", "1"}};
    for (const auto &r : subs) {
        char out[64];
        SubAmount(r.a, r.b, out);
        EXPECT_STREQ(out, r.diff) << r.a << "-" << r.b;
    }
    char digit;
    // 7 + 8 plus the carry of 1 is 16: the digit written is '6' and the new carry is returned.
    EXPECT_EQ(AddDigit(7, 8, 1, &digit), 1);
    EXPECT_EQ(digit, '6');
}

TEST(DecimalAmounts, FormattingAndSums) {
    struct Row {
        const char *in, *want;
    } rows[] = {{"1000", "1,000"}, {"999", "999"}, {"", ""}, {"1234567", "1,234,567"}, {"12", "12"}};
    for (const auto &r : rows) {
        char out[32];
        FormatAmount(r.in, out);
        EXPECT_STREQ(out, r.want) << r.in;
    }
    // The group length counts from the right: "1234" in groups of two becomes "12-34".
    struct Sep {
        const char *in;
        char sep;
        int g;
        const char *want;
    } seps[] = {{"123456", ',', 3, "123,456"}, {"1234567", '.', 3, "1.234.567"}, {"12", ',', 3, "12"},
                {"1234", '-', 2, "12-34"}};
    for (const auto &r : seps) {
        char *out = AddSeperator(r.in, r.sep, r.g);
        // An assertion that ends the test is needed here, since the lines below use the pointer.
        // The returned text belongs to the caller, who frees it.
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, r.want) << r.in;
        free(out);
    }
    EXPECT_EQ(power(2, 10), 1024);
    EXPECT_EQ(power(7, 0), 1);
    SplitItem items[3] = {};
    // The empty middle piece counts as an item and adds nothing to the sum: 100 + 0 + 250 is 350.
    EXPECT_EQ(Str_Split(items, "100;;250", ';'), 3);
    char sum[32] = "0";
    EXPECT_EQ(mSum_Int_StringArray(items, sum, 3), 350);
    EXPECT_STREQ(sum, "350");
}

TEST(DecimalAmounts, CurrencyTitles) {
    // Each code is tried in both languages. Code 0 gets the same titles as 364.
    struct Row {
        uint16_t code;
        const char *fa, *en;
    } rows[] = {{840, "\xCF\xE1\xC7\xD1", "Dollar"}, {978, "\xED\xE6\xD1\xE6", "Euro"},
                {368, "\xCF\xED\xE4\xC7\xD1", "Dinar"}, {364, "\xD1\xED\xC7\xE1", "IRR"}, {0, "\xD1\xED\xC7\xE1", "IRR"}};
    for (const auto &r : rows) {
        char out[16];
        _TerminalLanguage = 0;
        GetCurrencyTitle(r.code, out);
        EXPECT_STREQ(out, r.fa) << r.code;
        _TerminalLanguage = 1;
        GetCurrencyTitle(r.code, out);
        EXPECT_STREQ(out, r.en) << r.code;
    }
    _TerminalLanguage = 0;
}

// Builds a 20-character block: two leading characters, a two-character type, four fixed characters
// and a 12-digit amount.
std::string block(const char *type, const char *amount) { return std::string("10") + type + "364C" + amount; }

TEST(DecimalAmounts, CreditBalanceBlocks) {
    // The starting text reveals whether an output was written at all. Thirteen bytes hold a
    // 12-digit amount and its terminator.
    char o41[13] = "untouched", o43[13] = "untouched", o44[13] = "untouched";
    std::string text = block("41", "000000012345") + block("44", "000000000000");
    CreditBalance(text.c_str(), o41, o43, o44);
    EXPECT_STREQ(o41, "12345");
    EXPECT_STREQ(o43, "untouched");
    // An amount of zeros becomes "0", which keeps it distinct from the empty text given for an
    // unusable amount.
    EXPECT_STREQ(o44, "0");
    // The space inside the first amount makes it unusable, so o43 becomes empty. The type 02 block
    // goes to none of the outputs, and reading carries on to the 41 block after it.
    text = block("43", "0000 0012345") + block("02", "000000000099") + block("41", "000000000007");
    CreditBalance(text.c_str(), o41, o43, o44);
    EXPECT_STREQ(o43, "");
    EXPECT_STREQ(o41, "7");
    // A last block cut short by the end of the text: no amount, and nothing read past the text.
    text = block("41", "000000000001").substr(0, 12);
    strcpy(o41, "x");
    CreditBalance(text.c_str(), o41, o43, o44);
    EXPECT_STREQ(o41, "");
    strcpy(o41, "x");
    // Three characters end before the type is complete, so no output is chosen and "x" stays.
    CreditBalance("104", o41, o43, o44);
    EXPECT_STREQ(o41, "x");
    char out[16];
    ISO_GetAmount("000120", 6, out);
    EXPECT_STREQ(out, "120");
    ISO_GetAmount("0000", 4, out);
    EXPECT_STREQ(out, "0");
    ISO_GetAmount("", 0, out);
    EXPECT_STREQ(out, "0");
}

// A journal record with the fields the totals read.
struct Record {
    // Zeroing the record first leaves the fields not set below empty.
    TransactionRecord r{};
    Record(const char *pc, const char *pan, const char *account, uint8_t kind, const char *amount,
           const char *discount = nullptr, const char *settle = nullptr, uint8_t payment_service = 0) {
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_PROC_CODE), pc);
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_PAN), pan);
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_ACCOUNT), account);
        r.raw[TRN_OFF_PURCHASE_KIND] = kind;
        r.raw[TRN_OFF_PAYMENT_SERVICE] = payment_service;
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_AMOUNT), amount);
        // Without explicit values the discount and settlement amounts equal the amount, so the
        // record shows no difference in either.
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_DISCOUNT_AMOUNT), discount ? discount : amount);
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_SETTLE_AMOUNT), settle ? settle : amount);
    }
};

TEST(AccountTotals, WhichRecordsCount) {
    // Whether a record counts depends on several fields together: kind 2 is refused for code
    // 000000 but accepted for 600000, where kind 0 is refused instead. The 280000 rows need an
    // account but no card number.
    struct Row {
        Record rec;
        int want;
    } rows[] = {
        {Record("000000", "6037991234567890", "IR01", 0, "1000"), 1},
        {Record("000000", "6037996534567890", "IR01", 0, "1000"), 0},  // "65" at characters 7 and 8
        {Record("000000", "603799", "IR01", 0, "1000"), 0},           // PAN too short
        {Record("000000", "6037991234567890", "IR01", 2, "1000"), 0},
        {Record("600000", "6037991234567890", "IR01", 2, "1000"), 1},
        {Record("500000", "6037991234567890", "IR01", 2, "1000", nullptr, nullptr, 1), 1},
        {Record("600000", "6037991234567890", "IR01", 0, "1000"), 0},
        {Record("280000", "", "IR01", 9, "1000"), 1},
        {Record("280000", "", "", 9, "1000"), 0},  // no account
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        EXPECT_EQ(commonFn_TrnHasAccount(&rows[i].rec.r), rows[i].want) << "row " << i;
}

TEST(AccountTotals, TableGrowsWithoutLosingSums) {
    int cap = 10;
    // The table starts zeroed because an empty account name marks an unused entry, as the check on
    // entry 21 below relies on.
    auto *table = static_cast<TotalReportPerAcc *>(calloc(static_cast<size_t>(cap), sizeof(TotalReportPerAcc)));
    for (int k = 0; k < 21; ++k) {
        std::string acc = "ACC" + std::to_string(k);
        Record a("000000", "6037991234567890", acc.c_str(), 0, "1000", "900", "1000");
        // The table and its capacity are passed by address because growth can replace both.
        commonFn_FillPurchaseTotalReportPerAccount(&a.r, &table, &cap);
        Record b("000000", "6037991234567890", acc.c_str(), 0, "3000000000", "3000000000", "2999999999");
        commonFn_FillPurchaseTotalReportPerAccount(&b.r, &table, &cap);
    }
    // Twenty-one accounts outgrow the ten starting entries.
    EXPECT_EQ(cap, 30);
    for (int k = 0; k < 21; ++k) {
        const TotalReportPerAcc &e = table[k];
        EXPECT_EQ(std::string(e.account), "ACC" + std::to_string(k));
        // Each account received 1000 and 3000000000. The discount sum is 900 + 3000000000, leaving
        // a difference of 100, and the settlement sum is 1000 + 2999999999, one less than the
        // total.
        EXPECT_STREQ(e.total, "3000001000");
        EXPECT_STREQ(e.discount_sum, "3000000900");
        EXPECT_STREQ(e.discount_total, "100");
        EXPECT_STREQ(e.settle_sum, "3000000999");
        EXPECT_EQ(e.has_discount, 1);
        EXPECT_EQ(e.has_settle_diff, 1);
        EXPECT_EQ(e.count, 2);
    }
    // The entry after the last account must still be empty after growth.
    EXPECT_EQ(table[21].account[0], 0);
    free(table);
    // An account longer than the entry's 24 characters stays inside the entry.
    cap = 1;
    table = static_cast<TotalReportPerAcc *>(calloc(1, sizeof(TotalReportPerAcc)));
    Record l("000000", "6037991234567890", "IR12345678901234567890123456", 0, "5");
    commonFn_FillPurchaseTotalReportPerAccount(&l.r, &table, &cap);
    // The second call has to find the entry by its shortened name. Otherwise the single-entry
    // table would have to grow, and the total would stay at 5 instead of 10.
    commonFn_FillPurchaseTotalReportPerAccount(&l.r, &table, &cap);
    EXPECT_EQ(cap, 1);
    EXPECT_STREQ(table[0].account, "IR1234567890123456789012");
    EXPECT_STREQ(table[0].total, "10");
    free(table);
    // A full journal of the largest amounts needs 16 digits: no digit is lost.
    cap = 10;
    table = static_cast<TotalReportPerAcc *>(calloc(10, sizeof(TotalReportPerAcc)));
    Record big("000000", "6037991234567890", "IR01", 0, "999999999999", "999999999999", "999999999999");
    // 2000 times 999999999999 is 1999999999998000.
    for (int k = 0; k < 2000; ++k) commonFn_FillPurchaseTotalReportPerAccount(&big.r, &table, &cap);
    EXPECT_STREQ(table[0].total, "1999999999998000");
    EXPECT_STREQ(table[0].settle_sum, "1999999999998000");
    free(table);
}

}  // namespace
