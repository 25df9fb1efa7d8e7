// The remote update's next-try arithmetic on the simulated clock, and the result texts.
#include <iconv.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "mcore/language.h"
#include "mhost/tmsupdate.h"
#include "simtest/terminal.h"

namespace {

class Tms : public ::testing::Test {
  protected:
    simtest::Terminal term;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    void SetUp() override {
        term.ctl("time freeze");
        term.use_here();
        term.ctl("time set 2025-03-12T10:00:00");
        std::filesystem::create_directories(term.root() + "/work");
        std::filesystem::current_path(term.root() + "/work");
        memset(&sTmsData, 0, sizeof sTmsData);
        memset(&_PosAuth, 0, sizeof _PosAuth);
    }
    void TearDown() override { std::filesystem::current_path(old_cwd); }
    // The window ends that many minutes after 10:00 (same day).
    void window_end(int minutes) {
        char end[32];
        snprintf(end, sizeof end, "250312%02d%02d", 10 + minutes / 60, minutes % 60);
        memcpy(sTmsData.windowEnd, end, 10);
    }
};

TEST_F(Tms, NextTrySpreadsTheAttemptsLeftOverTheWindow) {
    struct Case {
        int limit, attempts, minutes_left;
        int result;
        const char *next;  // YYMMDDhhmm, "" when nothing is written
    } cases[] = {
        {3, 1, 60, 1, "2503121030"},  // two tries left: half the time
        {3, 2, 60, 1, "2503121050"},  // the last try: 10 minutes before the end
        {3, 2, 15, 1, "2503121007"},  // the last try of a short window: half of it
        {3, 0, 4, 0, "2503121014"},   // the window nearly over: a try past it, and no more
        {3, 0, 5, 1, "2503121002"},   // at least 2 minutes between tries
        {3, 3, 60, 0, ""},            // no attempt left
        {3, 4, 60, 0, ""},
    };
    for (const Case &c : cases) {
        std::filesystem::remove("F15.DAT");
        memset(sTmsData.nextDate, 0, sizeof sTmsData.nextDate);
        memset(sTmsData.nextTime, 0, sizeof sTmsData.nextTime);
        _PosAuth.bytes[273] = static_cast<unsigned char>(c.limit);
        sTmsData.attempts = static_cast<uint8_t>(c.attempts);
        window_end(c.minutes_left);
        EXPECT_EQ(fnTMS_CalNextUpdateTime(), c.result) << c.attempts << " " << c.minutes_left;
        EXPECT_EQ(std::string(sTmsData.nextDate, strnlen(sTmsData.nextDate, 6)) +
                      std::string(sTmsData.nextTime, strnlen(sTmsData.nextTime, 4)),
                  c.next)
            << c.attempts << " " << c.minutes_left;
        EXPECT_EQ(std::filesystem::exists("F15.DAT"), c.next[0] != 0);
    }
    // Past midnight the date moves on.
    term.ctl("time set 2025-03-12T23:50:00");
    _PosAuth.bytes[273] = 2;
    sTmsData.attempts = 0;
    memcpy(sTmsData.windowEnd, "2503130130", 10);
    EXPECT_EQ(fnTMS_CalNextUpdateTime(), 1);
    EXPECT_EQ(std::string(sTmsData.nextDate, 6) + std::string(sTmsData.nextTime, 4), "2503130040");
}

TEST_F(Tms, FullCancelPassesTheLimitAndNumbersReadAsDigits) {
    _PosAuth.bytes[273] = 3;
    fnTMS_FullyCancelUpdate();
    EXPECT_EQ(sTmsData.attempts, 4);
    TmsUpdateState saved;
    ASSERT_EQ(fileMng_ReadTmsData(&saved), 1);
    EXPECT_EQ(saved.attempts, 4);
    EXPECT_EQ(asc_to_double("2503121030", 10), 2503121030.0);
    EXPECT_EQ(asc_to_double("25031", 10), 25031.0);
    EXPECT_EQ(asc_to_double("123456", 3), 123.0);
    const unsigned char t1[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45}, t2[6] = {0x25, 0x03, 0x12, 0x10, 0x31, 0x00};
    EXPECT_EQ(DateTimeToDouble(t1), 250312103045.0);
    EXPECT_LT(DateTimeToDouble(t1), DateTimeToDouble(t2));
}

std::string cp1256(const std::string &utf8) {
    iconv_t cd = iconv_open("CP1256", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.data()), *o = out.data();
    size_t il = utf8.size(), ol = out.size();
    iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

TEST_F(Tms, EveryResultCodeHasItsText) {
    struct Case {
        std::initializer_list<int> codes;
        const char *en, *fa;
    } cases[] = {
        {{-1017, -1014}, "Invalid COMM Parameter", "خطاي پارامتر ارتباطي"},
        {{-1015, -948}, "User Canceled", "لغو توسط کاربر"},
        {{-1008, -1006, -1005, -1002, -1001}, "TCP Error", "خطاي TCP"},
        {{-1007}, "Set Remote IP Error", "خطاي IP مقصد"},
        {{-1004}, "DHCP Error", "خطاي DHCP"},
        {{-998, -997, -996, -993, -992, -990}, "GPRS Error", "خطاي ارتباط GPRS"},
        {{-991}, "No SIM", "عدم وجود سيم"},
        {{-989}, "Not Enough File Space", "نبودفضاي کافي فايل"},
        {{-983}, "Get TASK Error", "خطاي دريافت وظيفه"},
        {{-982}, "Init COMM Error", "خطا در برقراري ارتباط"},
        {{-981}, "Decompressed Data Error", "خطاي باز کردن فايل فشرده"},
        {{-979}, "TID Format Error", "خطاي فرمت شماره ترمينال"},
        {{-971, -970, -969, -968}, "PPP FAILED", "خطاي PPP"},
        {{-960}, "Terminal Auth Failed", "خطاي شناسايي ترمينال"},
        {{-958, -957, -956, -955, -953}, "File Operation Error", "خطاي عمليات فايل"},
        {{-954}, "No Task List", "فاقد ليست وظيفه"},
        {{-952}, "Communication Failed", "خطاي ارتباط"},
        {{-947, -944, -943}, "Modem Comms Failed", "خطاي ارتباطي مودم"},
        {{-946}, "Line Busy", "خط مشغول است"},
        {{-945}, "Line is not Connected", "خط تلفن وصل نيست"},
        {{-914}, "Communication Timeout", "پايان زمان اتصال"},
        {{-901}, "Connection Error", "خطا در برقراري ارتباط"},
        {{-3}, "File Signature Error", "خطاي signature فايل"},
        {{-1, -999, -1003, -1016, -2000}, "Error in Loading", "خطا در بارگذاري"},
        {{5}, "Communication Timeout", "پايان زمان اتصال"},
        {{16}, "Verification Error", "خطاي اعتبارسنجي"},
        {{29}, "Large File Size", "خطاي سايز فايل"},
        {{30}, "App Not Exist", "اپليکيشن وجود ندارد"},
        {{1001, 1002, 1005, 1007, 1008}, "Modem Comms Failed", "خطاي ارتباطي مودم"},
        {{1003}, "Disconnected", "ارتباط قطع شد"},
        {{1004}, "Line Busy", "خط مشغول است"},
        {{1006}, "User Canceled", "لغو توسط کاربر"},
        {{1010}, "Communication Failed", "خطاي ارتباط"},
        {{1012}, "No Download Task", "عدم وجود وظيفه دانلود"},
        {{1013, 1014, 1015, 1016}, "File Operation Error", "خطاي عمليات فايل"},
        {{1018, 1026, 1027, 1028, 1029}, "PPP FAILED", "خطاي PPP"},
        {{1033}, "Terminal ID not Match", "خطاي شماره پايانه"},
        {{1050}, "Not Enough File Space", "نبودفضاي کافي فايل"},
        {{1080, 1084, 1088}, "GPRS Error", "خطاي ارتباط GPRS"},
        {{1091, 1095, 1099, 1201}, "Ethernet Error", "خطاي ارتباط شبکه"},
        {{1202}, "Get TASK Error", "خطاي دريافت وظيفه"},
        {{1500, 1503, 1507}, "Wifi Error", "خطاي ارتباط واي فاي"},
        {{0, 1, 1009, 1017, 1089, 1200, 1508}, "Error in Loading", "خطا در بارگذاري"},
    };
    for (const Case &c : cases)
        for (int code : c.codes) {
            char out[40];
            _TerminalLanguage = 1;
            getTMSErrorMessage(code, out);
            EXPECT_EQ(std::string(out), c.en) << code;
            _TerminalLanguage = 0;
            memset(out, 'x', sizeof out);
            getTMSErrorMessage(code, out);
            EXPECT_EQ(std::string(out), cp1256(c.fa)) << code;
            if (code < 0) {
                char neg[40];
                getTMSNegativeErrorMessage(code, neg);
                EXPECT_STREQ(neg, out) << code;
            }
        }
    _TerminalLanguage = 1;
}

}  // namespace
