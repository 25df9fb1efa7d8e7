// The link against the pad peer: in-process (pinpadpeer) and as the program simpinpad.
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "devfixture.h"
#include "mcore/language.h"
#include "korva.h"
#include "mpinpad/link.h"
#include "pinpadpeer/pinpadpeer.h"

namespace {

class PadPeer : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time real");
        term.ctl("serial add /dev/ttyAMA3 relay /dev/socket/pinpad");
        _TermConfig->externalPinPad = 1;
        pedIsActive = 1;
        ExSetCommParam(3, "115200,8,n,1");
    }
    void TearDown() override {
        OsPortClose(3);
        pedIsActive = 1;
        DeviceTerminal::TearDown();
    }
};

TEST_F(PadPeer, AnswersAsAPad) {
    pinpadpeer::Pad pad;
    ASSERT_TRUE(pad.start("/dev/socket/pinpad"));
    uint8_t ver[9] = {};
    EXPECT_EQ(VQPPReadVerInfo(ver), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ver), 4), "1.05");
    char sn[50];
    EXPECT_EQ(VQPPReadSN(sn, sizeof sn), 0);
    EXPECT_STREQ(sn, "PP0000000001");
    uint8_t cap = 0;
    int n = 0;
    EXPECT_EQ(VQPPGetTermInfo(14, &cap, 1, &n), 0);
    EXPECT_EQ(cap, 'Y');
    EXPECT_EQ(VQPPScrPrint(0, 1, "125000"), 0);
    EXPECT_EQ(VQPPBeef(3, 250), 0);
    EXPECT_EQ(ExPedOpen(), 0);

    uint8_t clock[28];
    for (int i = 0; i < 28; ++i) clock[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(ExSetTime(clock), 0);
    uint8_t back[28] = {};
    EXPECT_EQ(ExGetTime(back), 0);
    EXPECT_EQ(memcmp(back, clock, 28), 0);
    EXPECT_EQ(VQPPCancel(), 0);

    // Both directions on the pad's side; the cancel command's request is read, never answered.
    int64_t wait_until = 0;
    std::vector<std::string> t;
    for (; wait_until < 200; ++wait_until) {
        t = pad.transcript();
        if (!t.empty() && t.back() == "< 8E 00 8E") break;
        usleep(10000);
    }
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "< 90 00 90");
    EXPECT_EQ(t.back(), "< 8E 00 8E");
    auto st = pad.state();
    EXPECT_EQ(st.beeps, (std::vector<std::pair<int, uint32_t>>{{3, 250}}));
    EXPECT_TRUE(st.lines.empty()) << "the cancel command clears the screen";
    pad.stop();
}

TEST_F(PadPeer, BadCheckByteIsNotAnswered) {
    pinpadpeer::Pad pad;
    pinpadpeer::Bytes bad{0x90, 0x00, 0x91};
    EXPECT_FALSE(pad.answer(bad).has_value());
    pinpadpeer::Bytes stx{0x02, 0x00, 0x03, 0x30, 0x41, 0x42, 0x03, 0x33};
    EXPECT_FALSE(pad.answer(stx).has_value()) << "checked without its 0x02; answered by the pairing pad";
    EXPECT_EQ(pad.state().log, (std::vector<std::string>{"bad check byte"}));
}

TEST_F(PadPeer, ProgramOnPortThree) {
    pid_t pid = term.spawn({simtest::bin("simpinpad")});
    ASSERT_GT(pid, 0);
    // The program connects in its own time: until then a request finds no pad.
    uint8_t ver[9] = {};
    int r = 255;
    for (int i = 0; i < 20 && r != 0; ++i) {
        pedIsActive = 1;
        r = VQPPReadVerInfo(ver);
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ver), 4), "1.05");
    EXPECT_EQ(ExPedSetInterval(2000), 0);
    // Its control words from a shell: a new version answered, a word it does not know refused.
    auto set = term.run({simtest::bin("simpinpad"), "ctl", "version", "1.07"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(VQPPReadVerInfo(ver), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ver), 4), "1.07");
    auto log = term.run({simtest::bin("simpinpad"), "ctl", "log"});
    EXPECT_EQ(log.status, 0);
    EXPECT_NE(log.out.find("ExPedSetInterval [00 00 07 D0]"), std::string::npos) << log.out;
    for (const char *bad : {"bogus", "silent x", "caps 11 maybe", "key 13 later 5"}) {
        auto r = term.run({"/bin/sh", "-c", simtest::bin("simpinpad") + " ctl " + bad});
        EXPECT_EQ(r.status, 1) << bad;
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(term.wait(pid, 10000), 0);
}

