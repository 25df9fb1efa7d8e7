// The restart and power-off questions, the low-battery and security-restart countdowns and the
// screen saver, on the keypad terminal (320 x 240) and W225 (480 x 800).
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "ped_core/ped_prompt.h"
#include "screens_fixture.h"

namespace pintest {
namespace {

const uint32_t kRed = PedRgb565ToColor(0xF800);  // RGB565 red as drawn
constexpr uint32_t kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

class Prompts : public Screens {};

// ---- questions ----------------------------------------------------------------------------------

TEST_F(Prompts, RebootQuestionOnTheSmallScreenAnswersByKey) {
    start("keypad");
    struct Case {
        std::vector<int> keys;
        int result;
        const char *line;
    } cases[] = {{{PED_KEY_ENTER}, 0, "ped: system will reboot..."},
                 {{digit_key(5), PED_KEY_CANCEL}, -1, "ped: system will not reboot..."},
                 {{digit_key(5), PED_KEY_CLEAR, PED_KEY_ENTER}, 0, "ped: system will reboot..."}};
    // All three cases show the same dialog, so the stored picture is compared for the first one
    // alone.
    bool first = true;
    for (const Case &c : cases) {
        // The question blocks until it is answered, so it runs on its own thread while the test
        // thread plays the user.
        auto f = std::async(std::launch::async, [] { return iPedConfirmReboot(); });
        // Yellow dialog at (40, 30), 240 x 180.
        EXPECT_TRUE(wait_pixel(41, 31, 0xFFFF00));
        // These two points lie just outside opposite corners: (39, 29) is one pixel up and left of
        // (40, 30), and 40 + 240 = 280, 30 + 180 = 210 is the first pixel past the far corner.
        EXPECT_NE(pixel(39, 29), 0xFFFF00u);
        EXPECT_NE(pixel(280, 210), 0xFFFF00u);
        if (first) expect_screen("confirm_reboot_small");
        first = false;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            press(c.keys[i]);
            // Every key but the last must leave the question open. In the third case 5 and CLEAR
            // are both ignored, and only ENTER ends it with 0.
            if (i + 1 < c.keys.size()) {
                EXPECT_FALSE(done(f, 200)) << "key " << c.keys[i] << " ignored";
            }
        }
        ASSERT_TRUE(finish(f, 5000));
        EXPECT_EQ(f.get(), c.result);
        EXPECT_NE(ped_log().find(c.line), std::string::npos) << c.line;
        EXPECT_EQ(PedScrOpenCount(), 0);
    }
}

TEST_F(Prompts, PowerOffQuestionOnTheLargeScreenWithThePressedLook) {
    start("W225");
    // Recording starts before the question's thread does, so that its first drawing is caught for
    // the text checks at the end.
    drawlog_begin();
    auto f = std::async(std::launch::async, [] { return iPedConfirmPowerOff(); });
    // Dialog 400 x 300 at (40, 250); NO at y 144, YES at y 222 inside it, 380 x 68, x 10.
    EXPECT_TRUE(wait_pixel(41, 251, 0xFFFF00));
    // The probes sit near each button's top left corner. The dialog's x 40 plus 10 puts the button
    // edge at 50, so x 55 is 5 pixels inside; y 400 is 6 below NO's top at 394, and y 478 is 6
    // below YES's top at 472.
    EXPECT_EQ(pixel(55, 250 + 150), 0xAFAFAFu);
    EXPECT_EQ(pixel(55, 250 + 228), 0xAFAFAFu);
    // The centre of NO: x 240 is the middle of the 400 wide dialog, y 428 is half of the 68 high
    // button below its top at 394. The same string serves press and release, so both land on one
    // button.
    std::string at = " 0 " + std::to_string(40 + 200) + " " + std::to_string(250 + 144 + 34);
    term.ctl("touch down" + at);
    usleep(100000);
    EXPECT_TRUE(wait_pixel(55, 250 + 150, 0x2F2F2F)) << "NO pressed";
    // The picture must be taken while the finger is still down, because the release below lets the
    // question end and its dialog go.
    expect_screen("confirm_poweroff_large_pressed");
    term.ctl("touch up" + at);
    ASSERT_TRUE(finish(f, 5000));
    EXPECT_EQ(f.get(), -1);
    DrawnText q = last("Power Off?");
    EXPECT_EQ(q.fg, kBlue);
    EXPECT_EQ(q.size, 48);
    EXPECT_NE(ped_log().find("ped: system will not poweroff..."), std::string::npos);
}

// Which question and labels each language setting gives.
TEST_F(Prompts, QuestionLanguages) {
    // The rows pin down which setting wins. For power-off, shutdown.type 2 gives Japanese although
    // the language is enu, but shutdown.lng ita beats both type 2 and chs. The reboot question
    // ignores shutdown.lng: the last row has ita set and still expects Chinese.
    struct Case {
        std::vector<std::string> props;
        bool reboot;
        const char *question, *no, *yes;
    } cases[] = {
        {{}, false, "Power Off?", "NO -[Cancel]", "YES -[Enter]"},
        {{"persist.sys.shutdown.type 2"}, false, "電源を切りますか?", "いいえ[キャンセル]", "はい[エンター]"},
        {{"persist.sys.language chs"}, false, "关机?", "否 -取消键", "是 -确认键"},
        {{"persist.sys.language cht"}, true, "重啟?", "否 -取消鍵", "是 -確認鍵"},
        {{"persist.sys.language chs", "persist.sys.shutdown.lng ita"}, false, "Spegnere?", "NO -[Rosso]",
         "SI -[Verde]"},
        {{"persist.sys.language chs", "persist.sys.shutdown.lng ita", "persist.sys.shutdown.type 2"}, false,
         "Spegnere?", "NO -[Rosso]", "SI -[Verde]"},
        {{"persist.sys.language chs", "persist.sys.shutdown.lng ita"}, true, "重启?", "否 -取消键", "是 -确认键"},
    };
    start("keypad");
    for (const Case &c : cases) {
        // The properties outlive a case, so each one starts from these defaults. Without them the
        // type 2 of the second row would still be set when the third row expects Chinese.
        for (const char *p : {"persist.sys.language enu", "persist.sys.shutdown.lng enu", "persist.sys.shutdown.type 0"})
            term.ctl(std::string("prop set ") + p);
        for (auto &p : c.props) term.ctl("prop set " + p);
        drawlog_begin();
        // Capturing c by reference is sound because cases is declared outside the loop and the
        // future from std::async waits for its thread when destroyed.
        auto f = std::async(std::launch::async, [&c] { return c.reboot ? iPedConfirmReboot() : iPedConfirmPowerOff(); });
        EXPECT_TRUE(wait_drawn(c.question)) << c.question << "\n" << ftktest::read_file(log_path_);
        // Both texts have to be in the drawing log before CANCEL ends the question, or a fast key
        // could cut the drawing short.
        EXPECT_TRUE(wait_drawn(c.yes)) << c.yes;
        press(PED_KEY_CANCEL);
        ASSERT_TRUE(finish(f, 5000));
        EXPECT_EQ(f.get(), -1);
        auto w = words();
        EXPECT_NE(std::find(w.begin(), w.end(), c.no), w.end()) << c.no;
    }
}

TEST_F(Prompts, PowerOffWithoutQuestion) {
    struct Case {
        const char *language, *text;
    } cases[] = {{"enu", "Desligando"}, {"chs", "正在关机"}, {"cht", "正在關機"}};
    // With type 1 no key is pressed and the call answers 0 by itself. Italian is set to show that
    // it has no effect here: the text follows persist.sys.language alone, and enu gives
    // "Desligando".
    start("keypad", {"persist.sys.shutdown.type 1", "persist.sys.shutdown.lng ita"});
    for (const Case &c : cases) {
        term.ctl(std::string("prop set persist.sys.language ") + c.language);
        // The clock is frozen before the call starts, so the display time is measured in the steps
        // below and not by how fast the machine runs.
        term.ctl("time freeze");
        drawlog_begin();
        auto f = std::async(std::launch::async, [] { return iPedConfirmPowerOff(); });
        EXPECT_TRUE(wait_drawn(c.text));
        // At 2.9 s the call must still be waiting; the further steps then carry it past 3 s and it
        // has to return.
        step_ms(2900);
        EXPECT_FALSE(done(f, 100)) << "3 s on screen";
        EXPECT_TRUE(step_until([&] { return done(f); }, 60));
        ASSERT_TRUE(finish(f, 0));
        EXPECT_EQ(f.get(), 0);
        DrawnText t = last(c.text);
        EXPECT_EQ(t.fg, kWhite);
        EXPECT_EQ(t.size, 32);
        EXPECT_EQ(t.x, 320 / 4 - 10);
        EXPECT_EQ(pixel(5, 5), 0x000000u) << "black background";
        EXPECT_EQ(PedScrOpenCount(), 1) << "the screen stays open";
        // The call leaves its screen open on return, so the test closes it here to keep the
        // leftover out of the next case.
        ScrClose();
        term.ctl("time real");
    }
}

// ---- countdowns ------------------------------------------------------------------------------

struct LowBatteryCase {
    // Becomes the last part of the generated test name.
    const char *name;
    int adapter_at_beep;  // the adapter goes online once this many beeps were heard (0: never)
    int enter_at_beep;    // ENTER pressed after this beep (0: never)
    // The expected return value, and the number of countdown screens, which is also the expected
    // number of beeps.
    int result, screens;
};

class LowBattery : public Prompts, public ::testing::WithParamInterface<LowBatteryCase> {};

TEST_P(LowBattery, CountsDownUntilTheEndAKeyOrPower) {
    const LowBatteryCase &c = GetParam();
    start("keypad");
    term.ctl("time freeze");
    drawlog_begin();
    // Beeps are compared as a difference from this count, so earlier ones do not matter.
    int b0 = beeps();
    auto f = std::async(std::launch::async, [] { return vPedShowLowBatteryShutdown(); });
    bool acted = false;
    // The condition doubles as the outside world: between clock steps it plugs in the adapter or
    // presses the key once, then reports whether the countdown has ended.
    EXPECT_TRUE(step_until([&] {
        // The test is "at least" and not "equal", because more than one beep may pass between two
        // looks; acted keeps the action from being repeated.
        if (!acted && c.adapter_at_beep && beeps() - b0 >= c.adapter_at_beep) {
            std::filesystem::create_directories(term.path("/sys/class/power_supply/adapter"));
            std::ofstream(term.path("/sys/class/power_supply/adapter/online")) << "1\n";
            acted = true;
        }
        // A beep alone does not prove that its screen is drawn, so ENTER also waits for the
        // matching "Low battery!" text.
        if (!acted && c.enter_at_beep && beeps() - b0 >= c.enter_at_beep && wait_drawn("Low battery!", c.enter_at_beep, 500)) {
            press(PED_KEY_ENTER);
            acted = true;
        }
        return done(f);
    }));
    ASSERT_TRUE(finish(f, 0));
    EXPECT_EQ(f.get(), c.result);
    int screens = 0;
    // Adds up the draws of "10 secs" down to "0 secs". A full run gives 11, since both ends are
    // shown.
    for (int n = 10; n >= 0; --n) screens += drawn(std::to_string(n) + " secs");
    EXPECT_EQ(screens, c.screens);
    EXPECT_EQ(drawn("Low battery!"), c.screens);
    EXPECT_EQ(beeps() - b0, c.screens);
    EXPECT_EQ(last("Shutting down in").fg, kRed);
    // Only a full run reaches zero. The text must match as a whole, as "10 secs" is drawn in every
    // case and may not count as "0 secs".
    EXPECT_EQ(drawn("0 secs"), c.screens == 11 ? 1 : 0);
    // The log line belongs to result 0, whether the countdown ran out or ENTER cut it short; with
    // the adapter back it must be missing.
    EXPECT_EQ(ped_log().find("INFO: system is shutting down ...") != std::string::npos, c.result == 0);
}

// On battery the screens run from 10 to 0, which makes 11. An adapter seen after the fourth beep
// stops at 10, 9, 8, 7 with -1. ENTER on the first screen skips the remaining seconds and still
// answers 0.
INSTANTIATE_TEST_SUITE_P(Prompts, LowBattery,
                         ::testing::Values(LowBatteryCase{"OnBattery", 0, 0, 0, 11},
                                           LowBatteryCase{"AdapterAfter3s", 4, 0, -1, 4},
                                           LowBatteryCase{"EnterInTheFirstSecond", 0, 1, 0, 1}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Prompts, LowBatteryInItalianAndRebootQuestionInChinese) {
    // The two settings disagree on purpose: the countdown must follow shutdown.lng, the reboot
    // question persist.sys.language.
    start("keypad", {"persist.sys.shutdown.lng ita", "persist.sys.language chs"});
    term.ctl("time freeze");
    drawlog_begin();
    auto f = std::async(std::launch::async, [] { return vPedShowLowBatteryShutdown(); });
    EXPECT_TRUE(step_until([&] { return done(f); }));
    ASSERT_TRUE(finish(f, 0));
    EXPECT_EQ(f.get(), 0);
    EXPECT_EQ(drawn("Batteria scarica!"), 11);
    EXPECT_EQ(drawn("Spegnimento in"), 11);
    // Nothing steps the clock from here on, so it has to run by itself again before the question
    // is asked.
    term.ctl("time real");
    auto g = std::async(std::launch::async, [] { return iPedConfirmReboot(); });
    EXPECT_TRUE(wait_drawn("重启?"));
    press(PED_KEY_ENTER);
    ASSERT_TRUE(finish(g, 5000));
    EXPECT_EQ(g.get(), 0);
}

TEST_F(Prompts, SecureRebootCountsDownOnItsRow) {
    struct Case {
        const char *lng;
        const char *first, *count_fmt;
        // The distance tells which row counts. English counts on the second row, 60 - 24 = 36, and
        // Italian on the third, 96 - 24 = 72.
        int count_row_minus_first;  // small screen: rows 24, 60, 96, 132
        const char *other;
    } cases[] = {{"enu", "System reboots in", "%d seconds for", 36, "check."},
                 {"ita", "Riavvio PCI", "%d secondi", 72, "pianificato tra"}};
    start("keypad");
    for (const Case &c : cases) {
        term.ctl(std::string("prop set persist.sys.shutdown.lng ") + c.lng);
        term.ctl("time freeze");
        drawlog_begin();
        auto f = std::async(std::launch::async, [] { return vPedShowSecureReboot(5); });
        EXPECT_TRUE(step_until([&] { return done(f); }));
        ASSERT_TRUE(finish(f, 0));
        EXPECT_EQ(f.get(), 0);
        DrawnText first = last(c.first);
        EXPECT_EQ(first.fg, kRed);
        // The fixed text is drawn once for the whole countdown, while the count is drawn anew for
        // each of 5 to 0.
        EXPECT_EQ(drawn(c.other), 1);
        for (int n = 5; n >= 0; --n) {
            char text[32];
            snprintf(text, sizeof text, c.count_fmt, n);
            DrawnText t = last(text);
            EXPECT_EQ(t.text, text);
            EXPECT_EQ(t.fg, kRed) << text;
            EXPECT_EQ(t.y - first.y, c.count_row_minus_first) << text;
        }
        EXPECT_NE(ped_log().find("INFO: system will secure reboot..."), std::string::npos);
        term.ctl("time real");
    }
}

// ---- screen saver ----------------------------------------------------------------------------

void start_saver_thread() {
    // One saver thread serves all tests of the process. It is detached and never joined, and its
    // synchronisation is set up before it is created.
    static std::once_flag once;
    std::call_once(once, [] {
        s_ScreenSaverSyncInit();
        pthread_t t;
        pthread_create(&t, nullptr, s_PedScreenSaver, nullptr);
        pthread_detach(t);
    });
}

class Saver : public Prompts {
  protected:
    void SetUp() override {
        Prompts::SetUp();
        start_saver_thread();
    }
    void TearDown() override {
        // The saver is switched off before the base fixture is torn down, since its thread lives
        // on and would otherwise keep drawing.
        vPedScreenSaverEnable(0);
        Prompts::TearDown();
    }
    // The index must be 0 to 5, as nothing checks it; computed indexes are taken modulo 6 by the
    // caller.
    static uint32_t rgb(int colour) {
        static const uint32_t kColours[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFF00, 0x8A2BE2};
        return kColours[colour];
    }
};

TEST_F(Saver, ColourBarsMoveOneStepEveryFiveSeconds) {
    start("keypad");
    term.ctl("time freeze");
    vPedScreenSaverEnable(1);
    EXPECT_TRUE(wait_pixel(2, 2, rgb(0)));
    for (unsigned k : {0u, 1u}) {
        if (k == 1) {
            unsigned frames = PedScreenSaverFrames();
            step_ms(4900);
            // The saver runs on another thread, so a real pause gives it the chance to draw too
            // early before the counter is checked.
            usleep(100000);
            EXPECT_EQ(PedScreenSaverFrames(), frames) << "not before 5 s";
            step_ms(100);
            // Polls for up to about a second, because the new frame appears some time after the
            // clock step and not within it.
            for (int i = 0; i < 100 && PedScreenSaverFrames() == frames; ++i) usleep(10000);
            ASSERT_GT(PedScreenSaverFrames(), frames) << "the next frame at 5 s";
            EXPECT_TRUE(wait_pixel(2, 2, rgb(1)));
        }
        // Columns 0..4 are 53 wide, column 5 takes the remaining 55; rows 40 high.
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 6; ++c) {
                // The colour index grows by one with each column, row and frame. Column 2, row 3
                // of frame 1 gives (2 + 3 + 1) % 6 = 0, red at pixel (107, 121).
                EXPECT_EQ(pixel(c * 53 + 1, r * 40 + 1), rgb((c + r + k) % 6)) << c << "," << r << " frame " << k;
            }
            // Column 5 starts at 5 * 53 = 265, so 264 is the last pixel of column 4, and 319 is
            // the last of the screen.
            EXPECT_EQ(pixel(264, r * 40 + 20), rgb((4 + r + k) % 6));
            EXPECT_EQ(pixel(265, r * 40 + 20), rgb((5 + r + k) % 6));
            EXPECT_EQ(pixel(319, r * 40 + 20), rgb((5 + r + k) % 6));
        }
    }
    vPedScreenSaverEnable(0);
    EXPECT_EQ(PedScrOpenCount(), 0) << "disabling returns after the saver closed its screen";
    EXPECT_EQ(PedScreenSaverDrawing(), 0);
    EXPECT_NE(ped_log().find("INFO: wait to restart screensaver "), std::string::npos);
}

