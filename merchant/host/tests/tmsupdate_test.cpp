// The remote update's next-try arithmetic on the simulated clock, and the result texts.
#include <iconv.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "mcore/language.h"
#include "mhost/tmsupdate.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "simtest/terminal.h"
#include "tms/kestrum.h"

namespace {

// Fixture for tests on a simulated terminal whose clock stands still at 10:00 on 12 March 2025.
// The tests look for F15.DAT by a relative name, so they run in a work directory under the
// terminal's own root.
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
        // These are globals that outlive a test: zeroing them keeps attempts, limits and dates of
        // one test out of the next.
        memset(&sTmsData, 0, sizeof sTmsData);
        memset(&_PosAuth, 0, sizeof _PosAuth);
    }
    // old_cwd was taken when the fixture was built, before SetUp moved away, so this returns to
    // where the test program started.
    void TearDown() override { std::filesystem::current_path(old_cwd); }
    // The window ends that many minutes after 10:00 (same day).
    void window_end(int minutes) {
        char end[32];
        // 60 minutes give 10 + 1 and 0, so "2503121100"; 15 give "2503121015". The hour isn't
        // carried into the date, so values must stay below 840.
        snprintf(end, sizeof end, "250312%02d%02d", 10 + minutes / 60, minutes % 60);
        // Copies the ten digits up to the minutes without a NUL; whatever follows in the field
        // stays zero from SetUp.
        memcpy(sTmsData.windowEnd, end, 10);
    }
};

// The rows fix the spacing rule. With a limit of 3 and one attempt used, 60 minutes are shared by
// two tries, so the next is at 10:30. On the last try it is 60 - 10 = 50 minutes on, but with 15
// left it is 15 / 2 = 7. Five minutes over three tries would be 1, which is raised to 2. Four
// minutes left gives 10:14, past the end at 10:04, and result 0.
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
        // Without this, the file written by one row would satisfy the existence check of the next.
        std::filesystem::remove("F15.DAT");
        // A row that expects "" passes just because both fields are zero here and the call leaves
        // them alone.
        memset(sTmsData.nextDate, 0, sizeof sTmsData.nextDate);
        memset(sTmsData.nextTime, 0, sizeof sTmsData.nextTime);
        // This byte holds the limit on attempts; the cases with 3 and 4 attempts against a limit
        // of 3 must get no further try.
        _PosAuth.bytes[273] = static_cast<unsigned char>(c.limit);
        sTmsData.attempts = static_cast<uint8_t>(c.attempts);
        window_end(c.minutes_left);
        EXPECT_EQ(fnTMS_CalNextUpdateTime(), c.result) << c.attempts << " " << c.minutes_left;
        // Date and time fill their 6 and 4 characters with no NUL after them, so the length is
        // bounded by hand.
        EXPECT_EQ(std::string(sTmsData.nextDate, strnlen(sTmsData.nextDate, 6)) +
                      std::string(sTmsData.nextTime, strnlen(sTmsData.nextTime, 4)),
                  c.next)
            << c.attempts << " " << c.minutes_left;
        // The state is saved exactly when a next try was written. That includes the row with
        // result 0 and 10:14, so the result alone doesn't tell whether the file changed.
        EXPECT_EQ(std::filesystem::exists("F15.DAT"), c.next[0] != 0);
    }
    // Past midnight the date moves on.
    term.ctl("time set 2025-03-12T23:50:00");
    // From 23:50 to 01:30 there are 100 minutes; two tries share them, so the next is 50 minutes
    // on, at 00:40 of the 13th.
    _PosAuth.bytes[273] = 2;
    sTmsData.attempts = 0;
    memcpy(sTmsData.windowEnd, "2503130130", 10);
    EXPECT_EQ(fnTMS_CalNextUpdateTime(), 1);
    EXPECT_EQ(std::string(sTmsData.nextDate, 6) + std::string(sTmsData.nextTime, 4), "2503130040");
}

// Cancelling sets the attempts to the limit plus one, 3 + 1 = 4, a count for which the spacing
// test expects no next try. Reading the file back shows that the value was saved and not just
// changed in memory.
TEST_F(Tms, FullCancelPassesTheLimitAndNumbersReadAsDigits) {
    _PosAuth.bytes[273] = 3;
    fnTMS_FullyCancelUpdate();
    EXPECT_EQ(sTmsData.attempts, 4);
    TmsUpdateState saved;
    ASSERT_EQ(fileMng_ReadTmsData(&saved), 1);
    EXPECT_EQ(saved.attempts, 4);
    EXPECT_EQ(asc_to_double("2503121030", 10), 2503121030.0);
    // The count is an upper bound: a text that ends earlier stops the reading, while a count of 3
    // takes "123" out of "123456".
    EXPECT_EQ(asc_to_double("25031", 10), 25031.0);
    EXPECT_EQ(asc_to_double("123456", 3), 123.0);
    // Packed decimal: byte 0x25 stands for the digits 25, so six bytes make the twelve digits
    // YYMMDDhhmmss. That is too large for 32 bits, but a double holds it exactly.
    const unsigned char t1[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45}, t2[6] = {0x25, 0x03, 0x12, 0x10, 0x31, 0x00};
    EXPECT_EQ(DateTimeToDouble(t1), 250312103045.0);
    // With the year first, a later time is a larger number: 10:31:00 gives ...103100, above
    // ...103045. Window checks can therefore compare plain numbers.
    EXPECT_LT(DateTimeToDouble(t1), DateTimeToDouble(t2));
}

