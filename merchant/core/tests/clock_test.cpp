// Date texts, Nowruz and random bytes on the simulated terminal's clock.
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcore/calendar.h"
#include "mcore/datetext.h"
#include "mcore/services.h"
#include "mdevice/vqtime.h"
#include "simtest/terminal.h"

namespace {

// Runs each test against its own simulated terminal with the clock stopped, so texts made by
// successive calls show the same second. The language is a global, so it is put back to Persian
// before and after each test.
class Clock : public ::testing::Test {
protected:
    simtest::Terminal term;
    void SetUp() override {
        term.ctl("time freeze");
        term.use_here();
        _TerminalLanguage = 0;
    }
    void TearDown() override { _TerminalLanguage = 0; }
    void at(const char *iso) { term.ctl(std::string("time set ") + iso); }
};

TEST_F(Clock, TextsAtTheFirstDayOf1403) {
    at("2024-03-20T09:05:07");
    unsigned char bcd[6];
    VqGetTime(bcd);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bcd), 6), "\x24\x03\x20\x09\x05\x07");
    char out[32];
    // The 'x' filling shows how far a call writes and whether it adds a terminator.
    memset(out, 'x', sizeof out);
    NowTime(out);
    // This text stays Gregorian in both languages, unlike FormatTime_OnlyTime.
    EXPECT_STREQ(out, "2024/03/20^09:05:07");
    FormatTime_OnlyTime(out);
    EXPECT_STREQ(out, "1403/01/01");
    FormatTime_GetCurrentTime(out);
    EXPECT_STREQ(out, "09:05");
    memset(out, 'x', sizeof out);
    DateTime_NoFormat(out);
    // Twelve digits and no terminator: the thirteenth byte is still 'x', so callers must end the
    // text themselves. The English variant below does the same after 14 digits.
    EXPECT_EQ(std::string(out, 13), "030101090507x");
    memset(out, 'x', sizeof out);
    DateTime_NoFormatEn(out);
    EXPECT_EQ(std::string(out, 15), "20240320090507x");
    // The second argument is a number of hours to go back: 09:05 less 3 is 06:05.
    FormatTime_GetSepecificTime(out, 3);
    EXPECT_STREQ(out, "06:05");
    FormatTime_GetSepecificTime(out, 0);
    EXPECT_STREQ(out, "09:05");
    unsigned char hex[6];
    FormatTime_ToHex(hex);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hex), 6), std::string("\x03\x01\x01\x09\x05\x07", 6));
    char now[11];
    utlGetCurrentDateTimeBuffer(now);
    EXPECT_STREQ(now, "0320090507");
    // 0 means that it is Nowruz and 255 that it is not.
    EXPECT_EQ(IsNorouz(), 0);

    _TerminalLanguage = 1;
    FormatTime_OnlyTime(out);
    EXPECT_STREQ(out, "2024/03/20");
    NowTime(out);
    EXPECT_STREQ(out, "2024/03/20^09:05:07");
    EXPECT_EQ(IsNorouz(), 255);  // English: Nowruz becomes 1 to 13 January
}

TEST_F(Clock, HoursBackDoNotWrapAndNowruzEnds) {
    at("2029-03-20T02:40:00");
    char out[16];
    FormatTime_OnlyTime(out);
    EXPECT_STREQ(out, "1408/01/01");
    EXPECT_EQ(IsNorouz(), 0);
    FormatTime_GetSepecificTime(out, 3);
    // Three hours before 02:40 would fall on the previous day, so the time is left as it is.
    EXPECT_STREQ(out, "02:40");
    at("2024-04-01T12:00:00");
    EXPECT_EQ(IsNorouz(), 0);  // Farvardin 13
    at("2024-04-02T12:00:00");
    EXPECT_EQ(IsNorouz(), 255);
    at("2025-01-05T12:00:00");
    _TerminalLanguage = 1;
    EXPECT_EQ(IsNorouz(), 0);
}

TEST_F(Clock, RandomBytesDifferWithTheClockFrozen) {
    at("2024-03-20T09:05:07");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        unsigned char out[17];
        memset(out, 0xAA, sizeof out);
        GetRandomNumber(out, 16);
        // A zero is written after the 16 requested bytes, so the buffer needs one byte more than
        // the count.
        ASSERT_EQ(out[16], 0);
        seen.insert(std::string(reinterpret_cast<char *>(out), 16));
    }
    // With the time standing still, 1000 different values show that the bytes do not depend on the
    // clock alone.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(DateTexts, FromStoredDateTimes) {
    const unsigned char bcd[6] = {0x24, 0x03, 0x20, 0x09, 0x05, 0x07};
    char out[32];
    _TerminalLanguage = 1;
    // The stored time has a two-digit year, read as 20xx; the language then decides whether the
    // date is converted.
    FormatTime_Print(out, bcd);
    EXPECT_STREQ(out, "2024/03/20 - 09:05:07");
    FormatTime_PrintCompact(out, bcd);
    EXPECT_STREQ(out, "24/03/20 09:05");
    FormatTime(out, bcd);
    EXPECT_STREQ(out, "2024/03/20 09:05:07");
    _TerminalLanguage = 0;
    FormatTime_Print(out, bcd);
    EXPECT_STREQ(out, "1403/01/01 - 09:05:07");
    FormatTime_PrintCompact(out, bcd);
    EXPECT_STREQ(out, "03/01/01 09:05");
    memset(out, 'x', sizeof out);
    GetTimeFromTrTime(out, bcd);
    EXPECT_EQ(std::string(out, 6), "09:05x");
    char d[16] = "1403/01/15";
    // Reorders the text in place, and FormatTime_rtl undoes it. Only a full ten-character date is
    // changed.
    FormatTime_ltr(d, 10);
    EXPECT_STREQ(d, "15/01/1403");
    FormatTime_rtl(d, 10);
    EXPECT_STREQ(d, "1403/01/15");
    strcpy(d, "1403/01");
    FormatTime_ltr(d, 7);
    EXPECT_STREQ(d, "1403/01");  // not a whole date: unchanged
    const int32_t tm[6] = {2024, 3, 20, 9, 5, 7};
    // Takes plain integers, not BCD, and stays Gregorian although the language is Persian here.
    EXPECT_EQ(Time2Str(tm, out), 0);
    EXPECT_STREQ(out, "2024-03-20 09:05:07");
}

}  // namespace
