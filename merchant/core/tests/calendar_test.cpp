// Calendars against ICU's Persian calendar, and the packed date-time arithmetic.
#include <stdio.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "mcore/calendar.h"
#include "mcore/validate.h"

namespace {

// Sets the terminal language for one scope. The destructor writes 0 (Persian) instead of the
// previous value, so a nested Lang does not restore the outer one.
struct Lang {
    explicit Lang(unsigned char v) { _TerminalLanguage = v; }
    ~Lang() { _TerminalLanguage = 0; }
};

// ICU's createInstance adopts the time zone pointer, so it is not freed here. The status check is
// an EXPECT because ASSERT cannot be used in a function that returns a value; callers therefore
// test the pointer themselves before using it.
std::unique_ptr<icu::Calendar> make_calendar(const char *locale) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> c(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"), icu::Locale(locale), st));
    EXPECT_TRUE(U_SUCCESS(st)) << u_errorName(st);
    return c;
}

int field(icu::Calendar &c, UCalendarDateFields f) {
    UErrorCode st = U_ZERO_ERROR;
    int v = c.get(f, st);
    EXPECT_TRUE(U_SUCCESS(st));
    return v;
}

// Zero-padded text lets a whole date be compared at once and gives readable failure messages for
// both calendars.
std::string ymd(int y, int m, int d) {
    char b[32];
    snprintf(b, sizeof b, "%04d/%02d/%02d", y, m, d);
    return b;
}
std::string ymd(const CalendarDate &c) { return ymd(c.year, c.month, c.day); }

TEST(CalendarIcu, EveryDayFrom1300To1500) {
    Lang persian(0);
    auto greg = make_calendar("en@calendar=gregorian");
    auto pers = make_calendar("en@calendar=persian");
    ASSERT_TRUE(greg && pers);
    UErrorCode st = U_ZERO_ERROR;
    greg->clear();
    // 21 March 1921 is 1300/01/01. Noon in UTC keeps each sample in the middle of its day, and as
    // UTC has no daylight saving, adding a fixed day length always lands on the next date.
    greg->set(1921, UCAL_MARCH, 21, 12, 0, 0);
    UDate t = greg->getTime(st);
    int days = 0, mismatches = 0;
    for (;; ++days, t += U_MILLIS_PER_DAY) {
        greg->setTime(t, st);
        pers->setTime(t, st);
        // ICU calls return at once when the status already holds a failure, so this one check
        // covers both setTime calls.
        ASSERT_TRUE(U_SUCCESS(st));
        // ICU counts months from 0, hence the + 1 for both calendars.
        int gy = field(*greg, UCAL_EXTENDED_YEAR), gm = field(*greg, UCAL_MONTH) + 1, gd = field(*greg, UCAL_DATE);
        int py = field(*pers, UCAL_EXTENDED_YEAR), pm = field(*pers, UCAL_MONTH) + 1, pd = field(*pers, UCAL_DATE);
        std::string want = ymd(py, pm, pd);
        // The converters take month, day, year, while ymd takes year, month, day; mixing up the
        // two orders still compiles.
        std::string got = ymd(MiladiToShamsi(gm, gd, gy));
        PackedDate packed = 0;
        utlMiladi2Shamsi(utlSetDate(static_cast<uint16_t>(gy), static_cast<uint8_t>(gm), static_cast<uint8_t>(gd)), &packed);
        std::string got_packed = ymd(utlGetYear(packed), utlGetMonth(packed), utlGetDay(packed));
        std::string back = ymd(ShamsiToMiladi(pm, pd, py));
        if (got != want || got_packed != want || back != ymd(gy, gm, gd)) {
            // Counts each mismatch but prints only the first nine, so a systematic error does not
            // flood the log with tens of thousands of lines.
            if (++mismatches < 10)
                ADD_FAILURE() << ymd(gy, gm, gd) << ": ICU " << want << ", MiladiToShamsi " << got
                              << ", utlMiladi2Shamsi " << got_packed << ", back " << back;
        }
        // The last day of 1500 is the loop's only normal exit; its ICU text is checked to prove
        // that the walk ended where intended.
        if (gy == 2122 && gm == 3 && gd == 20) {
            EXPECT_EQ(want, "1500/12/29");
            break;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The walk covers 201 years: 201 * 365 + 49 leap days - 1 = 73413 steps. The bound guards
    // against a loop that ended early with no mismatches.
    EXPECT_GT(days, 73000);
}

TEST(CalendarIcu, LeapYearsAndTypedDates) {
    Lang persian(0);
    auto pers = make_calendar("en@calendar=persian");
    ASSERT_TRUE(pers);
    for (int y = 1300; y <= 1500; ++y) {
        int month_len[12];
        for (int m = 0; m < 12; ++m) {
            UErrorCode st = U_ZERO_ERROR;
            // Clearing first removes the fields of the previous month, and day 1 exists in each
            // month, so ICU cannot roll over into a neighbouring month before the length is read.
            pers->clear();
            pers->set(UCAL_EXTENDED_YEAR, y);
            pers->set(UCAL_MONTH, m);
            pers->set(UCAL_DATE, 1);
            month_len[m] = pers->getActualMaximum(UCAL_DATE, st);
            ASSERT_TRUE(U_SUCCESS(st));
        }
        // Only the twelfth month varies in length, so 30 days there marks a Persian leap year. The
        // second argument 0 selects the Persian rule.
        ASSERT_EQ(IsLeapYear(static_cast<unsigned>(y), 0), month_len[11] == 30 ? 1 : 0) << y;
        // Typed dates are accepted only up to 1450, while the leap rule is compared up to 1500.
        if (y > 1450) continue;
        for (int m = 1; m <= 12; ++m) {
            // Running to 31 in each month also covers the days just past the end of the shorter
            // ones, which must be refused.
            for (int d = 1; d <= 31; ++d) {
                char text[16];
                snprintf(text, sizeof text, "%04d/%02d/%02d", y, m, d);
                ASSERT_EQ(IsVadidInputDate(text), d <= month_len[m - 1] ? 1 : 0) << text;
            }
        }
    }
}

TEST(Calendar, NamedDays) {
    Lang persian(0);
    struct Row {
        int gy, gm, gd;
        const char *solar;
    } rows[] = {
        {2029, 3, 20, "1408/01/01"}, {2029, 3, 19, "1407/12/29"}, {2030, 3, 20, "1408/12/30"},
        {1992, 3, 20, "1370/12/30"}, {2024, 3, 20, "1403/01/01"}, {2025, 3, 20, "1403/12/30"},
        {2021, 1, 1, "1399/10/12"},  {2024, 3, 19, "1402/12/29"}, {2025, 3, 21, "1404/01/01"},
        {2023, 9, 22, "1402/06/31"}, {2023, 9, 23, "1402/07/01"}, {2024, 9, 22, "1403/07/01"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(ymd(MiladiToShamsi(r.gm, r.gd, r.gy)), r.solar) << ymd(r.gy, r.gm, r.gd);
        // The output pointer may be null; the result is then taken from the return value, whereas
        // the day-by-day test reads it through the pointer.
        PackedDate p = utlMiladi2Shamsi(utlSetDate(static_cast<uint16_t>(r.gy), static_cast<uint8_t>(r.gm), static_cast<uint8_t>(r.gd)), nullptr);
        EXPECT_EQ(ymd(utlGetYear(p), utlGetMonth(p), utlGetDay(p)), r.solar);
        int sy, sm, sd;
        ASSERT_EQ(sscanf(r.solar, "%d/%d/%d", &sy, &sm, &sd), 3);
        EXPECT_EQ(ymd(ShamsiToMiladi(sm, sd, sy)), ymd(r.gy, r.gm, r.gd)) << r.solar;
    }
    EXPECT_EQ(ymd(ShamsiToMiladi(11, 11, 1403)), "2025/01/30");
    // From here both converters return their input unchanged, because in English the terminal
    // works with Gregorian dates. 1403/12/30 therefore comes back as it went in.
    Lang english(1);
    EXPECT_EQ(ymd(MiladiToShamsi(3, 20, 2029)), "2029/03/20");
    EXPECT_EQ(ymd(ShamsiToMiladi(12, 30, 1403)), "1403/12/30");
}

// The second argument picks the rule: 0 Persian, 1 Gregorian. With 2 the answer is 0 even for
// 2024, which is a Gregorian leap year.
TEST(Calendar, LeapRules) {
    EXPECT_EQ(IsLeapYear(1403, 0), 1);
    EXPECT_EQ(IsLeapYear(1408, 0), 1);
    EXPECT_EQ(IsLeapYear(1407, 0), 0);
    EXPECT_EQ(IsLeapYear(2000, 1), 1);
    EXPECT_EQ(IsLeapYear(1900, 1), 0);
    EXPECT_EQ(IsLeapYear(2024, 2), 0);
    EXPECT_EQ(MiladiIsLeap(2024), 1);
    EXPECT_EQ(MiladiIsLeap(2100), 0);
}

// The language decides both the calendar and the accepted years: 1299 and 1451 fall outside the
// Persian range, and 1949 lies before the Gregorian one, which still includes 2050. Zero months or
// days and incomplete texts are refused as well.
TEST(Calendar, TypedDatesInEitherLanguage) {
    struct Row {
        unsigned char lang;
        const char *text;
        int want;
    } rows[] = {{0, "1403/12/30", 1}, {0, "1402/12/30", 0}, {0, "1403/07/31", 0}, {0, "1299/01/01", 0},
                {0, "1451/01/01", 0}, {0, "1403/00/01", 0}, {0, "1403/01/00", 0}, {0, "1403/01", 0},
                {1, "2024/02/29", 1}, {1, "2023/02/29", 0}, {1, "1949/12/31", 0}, {1, "2050/12/31", 1}};
    for (const auto &r : rows) {
        Lang l(r.lang);
        EXPECT_EQ(IsVadidInputDate(r.text), r.want) << r.text << " lang " << int(r.lang);
    }
}

std::string date_text(PackedDate d) {
    // Eight digits and the terminator; the time text below needs six and the terminator.
    char b[9];
    utlDateToStr(d, b);
    return b;
}
std::string time_text(PackedTime t) {
    char b[7];
    utlTimeToStr(t, b);
    return b;
}

TEST(PackedDates, PackingAndTexts) {
    PackedDate d = utlSetDate(2024, 3, 20);
    // Each decimal digit takes one hex digit, so the value reads like the date and plain integer
    // comparison orders dates correctly, as the 29 February check further down relies on.
    EXPECT_EQ(d, 0x20240320u);
    EXPECT_EQ(utlSetTime(9, 5, 7), 0x090507u);
    EXPECT_EQ(utlGetYear(d), 2024);
    EXPECT_EQ(utlGetMonth(d), 3);
    EXPECT_EQ(utlGetDay(d), 20);
    EXPECT_EQ(utlGetMinute(0x235958u), 59);
    EXPECT_EQ(date_text(d), "20240320");
    EXPECT_EQ(utlStrToDate("20240320"), d);
    // Texts that are not exactly eight digits long, and null, give 0 instead of a partial date.
    EXPECT_EQ(utlStrToDate("2024032"), 0u);
    EXPECT_EQ(utlStrToDate("202403201"), 0u);
    EXPECT_EQ(utlStrToDate(nullptr), 0u);
    EXPECT_EQ(utlStrToTime("090507"), 0x090507u);
    EXPECT_EQ(utlStrToTime("0905"), 0u);
    utlDateToStr(d, nullptr);  // ignored
    EXPECT_LT(utlSetDate(2024, 2, 29), utlSetDate(2024, 3, 1));
    // The transaction date is a plain decimal number with a two-digit year, not the packed form.
    EXPECT_EQ(GetTxnDate("2024/03/20^09:05:07"), 240320);
}

TEST(PackedDates, AddingDaysMonthsAndYears) {
    struct Row {
        const char *from;
        int y, m, d;
        const char *want;
    } rows[] = {
        {"20240131", 0, 1, 0, "20240229"},  // clamped to the end of February
        {"20230131", 0, 1, 0, "20230228"},
        {"20241231", 0, 0, 60, "20250301"}, // February from its own year
        {"20241230", 0, 0, 3, "20250102"},
        {"20240228", 0, 0, 1, "20240229"},
        {"20240229", 1, 0, 0, "20250228"},
        {"20240331", 0, 13, 0, "20250430"},
        {"20240115", 2, 3, 10, "20260425"},
        {"20241215", 0, 0, 0, "20241215"},
    };
    // Years and months are added before the day is clamped: 31 March 2024 plus 13 months lands in
    // April 2025 and becomes the 30th. Days are then counted through real month lengths: 31
    // December plus 60 is 31 for January, 28 for February and 1 more, giving 1 March.
    for (const auto &r : rows)
        EXPECT_EQ(date_text(utlSetNextDate(utlStrToDate(r.from), r.y, r.m, r.d)), r.want) << r.from;
}

TEST(PackedDates, AddingTimeAndMeasuringMinutes) {
    PackedDate d = utlStrToDate("20241231");
    PackedTime t = utlStrToTime("235930");
    // Date and time are both updated in place, and the new time is also returned. 23:59:30 plus 45
    // seconds passes midnight, so the date moves into the next year.
    EXPECT_EQ(time_text(utSetNextTime(&d, &t, 0, 0, 45)), "000015");
    EXPECT_EQ(date_text(d), "20250101");
    EXPECT_EQ(time_text(t), "000015");
    d = utlStrToDate("20240228");
    t = utlStrToTime("220000");
    // Minutes above 59 carry into hours: 22:00 plus 3 hours and 75 minutes is 26:15, that is 02:15
    // on the next day, 29 February.
    utSetNextTime(&d, &t, 3, 75, 0);
    EXPECT_EQ(date_text(d), "20240229");
    EXPECT_EQ(time_text(t), "021500");

    struct Row {
        const char *d1, *t1, *d2, *t2;
        uint32_t want;
    } rows[] = {
        {"20240115", "100000", "20240215", "100000", 44640},
        {"20240301", "080000", "20250301", "080000", 525600},
        {"20240215", "100000", "20240115", "100000", 0},
        {"20240115", "100059", "20240115", "100100", 1},
        {"20231231", "235900", "20240101", "000100", 2},
    };
    for (const auto &r : rows) {
        // Starts from a value that no row expects, so a call that leaves the output unwritten
        // fails, even in the row that wants 0.
        uint32_t out = 12345;
        // Counts whole minutes and drops the seconds: 10:00:59 to 10:01:00 is 1. January's 31 days
        // give 31 * 1440 = 44640, and an end before the start gives 0 instead of wrapping the
        // unsigned result.
        utGetDiffDateTime(utlStrToDate(r.d1), utlStrToTime(r.t1), utlStrToDate(r.d2), utlStrToTime(r.t2), &out);
        EXPECT_EQ(out, r.want) << r.d1 << " " << r.t1 << " -> " << r.d2 << " " << r.t2;
    }
}

}  // namespace
