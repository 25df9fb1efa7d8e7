// Amount units, digit grouping, decimal-text arithmetic and per-account totals.
#include "mcore/amount.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mhost/isoamount.h"

namespace {
// Unit names and entry-field titles of the amount units (UTF-8).
const char *const kUnitName[8] = {
    "ريال",
    "دلار",
    "يورو",
    "بيت کوين",
    "عدد",
    "کوپن",
    "کيلو",
    "ليتر",
};
const char kTitleAmount[] = "مبلغ";
const char kTitleQuantity[] = "مقدار";

// Stays within 0 to 7, because setActiveCurrency turns anything else into 0.
int g_active_currency = 0;
// Shared result buffer of formatActiveCurrencyStr: each call overwrites the text the previous one
// returned.
char g_currency_text[64];
char g_comma_digits[24];
char g_comma_grouped[32];  // 19 digits, a sign and 6 separators

size_t bounded_len(const unsigned char *p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return n;
}
}  // namespace

const char *getCurrencyTextID(unsigned int unit) { return unit <= 7 ? kUnitName[unit] : kUnitName[0]; }

const char *getCurrencyText(void) { return getCurrencyTextID(static_cast<unsigned>(g_active_currency)); }

const char *getCurrencyTitleID(unsigned int unit) { return unit <= 3 ? kTitleAmount : kTitleQuantity; }

const char *getCurrencyTitle(void) { return getCurrencyTitleID(static_cast<unsigned>(g_active_currency)); }

int getActiveCurrency(void) { return g_active_currency; }

// Only the low byte of unit counts, so 258 selects unit 2, while 9 or -1 (255 after the mask)
// selects unit 0.
int setActiveCurrency(int unit) {
    unsigned v = static_cast<unsigned>(unit) & 0xFFu;
    g_active_currency = v > 7 ? 0 : static_cast<int>(v);
    return 0;
}

void addComma(char *out, const char *in) {
    int n = static_cast<int>(strlen(in));
    if (n <= 3) {
        memmove(out, in, static_cast<size_t>(n) + 1);
        return;
    }
    // Seven characters give 7 + 2 = 9; six give 6 + 2 - 1 = 7, since a full leading group gets no
    // separator in front. out needs one byte more for the NUL.
    int olen = n + n / 3 - (n % 3 == 0 ? 1 : 0);
    std::string src(in, static_cast<size_t>(n));  // out may overlap in
    out[olen] = 0;
    int o = olen - 1;
    for (int i = n - 1, copied = 1; i >= 0; --i, ++copied) {
        out[o--] = src[static_cast<size_t>(i)];
        if (copied % 3 == 0 && o >= 0 && i > 0) out[o--] = ',';
    }
}

// Turns an amount in the smallest unit into text with the active unit's name. For 000000012345,
// units 1 and 2 show 123.45, as their last two digits are hundredths; the other units show 12,345.
// Null or all zeros count as 0.
const char *formatActiveCurrencyStr(const char *amount) {
    char work[24];
    snprintf(work, sizeof work, "%s", amount ? amount : "");  // at most 23 characters are supported
    PubTrimHeadChars(work, '0');
    if (!work[0]) strcpy(work, "0");
    char grouped[48];
    if (g_active_currency == 1 || g_active_currency == 2) {
        int n = static_cast<int>(strlen(work));
        // At most 10 characters then go to whole, which keeps it and grouped within their sizes.
        if (n > 12) n = 12;
        // A single digit is hundredths: 7 becomes 0.07 and a zero amount 0.00.
        if (n == 1) {
            snprintf(grouped, sizeof grouped, "0.0%c", work[0]);
        } else if (n == 2) {
            snprintf(grouped, sizeof grouped, "0.%c%c", work[0], work[1]);
        } else {
            char whole[16];
            memcpy(whole, work, static_cast<size_t>(n - 2));
            whole[n - 2] = 0;
            addComma(grouped, whole);
            size_t g = strlen(grouped);
            // The point overwrites the NUL of the grouped part; two digits and a new NUL follow.
            grouped[g] = '.';
            grouped[g + 1] = work[n - 2];
            grouped[g + 2] = work[n - 1];
            grouped[g + 3] = 0;
        }
    } else {
        addComma(grouped, work);
    }
    snprintf(g_currency_text, sizeof g_currency_text, "%s %s", grouped, getCurrencyText());
    return g_currency_text;
}

