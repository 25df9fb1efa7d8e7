// The signed cash-register settings file: a round trip with possign, refusal of a wrong MAC or a
// missing file, and the line rules and table limits of the parser.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/pcposini.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/testdir.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "mui/uitrace.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The media of the link openings, from the UI trace.
std::vector<int> g_openings;
void on_trace(const UiTraceRecord *r) {
    if (std::string(r->what) == "fn_PCPOS_Initialize") g_openings.push_back(r->number);
}

class PcPosIni : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        AppKeys_Reload();
        standin_ecr::reset();
        g_openings.clear();
        UiTraceSetHook(on_trace);
        TerminalConfig tc;
        memset(&tc, 0, sizeof tc);
        auto *b = reinterpret_cast<uint8_t *>(&tc);
        memcpy(b + 585, "12345678", 8);
        b[460] = 3;  // protocol
        b[461] = 1;
        memset(b + 462, 'x', 22);  // server address and port
        b[534] = 1;
        b[579] = 255;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(&tc), 1);
        ASSERT_EQ(fileMng_ReadTerminalConfig(_TermConfig), 1);
    }
    void TearDown() override {
        UiTraceSetHook(nullptr);
        AppKeys_Reload();
        DataDir::TearDown();
    }
    void sign(const std::string &text, const std::string &out) {
        std::string in = work() + "/ini.tmp";
        put(in, Bytes(text.begin(), text.end()));
        auto r = term().run({simtest::bin("possign"), "ini", in, work() + "/" + out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

const char kSettings[] =
    "; cash-register settings\n"
    "[PCPOS]\n"
    "EnableStatus=5\n"
    "BuyAccess = 10\n"
    "ReportAccess:01\n"
    "# a comment is not covered\n"
    "[End]\n"
    "BillAccess=1\n"
    "not a key line\n";

TEST_F(PcPosIni, SignedFileGrantsRights) {
    sign(kSettings, "pcpos.ini");
    ASSERT_EQ(vq_ini_parse("pcpos.ini"), 0);
    Bytes f2 = slurp("F2.DAT");
    EXPECT_EQ(f2[460], 3);
    EXPECT_EQ(f2[461], 3);  // RS232
    EXPECT_EQ(f2[534], 2);  // single account
    EXPECT_EQ(Bytes(f2.begin() + 462, f2.begin() + 484), Bytes(22, 0));
    EXPECT_EQ(f2[578], 255);
    EXPECT_EQ(f2[579], 0);
    EXPECT_EQ(f2[574], 0);  // after "[End]": not applied
    EXPECT_EQ(g_openings, std::vector<int>{3});
    EXPECT_EQ(_st_pcPos_configFile[0].count, 4);  // three settings and the MAC
}

TEST_F(PcPosIni, WrongMacOrMissingFileChangesNothing) {
    Bytes f2 = slurp("F2.DAT");
    TerminalConfig before = *_TermConfig;
    sign(kSettings, "pcpos.ini");
    Bytes text = slurp("pcpos.ini");
    // "BuyAccess = 10" becomes "BuyAccess = 11".
    auto at = std::string(text.begin(), text.end()).find("= 10");
    text[at + 3] = '1';
    put("pcpos.ini", text);
    EXPECT_EQ(vq_ini_parse("pcpos.ini"), -2);
    EXPECT_EQ(slurp("F2.DAT"), f2);
    EXPECT_EQ(memcmp(&before, _TermConfig, sizeof before), 0);
    EXPECT_TRUE(g_openings.empty());
    EXPECT_EQ(vq_ini_parse("missing.ini"), -1);
    put("empty.ini", Bytes{'\n', ';', '\n'});
    EXPECT_EQ(vq_ini_parse("empty.ini"), -2);
    EXPECT_EQ(slurp("F2.DAT"), f2);
}

// Parse results and stored entries of vq_ini_parse_stream.
TEST(PcPosIniStream, LineRulesAndLimits) {
    auto lines = [](int n, const char *fmt) {
        std::string s;
        char line[64];
        for (int i = 0; i < n; ++i) {
            snprintf(line, sizeof line, fmt, i);
            s += line;
        }
        return s;
    };
    struct Case {
        std::string text;
        int result;
        int stored;
    } cases[] = {
        {"a=1\nb:2\n", 0, 2},
        {"a=1\nbroken\nb=2\nc=3\n", 2, 1},      // stops at the broken line; two lines follow
        {"a=1\nb=2\nbroken", 0, 2},              // the last line is not reported
        {"[open\na=1\n", 1, 0},
        {"[s]\n  a = x y ; z \n", 0, 1},         // ";" after the value is part of it
        {"a=1\n    indented=2\n", 0, 2},         // an indented line is an ordinary line
        {"a=1\n" + std::string(49, 'k') + "=1\nb=2\n", 1, 1},  // over 49 characters
        {lines(50, "k%02d=1\n") + "x=1\ny=1\n", 1, 50},          // the 51st key line
        {lines(100, ";%03d\n") + "a=1\nb=2\n", 1, 0},            // the 101st line
        {"a=1\n[End]\nb=2\n", 0, 1},
    };
    for (const auto &c : cases) {
        int fd = memfd_create("ini", 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        lseek(fd, 0, SEEK_SET);
        memset(_st_pcPos_configFile, 0, sizeof _st_pcPos_configFile);
        EXPECT_EQ(vq_ini_parse_stream(fd), c.result) << c.text;
        EXPECT_EQ(_st_pcPos_configFile[0].count, c.stored) << c.text;
        close(fd);
    }
    memset(_st_pcPos_configFile, 0, sizeof _st_pcPos_configFile);
    int fd = memfd_create("ini", 0);
    std::string text = "[s]\n  a = x y ; z \n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    vq_ini_parse_stream(fd);
    close(fd);
    EXPECT_STREQ(_st_pcPos_configFile[0].key, "a");
    EXPECT_STREQ(_st_pcPos_configFile[0].value, "x y ; z");
}

}  // namespace
