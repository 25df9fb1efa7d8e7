// The cellular bring-up on the simulated module: the PPP dial and its rounds, the missing SIM,
// the host connect over the cellular link, the SIM switch, the status bar's signal level, and
// the dual Wi-Fi/cellular choice as one table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "atmodem/atmodem.h"
#include "core/filemng.h"
#include "devfixture.h"
#include "mdevice/vqgprs.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqwifi.h"
#include "mdevice/vqwireless.h"
#include "mdevice/vqwlport.h"
#include "syscore/plat.h"

namespace {

using Strings = std::vector<std::string>;

class Gprs : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root());  // data files under this root
        term.ctl("time rate 5000");                   // 20 s log-in waits in milliseconds
        put(148, "mtnirancell");
        NetInitialized = 0;
        isNetConnected = 1;
        iSocket = -1;
        isDHCP = 7;
        memset(&stTCPIP_para, 0, sizeof stTCPIP_para);
        static WifiNetworkRecord saved[WIFI_SAVED_MAX];
        memset(saved, 0, sizeof saved);
        stWifiNetworks = saved;
        memset(lastConnectedEssid, 0, sizeof lastConnectedEssid);
        wifiIsOpen = 0;
        apcount = -1;
        outAps = nullptr;
        VqWifiReset();
        OsWlLogout();  // the module's session down
        OsWlUnLock();
        clear_calls();
    }
    void TearDown() override {
        if (iSocket >= 0) close(iSocket);
        iSocket = -1;
        OsWlUnLock();
        std::filesystem::current_path(old_);
        DeviceTerminal::TearDown();
    }
    static unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }
    static void put(int off, const char *text) {
        memset(cfg() + off, 0, 16);
        memcpy(cfg() + off, text, strlen(text));
    }
    static int64_t mono_ms() { return plat_mono_ns() / 1000000; }
    // The log-in calls' arguments.
    Strings logins() {
        Strings out;
        for (auto &c : calls("OsWlLogin(")) out.push_back(c.substr(c.find('(') + 1, c.rfind(')') - c.find('(') - 1));
        return out;
    }
    size_t count(const std::string &prefix) { return calls(prefix).size(); }
    std::filesystem::path old_;
};

// ---- the dial ----

TEST_F(Gprs, LoginThatNeverComesUpEndsAfterItsRounds) {
    // Started by the bring-up: two rounds, the module started once.
    term.ctl("osscript set OsWlCheck -3310*2000");
    int r = VqGPRSInit();
    EXPECT_NE(r, 0);
    EXPECT_NE(r, 255);
    EXPECT_EQ(count("OsWlInit("), 1u);
    Strings six(6, "mtnirancell,,***,255,0,2000000,0");
    EXPECT_EQ(logins(), six);
    EXPECT_EQ(NetInitialized, 0);
    EXPECT_EQ(g_ucSimExist.load(), 1) << "a failed dial is not a missing SIM";

    // Started directly: its first round, the bring-up's own two, then its second.
    clear_calls();
    r = VqGPRSInit_initialize();
    EXPECT_NE(r, 0);
    EXPECT_EQ(count("OsWlInit("), 1u);
    EXPECT_EQ(logins().size(), 12u);
    EXPECT_EQ(calls("OsNetSetRoute").front(), "OsNetSetRoute(3) = 0") << "the cellular route first";
}

TEST_F(Gprs, LoginThatComesUpEndsTheDial) {
    // The module reports the session in progress twice, then up.
    term.ctl("osscript set OsWlCheck -3310 1 1 0 0 0 0");
    EXPECT_EQ(WirelessDialNew("apn", "", ""), 0);
    EXPECT_EQ(NetInitialized, 1);
    EXPECT_EQ(logins().size(), 1u);
    // Already up: no log-in at all.
    clear_calls();
    NetInitialized = 0;
    term.ctl("osscript set OsWlCheck 0");
    EXPECT_EQ(WirelessDialNew("apn", "", ""), 0);
    EXPECT_EQ(NetInitialized, 1);
    EXPECT_TRUE(logins().empty());
}

