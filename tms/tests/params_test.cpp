// Connection parameters and the records the links hand to the OS library: the dial attributes,
// the Wi-Fi record, the configuration defaults and how a block is bound and completed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ftk/testkit.h"
#include "simtest/terminal.h"
#include "syscore/termroot.h"
#include "tms/ini.h"
#include "tms_internal.h"

namespace {

using tms::ModemDialAttr;

// Copies four bytes in host byte order, as the record's own int32_t fields hold them. memcpy puts
// no alignment demand on p.
void put32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

TEST(DialAttributes, MerchantBlockGivesTheGoldenRecord) {
    // The tenth value, 208, is 0xD0: its high nibble selects "33600" and its low nibble 0 selects
    // "8,n,1", as in the table of the next test.
    ModemPara m = {0, 64, 20, 5, 100, 6, 231, 1, 0, 208};
    ModemDialAttr a;
    memset(&a, 0xEE, sizeof a);
    memset(&a, 0, sizeof a);
    ASSERT_EQ(tms::ExchangeModemPara(&a, &m), 0);
    // The zero fill supplies the terminators of the two texts copied below without one, and the
    // zeros expected in every byte not set here.
    uint8_t want[128] = {};
    const int32_t words[] = {1, 1, 0, 10, 6, 1, 1, 20, 5};
    // Nine words of four bytes fill offsets 0 to 35, so the speed text starts at 36.
    for (int i = 0; i < 9; i++) put32(want + 4 * i, words[i]);
    memcpy(want + 36, "33600", 5);
    memcpy(want + 56, "8,n,1", 5);
    put32(want + 76, 60);
    put32(want + 80, 1);
    put32(want + 84, 0);
    put32(want + 88, 0);
    // Compares raw bytes, padding included, which is why the record is cleared before the call:
    // bytes the call leaves alone must be zero here.
    EXPECT_EQ(memcmp(&a, want, 128), 0);
    // A null block leaves the record untouched.
    ModemDialAttr b;
    // A non-zero pattern, so that clearing the record would show up as well as filling it.
    memset(&b, 0x5A, sizeof b);
    ModemDialAttr c = b;
    tms::ExchangeModemPara(&b, nullptr);
    EXPECT_EQ(memcmp(&b, &c, sizeof b), 0);
}

// Every line of the speed table and the character formats.
TEST(DialAttributes, SpeedAndFormatTexts) {
    // With bit 7 of ssetup set, a non-zero high nibble of asmode picks the speed; otherwise bits 5
    // and 6 of ssetup do. The low nibble gives the character format, and 8 or 9 there, or chdt
    // 0x80, can add a suffix at 1200 or 2400. Example: 0xE0 with 0x18 would be 14400 by ssetup,
    // but nibble 1 makes it 1200 and nibble 8 adds B202.
    struct Case {
        uint8_t ssetup, asmode, chdt;
        const char *speed, *format;
    } cases[] = {
        {0x80, 0x00, 0x00, "1200", "8,n,1"},        {0x80, 0x08, 0x00, "1200,B202", "8,n,1"},
        {0x80, 0x09, 0x00, "1200,V23C", "8,n,1"},   {0x80, 0x01, 0x80, "1200,V22", "8,e,1"},
        {0xA0, 0x02, 0x00, "2400", "8,o,1"},        {0xA0, 0x03, 0x80, "2400,FC", "7,n,1"},
        {0xC0, 0x04, 0x00, "9600", "7,e,1"},        {0xE0, 0x05, 0x00, "14400", "7,o,1"},
        {0xE0, 0x18, 0x00, "1200,B202", "8,n,1"},   {0xC0, 0x10, 0x80, "1200,V22", "8,n,1"},
        {0x80, 0x20, 0x80, "2400,FC", "8,n,1"},     {0x80, 0x30, 0x00, "4800", "8,n,1"},
        {0x80, 0x40, 0x00, "7200", "8,n,1"},        {0x80, 0x50, 0x00, "9600", "8,n,1"},
        {0x80, 0x60, 0x00, "12000", "8,n,1"},       {0x80, 0x70, 0x00, "14400", "8,n,1"},
        {0x80, 0x80, 0x00, "19200", "8,n,1"},       {0x80, 0x90, 0x00, "24000", "8,n,1"},
        {0x80, 0xA0, 0x00, "26400", "8,n,1"},       {0x80, 0xB0, 0x00, "28800", "8,n,1"},
        {0x80, 0xC0, 0x00, "31200", "8,n,1"},       {0x80, 0xD0, 0x00, "33600", "8,n,1"},
        {0x80, 0xE0, 0x00, "48000", "8,n,1"},       {0x80, 0xF0, 0x00, "56000", "8,n,1"},
        {0x00, 0xF0, 0x80, "1200,V22", "8,n,1"},    {0x00, 0x00, 0x00, "1200", "8,n,1"},
        {0x20, 0x08, 0x00, "2400", "8,n,1"},        {0x20, 0x00, 0x80, "2400,FC", "8,n,1"},
        {0x40, 0x30, 0x00, "9600", "8,n,1"},        {0x60, 0x30, 0x80, "1200", "8,n,1"},
    };
    for (const auto &c : cases) {
        // Aggregate initialisation goes by position: chdt is the second member, ssetup the seventh
        // and asmode the last. Reordering ModemPara would silently feed the wrong fields.
        ModemPara m = {0, c.chdt, 0, 0, 0, 0, c.ssetup, 0, 0, c.asmode};
        ModemDialAttr a;
        memset(&a, 0, sizeof a);
        tms::ExchangeModemPara(&a, &m);
        // The int casts make a failure print the values as hex numbers; a uint8_t would be
        // streamed as a character.
        EXPECT_STREQ(a.speed, c.speed) << std::hex << int(c.ssetup) << " " << int(c.asmode);
        EXPECT_STREQ(a.format, c.format) << std::hex << int(c.asmode);
        // The sync field is the top bit of ssetup alone: 0xA0 gives 1, 0x60 gives 0.
        EXPECT_EQ(a.sync, c.ssetup >> 7);
    }
}

TEST(WifiRecord, KeyFollowsTheAuthenticationMode) {
    struct Case {
        int auth;
        const char *key;
        // Named by byte offset in the record. Mode 2 stores 8, the length of "password", at 232
        // and leaves 5 at 136; mode 3 has 8 at 136 and 0 at 232. Modes 1 and 6 drop the key
        // although one is passed in.
        int32_t at136, at232;
    } cases[] = {{1, "", 5, 0}, {2, "password", 5, 8}, {3, "password", 8, 0}, {6, "", 5, 0}};
    for (const auto &c : cases) {
        tms::WifiConnectParam w;
        // The non-zero fill proves that FillWifiParam itself writes the zeros: the text
        // terminators, the empty key and the word at 236.
        memset(&w, 0x77, sizeof w);
        tms::FillWifiParam(&w, "ssid", "00:11:22:33:44:55", "password", 1, 2, c.auth, 5);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&w);
        int32_t v136, v232, v236, v60, v64, v68;
        // Reads by fixed offset rather than by field name, so a change of the struct's layout
        // fails here even if the code still compiles.
        memcpy(&v136, b + 136, 4);
        memcpy(&v232, b + 232, 4);
        memcpy(&v236, b + 236, 4);
        memcpy(&v60, b + 60, 4);
        memcpy(&v64, b + 64, 4);
        memcpy(&v68, b + 68, 4);
        EXPECT_STREQ(reinterpret_cast<const char *>(b + 72), c.key) << c.auth;
        EXPECT_EQ(v136, c.at136) << c.auth;
        EXPECT_EQ(v232, c.at232) << c.auth;
        EXPECT_EQ(v236, 0);
        EXPECT_EQ(v60, 1);
        EXPECT_EQ(v64, c.auth);
        EXPECT_EQ(v68, 2);
        EXPECT_STREQ(reinterpret_cast<const char *>(b), "ssid");
        EXPECT_STREQ(reinterpret_cast<const char *>(b + 33), "00:11:22:33:44:55");
    }
}

