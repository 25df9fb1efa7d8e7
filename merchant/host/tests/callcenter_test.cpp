// The connect-to-host routine with the real connection manager and network layer on the
// simulated network; the dial-up progress check on the simulated modem.
#include <string.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "devfixture.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqnet.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "uitest/boxes.h"
#include "simtest/until.h"

namespace {

unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }
void put(int off, const char *text) {
    memset(cfg() + off, 0, 16);
    memcpy(cfg() + off, text, strlen(text));
}

bool shown(const std::string &line) {
    for (auto &b : uitest::boxes())
        if (b.line1 == line || b.line2 == line) return true;
    return false;
}

class CallCenter : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 100");  // the 1 s connects, 3 s pings and 5 s pages in milliseconds
        NetInitialized = 0;
        isNetConnected = 1;
        iSocket = -1;
        _Socket_Id = -1;
        CurrentConnectionType = -1;
        put(72, "192.168.001.010");
        put(88, "8000");
        cfg()[94] = 2;
        put(96, "192.168.001.020");
        put(112, "255.255.255.000");
        put(128, "192.168.001.001");
        cfg()[70] = 1;
        put(21, "0215551234");
        put(37, "0215559876");
        g_sGlVars.dialAttempt = 1;
    }
    void TearDown() override {
        COMMS_Disconnect();
        VqNetCloseSocket();
        property_set("persist.sys.net.pingaddr", "");
        DeviceTerminal::TearDown();
    }
    void lan_nothing_listening() {
        cfg()[584] = 1;
        COMMS_Init();
        clear_calls();
    }
};

TEST_F(CallCenter, CellularRefusedBeforeAnythingIsReset) {
    cfg()[584] = 5;
    struct Row {
        const char *imsi;
        uint8_t state;
    } rows[] = {{"310150123456789", 0}, {"", 1}, {"432110123456789", 2}};
    for (const Row &r : rows) {
        snprintf(g_strSimIMSI, sizeof g_strSimIMSI, "%s", r.imsi);
        StateSimCart = r.state;
        clear_calls();
        EXPECT_EQ(CalltoCenter(), -2) << r.imsi;
        EXPECT_TRUE(calls("OsWl").empty()) << r.imsi;
        EXPECT_EQ(_Socket_Id, -1);
        EXPECT_TRUE(uitest::boxes().empty());
    }
}

TEST_F(CallCenter, WifiWithNoSavedNetwork) {
    open_keys();
    cfg()[584] = 6;
    EXPECT_EQ(CalltoCenter(), -1);
    EXPECT_EQ(_Socket_Id, -1);
    // The page of MSG_DisplayMessage: no box of MSG_Generator, no connect.
    EXPECT_EQ(isNetConnected, 1);

    // The QR link goes on to reset (a socket) and connect (the Wi-Fi link is not up: 255).
    term.ctl("osscript set OsWifiCheck 0");  // the radio reports associated
    EXPECT_NE(CalltoCenter_QR(), 0);
    EXPECT_GE(_Socket_Id, 0);
}

TEST_F(CallCenter, LanConnectFailureTellsNetworkFromHost) {
    open_keys();
    lan_nothing_listening();
    property_set("persist.sys.net.pingaddr", "127.0.0.1");
    uitest::reset_boxes();
    g_sGlVars.dialAttempt = 1;
    EXPECT_EQ(CalltoCenter(), -1);  // the connection manager's result
    EXPECT_EQ(g_sGlVars.dialAttempt, 0);
    EXPECT_TRUE(shown("Check Connection"));
    EXPECT_FALSE(shown("Check the network"));
    auto pings = calls("OsNetPing");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0], "OsNetPing(127.0.0.1,3000) = 0");

    // The ping target does not answer: "Check the network" until ENTER (the 5 is ignored).
    property_set("persist.sys.net.pingaddr", "127.0.0.2");
    term.ctl("net ping 127.0.0.2 down");
    uitest::reset_boxes();
    // The keys come once the message is up (the connect's own Cancel check reads keys too).
    std::thread keys([&] {
        simtest::until(
            [&] {
                std::lock_guard<std::mutex> l(uitest::trace_mutex());
                return shown("Check the network");
            },
            std::chrono::seconds(20), std::chrono::milliseconds(2));
        term.ctl("key down 6");
        term.ctl("key up 6");
        term.ctl("key down 28");
        term.ctl("key up 28");
    });
    EXPECT_EQ(CalltoCenter(), -3);
    keys.join();
    EXPECT_TRUE(shown("Check the network"));
}