TEST_F(Saver, DisablingWhileDrawingFreesTheScreenForTheNextOpen) {
    start("keypad");
    vPedScreenSaverEnable(1);
    EXPECT_TRUE(wait_pixel(2, 2, rgb(0)));
    // Makes sure the switch-off below really meets a saver that is drawing, otherwise the test
    // would prove nothing.
    ASSERT_EQ(PedScreenSaverDrawing(), 1);
    vPedScreenSaverEnable(0);
    EXPECT_EQ(PedScrOpenCount(), 0);
    // Another thread takes the screen mutex and opens at once.
    auto f = std::async(std::launch::async, [] {
        // The order is mutex first, then screen. If the saver still held the mutex this would
        // block and the wait below would fail.
        PedScrLock();
        int r = ScrOpen();
        ScrClose();
        PedScrUnlock();
        return r;
    });
    ASSERT_TRUE(finish(f, 2000));
    EXPECT_EQ(f.get(), 0);
}

TEST_F(Saver, DisablingWhileAPinScreenHoldsTheMutexReturnsAtOnce) {
    start("keypad");
    PedScrLock();  // as PIN entry does while its screen is open
    vPedScreenSaverEnable(1);
    usleep(100000);
    EXPECT_EQ(PedScreenSaverDrawing(), 0) << "the saver waits for the screen";
    // Disabling runs on another thread so that this one, which holds the mutex, can still release
    // it if the call blocks.
    auto f = std::async(std::launch::async, [] { return vPedScreenSaverEnable(0); });
    // The outcome is noted before the mutex is released. A call that was stuck can then finish,
    // and the test reports a failure instead of hanging.
    bool returned = done(f, 1000);
    PedScrUnlock();
    ASSERT_TRUE(returned || done(f, 5000));
    EXPECT_TRUE(returned) << "disabling waited for the PIN screen";
    // With the screen free again, an unchanged frame count shows that the withdrawn request is not
    // carried out late.
    unsigned frames = PedScreenSaverFrames();
    usleep(200000);
    EXPECT_EQ(PedScreenSaverFrames(), frames) << "the saver went back to waiting";
    EXPECT_EQ(PedScreenSaverDrawing(), 0);
}