TEST(Addresses, DecimalRebuildAndAddressTest) {
    // Octets are read as decimal despite leading zeros, so "010" becomes 10 and not octal 8.
    // Octets that are absent become 0, as "1.2" shows.
    EXPECT_EQ(tms::rebuild_address("010.001.002.003"), "10.1.2.3");
    EXPECT_EQ(tms::rebuild_address("127.000.000.001"), "127.0.0.1");
    EXPECT_EQ(tms::rebuild_address("1.2"), "1.2.0.0");
    EXPECT_EQ(tms::ISAllCharInString("10.0.0.1", 8), 1);
    EXPECT_EQ(tms::ISAllCharInString("mgmt.test", 9), 0);
    // Three hundred digits are no valid address, yet the result is 1: the function judges the
    // characters, not the form or the length.
    std::string longnum(300, '1');
    EXPECT_EQ(tms::ISAllCharInString(longnum.c_str(), 300), 1);
}

// Gives each test a fresh terminal with its own file tree, so a configuration written by one test
// can't reach the next.
class Config : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term_root_reload();
        // An ofstream doesn't create directories, so put() would write nothing if this one were
        // absent.
        std::filesystem::create_directories(term.path("/data/public"));
    }
    std::string cfg() { return ftktest::read_file(term.path(tms::kCfgFile)); }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the next call reads it.
    void put(const std::string &text) { std::ofstream(term.path(tms::kCfgFile)) << text; }
    simtest::Terminal term;
};

