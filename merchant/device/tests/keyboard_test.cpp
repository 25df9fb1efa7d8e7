// Keys through the UI library (injected with simctl key), the cash-register poll of the checking
// pair, the buzzer files, the magnetic-stripe reader and the touch panel.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "devfixture.h"
#include "ftk/testkit.h"
#include "host/iso8583.h"
#include "korva.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "qel/qel.h"
#include "syscore/logger.h"
#include "ssp1126_register.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;

// Every test starts with the keys open, no transaction running and is_block_RS232 at 1. The tests
// that put a register on the LAN set it back to 0 themselves, and must do so again after a
// register cancel, which resets the session.
class Keys : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        open_keys();
        vq_TransactionType = TransactionType{};
        is_block_RS232 = 1;
    }
};

TEST_F(Keys, LibraryCodesMapToApplicationCodes) {
    struct Row {
        int code;
        int app;
    };
    // Each row is a library key code and the code the application reads for it. Codes 240, 116 and
    // 30 come through unchanged, while 31 reads as 0.
    std::vector<Row> rows = {{223, 27}, {28, 13}, {14, 8},  {102, 21}, {139, 20}, {69, 7},
                             {103, 5},  {108, 6}, {240, 240}, {116, 116}, {30, 30}, {31, 0}};
    // Digits follow the code order: 2 gives '1' and 10 gives '1' + 8 = '9'. The zero key comes
    // after them as code 11, so it needs a row of its own.
    for (int c = 2; c <= 10; ++c) rows.push_back({c, '1' + c - 2});
    rows.push_back({11, '0'});
    // Codes 59 to 62 become the small numbers 1 to 4, for example 61 - 58 = 3, not the characters
    // '1' to '4'.
    for (int c = 59; c <= 62; ++c) rows.push_back({c, c - 58});
    for (const Row &r : rows) {
        press(r.code);
        // The poll returns 0 when a key waits and 255 when none does. The assertion ends the test
        // here if the press was lost, so the read below is not tried on an empty queue.
        ASSERT_EQ(VqNoChqkbhit(), 0) << "key " << r.code;
        EXPECT_EQ(VqNoChqGetkey(), r.app) << "key " << r.code;
        // One press and release must leave exactly one code; a second one would shift all the
        // later rows.
        EXPECT_EQ(VqNoChqkbhit(), 255) << "key " << r.code;
    }
    // The reverse mapping turns an application code back into a library code, and gives 0 for a
    // code it does not know.
    EXPECT_EQ(vqKeypad_mapToPosKey(13), 28);
    EXPECT_EQ(vqKeypad_mapToPosKey(27), 223);
    EXPECT_EQ(vqKeypad_mapToPosKey(99), 0);
    press(28);
    Vqkbflush();
    EXPECT_EQ(VqNoChqkbhit(), 255);
    EXPECT_EQ(VqGesture(), 1) << "the library has no gestures";
}

TEST_F(Keys, KeypadDeviceOpensThroughTheTerminalRoot) {
    EXPECT_LT(OpenKeyboard("/dev/no-such-keypad"), 0);
    int fd = OpenKeyboard("/dev/keypad");
    EXPECT_GE(fd, 0);
    // gfd follows the descriptor of the last successful open, and closing puts it back to -1.
    EXPECT_EQ(gfd, fd);
    CloseKeyboard();
    EXPECT_EQ(gfd, -1);
}

TEST_F(Keys, OutsideARegisterOperationTheCheckingPairIsThePlainOne) {
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    is_block_RS232 = 0;
    _TermConfig->connectionType = 2;
    ssp1126test::RegisterEnd reg;
    // The message is sent before the first poll, so a poll that did look at the register would
    // find it and report something other than 255.
    reg.send({{3, "000001"}});
    EXPECT_EQ(Vqkbhit(), 255);  // no transaction
    // The conditions are added one at a time: now a transaction has an origin, but
    // SSP1126Operation is still unset, so the register must still be ignored.
    vq_TransactionType.origin = 1;
    EXPECT_EQ(Vqkbhit(), 255);  // no register operation
    press(28);
    EXPECT_EQ(Vqkbhit(), 0);
    EXPECT_EQ(Vqgetkey(), 13);
    unsigned char peek;
    // MSG_PEEK leaves the byte in the socket, and MSG_DONTWAIT makes a consumed message show up as
    // a failed expectation instead of a hang.
    EXPECT_EQ(recv(reg.terminal_fd(), &peek, 1, MSG_PEEK | MSG_DONTWAIT), 1) << "the register's message is unread";
    EXPECT_TRUE(calls("OsPortOpen").empty());  // the barcode port was left alone
}

