// Link set-up and transfer through tmslink: LAN against loopback peers, serial over a pty, and
// the scripted modem, wireless-module, PPP and Wi-Fi calls of the simulated OS library. The
// policy cases run for the key-management library's own link too (kmslink).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"

namespace {

using tmstest::EchoPeer;

class Link : public tmstest::LinkTerminal {};

TEST_F(Link, LanConnectsResolvesAndReportsFailures) {
    EchoPeer peer;
    std::string port = std::to_string(peer.port());
    auto r = link({"--type", "2", "--host", "127.000.000.001", "--port", port, "--send", "hello",
                   "--recv", "5"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["recv"], "5 hello");
    EXPECT_EQ(r["pair"], "0,0");

    // A name from the hosts table: only the link's own copy of the text changes.
    term.ctl("osscript text dns:mgmt.test 127.0.0.1");
    r = link({"--type", "2", "--host", "mgmt.test", "--port", port});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["host"], "mgmt.test");

    // An unknown name: three tries, a 1.5 s pause, (306, the last OsNetDns result).
    term.ctl("time rate 100");
    term.ctl("calllog hot");
    r = link({"--type", "2", "--host", "nowhere.test", "--port", port});
    EXPECT_EQ(r["connect"], "-1013");
    EXPECT_EQ(r["pair"], "306,-1013");
    auto dns = calls({"OsNetDns", "OsSleep"});
    int tries = 0;
    for (auto &c : dns) tries += c.rfind("OsNetDns(nowhere.test", 0) == 0;
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(dns.back(), "OsSleep(1500) = 0");
    term.ctl("calllog cold");

    // Refused: (308, ECONNREFUSED).
    int closed_port;
    {
        EchoPeer gone;
        closed_port = gone.port();
    }
    r = link({"--type", "2", "--host", "127.0.0.1", "--port", std::to_string(closed_port)});
    EXPECT_EQ(r["pair"], "308," + std::to_string(ECONNREFUSED));
}

TEST_F(Link, LanStaticAndDhcpSetUp) {
    EchoPeer peer;
    std::string port = std::to_string(peer.port());
    auto r = link({"--type", "2", "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(r["connect"], "0");
    auto seq = calls({"OsNetStopDhcp", "OsNetSetRoute", "OsNetSetConfig", "OsNetStartDhcp"});
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0], "OsNetStopDhcp(1) = 0");
    EXPECT_EQ(seq[2], "OsNetSetConfig(1,10.0.0.2,255.255.255.0,10.0.0.1,(null)) = 0");

    // DHCP on: a start failure gives (302, result); the cancel key during polling (600, 600).
    std::ofstream(term.path("/data/public/KestrumCfg.ini")) << "[CONFIG]\nPara.Set.Default=1\nTcp.Enable.DHCP=1\n";
    term.ctl("osscript set OsNetStartDhcp -7");
    r = link({"--type", "2", "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(r["pair"], "302,-7");
}

TEST_F(Link, SerialEchoOverPtyAndModelPort) {
    // A socat echo peer on the port's pty (through the hub's relay socket).
    term.ctl("serial add /dev/ttyAMA2 relay /sim/ama2.sock");
    term.spawn({"/usr/bin/socat", "UNIX-CONNECT:" + term.path("/sim/ama2.sock"), "PIPE"});
    auto r = link({"--type", "0", "--send-bytes", "1000", "--recv", "1000"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["send"], "0");
    EXPECT_EQ(r["recv"], "1000 same");
    EXPECT_EQ(r["close"], "0");
    EXPECT_EQ(calls({"open(/dev/ttyAMA"}).size(), 1u);

    // Model "yq4..." uses port 1 (the shared UART behind its switch).
    term.ctl("prop set ro.fac.mach yq4-test");
    term.ctl("serial add /dev/ttyAMA3 echo");
    r = link({"--type", "0", "--send", "abc", "--recv", "3"});
    EXPECT_EQ(r["recv"], "3 abc");
    auto seq = calls({"open(/dev/ttyAMA"});
    ASSERT_EQ(seq.size(), 2u);
    EXPECT_EQ(seq[1].rfind("open(/dev/ttyAMA3", 0), 0u) << seq[1];
}

TEST_F(Link, SerialBridgeIsReleasedAndRestored) {
    term.ctl("serial add /dev/ttyAMA2 echo");
    term.ctl("prop set persist.sys.vzt.enable 1");
    term.ctl("prop set persist.sys.vzt.tcp.port -1");
    term.ctl("prop set persist.sys.vzt.rs232 /dev/ttyAMA3");
    auto r = link({"--type", "0"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["close"], "0");
    auto seq = calls({"OsRegSetValue", "open(/dev/ttyAMA2"});
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0], "OsRegSetValue(persist.sys.vzt.enable, 0) = 0");
    EXPECT_EQ(seq[1].rfind("open(/dev/ttyAMA2", 0), 0u);
    EXPECT_EQ(seq[2], "OsRegSetValue(persist.sys.vzt.enable, 1) = 0");

    term.ctl("prop set persist.sys.vzt.tcp.port 5000");
    size_t before = calls({"OsRegSetValue"}).size();
    link({"--type", "0"});
    EXPECT_EQ(calls({"OsRegSetValue"}).size(), before);
}

TEST_F(Link, TypeNineIsRefusedWithoutPair) {
    auto r = link({"--type", "9", "--send", "x"});
    EXPECT_EQ(r["connect"], "-961");
    EXPECT_EQ(r["send"], "601");
    EXPECT_EQ(r["pair"], "601,601");
    EXPECT_TRUE(calls({"OsNet", "OsPort", "OsModem", "OsWl", "OsWifi", "OsPppom"}).empty());
}

// The same link cases with each library's policy: the management library through tmslink and
// the key-management library's own link (libkeymgr) through kmslink. A row holds what the
// policy decides; everything else is expected of both.
struct Policy {
    const char *name, *tool;
    int cancel;                             // the code of the cancel key
    bool dns_pause;                         // a 1.5 s pause after three failed look-ups
    std::vector<std::string> dhcp_args;     // what asks the Ethernet set-up for DHCP
    size_t dhcp_stops;                      // OsNetStopDhcp calls before a DHCP start
    struct Refusal {
        const char *type, *connect;
    };
    std::vector<Refusal> refused;           // types refused without any platform call
    const char *base_pair;                  // type 9 with a base that does not open ("": refused)
    int logout_ok;                          // what OsWlLogout answers when a locked module is freed
    const char *wl_check;                   // OsWlCheck's answers while the module is freed
    size_t ppp_logouts;                     // PPP logouts after a failed name resolution
    const char *ppp_display;                // the text shown then (nullptr: not looked at)
    const char *dial_record;                // the dial-up record of the library's default block
};

void PrintTo(const Policy &p, std::ostream *os) { *os << p.name; }

const std::vector<std::string> kLinkCalls = {"OsNet", "OsPort", "OsModem", "OsWl", "OsWifi", "OsPppom", "OsBase"};

// The OS library's 128-byte dial record as hex: little-endian words, two 20-byte texts.
std::string dial_record(std::vector<uint32_t> words, const char *speed, const char *format,
                        std::vector<uint32_t> tail) {
    std::string hex;
    char b[3];
    auto word = [&](uint32_t w) {
        for (int i = 0; i < 4; i++) {
            snprintf(b, sizeof b, "%02x", (w >> (8 * i)) & 0xFF);
            hex += b;
        }
    };
    auto text = [&](const char *t) {
        for (size_t i = 0; i < 20; i++) {
            snprintf(b, sizeof b, "%02x", i < strlen(t) ? static_cast<unsigned char>(t[i]) : 0);
            hex += b;
        }
    };
    for (uint32_t w : words) word(w);
    text(speed);
    text(format);
    for (uint32_t w : tail) word(w);
    hex.append(72, '0');
    return hex;
}

// Each library's default modem block (DP, CHDT, DT1, DT2, HT, WT, SSETUP, DTIMES, time-out,
// ASMode) as dialled: words filled, synchronous, DP, HT, WT, the two CHDT bits, DT1, DT2, then
// the speed and format texts, then the words at 76, 80 (DTIMES), 84 (time-out), 88 (dialling).
// The management library's {0, 64, 20, 5, 100, 6, 231, 1, 0, 208}: HT in tenths, CHDT bits
// inverted, the high speed table, 60 at 76, no dialling flag.
const std::string kTmsDialRecord = dial_record({1, 1, 0, 10, 6, 1, 1, 20, 5}, "33600", "8,n,1", {60, 1, 0, 0});
// The key-management library's {0, 0, 5, 5, 100, 6, 231, 1, 0, 208}.
const std::string kKmsDialRecord = dial_record({1, 1, 0, 100, 6, 0, 0, 5, 5}, "26400", "8,n,1", {80, 1, 0, 1});

const Policy kPolicies[] = {
    {"management", "tmslink", 600, true, {}, 1, {{"9", "-961"}}, "", 2, "-3310 0*100", 1, nullptr,
     kTmsDialRecord.c_str()},
    {"keymanagement", "kmslink", 601, false, {"--dhcp", "1"}, 0,
     {{"0", "602"}, {"7", "602"}, {"12", "602"}}, "312,-9", 0, "0*100", 0,
     "DNS Resovle Err", kKmsDialRecord.c_str()},
};

class LinkPolicy : public tmstest::LinkTerminal, public ::testing::WithParamInterface<Policy> {
  protected:
    void SetUp() override {
        LinkTerminal::SetUp();
        tool = GetParam().tool;
    }
    // The lines of the output that start with the prefix.
    std::vector<std::string> lines(const std::string &prefix) {
        std::vector<std::string> out;
        std::istringstream in(last.out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    size_t count(const std::string &prefix) { return calls({prefix}).size(); }
    void dhcp_on() {
        std::ofstream(term.path("/data/public/KestrumCfg.ini")) << "[CONFIG]\nPara.Set.Default=1\nTcp.Enable.DHCP=1\n";
    }
    std::vector<std::string> with_dhcp(std::vector<std::string> args) {
        for (const auto &a : GetParam().dhcp_args) args.push_back(a);
        return args;
    }
};

TEST_P(LinkPolicy, RefusedTypesMakeNoPlatformCall) {
    const Policy &p = GetParam();
    for (const auto &c : p.refused) {
        SCOPED_TRACE(c.type);
        size_t before = calls(kLinkCalls).size();
        auto r = link({"--type", c.type, "--host", "127.0.0.1", "--port", "1"});
        EXPECT_EQ(r["connect"], c.connect);
        EXPECT_EQ(r["pair"], "0,0");  // no failure is recorded
        if (r.count("type")) {
            EXPECT_EQ(r["type"], c.type);  // stored all the same
        }
        EXPECT_EQ(calls(kLinkCalls).size(), before);
    }
}

TEST_P(LinkPolicy, BaseThatDoesNotOpen) {
    const Policy &p = GetParam();
    term.ctl("base open-fail -9");
    auto r = link({"--type", "9", "--host", "127.0.0.1", "--port", "1"});
    if (!*p.base_pair) {
        EXPECT_TRUE(calls({"OsBase"}).empty());
        return;
    }
    EXPECT_EQ(r["pair"], p.base_pair);
    // Closed, then the failed open; nothing else is tried.
    EXPECT_EQ(count("OsBaseClose"), 1u);
    EXPECT_EQ(count("OsBaseOpen"), 1u);
    EXPECT_EQ(count("OsBaseCheck"), 0u);
    EXPECT_EQ(count("OsNet"), 0u);
}

TEST_P(LinkPolicy, DhcpSetUpAndItsCancelKey) {
    const Policy &p = GetParam();
    EchoPeer peer;
    dhcp_on();
    auto r = link(with_dhcp({"--type", "2", "--host", "127.0.0.1", "--port", std::to_string(peer.port())}));
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(count("OsNetStopDhcp"), p.dhcp_stops);
    EXPECT_EQ(count("OsNetStartDhcp"), 1u);
    EXPECT_EQ(count("OsNetSetConfig"), 0u);

    // The cancel key while the lease is awaited ends the set-up with the library's code.
    term.ctl("osscript set OsNetCheckDhcp 1*100000");
    std::thread key([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        term.ctl("key press 223");
    });
    r = link(with_dhcp({"--type", "2", "--host", "127.0.0.1", "--port", std::to_string(peer.port())}));
    key.join();
    std::string code = std::to_string(p.cancel);
    EXPECT_EQ(r["pair"], code + "," + code);
}

// A zero-padded host text is four decimal parts: 127.000.000.010 is 127.0.0.10, not 127.0.0.8.
TEST_P(LinkPolicy, ZeroPaddedAddressIsDecimal) {
    EchoPeer peer(false, "127.0.0.10");
    ASSERT_NE(peer.port(), 0);
    auto r = link({"--type", "2", "--host", "127.000.000.010", "--port", std::to_string(peer.port())});
    EXPECT_EQ(r["connect"], "0") << r["pair"];
    EXPECT_EQ(peer.accepted(), 1);
}

TEST_P(LinkPolicy, UnknownNameIsTriedThreeTimes) {
    const Policy &p = GetParam();
    term.ctl("time rate 100");
    term.ctl("calllog hot");  // the pauses too
    auto r = link({"--type", "2", "--host", "nowhere.test", "--port", "1"});
    term.ctl("calllog cold");
    EXPECT_EQ(r["pair"], "306,-1013");
    EXPECT_EQ(count("OsNetDns(nowhere.test"), 3u);
    EXPECT_EQ(count("OsSleep(1500)"), p.dns_pause ? 1u : 0u);
    EXPECT_GT(count("OsSleep("), 0u) << "the pauses are logged";
}

TEST_P(LinkPolicy, PppWithoutNameServer) {
    const Policy &p = GetParam();
    term.ctl("time rate 1000");
    term.ctl("osscript set OsPppomCheck 0");  // the line is up
    auto r = link({"--type", "5", "--host", "nowhere.test", "--port", "1"});
    EXPECT_EQ(r["pair"], "405,-1013");
    EXPECT_EQ(count("OsPppomLogout"), p.ppp_logouts);
    if (p.ppp_display) {
        auto shown = lines("display=");
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), p.ppp_display);
    }
}

// A module locked by another program is freed when OsWlLogout gives the policy's answer; any
// other answer ends the set-up with (501, answer).
TEST_P(LinkPolicy, WirelessModuleLockedElsewhere) {
    const Policy &p = GetParam();
    EchoPeer peer;
    term.ctl("time rate 100");
    term.ctl("osscript set OsWlLock -1005");
    term.ctl("osscript set OsWlLogout " + std::to_string(p.logout_ok));
    term.ctl(std::string("osscript set OsWlCheck ") + p.wl_check);
    auto r = link({"--type", "3", "--host", "127.0.0.1", "--port", std::to_string(peer.port())});
    EXPECT_EQ(r["connect"], "0") << r["pair"];

    int other = p.logout_ok == 0 ? 2 : 0;
    term.ctl("osscript set OsWlLock -1005");
    term.ctl("osscript set OsWlLogout " + std::to_string(other));
    r = link({"--type", "3", "--host", "127.0.0.1", "--port", std::to_string(peer.port())});
    EXPECT_EQ(r["pair"], "501," + std::to_string(other));
}

TEST_P(LinkPolicy, DialRecordOfTheDefaultBlock) {
    const Policy &p = GetParam();
    auto r = link({"--type", "1", "--wait", "0"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(term.ctl("modem record"), std::string(p.dial_record) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Libraries, LinkPolicy, ::testing::ValuesIn(kPolicies),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
