// Beep patterns, the light sequence and the printer check, on the call log and the simulated
// clock.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "korva.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "sim/client.h"
#include "mdevice/vqport.h"
#include "ssp1126_register.h"
#include "uitest/boxes.h"

namespace {

class Notify : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        inOrderToWhenIWantTocancel = 0;
        vq_TransactionType = TransactionType{};
        ASSERT_EQ(DevPrinter_Open(), 0);
    }
    void TearDown() override {
        OsPrnClose();
        DeviceTerminal::TearDown();
    }
    // A key pressed and released, without asking the library (a reader waits in it).
    void key(int code) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
    }
    void beep_switch(int v) {
        _TermConfig->failBeep[0] = static_cast<uint8_t>(v);
        _TermConfig->failBeep[1] = 0;
    }
    // The beeps of the call log, "tone/ms", with their simulated start in milliseconds since the
    // first one.
    std::vector<std::pair<long, std::string>> timed_beeps() {
        std::vector<std::pair<long, std::string>> out;
        long first = -1;
        for (auto &line : term.calls("OsBeep")) {
            // "YYYY-MM-DDTHH:MM:SS.mmm <pid> <prog> OsBeep(t, d) = 0"
            int h = 0, m = 0, sec = 0, ms = 0, tone = 0, dur = 0;
            if (sscanf(line.c_str() + 11, "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4 ||
                sscanf(line.c_str() + line.find("OsBeep("), "OsBeep(%d, %d)", &tone, &dur) != 2)
                continue;
            long at = ((h * 60L + m) * 60 + sec) * 1000 + ms;
            if (first < 0) first = at;
            out.emplace_back(at - first, std::to_string(tone) + "/" + std::to_string(dur));
        }
        return out;
    }
};

TEST_F(Notify, PatternsFollowTheFailedTransactionSwitch) {
    term.ctl("time rate 1000");
    term.ctl("calllog hot");  // the pauses too
    // Beeps "tone/ms" and pauses "pause ms", in order.
    const std::vector<std::string> on[8] = {
        {},
        {"3/70", "pause 10", "1/100"},
        {"2/100", "pause 10", "3/150", "pause 10", "4/180"},
        {"6/500"},
        {"4/300"},
        {"4/70", "pause 10", "2/100", "pause 70"},
        {"4/100", "pause 70"},
        {"6/100", "pause 15", "7/130"},
    };
    for (int sw : {1, 2}) {
        beep_switch(sw);
        for (int p = 0; p <= 8; ++p) {
            clear_calls();
            NotificationAction_2(static_cast<unsigned char>(p));
            std::vector<std::string> got;
            for (auto &c : calls("Os")) {
                int a = 0, b = 0;
                unsigned ms = 0;
                if (sscanf(c.c_str(), "OsBeep(%d, %d)", &a, &b) == 2) got.push_back(std::to_string(a) + "/" + std::to_string(b));
                else if (sscanf(c.c_str(), "OsSleep(%u)", &ms) == 1) got.push_back("pause " + std::to_string(ms));
            }
            std::vector<std::string> want;
            if (p >= 1 && p <= 7 && (sw == 1 || p == 1 || p == 5 || p == 6)) want = on[p];
            EXPECT_EQ(got, want) << "pattern " << p << " switch " << sw;
        }
    }
}

