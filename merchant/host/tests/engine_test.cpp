// The engine's decision routines, general fields and clock rule, in process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/records.h"
#include "core/termconfig.h"
#include "host/iso8583.h"
#include "mcore/filemng.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "simtest/terminal.h"

namespace {

// Builds request and answer messages in memory, passes them to the transaction routines and
// compares the decisions and fields that come back, then drives the connection functions over a
// loopback socket. The tests share the process-wide configuration, reached here as raw bytes so
// that a setting is poked by its offset. Those bytes and the transaction serial outlive a test, so
// a test that depends on them writes its own values first. The connection tests act as both ends
// from one thread, so the order of connecting, accepting, writing and receiving matters.
unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }

// Owns one message for the length of a scope. Don't copy it: both copies would hold the same field
// pointers and each destructor would pass them to ISO_FreeMem.
struct Msg {
    IsoMessage m;
    // A null proc leaves field 3 unset, as the clock test does for its 0210 answers.
    Msg(const char *mti, const char *proc) {
        memset(&m, 0, sizeof m);
        CreateMessage(mti, &m);
        if (proc) SetField(&m, 3, proc, 6);
    }
    ~Msg() { ISO_FreeMem(&m); }
    std::string f(int n) const {
        return HasField(&m, n) && m.fields[n] ? std::string(reinterpret_cast<char *>(m.fields[n]->data), m.fields[n]->len)
                                              : "<none>";
    }
};

// One row per request of the usual-requests table: link check, reversals first (and whether
// cancellable), advices first, reversal stored (profiles 1 and 2), transaction serial, Cancel.
struct Row {
    // Rows are filled by position and the columns are all int, so swapping two columns here would
    // still compile and silently change what is expected.
    const char *mti, *proc;
    int check, revFirst, revCancellable, advFirst, reversal1, reversal2, trnSerial, cancel;
};
// All six digits of the processing code count: 0200 with 310000 stores no reversal, with 310282 it
// does. The 400000 row is the one where the two profiles differ, 0 under profile 1 and 1 under
// profile 2.
const Row kRows[] = {
    {"0100", "310000", 1, 0, 1, 0, 0, 0, 1, 1}, {"0100", "200000", 1, 0, 1, 0, 0, 0, 1, 1},
    {"0100", "380000", 1, 0, 1, 1, 0, 0, 1, 1}, {"0200", "000000", 1, 1, 1, 0, 1, 1, 1, 1},
    {"0200", "300000", 1, 1, 1, 0, 1, 1, 1, 1}, {"0200", "600272", 1, 1, 1, 0, 1, 1, 1, 1},
    {"0200", "340000", 1, 1, 0, 1, 1, 1, 1, 1}, {"0200", "390000", 1, 1, 0, 1, 1, 1, 1, 1},
    {"0200", "350000", 1, 1, 1, 1, 1, 1, 1, 1}, {"0200", "371000", 1, 1, 0, 0, 0, 0, 1, 0},
    {"0200", "370000", 1, 0, 1, 0, 0, 0, 1, 0}, {"0200", "400000", 1, 0, 1, 0, 0, 1, 1, 0},
    {"0200", "310000", 1, 0, 1, 0, 0, 0, 1, 1}, {"0200", "330000", 1, 0, 1, 0, 0, 0, 1, 1},
    {"0200", "130000", 1, 0, 1, 0, 0, 0, 1, 1}, {"0200", "320000", 1, 0, 1, 0, 0, 0, 1, 1},
    {"0200", "310282", 1, 0, 1, 0, 1, 1, 1, 1}, {"0200", "860000", 1, 0, 1, 0, 1, 1, 1, 1},
    {"0200", "650000", 1, 1, 1, 0, 0, 0, 1, 1}, {"0700", "100000", 0, 0, 1, 0, 0, 0, 0, 0},
    {"0700", "100101", 0, 0, 1, 0, 0, 0, 0, 0}, {"0700", "100009", 1, 0, 1, 0, 0, 0, 1, 1},
    {"0700", "100014", 1, 0, 1, 0, 0, 0, 1, 1}, {"0420", "000000", 1, 0, 1, 0, 1, 1, 1, 0},
};

