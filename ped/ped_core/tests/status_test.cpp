// The self-test, state, tamper and sensor screens, the wait between PIN entries and the firmware
// version text, on the keypad terminal (320 x 240), W225 (480 x 800) and without a PED LCD.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "ped_core/ped_firmver.h"
#include "ped_core/ped_neighbours.h"
#include "ped_core/ped_status.h"
#include "screens_fixture.h"
#include "tamper_recorder.h"

namespace pintest {
namespace {

// Each test starts from a clean slate. The alarm recorder and the sensor-information state belong
// to the process, not to the fixture object, so what an earlier test left would otherwise count in
// the next one.
class Status : public Screens {
  protected:
    void SetUp() override {
        Screens::SetUp();
        standin_ped9::clear_alarms();
        // A later test expects PedSensorInfoShown() to be exactly 1 after one sensor screen, which
        // holds only if the count is dropped here.
        PedSensorInfoForget();
    }
    // The indexes of the tamper register log's records (the last 8 hex digits of each line).
    std::vector<std::string> reg_log_indexes() {
        // A log that does not exist leaves the stream failed, so the loop ends at once and the
        // list is empty.
        std::ifstream in(term.path(PED_TAMPER_REG_LOG_FILE));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            // Short lines give no entry. The length check also keeps size() - 8 from wrapping
            // round on an empty line.
            if (line.size() >= 16) out.push_back(line.substr(line.size() - 8));
        }
        return out;
    }
    std::vector<std::string> brightness_calls() {
        std::vector<std::string> out;
        // A log entry has the form "name(arguments) = result". The cut after the first ')' drops
        // the result, so the tests compare only the brightness asked for.
        for (auto &c : term.call_sequence("OsScrBrightness")) out.push_back(c.substr(0, c.find(')') + 1));
        return out;
    }
};

// ---- self-test -----------------------------------------------------------------------------

TEST_F(Status, SelfTestResultsAndTheBrightnessRestored) {
    // -99 and -3845 have texts of their own; -7 stands for a failure without one and gets the
    // general "Failed".
    struct Case {
        int result;
        const char *text;
    } cases[] = {{0, "Succeeded"}, {-99, "Random Test Failed"}, {-3845, "TRK Not Exist"}, {-7, "Failed"}};
    // The brightness set here differs from the 6 of the screen itself, so the restore can be told
    // from the raise.
    start("keypad", {"persist.sys.lcd.brightness 8"});
    // With the clock frozen the display time passes only when the test steps it, so a slow machine
    // can't make the screen close early.
    term.ctl("time freeze");
    for (const Case &c : cases) {
        drawlog_begin();
        calls_clear();
        // The self-test pair works on a screen that is already open. Its Off call gives that
        // screen up, as the open count of 0 at the end of the case shows.
        ScrOpen();
        vPedDisplaySelfTestOn();
        // The Off call blocks for its display time, so it runs on a second thread while this one
        // steps the clock. Capturing c by reference is allowed because the future of std::async
        // waits for its task before the loop goes on to the next case.
        auto f = std::async(std::launch::async, [&c] { vPedDisplaySelfTestOff(c.result); });
        EXPECT_TRUE(wait_drawn(c.text)) << c.text;
        EXPECT_FALSE(done(f, 50)) << "300 ms on screen";
        EXPECT_TRUE(step_until([&] { return done(f); }, 60));
        ASSERT_TRUE(finish(f, 0));
        // Both texts at row height/2 - 24.
        EXPECT_EQ(last(c.text).y - last("SELF-TEST").y, 0) << c.text;
        // Exactly two calls in this order: 6 while the screen shows, then the 8 of the property. A
        // second raise or a missing restore changes the list.
        EXPECT_EQ(brightness_calls(), (std::vector<std::string>{"OsScrBrightness(6)", "OsScrBrightness(8)"}));
        EXPECT_EQ(PedScrOpenCount(), 0);
    }
    std::string l = ped_log();
    EXPECT_NE(l.find("INFO: Welcome to vPedDisplaySelfTestOn"), std::string::npos);
    EXPECT_NE(l.find("INFO: Welcome to vPedDisplaySelfTestOff"), std::string::npos);
}

TEST_F(Status, SelfTestGoldensOnBothModels) {
    for (std::string profile : {"keypad", "W225"}) {
        start(profile);
        term.ctl("time freeze");
        drawlog_begin();
        ScrOpen();
        vPedDisplaySelfTestOn();
        auto f = std::async(std::launch::async, [] { vPedDisplaySelfTestOff(0); });
        EXPECT_TRUE(wait_drawn("Succeeded"));
        // The picture is compared before the clock is stepped, while the result is still on
        // screen. Each profile has its own reference, such as selftest_ok_W225.
        expect_screen("selftest_ok_" + profile);
        EXPECT_TRUE(step_until([&] { return done(f); }, 60));
        ASSERT_TRUE(finish(f, 0));
        // The two profiles differ in screen size, so the screen state kept in the process must go
        // before the next start().
        PedScrForget();
        term.ctl("time real");
    }
}

// The two screens that never return, in a harness process of their own.
class NeverReturns : public Status {
  protected:
    // A call that never returns can't be ended inside the test process: its thread can't be
    // killed, and the future would wait for it without end. A separate process can be killed.
    pid_t harness(const std::string &script) {
        std::string path = term.path("/sim/harness.txt");
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before the harness reads it.
        std::ofstream(path) << script;
        return term.spawn({simtest::bin("ped-screen-harness"), path});
    }
};

TEST_F(NeverReturns, SmTestFailedAndFormatErrorStayAMinute) {
    struct Case {
        // The ScrInit after the tested command is reached only if that command returns, so the
        // script would then run to its end and the process would exit.
        const char *script, *line;
    } cases[] = {{"ScrInit\nSelfTestOff -100\nScrInit\n", "ScrPrint: SM Test Failed"},
                 {"ScrInit\nFormatError\nScrInit\n", "ScrPrint: PED Format Error"}};
    simtest::applyPedProfile(term, "keypad-nolcd");
    term.ctl("time freeze");
    for (const Case &c : cases) {
        pid_t pid = harness(c.script);
        // Polls for up to 300 x 10 ms, 3 s of real time. The frozen clock does not affect usleep
        // here, and the minute must not start before the text is out.
        for (int i = 0; i < 300 && ped_log().find(c.line) == std::string::npos; ++i) usleep(10000);
        ASSERT_NE(ped_log().find(c.line), std::string::npos);
        // Sixty steps of one second make up the minute; the real pause after them gives the
        // process time to act on the last step.
        for (int s = 0; s < 60; ++s) term.ctl("time step 1s");
        usleep(100000);
        // -1 means that the process has not ended within the wait.
        EXPECT_EQ(term.wait(pid, 200), -1) << c.line << ": the screen returned";
        // The process is killed and then reaped, so none is left when the next case starts. The
        // log still holds the old text, which does no harm as the two cases wait for different
        // lines.
        kill(pid, SIGKILL);
        term.wait(pid);
    }
    EXPECT_NE(ped_log().find("INFO: Welcome to vPedFormatErrorInfoThenInfiniteLoop"), std::string::npos);
    term.ctl("time real");
}

TEST_F(Status, FormatScreens) {
    start("keypad", {"persist.sys.lcd.brightness 3"});
    drawlog_begin();
    calls_clear();
    vPedDisplayFormatOn();
    // Unlike the self-test pair, the format call opens the screen itself, and its Off call closes
    // it.
    EXPECT_EQ(PedScrOpenCount(), 1);
    EXPECT_TRUE(wait_drawn("PED Formatting"));
    vPedDisplayFormatOff();
    EXPECT_EQ(PedScrOpenCount(), 0);
    // The second value is the 3 set at the start, so the restore takes the property and not a
    // fixed level.
    EXPECT_EQ(brightness_calls(), (std::vector<std::string>{"OsScrBrightness(6)", "OsScrBrightness(3)"}));
    std::string l = ped_log();
    EXPECT_NE(l.find("INFO: Welcome to vPedDisplayFormatOn"), std::string::npos);
    EXPECT_NE(l.find("INFO: Welcome to vPedDisplayFormatOff"), std::string::npos);
}

TEST_F(NeverReturns, ReleaseBuildAtLevel3RebootsOnEachEnter) {
    std::filesystem::create_directories(term.path("/startup"));
    // These two files give the firmware text "B.77 R" and must be in place before the harness
    // starts. Together with the debug level of 3 they lead to the "release env, security_level=3"
    // line awaited below.
    std::ofstream(term.path("/startup/sys_version")) << "B\nx\nVersion: R\n";
    std::ofstream(term.path("/startup/svn_version")) << "r. 77\n";
    simtest::applyPedProfile(term, "keypad");
    ftktest::install_fonts(term);
    term.ctl("prop set ro.fac.drovak_debug_level 3");
    // The power manager refuses every reboot (status 16).
    pid_t pm = term.spawn({simtest::bin("sim-binder-svc"), "--pm", "--reply", "1=16"});
    std::string ready = term.root() + "/sim/binder/svc." + std::to_string(pm) + ".ready";
    // The service makes its ready file when it can answer. Without this wait, of at most 5 s, the
    // first reboot request could come too early and fail with another result.
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) usleep(10000);
    pid_t pid = harness("ScrInit\nScrOpen\nSelfTestOff 0\nScrInit\n");
    // Either text ends the wait, so a screen that takes the other path fails at the assertion
    // below instead of using up the full 5 s.
    for (int i = 0; i < 500 && ped_log().find("Excep Error") == std::string::npos &&
                    ped_log().find("iSystemStateCheck") == std::string::npos;
         ++i)
        usleep(10000);
    ASSERT_NE(ped_log().find("INFO: iSystemStateCheck release env, security_level=3"), std::string::npos);
    // The log line comes before the key wait, so the process gets 300 ms to reach it before the
    // first key is pressed.
    usleep(300000);
    // The second round shows that a refused reboot leaves the screen waiting: n presses of ENTER
    // must give n requests, each ending in -1005.
    for (int n = 1; n <= 2; ++n) {
        press(PED_KEY_ENTER);
        for (int i = 0; i < 300 && (int)term.calls("OsReboot").size() < n; ++i) usleep(10000);
        EXPECT_EQ(term.call_sequence("OsReboot"), std::vector<std::string>(n, "OsReboot() = -1005"));
    }
    press(digit_key(1));
    usleep(200000);
    EXPECT_EQ(term.calls("OsReboot").size(), 2u) << "only ENTER restarts";
    EXPECT_EQ(term.wait(pid, 100), -1);
    kill(pid, SIGKILL);
    term.wait(pid);
    // The service goes last, since the harness may call it for as long as it lives.
    kill(pm, SIGKILL);
    term.wait(pm);
}