// Beeps do not hold the caller: each starts when the pause before it ends. The clock runs at a
// fortieth of real time, so a wake-up up to 160 ms late still lands within 4 simulated ms.
TEST_F(Notify, BeepsStartAfterTheirPauses) {
    term.ctl("time rate 0.025");
    beep_switch(1);
    struct Case { int pattern; std::vector<std::pair<long, std::string>> want; } cases[] = {
        {1, {{0, "3/70"}, {10, "1/100"}}},
        {2, {{0, "2/100"}, {10, "3/150"}, {20, "4/180"}}},
        {5, {{0, "4/70"}, {10, "2/100"}}},
        {7, {{0, "6/100"}, {15, "7/130"}}},
    };
    for (auto &c : cases) {
        clear_calls();
        NotificationAction_2(static_cast<unsigned char>(c.pattern));
        auto got = timed_beeps();
        ASSERT_EQ(got.size(), c.want.size()) << "pattern " << c.pattern;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].second, c.want[i].second) << "pattern " << c.pattern << " beep " << i;
            EXPECT_GE(got[i].first, c.want[i].first) << "pattern " << c.pattern << " beep " << i;
            // Under a pause plus 9 ms (0.36 s of real time at this rate, room for a loaded
            // machine): a beep never waits for the previous beep's sound to end (70 ms and more).
            EXPECT_LE(got[i].first, c.want[i].first + 9) << "pattern " << c.pattern << " beep " << i;
        }
    }
}

TEST_F(Notify, NotificationsDoNotWaitAndLeaveNoThreads) {
    auto threads = [] {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator("/proc/self/task")) (void)e, ++n;
        return n;
    };
    const int before = threads();
    term.ctl("time rate 1");
    beep_switch(1);
    int64_t t0 = sim::mono_ns();
    EXPECT_EQ(NotificationAction(2), 0);
    EXPECT_LT(sim::mono_ns() - t0, 100000000LL) << "returns before the first beep ends";
    for (int i = 0; i < 200; ++i) ASSERT_EQ(NotificationAction(static_cast<unsigned char>(i % 2 ? 1 : 8)), 0);
    // Detached threads end on their own: the process's thread count comes back.
    int n = threads();
    for (int i = 0; i < 400 && n > before; ++i) {
        usleep(5000);
        n = threads();
    }
    EXPECT_EQ(n, before);
}

// A program about to end waits for the patterns playing on their threads: once the wait returns,
// every beep of each pattern started is in the call log (pattern 2's three tones, with their pauses
// on the clock, and pattern 3's one).
TEST_F(Notify, WaitPlayedReturnsOncePatternsHavePlayed) {
    term.ctl("time rate 1");
    beep_switch(1);
    clear_calls();
    ASSERT_EQ(NotificationAction(2), 0);
    ASSERT_EQ(NotificationAction(3), 0);
    EXPECT_EQ(NotificationAction_WaitPlayed(20000), 0);
    std::vector<std::string> beeps;
    for (const auto &b : timed_beeps()) beeps.push_back(b.second);
    std::sort(beeps.begin(), beeps.end());
    EXPECT_EQ(beeps, (std::vector<std::string>{"2/100", "3/150", "4/180", "6/500"}));
    EXPECT_EQ(NotificationAction_WaitPlayed(0), 0) << "none left playing";
}

TEST_F(Notify, LedDanceTakesSevenSteps) {
    term.ctl("time rate 10");
    term.ctl("calllog hot");
    clear_calls();
    int64_t t0 = sim::mono_ns();
    LEDDance(200);
    int64_t ms = (sim::mono_ns() - t0) / 1000000;
    EXPECT_GE(ms, 1400);
    // The PC's own time at the simulated rate comes on top (a loaded machine's delays); the
    // number of steps is the pause list below.
    EXPECT_LT(ms, 2800);
    EXPECT_EQ(calls("OsSleep"), (std::vector<std::string>{"OsSleep(200) = 0", "OsSleep(200) = 0", "OsSleep(200) = 0",
                                                          "OsSleep(200) = 0", "OsSleep(200) = 0", "OsSleep(400) = 0"}));
}

TEST_F(Notify, GeneralExitOnCancelOnly) {
    uitest::reset_boxes();
    int key = 13;
    GeneralExit(&key);
    EXPECT_EQ(uitest::idle_shown(), 0);
    key = 27;
    GeneralExit(&key);
    EXPECT_EQ(uitest::idle_shown(), 1);
}

