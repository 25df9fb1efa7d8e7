// Calendars and date-time arithmetic.
#include "mcore/calendar.h"

#include "mdevice/vqtime.h"
#include "mcore/conv.h"

// Converts between Gregorian and Solar Hijri dates and does forward arithmetic on packed dates and
// times. Conversions go through one day count from 1 January 1600: one calendar's date is turned
// into the count and the other calendar's date is read out of it. The packed forms hold one
// decimal digit per nibble, most significant first, so valid values compare in time order as plain
// integers. MiladiToShamsi and ShamsiToMiladi obey the language defined here and pass dates
// through unchanged when it is not 0, while utlMiladi2Shamsi converts whatever the language.
std::atomic<unsigned char> _TerminalLanguage{0};

namespace {
const int kGregMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int kSolarMonth[12] = {31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30, 29};
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Rounds towards minus infinity, where C++ division rounds towards zero. Dates before the epoch
// need it: floor_div(-1, 4) is -1 and floor_mod(-1, 4) is 3.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Clamps to 0..11 so that a bad month cannot index outside the month tables.
int month_index(int64_t m) { return m < 1 ? 0 : m > 12 ? 11 : static_cast<int>(m - 1); }

int greg_month_len(int64_t y, int m) {
    // A month outside 1 to 12 counts as 31 days, so the table is not read out of bounds.
    if (m < 1 || m > 12) return 31;
    return kGregMonth[m - 1] + (m == 2 && MiladiIsLeap(static_cast<int>(y)));
}

// Days from 1 January 1600 (day 0) to a Gregorian date.
int64_t greg_to_days(int64_t y, int64_t m, int64_t d) {
    int64_t g = y - 1600;
    // Counts the leap years from 1600 up to the year before y. For y = 1601 the three terms give 1
    // - 1 + 1 = 1, the leap day of 1600 itself.
    int64_t n = 365 * g + floor_div(g + 3, 4) - floor_div(g + 99, 100) + floor_div(g + 399, 400);
    n += kDaysBefore[month_index(m)];
    // kDaysBefore is for a common year, so dates after February of a leap year need one day more.
    if (m > 2 && MiladiIsLeap(static_cast<int>(y))) n += 1;
    return n + d - 1;
}

// The Gregorian date of a day count from 1 January 1600 (civil-from-days over 400-year eras).
CalendarDate days_to_greg(int64_t n) {
    // Years are taken to start on 1 March, which puts the leap day at the end of the year and out
    // of the way of the month formula. Day 154942 gives z = 154882, era 1, yoe 24 and doy 19, that
    // is 20 March 2024.
    int64_t z = n - 60;  // days from 1 March 1600
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    // Takes out the leap days seen so far in the era before dividing by 365; the last term keeps
    // the final day of the 400 years in year 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from March = 0, and each run of five from March has 153 days. For doy 31, mp is 1
    // and d is 1: 1 April.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, hence the added 1.
    int64_t y = 1600 + yoe + era * 400 + (m <= 2);
    return CalendarDate{static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d)};
}

// The 33-year arithmetic calendar: 8 leap years in each cycle of 12,053 days, the first of each
// four-year group leap; Solar Hijri 979 starts on day 79 (21 March 1600).
CalendarDate days_to_solar(int64_t n) {
    // For 20 March 2024, n = 154942 and j = 154863: 12 whole cycles leave 10227 days, exactly
    // seven groups of 1461, so the result is 979 + 396 + 28 = 1403, month 1, day 1.
    int64_t j = n - 79;
    int64_t c = floor_div(j, 12053);
    j = floor_mod(j, 12053);
    int64_t year = 979 + 33 * c + 4 * (j / 1461);
    j %= 1461;
    // The first year of a group owns days 0 to 365. Past it, dropping its extra day lets the
    // remaining years divide evenly by 365.
    if (j > 365) {
        j -= 1;
        year += j / 365;
        j %= 365;
    }
    // The search stops at the twelfth month whatever is left, so the last day of a leap year
    // becomes day 30 although the table says 29.
    int m = 0;
    while (m < 11 && j >= kSolarMonth[m]) j -= kSolarMonth[m++];
    return CalendarDate{static_cast<int32_t>(year), m + 1, static_cast<int32_t>(j + 1)};
}

int64_t solar_to_days(int64_t y, int64_t m, int64_t d) {
    int64_t k = y - 979;
    // The inverse of days_to_solar: 8 leap days per whole cycle, plus those of the years already
    // gone in the current one. For 1403, k = 424 gives 154760 + 96 + 7, and the final 79 makes
    // 154942.
    int64_t n = 365 * k + floor_div(k, 33) * 8 + (floor_mod(k, 33) + 3) / 4;
    int mi = month_index(m);
    n += mi <= 6 ? mi * 31 : 186 + (mi - 6) * 30;
    return n + d - 1 + 79;
}