// ---- state and tamper screens --------------------------------------------------------------------

TEST_F(Status, StateScreens) {
    // The order of the rows matters: the property stays set from one case to the next, so the
    // unset case has to come first. The value "10" shows that the whole value counts and not just
    // its first digit.
    struct Case {
        int state;
        const char *tip;
        const char *text;
    } cases[] = {{3, "", "PED TAMPERED"},  // unset
                 {1, "0", "PED BLANK"},        {2, "0", "PED NORMAL"},        {3, "0", "PED TAMPERED"},
                 {3, "1", "Out Of Service"},   {3, "10", "PED TAMPERED"}};
    start("keypad");
    term.ctl("time freeze");
    for (const Case &c : cases) {
        if (*c.tip) term.ctl(std::string("prop set persist.sys.ped.tamper.tiptype ") + c.tip);
        drawlog_begin();
        auto f = std::async(std::launch::async, [&c] { vPedShowStateTip(c.state); });
        EXPECT_TRUE(wait_drawn(c.text)) << c.state << "/" << c.tip;
        // 900 ms of the second have passed, so the call must still be blocked; the steps after
        // that take it over the limit.
        step_ms(900);
        EXPECT_FALSE(done(f, 50)) << "a second on screen";
        EXPECT_TRUE(step_until([&] { return done(f); }, 60));
        ASSERT_TRUE(finish(f, 0));
        // Just one text may be drawn. A state text followed by a second message would fail here.
        EXPECT_EQ(words(), std::vector<std::string>{c.text});
    }
}

