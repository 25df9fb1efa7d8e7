// The tax string of the advice: the memory ID, the day and the reference number with two
// Verhoeff check digits.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mcore/datetext.h"
#include "mcore/textops.h"
#include "mcore/validate.h"
#include "prnint.h"

namespace {

constexpr size_t kArea = 50;
constexpr size_t kPosAuthTaxMemoryId = 277;
constexpr size_t kRrnAt = 11;

int month_days(int month, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// The day-and-reference text: six digits of the day number, then the reference number (at most
// 12 characters).
void day_and_rrn(const char *rrn, char (&out)[19]) {
    char now[32] = {};
    NowTime(now);
    char day[8];
    char digits[16];
    snprintf(digits, sizeof digits, "%d", static_cast<int>(PrnTaxDayNumber(now)));
    PadLeft(digits, day, '0', 6);
    memcpy(out, day, 6);
    const size_t n = rrn ? strnlen(rrn, 12) : 0;
    memcpy(out + 6, rrn ? rrn : "", n);
    out[6 + n] = 0;
}

// The tax string into out (cleared over clear bytes): the stored memory ID, the 15-character
// middle, the two check digits.
void assemble(const char *middle, int check1, int check2, char *out, size_t clear) {
    memset(out, 0, clear);
    for (size_t i = 0; i < 5; ++i) out[i] = static_cast<char>(prn::posauth(kPosAuthTaxMemoryId + i));
    out[5] = 0;
    const size_t have = strnlen(out, 5);
    char *at = out + have;
    if (middle) {
        PadLeft(middle, at, '0', 15);
        at += 15;
    } else {
        at += 15;  // left empty (zero bytes)
    }
    at[0] = static_cast<char>('0' + (check1 % 10 + 10) % 10);
    at[1] = static_cast<char>('0' + (check2 % 10 + 10) % 10);
    at[2] = 0;
}

// The advice's area: the converted ID before offset 11 (it may reach it), the reference number
// at 11.
void split_area(const char *area, char (&id)[kRrnAt + 1], char (&rrn)[13]) {
    memcpy(id, area, kRrnAt);
    id[kRrnAt] = 0;
    memcpy(rrn, area + kRrnAt, 12);
    rrn[12] = 0;
}

}  // namespace

int32_t PrnTaxDayNumber(const char *now) {
    if (!now || strnlen(now, 10) < 10) return 0;
    const int year = atoi(std::string(now, 4).c_str());
    const int month = (now[5] - '0') * 10 + (now[6] - '0');
    const int day = (now[8] - '0') * 10 + (now[9] - '0');
    if (year < 1970 || month < 1 || month > 12) return 0;
    int leap = 0;
    for (int y = 1970; y <= year; ++y) leap += y % 4 == 0;
    int before = 0;
    for (int m = 1; m < month; ++m) before += month_days(m, year);
    return 365 * (year - 1970) + leap + before + day - 1;
}

int convertTaxCode(char *text) {
    if (!text) return 0;
    unsigned long long value = 0;
    const size_t n = strlen(text);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9')
            value = value * 10 + (c - '0');
        else
            value = value * (i == 0 ? 10 : 100) + c;
    }
    memset(text, 0, n);
    sprintf(text, "%lld", static_cast<long long>(value));
    return 0;
}

int iso_createTaxStringFrom(const char *convertedId, const char *rrn, char *out) {
    if (!out) return 0;
    const int check1 = Verhoeff_CheckSum(convertedId ? convertedId : "");
    char middle[19];
    day_and_rrn(rrn, middle);
    const int check2 = Verhoeff_CheckSum(middle);
    middle[15] = 0;  // the first 15 characters
    assemble(middle, check1, check2, out, kArea);
    return 0;
}

int iso_createTaxString(char *area) {
    if (!area) return 0;
    char id[kRrnAt + 1], rrn[13];
    split_area(area, id, rrn);
    return iso_createTaxStringFrom(id, rrn, area);
}

void convertIntoHex(const char *decimal, char *out) {
    if (!out) return;
    unsigned long long value = 0;
    for (const char *p = decimal; p && *p; ++p) value = value * 10 + static_cast<unsigned long long>(*p - '0');
    char hex[20];
    int n = 0;
    for (; value; value >>= 4) hex[n++] = "0123456789ABCDEF"[value & 0xF];
    for (int i = 0; i < n; ++i) out[i] = hex[n - 1 - i];
    out[n] = 0;
}

int createTaxString(char *area) {
    if (!area) return 0;
    char id[kRrnAt + 1], rrn[13];
    split_area(area, id, rrn);
    const int check1 = Verhoeff_CheckSum(id);
    char middle[19];
    day_and_rrn(rrn, middle);
    const int check2 = Verhoeff_CheckSum(middle);
    char hex[20];
    convertIntoHex(middle, hex);
    assemble(strlen(hex) <= 14 ? hex : nullptr, check1, check2, area, kArea + 1);
    return 0;
}