const char *formatActiveCurrency(long long amount) {
    char text[24];
    snprintf(text, sizeof text, "%lld", amount);
    return formatActiveCurrencyStr(text);
}

// Returns a shared buffer, so a second call, even in the same expression, replaces the first
// result.
const char *fnNumberWithComma(long long value) {
    snprintf(g_comma_digits, sizeof g_comma_digits, "%lld", value);
    addComma(g_comma_grouped, g_comma_digits);
    return g_comma_grouped;
}

// ---- decimal-text arithmetic ----

namespace {
// AddDigit where AddAmount runs it for every digit (a call to the exported one is not inlined).
inline uint8_t add_digit(uint8_t a, uint8_t b, uint8_t carry, char *out) {
    // Digits 7 and 8 with carry 1 give 16: the character 6 is written and 1 is carried.
    unsigned sum = static_cast<unsigned>(a) + b + carry;
    *out = static_cast<char>('0' + sum % 10);
    return static_cast<uint8_t>(sum / 10);
}
}  // namespace

uint8_t AddDigit(uint8_t a, uint8_t b, uint8_t carry, char *out) { return add_digit(a, b, carry, out); }

// Adds from the right, so no numeric type limits the length. Leading zeros of the longer operand
// stay: 000999 + 1 gives 001000, while 999 + 1 grows to 1000. out may be a or b, because it is
// written only after both are read.
void AddAmount(const char *a, const char *b, char *out) {
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    // Built from the right into a buffer with room for the carries; on the stack for the usual
    // lengths (report totals add thousands of amounts).
    char small[64];
    std::string large;
    char *buf = small;
    // A non-digit character counts as a large digit value: up to three carry digits.
    if (n + 4 > sizeof small) {
        // large owns the memory behind buf, so it must live until the final copy.
        large.assign(n + 4, '0');
        buf = large.data();
    }
    size_t at = n + 3;  // the digits end before buf[n + 3], the NUL
    buf[n + 3] = 0;
    uint8_t carry = 0;
    for (size_t k = 0; k < n; ++k) {  // k counts positions from the right
        uint8_t da = k < la ? static_cast<uint8_t>(a[la - 1 - k] - '0') : 0;
        uint8_t db = k < lb ? static_cast<uint8_t>(b[lb - 1 - k] - '0') : 0;
        carry = add_digit(da, db, carry, &buf[--at]);
    }
    while (carry && at > 0) carry = add_digit(0, 0, carry, &buf[--at]);
    // The length includes the NUL: with no carry left over, at is 3 and n + 1 bytes are copied.
    memmove(out, buf + at, n + 4 - at);
}

namespace {
// The operand's value as plain decimal digits (most significant first, no leading zeros). Each
// character counts with its low four bits, as the subtraction always read them.
std::string decimal_value(const char *t) {
    std::string d;
    for (const char *p = t; *p; ++p) d += static_cast<char>(static_cast<unsigned char>(*p) & 0x0F);
    unsigned carry = 0;
    for (size_t k = d.size(); k-- > 0;) {
        // A character such as ':' has the low bits 10, so it becomes 0 and carries 1: the text
        // "1:" is worth 20.
        unsigned v = static_cast<unsigned char>(d[k]) + carry;
        d[k] = static_cast<char>(v % 10);
        carry = v / 10;
    }
    while (carry) {
        d.insert(d.begin(), static_cast<char>(carry % 10));
        carry /= 10;
    }
    size_t z = 0;
    while (z < d.size() && d[z] == 0) ++z;
    d.erase(0, z);
    return d;
}
}  // namespace

// When a is not greater than b the result is an empty text, not 0 or a negative number; AddAmount
// then has nothing to add.
void SubAmount(const char *a, const char *b, char *out) {
    std::string x = decimal_value(a), y = decimal_value(b);
    // Leading zeros are gone, so the longer text is the larger number, and at equal length the
    // text order is the numeric order.
    if (x.size() < y.size() || (x.size() == y.size() && x <= y)) {
        out[0] = 0;
        return;
    }
    int borrow = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        size_t i = x.size() - 1 - k;
        // In 1000 - 1 the last digit is 0 - 0 - 1 = -1, so 9 is written and 1 borrowed. As x is
        // greater than y, no borrow is left at the end.
        int v = x[i] - borrow - (k < y.size() ? y[y.size() - 1 - k] : 0);
        borrow = v < 0;
        x[i] = static_cast<char>(v < 0 ? v + 10 : v);
    }
    size_t z = 0;
    while (z < x.size() && x[z] == 0) ++z;
    size_t o = 0;
    for (size_t i = z; i < x.size(); ++i) out[o++] = static_cast<char>('0' + x[i]);
    out[o] = 0;
}