TEST(Engine, DecisionTableOfTheUsualRequests) {
    for (const Row &r : kRows) {
        Msg m(r.mti, r.proc);
        SCOPED_TRACE(std::string(r.mti) + " " + r.proc);
        // 9 is neither expected answer, so a routine that left cancellable unwritten would fail
        // the comparison, even where no reversal goes first.
        unsigned char cancellable = 9, out = 9;
        EXPECT_EQ(trnMng_ifCommsCheckIsNeeded(&m.m), r.check);
        EXPECT_EQ(trnMng_IfSendReverseBeforeTrn(&m.m, nullptr, &cancellable), r.revFirst);
        EXPECT_EQ(cancellable, r.revCancellable);
        EXPECT_EQ(trnMng_IfSendVerfyBeforeTrn(&m.m, &out), r.advFirst);
        cfg()[709] = 1;
        EXPECT_EQ(trnMng_HasReversal(&m.m, nullptr), r.reversal1);
        cfg()[709] = 2;
        EXPECT_EQ(trnMng_HasReversal(&m.m, nullptr), r.reversal2);
        // Back to profile 1, which the remaining checks and the next row then run under.
        cfg()[709] = 1;
        EXPECT_EQ(trnMng_ifSetTrnSerial(&m.m), r.trnSerial);
        EXPECT_EQ(trnMng_IsCancalabelOnReceive(&m.m), r.cancel);
    }
}

TEST(Engine, OptionsForceOrSuppressTheReversal) {
    // The table expects 0 for both reversal decisions on this request, so a 1 below comes from the
    // option.
    Msg m("0100", "310000");
    TrnMngOptions o;
    memset(&o, 0, sizeof o);
    o.forceReversal = 1;
    unsigned char c;
    EXPECT_EQ(trnMng_HasReversal(&m.m, &o), 1);
    EXPECT_EQ(trnMng_IfSendReverseBeforeTrn(&m.m, &o, &c), 1);
    // forceReversal is still 1 here, which shows that supersede wins when both are set.
    o.supersede = 1;
    EXPECT_EQ(trnMng_IfSendReverseBeforeTrn(&m.m, &o, &c), 0);
}

TEST(Engine, GeneralFieldsKeepWhatTheFlowSetAndReplaceTerminalFields) {
    memset(cfg(), 0, sizeof(TerminalConfig));
    memcpy(cfg() + 585, "12345678", 8);
    memcpy(cfg() + 626, "581672041", 9);
    // The number is stored low byte first: 364 is 108 + 1 * 256, so 608 holds 108 and 609 holds 1.
    // Field 49 must come back as the text "364".
    cfg()[608] = 364 & 0xFF;
    cfg()[609] = 364 >> 8;
    memcpy(cfg() + 58, "0003", 4);
    memcpy(cfg() + 63, "0004", 4);
    // Seven bytes, to take the terminator along with the six digits.
    memcpy(_TransSerial, "000122", 7);
    Msg m("0200", "000000");
    SetField(&m.m, 11, "000777", 6);
    SetField(&m.m, 32, "99", 2);
    SetField(&m.m, 25, "00", 2);
    SetField(&m.m, 41, "87654321", 8);
    trnMng_SetGeneralFields(&m.m, nullptr);
    EXPECT_EQ(m.f(11), "000777");
    EXPECT_EQ(m.f(32), "99");
    EXPECT_EQ(m.f(25), "14");
    EXPECT_EQ(m.f(41), "12345678");
    EXPECT_EQ(m.f(49), "364");
    // Seven '2' characters and a NUL; without the explicit length 8 the expected string would end
    // before the NUL.
    EXPECT_EQ(m.f(64), std::string("2222222\0", 8));
    // The text "0003" is packed two digits to a byte, giving 0x00 and 0x03 in the header.
    EXPECT_EQ(m.m.header[2], 0x00);
    EXPECT_EQ(m.m.header[3], 0x03);

    Msg e("0100", "200000");  // echo: the other header, no currency
    trnMng_SetGeneralFields(&e.m, nullptr);
    EXPECT_EQ(e.m.header[3], 0x04);
    EXPECT_EQ(e.f(49), "<none>");
    EXPECT_EQ(e.f(11), "000122");

    Msg h("0200", "000000");  // a field above 64: the MAC goes to 128
    SetField(&h.m, 90, std::string(42, '0').c_str(), 42);
    trnMng_SetGeneralFields(&h.m, nullptr);
    EXPECT_EQ(h.f(64), "<none>");
    EXPECT_EQ(h.f(128), std::string("2222222\0", 8));
}

TEST(Engine, TheClockIsSetOnlyFromAVerifiedRealDateTime) {
    simtest::Terminal term;
    term.use_here();
    term.ctl("time set 2025-03-12T10:30:00");
    term.ctl("time freeze");
    struct Case {
        const char *f46;
        int verified;
        int set;
    } cases[] = {{"250312103045", 1, 1}, {"250312103045", 0, 0}, {"250230103045", 1, 0},
                 {"251312103045", 1, 0}, {"25031210304", 1, 0},  {"2503121030AB", 1, 0},
                 {"240229235959", 1, 1}};
    // The digits read as year, month, day, hour, minute, second. Refused are an unverified
    // message, 30 February, month 13, eleven digits and letters in the seconds. The leap day must
    // stay the last accepted case, since the final check looks for its date.
    for (const Case &c : cases) {
        Msg a("0210", nullptr);
        SetField(&a.m, 46, c.f46, static_cast<int>(strlen(c.f46)));
        a.m.macVerified = static_cast<uint8_t>(c.verified);
        EXPECT_EQ(trnMng_updateDateTime(&a.m), c.set) << c.f46 << " " << c.verified;
    }
    EXPECT_NE(term.ctl("time get").find("2024-02-29"), std::string::npos) << term.ctl("time get");
}

}  // namespace