TEST_F(Status, TamperInformationWithoutSerialClosesAfterTwoSeconds) {
    start("keypad");
    term.ctl("time freeze");
    drawlog_begin();
    auto f = std::async(std::launch::async, [] { return iShowTamperInfo(); });
    EXPECT_TRUE(wait_drawn("SN : N/A"));
    // The screen must still be up after 2400 ms and then close by itself, with no key pressed.
    step_ms(2400);
    EXPECT_FALSE(done(f, 50));
    EXPECT_TRUE(step_until([&] { return done(f); }, 60));
    ASSERT_TRUE(finish(f, 0));
    EXPECT_EQ(f.get(), 0);
    EXPECT_EQ(words(), (std::vector<std::string>{"PED TAMPERED!", "ALL KEYS WERE CLEARED", "SN : N/A"}));
    // Landscape: title 24, message 60, serial 132.
    EXPECT_EQ(last("ALL KEYS WERE CLEARED").y - last("PED TAMPERED!").y, 36);
    EXPECT_EQ(last("SN : N/A").y - last("PED TAMPERED!").y, 108);
    // One alarm trigger is recorded for one screen, with the state -1.
    EXPECT_EQ(standin_ped9::trigger_states(), std::vector<int>{-1});
    EXPECT_NE(ped_log().find("INFO: Welcome to iShowTamperInfo"), std::string::npos);
    EXPECT_NE(ped_log().find("INFO: vAttackAction ro.fac.security_mode value="), std::string::npos);
}