TEST_F(PadPeer, ScriptedFaults) {
    pinpadpeer::Pad pad;
    ASSERT_TRUE(pad.start("/dev/socket/pinpad"));
    uint8_t ver[9];
    memset(ver, 0x77, sizeof ver);
    pad.wrongcmd();
    EXPECT_EQ(VQPPReadVerInfo(ver), 255);
    pad.flip();
    EXPECT_EQ(VQPPReadVerInfo(ver), 255);
    pad.badlrc();
    EXPECT_EQ(VQPPReadVerInfo(ver), 255);
    EXPECT_EQ(ver[0], 0x77) << "output untouched";
    EXPECT_EQ(pedIsActive.load(), 1);
    // An answer announcing more than 8,192 bytes of reply data: nothing copied.
    pad.raw({0xFF, 0x20, 0x07, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00});
    EXPECT_LT(ExPedOpen(), 0);
    pedIsActive = 1;
    pad.silent(1);
    EXPECT_EQ(ExPedSetInterval(1000), PINPAD_ERR_MISMATCH);
    EXPECT_EQ(pedIsActive.load(), 0);
    EXPECT_EQ(ExPedOpen(), PINPAD_ERR_SHUT);
    pad.stop();
}

// A cancel awaits no answer, so the next request follows it at once while the cancel may still
// wait on the line: the next exchange must not discard it. Until the pad connects nothing reads
// the line, so both wait there as on a slow one; both reach the pad.
TEST_F(PadPeer, CancelThenRequestAtOnceBothReachThePad) {
    ASSERT_EQ(VQPPCancel(), 0);
    EXPECT_EQ(VQPPScrCls(), 255) << "no pad to answer yet";
    pinpadpeer::Pad pad;
    ASSERT_TRUE(pad.start("/dev/socket/pinpad"));
    std::vector<std::string> got;
    for (int i = 0; i < 500 && got.size() < 2; ++i) {
        got.clear();
        for (auto &line : pad.transcript())
            if (line.rfind("< ", 0) == 0) got.push_back(line.substr(2));
        usleep(10000);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"8E 00 8E", "88 00 88"}));
    pad.stop();
}

// The requests the pad read after the first `from`, once there are at least n of them.
std::vector<std::string> requests_after(pinpadpeer::Pad &pad, size_t from, size_t n) {
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) {
        out.clear();
        for (auto &line : pad.transcript())
            if (line.rfind("< ", 0) == 0) out.push_back(line.substr(2));
        if (out.size() >= from + n) break;
        usleep(10000);
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(std::min(from, out.size())));
    return out;
}