TEST_F(Gprs, EscDuringTheLoginWaitCancelsAtOnce) {
    open_keys();
    term.ctl("time rate 20");  // the 20 s wait takes a second
    term.ctl("osscript set OsWlCheck -3310*2000");
    term.ctl("calllog hot");  // the wait's pauses (OsSleep) logged too
    std::atomic<bool> done{false};
    size_t pressed_at = 0;  // the call log's length when ESC went down
    std::thread esc([&] {
        while (!done && logins().empty()) usleep(2000);
        const int64_t t0 = mono_ms();
        while (!done && mono_ms() - t0 < 3000) usleep(2000);
        // The key travels to the terminal's queue at the terminal's own pace, so that a busy
        // machine's delay is not counted twenty times over in steps of the wait.
        term.ctl("time rate 1");
        pressed_at = calls("").size();
        term.ctl("key down 223");
        term.ctl("key up 223");
    });
    const int r = WirelessDialNew("apn", "", "");
    done = true;
    esc.join();
    EXPECT_EQ(r, 255);
    EXPECT_EQ(logins().size(), 1u);
    // Within the 200 ms step: counted in the wait's own pauses after the key, not on a clock: the
    // step under way, and one more while the key reaches the queue on a busy machine.
    const Strings after = calls("");
    size_t pauses = 0;
    for (size_t i = pressed_at; i < after.size(); ++i) pauses += after[i].rfind("OsSleep(", 0) == 0;
    EXPECT_LE(pauses, 2u) << "ESC is seen at the next step of the wait";
    term.ctl("calllog cold");
    EXPECT_EQ(count("OsWlInit("), 0u) << "no restart after ESC";
}

TEST_F(Gprs, MissingSimStopsEveryLaterBringUp) {
    term.ctl("osscript set OsWlInit -3509");
    EXPECT_EQ(VqGPRSInit(), -3509);
    EXPECT_EQ(g_ucSimExist.load(), 0);
    EXPECT_EQ(StateSimCart.load(), 1);
    EXPECT_TRUE(logins().empty());
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line2, "Initiating GPRS");
    clear_calls();
    uitest::reset_boxes();
    EXPECT_EQ(VqGPRSInit(), -3509);
    EXPECT_TRUE(calls("OsWl").empty()) << "the module is not touched";
    EXPECT_TRUE(uitest::boxes().empty());

    // A module that starts with another failure (here the network refused the registration):
    // its result, no dial, the SIM still counted present.
    g_ucSimExist = 1;
    StateSimCart = 0;
    term.ctl("osscript set OsWlInit -3307");
    clear_calls();
    EXPECT_EQ(VqGPRSInit(), -3307);
    EXPECT_TRUE(logins().empty());
    EXPECT_EQ(calls("OsNetSetRoute"), (Strings{"OsNetSetRoute(3) = 0"}));
    EXPECT_EQ(g_ucSimExist.load(), 1);
    EXPECT_EQ(StateSimCart.load(), 0);

    // The SIM's own answer code counts the same.
    g_ucSimExist = 1;
    StateSimCart = 0;
    term.ctl("osscript set OsWlInit -3519");
    EXPECT_EQ(VqGPRSInit(), -3519);
    EXPECT_EQ(g_ucSimExist.load(), 0);
    EXPECT_EQ(StateSimCart.load(), 1);
}

TEST_F(Gprs, BringUpReleasesAndRetakesTheModuleLock) {
    EXPECT_EQ(VqGPRSInit(), 0);
    Strings order;
    for (auto &c : calls("Os"))
        for (const char *n : {"OsWlUnLock", "OsWlLock", "OsWlInit", "OsNetSetRoute", "OsWlLogin"})
            if (c.rfind(std::string(n) + "(", 0) == 0) order.push_back(n);
    EXPECT_EQ(order, (Strings{"OsWlUnLock", "OsWlLock", "OsWlInit", "OsNetSetRoute", "OsWlLogin"}));
    EXPECT_EQ(NetInitialized, 1);
}

