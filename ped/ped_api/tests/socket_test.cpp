// Commands 70 to 75 through the daemon's socket: pedclient as uid 0 in a session of component
// 64 on a provisioned terminal, answers checked against the X9.24-3 test data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "aesdukpt_ref.h"
#include "ftk/testkit.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/terminal.h"
#include "socket_typing.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;
using simtest::bin;

std::string lo(const B &b) { return pedtest::X(b); }
std::string le32(uint32_t v) {
    char t[9];
    snprintf(t, sizeof t, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return t;
}

class AesDukptSocket : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t daemon_pid = -1;

    void SetUp() override {
        term.use_here();
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        simtest::provisionPed(term, o);
        // A keypad terminal with a PED LCD: command 74 takes its PIN on the daemon's screen.
        ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
        ftktest::install_fonts(term);
        // The serial number the header records is the terminal's (else start-up sees a change).
        term.ctl("prop set ro.fac.sn TESTSN01");
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        daemon_pid = term.spawn({bin("tessard")});
        for (int i = 0; i < 2000; ++i) {
            if (std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER"))) break;
            usleep(2000);
        }
    }
    std::string script(const std::string &lines) {
        std::vector<std::string> argv = {bin("simctl"), "run", "--uid", "0", "--", bin("pedclient"), "script"};
        for (int attempt = 0; attempt < 50; ++attempt) {
            simtest::RunResult r = term.run(argv, {}, 20000, lines);
            if (r.out.find("closed") == std::string::npos || attempt == 49) return r.out;
            usleep(20000);
        }
        return {};
    }
    // Runs the script while a PIN is typed on the PED keypad once the daemon has switched it.
    std::string script_typing(const std::string &lines, const std::vector<int> &keys) {
        return sockettyping::type_during(term, [this, lines] { return script(lines); }, keys);
    }
};

TEST_F(AesDukptSocket, CommandsInASessionOf64) {
    const B ik = aesref::initial_key(H("FEDCBA9876543210F1F1F1F1F1F1F1F1"), H("1234567890123456"));
    B load(184, 0);
    load[0] = 3, load[3] = 1, load[11] = 81, load[12] = 16, load[61] = 6;
    std::copy(ik.begin(), ik.end(), load.begin() + 13);
    load[156] = 0x05, load[157] = 0xEF, load[158] = 0x45;
    B ikid = H("1234567890123456");
    std::copy(ikid.begin(), ikid.end(), load.begin() + 172);
    const std::string zero16(32, '0');
    const std::string calc = "0104" + zero16 + le32(16) + zero16 + "0201";
    const std::string enc = lo(pedtest::ossl_cipher("AES-128-ECB", H("A35C412EFD41FDB98B69797C02DCD08F"), nullptr,
                                                    B(16, 0), true));
    // 1 2 3 4 ENTER on the PED keypad.
    std::string out = script_typing("req 64 70 " + lo(load) + "\nreq 64 0\nreq 64 70 " + lo(load) + "\nreq 64 71 01\n" +
                             "req 64 75 " + calc + "\nreq 64 72 01\nreq 64 71 01\nreq 64 73 0100000000" + "0223\n" +
                             "req 64 74 010d34303132333435363738393039" "01" "34" "0224" "00000000\n",
                             {2, 3, 4, 5, 28});
    std::string ksn1 = "123456789012345600000001", ksn2 = "123456789012345600000002";
    for (char &c : ksn1) c = static_cast<char>(tolower(c));
    for (char &c : ksn2) c = static_cast<char>(tolower(c));
    const std::string cm = lo(pedtest::ossl_cmac("AES-128-CBC", aesref::working(ik, ikid, 2, 0x2002, 2), {}));
    std::string want = std::string("ans 64 70 4 12f1ffff\n") +  // no session yet
                       "ans 64 0 4 00000000\n" + "ans 64 70 4 00000000\n" + "ans 64 71 16 00000000" + ksn1 + "\n" +
                       "ans 64 75 32 00000000" + ksn1 + enc + "\n" + "ans 64 72 4 00000000\n" +
                       "ans 64 71 16 00000000" + ksn2 + "\n" + "ans 64 73 48 00000000" + ksn2 + cm +
                       std::string(32, '0') + "\n" + "ans 64 74 32 00000000" + ksn2;
    ASSERT_EQ(out.substr(0, want.size()), want);
    // The PIN block (format 4 under the reference PIN key of counter 2) with the PAN field undone.
    const std::string tail = out.substr(want.size());
    ASSERT_EQ(tail.size(), 33u);
    B blk = H(tail.substr(0, 32));
    B t = pedtest::ossl_cipher("AES-128-ECB", aesref::working(ik, ikid, 2, 0x1000, 2), nullptr, blk, false);
    B panField = H("14012345678909000000000000000000");
    for (size_t i = 0; i < 16; ++i) t[i] ^= panField[i];
    B pinField = pedtest::ossl_cipher("AES-128-ECB", aesref::working(ik, ikid, 2, 0x1000, 2), nullptr, t, false);
    EXPECT_EQ(pedtest::X(B(pinField.begin(), pinField.begin() + 8)), "441234aaaaaaaaaa");
}

}  // namespace