// The shared screens: what each sends in either language, and what the pad set-up and the link
// state let through. Frames written out from the screen and classic command tables (Python).
TEST_F(PadPeer, SharedScreens) {
    pinpadpeer::Pad pad;
    ASSERT_TRUE(pad.start("/dev/socket/pinpad"));
    const std::string cls = "88 00 88";
    struct Case {
        const char *what;
        uint8_t padByte, active, language;
        std::function<int()> call;
        int result;
        std::vector<std::string> sent;
    } cases[] = {
        {"balance, English", 1, 1, 1, [] { return VqPP_FrmTxtShow_RemainAmount("125000"); }, 0,
         {cls, "99 18 00 00 42 61 6C 61 6E 63 65 20 20 20 20 20 20 20 20 20 20 20 3A 49 52 52 94",
          "8A 08 00 01 31 32 35 30 30 30 85"}},
        {"balance, Persian (Windows-1256)", 1, 1, 0, [] { return VqPP_FrmTxtShow_RemainAmount("125000"); }, 0,
         {cls, "99 18 00 00 E3 E6 CC E6 CF ED 20 20 20 20 20 20 20 20 20 20 20 20 D1 ED C7 E1 96",
          "8A 08 00 01 31 32 35 30 30 30 85"}},
        {"exchange screen", 1, 1, 1, [] { return VqPP_SendAndReciveData(); }, 0,
         {cls, "99 12 00 00 20 20 20 20 20 20 20 20 20 4D 65 73 73 61 67 65 E0",
          "99 14 00 02 20 20 20 50 72 6F 63 65 73 73 69 6E 67 20 64 61 74 61 B4"}},
        {"exchange screen of the other payments", 1, 1, 1, [] { return VqPP_SendAndReciveData_OtherPayScreen(); }, 0,
         {cls, "99 09 00 00 4D 65 73 73 61 67 65 DB",
          "99 14 00 02 20 20 20 50 72 6F 63 65 73 73 69 6E 67 20 64 61 74 61 B4"}},
        {"message without text: line 0 only", 1, 1, 1, [] { return VqPP_ShowMessage("Message", nullptr); }, 0,
         {cls, "99 09 00 00 4D 65 73 73 61 67 65 DB"}},
        {"swipe prompt", 1, 1, 1, [] { return VqPP_FrmTxtShowSwipe(); }, 0,
         {cls, "99 0C 00 00 53 77 69 70 65 20 43 61 72 64 D9"}},
        {"idle", 1, 1, 1, [] { return VQPP_Idle(); }, 0, {"8E 00 8E"}},
        {"pad off: message", 2, 1, 1, [] { return VqPP_ShowMessage("Message", nullptr); }, 0, {}},
        {"pad off: clear", 2, 1, 1, [] { return VQPPScrCls(); }, 255, {}},
        {"pad off: idle", 2, 1, 1, [] { return VQPP_Idle(); }, 0, {}},
        {"link shut: clear", 1, 0, 1, [] { return VQPPScrCls(); }, 255, {}},
        {"link shut: idle", 1, 0, 1, [] { return VQPP_Idle(); }, 0, {}},
    };
    size_t seen = 0;
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        _TermConfig->externalPinPad = k.padByte;
        pedIsActive = k.active;
        _TerminalLanguage = k.language;
        EXPECT_EQ(k.call(), k.result);
        requests_after(pad, seen, k.sent.size());  // an unanswered cancel reaches the pad first
        // A probe the pad answers closes the case: whatever the case sent came before it.
        _TermConfig->externalPinPad = 1;
        pedIsActive = 1;
        ASSERT_EQ(VQPPBeef(0, 0), 0);
        std::vector<std::string> sent = requests_after(pad, seen, k.sent.size() + 1);
        seen += sent.size();
        sent.pop_back();
        EXPECT_EQ(sent, k.sent);
    }
    pad.stop();
}

// A silent pad: every member reports -10003; the PIN-entry waits leave the link open, the others
// shut it.
TEST_F(PadPeer, SilentPadByMember) {
    pinpadpeer::Pad pad;
    ASSERT_TRUE(pad.start("/dev/socket/pinpad"));
    static const uint8_t block[184] = {};
    static const uint8_t timer[12] = {};
    struct Case {
        const char *what;
        std::function<int()> call;
        uint8_t active_after;
    } cases[] = {
        {"the pad's wait (48)", [] { return ExPedWaitTimer(50); }, 1},
        {"PIN block (15), no PAN, time-out 0", [] { uint8_t b[8]; return ExPedGetPinBlock(1, nullptr, "4,12", 5, 0, b); }, 1},
        {"key write (10)", [] { return ExPedWriteKey(block); }, 0},
        {"timer check", [] { return ExTimerCheck(timer); }, 0},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        pedIsActive = 1;
        pad.silent(1);
        EXPECT_EQ(k.call(), PINPAD_ERR_MISMATCH);
        EXPECT_EQ(pedIsActive.load(), k.active_after);
    }
    pad.stop();
}

// The beep patterns, as the pad logged them.
TEST_F(PadPeer, BeepPatterns) {
    using Beeps = std::vector<std::pair<int, uint32_t>>;
    pinpadpeer::Pad pad;
    ASSERT_TRUE(pad.start("/dev/socket/pinpad"));
    VqPP_BeepInit();
    VqPP_BeepGetPass();
    VqPP_BeepSwipe();
    EXPECT_EQ(pad.state().beeps, (Beeps{{1, 350}, {3, 250}, {1, 250}, {1, 250}, {3, 150}, {1, 350}, {3, 150}}));
    pad.stop();
}

}  // namespace
