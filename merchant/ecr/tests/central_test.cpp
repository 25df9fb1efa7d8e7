// The central mode (protocol 5 on the LAN) against a central server listening at the mapped
// register address: the dial, the 20-byte handshake, the SSP1126 transport started on that
// connection and the server's first message answered on it; the dial that fails, the cancel.
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/termconfig.h"
#include "devfixture.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mui/events.h"
#include "p2_register.h"
#include "ssp1126_register.h"
#include "uitest/boxes.h"

namespace {

using p2test::Bytes;
using p2test::exchange;
using p2test::hex;

const int kEsc = 223;  // the library code of Cancel

class Central : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        ssp1126test::enter_register_link(term, old_cwd_, 1);
        _TerminalLanguage = 1;
        _TermConfig->PcPosProtocol = 5;
        _TermConfig->PcPosMedium = 1;
        SSP1126DuringCurrentProcess = 0;
        CentralgotoMenu = 0;
        g_ucSspNetLoopFlag = 0;
        iClientSocket = -1;
        uitest::reset_boxes();
    }
    void TearDown() override {
        if (iClientSocket.load() >= 0) close(iClientSocket.load());
        iClientSocket = -1;
        if (server_ >= 0) close(server_);
        ssp1126test::leave_register_link(old_cwd_);
        DeviceTerminal::TearDown();
    }
    // The server takes the connection and the handshake; its end of the connection.
    int serve(Bytes *handshake) {
        const int c = accept(server_, nullptr, nullptr);
        struct pollfd p = {c, POLLIN, 0};
        while (handshake->size() < 20 && poll(&p, 1, 10000) > 0) {
            uint8_t b[32];
            const ssize_t n = recv(c, b, 20 - handshake->size(), 0);
            if (n <= 0) break;
            handshake->insert(handshake->end(), b, b + n);
        }
        return c;
    }

    std::filesystem::path old_cwd_;
    int server_ = -1;
};

TEST_F(Central, HandshakeThenTheServersMessagesOnThatConnection) {
    server_ = register_listener();
    ASSERT_GE(server_, 0);
    Bytes hs;
    int c = -1;
    EXPECT_EQ(exchange(Central_Call_PC, [&] { c = serve(&hs); }), 1);
    EXPECT_EQ(hex(hs), "50 6F 73 3A 31 32 33 34 35 36 37 38 3F 00 00 00 00 00 00 00");
    EXPECT_EQ(CentralgotoMenu.load(), 1);
    EXPECT_EQ(g_ucSspNetLoopFlag.load(), 1) << "the transport started";
    ASSERT_GE(uitest::boxes().size(), 2u);
    EXPECT_EQ(uitest::boxes()[0].line1, "Connect to ECR");
    EXPECT_EQ(uitest::boxes()[1].line1, "Waiting For Information");
    EXPECT_EQ(uitest::boxes()[1].type, 5);

    // The server's resend order arrives on the dialled connection and is acknowledged there
    // with the central mode's version.
    ssp1126test::RegisterEnd reg(iClientSocket.load(), c);
    reg.send({{3, "395000"}});
    ASSERT_EQ(SSP1126LanReceiveEvent(nullptr), 0);
    SSP1126IdentifyMsgType(1);
    auto a = reg.answers();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0][57], "V1.0.0.0");
}

// A terminal id shorter than eight characters: "?" right after it, zeros to the twentieth byte.
TEST_F(Central, ShortTerminalIdAndCancel) {
    server_ = register_listener();
    ASSERT_GE(server_, 0);
    memset(_TermConfig->terminalId, 0, sizeof _TermConfig->terminalId);
    memcpy(_TermConfig->terminalId, "1234", 4);
    open_keys();
    press(kEsc);  // waiting before the handshake is sent: the cashier cancels
    Bytes hs;
    int c = -1;
    EXPECT_EQ(exchange(Central_Call_PC, [&] { c = serve(&hs); }), 255);
    close(c);
    EXPECT_EQ(hex(hs), "50 6F 73 3A 31 32 33 34 3F 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(CentralgotoMenu.load(), 0);
    EXPECT_EQ(g_ucSspNetLoopFlag.load(), 0) << "no transport after a cancel";
}

// No server at the address, or none configured: 188 and no connection kept.
TEST_F(Central, DialThatFails) {
    server_ = register_listener();
    ASSERT_GE(server_, 0);
    close(server_);  // the mapped port refuses
    server_ = -1;
    EXPECT_EQ(Central_Call_PC(), 188);
    EXPECT_EQ(iClientSocket.load(), -1);
    memset(_TermConfig->pcposAddr, 0, sizeof _TermConfig->pcposAddr);
    EXPECT_EQ(Central_Call_PC(), 188);
    EXPECT_EQ(CentralgotoMenu.load(), 0);
}

}  // namespace
