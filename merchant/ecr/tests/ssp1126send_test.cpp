// Sending to the register on LAN: whole messages only, the fall-back connection, the dropped send.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqport.h"
#include "mstandin/ecr.h"
#include "simtest/terminal.h"

namespace {

// Runs the register send, answer and receive functions against a local socket pair: pair_[0] is
// the terminal's end of the connection, and the tests read or write pair_[1] as the register.
// SetUp points the global settings and iClientSocket at the pair; a test then calls a function and
// checks its return value, the bytes that arrived and the globals it changed. Those globals
// outlive a test, so a value that SetUp and TearDown do not reset carries over to the next one.
// The cable test at the end uses a simulated terminal and its own pair instead of this fixture.
class Ssp1126Send : public ::testing::Test {
protected:
    int pair_[2] = {-1, -1};
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        _TermConfig->PcPosProtocol = 4;
        _TermConfig->PcPosMedium = 1;
        _TermConfig->connectionType = 2;  // not the LAN: no cable test
        iClientSocket = pair_[0];
        iSSPSocket = -1;
        SSPDisposePressed = 0;
    }
    // The globals are cleared before the descriptors close, because the system may hand the same
    // numbers out again. A test that closed pair_[1] itself has set it to -1, and close(-1) merely
    // fails.
    void TearDown() override {
        iClientSocket = -1;
        iSSPSocket = -1;
        SSPDisposePressed = 0;
        close(pair_[0]);
        close(pair_[1]);
    }
    // What the register end holds now, without waiting.
    std::vector<unsigned char> drain() {
        std::vector<unsigned char> all;
        unsigned char buf[4096];
        for (;;) {
            ssize_t n = recv(pair_[1], buf, sizeof buf, MSG_DONTWAIT);
            // An empty queue gives -1 and an end of stream gives 0; both end the loop, so a closed
            // connection looks the same here as no data.
            if (n <= 0) break;
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }
};

TEST_F(Ssp1126Send, WholeMessageGoesOut) {
    std::vector<unsigned char> msg(100);
    // Each byte differs from the others (0 to 99), so lost, repeated or reordered bytes show up in
    // the comparison.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(SSP1126SendData(msg.data(), 100, 1), 0);
    EXPECT_EQ(SSPSendCardData.load(), 1);
    EXPECT_EQ(drain(), msg);
    // The third argument ends up in SSPSendCardData; sending again with 0 shows that the earlier 1
    // does not stick.
    EXPECT_EQ(SSP1126SendData(msg.data(), 100, 0), 0);
    EXPECT_EQ(SSPSendCardData.load(), 0);
    EXPECT_EQ(drain().size(), 100u);
}

TEST_F(Ssp1126Send, TheLargestMessageAndOneByteMore) {
    std::vector<unsigned char> msg(SSP1126_MAX_SEND + 1, 0x5A);
    EXPECT_EQ(SSP1126SendData(msg.data(), SSP1126_MAX_SEND + 1, 0), -1);
    EXPECT_TRUE(drain().empty());  // nothing of it went out
    size_t got = 0;
    // The register end is emptied while the send runs, since a message larger than the socket
    // buffer could otherwise block it. The main thread reads got only after join, so it needs no
    // lock.
    std::thread reader([&] {
        unsigned char buf[4096];
        while (got < SSP1126_MAX_SEND) {
            ssize_t n = recv(pair_[1], buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    });
    EXPECT_EQ(SSP1126SendData(msg.data(), SSP1126_MAX_SEND, 0), 0);
    reader.join();
    EXPECT_EQ(got, static_cast<size_t>(SSP1126_MAX_SEND));
}

TEST_F(Ssp1126Send, FallsBackToTheLastAcceptedConnection) {
    iClientSocket = -1;
    iSSPSocket = pair_[0];
    const unsigned char msg[] = {1, 2, 3};
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), 0);
    // The fall-back also stores the descriptor in iClientSocket, which is why both globals must be
    // cleared below to get a send with no connection at all.
    EXPECT_EQ(iClientSocket.load(), pair_[0]);
    EXPECT_EQ(drain().size(), 3u);
    iClientSocket = -1;
    iSSPSocket = -1;
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), -1);
}

