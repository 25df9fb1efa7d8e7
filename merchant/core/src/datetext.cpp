// Date and time texts.
#include "mcore/datetext.h"

#include <stdio.h>
#include <string.h>

#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mdevice/vqtime.h"

namespace {
// The twelve digits YYMMDDhhmmss of a BCD date-time.
struct Digits {
    // Indexes 0, 2 and 4 start year, month and day; 6, 8 and 10 start hour, minute and second.
    char d[13];
};

Digits expand(const unsigned char *bcd) {
    Digits x;
    bcd2Ascii(x.d, bcd, 6);
    return x;
}

Digits clock_digits() {
    unsigned char now[6];
    VqGetTime(now);
    return expand(now);
}

// The date of the digits in the terminal's calendar.
CalendarDate shown_date(const Digits &x) {
    // The clock holds two year digits, so the century is fixed: 24 becomes 2024.
    char year[5] = {'2', '0', x.d[0], x.d[1], 0};
    return MiladiToShamsi(asc_to_int(x.d + 2, 2), asc_to_int(x.d + 4, 2), asc_to_int(year, 4));
}

// "YYYY/MM/DD" (10 characters and a terminator).
void write_date(char *out, const CalendarDate &c) {
    int_to_asc(c.year, out, 4);
    out[4] = '/';
    int_to_asc(c.month, out + 5, 2);
    out[7] = '/';
    int_to_asc(c.day, out + 8, 2);
}

// Writes 5 characters, or 8 with seconds, and no terminator; the caller ends the text.
void write_time(char *out, const Digits &x, bool seconds) {
    out[0] = x.d[6];
    out[1] = x.d[7];
    out[2] = ':';
    out[3] = x.d[8];
    out[4] = x.d[9];
    if (seconds) {
        out[5] = ':';
        out[6] = x.d[10];
        out[7] = x.d[11];
    }
}
}  // namespace

// Keeps the clock's own Gregorian date, without the conversion in shown_date, and needs 20 bytes:
// 2024/03/20^14:05:09.
void NowTime(char *out) {
    Digits x = clock_digits();
    sprintf(out, "20%c%c/%c%c/%c%c^%c%c:%c%c:%c%c", x.d[0], x.d[1], x.d[2], x.d[3], x.d[4], x.d[5], x.d[6],
            x.d[7], x.d[8], x.d[9], x.d[10], x.d[11]);
}

// Needs 20 bytes: a 10-character date, a space, 8 characters of time and the NUL.
void FormatTime(char *out, const unsigned char *bcd) {
    Digits x = expand(bcd);
    write_date(out, shown_date(x));
    out[10] = ' ';
    write_time(out + 11, x, true);
    out[19] = 0;
}

// The three-character separator moves the time to offset 13, so the buffer needs 22 bytes.
void FormatTime_Print(char *out, const unsigned char *bcd) {
    Digits x = expand(bcd);
    write_date(out, shown_date(x));
    memcpy(out + 10, " - ", 3);
    write_time(out + 13, x, true);
    out[21] = 0;
}

void FormatTime_PrintCompact(char *out, const unsigned char *bcd) {
    Digits x = expand(bcd);
    CalendarDate c = shown_date(x);
    // Only the last two year digits are shown, so 1403 prints as 03 and the whole text takes 15
    // bytes.
    int_to_asc(c.year % 100, out, 2);
    out[2] = '/';
    int_to_asc(c.month, out + 3, 2);
    out[5] = '/';
    int_to_asc(c.day, out + 6, 2);
    out[8] = ' ';
    write_time(out + 9, x, false);
    out[14] = 0;
}

void FormatTime_OnlyTime(char *out) {
    Digits x = clock_digits();
    // The caller's 13 bytes first hold 20YYMMDDhhmm and its terminator.
    out[0] = '2';
    out[1] = '0';
    memcpy(out + 2, x.d, 10);
    out[12] = 0;
    write_date(out, shown_date(x));
}

void FormatTime_GetCurrentTime(char *out) {
    Digits x = clock_digits();
    write_time(out, x, false);
    out[5] = 0;
}

void FormatTime_GetSepecificTime(char *out, int hours_back) {
    Digits x = clock_digits();
    int hour = asc_to_int(x.d + 6, 2);
    if (hour >= hours_back) hour -= hours_back;
    int_to_asc(hour, out, 2);
    out[2] = ':';
    out[3] = x.d[8];
    out[4] = x.d[9];
    out[5] = 0;
}

// Writes exactly five characters, hh:mm, and leaves the terminator to the caller.
void GetTimeFromTrTime(char *out, const unsigned char *bcd) { write_time(out, expand(bcd), false); }

// Gives YYMMDDhhmmss with the converted date. It is put together in t and exactly 12 bytes are
// copied, so out gets no terminator.
void DateTime_NoFormat(char *out) {
    Digits x = clock_digits();
    CalendarDate c = shown_date(x);
    char t[13];
    int_to_asc(c.year % 100, t, 2);
    int_to_asc(c.month, t + 2, 2);
    int_to_asc(c.day, t + 4, 2);
    memcpy(t + 6, x.d + 6, 6);
    memcpy(out, t, 12);
}

// Gives 14 digits with the unconverted clock date and a four-digit year, again without a
// terminator.
void DateTime_NoFormatEn(char *out) {
    Digits x = clock_digits();
    out[0] = '2';
    out[1] = '0';
    memcpy(out + 2, x.d, 12);
}

void FormatTime_ToHex(unsigned char *out) {
    unsigned char now[6];
    VqGetTime(now);
    CalendarDate c = shown_date(expand(now));
    // The date goes out as plain binary numbers, so 1403 is stored as 3, while each time byte is
    // converted from the clock's BCD.
    out[0] = static_cast<unsigned char>(c.year % 100);
    out[1] = static_cast<unsigned char>(c.month);
    out[2] = static_cast<unsigned char>(c.day);
    for (int i = 3; i < 6; ++i) out[i] = static_cast<unsigned char>(Bcd_To_Hex(now[i]));
}

// Turns DD/MM/YYYY into YYYY/MM/DD in place: 05/01/1403 becomes 1403/01/05. Other lengths are left
// untouched. The copy in w is needed because the parts change places within the same ten bytes.
void FormatTime_rtl(char *text, int len) {
    if (len != 10) return;
    char w[20];
    memcpy(w, text + 6, 4);      // year
    w[4] = '/';
    memcpy(w + 5, text + 3, 2);  // month
    w[7] = '/';
    memcpy(w + 8, text, 2);      // day
    memcpy(text, w, 10);
}

// The reverse of FormatTime_rtl, under the same length rule: 1403/01/05 becomes 05/01/1403.
void FormatTime_ltr(char *text, int len) {
    if (len != 10) return;
    char w[20];
    memcpy(w, text + 8, 2);      // day
    w[2] = '/';
    memcpy(w + 3, text + 5, 2);  // month
    w[5] = '/';
    memcpy(w + 6, text, 4);      // year
    memcpy(text, w, 10);
}

// Takes six integers from year to second and prints them unchanged, so the year must be the full
// one and months count from 1. A four-digit year needs 20 bytes.
int Time2Str(const int32_t *tm, char *out) {
    sprintf(out, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(tm[0]), static_cast<int>(tm[1]),
            static_cast<int>(tm[2]), static_cast<int>(tm[3]), static_cast<int>(tm[4]), static_cast<int>(tm[5]));
    return 0;
}
