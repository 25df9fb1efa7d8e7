// The library's text, BCD, file, timer and time helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "keymgr/applib.h"
#include "simtest/terminal.h"

namespace {

std::string hex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The text in a heap block of exactly its characters (no NUL): a read past the given count is
// caught by the address sanitizer.
std::unique_ptr<char[]> exact(const std::string &s) {
    std::unique_ptr<char[]> p(new char[s.size()]);
    memcpy(p.get(), s.data(), s.size());
    return p;
}

}  // namespace

TEST(KmsConvert, Asc2BcdPacksDigitPairs) {
    struct Case {
        const char *text;
        int digits;
        const char *bytes;  // what is written, followed by the untouched guard byte EE
    } cases[] = {
        {"00005103", 8, "00005103EE"},
        {"a1", 2, "A1EE"},
        {"fF", 2, "FFEE"},
        {"123", 3, "1230EE"},  // the missing low digit is 0; nothing past the count is read
        {"7", 1, "70EE"},
        {"9876543210abcdef", 16, "9876543210ABCDEFEE"},
    };
    for (const auto &c : cases) {
        auto text = exact(c.text);
        unsigned char out[16];
        memset(out, 0xEE, sizeof out);
        PubKmsAsc2Bcd(text.get(), c.digits, out);
        EXPECT_EQ(hex(out, strlen(c.bytes) / 2), c.bytes) << c.text;
    }
    unsigned char out[2] = {0xEE, 0xEE};
    PubKmsAsc2Bcd(nullptr, 2, out);
    EXPECT_EQ(hex(out, 2), "EEEE");
}

TEST(KmsConvert, Long2BcdKeepsTheLeadingDigits) {
    struct Case {
        unsigned long value;
        int n;
        const char *bytes;
    } cases[] = {
        {13, 2, "0013EE"},
        {123456, 2, "1234EE"},  // more digits than fit: the leading ones
        {0, 1, "00EE"},
        {4294967295ul, 4, "42949672EE"},
        {4294967295ul, 5, "4294967295EE"},
        {4294967295ul, 6, "004294967295EE"},
    };
    for (const auto &c : cases) {
        unsigned char out[16];
        memset(out, 0xEE, sizeof out);
        PubKmsLong2Bcd(c.value, c.n, out);
        EXPECT_EQ(hex(out, strlen(c.bytes) / 2), c.bytes) << c.value << " in " << c.n;
    }
}

TEST(KmsConvert, Asc2LongReadsAtMostTheGivenCharacters) {
    struct Case {
        const char *text;
        int len;
        unsigned long value;
    } cases[] = {
        {"123456", 6, 123456}, {"12345", 3, 123}, {"00042", 5, 42}, {"7", 4, 7}, {"", 3, 0},
    };
    for (const auto &c : cases) {
        unsigned long out = 99;
        EXPECT_EQ(PubKmsAsc2Long(c.text, c.len, &out), c.value) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    EXPECT_EQ(PubKmsAsc2Long("42", 2, nullptr), 42ul);
}

TEST(KmsText, ChecksAndTrims) {
    EXPECT_EQ(PubKmsIsNumStr("0123"), 1);
    EXPECT_EQ(PubKmsIsNumStr("12a"), 0);
    EXPECT_EQ(PubKmsIsNumStr(""), 0);
    EXPECT_EQ(PubKmsIsNumStr(nullptr), 0);

    char t[] = " \t a b \r\n";
    PubKmsTrimStr(t);
    EXPECT_STREQ(t, "a b");
    char blanks[] = " \r\n\t ";
    PubKmsTrimStr(blanks);
    EXPECT_STREQ(blanks, "");

    struct Port {
        const char *text;
        int ok;
    } ports[] = {{"0", 0}, {"65536", 0}, {"65535", 1}, {"1", 1}, {"", 0}, {"-1", 0},
                 {"99999999999999999999", 0}};
    for (const auto &p : ports) EXPECT_EQ(PubKmsValidPort(p.text), p.ok) << p.text;
    EXPECT_EQ(PubKmsValidPort(nullptr), 0);
}

TEST(KmsText, ValidIPAddress) {
    struct Case {
        const char *text;
        int ok;
        const char *after;  // the text after the call (trimmed in place)
    } cases[] = {
        {"10.0.0.1", 1, "10.0.0.1"},
        {" 10.0.0.1 ", 1, "10.0.0.1"},
        {"255.255.255.255", 1, "255.255.255.255"},
        {"256.1.1.1", 0, "256.1.1.1"},
        {"1.2.3.256", 0, "1.2.3.256"},
        {"1.2.3", 0, "1.2.3"},
        {"1.2.3.4.5", 0, "1.2.3.4.5"},
        {"1.2.3.4 x", 0, "1.2.3.4 x"},
        {".1.2.3", 0, ".1.2.3"},
        {"1..2.3", 0, "1..2.3"},
        {"1.2.3.", 0, "1.2.3."},
        {"1234.1.1.1", 0, "1234.1.1.1"},
        {"a.1.1.1", 0, "a.1.1.1"},
        {"1.2.3.0004", 0, "1.2.3.0004"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(PubKmsValidIPAddress(buf.data()), c.ok) << '"' << c.text << '"';
        EXPECT_STREQ(buf.c_str(), c.after);
    }
    EXPECT_EQ(PubKmsValidIPAddress(nullptr), 0);
}

TEST(KmsText, CsstrSearchesBackwardsFromTheLength) {
    struct Case {
        const char *text;
        int len;
        char ch;
        int found;
        const char *out;
    } cases[] = {
        {"a/b/c", 5, '/', 1, "c"},
        {"a/b/c", 3, '/', 1, "b/c"},  // the search starts at len - 1; the copy runs to the NUL
        {"a/b/c", 1, '/', 0, "-"},
        {"abc", 3, '/', 0, "-"},
        {"abc/", 4, '/', 1, ""},
    };
    for (const auto &c : cases) {
        char out[16] = "-";
        EXPECT_EQ(PubKmscsstr(c.text, c.len, c.ch, out), c.found) << c.text << ' ' << c.len;
        EXPECT_STREQ(out, c.out) << c.text << ' ' << c.len;
    }
}

// On the terminal's simulated clock, frozen and stepped by the test.
class KmsClock : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term.ctl("time freeze");
    }
    simtest::Terminal term;
};