TEST_F(Ssp1126Send, ADroppedSendSendsNothingOnce) {
    const unsigned char msg[] = {1, 2, 3};
    // The flag works once: the send that meets it returns -1 and clears it, and the next send goes
    // out normally.
    SSPDisposePressed = 1;
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), -1);
    EXPECT_EQ(SSPDisposePressed.load(), 0);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), 0);
    EXPECT_EQ(drain().size(), 3u);
}

TEST_F(Ssp1126Send, ClosedRegisterAndOtherMedia) {
    const unsigned char msg[] = {1, 2, 3};
    close(pair_[1]);
    pair_[1] = -1;
    // Writing to a stream socket whose peer has closed raises SIGPIPE unless it is suppressed, so
    // this also checks that the process survives.
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), -1);
    _TermConfig->PcPosMedium = 2;
    // The dead socket is still in iClientSocket, so 2 instead of -1 shows that the medium decides
    // the result here.
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), 2);
}

// Field 39 and field 3 of the one answer the register end holds.
std::string answer_of(const std::vector<unsigned char> &got, std::string *code) {
    // The first two bytes hold the length of what follows, high byte first: an answer of 100 bytes
    // starts with 0, 98. Two queued answers fail this test too, so exactly one is accepted. The
    // minimum of 27 is the 7 bytes skipped below plus 20 of message.
    if (got.size() < 27 || static_cast<size_t>((got[0] << 8) | got[1]) != got.size() - 2) return "<bad frame>";
    IsoMessage m;
    memset(&m, 0, sizeof m);
    std::string f39 = "<bad>";
    if (ISO_Unpack_SSP1126(&m, got.data() + 7, static_cast<int>(got.size() - 7)) > 0 && m.fields[39]) {
        f39.assign(reinterpret_cast<const char *>(m.fields[39]->data), static_cast<size_t>(m.fields[39]->len));
        if (code && m.fields[3]) code->assign(reinterpret_cast<const char *>(m.fields[3]->data), 6);
    }
    ISO_FreeMem(&m);
    return f39;
}

TEST_F(Ssp1126Send, ControlAnswersAndTheirEffects) {
    // The answers that echo a process code take field 3 from this global; the acknowledgement
    // carries 000000 regardless.
    strcpy(SSP1126PrCode, "310000");
    std::string code;
    is_block_RS232 = 1;
    EXPECT_EQ(SSP1126_SendAckOp(0), 0);
    EXPECT_EQ(answer_of(drain(), &code), "15");
    EXPECT_EQ(code, "000000");
    EXPECT_EQ(is_block_RS232.load(), 0);

    // Both values start away from 0, so that the reset done by the answer can be seen.
    SSPInitCalled = 255;
    SSP1126DuringCurrentProcess = 1;
    SSP1126_AccessRestrictionOp(0);
    EXPECT_EQ(answer_of(drain(), &code), "07");
    EXPECT_EQ(code, "310000");
    EXPECT_EQ(SSPInitCalled.load(), 0);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 0);

    SSPInitCalled = 255;
    SSP1126DuringCurrentProcess = 1;
    SSP1126_InvalidDataOp(0);
    EXPECT_EQ(answer_of(drain(), nullptr), "04");
    EXPECT_EQ(SSPInitCalled.load(), 0);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 0);

    SSP1126_SendNakOp(0);
    EXPECT_EQ(answer_of(drain(), nullptr), "16");

    SSP1126DuringCurrentProcess = 1;
    SSP1126_SendNoTransactionOp(0);
    EXPECT_EQ(answer_of(drain(), nullptr), "08");
    EXPECT_EQ(is_block_RS232.load(), 1);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 0);

    // The previous answer left this at 1; without lowering it, the check after the end of exchange
    // would prove nothing.
    is_block_RS232 = 0;
    EXPECT_EQ(SSP1126_SendEOTop(0, 1), 0);
    EXPECT_EQ(answer_of(drain(), &code), "17");
    EXPECT_EQ(code, "310000");
    EXPECT_EQ(is_block_RS232.load(), 1);

    close(pair_[1]);  // the register is gone: the end of exchange reports the failed send
    pair_[1] = -1;
    EXPECT_EQ(SSP1126_SendEOTop(0, 1), -1);
    memset(SSP1126PrCode, 0, sizeof SSP1126PrCode);
}