// Adds the items to what sum already holds, so the caller must initialize it and leave room for
// the total, which stays there as text.
int mSum_Int_StringArray(const SplitItem *items, char *sum, int count) {
    for (int i = 0; i < count; ++i) {
        int len = items[i].len;
        if (len <= 0) continue;
        if (len > SPLIT_ITEM_TEXT) len = SPLIT_ITEM_TEXT;
        // The copy supplies the NUL that AddAmount needs, since an item is bounded by its len.
        std::string item(items[i].text, static_cast<size_t>(len));
        AddAmount(sum, item.c_str(), sum);
    }
    return asc_to_int(sum, static_cast<int>(strlen(sum)));
}

// Writes ahead of where it reads, so unlike addComma it needs out apart from text. In 1234567 a
// separator follows 1 and 4, which have 6 and 3 digits after them.
void FormatAmount(const char *text, char *out) {
    int len = static_cast<int>(strlen(text));
    int o = 0;
    for (int i = 0; i < len; ++i) {
        out[o++] = text[i];
        int rest = len - i - 1;
        if (rest > 0 && rest % 3 == 0) out[o++] = ',';
    }
    out[o] = 0;
}

// Returns malloc'ed memory that the caller must free, or null when there is none. A group of 0 or
// less means no separators.
char *AddSeperator(const char *text, char sep, int group) {
    int len = static_cast<int>(strlen(text));
    if (group <= 0) group = len > 0 ? len : 1;
    int seps = len > 0 ? (len - 1) / group : 0;
    char *r = static_cast<char *>(malloc(static_cast<size_t>(len + seps) + 1));
    if (!r) return nullptr;
    int o = len + seps;
    r[o] = 0;
    for (int i = len - 1, copied = 1; i >= 0; --i, ++copied) {
        r[--o] = text[i];
        if (copied % group == 0 && i > 0) r[--o] = sep;
    }
    return r;
}

int power(int base, unsigned int exponent) {
    // Unsigned arithmetic makes an overflow wrap modulo 2^32 instead of being undefined.
    uint32_t r = 1;
    for (unsigned i = 0; i < exponent; ++i) r *= static_cast<uint32_t>(base);
    return static_cast<int>(r);
}

void GetCurrencyTitle(uint16_t code, char *out) {
    // Persian titles in Windows-1256.
    const char *fa, *en;
    switch (code) {
    case 840: fa = "\xCF\xE1\xC7\xD1"; en = "Dollar"; break;
    case 978: fa = "\xED\xE6\xD1\xE6"; en = "Euro"; break;
    case 368: fa = "\xCF\xED\xE4\xC7\xD1"; en = "Dinar"; break;
    default: fa = "\xD1\xED\xC7\xE1"; en = "IRR"; break;
    }
    strcpy(out, _TerminalLanguage == 0 ? fa : en);
}

// Reads blocks of 20 characters: characters 2 and 3 name the balance, 8 to 19 hold its amount. An
// output whose block does not occur keeps its old content, so the caller sets it beforehand.
void CreditBalance(const char *text, char *out41, char *out43, char *out44) {
    int len = static_cast<int>(strlen(text));
    for (int pos = 2; pos < len - 2; pos += 20) {
        char *out = nullptr;
        if (text[pos] == '4' && text[pos + 1] == '1') out = out41;
        if (text[pos] == '4' && text[pos + 1] == '3') out = out43;
        if (text[pos] == '4' && text[pos + 1] == '4') out = out44;
        // Skips other kinds of balance, and also an output passed as null.
        if (!out) continue;
        int start = pos - 2 + 8;
        bool digits = start + 12 <= len;  // a block cut short by the text's end is not an amount
        for (int i = 0; digits && i < 12; ++i) digits = text[start + i] >= '0' && text[start + i] <= '9';
        if (digits)
            ISO_GetAmount(text + start, 12, out);
        else
            out[0] = 0;
    }
}

// ---- per-account totals ----

