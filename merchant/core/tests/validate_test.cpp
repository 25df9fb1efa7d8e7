// Card data and input validation.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mcore/validate.h"
#include "mcore/appstate.h"
#include "mui/cardtrack.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"

namespace {

TEST(Validate, PanFromTrack2) {
    // The separator must stand at index 15 to 20: 14 and 21 are refused, as is a track without
    // one.
    struct Row {
        const char *track2;
        int want;
        const char *pan;
    } rows[] = {
        {"6037991234567890=12345", 0, "6037991234567890"},
        {"603799123456789=1", 0, "603799123456789"},     // "=" at position 15
        {"60379912345678901234=1", 0, "60379912345678901234"},
        {"603799123456789012345=1", 255, ""},              // "=" at 21
        {"6037991234567890123", 255, ""},                 // no "="
        {"60379912345678=", 255, ""},                     // 15 characters
    };
    for (const auto &r : rows) {
        // 21 bytes hold the longest accepted number, 20 digits, and its NUL. Starting empty lets
        // the refused rows show that no digits are left in the buffer.
        char out[21] = "";
        EXPECT_EQ(GetPan_Ecr(r.track2, out), r.want) << r.track2;
        EXPECT_STREQ(out, r.pan) << r.track2;
    }
}

TEST(Validate, Track2PackingRoundTrip) {
    // A swiped track: 37 characters.
    const char swiped[] = "6037991234567890=25121012345678901234";
    memset(Track2, 0, sizeof Track2);
    // Byte 0 of Track2 holds the character count and the text starts at byte 1.
    Track2[0] = static_cast<char>(strlen(swiped));
    memcpy(Track2 + 1, swiped, strlen(swiped));
    unsigned char packed[32];
    int n = isoCardNo22Track2Data(packed);
    // One length byte, then 37 characters at two per byte, rounded up to 19.
    EXPECT_EQ(n, 1 + 19);
    // The length is packed as decimal digits: 37 becomes 0x37, not 0x25.
    EXPECT_EQ(packed[0], 0x37);
    EXPECT_EQ(packed[1], 0x60);
    // Bytes 1 to 8 hold the 16 card digits, so byte 9 pairs the separator, packed as D, with the
    // first expiry digit 2.
    EXPECT_EQ(packed[9], 0xD2);
    EXPECT_EQ(packed[19], 0x4F);  // odd count: F in the last low nibble
    unsigned char out[45];
    int end = isoTrack2Data2CardNo2(packed, 0, out);
    EXPECT_EQ(out[0], 38);  // the pad nibble gives one character more
    // The returned end counts the length byte too: 1 + 38.
    EXPECT_EQ(end, 39);
    // D comes back as "=" and the pad F as "?", which are the ASCII codes of '0' plus 13 and plus
    // 15.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1)), "6037991234567890=25121012345678901234?");

    // A number typed by hand: the number, two separators and four digits.
    memset(Track2, 0, sizeof Track2);
    const char typed[] = "6037991234567890==2512";
    // For a typed number the count covers only the 16 card digits, not the six characters after
    // them, yet all 22 are packed: 8 bytes of number and 3 more.
    Track2[0] = 16;
    memcpy(Track2 + 1, typed, strlen(typed));
    n = isoCardNo22Track2Data(packed);
    EXPECT_EQ(n, 1 + 8 + 3);
    EXPECT_EQ(packed[9], 0xDD);
    EXPECT_EQ(packed[10], 0x25);
    EXPECT_EQ(packed[11], 0x12);
    // This call starts past the length byte and passes the digit count 16 itself, where the swiped
    // case passes the whole buffer and 0.
    end = isoTrack2Data2CardNo2(packed + 1, 16, out);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1)), "6037991234567890==2512");
    // 1 + 22: the end covers the separators and the expiry although out[0] says 16.
    EXPECT_EQ(end, 23);

    memset(Track2, 0, sizeof Track2);
    // Here the text starts at byte 0 with no count before it, so Track2[7] below is the 5 that
    // follows "6037996".
    strcpy(Track2, "6037996534567890=");
    EXPECT_EQ(CheckIsIranianCard(), 1);
    Track2[7] = '4';
    EXPECT_EQ(CheckIsIranianCard(), 0);
}

TEST(Validate, Verhoeff) {
    struct Row {
        const char *digits;
        int check;
    } rows[] = {{"236", 3}, {"12345", 1}, {"142857", 0}, {"0", 4}};
    for (const auto &r : rows) {
        EXPECT_EQ(Verhoeff_CheckSum(r.digits), r.check) << r.digits;
        // The check value is a single digit, so adding it to '0' gives the character that
        // completes the number: "236" and 3 make "2363".
        std::string full = std::string(r.digits) + char('0' + r.check);
        EXPECT_EQ(Verhoeff_Validate(full.c_str()), 1) << full;
    }
    EXPECT_EQ(Verhoeff_Validate("2363"), 1);
    EXPECT_EQ(Verhoeff_Validate("2364"), 0);
    EXPECT_EQ(Verhoeff_Validate("2336"), 0);  // adjacent transposition is caught
}