uint32_t digits_to_nibbles(const unsigned *digits, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | (digits[i] % 10);
    return v;
}

// Digit 0 is the most significant of count nibbles: in 0x20240320, digit 6 of 8 is 2.
unsigned nib(uint32_t v, int index_from_top, int count) { return (v >> (4 * (count - 1 - index_from_top))) & 0xF; }
}  // namespace

int MiladiIsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int IsLeapYear(unsigned int year, unsigned char calendar) {
    if (calendar == 1) return MiladiIsLeap(static_cast<int>(year));
    if (calendar != 0) return 0;
    // These residues are the leap years of days_to_solar: its cycle starts at 979, whose remainder
    // is 22. For 1403 the remainder is 17, a leap year.
    switch (year % 33) {
    case 1: case 5: case 9: case 13: case 17: case 22: case 26: case 30: return 1;
    default: return 0;
    }
}

// The arguments come as month, day, year, while the CalendarDate is filled as year, month, day.
CalendarDate MiladiToShamsi(int month, int day, int year) {
    if (_TerminalLanguage != 0) return CalendarDate{year, month, day};
    return days_to_solar(greg_to_days(year, month, day));
}

CalendarDate ShamsiToMiladi(int month, int day, int year) {
    if (_TerminalLanguage != 0) return CalendarDate{year, month, day};
    return days_to_greg(solar_to_days(year, month, day));
}

PackedDate utlMiladi2Shamsi(PackedDate gregorian, PackedDate *out) {
    CalendarDate s = days_to_solar(greg_to_days(utlGetYear(gregorian), utlGetMonth(gregorian), utlGetDay(gregorian)));
    // The parts are narrowed and repacked one digit per nibble; out may be null, since the result
    // is also returned.
    PackedDate r = utlSetDate(static_cast<uint16_t>(s.year), static_cast<uint8_t>(s.month), static_cast<uint8_t>(s.day));
    if (out) *out = r;
    return r;
}

int IsNorouz(void) {
    unsigned char now[6];
    VqGetTime(now);
    CalendarDate s = MiladiToShamsi(Bcd_To_Hex(now[1]), Bcd_To_Hex(now[2]), 2000 + Bcd_To_Hex(now[0]));
    // The answer is 0 for days 1 to 13 of month 1 and 255 otherwise, so callers must compare with
    // 0 rather than test for truth.
    return s.month == 1 && s.day >= 1 && s.day <= 13 ? 0 : 255;
}

int GetTxnDate(const char *t) {
    // Picks the digits around the separators of a ten-character date and leaves out the century:
    // "2024/03/20" gives 240320. The separators are not checked.
    const int pos[6] = {2, 3, 5, 6, 8, 9};
    int v = 0;
    for (int p : pos) v = v * 10 + (t[p] - '0');
    return v;
}

void utlGetCurrentDateTimeBuffer(char *out) {
    if (!out) return;
    unsigned char now[6];
    VqGetTime(now);
    // Starts after the year byte, so the text is month, day, hour, minute, second; out needs 11
    // bytes with the zero byte.
    bcd2Ascii(out, now + 1, 5);
}

PackedDate utlSetDate(uint16_t year, uint8_t month, uint8_t day) {
    // Year 2024, month 3, day 20 becomes 0x20240320. Digits above the fourth of the year or the
    // second of the others are lost.
    const unsigned d[8] = {year / 1000u % 10, year / 100u % 10, year / 10u % 10, year % 10u,
                           month / 10u % 10, month % 10u, day / 10u % 10, day % 10u};
    return digits_to_nibbles(d, 8);
}

PackedTime utlSetTime(uint8_t hour, uint8_t minute, uint8_t second) {
    const unsigned d[6] = {hour / 10u % 10, hour % 10u, minute / 10u % 10, minute % 10u, second / 10u % 10, second % 10u};
    return digits_to_nibbles(d, 6);
}

uint16_t utlGetYear(PackedDate d) {
    return static_cast<uint16_t>(nib(d, 0, 8) * 1000 + nib(d, 1, 8) * 100 + nib(d, 2, 8) * 10 + nib(d, 3, 8));
}
uint8_t utlGetMonth(PackedDate d) { return static_cast<uint8_t>(nib(d, 4, 8) * 10 + nib(d, 5, 8)); }
uint8_t utlGetDay(PackedDate d) { return static_cast<uint8_t>(nib(d, 6, 8) * 10 + nib(d, 7, 8)); }
uint8_t utlGetHour(PackedTime t) { return static_cast<uint8_t>(nib(t, 0, 6) * 10 + nib(t, 1, 6)); }
uint8_t utlGetMinute(PackedTime t) { return static_cast<uint8_t>(nib(t, 2, 6) * 10 + nib(t, 3, 6)); }
uint8_t utlGetSecond(PackedTime t) { return static_cast<uint8_t>(nib(t, 4, 6) * 10 + nib(t, 5, 6)); }