TEST_F(Keys, RegisterCancelOnLanEndsTheWaitLikeEsc) {
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    is_block_RS232 = 0;
    vq_TransactionType.origin = 1;
    // Together with the origin, protocol 4 and the LAN connection, this value makes the checking
    // pair look at the register. The test before this one leaves it out and sees only plain key
    // handling.
    SSP1126Operation = 255;
    _TermConfig->connectionType = 2;
    term.ctl("time rate 10000");
    ssp1126test::RegisterEnd reg;
    reg.send({{3, "000001"}});
    // No key has been pressed yet: the hit comes from the register's message alone, and the poll
    // records it in SSP1126CancleRequest for the read that follows.
    EXPECT_EQ(Vqkbhit(), 0);
    EXPECT_EQ(SSP1126CancleRequest.load(), 255);
    // Code 3 would read as '2'. The pending cancel wins over it, so the read gives 27, and the
    // waiting key is flushed rather than left for the next screen.
    press(3);
    EXPECT_EQ(Vqgetkey(), 27) << "the register cancelled";
    EXPECT_EQ(QelHasKey(), 0) << "the idle screen the cancel returns to flushes the keys";
    EXPECT_EQ(SSP1126CancledTransaction.load(), 1);
    // The next key at the clock's own pace: at 10,000 times, a moment between its press and its
    // release is a long press (the pair 254, code).
    term.ctl("time rate 1");
    press(3);
    // The cancel reset the session; the register's next message in a new one.
    is_block_RS232 = 0;
    SSP1126Operation = 255;
    // Only the message code differs from the first round. The hit below comes with the key pressed
    // earlier, the cancel flag ends at 0, and the read returns that key.
    reg.send({{3, "000004"}});
    EXPECT_EQ(Vqkbhit(), 0);
    EXPECT_EQ(Vqgetkey(), '2') << "another message: the key is read";
    EXPECT_EQ(SSP1126CancleRequest.load(), 0);
    EXPECT_TRUE(reg.codes().empty()) << "answers the terminal looked for are not acknowledged";
}

TEST_F(Keys, RegisterOnSerialUnderProtocol5IsPolledButNotExamined) {
    _TermConfig->PcPosProtocol = 5;
    _TermConfig->PcPosMedium = 3;
    vq_TransactionType.origin = 1;
    SSP1126Operation = 255;
    // The flag is set beforehand to show that the serial path neither acts on it nor clears it:
    // code 4 still reads as '3' and not as ESC, unlike the LAN case.
    SSP1126CancleRequest = 255;  // a message came on the line earlier
    EXPECT_EQ(Vqkbhit(), 255) << "the line is silent";
    EXPECT_FALSE(calls("OsPortRecv").empty()) << "the line was polled";
    press(4);
    EXPECT_EQ(Vqgetkey(), '3');
    EXPECT_EQ(SSP1126CancleRequest.load(), 255) << "left set";
}

TEST_F(Keys, EscGivesUpARefusedPowerOff) {
    _TermConfig->powerKey = 2;
    term.ctl("time rate 10");
    term.ctl("power refuse poweroff 1000");
    // The first ESC closes the "Powering off" box, a later one gives up the refused power-off
    // (the idle screen the box ends at flushes the keys already waiting, so ESC keeps coming).
    auto power_off_with_esc = [this] {
        // VqPowerOff holds the calling thread until it gives up, so the ESC presses must come from
        // a second thread. The flag is shared by reference between the two, hence atomic, and the
        // join must come before it goes out of scope.
        std::atomic<bool> done{false};
        std::thread esc([&] {
            while (!done) {
                term.ctl("key down 223");
                term.ctl("key up 223");
                // This pause is in real time. At a clock rate of 10 it is about 50 ms for the
                // terminal.
                usleep(5000);
            }
        });
        VqPowerOff();
        done = true;
        esc.join();
    };
    power_off_with_esc();
    EXPECT_EQ(calls("OsPmRequest"), (Strings{"OsPmRequest(5) = 0", "OsPmRequest(4) = 0"}));
    // A single call shows that ESC ends the wait without the power-off being asked for again.
    EXPECT_EQ(calls("OsPowerOff").size(), 1u);
    ASSERT_EQ(uitest::boxes().size(), 1u);
    const auto &m = uitest::boxes()[0];
    EXPECT_EQ((Strings{m.line1, m.line2, m.footer, m.title}),
              (Strings{"Powering off", "Please Wait", " ", "Message"}));
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(calls("OsBeep"), Strings{"OsBeep(1, 100) = 0"});

    // In Persian: the texts in Windows-1256.
    auto cp1256 = [](const std::string &utf8) {
        char out[128];
        int n = OsCodeConvert("UTF-8", "cp1256", utf8.data(), static_cast<int>(utf8.size()), out,
                              sizeof out);
        // The text is built from the returned length, not from a terminator. A failed conversion
        // gives an empty string, which then does not match the box text.
        return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
    };
    _TerminalLanguage = 0;
    // The boxes of the first run are dropped, so that a size of 1 again means one box for this
    // run.
    uitest::reset_boxes();
    power_off_with_esc();
    ASSERT_EQ(uitest::boxes().size(), 1u);
    const auto &p = uitest::boxes()[0];
    EXPECT_EQ((Strings{p.line1, p.line2, p.title}),
              (Strings{cp1256("خاموش شدن دستگاه"), cp1256("لطفا صبر کنيد ..."), cp1256("پيغام")}));
}

