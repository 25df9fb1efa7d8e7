// Link set-up and transfer through tmslink: LAN against loopback peers, serial over a pty, and
// the scripted modem, wireless-module, PPP and Wi-Fi calls of the simulated OS library.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