void utlDateToStr(PackedDate d, char *out) {
    if (!out) return;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>('0' + nib(d, i, 8));
    out[8] = 0;
}

void utlTimeToStr(PackedTime t, char *out) {
    if (!out) return;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<char>('0' + nib(t, i, 6));
    out[6] = 0;
}

namespace {
uint32_t pack_text(const char *text, int count) {
    if (!text) return 0;
    // Checks the length before reading text[count], so a short text is not read past its zero
    // byte. Anything but exactly count characters gives 0, which for a time is also the value of
    // "000000".
    for (int i = 0; i < count; ++i)
        if (!text[i]) return 0;
    if (text[count]) return 0;
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | ((static_cast<unsigned char>(text[i]) - '0') & 0xFu);
    return v;
}
}  // namespace

PackedDate utlStrToDate(const char *text) { return pack_text(text, 8); }
PackedTime utlStrToTime(const char *text) { return pack_text(text, 6); }

PackedDate utlSetNextDate(PackedDate date, int years, int months, int days) {
    // Days are added first, then months, then years, and the order affects the result: 31 January
    // 2024 plus one day and one month is 1 March. The carries only go upwards, so days and months
    // must not be negative.
    int64_t y = utlGetYear(date), m = utlGetMonth(date), d = utlGetDay(date);
    if (days) {
        d += days;
        while (d > greg_month_len(y, static_cast<int>(m))) {
            d -= greg_month_len(y, static_cast<int>(m));
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    if (months) {
        m += months;
        while (m > 12) {
            m -= 12;
            ++y;
        }
    }
    if (years) y += years;
    // Keeps the day inside the month reached: 31 January 2024 plus one month is 29 February.
    if (months || years) {
        int last = greg_month_len(y, static_cast<int>(m));
        if (d > last) d = last;
    }
    return utlSetDate(static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d));
}

PackedTime utSetNextTime(PackedDate *date, PackedTime *time, int hours, int minutes, int seconds) {
    int h = utlGetHour(*time), m = utlGetMinute(*time), s = utlGetSecond(*time);
    // Midnight carries change the caller's date in place, so date and time must both be valid
    // pointers.
    auto next_day = [date] { *date = utlSetNextDate(*date, 0, 0, 1); };
    auto carry_hour = [&] {
        if (++h > 23) {
            h = 0;
            next_day();
        }
    };
    auto carry_minute = [&] {
        if (++m > 59) {
            m = 0;
            carry_hour();
        }
    };
    // Each unit is brought back into range before the next is added. 23:59:50 plus 15 seconds
    // leaves s = 5, carries through minute and hour to 00:00:05 and moves the date on by one day.
    if (seconds) {
        s += seconds;
        while (s > 59) {
            s -= 60;
            carry_minute();
        }
    }
    if (minutes) {
        m += minutes;
        while (m > 59) {
            m -= 60;
            carry_hour();
        }
    }
    if (hours) {
        h += hours;
        while (h > 23) {
            h -= 24;
            next_day();
        }
    }
    *time = utlSetTime(static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s));
    return *time;
}

void utGetDiffDateTime(PackedDate d1, PackedTime t1, PackedDate d2, PackedTime t2, uint32_t *out) {
    // Packed values order like the moments they stand for, so a start later than the end is caught
    // here and gives 0.
    if (d1 > d2 || (d1 == d2 && t1 > t2)) {
        *out = 0;
        return;
    }
    auto months_before = [](int y, int m) {
        uint64_t days = 0;
        for (int k = 1; k < m && k <= 12; ++k) days += static_cast<uint64_t>(greg_month_len(y, k));
        return days;
    };
    int y1 = utlGetYear(d1), y2 = utlGetYear(d2);
    // Both moments are counted in minutes from 1 January of the first year, and seconds are left
    // out. From 31 December 2023 23:50 to 00:10 the next day this is 525590 against 525610, a
    // difference of 20. A day of 0 counts as day 1, so the subtraction cannot wrap.
    uint64_t first = (months_before(y1, utlGetMonth(d1)) + (utlGetDay(d1) ? utlGetDay(d1) - 1u : 0u)) * 1440u +
                     utlGetHour(t1) * 60u + utlGetMinute(t1);
    const uint64_t cap = 4294967295u;
    uint64_t second = 0;
    // Sums stop at the largest 32-bit value instead of wrapping when the result is narrowed.
    auto add = [&](uint64_t v) { second = second + v > cap ? cap : second + v; };
    for (int y = y1; y < y2; ++y) add(MiladiIsLeap(y) ? 527040u : 525600u);
    add(months_before(y2, utlGetMonth(d2)) * 1440u);
    add((utlGetDay(d2) ? utlGetDay(d2) - 1u : 0u) * 1440u);
    add(utlGetHour(t2) * 60u);
    add(utlGetMinute(t2));
    *out = second >= first ? static_cast<uint32_t>(second - first) : 0u;
}