TEST_F(KmsClock, TimerSlotsCountDownInTenths) {
    PubKmsTimerSet(2, 30);
    PubKmsTimerSet(127, 5);
    EXPECT_EQ(PubKmsTimerCheck(2), 30);
    EXPECT_EQ(PubKmsTimerCheck(127), 5);
    term.ctl("time step 2s");
    EXPECT_EQ(PubKmsTimerCheck(2), 10);
    EXPECT_EQ(PubKmsTimerCheck(127), 0);
    term.ctl("time step 999ms");
    EXPECT_EQ(PubKmsTimerCheck(2), 0);  // 1 ms left: less than a tenth
    term.ctl("time step 1s");
    EXPECT_EQ(PubKmsTimerCheck(2), 0);  // stays expired
    // A slot that was never set, and numbers outside the 128 slots: ignored, read as expired.
    EXPECT_EQ(PubKmsTimerCheck(7), 0);
    for (int slot : {128, 200, 255, -1}) {
        PubKmsTimerSet(slot, 50);
        EXPECT_EQ(PubKmsTimerCheck(slot), 0) << slot;
    }
    // A restart replaces the old end.
    PubKmsTimerSet(2, 600);
    EXPECT_EQ(PubKmsTimerCheck(2), 600);
}

TEST_F(KmsClock, TickAndLocalTimeFollowTheTerminalClock) {
    uint32_t t0 = PubKmsMyGetTickCount();
    term.ctl("time step 1500ms");
    EXPECT_EQ(PubKmsMyGetTickCount() - t0, 1500u);

    setenv("TZ", "UTC", 1);
    tzset();
    term.ctl("time set 2025-03-12T10:30:07");
    unsigned char t[6];
    PubKmsGetTime(t);
    EXPECT_EQ(hex(t, 6), "7D030C0A1E07");  // 125 (2025 - 1900), 3, 12, 10:30:07
}

class KmsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        std::filesystem::create_directories(term.path("/data/app"));
    }
    std::string content(const char *platform_path) {
        std::ifstream in(term.path(platform_path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    simtest::Terminal term;
};

TEST_F(KmsFiles, WritesAtOffsetsAndReadsFromTheStart) {
    const char *f = "/data/app/keys.dat";
    unsigned char buf[64];
    EXPECT_EQ(PubKmsFileRead(f, 0, buf, sizeof buf), -2);
    EXPECT_EQ(PubKmsfilesize(f), -1);

    const unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(PubKmsFileWrite(f, 10, abc, 3), 0);
    EXPECT_EQ(content(f), std::string(10, '\0') + "abc");
    EXPECT_EQ(PubKmsfilesize(f), 13);
    // An existing file is updated in place, not cut.
    const unsigned char xy[] = {'x', 'y'};
    ASSERT_EQ(PubKmsFileWrite(f, 0, xy, 2), 0);
    EXPECT_EQ(content(f), std::string("xy") + std::string(8, '\0') + "abc");
    ASSERT_EQ(PubKmsBabyFileWrite(f, 2, xy, 2), 0);  // at the end
    ASSERT_EQ(PubKmsBabyFileWrite(f, 0, abc, 1), 0);  // at the start
    EXPECT_EQ(content(f), std::string("ay") + std::string(8, '\0') + "abcxy");

    // The offset of a read is not used: it reads from the start, at most the length given.
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(PubKmsFileRead(f, 5, buf, 4), 4);
    EXPECT_EQ(hex(buf, 5), "61790000EE");
    EXPECT_EQ(PubKmsFileRead(f, 0, buf, sizeof buf), 15);

    EXPECT_EQ(PubKmsFileRead(nullptr, 0, buf, 4), -1);
    EXPECT_EQ(PubKmsFileRead(f, 0, nullptr, 4), -1);
    EXPECT_EQ(PubKmsFileRead(f, 0, buf, 0), -1);
    EXPECT_EQ(PubKmsFileWrite(nullptr, 0, abc, 3), 255);
    EXPECT_EQ(PubKmsFileWrite(f, 0, nullptr, 3), 255);
    EXPECT_EQ(PubKmsFileWrite(f, 0, abc, 0), 255);
    EXPECT_EQ(PubKmsFileWrite("/data/nofolder/x", 0, abc, 3), 255);
    EXPECT_EQ(PubKmsFileWrite(f, -1, abc, 3), 255);
    EXPECT_EQ(PubKmsBabyFileWrite(f, 3, abc, 3), 255);
    EXPECT_EQ(PubKmsfilesize(f), 15);
}

TEST_F(KmsFiles, FreeSizeOfTheRootAndItsFailure) {
    term.ctl("fs free / 5000000000");  // above 32 bits
    EXPECT_EQ(PubKmsfreesize(), 5000000000ll);
    term.ctl("fs free / fail");
    EXPECT_EQ(PubKmsfreesize(), -1);  // reported to the caller; this process goes on
    term.ctl("fs free / 4096");
    EXPECT_EQ(PubKmsfreesize(), 4096);
}