TEST(Validate, PurchaseIdLists) {
    struct Row {
        const char *list;
        int want;
    } rows[] = {
        {"", 0},
        {"1:12345:abc;2:67890:def;", 0},
        {"1:12345:;", 0},            // empty third part
        {"1:12345;", -1},            // two parts
        {"1::abc;", -1},             // empty second part
        {":12345:abc;", -1},
        {"1:2:3:4;", -1},            // four parts
        {"1:2:3;;", -1},             // an empty item
        {"1:2:3;anything", 0},       // the part after the last ";" is not checked
    };
    for (const auto &r : rows) EXPECT_EQ(Validate_PurchaseID(r.list), r.want) << r.list;
    std::string thirty, thirty_one;
    // 29 closed items pass and 30 fail. The names count the empty text after the last ";" as one
    // more piece.
    for (int i = 0; i < 29; ++i) thirty += "1:2:3;";
    for (int i = 0; i < 30; ++i) thirty_one += "1:2:3;";
    EXPECT_EQ(Validate_PurchaseID(thirty.c_str()), 0);
    EXPECT_EQ(Validate_PurchaseID(thirty_one.c_str()), -1);  // more items than a list may hold
    // The first 300 characters are "1:" and 298 nines, so the second colon is cut off.
    std::string long_part = "1:" + std::string(400, '9') + ":x;";
    EXPECT_EQ(Validate_PurchaseID(long_part.c_str()), -1);  // an item cut to 300 characters loses its parts
}

TEST(Validate, VersionsPasswordsAndDigits) {
    EXPECT_EQ(ValidateVersion("1.2"), 0);
    EXPECT_EQ(ValidateVersion("12.3"), 255);
    EXPECT_EQ(ValidateVersion("1."), 255);
    // A result of 1 means refused: a wrong length, one digit repeated, or the runs 1234 and 9876.
    // The accepted list pins the limits: 4321 passes although it descends, and "aaaa" passes
    // because the repeat rule concerns digits.
    const char *refused[] = {"1234", "9876", "0000", "5555", "9999", "123", "12345", ""};
    for (const char *p : refused) EXPECT_EQ(ValidateNewPass(p, static_cast<int>(strlen(p))), 1) << p;
    const char *accepted[] = {"1235", "4321", "0001", "abcd", "aaaa"};
    for (const char *p : accepted) EXPECT_EQ(ValidateNewPass(p, 4), 0) << p;
    EXPECT_EQ(allDigit("0123", 4), 1);
    EXPECT_EQ(allDigit("01a3", 4), 0);
    // The length runs past the text, and the NUL at index 3 is not a digit.
    EXPECT_EQ(allDigit("012", 5), 0);
    // Empty text counts as not numeric, so callers need no separate length check for it.
    EXPECT_EQ(allDigit("", 0), 0);
    EXPECT_EQ(allDigit(nullptr, 1), 0);
}

TEST(Validate, TimeRanges) {
    struct Row {
        // Each row gives the current day, hour and minute, then the end, then the start. Both
        // limits are inside the range. With equal days a range does not wrap past midnight: 22:00
        // to 2:00 on day 0 rejects both 23:00 and 1:00. Crossing midnight needs a later end day:
        // from day 1 23:00 (minute 2820) to day 3 0:00 (4320), day 2 3:00 (3060) is inside, while
        // 2819 and 4321 are outside.
        int d, h, m, de, he, me, ds, hs, ms;
        int want;
    } rows[] = {
        {0, 8, 0, 0, 17, 30, 0, 8, 0, 0},    {0, 17, 30, 0, 17, 30, 0, 8, 0, 0},
        {0, 7, 59, 0, 17, 30, 0, 8, 0, 255}, {0, 17, 31, 0, 17, 30, 0, 8, 0, 255},
        {0, 12, 0, 0, 17, 30, 0, 8, 0, 0},   {0, 23, 0, 0, 2, 0, 0, 22, 0, 255},
        {0, 1, 0, 0, 2, 0, 0, 22, 0, 255},   {0, 9, 15, 0, 9, 30, 0, 9, 10, 0},
        {0, 9, 5, 0, 9, 30, 0, 9, 10, 255},  {2, 3, 0, 3, 0, 0, 1, 23, 0, 0},
        {1, 23, 0, 3, 0, 0, 1, 23, 0, 0},    {1, 22, 59, 3, 0, 0, 1, 23, 0, 255},
        {3, 0, 1, 3, 0, 0, 1, 23, 0, 255},
    };
    for (const auto &r : rows)
        EXPECT_EQ(IsCurTimeInRange(r.d, r.h, r.m, r.de, r.he, r.me, r.ds, r.hs, r.ms), r.want)
            << r.d << " " << r.h << ":" << r.m;
}

}  // namespace