TEST_F(Status, TamperInformationOnThePortraitScreen) {
    start("W225");
    term.ctl("time freeze");
    drawlog_begin();
    auto f = std::async(std::launch::async, [] { return iShowTamperInfo(); });
    EXPECT_TRUE(wait_drawn("SN : N/A"));
    // Portrait: the serial at row 270, the title at 36.
    EXPECT_EQ(last("SN : N/A").y - last("PED TAMPERED!").y, 234);
    expect_screen("tamper_info_large");
    EXPECT_TRUE(step_until([&] { return done(f); }, 60));
    ASSERT_TRUE(finish(f, 0));
}

TEST_F(Status, TamperInformationWithSerialWaitsForAKey) {
    // The serial number alone changes the ending: without it the screen times out, with it a key
    // is needed.
    start("keypad", {"ro.fac.sn 12345678"});
    term.ctl("time freeze");
    drawlog_begin();
    auto f = std::async(std::launch::async, [] { return iShowTamperInfo(); });
    EXPECT_TRUE(wait_drawn("SN : 12345678"));
    // Twice the time of the case without a serial number passes, and the screen has to stay.
    step_ms(5000);
    EXPECT_FALSE(done(f, 50)) << "waits for a key";
    press(PED_KEY_CANCEL);
    ASSERT_TRUE(finish(f, 5000));
}

TEST_F(Status, SensorScreenAndItsDetailsOneKeyEach) {
    start("keypad");
    std::filesystem::create_directories(term.path("/data/tmp"));
    drawlog_begin();
    // 0x300 has bits 8 and 9 set. These are table entries 9 and 10, N0 and P0, and they are shown
    // in that order, lowest bit first.
    auto f = std::async(std::launch::async, [] { return iShowSensorInfo(0x300); });
    EXPECT_TRUE(wait_drawn("Press ENTER for details"));
    EXPECT_EQ(last("BBL REG: 00000300").y - last("PED TAMPERED!").y, 72);  // landscape: row 96
    // The prompt stands 60 rows above the bottom of the 240-row screen, at 180. The title is at
    // 24, which leaves 156 between them.
    EXPECT_EQ(last("Press ENTER for details").y - last("PED TAMPERED!").y, 240 - 60 - 24);
    expect_screen("sensor_info_small");
    press(PED_KEY_ENTER);
    EXPECT_TRUE(wait_drawn("Switch N0 detection"));
    EXPECT_FALSE(done(f, 100));
    EXPECT_EQ(drawn("Switch P0 detection"), 0) << "one key per detail";
    // Only the first prompt asks for ENTER. Inside the details another key moves on as well, here
    // a digit and then CANCEL.
    press(digit_key(7));
    EXPECT_TRUE(wait_drawn("Switch P0 detection"));
    EXPECT_FALSE(done(f, 100));
    press(PED_KEY_CANCEL);
    ASSERT_TRUE(finish(f, 5000));
    EXPECT_EQ(f.get(), 0);
    EXPECT_EQ(last("Switch N0 detection").y - last("PED TAMPERED!").y, 36) << "on the message row";
    // One prompt for each of the two bits; a prompt after the summary or a third detail would
    // raise the count.
    EXPECT_EQ(drawn("Press any key to continue."), 2);
    // The first record, FF, belongs to no table entry. The two after it are the entry numbers 9
    // and 10 in hex, in the order shown.
    EXPECT_EQ(reg_log_indexes(), (std::vector<std::string>{"000000FF", "00000009", "0000000A"}));
    EXPECT_NE(ped_log().find("INFO: SensorInfo Switch N0 detection"), std::string::npos);
    EXPECT_EQ(PedSensorInfoShown(), 1);
}

