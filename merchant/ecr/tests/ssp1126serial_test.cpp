// The register on RS232 (the pty of port 0, a scripted serial peer playing the register), in real
// time: a first byte and the rest within 300 ms make one message; a lone byte resets the port and
// ends the session's hold; the terminal's answers go out on the line; a silent line ends the
// acknowledgement wait after twelve polls, long before its 60 s.
#include <string.h>

#include "core/le.h"
#include "devfixture.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqport.h"
#include "registerpeer/message.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"
#include "syscore/plat.h"

namespace {

class Serial : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 1");  // the sends' pauses pass; the 60 s wait stays far off
        memcpy(_TermConfig->terminalId, "12345678", 8);
        ASSERT_NO_FATAL_FAILURE(devtest::open_register_line(term, peer, 4));
        is_block_RS232 = 1;
        msgLength = -1;
        SSP1126DuringCurrentProcess = 0;
    }
    void TearDown() override {
        VqPortClose(DEFAULT_COM_PORT);
        DeviceTerminal::TearDown();
    }
    serialpeer::Peer peer;
};

TEST_F(Serial, MessagesLoneBytesAndAnswers) {
    EXPECT_EQ(SSP1126RS232CheckEvent(), 255) << "a silent line";
    auto m = registerpeer::register_message({{3, "000004"}});
    ASSERT_TRUE(peer.send(serialpeer::Bytes(m.begin(), m.end())));
    ASSERT_TRUE(devtest::bytes_waiting(0, m.size()));
    ASSERT_EQ(SSP1126RS232CheckEvent(), 0);
    EXPECT_EQ(msgLength.load(), static_cast<int>(m.size()));
    EXPECT_EQ(memcmp(SSP1126_Buff, m.data(), m.size()), 0);
    EXPECT_EQ(is_block_RS232.load(), 0);

    // Dispatched at idle: acknowledged on the line.
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 4);
    serialpeer::Bytes head = peer.take(2, 10000);
    ASSERT_EQ(head.size(), 2u);
    serialpeer::Bytes rest = peer.take(static_cast<size_t>((head[0] << 8) | head[1]), 10000);
    serialpeer::Bytes whole = head;
    whole.insert(whole.end(), rest.begin(), rest.end());
    registerpeer::Fields f;
    bool framing = false, mac = false;
    EXPECT_TRUE(registerpeer::terminal_message(whole.data(), whole.size(), &f, &framing, &mac));
    EXPECT_EQ(f[39], "15");

    // A lone first byte: the port reset, no session held.
    is_block_RS232 = 0;
    ASSERT_TRUE(peer.send(serialpeer::Bytes{0x03}));
    ASSERT_TRUE(devtest::bytes_waiting(0, 1));
    EXPECT_EQ(SSP1126RS232CheckEvent(), 255);
    EXPECT_EQ(is_block_RS232.load(), 1);
}

TEST_F(Serial, SilentLineEndsTheWaitAfterTwelvePolls) {
    IsInIdle = 0;  // the 60 s of the wait are real here: only the polls end it within the test
    EXPECT_EQ(SSP1126_WaitForAck(), 200);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 1);
}

// With the handshake setting on, a silent line does not end the wait: its 60 s of the simulated
// clock do. (The polls wait in real time: at ten simulated seconds a second, twelve of them end
// long before the minute.)
TEST_F(Serial, WithTheHandshakeSettingSilenceWaitsTheWholeMinute) {
    term.ctl("time rate 10");
    wr_le16(_TermConfig->sspHandshake, 1);
    IsInIdle = 0;
    const int64_t start = plat_mono_ns();
    EXPECT_EQ(SSP1126_WaitForAck(), 200);
    // The wait counts the minute in ticks of the terminal's timer, started a little before this
    // clock reading, so it may end a tick or two short of it; the polls alone end it near 12 s.
    EXPECT_GE(plat_mono_ns() - start, 55'000'000'000LL) << "ended before the minute";
    wr_le16(_TermConfig->sspHandshake, 0);
}

}  // namespace