namespace {
const char *field(const TransactionRecord *rec, size_t off) { return reinterpret_cast<const char *>(rec->raw + off); }

// width counts the NUL, so at most width - 1 characters are read even from an unterminated field.
std::string text_field(const TransactionRecord *rec, size_t off, size_t width) {
    return std::string(field(rec, off), bounded_len(rec->raw + off, width - 1));
}

// Adds value into a fixed text field; a sum that no longer fits keeps its lowest digits.
void add_into(char *sum, size_t width, const std::string &value) {
    char r[64];
    std::string a(sum, bounded_len(reinterpret_cast<const unsigned char *>(sum), width - 1));
    // The two spare bytes are for a carry digit and the NUL.
    if (a.size() + value.size() + 2 > sizeof r) return;
    AddAmount(a.c_str(), value.c_str(), r);
    size_t n = strlen(r);
    const char *keep = n > width - 1 ? r + (n - (width - 1)) : r;
    strcpy(sum, keep);
}
}  // namespace

int commonFn_TrnHasAccount(const TransactionRecord *rec) {
    if (rec->raw[TRN_OFF_ACCOUNT] == 0) return 0;
    std::string pc = text_field(rec, TRN_OFF_PROC_CODE, TRN_LEN_PROC_CODE);
    std::string pan = text_field(rec, TRN_OFF_PAN, TRN_LEN_PAN);
    uint8_t kind = rec->raw[TRN_OFF_PURCHASE_KIND];
    // A PAN of exactly 7 characters passes, because the test for 65 at positions 6 and 7 needs 8.
    if (pc == "000000" && pan.size() > 6 && !(pan.size() >= 8 && pan[6] == '6' && pan[7] == '5') && kind == 0)
        return 1;
    if ((pc == "600000" || rec->raw[TRN_OFF_PAYMENT_SERVICE] == 1) && kind == 2) return 1;
    if (pc == "280000") return 1;
    return 0;
}

// Adds one transaction to its account's entry, taking the first empty entry for a new account. The
// table is heap memory that may move here, so callers must not keep pointers into it across calls.
void commonFn_FillPurchaseTotalReportPerAccount(const TransactionRecord *rec, TotalReportPerAcc **table,
                                                int *capacity) {
    // The entry holds 24 characters of the account; a longer account is matched on them.
    const size_t acc_width = sizeof((*table)->account);
    // The cut also guarantees that the account and its NUL fit the entry when copied below.
    std::string account = text_field(rec, TRN_OFF_ACCOUNT, TRN_LEN_ACCOUNT).substr(0, acc_width - 1);
    int i = 0;
    for (; i < *capacity; ++i) {
        TotalReportPerAcc &e = (*table)[i];
        if (e.account[0] == 0 || strncmp(e.account, account.c_str(), acc_width - 1) == 0) break;
    }
    if (i == *capacity) {
        int cap = *capacity > 0 ? *capacity : 0;
        // calloc matters: an empty account marks a free entry, and the search relies on it. A
        // first call with capacity 0 and a null table also works.
        auto *grown = static_cast<TotalReportPerAcc *>(calloc(static_cast<size_t>(cap) + 10, sizeof(TotalReportPerAcc)));
        // Without memory the old table stays valid and this transaction is not added.
        if (!grown) return;
        if (cap) memcpy(grown, *table, static_cast<size_t>(cap) * sizeof(TotalReportPerAcc));
        free(*table);
        *table = grown;
        *capacity = cap + 10;
        i = cap;
    }
    TotalReportPerAcc &e = (*table)[i];
    memcpy(e.account, account.c_str(), account.size() + 1);
    std::string amount = text_field(rec, TRN_OFF_AMOUNT, TRN_LEN_AMOUNT);
    std::string discount = text_field(rec, TRN_OFF_DISCOUNT_AMOUNT, TRN_LEN_AMOUNT);
    std::string settle = text_field(rec, TRN_OFF_SETTLE_AMOUNT, TRN_LEN_AMOUNT);
    add_into(e.total, sizeof e.total, amount);
    add_into(e.discount_sum, sizeof e.discount_sum, discount);
    add_into(e.settle_sum, sizeof e.settle_sum, settle);
    // Amount 100000 with discount field 80000 adds 20000 to discount_total. The comparison is on
    // text, so 0100 and 100 count as different.
    if (discount != amount) {
        e.has_discount = 1;
        char diff[32];
        SubAmount(amount.c_str(), discount.c_str(), diff);
        add_into(e.discount_total, sizeof e.discount_total, diff);
    }
    if (settle != amount) e.has_settle_diff = 1;
    ++e.count;
}