TEST_F(Status, SensorScreenWithoutEnterShowsNoDetails) {
    start("keypad");
    for (uint32_t status : {0x300u, 0u}) {
        drawlog_begin();
        auto f = std::async(std::launch::async, [status] { return iShowSensorInfo(status); });
        EXPECT_TRUE(wait_drawn("Press ENTER for details"));
        press(status ? digit_key(1) : PED_KEY_ENTER);  // key 2: no details; status 0: nothing to detail
        // A single key has to end the call. Had ENTER opened a detail for status 0, the call would
        // still be waiting for a second key and finish() would fail.
        ASSERT_TRUE(finish(f, 5000));
        EXPECT_EQ(drawn("Press any key to continue."), 0) << status;
    }
}

// Tip type 1 uses smaller fonts than type 0 on the same model: 14 against 24 on the keypad
// terminal and 28 against 36 on W225.
TEST_F(Status, TamperFontSizes) {
    struct Case {
        const char *profile, *tip;
        int size;
    } cases[] = {{"keypad", "1", 14}, {"W225", "1", 28}, {"R34", "1", 24},
                 {"keypad", "0", 24}, {"W225", "0", 36}};
    for (const Case &c : cases) {
        start(c.profile, {std::string("persist.sys.ped.tamper.tiptype ") + c.tip});
        PedSetRuntimeState(PED_STATE_TAMPERED);  // as the tamper response does first: fonts kept
        ScrOpen();
        int before = PedScrFontSize();
        // The setter returns the size it replaced, and the caller has to keep that value to pass
        // it to s_RestoreFontSize() later.
        int previous = s_SetTamperFontSize();
        EXPECT_EQ(previous, before);
        EXPECT_EQ(PedScrFontSize(), c.size) << c.profile << " tip " << c.tip;
        if (std::string(c.tip) == "1" && std::string(c.profile) == "keypad") {  // keys end its wait
            drawlog_begin();
            auto f = std::async(std::launch::async, [] { return iShowSensorInfo(0x300); });
            EXPECT_TRUE(wait_drawn("Code: 00000300"));
            DrawnText t = last("Sorry for the inconvenience");
            EXPECT_EQ(t.size, c.size);
            EXPECT_EQ(last("this device is not in service").size, c.size);
            expect_screen("sensor_tip1_small");
            press(digit_key(1));
            ASSERT_TRUE(finish(f, 5000));
        }
        // The size is put back and checked while the screen is still open, before the close and
        // the reset.
        s_RestoreFontSize(previous);
        EXPECT_EQ(PedScrFontSize(), before);
        ScrClose();
        PedScrForget();
        // The tampered state was set by hand above and would otherwise still hold when the next
        // profile starts.
        PedRuntimeStateReset();
    }
}