// ---- on the module's own state (simctl wl) ----

TEST_F(Gprs, ModuleStateDrivesTheBringUp) {
    term.ctl("time rate 200");
    // The selected slot has no SIM: the start reports it, and the bring-up stops for good.
    term.ctl("wl sim 0 absent");
    EXPECT_EQ(VqGPRSInit(), -3509);
    EXPECT_EQ(g_ucSimExist.load(), 0);
    uint8_t digits[5];
    EXPECT_EQ(VqWlGetSignal(digits), -3519);

    // The SIM is back and the log-in takes 3 s: the dial waits for it (one log-in).
    term.ctl("wl sim 0 present");
    term.ctl("wl login 3000");
    g_ucSimExist = 1;
    StateSimCart = 0;
    clear_calls();
    const int64_t t0 = mono_ms();
    EXPECT_EQ(VqGPRSInit(), 0);
    EXPECT_GE(mono_ms() - t0, 3000);
    EXPECT_EQ(logins().size(), 1u);
    EXPECT_NE(term.ctl("wl show").find("check 0\n"), std::string::npos);
    term.ctl("wl signal 3");
    EXPECT_EQ(VqWlGetSignal(digits), 3);
    EXPECT_EQ(StateSimCart.load(), 0);

    // With the session up the module refuses another slot; the switch drops it first.
    EXPECT_EQ(WlSelSim(1), -231);
    clear_calls();
    EXPECT_EQ(VqGPRSSelectSIM(1), 0);
    EXPECT_EQ(calls("OsWlSelSim"), (Strings{"OsWlSelSim(1) = 0"}));
    EXPECT_NE(term.ctl("wl show").find("selected 1\n"), std::string::npos);

    // A log-in the network refuses: the session fails after its time, every round fails.
    term.ctl("wl login 1000 -3307");
    clear_calls();
    EXPECT_NE(VqGPRSInit(), 0);
    EXPECT_EQ(logins().size(), 6u);
    EXPECT_EQ(g_ucSimExist.load(), 1);

    // The verbs refuse what the module does not have.
    std::string body;
    for (const Strings &bad : {Strings{"wl", "sim", "2", "present"}, Strings{"wl", "sim", "0", "gone"},
                               Strings{"wl", "login", "-5"}, Strings{"wl", "signal", "x"},
                               Strings{"wl", "call", "selsim", "3"}, Strings{"wl", "nothing"}})
        EXPECT_EQ(term.try_ctl(bad, &body), 1) << bad[1] << " " << (bad.size() > 2 ? bad[2] : "");
}

// ---- the host connect ----

TEST_F(Gprs, HostConnectOverTheCellularLink) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    term.ctl("net map 10.20.30.40:8000 127.0.0.1:" + std::to_string(port));
    snprintf(stTCPIP_para.hostIp, sizeof stTCPIP_para.hostIp, "%s", "010.020.030.040");
    snprintf(stTCPIP_para.hostPort, sizeof stTCPIP_para.hostPort, "%s", "8000");
    term.ctl("osscript set OsWlCheck 0*100");  // the session is up
    EXPECT_EQ(TcpGPRSDial(-1), 0);
    EXPECT_GE(iSocket, 0);
    EXPECT_EQ(count("OsWlInit("), 0u);
    close(iSocket);
    iSocket = -1;

    // Nobody listens: the connect is repeated for 10 s of the terminal's clock.
    close(listener);
    term.ctl("time rate 20");
    const int64_t t0 = mono_ms();
    EXPECT_EQ(TcpGPRSDial(-1), -68);
    const int64_t took = mono_ms() - t0;
    EXPECT_GE(took, 9900);  // the slot's last tick
    EXPECT_LT(took, 16000);  // a second wait would take 20 s
    EXPECT_EQ(isNetConnected, -68);

    // An address that is not one: refused before any connect.
    close(iSocket);
    iSocket = -1;
    snprintf(stTCPIP_para.hostIp, sizeof stTCPIP_para.hostIp, "%s", "host");
    EXPECT_LT(TcpGPRSDial(-1), 0);
}