namespace {

// The connection manager on a socket of the test's own.
class Comms : public ::testing::Test {
  protected:
    simtest::Terminal term;
    int server = -1;
    void SetUp() override {
        term.use_here();
        memset(cfg(), 0, sizeof(TerminalConfig));
        // The address below leaves the port at 0, so the system picks a free one and getsockname
        // reads it back for the ports file and the mapping.
        server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // Once listening, the system completes connections by itself, so COMMS_Connect can return
        // before the test calls accept.
        ASSERT_EQ(listen(server, 4), 0);
        getsockname(server, reinterpret_cast<sockaddr *>(&a), &len);
        std::filesystem::create_directories(term.path("/sim/switch"));
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(term.path("/sim/switch/ports")) << "lan " << ntohs(a.sin_port) << "\ndial 1\n";
        // Static LAN addresses; the host address mapped to the test's socket.
        auto put = [](int off, const char *t) { memcpy(cfg() + off, t, strlen(t)); };
        // Copied without a terminator; the zeroed configuration supplies it. This text fills bytes
        // 72 to 86, byte 87 stays 0 and the port starts at 88.
        put(72, "192.168.001.010");
        put(88, "8000");
        cfg()[94] = 2;
        put(96, "192.168.001.020");
        put(112, "255.255.255.000");
        put(128, "192.168.001.001");
        cfg()[70] = 2;
        term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    }
    void TearDown() override {
        COMMS_Disconnect();
        close(server);
    }
};

TEST_F(Comms, LinkOperationsFollowTheConnectionType) {
    cfg()[584] = 3;  // LAN with dial-up, before any connect
    CurrentConnectionType = -1;
    unsigned char b[4] = {0};
    EXPECT_EQ(COMMS_Send(b, 4), 3);
    cfg()[584] = 1;
    _Socket_Id = -1;
    EXPECT_EQ(COMMS_Disconnect(), 0);
    cfg()[584] = 9;  // no link
    EXPECT_EQ(COMMS_Connect("", 0), 255);
    int16_t len = 0;
    EXPECT_EQ(COMMS_Recv_New(b, sizeof b, &len, 1, "0210"), 255);
}

TEST_F(Comms, ShortAndForeignMessagesAreDiscarded) {
    cfg()[584] = 1;
    COMMS_Init();
    ASSERT_EQ(COMMS_Reset(), 0);
    // Fatal on failure, because accept below blocks and would hang the test if no connection had
    // been made.
    ASSERT_EQ(COMMS_Connect("", 0), 0);
    EXPECT_EQ(CurrentConnectionType, 1);
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // The first two bytes give the length of what follows, here 3. The message ends before offsets
    // 7 and 8, where the next two carry their type, 02 30 and 02 10.
    const unsigned char short_msg[] = {0x00, 0x03, 0x60, 0x00, 0x00};
    const unsigned char other[] = {0x00, 0x09, 0x60, 0x00, 0x03, 0x00, 0x00, 0x02, 0x30, 0xAA, 0xBB};
    const unsigned char good[] = {0x00, 0x09, 0x60, 0x00, 0x03, 0x00, 0x00, 0x02, 0x10, 0xAA, 0xBB};
    ASSERT_EQ(write(peer, short_msg, sizeof short_msg), static_cast<ssize_t>(sizeof short_msg));
    ASSERT_EQ(write(peer, other, sizeof other), static_cast<ssize_t>(sizeof other));
    ASSERT_EQ(write(peer, good, sizeof good), static_cast<ssize_t>(sizeof good));
    unsigned char buf[64];
    int16_t len = 0;
    EXPECT_EQ(COMMS_Recv_New(buf, sizeof buf, &len, 5, "0210"), 0);
    // The length includes the two-byte prefix: 2 + 9 = 11. One receive call skipped both earlier
    // messages.
    EXPECT_EQ(len, 11);
    EXPECT_EQ(memcmp(buf, good, sizeof good), 0);
    // The switch goes away: a link error, and the length word is 0.
    close(peer);
    // A non-zero start value proves that the failing call itself clears the length.
    len = 5;
    EXPECT_EQ(COMMS_Recv_New(buf, sizeof buf, &len, 5, "0210"), 255);
    EXPECT_EQ(len, 0);
}

}  // namespace