TEST_F(Status, SensorAlarmsWithoutPedLcd) {
    // The alarm follows the status bit: bit 8 blinks 9, bit 17 blinks 8 and bit 18 beeps 1. Bits
    // 11 and 28 together give blink 2 and beep 4, so one status can raise both kinds. Bit 0 raises
    // none.
    struct Case {
        uint32_t status;
        std::vector<int> blinks, beeps;
    } cases[] = {{0x100, {9}, {}}, {0x40000, {}, {1}}, {0x800 | 0x10000000, {2}, {4}}, {0x20000, {8}, {}}, {0x1, {}, {}}};
    start("keypad-nolcd", {"ro.fac.security_mode 1"});
    term.ctl("time freeze");
    for (const Case &c : cases) {
        // The recorder adds to its lists, so the alarms of the case before must go first.
        standin_ped9::clear_alarms();
        auto f = std::async(std::launch::async, [&c] { return iShowSensorInfo(c.status); });
        // This stops 200 ms short of the pause, so an alarm raised too early is caught.
        step_ms(2800);
        EXPECT_TRUE(standin_ped9::blinks().empty() && standin_ped9::beeps().empty()) << "3 s pause first";
        EXPECT_TRUE(step_until([&] { return done(f); }, 100));
        ASSERT_TRUE(finish(f, 0));
        EXPECT_EQ(standin_ped9::blinks(), c.blinks) << std::hex << c.status;
        EXPECT_EQ(standin_ped9::beeps(), c.beeps) << std::hex << c.status;
    }
    std::string l = ped_log();
    // Without a PED LCD the screen texts go to the log as ScrPrint lines, and there the test finds
    // them.
    EXPECT_NE(l.find("ScrPrint: BBL REG: 00000100"), std::string::npos);
    EXPECT_NE(l.find("ScrPrint: Switch N0 detection"), std::string::npos);
    EXPECT_NE(l.find("ScrPrint: Switch N8-P8  detection"), std::string::npos) << "entry 18, with its two blanks";
}

// Entries 1 to 20 map to the bit below their own number, such as entry 18 to bit 17. Entry 22
// breaks the rule with bit 28, so a bit can't be worked out from the index. Entry 0 has no bit,
// and a null name marks the end at 23.
TEST(TamperSensorTable, OrderAndBits) {
    EXPECT_EQ(PedTamperSensorBit(0), -1);
    EXPECT_STREQ(PedTamperSensorName(0), "No tamper sensor");
    EXPECT_EQ(PedTamperSensorBit(9), 8);
    EXPECT_EQ(PedTamperSensorBit(18), 17);
    EXPECT_STREQ(PedTamperSensorName(18), "Switch N8-P8  detection");
    EXPECT_EQ(PedTamperSensorBit(22), 28);
    EXPECT_EQ(PedTamperSensorName(23), nullptr);
    for (int i = 1; i < 21; ++i) EXPECT_EQ(PedTamperSensorBit(i), i - 1);
}

// ---- the wait between PIN entries -------------------------------------------------------------

TEST_F(Status, WaitIntervalCountsDownOrIsCancelled) {
    // last_count is the lowest number drawn. A cancel at 2 s comes after 5, 4 and 3 have been
    // shown, so it is 3; with retain set the same key is ignored and the count runs down to 1.
    struct Case {
        const char *name;
        bool retain;
        int cancel_at_ms;  // 0: no key
        int result, last_count;
    } cases[] = {{"no key", false, 0, 0, 1}, {"cancel at 2 s", false, 2000, -3807, 3},
                 {"retained", true, 2000, 0, 1}};
    start("keypad");
    term.ctl("time freeze");
    for (const Case &c : cases) {
        term.ctl(std::string("prop set persist.sys.ped.pinwait.retain ") + (c.retain ? "1" : "0"));
        drawlog_begin();
        auto f = std::async(std::launch::async, [] { return iPedWaitInterval(5); });
        EXPECT_TRUE(step_until([&] { return drawn("5 s") == 1; }, 5)) << c.name;
        if (c.cancel_at_ms) {
            // The key must fall while "3 s" shows, so the test waits for that text and not for a
            // time. 2000 / 100 + 2 allows 22 tries, two more than needed at 100 ms each.
            EXPECT_TRUE(step_until([&] { return drawn("3 s") == 1; }, c.cancel_at_ms / 100 + 2)) << c.name;
            press(PED_KEY_CANCEL);
            // Real time for the key to arrive before the frozen clock moves on; otherwise "2 s"
            // could be drawn first.
            usleep(100000);
        }
        EXPECT_TRUE(step_until([&] { return done(f); }, 80));
        ASSERT_TRUE(finish(f, 0));
        EXPECT_EQ(f.get(), c.result) << c.name;
        for (int n = 5; n >= 1; --n) {
            std::string t = std::to_string(n) + " s";
            // For the cancelled case n = 3 must be drawn once and n = 2 not at all. A count of
            // exactly one also catches a number that is drawn twice.
            EXPECT_EQ(drawn(t), n >= c.last_count ? 1 : 0) << c.name << " " << t;
            // Row height/2 against "Waiting" at height/3: 120 - 80.
            if (n >= c.last_count) {
                EXPECT_EQ(last(t).y - last("Waiting").y, 40) << c.name;
            }
        }
        EXPECT_EQ(PedScrOpenCount(), 0);
    }
}