TEST_F(Keys, BuzzerFilesAndBackLight) {
    const std::string enable = "/sys/devices/platform/keypad/buzzer_keypad_enable";
    clear_calls();
    Vqkbmute(1);
    EXPECT_EQ(calls("write(" + enable), Strings{"write(" + enable + ",1) = 1"});
    EXPECT_EQ(calls("OsKbBacklight"), Strings{"OsKbBacklight(1) = 0"});
    // With the file gone, the mute call must skip both the write and the backlight. The calls are
    // cleared afterwards so that the earlier ones do not count.
    std::filesystem::remove(term.path(enable));
    clear_calls();
    Vqkbmute(0);
    EXPECT_TRUE(calls("write(").empty());
    EXPECT_TRUE(calls("OsKbBacklight").empty());

    const std::string freq = "/sys/devices/platform/keypad/buzzer_user_freq";
    clear_calls();
    ChangeFrequnceVolume(300000, 1);
    ChangeFrequnceVolume(300000, 1);
    ChangeFrequnceVolume(900000, 0);
    // Three requests, three writes: 300000 is asked for twice but written once, and 900000 does
    // not reach the file, where 500000 is the highest value. The last write is the 0 that silences
    // it. The results are byte counts, 6 for six digits and 1 for "0".
    EXPECT_EQ(calls("write(" + freq), (Strings{"write(" + freq + ",300000) = 6",
                                               "write(" + freq + ",500000) = 6",
                                               "write(" + freq + ",0) = 1"}));
}

class Msr : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
        // open reader.
        ASSERT_EQ(VqMagOpen(), 0);
    }
};

TEST_F(Msr, GoodTrackTwoOnlyFillsItsBuffer) {
    EXPECT_EQ(VqMagSwiped(), 255);
    term.ctl("msr swipe t1=B6037^X t1status=3 t2=6037991234567890=2512");
    EXPECT_EQ(VqMagSwiped(), 0);
    // The sizes are the longest tracks plus a terminator: 79 + 1, 40 + 1 and 107 + 1. The fill
    // letters make any write to the buffers of the unread tracks visible.
    std::vector<char> b1(80, 'a'), b2(41, 'b'), b3(108, 'c');
    auto b1_before = b1, b3_before = b3;
    // The result is a bit mask of the good tracks: 1 for track 1, 2 for track 2, 4 for track 3.
    // Track 1 was swiped with a bad status and track 3 is absent, which leaves 2.
    EXPECT_EQ(VqMagRead(b1.data(), b2.data(), b3.data()), 2);
    EXPECT_STREQ(b2.data(), "6037991234567890=2512");
    EXPECT_EQ(b1, b1_before);
    EXPECT_EQ(b3, b3_before);
    EXPECT_EQ(VqMagSwiped(), 255) << "the read consumed the swipe";
    EXPECT_EQ(VqMagRead(b1.data(), b2.data(), b3.data()), 0) << "nothing waits";

    term.ctl("msr swipe t2=6037991234567890=2512 t3=0123");
    // Null buffers are allowed and the mask is still reported: 2 + 4 = 6.
    EXPECT_EQ(VqMagRead(nullptr, nullptr, nullptr), 6);
}