// Turns the UTF-8 of this source into the one-byte Arabic code page the messages use. That page
// has no Persian yeh (U+06CC), and iconv stops at a letter it can't map, so new expected texts
// must use the Arabic yeh (U+064A).
std::string cp1256(const std::string &utf8) {
    iconv_t cd = iconv_open("CP1256", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    // iconv wants a non-const input pointer but doesn't write through it.
    char *in = const_cast<char *>(utf8.data()), *o = out.data();
    size_t il = utf8.size(), ol = out.size();
    iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    // iconv counts ol down as it writes, so what is left of it is the unused tail to cut off.
    out.resize(out.size() - ol);
    return out;
}

// Runs each listed code through both languages. Codes with no text of their own, such as -999 or
// 1508, are listed too and must get the general loading error.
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
            // 1 selects the English texts and 0 the Persian ones.
            _TerminalLanguage = 1;
            getTMSErrorMessage(code, out);
            EXPECT_EQ(std::string(out), c.en) << code;
            _TerminalLanguage = 0;
            // Overwrites the English text, so the second check can't pass on leftovers and the
            // function has to write its own NUL.
            memset(out, 'x', sizeof out);
            getTMSErrorMessage(code, out);
            EXPECT_EQ(std::string(out), cp1256(c.fa)) << code;
            // Negative codes also have a direct lookup, which must agree with the general one; out
            // still holds the Persian text here.
            if (code < 0) {
                char neg[40];
                getTMSNegativeErrorMessage(code, neg);
                EXPECT_STREQ(neg, out) << code;
            }
        }
    // The language is a global, so it is put back to English for the tests that run after this
    // one.
    _TerminalLanguage = 1;
}