// A register message as it arrives: a packed 0300 without length and header.
std::vector<unsigned char> register_message() {
    strcpy(SSP1126PrCode, "310000");
    unsigned char out[1400];
    int n = SSP1126_PackControlAnswer("17", 0, out, sizeof out);
    memset(SSP1126PrCode, 0, sizeof SSP1126PrCode);
    // Dropping the first 7 bytes removes length and header. A failed pack gives an empty vector,
    // which the callers' size assertions catch.
    return n > 7 ? std::vector<unsigned char>(out + 7, out + n) : std::vector<unsigned char>();
}

TEST(Ssp1126MessageState, WholeGrowingOrNever) {
    auto msg = register_message();
    ASSERT_GT(msg.size(), 20u);
    const int len = static_cast<int>(msg.size());
    EXPECT_EQ(SSP1126_MessageState(msg.data(), len), 1);
    // A cut message, even one of length 0, may still grow and gives 0; -1 is kept for bytes that
    // can never become a valid message.
    for (int cut : {0, 1, 2, 19, 20, len - 1}) EXPECT_EQ(SSP1126_MessageState(msg.data(), cut), 0) << cut;
    auto other = msg;
    other[0] = 0x02;
    EXPECT_EQ(SSP1126_MessageState(other.data(), 1), -1);
    other = msg;
    // The type now reads 0310 instead of 0300, so even the full length is refused.
    other[1] = 0x10;
    EXPECT_EQ(SSP1126_MessageState(other.data(), len), -1);
}

TEST_F(Ssp1126Send, AMessageInTwoPiecesIsTakenWhole) {
    auto msg = register_message();
    ASSERT_GT(msg.size(), 20u);
    VqNetioctl(pair_[0], 3, 5000);  // the first read's own time-out
    std::thread reg([&] {
        send(pair_[1], msg.data(), 10, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send(pair_[1], msg.data() + 10, msg.size() - 10, 0);
    });
    unsigned char buf[3000];
    int n = SSP1126_ReceiveMessage(pair_[0], buf, sizeof buf);
    // Joined before the assertion, because leaving the test with a joinable thread would terminate
    // the process.
    reg.join();
    ASSERT_EQ(n, static_cast<int>(msg.size()));
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + n), msg);
}

TEST_F(Ssp1126Send, ReceiveEndsOnSilenceGarbageOrClose) {
    auto msg = register_message();
    VqNetioctl(pair_[0], 3, 300);
    unsigned char buf[3000];
    EXPECT_EQ(SSP1126_ReceiveMessage(pair_[0], buf, sizeof buf), 0);  // nothing came
    send(pair_[1], msg.data(), 15, 0);  // the rest never follows: the piece after 200 ms
    EXPECT_EQ(SSP1126_ReceiveMessage(pair_[0], buf, sizeof buf), 15);
    const unsigned char junk[] = {0x02, 0x00, 0x01};
    send(pair_[1], junk, sizeof junk, 0);  // no 0300: handed over as it is
    EXPECT_EQ(SSP1126_ReceiveMessage(pair_[0], buf, sizeof buf), 3);
    send(pair_[1], msg.data(), msg.size(), 0);  // two messages back to back: the first read holds both
    send(pair_[1], msg.data(), msg.size(), 0);
    EXPECT_GE(SSP1126_ReceiveMessage(pair_[0], buf, sizeof buf), static_cast<int>(msg.size()));
    // Empties whatever the last read left behind, so the final call meets the end of the stream
    // and not old bytes.
    while (recv(pair_[0], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    close(pair_[1]);
    pair_[1] = -1;
    // A closed connection gives -1, unlike the 0 for silence above.
    EXPECT_EQ(SSP1126_ReceiveMessage(pair_[0], buf, sizeof buf), -1);
}

}  // namespace

namespace {

TEST(Ssp1126SendCable, CableOutOnTheLanConnectionType) {
    simtest::Terminal term;
    term.use_here();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    // Type 1 brings in the cable test that the fixture's type 2 avoids; a missing cable then has
    // its own result, -99, apart from the -1 of a failed send.
    _TermConfig->connectionType = 1;
    iClientSocket = pair[0];
    const unsigned char msg[] = {1, 2, 3};
    term.ctl("net cable off");
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), -99);
    unsigned char buf[8];
    EXPECT_EQ(recv(pair[1], buf, sizeof buf, MSG_DONTWAIT), -1);  // nothing went out
    term.ctl("net cable on");
    EXPECT_EQ(SSP1126SendData(msg, 3, 0), 0);
    // No fixture cleans up here, so the globals are put back by hand before the sockets close.
    iClientSocket = -1;
    _TermConfig->connectionType = 2;
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