TEST_F(Status, WaitIntervalCancelTouchedInTheCorner) {
    start("RK71");
    term.ctl("time freeze");
    drawlog_begin();
    auto f = std::async(std::launch::async, [] { return iPedWaitInterval(5); });
    EXPECT_TRUE(step_until([&] { return drawn("3 s") == 1; }, 30));
    // The CANCEL button of the bottom-left corner (40 x 40 on 320 x 240).
    std::string at = " 0 20 220";
    // Column 20 and row 220 are the middle of the button, which covers columns 0 to 39 and rows
    // 200 to 239.
    term.ctl("touch down" + at);
    usleep(30000);
    term.ctl("touch up" + at);
    EXPECT_TRUE(step_until([&] { return done(f); }, 60));
    ASSERT_TRUE(finish(f, 0));
    EXPECT_EQ(f.get(), -3807);
    EXPECT_EQ(drawn("2 s"), 0) << "ended at 3 s left";
    // No such line in the log means that the corner button was drawn without an error.
    EXPECT_EQ(ped_log().find("[iPedWaitInterval] draw_key_left_corner iRet"), std::string::npos);
}

TEST_F(Status, WaitIntervalWithoutPedLcdIsCancelledAtOnce) {
    start("keypad-nolcd");
    term.ctl("time freeze");
    // The call runs on this thread with the clock frozen, so a real wait would hang the test;
    // coming back at all shows that it did not wait.
    EXPECT_EQ(iPedWaitInterval(5), -3807);
    // An interval of zero is a success even here, where any cancel would give -3807.
    EXPECT_EQ(iPedWaitInterval(0), 0);
}

// ---- firmware version ------------------------------------------------------------------------

TEST_F(Status, FirmwareVersionTable) {
    // The text is the first line of the version file, a dot, the revision after "r. ", and what
    // follows "Version:" with its blank. So "B", "77" and " X" make "B.77 X". A missing or odd
    // revision becomes "unknown" and still succeeds, while a missing version file or Version: line
    // fails with -1.
    struct Case {
        const char *name;
        const char *sys;  // null: no file
        const char *svn;  // null: no file
        int result;
        const char *text;
    } cases[] = {
        {"suffix keeps its blank", "B\nx\nVersion: X\n", "r. 77\n", 0, "B.77 X"},
        {"no revision file", "B\nx\nVersion: X\n", nullptr, 0, "B.unknown X"},
        {"revision file without '. '", "B\nVersion: X\n", "r77\n", 0, "B.unknown X"},
        {"CR LF line ends", "B\r\nx\r\nVersion: R\r\n", "r. 77\r\n", 0, "B.77 R"},
        {"no version file", nullptr, "r. 77\n", -1, ""},
        {"no Version: line", "B\nx\n", "r. 77\n", -1, ""},
    };
    std::filesystem::create_directories(term.path("/startup"));
    for (const Case &c : cases) {
        // Both files are removed first, so a null entry really means no file; remove() accepts one
        // that is already gone.
        std::filesystem::remove(term.path("/startup/sys_version"));
        std::filesystem::remove(term.path("/startup/svn_version"));
        // Binary mode stores the CR LF of the fourth case as written.
        if (c.sys) std::ofstream(term.path("/startup/sys_version"), std::ios::binary) << c.sys;
        if (c.svn) std::ofstream(term.path("/startup/svn_version"), std::ios::binary) << c.svn;
        char buf[64];
        // The buffer is filled with 'Z' and has no terminator, so the comparison passes only if
        // the function ends the text itself, also when it fails and must leave an empty one.
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(iGetFirmVersion(buf, sizeof buf), c.result) << c.name;
        EXPECT_STREQ(buf, c.text) << c.name;
    }
    EXPECT_NE(ped_log().find("ERR: iGetFirmVersion fopen : "), std::string::npos);
    EXPECT_NE(ped_log().find("ERR: iGetSvnVersion fopen : "), std::string::npos);
}

}  // namespace
}  // namespace pintest