TEST_F(Gprs, HostConnectBringsTheLinkUpFirst) {
    snprintf(stTCPIP_para.hostIp, sizeof stTCPIP_para.hostIp, "%s", "010.020.030.041");
    snprintf(stTCPIP_para.hostPort, sizeof stTCPIP_para.hostPort, "%s", "8000");
    g_ucSimExist = 0;  // the bring-up is refused at once; the connect still runs its 10 s
    term.ctl("time rate 200");
    EXPECT_EQ(TcpGPRSDial(-1), -68);
    EXPECT_EQ(count("OsWlCheck("), 1u);
}

// ---- SIM switch ----

TEST_F(Gprs, SimSwitchDropsTheSessionAndFallsBack) {
    struct {
        int sim;
        const char *session;  // OsWlCheck results
        const char *selections;
        int result;
        Strings selected;
        size_t logouts;
        bool waits = false;  // the whole 5 s
    } rows[] = {
        {1, "0 2 2 -3310", "-3516 0", -231, {"OsWlSelSim(1) = -3516", "OsWlSelSim(0) = 0"}, 1},
        {1, "-3310", "0", 0, {"OsWlSelSim(1) = 0"}, 0},
        {0, "1 -3310", "-3516", -231, {"OsWlSelSim(0) = -3516"}, 1},
        // A session that never drops: the wait ends after 5 s and the selection is tried anyway.
        {0, "0*1000", "-3516", -231, {"OsWlSelSim(0) = -3516"}, 1, true},
    };
    term.ctl("time rate 20");
    for (auto &r : rows) {
        term.ctl("osscript clear");
        term.ctl(std::string("osscript set OsWlCheck ") + r.session);
        term.ctl(std::string("osscript set OsWlSelSim ") + r.selections);
        clear_calls();
        const int64_t t0 = mono_ms();
        EXPECT_EQ(VqGPRSSelectSIM(r.sim), r.result) << r.session;
        EXPECT_EQ(calls("OsWlSelSim"), r.selected) << r.session;
        EXPECT_EQ(count("OsWlLogout("), r.logouts) << r.session;
        const int64_t took = mono_ms() - t0;
        // Terminal time runs 20 times faster: a loaded machine's late poll overshoots by a
        // second or more, a second wait would take 10 s.
        EXPECT_LT(took, 9000) << r.session;
        if (r.waits) {
            EXPECT_GE(took, 4900) << r.session;
        }
    }
}

// ---- the status bar's level ----

TEST_F(Gprs, SignalLevelAndTheMissingSim) {
    atmodem::Modem modem;
    modem.use_hub = false;  // the rows set the module's answers
    ASSERT_TRUE(modem.start());
    term.ctl("time rate 5");  // 500 ms reads in 100 ms: the peer answers in time on a loaded machine
    struct {
        const char *init;
        const char *check;
        const char *lib;
        const char *csq;
        bool sim;  // what the module says of its SIM ("%TSIM")
        int result;
        uint8_t state;
    } rows[] = {
        {"0", "0", "4", "20,99", true, 4, 0},          // the library knows the level
        {"0", "0", "0", "20,99", true, 0, 0},
        {"-3509", "0", "4", "20,99", true, -3519, 1},  // no SIM when starting the module
        {"-3519", "0", "4", "20,99", true, -3519, 1},
        {"0", "-3505", "2", "20,99", true, 3, 0},      // asked of the module: "+CSQ: 20,99" is level 3
        {"0", "-3505", "2", "31,99", true, 5, 0},
        {"0", "0", "-3509", "20,99", false, -3519, 1}, // no SIM in the query
        {"0", "0", "-3505", "20,99", false, 208, 0},   // another failure: 5 minus its code
    };
    for (auto &r : rows) {
        term.ctl("osscript clear");
        term.ctl(std::string("osscript set OsWlInit ") + r.init);
        term.ctl(std::string("osscript set OsWlCheck ") + r.check);
        term.ctl(std::string("osscript set OsWlGetSignal ") + r.lib);
        modem.state.csq = r.csq;
        modem.state.sim_present = r.sim;
        StateSimCart = r.state ? 0 : 1;
        uint8_t buf[5] = {9, 9, 9, 9, 9};
        EXPECT_EQ(VqWlGetSignal(buf), r.result) << r.init << " " << r.check << " " << r.lib;
        EXPECT_EQ(StateSimCart.load(), r.state) << r.init << " " << r.check << " " << r.lib;
        EXPECT_EQ(buf[4], 0) << "the buffer is cleared";
    }
    OsWlPortClose();
    modem.stop();
}