TEST_F(Notify, CheckPrinterGivesUpOnPaperAndBattery) {
    // At 10 simulated seconds a second a loaded machine's delays stay small against the limits;
    // the margin still tells the 20-second give-up from the 6-second one.
    term.ctl("time rate 10");
    struct Case { const char *ctl; uint8_t mode; int seconds; } cases[] = {
        {"printer paper out", 0, 20}, {"printer status -1024", 0, 6}, {"printer status -1024", 1, 6},
    };
    for (auto &c : cases) {
        term.ctl("printer paper in");
        term.ctl("printer status 0");
        term.ctl(c.ctl);
        uitest::reset_boxes();
        int64_t t0 = sim::mono_ns();
        EXPECT_EQ(CheckPrinter(c.mode), 255) << c.ctl;
        int64_t ms = (sim::mono_ns() - t0) / 1000000;
        EXPECT_GE(ms, c.seconds * 1000 - 100) << c.ctl;
        EXPECT_LT(ms, c.seconds * 1250) << c.ctl;
        ASSERT_EQ(uitest::boxes().size(), 1u);
        EXPECT_EQ(uitest::boxes()[0].title, "Error");
        EXPECT_EQ(uitest::boxes()[0].line2,
                  c.seconds == 20 ? "Check the Printer" : "Please Plug terminal to adaptor");
    }
    term.ctl("printer paper in");
    term.ctl("printer status 0");
    EXPECT_EQ(CheckPrinter(0), 0);
    EXPECT_EQ(CheckPrinter(1), 0);
}

TEST_F(Notify, CheckPrinterAnswersAKeyOnceThePaperIsBack) {
    open_keys();
    term.ctl("time rate 1");
    term.ctl("printer paper out");
    std::atomic<int> result{-1};
    std::thread t([&] { result = CheckPrinter(0); });
    usleep(100000);
    term.ctl("printer paper in");
    press(13);
    for (int i = 0; i < 400 && result.load() < 0; ++i) usleep(5000);
    EXPECT_EQ(result.load(), 0) << "a key with the paper back gives 0 at once";
    t.join();
}

// The low-battery box ends on Enter or Cancel: a key that waits is read at once (it was left
// waiting until the box's six seconds ran out).
TEST_F(Notify, CheckPrinterLowBatteryEndsOnAKey) {
    open_keys();
    term.ctl("time rate 1");
    term.ctl("printer status -1024");
    press(28);  // Enter, waiting before the box shows
    for (int i = 0; i < 400 && VqNoChqkbhit() != 0; ++i) usleep(5000);
    std::atomic<int> result{-1};
    int64_t t0 = sim::mono_ns();
    std::thread t([&] { result = CheckPrinter(1); });
    for (int i = 0; i < 1000 && result.load() < 0; ++i) usleep(5000);
    t.join();
    EXPECT_EQ(result.load(), 255);
    EXPECT_LT((sim::mono_ns() - t0) / 1000000, 5000) << "Enter ends the 6-second box";
    term.ctl("printer status 0");
}

TEST_F(Notify, InsistingCheckCancelsTheRegisterOnce) {
    open_keys();
    term.ctl("time rate 1");
    term.ctl("printer paper out");
    vq_TransactionType.origin = 3;
    inOrderToWhenIWantTocancel = 1;
    SSP1126Operation = 255;
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    _TermConfig->connectionType = 2;
    ssp1126test::RegisterEnd reg;
    std::atomic<int> result{-1};
    std::thread t([&] { result = CheckPrinter(1); });
    for (int k = 0; k < 3; ++k) {
        usleep(50000);
        key(13);
    }
    usleep(200000);
    EXPECT_EQ(result.load(), -1) << "still insisting";
    term.ctl("printer paper in");
    for (int i = 0; i < 50 && result.load() < 0; ++i) {
        key(13);
        usleep(20000);
    }
    ASSERT_EQ(result.load(), 0);
    t.join();
    EXPECT_EQ(reg.codes(), std::vector<std::string>{"35"}) << "the register hears of the printer";
    EXPECT_EQ(is_block_RS232.load(), 1) << "the session ended";
    EXPECT_EQ(SSP1126Operation.load(), 0);
}

}  // namespace