TEST_F(CallCenter, CellularFailureRestartsTheModuleOnce) {
    cfg()[584] = 5;
    cfg()[148] = 'a';  // an access-point name
    term.ctl("osscript set OsWlCheck 0*100000");  // the PPP link reports up
    COMMS_Init();
    clear_calls();
    EXPECT_EQ(CalltoCenter(), -1);  // both connects fail (the GPRS connect's -68)
    EXPECT_EQ(isNetConnected, -68);
    EXPECT_EQ(calls("OsWlSwitchPower").size(), 1u);
    EXPECT_EQ(calls("OsWlSwitchPower")[0], "OsWlSwitchPower(1) = 0");
    // The restart's bring-up, then COMMS_Init's: the module started twice.
    EXPECT_EQ(calls("OsWlInit").size(), 2u);
    EXPECT_TRUE(shown("Connecting"));
}

// The progress check on the simulated modem: each number's line states play on the terminal's
// clock (100 times faster than real time here).
TEST_F(CallCenter, DialUpProgress) {
    open_keys();
    cfg()[584] = 2;
    cfg()[54] = 1;
    struct Row {
        const char *name;
        const char *first, *second;  // the dial scripts of the two numbers
        int dial_flag;
        int want;
        std::vector<std::string> lines;  // in this order among the boxes
        size_t hangups, dials;
    } rows[] = {
        {"connected at once", "0", "0", 0, 0, {}, 0, 0},
        {"busy, then connected on the second number", "10 1s -3105", "10 2s 0", 0, 0,
         {"First Connecting", "Line is Busy", "Second Connecting"}, 1, 1},
        {"busy twice", "10 1s -3105", "-3105", 0, 128,
         {"First Connecting", "Line is Busy", "Second Connecting", "Line is Busy"}, 2, 1},
        {"idle first: a silent redial", "10 1s 11", "10 1s 0", 0, 0, {"First Connecting"}, 1, 1},
        {"second attempt already", "-3104", "-3104", 1, 128, {"Second Connecting", "No Response"}, 2, 1},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string first = "02155510" + std::to_string(++n), second = "02155520" + std::to_string(n);
        put(21, first.c_str());
        put(37, second.c_str());
        term.ctl("modem script " + first + " " + r.first);
        term.ctl("modem script " + second + " " + r.second);
        EXPECT_EQ(VqModemDial(1, first.c_str(), 0), 0);
        uitest::reset_boxes();
        clear_calls();
        g_sGlVars.dialAttempt = static_cast<uint8_t>(r.dial_flag);
        EXPECT_EQ(VqCheckModem(0), r.want);
        size_t at = 0;
        auto &boxes = uitest::boxes();
        for (const std::string &want : r.lines) {
            while (at < boxes.size() && boxes[at].line2 != want) ++at;
            EXPECT_LT(at, boxes.size()) << want;
        }
        EXPECT_EQ(calls("OsModemHangup").size(), r.hangups);
        // The second number dialled at the speed of byte 54 (1: 2,400 baud).
        size_t dials = 0;
        for (const std::string &c : calls("OsModemConnect")) {
            if (c.find("," + second + ")") == std::string::npos) continue;
            ++dials;
            EXPECT_NE(c.find(",2400,"), std::string::npos) << c;
        }
        EXPECT_EQ(dials, r.dials);
        VqOnHook();
    }
}

TEST_F(CallCenter, EscapeWhileDiallingCancelsAtOnce) {
    open_keys();
    cfg()[584] = 2;
    // Nobody answers the first number: dialling for 30 s.
    EXPECT_EQ(VqModemDial(1, "0215551234", 0), 0);
    clear_calls();
    term.ctl("key down 223");
    term.ctl("key up 223");
    simtest::until([] { return QelHasKey() == 1; }, std::chrono::seconds(20), std::chrono::milliseconds(2));
    EXPECT_EQ(VqCheckModem(0), 128);
    EXPECT_EQ(calls("OsModemHangup").size(), 0u);
    EXPECT_EQ(calls("OsModemConnect").size(), 0u);
}

}  // namespace