// ---- the dual choice ----

enum Sim { kUp, kFails, kNone, kNoApn };
enum Wifi { kKnown, kRejoins, kRefused, kNothing };

TEST_F(Gprs, DualChoice) {
    put(242, "010.000.000.242");
    memcpy(cfg() + 274, "2742", 5);
    put(384, "010.000.000.038");
    memcpy(cfg() + 400, "3840", 5);
    cfg()[584] = 0;  // the reconnect's link reset leaves the choice to this call
    struct Row {
        int pref;
        Sim sim;
        Wifi wifi;
        int result;
        int route;  // the last route link set, -1 none
        int dual;
        const char *host;
        size_t dhcp;  // DHCP restarts on the Wi-Fi interface
    };
    const Row rows[] = {
        // Wi-Fi first.
        {6, kUp, kKnown, 1, 4, 1, "010.000.000.038:3840", 1},
        {6, kNone, kKnown, 1, 4, 1, "010.000.000.038:3840", 1},
        {6, kUp, kRejoins, 1, 4, 1, ":", 0},
        {6, kNone, kRejoins, 1, 4, 1, ":", 0},
        {6, kUp, kRefused, 1, 3, 0, "010.000.000.242:2742", 0},
        {6, kFails, kRefused, 0, 3, -1, "010.000.000.242:2742", 0},
        {6, kNone, kRefused, 0, -1, -1, ":", 0},
        {6, kNoApn, kRefused, 0, -1, -1, ":", 0},
        {6, kUp, kNothing, 1, 3, 0, "010.000.000.242:2742", 0},
        {6, kFails, kNothing, 0, 3, -1, "010.000.000.242:2742", 0},
        {6, kNone, kNothing, 0, -1, -1, ":", 0},
        // Cellular first.
        {5, kUp, kKnown, 1, 3, 0, "010.000.000.242:2742", 0},
        {5, kUp, kNothing, 1, 3, 0, "010.000.000.242:2742", 0},
        {5, kFails, kKnown, 1, 4, 1, "010.000.000.038:3840", 1},
        {5, kFails, kRejoins, 1, 4, 1, "010.000.000.242:2742", 1},
        {5, kFails, kRefused, 0, 3, 0, "010.000.000.242:2742", 0},
        {5, kFails, kNothing, 0, 3, 0, "010.000.000.242:2742", 0},
        {5, kNone, kKnown, 1, 4, 1, "010.000.000.038:3840", 1},
        {5, kNoApn, kKnown, 1, 4, 1, "010.000.000.038:3840", 1},
        {5, kNone, kRejoins, 1, 4, 1, ":", 0},
        {5, kNone, kRefused, 0, 3, 0, ":", 0},
        {5, kNone, kNothing, 0, 3, 0, ":", 0},
        // Neither: nothing changes.
        {0, kUp, kKnown, 1, -1, -1, ":", 0},
        {7, kNone, kNothing, 1, -1, -1, ":", 0},
    };
    for (const Row &r : rows) {
        const std::string name = "pref " + std::to_string(r.pref) + " sim " + std::to_string(r.sim) + " wifi " +
                                 std::to_string(r.wifi);
        term.ctl("osscript clear");
        OsWlLogout();
        memset(&stTCPIP_para, 0, sizeof stTCPIP_para);
        IsWifiConnectedInDual = -1;
        wifiIsOpen = 0;
        apcount = -1;
        outAps = nullptr;
        memset(stWifiNetworks, 0, sizeof(WifiNetworkRecord) * WIFI_SAVED_MAX);
        cfg()[406] = static_cast<unsigned char>(r.pref);
        put(148, r.sim == kNoApn ? "" : "mtnirancell");
        g_ucSimExist = r.sim == kNone ? 0 : 1;
        if (r.sim == kFails) term.ctl("osscript set OsWlInit -3505");
        if (r.wifi != kNothing) {
            WifiNetworkRecord &home = stWifiNetworks[0];
            snprintf(home.essid, sizeof home.essid, "%s", "Home");
            snprintf(home.saveTime, sizeof home.saveTime, "%s", "0510120000");
            home.addrKind[0] = 0;  // static: the join itself restarts no DHCP
            home.security[0] = 4;
            for (int i = 0; i < WIFI_SAVED_MAX; ++i) stWifiNetworks[i].count[0] = 1;
            term.ctl("osscript text OsWifiScan Home/aa/-50/2/4");
        }
        if (r.wifi == kKnown) {
            term.ctl("osscript set OsWifiCheck 0");
            term.ctl("osscript text OsWifiCheck Home -50");
        } else if (r.wifi != kNothing) {
            term.ctl("osscript set OsWifiCheck -1012");
        }
        if (r.wifi == kRefused) term.ctl("osscript set OsWifiConnect -9*10");
        clear_calls();

        EXPECT_EQ(VqCheckConnectionTypeInDualWireless(), r.result) << name;
        int route = -1;
        for (auto &c : calls("OsNetSetRoute(")) route = atoi(c.c_str() + strlen("OsNetSetRoute("));
        EXPECT_EQ(route, r.route) << name;
        EXPECT_EQ(IsWifiConnectedInDual.load(), r.dual) << name;
        EXPECT_EQ(std::string(stTCPIP_para.hostIp) + ":" + stTCPIP_para.hostPort, r.host) << name;
        EXPECT_EQ(count("OsNetStartDhcp(4)"), r.dhcp) << name;
        if (r.dhcp) {
            EXPECT_EQ(count("OsNetStopDhcp(4)"), r.dhcp) << name;
        }
    }
}

