// Local key injection through the daemon's socket on a provisioned keypad terminal ("V592",
// serial number "TESTSN01") with the test PKI and the LKI CA installed: lkitool plays the tool as
// uid 0 in a session of component 69.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ftk/testkit.h"
#include "lkitool.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "socket_typing.h"
#include "simtest/until.h"

namespace {

using simtest::bin;
using simtest::shell_output;


std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

class LkiSocket : public ::testing::Test {
  protected:
    simtest::Terminal term;
    std::string pki;
    void SetUp() override {
        pki = (std::filesystem::current_path() / ("lki_pki." + std::to_string(getpid()))).string();
        std::string out = simtest::made_once(LKI_PKI_SCRIPT, pki);
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
        term.use_here();
        term.ctl("random seed 1");
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        o.deploy = pki + "/deploy_values";
        simtest::provisionPed(term, o);
        ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
        ftktest::install_fonts(term);
        term.ctl("prop set ro.fac.sn TESTSN01");
        term.ctl("prop set ro.fac.mach V592");
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        term.spawn({bin("tessard")});
        // The daemon's socket: a generous bound, the machine may be loaded.
        simtest::until([&] { return std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER")); },
                       std::chrono::seconds(30), std::chrono::milliseconds(2));
        ASSERT_TRUE(std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER")));
    }
    void TearDown() override { std::filesystem::remove_all(pki); }
    // A pedclient script as uid 0 whose PIN entry gets the keys typed on the PED.
    std::string script_typing(const std::string &text, const std::vector<int> &keys) {
        return sockettyping::type_during(
            term,
            [this, text] {
                return term.run({bin("simctl"), "run", "--uid", "0", "--", bin("pedclient"), "--timeout", "240000", "script"},
                                {}, 300000, text)
                    .out;
            },
            keys);
    }
    std::string lkitool(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {bin("simctl"), "run", "--uid", "0", "--", bin("lkitool")};
        argv.insert(argv.end(), args.begin(), args.end());
        // RSA work is slow under the ARM build's emulation: a generous bound.
        return term.run(argv, {}, 240000, "").out;
    }
};

// Check 1's first steps: command 25 with the tool's certificate message answers one AUTH_BLK
// item of 256 bytes that the tool deciphers (64 bytes of data, a 24-byte key, their digest);
// command 26 with the 64-byte token answers 0. Command 42 gives a 16-byte key; a CRL of the LKI
// CA passes command 25.
TEST_F(LkiSocket, ToolAuthentication) {
    std::vector<std::string> a = lines(lkitool({"auth", pki + "/tool.key", pki + "/tool.der"}));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].substr(0, 32), "ans 69 25 265 000000000301140001") << "result, length 259, AUTH_BLK of 256";
    EXPECT_EQ(a[0].size(), 32u + 2 * 256);
    EXPECT_EQ(a[1], "tool: block opened, TK 24 bytes");
    EXPECT_EQ(a[2], "ans 69 26 4 00000000");

    a = lines(lkitool({"auth", pki + "/tool.key", pki + "/tool.der", pki + "/crl_lkica.der"}));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], "tool: block opened, TK 24 bytes");
    EXPECT_EQ(a[2], "ans 69 26 4 00000000");

    a = lines(lkitool({"auth", pki + "/tool.key", pki + "/tool.der", pki + "/crl_sys.der", "42"}));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], "tool: block opened, TK 16 bytes");
    EXPECT_EQ(a[2], "ans 69 26 4 00000000");

    // Another key than the certificate's cannot open the block; the host's certificate of the
    // RKI PKI is an RKI one but passes the same checks; a CRL of another CA for command 25 fails.
    a = lines(lkitool({"auth", pki + "/host.key", pki + "/tool.der"}));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], "tool: block refused");
    a = lines(lkitool({"auth", pki + "/tool.key", pki + "/tool.der", pki + "/crl_sys.der"}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], "ans 69 25 6 6efeffff0000") << "the CRL's signature checked with the LKI CA key: -402";
}

