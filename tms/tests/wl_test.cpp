// Dial-up, GPRS, PPP and Wi-Fi set-ups through tmslink against the scripted OS calls: the call
// traces, the error pairs and the waits on the terminal's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "link_fixture.h"

namespace {

using tmstest::EchoPeer;

class Wl : public tmstest::LinkTerminal {
  protected:
    size_t count(const std::string &prefix) { return calls({prefix}).size(); }
    // Runs tmslink while the cancel key is pressed after delay_ms of real time.
    std::map<std::string, std::string> link_with_cancel(std::vector<std::string> args, int delay_ms) {
        std::thread key([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            term.ctl("key press 223");
        });
        auto r = link(std::move(args));
        key.join();
        return r;
    }
};

TEST_F(Wl, DialUpLineAlreadyUpOnlyWaits) {
    term.ctl("calllog hot");
    term.ctl("time rate 1000");
    term.ctl("osscript set OsModemCheck 8");
    auto r = link({"--type", "1", "--wait", "66"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(count("OsModemOpen"), 0u);
    EXPECT_EQ(count("OsModemConnect"), 0u);
    EXPECT_EQ(count("OsSleep(66000)"), 1u);  // 66 s, not 464 ms
}

TEST_F(Wl, DialUpRecords) {
    auto r = link({"--type", "1", "--modem-null", "--wait", "0"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(calls({"OsModemConnect"}).back(), "OsModemConnect(null,123) = 0");
    r = link({"--type", "1", "--wait", "0"});
    EXPECT_EQ(calls({"OsModemConnect"}).back(),
              "OsModemConnect(rec[1,0,10,1,33600,8,n,1,ppp=0],123) = 0");
    // Two failed dials: (102, result) after a hang-up each.
    term.ctl("osscript set OsModemConnect -5 -6");
    r = link({"--type", "1", "--wait", "0"});
    EXPECT_EQ(r["pair"], "102,-6");
}

TEST_F(Wl, ModemByteReceiveWaitsTwiceTheTimeOutOrTheCancelKey) {
    // Its bounds hold terminal time on a clock running 100 times faster than real time: under
    // an instruction-set emulator on a loaded machine every pause of the program stretches them.
    if (simtest::emulated())
        GTEST_SKIP() << "bounds on a fast-running clock; checked on the PC";
    term.ctl("time rate 100");
    auto r = link({"--type", "1", "--wait", "0", "--recv-byte", "80"});
    EXPECT_EQ(r["byte"], "602");
    int ms = std::stoi(r["byte_ms"]);
    EXPECT_GE(ms, 15900);  // the software timer counts whole tenths left
    EXPECT_LT(ms, 19000);  // twice 8 s; a loaded machine stretches the fast clock's tail
    term.ctl("time rate 1");
    r = link_with_cancel({"--type", "1", "--wait", "0", "--recv-byte", "80"}, 1500);
    EXPECT_EQ(r["byte"], "600");
    EXPECT_EQ(r["pair"], "600,600");
}

TEST_F(Wl, GprsSimBusyGivesUp) {
    term.ctl("time rate 200");
    term.ctl("osscript set OsWlSelSim -3516*15");
    auto r = link({"--type", "3", "--host", "127.0.0.1", "--port", "1"});
    EXPECT_EQ(r["connect"], "-3516");
    EXPECT_EQ(r["pair"], "501,-3516");
    auto seq = calls({"OsWl"});
    ASSERT_GE(seq.size(), 3u);
    EXPECT_EQ(seq[seq.size() - 2].rfind("OsWlLogout", 0), 0u);
    EXPECT_EQ(seq.back().rfind("OsWlUnLock", 0), 0u);
    EXPECT_EQ(count("OsWlSelSim"), 15u);
}

TEST_F(Wl, GprsConnectFailuresRunReLogins) {
    term.ctl("time rate 500");
    int closed_port;
    {
        EchoPeer gone;
        closed_port = gone.port();
    }
    auto r = link({"--type", "3", "--host", "127.0.0.1", "--port", std::to_string(closed_port)});
    EXPECT_EQ(r["pair"], "507," + std::to_string(ECONNREFUSED));
    // One login for the module that was logged out, then one after each of failures 4 to 11.
    EXPECT_EQ(count("OsWlLogin"), 1u + 8u);
    // The first re-login comes after the fourth failed connect.
    auto seq = calls({"OsWlLogin", "OsNetSetRoute"});
    ASSERT_GE(seq.size(), 3u);
    EXPECT_EQ(seq[0].rfind("OsWlLogin(internet,u,***,255,0,30000,0)", 0), 0u) << seq[0];
    EXPECT_EQ(seq[1].rfind("OsNetSetRoute(3)", 0), 0u);
}

TEST_F(Wl, GprsReusesAnOnlineModule) {
    EchoPeer peer;
    std::ofstream(term.path("/data/public/KestrumCfg.ini")) << "[CONFIG]\nPara.Use.ExistConnect=1\n";
    term.ctl("osscript set OsWlCheck 0");
    auto r = link({"--type", "3", "--host", "127.0.0.1", "--port", std::to_string(peer.port())});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["close"], "0");
    EXPECT_EQ(count("OsWlLock"), 0u);
    EXPECT_EQ(count("OsWlLogin"), 0u);
    EXPECT_EQ(count("OsWlLogout"), 0u);  // left logged in
    // Closed during a reconnect it is logged out and unlocked.
    term.ctl("osscript set OsWlCheck 0");
    r = link({"--type", "3", "--host", "127.0.0.1", "--port", std::to_string(peer.port()),
              "--close-reconnect"});
    EXPECT_EQ(count("OsWlLogout"), 1u);
    EXPECT_EQ(calls({"OsWl"}).back().rfind("OsWlUnLock", 0), 0u);
}

TEST_F(Wl, GprsLockLoopIsBounded) {
    if (simtest::emulated())
        GTEST_SKIP() << "a count of checks on a fast-running clock; checked on the PC";
    term.ctl("time rate 10");
    term.ctl("osscript set OsWlLock -1005");
    term.ctl("osscript set OsWlCheck 2*200");
    auto r = link({"--type", "3", "--host", "127.0.0.1", "--port", "1"});
    EXPECT_EQ(r["pair"].rfind("501,", 0), 0u) << r["pair"];
    size_t checks = count("OsWlCheck");
    // 500 ms apart for 30 s (each check itself takes a little of the terminal's time too).
    EXPECT_GE(checks, 45u);
    EXPECT_LE(checks, 62u);
}

TEST_F(Wl, PppUpAlreadySkipsDialAndLogin) {
    EchoPeer peer;
    term.ctl("osscript set OsPppomCheck 0");
    auto r = link({"--type", "5", "--host", "127.0.0.1", "--port", std::to_string(peer.port())});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(count("OsModemConnect"), 0u);
    EXPECT_EQ(count("OsPppomLogin"), 0u);
}

TEST_F(Wl, PppDialsLogsInAndWritesTheResolvedHost) {
    EchoPeer peer;
    term.ctl("osscript text dns:mgmt.test 127.0.0.1");
    auto r = link({"--type", "5", "--modem-null", "--host", "mgmt.test", "--port",
                   std::to_string(peer.port())});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["host"], "127.0.0.1");
    EXPECT_EQ(calls({"OsModemConnect"}).back(), "OsModemConnect(rec[0,0,0,0,,,ppp=1],123) = 0");
    EXPECT_EQ(calls({"OsPppomLogin"}).back(), "OsPppomLogin(u,***,255,40000) = 0");
}

TEST_F(Wl, PppReconnectShowsLineBusy) {
    EchoPeer peer;
    auto r = link({"--type", "5", "--host", "127.0.0.1", "--port", std::to_string(peer.port()),
                   "--callback", "--reconnect"});
    EXPECT_EQ(r["connect"], "0");
    EXPECT_EQ(r["cb"], "6,3,Line Busy,Retry");
    r = link({"--type", "5", "--host", "127.0.0.1", "--port", std::to_string(peer.port()),
              "--callback"});
    EXPECT_EQ(r["cb"], "0,0,PPP Connecting");
    EXPECT_NE(last.out.find("cb=0,0,PPP Logining\n"), std::string::npos);
}

TEST_F(Wl, WifiDhcpFailureClosesTheConnection) {
    term.ctl("osscript set OsNetStartDhcp -12");
    auto r = link({"--type", "6", "--host", "127.0.0.1", "--port", "1", "--auth", "2", "--pwd",
                   "password"});
    EXPECT_EQ(r["pair"], "302,-12");
    auto seq = calls({"OsWifi"});
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ(seq[1].rfind("OsWifiConnect(net,auth=2,136=0,232=8,120000)", 0), 0u) << seq[1];
    EXPECT_EQ(seq[seq.size() - 2].rfind("OsWifiDisconnect", 0), 0u);
    EXPECT_EQ(seq.back().rfind("OsWifiClose", 0), 0u);
}

TEST_F(Wl, WifiCancelDuringDhcp) {
    term.ctl("osscript set OsNetCheckDhcp 1*100000");
    auto r = link_with_cancel({"--type", "6", "--host", "127.0.0.1", "--port", "1"}, 1500);
    EXPECT_EQ(r["pair"], "600,600");
}

// On a base that reports the interface, the link takes the base's interface number.
TEST_F(Wl, BaseInterfaces) {
    EchoPeer peer;
    std::string port = std::to_string(peer.port());
    struct Case {
        const char *type, *key;
        const char *route;
    } cases[] = {{"2", "ro.fac.eth", "OsNetSetRoute(8)"},
                 {"6", "ro.fac.wifi", "OsNetSetRoute(11)"},
                 {"3", "ro.fac.radio", "OsNetSetRoute(12)"}};
    for (const auto &c : cases) {
        term.ctl("osscript set OsBaseCheck 0");
        term.ctl(std::string("osscript text base:") + c.key + " yes");
        auto r = link({"--type", c.type, "--host", "127.0.0.1", "--port", port});
        EXPECT_EQ(r["connect"], "0") << c.type;
        EXPECT_EQ(calls({"OsNetSetRoute"}).back().rfind(c.route, 0), 0u) << c.type;
        // Without a base the terminal's own interface.
        r = link({"--type", c.type, "--host", "127.0.0.1", "--port", port});
        EXPECT_EQ(calls({"OsNetSetRoute"}).back().rfind(c.route, 0), std::string::npos) << c.type;
    }
}

}  // namespace