TEST_F(Config, FirstCallWritesEveryDefaultPrivately) {
    ASSERT_EQ(tms::InitSessionState(), 0);
    ftktest::expect_golden_text(term.path(tms::kCfgFile), std::string(TMS_TEST_DIR) + "/golden/defaults.ini");
    struct stat st;
    ASSERT_EQ(stat(term.path(tms::kCfgFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tms::cfg_read("Para.Set.Default", 3), "1");
    tms::ConfigStore s;
    // The defaults alone don't make up a usable download block; compare the next test, where a
    // filled file gives 0.
    EXPECT_EQ(tms::LoadDownloadPara(&s), -1014);
    // A second session keeps what the file holds.
    ASSERT_EQ(KestrumWriteVar("Para.ComMode", "T"), 0);
    // Taken after ComMode was changed, so an equal text after the second session proves that the
    // defaults did not overwrite it.
    std::string before = cfg();
    tms::InitSessionState();
    EXPECT_EQ(cfg(), before);
}

TEST_F(Config, BlockFromTheFile) {
    // Para.Set.Default=1 is the value a first session leaves behind, so the file stands for that
    // of a later session.
    put("[CONFIG]\nPara.Set.Default=1\nPara.ComMode=W\nWiFi.Remote.Port=8443\nWiFi.SSID=shop\n"
        "WiFi.Remote.IP=10.1.1.1\nWiFi.AuthMode=2\nPara.LoadType=0\nPara.Terminal.id=12345678\n");
    tms::InitSessionState();
    tms::ConfigStore s;
    ASSERT_EQ(tms::LoadDownloadPara(&s), 0);
    TmsConnectParams p;
    // The block isn't cleared first, so what is checked below comes from the binding, including
    // the empty text for the SIM address that the file doesn't mention.
    tms::BindConnectParams(&s, &p);
    EXPECT_EQ(p.ucCommType, 6);
    EXPECT_EQ(p.tUnion.tWifi.usPort, 8443);
    EXPECT_STREQ(p.tUnion.tWifi.psSsid, "shop");
    EXPECT_STREQ(p.tUnion.tWifi.psHost, "10.1.1.1");
    EXPECT_EQ(p.tUnion.tWifi.ucAuthMode, 2);
    EXPECT_STREQ(p.pszTermID, "12345678");
    EXPECT_STREQ(p.pszSimIP, "");
    EXPECT_EQ(p.ucLoadFlag, 0);
    // Binding leaves the load flag at 0, taken from Para.LoadType; completing the block is the
    // step that turns 0 into 7.
    ASSERT_EQ(tms::CheckConnectParams(&p), 0);
    EXPECT_EQ(p.ucLoadFlag, 7);

    TmsConnectParams bad{};
    bad.ucCommType = 9;
    EXPECT_EQ(tms::CheckConnectParams(&bad), -962);
    // Value-initialised, so its pointers are null. EXPECT_STREQ tells null from "", which proves
    // that completion replaced them with empty texts.
    TmsConnectParams g{};
    g.ucCommType = 3;
    ASSERT_EQ(tms::CheckConnectParams(&g), 0);
    EXPECT_STREQ(g.tUnion.tWireless.psApn, "");
    EXPECT_STREQ(g.tUnion.tWireless.psSimPin, "");
    TmsConnectParams m{};
    m.ucCommType = 1;
    tms::CheckConnectParams(&m);
    // Compares addresses: a modem block without parameters is pointed at the shared g_modem, not
    // at a copy, so later changes to g_modem show through it.
    EXPECT_EQ(m.tUnion.tModem.ptModPara, &tms::g_modem);
}

TEST_F(Config, SessionReadsModemAndPppKeys) {
    // A timeout from 30 to 90 is kept, both ends included. Values outside, such as 29 and 95, and
    // text that is no number fall back to 50.
    struct Case {
        const char *ppp;
        int used;
    } cases[] = {{"95", 50}, {"30", 30}, {"90", 90}, {"29", 50}, {"x", 50}};
    for (const auto &c : cases) {
        // The two ASMODE spellings differ only in case and the mixed-case one must win, giving
        // 209. DP is a single byte, so 300 keeps its low eight bits, 44.
        put(std::string("[CONFIG]\nPara.Set.Default=1\nModem.Para.ASMODE=7\nModem.Para.ASMode=209\n"
                        "Modem.Para.DP=300\nPPP.Recv.Timeout=") + c.ppp + "\n");
        tms::InitSessionState();
        EXPECT_EQ(tms::g_ppp_recv_timeout, c.used) << c.ppp;
        EXPECT_EQ(tms::g_modem.ASMode, 209);
        EXPECT_EQ(tms::g_modem.DP, 300 & 0xFF);
    }
    put("[CONFIG]\nPara.Set.Default=1\nPara.Set.Time=1\n");
    tms::InitSessionState();
    EXPECT_EQ(tms::g_session_flags, 9);
    // The file put above lacks this key, so the "0" must come from the session start.
    EXPECT_EQ(tms::cfg_read("kestrum.curTask.num", 3), "0");
}

TEST_F(Config, OptionalPackagesAndScreenSize) {
    // Set up before InitSessionState, which fills g_opt_info. Entries are split at commas and each
    // at its colon, in list order, so index 1 is emv with 2.3.1.
    term.ctl("osscript text OsGetOptInfo fontpack:1.0,emv:2.3.1");
    term.ctl("screen model touch480 32");
    tms::InitSessionState();
    ASSERT_EQ(tms::g_opt_info.size(), 2u);
    EXPECT_STREQ(tms::g_opt_info[1].szName, "emv");
    EXPECT_STREQ(tms::g_opt_info[1].szVersion, "2.3.1");
    int w = 0, h = 0;
    EXPECT_EQ(OsScrGetSize(&w, &h), 0);
    EXPECT_EQ(h, 800);
}

TEST_F(Config, SigpipeOnlyNotesTheSignal) {
    tms::InitSessionState();
    tms::g_sigpipe_seen = 0;
    // The default action of SIGPIPE ends the process, so merely reaching the next line shows that
    // InitSessionState installed a handler.
    raise(SIGPIPE);
    EXPECT_EQ(tms::g_sigpipe_seen.load(), 1);
}

TEST_F(Config, ExportsCheckTheirArguments) {
    EXPECT_EQ(s_SetErrorCode(308, 111), 111);
    int pair[2] = {0, 0};
    EXPECT_EQ(KestrumGetLastErr(pair), pair);
    EXPECT_EQ(pair[0], 308);
    EXPECT_EQ(pair[1], 111);
    EXPECT_EQ(KestrumSetSSLCAFile(nullptr), -1);
    // The same call is made without the file and then with it: the path has to name an existing
    // file, whose content "x" isn't examined at this point.
    EXPECT_EQ(KestrumSetSSLCAFile("/data/public/none.pem"), -1);
    std::ofstream(term.path("/data/public/ca.pem")) << "x";
    EXPECT_EQ(KestrumSetSSLCAFile("/data/public/ca.pem"), 0);
    EXPECT_STREQ(tms::g_ca_file, "/data/public/ca.pem");
    EXPECT_EQ(KestrumSetStyle(nullptr), -1);
    char v[16];
    EXPECT_STREQ(KestrumGetVersion(v), "1.00.33");
    EXPECT_EQ(KestrumWriteVar("A.B", "1"), 0);
    char out[8];
    EXPECT_EQ(KestrumReadVar("A.B", out, sizeof out), 0);
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(KestrumReadVar("A.C", out, sizeof out), -905);
}

// The shared library exports its C interface and nothing else: the key-management library uses
// the same internal names and a process may load both.
TEST(SharedLibrary, ExportsOnlyItsInterface) {
    const char *dir = getenv("TERM_BUILD_DIR");
    // Must be an ASSERT: building a std::string from a null pointer below would be undefined.
    ASSERT_NE(dir, nullptr);
    // RTLD_NOW resolves function references at load time, so an unresolved one fails here;
    // RTLD_LOCAL keeps the library's names out of the global scope.
    void *h = dlopen((std::string(dir) + "/lib/libKestrumAPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char *name : {"s_SetErrorCode", "KestrumGetLastErr", "KestrumReadVar",
                             "KestrumWriteVar", "KestrumSetSSLCAFile", "KestrumSetSSLCertKeyFile",
                             "CallExternalDisplayFunc", "KestrumSetStyle", "KestrumGetVersion"})
        EXPECT_NE(dlsym(h, name), nullptr) << name;
    // Covers plain C names and mangled C++ ones. A mangled name encodes the parameter types, so it
    // has to follow any change of signature to keep the check meaningful.
    for (const char *name : {"IniReadString", "IniWriteString",
                             "_ZN3tms11CommConnectEP16TmsConnectParamsPi",
                             "_ZN3tms16LoadLanguageFileEPKc"})
        EXPECT_EQ(dlsym(h, name), nullptr) << name;
    dlclose(h);
}

}  // namespace