// Command 26 with a token before any authentication block answers -386; with an empty CRL item
// command 25 answers -387 and a 6-byte payload.
TEST_F(LkiSocket, RefusalsOverTheSocket) {
    lkitool::Session s;
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.send(26, lkitool::token_payload(lkitool::Bytes(64, 1), lkitool::Bytes(24, 2))).result(), -386);
    std::ifstream in(pki + "/tool.der", std::ios::binary);
    lkitool::Bytes cert((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lkitool::Bytes cm = lkitool::cert_msg(cert), crl = rkihost::tlv(33, {});
    lkitool::Bytes p{static_cast<uint8_t>(cm.size()), static_cast<uint8_t>(cm.size() >> 8)};
    p.insert(p.end(), cm.begin(), cm.end());
    p.insert(p.end(), {static_cast<uint8_t>(crl.size()), 0});
    p.insert(p.end(), crl.begin(), crl.end());
    p.insert(p.end(), {0, 4});
    pedclient::Answer a = s.send(25, p);
    EXPECT_EQ(a.result(), -387);
    EXPECT_EQ(a.payload.size(), 6u);
}

// Check 3's flow over the socket: 27, 28 (answered under command word 4, the request verified by
// OpenSSL), the CA certificate through 29 (checked, not kept), the D2D certificate through 29,
// 30; a second run finds the certificate: 27 answers -3846.
TEST_F(LkiSocket, D2dCertificate) {
    const std::vector<std::string> args = {"d2d", pki + "/tool.key", pki + "/tool.der", pki + "/lkica.der",
                                           pki + "/lkica.key", "ZUN|D|V|V592|TESTSN01|1"};
    std::vector<std::string> a = lines(lkitool(args));
    ASSERT_EQ(a.size(), 9u) << a.size();
    EXPECT_EQ(a[2], "ans 69 26 4 00000000");
    EXPECT_EQ(a[3], "ans 69 27 4 00000000");
    EXPECT_EQ(a[4].rfind("ans 69 4 ", 0), 0u) << "command 28 answers under 4";
    EXPECT_EQ(a[4].substr(a[4].find(' ', 9) + 1, 8), "00000000");
    EXPECT_EQ(a[5], "tool: request verified");
    EXPECT_EQ(a[6], "ans 69 29 4 00000000") << "the CA certificate";
    EXPECT_EQ(a[7], "ans 69 29 4 00000000") << "the D2D certificate";
    EXPECT_EQ(a[8], "ans 69 30 4 00000000");
    a = lines(lkitool(args));
    ASSERT_GE(a.size(), 4u);
    EXPECT_EQ(a[3], "ans 69 27 4 faf0ffff") << "-3846: a certificate is present";
}

// Checks 1 and 2 over the socket: format 12 after the agreement (an AES TMK for slot 1, its check
// value the openssl command's CMAC), format 10 with an initial DUKPT key straight after a token.
TEST_F(LkiSocket, InjectionFormats12And10) {
    const std::string aes = "00112233445566778899AABBCCDDEEFF";
    std::vector<std::string> a = lines(lkitool({"inject", pki + "/tool.key", pki + "/tool.der", "12", "K0:1:" + aes}));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[3].rfind("ans 69 44 271 00000000", 0), 0u) << "TMAK of 256 and KCV of 3";
    EXPECT_EQ(a[4], "tool: MAC key opened");
    EXPECT_EQ(a[5].rfind("ans 69 45 156 00000000", 0), 0u) << "CURVE_NAME, DQ of 136, DQMAC of 4";
    EXPECT_EQ(a[6], "tool: device point checked");
    EXPECT_EQ(a[7], "ans 69 46 4 00000000");
    std::string cmac = shell_output("head -c 16 /dev/zero | openssl mac -cipher AES-128-CBC -macopt hexkey:" + aes + " CMAC");
    for (char &c : cmac) c = static_cast<char>(tolower(c));
    EXPECT_EQ(a[8], "ans 69 41 32 00000000" "1a00" "23040000000001" "251000" "450d00" "2801" "440000" "110500" +
                        cmac.substr(0, 10));

    a = lines(lkitool({"inject", pki + "/tool.key", pki + "/tool.der", "10",
                       "B1:3:6AC292FAA1315B4D858AB3A3D7D5933A:FFFF9876543210E00000"}));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[3], "ans 69 41 40 00000000" "2200" "23040000000001" "251800" "451500"
                    "1003440a00ffff9876543210e00000110300af8c07");
    // The DUKPT group 3 in use: PIN 1234 typed for PAN 4012345678909 (format 0, mode 32) under the
    // first KSN.
    const std::string pan = "30303030343031323334353637383930";
    const std::string out = script_typing("req 64 0\nreq 64 20 03000000" "0134" "10" + pan + "20000000" "30750000\n",
                                          {2, 3, 4, 5, 28});
    EXPECT_NE(out.find("ans 64 20 22 000000001b9c1845eb993a7affff9876543210e00001"), std::string::npos) << out;
}

}  // namespace