TEST_F(Saver, RandomSwitchesFromThreeThreadsEndWithoutDeadlock) {
    start("keypad");
    std::atomic<int> calls{0};
    auto worker = [&calls](unsigned seed) {
        // Fixed seeds make each thread's sequence of switches and pauses repeatable, although the
        // interleaving of the threads still varies.
        std::mt19937 rng(seed);
        for (int i = 0; i < 333; ++i) {
            vPedScreenSaverEnable(static_cast<int>(rng() & 1));
            calls++;
            // About one call in eight is followed by a pause below 2 ms, which mixes rapid
            // switching with moments in which the saver can get going.
            if (rng() % 8 == 0) usleep(rng() % 2000);
        }
    };
    std::vector<std::future<void>> fs;
    for (unsigned s : {1u, 2u, 3u}) fs.push_back(std::async(std::launch::async, worker, s));
    for (auto &f : fs) ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
    // Three workers with 333 calls each.
    EXPECT_EQ(calls.load(), 999);
    // The last random switch may have been on or off, so a final switch-off gives a known state to
    // check.
    vPedScreenSaverEnable(0);
    EXPECT_EQ(PedScreenSaverDrawing(), 0);
    EXPECT_EQ(PedScrOpenCount(), 0);
}

}  // namespace
}  // namespace pintest