// The connection block: the server slot each link takes, the GPRS APN names, the dial-up block,
// writable host texts of 16 bytes or more, the SIM PIN from the key settings.
TEST_F(Tms, ConnectionBlockTakesTheServerOfTheLink) {
    memset(_TermConfig, 0, sizeof *_TermConfig);
    memcpy(_TermConfig->terminalId, "123456", 6);
    memset(&_TmsLocalConfig, 0, sizeof _TmsLocalConfig);
    auto *f16 = reinterpret_cast<char *>(&_TmsLocalConfig);
    struct Slot {
        size_t at;
        const char *addr, *port;
    } slots[] = {{37, "10.0.0.37", "37"}, {60, "10.0.0.60", "60"},   {106, "10.0.0.106", "106"},
                 {129, "10.0.0.129", "129"}, {152, "10.0.0.152", "152"}, {174, "10.0.0.174", "174"},
                 {196, "10.0.0.196", "196"}};
    for (const Slot &sl : slots) {
        // Each slot is an address of 16 bytes followed by the port as text: the slot at 37 has its
        // port at 37 + 16 = 53. No NUL is copied, because the block was zeroed above.
        memcpy(f16 + sl.at, sl.addr, strlen(sl.addr));
        memcpy(f16 + sl.at + 16, sl.port, strlen(sl.port));
    }
    memcpy(f16 + 21, "02188776655", 11);
    memset(&sTmsParam, 0, sizeof sTmsParam);
    memcpy(reinterpret_cast<char *>(&sTmsParam) + 72, "tmsuser", 7);
    memcpy(reinterpret_cast<char *>(&sTmsParam) + 92, "tmspass", 7);
    struct Case {
        int type;
        uint8_t choice;       // byte 71 (LAN) or 309 (Wi-Fi)
        const char *apn_name; // byte 168 (GPRS)
        uint8_t comm;
        const char *host;
        uint16_t port;
    } cases[] = {
        {1, 1, "", TMS_LINK_LAN, "10.0.0.60", 60},      {1, 2, "", TMS_LINK_LAN, "10.0.0.106", 106},
        {1, 3, "", TMS_LINK_LAN, "10.0.0.129", 129},    {1, 4, "", TMS_LINK_LAN, "10.0.0.152", 152},
        {1, 9, "", TMS_LINK_LAN, "10.0.0.174", 174},    {6, 1, "", TMS_LINK_WIFI, "10.0.0.60", 60},
        {6, 7, "", TMS_LINK_WIFI, "10.0.0.196", 196},   {5, 0, "mcinet", TMS_LINK_GPRS, "10.0.0.60", 60},
        {5, 0, "kib", TMS_LINK_GPRS, "10.0.0.129", 129}, {5, 0, "tolvakib", TMS_LINK_GPRS, "10.0.0.152", 152},
        {5, 0, "private.apn", TMS_LINK_GPRS, "10.0.0.106", 106},
        {5, 0, "unknown", TMS_LINK_GPRS, "", 0},         {5, 0, "", TMS_LINK_GPRS, "", 0},
        {2, 0, "", TMS_LINK_PPP, "10.0.0.37", 37},
    };
    {
        std::filesystem::create_directories(term.root() + "/data");
        std::ofstream(term.root() + "/data/MerchantKeys.cfg") << "tms_private_apn=private.apn\n";
        // The settings are read from the file on reload, so the file has to be written first. The
        // temporary stream closes at the end of its statement, which flushes the text in time.
        AppKeys_Reload();
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.choice) + " " + c.apn_name);
        reinterpret_cast<unsigned char *>(_TermConfig)[71] = c.choice;
        reinterpret_cast<unsigned char *>(_TermConfig)[309] = c.choice;
        // Names are copied without a NUL, so the old one has to go: "unknown" laid over
        // "private.apn" would read "unknown.apn".
        memset(_TermConfig->apnChosen, 0, sizeof _TermConfig->apnChosen);
        memcpy(_TermConfig->apnChosen, c.apn_name, strlen(c.apn_name));
        fnTMS_FillConnectionParam(c.type);
        TmsConnectParams *p = TmsCommParam;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ucCommType, c.comm);
        EXPECT_EQ(p->ucLoadFlag, 255);
        EXPECT_EQ(p->aucRfu2[0], 1);
        // The six digits "123456" are filled with zeros on the left to eight.
        EXPECT_STREQ(p->pszTermID, "00123456");
        EXPECT_STREQ(p->pszAppName, "");
        // The link blocks share a union, so the member must match the type just filled; reading
        // through another would give meaningless pointers.
        char *host = c.type == 1 ? p->tUnion.tTcp.psHost
                     : c.type == 5 ? p->tUnion.tWireless.psHost
                     : c.type == 6 ? p->tUnion.tWifi.psHost
                                   : p->tUnion.tPpp.psHost;
        uint16_t port = c.type == 1 ? p->tUnion.tTcp.usPort
                        : c.type == 5 ? p->tUnion.tWireless.usPort
                        : c.type == 6 ? p->tUnion.tWifi.usPort
                                      : p->tUnion.tPpp.usPort;
        // An unknown or empty APN name still needs a host buffer: the text is empty and the port
        // 0, but the pointer isn't null.
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        memset(host, 'h', 15);  // the library writes a resolved address back (ASan checks the room)
        // 15 characters and this NUL make 16 bytes, enough for the longest dotted IPv4 address. It
        // also shows that the host is a copy: if it pointed into the stored slot, later rows that
        // use the slot at 60 would read the h's.
        host[15] = 0;
        if (c.type == 5) {
            // The settings file written above names no SIM PIN, so this is the value used when the
            // setting is absent.
            EXPECT_STREQ(p->tUnion.tWireless.psSimPin, "7305");
        }
        if (c.type == 2) {
            ASSERT_NE(p->tUnion.tPpp.ptModPara, nullptr);
            const ModemPara &m = *p->tUnion.tPpp.ptModPara;
            const uint8_t want[10] = {0, 64, 20, 5, 100, 6, 231, 1, 0, 208};
            // Compares raw bytes, so the order of the members in the structure matters as well as
            // their values.
            EXPECT_EQ(memcmp(&m, want, 10), 0);
            EXPECT_STREQ(p->tUnion.tPpp.psTelNo, "02188776655");
            EXPECT_STREQ(p->tUnion.tPpp.psUser, "tmsuser");
            EXPECT_STREQ(p->tUnion.tPpp.psPwd, "tmspass");
        }
    }
    // The SIM PIN is a setting.
    std::ofstream(term.root() + "/data/MerchantKeys.cfg") << "tms_sim_pin=1234\n";
    // Opening the file again truncated it, so from here the PIN is its sole setting and the
    // private APN is gone.
    AppKeys_Reload();
    fnTMS_FillConnectionParam(5);
    EXPECT_STREQ(TmsCommParam->tUnion.tWireless.psSimPin, "1234");
    fnTMS_FillConnectionParam(3);  // another type: the common part only
    EXPECT_EQ(TmsCommParam->ucCommType, 0);
    fnTMS_FreeConnPara();
    EXPECT_EQ(TmsCommParam, nullptr);
    // A second call meets the null pointer left by the first and must cope with it.
    fnTMS_FreeConnPara();
    AppKeys_Reload();
}

}  // namespace