TEST_F(Msr, OverlongTracksAreCutToTheirStandardMaximum) {
    // Each track is longer than its limit, and t2len claims 300 bytes where only 256 are given, so
    // neither the data nor the stated length may decide how much is copied.
    std::string t2(256, '7'), t1(256, 'A'), t3(256, '3');
    term.ctl("msr swipe t1=" + t1 + " t2=" + t2 + " t2len=300 t3=" + t3);
    // Exactly the buffers the event poll has room for: AddressSanitizer sees any write past them.
    std::vector<char> b1(VQ_TRACK1_MAX + 1), b2(VQ_TRACK2_MAX + 1), b3(VQ_TRACK3_MAX + 1);
    EXPECT_EQ(VqMagRead(b1.data(), b2.data(), b3.data()), 7);
    EXPECT_EQ(std::string(b2.data()), std::string(40, '7'));
    EXPECT_EQ(std::string(b1.data()), std::string(79, 'A'));
    EXPECT_EQ(std::string(b3.data()), std::string(107, '3'));
}

TEST_F(Msr, ResetDropsTheSwipeAndAClosedReaderCannotRead) {
    term.ctl("msr swipe t2=1234");
    VqMagReset();
    EXPECT_EQ(VqMagSwiped(), 255);
    EXPECT_EQ(term.ctl("msr taken"), "0\n") << "a reset swipe is not counted as read";
    VqMagClose();
    ST_MSR_TRACK t[3];
    term.ctl("msr swipe t2=1234");
    EXPECT_EQ(OsMsrRead(&t[0], &t[1], &t[2]), ERR_OS_NOT_OPEN);
    // One open is made to fail: the first attempt below gives -1 and the next succeeds.
    term.ctl("msr openfail 1");
    EXPECT_EQ(VqMagOpen(), -1);
    EXPECT_EQ(VqMagOpen(), 0);
    // The platform call refuses a null track, unlike VqMagRead. The refusal does not use up the
    // swipe, which was made while the reader was closed and is still there for the next call.
    EXPECT_EQ(OsMsrRead(&t[0], nullptr, &t[2]), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsMsrRead(&t[0], &t[1], &t[2]), 0);
    EXPECT_EQ(OsMsrRead(&t[0], &t[1], &t[2]), ERR_MSR_NO_SWIPE);
    EXPECT_EQ(term.ctl("msr taken"), "1\n") << "the one read swipe";
}

class Touch : public devtest::DeviceTerminal {
  protected:
    void TearDown() override {
        // The panel is closed while the simulated terminal still exists, before the base class
        // takes it down.
        CloseTouchScreen();
        DeviceTerminal::TearDown();
    }
};

TEST_F(Touch, APressAfterALiftGivesThePosition) {
    // -5 is a marker no touch here produces, so an unchanged value proves that nothing was
    // written.
    int x = -5, y = -5;
    EXPECT_EQ(GetPixel(&x, &y), -1) << "no device";
    ASSERT_EQ(OpenTouchScreen(), 0);
    EXPECT_EQ(GetPixel(&x, &y), -1) << "no sample";
    term.ctl("touch up 0 0 0 /dev/input/event2");
    term.ctl("touch down 0 120 200 /dev/input/event2");
    EXPECT_EQ(GetPixel(&x, &y), 0);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(VqTouchScr(), 255 & -1) << "nothing more waits";

    // A lone lift: no position, and the read does not wait for the next touch.
    term.ctl("touch up 0 120 200 /dev/input/event2");
    x = y = -5;
    // A positive result means that input was read but gave no position; -1 means there was nothing
    // to read.
    EXPECT_GT(GetPixel(&x, &y), 0);
    EXPECT_EQ(x, -5);
    term.ctl("touch up 0 0 0 /dev/input/event2");
    term.ctl("touch down 0 30 40 /dev/input/event2");
    // VqTouchScr hands its position over through current_X and current_Y, not through arguments.
    EXPECT_EQ(VqTouchScr(), 0);
    EXPECT_EQ(current_X.load(), 30);
    EXPECT_EQ(current_Y.load(), 40);
}

// A plain TEST: these calls need no simulated terminal.
TEST(Gesture, NoGestureWithoutTheLibrarysSupport) {
    EXPECT_EQ(VqGesture(), 1);
    EXPECT_NE(VqgetGestureData(), nullptr);
    EXPECT_EQ(VqTouchMute(7), 7);
}

}  // namespace