TEST_F(Gprs, DualChoiceOnTheW245KnowsOnlyItsOwnNetworks) {
    facility.modelCode = 5;
    cfg()[406] = 6;
    put(384, "010.000.000.038");
    memcpy(cfg() + 400, "3840", 5);
    g_ucSimExist = 0;
    WifiNetworkRecord &home = stWifiNetworks[0];
    snprintf(home.essid, sizeof home.essid, "%s", "Home");
    for (int i = 0; i < WIFI_SAVED_MAX; ++i) stWifiNetworks[i].count[0] = 1;
    // Connected to a network the terminal never saved: not known, and the name is forgotten.
    term.ctl("osscript set OsWifiCheck 0");
    term.ctl("osscript text OsWifiCheck Stranger -40");
    term.ctl("osscript set OsWifiOpen -1024");  // the rejoin cannot open the radio
    EXPECT_EQ(VqCheckConnectionTypeInDualWireless(), 0);
    char essid[34];
    VqWifi_ConnectedEssid(essid);
    EXPECT_STREQ(essid, "");
    // Connected to the saved one: known.
    term.ctl("osscript set OsWifiCheck 0");
    term.ctl("osscript text OsWifiCheck Home -40");
    EXPECT_EQ(VqCheckConnectionTypeInDualWireless(), 1);
    EXPECT_EQ(IsWifiConnectedInDual.load(), 1);
    EXPECT_STREQ(stTCPIP_para.hostIp, "010.000.000.038");
}

}  // namespace
