// The pad links on a real line: the simulated port 3 ("/dev/ttyAMA3") relayed to the key-loading
// pad peer (sim/peers/kmspad), in this process or as its own program driven through its control
// socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keymgr/pedrki.h"
#include "kmspad/kmspad.h"
#include "korva.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

using Strings = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

bool has_frame(const Strings &frames, const std::string &part) {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const std::string &f) { return f.find(part) != std::string::npos; });
}

int count_frames(const Strings &frames, const std::string &part) {
    return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                          [&](const std::string &f) { return f.find(part) != std::string::npos; }));
}

class Wire : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term.ctl("time real");
        term.ctl("serial add /dev/ttyAMA3 relay /dev/socket/kmspad");
    }
    void TearDown() override {
        pad.stop();
        PinpadCommClose();
        SetRkiDownloadMode(0);
        gTypeC_Baudrate = 0;
    }
    void start(char mode) {
        // The port is open (the relay has its terminal side) before the pad connects.
        SetRkiDownloadMode(1);
        ASSERT_EQ(PinpadSetCommParam(3, mode == 'a' ? "" : "1200,7,e,1"), 0);
        pad.control({"mode", std::string(1, mode)});
        ASSERT_TRUE(pad.start("/dev/socket/kmspad"));
        SetRkiDownloadMode(mode == 'a' ? 1 : 2);
    }
    simtest::Terminal term;
    kmspad::Pad pad;
};

TEST_F(Wire, TypeAOperationsTransportKeyAndResync) {
    start('a');
    pad.control({"answer", "12", "5", "4142434445"});
    unsigned char info[2048] = {};
    EXPECT_EQ(Common_PedRkiReadInfo(1, info), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info), 5), "ABCDE");
    EXPECT_TRUE(has_frame(pad.frames(), "< class 09 sub 0C flag 0 000101")) << pad.control({"frames"});

    // A flagged exchange: the key is agreed first, the data goes out under it.
    pad.control({"answer", "2", "0", "0102030405060708090A"});
    TypeAPack *p = new TypeAPack;
    memset(p, 0, sizeof *p);
    p->kind = 0xFF, p->cls = 0x09, p->cmd = 0x02, p->enc = 1, p->send_len = 5;
    memcpy(p->send, "\x11\x22\x33\x44\x55", 5);
    ASSERT_EQ(TypeA_DataExchange(p, 2000), 0) << pad.control({"frames"});
    EXPECT_EQ(pad.transport_key().size(), 16u);
    EXPECT_EQ(pad.last_plain(), Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0}));
    EXPECT_EQ(Bytes(p->recv, p->recv + 12), Bytes({0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    delete p;

    // An answer of another kind, class or command first: the echo sorts it out.
    pad.control({"answer", "1", "9"});
    for (const char *fault : {"class08", "kind", "class", "cmd"}) {
        SCOPED_TRACE(fault);
        pad.control({"fault", fault});
        size_t before = pad.frames().size();
        EXPECT_EQ(Common_PedRkiOpen(), 9) << pad.control({"frames"});
        Strings frames = pad.frames();
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(before));
        EXPECT_TRUE(has_frame(frames, std::string("> wrong ") + fault));
        EXPECT_TRUE(has_frame(frames, "< class 01 sub 10 flag 0 0008"));
        EXPECT_TRUE(has_frame(frames, "> held answer"));
    }

    // A bad check byte and a wrong flag.
    pad.control({"fault", "lrc"});
    EXPECT_EQ(Common_PedRkiOpen(), TYPEA_ERR_LRC);
    pad.control({"fault", "flag"});
    EXPECT_EQ(Common_PedRkiOpen(), TYPEA_ERR_FLAG);
}

TEST_F(Wire, TypeCCommandsAndHandshake) {
    term.ctl("time rate 20");  // the pauses after each send
    start('c');
    pad.control({"answer", "K04", "4", "DEADBEEF"});
    unsigned char id[16] = {};
    EXPECT_EQ(Common_PedRkiGetDevId(16, id), 4) << pad.control({"frames"});
    EXPECT_EQ(Bytes(id, id + 4), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    Strings frames = pad.frames();
    EXPECT_TRUE(has_frame(frames, "< K0410"));
    EXPECT_TRUE(has_frame(frames, "> K0400000004DEADBEEF"));

    pad.control({"fault", "stx"});
    pad.control({"answer", "K02", "2"});
    EXPECT_EQ(Common_PedRkiGenDevAuthData(64, 24), 0);
    EXPECT_EQ(TypeC_PedRkiGenDevKey(), 2);
    pad.control({"fault", "stx", "0"});

    pad.control({"fault", "nak", "1"});
    int sent = count_frames(pad.frames(), "< K014018");
    EXPECT_EQ(Common_PedRkiGenDevAuthData(64, 24), 0);
    EXPECT_EQ(count_frames(pad.frames(), "< K014018"), sent + 2);

    pad.control({"fault", "badlrc", "3"});
    EXPECT_EQ(Common_PedRkiGenDevAuthData(64, 24), -1);
    // The last NAK may still be on its way to the pad.
    simtest::until([&] { return count_frames(pad.frames(), "< NAK") >= 3; }, std::chrono::seconds(20),
                   std::chrono::milliseconds(20));
    EXPECT_EQ(count_frames(pad.frames(), "< NAK"), 3);

    pad.control({"fault", "strayack"});
    EXPECT_EQ(TypeC_PedRkiGenDevKey(), -1);

    // The baud command on a port reopened with new settings.
    EXPECT_EQ(PinpadSetCommParam(3, "9600,7,e,1"), 0) << pad.control({"frames"});
    EXPECT_TRUE(has_frame(pad.frames(), "< 134"));
    EXPECT_EQ(gTypeC_Baudrate, 9600);
}

TEST_F(Wire, PadProgramThroughItsControlSocket) {
    SetRkiDownloadMode(1);
    ASSERT_EQ(PinpadSetCommParam(3, ""), 0);
    pid_t pid = term.spawn({simtest::bin("kmspad")});
    // The control socket is there once the program answers.
    simtest::RunResult r;
    for (int i = 0; i < 100; ++i) {
        r = term.run({simtest::bin("kmspad"), "ctl", "answer", "1", "3"});
        if (r.status == 0) break;
        usleep(50000);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Common_PedRkiOpen(), 3);
    r = term.run({simtest::bin("kmspad"), "ctl", "frames"});
    EXPECT_NE(r.out.find("< class 09 sub 01 flag 0"), std::string::npos) << r.out;
    EXPECT_EQ(term.run({simtest::bin("kmspad"), "ctl", "bogus"}).status, 1);
    r = term.run({simtest::bin("kmspad"), "ctl", "quit"});
    EXPECT_EQ(term.wait(pid, 10000), 0);
}

}  // namespace
