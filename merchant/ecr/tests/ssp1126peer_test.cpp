// The register peer as the daemon that "simctl register" drives, on the pty of serial port 0
// against the terminal's RS232 receive and dispatcher: a loaded script's messages and checks, a
// hold until "register release", a delay on the simulated clock, a message sent by "register
// send", the ledger of both directions and "register close".
#include <fstream>
#include <sstream>
#include <string>

#include "devfixture.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqport.h"
#include "registerpeer/message.h"
#include "serialline.h"
#include "simtest/until.h"

namespace {

class PeerDaemon : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 1");
        _TermConfig->PcPosProtocol = 4;
        _TermConfig->PcPosMedium = 3;
        memcpy(_TermConfig->terminalId, "12345678", 8);
        for (int b = 573; b <= 582; ++b) reinterpret_cast<unsigned char *>(_TermConfig)[b] = 1;
        _TerminalLowBattery = 0;
        SSP1126DuringCurrentProcess = 0;
        is_block_RS232 = 1;
        msgLength = -1;
        term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/register");
        ASSERT_EQ(VqPipeLInit(), 0);
        pid_ = term.spawn({simtest::bin("registerpeer"), "--serve"});
        std::string body;
        simtest::until([&] { return term.try_ctl({"register", "ledger"}, &body) == 0; }, std::chrono::seconds(20),
                       std::chrono::milliseconds(10));
        ASSERT_EQ(term.try_ctl({"register", "ledger"}, &body), 0) << body;
    }
    void TearDown() override {
        std::string body;
        term.try_ctl({"register", "quit"}, &body);
        if (pid_ > 0) {
            EXPECT_EQ(term.wait(pid_, 30000), 0);
        }
        VqPortClose(DEFAULT_COM_PORT);
        SSP1126DuringCurrentProcess = 0;
        DeviceTerminal::TearDown();
    }
    // Takes the register's next message off the line and dispatches it.
    int dispatch(const registerpeer::Fields &f, int mode) {
        const size_t n = registerpeer::register_message(f).size();
        if (!devtest::bytes_waiting(0, n)) return -100;
        if (SSP1126RS232CheckEvent() != 0) return -101;
        return SSP1126IdentifyMsgType(mode);
    }
    std::vector<std::string> ledger() {
        std::ifstream in(term.path("/sim/register/ledger.jsonl"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    pid_t pid_ = -1;
};

TEST_F(PeerDaemon, ScriptHoldVirtualDelayAndControlWords) {
    const std::string script = term.path("/register.json");
    std::ofstream(script) << R"({"steps": [{"connect": "serial", "port": 0, "relay": "/dev/socket/register"},
        {"send": {"3": "310000"}}, {"expect": {"39": "15", "3": "000000"}, "within_ms": 600000},
        {"hold": 1}, {"delay_ms": 60000}, {"send": {"3": "000005"}}]})";
    EXPECT_EQ(term.ctl("register load " + script), "ok\n");

    EXPECT_EQ(dispatch({{3, "310000"}}, 1), 255) << "the balance order started";
    std::string body;
    EXPECT_EQ(term.try_ctl({"register", "wait", "300"}, &body), 1);
    EXPECT_EQ(body, "timeout\n") << "held until released";

    // Released: the minute's delay passes on the simulated clock, well within the line's wait.
    term.ctl("time rate 1000");
    EXPECT_EQ(term.ctl("register release"), "ok\n");
    EXPECT_EQ(dispatch({{3, "000005"}}, 2), 5) << "the register ended the session";
    EXPECT_EQ(term.ctl("register wait"), "ok\n");

    // A message of the control word on the open line.
    EXPECT_EQ(term.ctl("register send 3=000004"), "ok\n");
    EXPECT_EQ(dispatch({{3, "000004"}}, 2), 4);

    auto lines = ledger();
    ASSERT_EQ(lines.size(), 4u) << "three messages out, the acknowledgement in";
    for (const auto &l : lines) {
        EXPECT_NE(l.find("\"link\":\"serial\""), std::string::npos) << l;
        EXPECT_NE(l.find("\"sim_ms\":"), std::string::npos) << l;
        EXPECT_NE(l.find("\"mac_ok\":true"), std::string::npos) << l;
    }
    EXPECT_NE(lines[1].find("\"dir\":\"in\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"39\":\"15\""), std::string::npos);

    // Closed: a send has no line; bad words and a second script while one runs are refused.
    EXPECT_EQ(term.ctl("register close"), "ok\n");
    EXPECT_EQ(term.try_ctl({"register", "send", "3=000004"}, &body), 1);
    EXPECT_EQ(term.try_ctl({"register", "send", "x"}, &body), 1);
    EXPECT_EQ(term.try_ctl({"register", "load", term.path("/none.json")}, &body), 1);
    std::ofstream(script) << R"({"steps": [{"hold": 1, "within_ms": 60000}]})";
    EXPECT_EQ(term.ctl("register load " + script), "ok\n");
    EXPECT_EQ(term.try_ctl({"register", "load", script}, &body), 1);
    EXPECT_EQ(body, "error: a script runs\n");
    term.ctl("register release");
    EXPECT_EQ(term.ctl("register wait"), "ok\n");
}

// A script's failures come back through "register wait": no message in the simulated time.
TEST_F(PeerDaemon, WaitReportsTheFailedStep) {
    const std::string script = term.path("/silent.json");
    std::ofstream(script) << R"({"steps": [{"connect": "serial", "port": 0, "relay": "/dev/socket/register"},
        {"expect": {"39": "15"}, "within_ms": 30000}]})";
    term.ctl("time rate 1000");  // 30 s of silence: 30 ms
    EXPECT_EQ(term.ctl("register load " + script), "ok\n");
    std::string body;
    EXPECT_EQ(term.try_ctl({"register", "wait"}, &body), 1);
    EXPECT_EQ(body, "error step 2: no message in time\n");
}

}  // namespace
