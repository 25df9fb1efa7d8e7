// The shutdown and screen-saver socket of tessard, with socat as the system service daemon's
// stand-in ("simctl run --uid 0"), on the keypad terminal (320 x 240 PED LCD).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "ped_shutdown.h"
#include "simtest/ped_profile.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"

namespace {

using simtest::bin;

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

// Each test calls start() itself instead of SetUp() doing it, because a test may pass properties
// that must be set before the daemon is spawned.
class Shutdown : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t daemon_pid = -1;

    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so no test reaches start()
        // without root and socat.
        if (geteuid() != 0) GTEST_SKIP() << "simctl run --uid needs root";
        if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
        term.use_here();
    }

    void start(const std::vector<std::string> &props = {}) {
        ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
        ftktest::install_fonts(term);
        for (auto &p : props) term.ctl("prop set " + p);
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        // A formatted PED (an unformatted one starts with tamper responses).
        if (!std::filesystem::exists(term.path("/data/security/ped_config"))) simtest::provisionPed(term);
        daemon_pid = term.spawn({bin("tessard")});
        for (int i = 0; i < 500; ++i) {
            // The socket file alone does not prove that the daemon serves, so a real "wake" must
            // be answered too. That probe reads the clock once, and SleepAndWakeReadTheClock
            // includes it in its total.
            if (access(term.path(PED_SHUTDOWN_PATH).c_str(), F_OK) == 0 && say("wake").out == "yes")
                return;
            usleep(10000);
        }
        FAIL() << "tessard did not answer on the shutdown socket";
    }

    // One connection: the word on socat's standard input, the answer on its output.
    simtest::RunResult say(const std::string &word, int uid = 0, int timeout_ms = 30000) {
        // After its input ends, socat waits up to 60 s for the other direction. Its short default
        // would lose late answers, such as the one to "poweroff" after 3 s.
        return term.run({bin("simctl"), "run", "--uid", std::to_string(uid), "--", "socat", "-t", "60",
                         "-", "UNIX-CONNECT:" + term.path(PED_SHUTDOWN_PATH)},
                        {}, timeout_ms, word);
    }
    // say() blocks until the answer arrives, so a question that needs key presses is asked on
    // another thread. The returned future waits for that thread when destroyed, which keeps the
    // captured fixture valid.
    std::future<simtest::RunResult> say_async(const std::string &word) {
        return std::async(std::launch::async, [this, word] { return say(word); });
    }

    std::string log() {
        term.ctl("log flush");
        return slurp(term.path("/sim/log/main.log"));
    }
    // The count covers the whole log, not just new lines. To wait for a repeated line, pass the
    // present count plus one.
    bool wait_log(const std::string &needle, size_t times = 1, int ms = 10000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (count(log(), needle) >= times) return true;
            usleep(10000);
        }
        return false;
    }

    // The LCD's pixel (RGBA packed 0xRRGGBB).
    uint32_t pixel(int x, int y) {
        std::string png = term.path("/sim/shot.png");
        term.ctl("screen shot " + png + " lcd");
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        // The failure value lies above every 24-bit colour, so wait_pixel() takes it as "not yet"
        // and polls on.
        if (!ftktest::read_png(png, &w, &h, &rgba) || x >= w || y >= h) return 0xFFFFFFFFu;
        // Rows are stored one after another with 4 bytes a pixel: (45, 35) on a 320-pixel-wide
        // screen starts at byte (35 * 320 + 45) * 4 = 44980.
        const uint8_t *p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    bool wait_pixel(int x, int y, uint32_t rgb, int ms = 10000) {
        for (int i = 0; i < ms / 20; ++i) {
            if (pixel(x, y) == rgb) return true;
            usleep(20000);
        }
        return false;
    }

    size_t beeps() {
        size_t n = 0;
        // The total runs over all recorded writes, so a test that needs only new beeps takes a
        // baseline first.
        for (auto &c : term.calls("write"))
            if (c.find("buzzer_user_trigger,1") != std::string::npos) n++;
        return n;
    }
    // Steps the frozen clock 100 ms at a time until pred holds (bounded).
    template <class Pred>
    bool step_until(Pred pred, int max_steps = 2000) {
        // The default bound is 2000 steps of 100 ms, or 200 s of terminal time, well beyond the 60
        // s countdown. The short real sleep lets the daemon act on each step.
        for (int i = 0; i < max_steps; ++i) {
            if (pred()) return true;
            term.ctl("time step 100ms");
            usleep(3000);
        }
        // The last step may have made the condition true, so it is tested once more.
        return pred();
    }

    void press(int code) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
    }
};

TEST_F(Shutdown, ScreenSaverOffAndOnAnswerYesAndTheSaverDrawsAgain) {
    start();
    EXPECT_EQ(say("screensaver_on").out, "yes");
    // Frame 0: cell (0, 0) red, cell (1, 0) green.
    ASSERT_TRUE(wait_pixel(10, 10, 0xFF0000));
    EXPECT_EQ(pixel(60, 10), 0x00FF00u);
    EXPECT_EQ(say("screensaver_off").out, "yes");
    // Read once without polling: the screen must already be gone when "yes" arrives.
    EXPECT_NE(pixel(10, 10), 0xFF0000u) << "the saver closed its screen";
    // This baseline is taken after the saver went off, so an equal count at the end shows that
    // switching it on again logged no further wait.
    size_t waits = count(log(), "INFO: wait to restart screensaver ");
    EXPECT_EQ(say("screensaver_on").out, "yes");
    EXPECT_TRUE(wait_pixel(10, 10, 0xFF0000)) << "the saver draws again";
    EXPECT_EQ(count(log(), "INFO: wait to restart screensaver "), waits);
}

TEST_F(Shutdown, SleepAndWakeReadTheClock) {
    start();
    struct Case {
        const char *word;
        bool clock_fails;
        const char *answer;
    } cases[] = {{"sleep", false, "yes"}, {"wake", false, "yes"}, {"sleep", true, "no"}, {"wake", true, "no"}};
    for (const Case &c : cases) {
        if (c.clock_fails) term.ctl("rtc fail read");
        EXPECT_EQ(say(c.word).out, c.answer) << c.word << (c.clock_fails ? " (clock fails)" : "");
    }
    // Four rows plus one probe make 5, so a failed read is recorded like a successful one.
    EXPECT_EQ(term.calls("rtc_read_time").size(), 5u);  // with start()'s probe
}

TEST_F(Shutdown, UnknownWordsGetNoAnswerAndTheNextClientIsServed) {
    start();
    // Words must match exactly: these differ from accepted ones by case, a trailing space, an
    // extra character, or a length of 33 characters.
    for (const char *word : {"SLEEP", "wake ", "invalidarea_", "shutdownshutdownshutdownshutdown1"}) {
        auto r = say(word);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "") << word;
    }
    EXPECT_EQ(say("wake").out, "yes");
}

TEST_F(Shutdown, ClientThatClosesAtOnceLeavesSixReceiveErrors) {
    start();
    size_t from = log().size();
    auto r = say("");
    EXPECT_EQ(r.out, "");
    // recv returns 0 once the peer has closed. Waiting for the last expected line, cnt = 5,
    // ensures that all six are in the log before it is copied.
    ASSERT_TRUE(wait_log("ERR: PED Daemon recv error [0], cnt = 5"));
    std::string l = log().substr(from);
    // The newline in the search text ends the number, so a longer count cannot match.
    for (int cnt = 0; cnt < 6; ++cnt)
        EXPECT_EQ(count(l, "ERR: PED Daemon recv error [0], cnt = " + std::to_string(cnt) + "\n"), 1u) << cnt;
    EXPECT_EQ(count(l, "cnt = 6"), 0u);
}

TEST_F(Shutdown, OnlyRootIsServedAndASilentClientIsDropped) {
    start();
    struct stat st;
    ASSERT_EQ(stat(term.path(PED_SHUTDOWN_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto r = say("screensaver_on", 1000);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(wait_log("ERR: PED Daemon shutdown client refused")) << "refused at connect or by uid";
    EXPECT_EQ(pixel(10, 10) == 0xFF0000u, false) << "the saver was not switched on";

    // A client that connects and sends nothing holds the server at most six time-outs.
    pid_t silent = term.spawn({bin("simctl"), "run", "--uid", "0", "--", "socat", "-u",
                               "UNIX-CONNECT:" + term.path(PED_SHUTDOWN_PATH), "-"});
    // The first time-out shows that the server is now busy with the silent client. Only then is
    // "wake" timed, with at most five time-outs left ahead of it.
    ASSERT_TRUE(wait_log("ERR: PED Daemon recv error [-1], cnt = 0", 1, 5000));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(say("wake").out, "yes");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(term.wait(silent, 5000), 0) << "the server closed the silent connection";
    EXPECT_TRUE(wait_log("ERR: PED Daemon recv error [-1], cnt = 5"));
}

TEST_F(Shutdown, InvalidAreaAcksThenCountsDownAndPowersOff) {
    start();
    // With the clock frozen the countdown moves only when step_until() steps it, which makes the
    // picture at 45 reproducible.
    term.ctl("time freeze");
    size_t before = beeps();
    EXPECT_EQ(say("invalidarea").out, "ack");
    // Step 45: the 16th beep of the count (60 down to 45).
    ASSERT_TRUE(step_until([&] { return beeps() >= before + 16; }));
    // Real time for the drawing to finish; the frozen clock keeps the count at 45 meanwhile.
    usleep(300000);
    std::string png = term.path("/sim/region45.png");
    term.ctl("screen shot " + png + " lcd");
    ftktest::expect_golden_png(png, std::string(PED_DAEMON_GOLDEN_DIR) + "/region_lock_45.png");
    // Counting from 60 down to 0 inclusive gives 61 beeps.
    ASSERT_TRUE(step_until([&] { return beeps() >= before + 61; }));
    int status = -1;
    // The daemon still needs clock steps to finish after the last beep, so stepping alternates
    // with short waits for its exit status, for at most 20 s of terminal time.
    for (int i = 0; i < 200 && status < 0; ++i) {
        term.ctl("time step 100ms");
        status = term.wait(daemon_pid, 20);
    }
    EXPECT_EQ(status, 118);
    size_t poweroffs = 0;
    for (auto &e : term.events())
        if (e.find("poweroff") != std::string::npos) poweroffs++;
    EXPECT_EQ(poweroffs, 1u);
    EXPECT_EQ(term.calls("sync").size(), 2u);
}

TEST_F(Shutdown, RebootQuestionAnswersByKey) {
    start();
    struct Case {
        std::vector<int> keys;
        const char *answer;
        const char *line;
    } cases[] = {{{28}, "yes", "ped: system will reboot..."},
                 {{3, 223}, "no", "ped: system will not reboot..."},
                 {{3, 28}, "yes", "ped: system will reboot..."}};  // a digit ends nothing
    for (const Case &c : cases) {
        // Rows one and three expect the same line, so each row checks for one more than was there
        // before it.
        size_t lines = count(log(), c.line);
        auto f = say_async("reboot");
        ASSERT_TRUE(wait_log("INFO: ScrOpenForOther draw default background  iRet = 0",
                             count(log(), "INFO: ScrOpenForOther draw default background  iRet = 0") + 1));
        usleep(200000);
        for (int k : c.keys) {
            press(k);
            usleep(100000);
        }
        EXPECT_EQ(f.get().out, c.answer);
        EXPECT_EQ(count(log(), c.line), lines + 1);
    }
}

TEST_F(Shutdown, ShutdownOnMainsAndPowerOffWithoutQuestion) {
    start({"persist.sys.shutdown.type 1"});
    // Mains power: the low-battery count gives up after its first step.
    std::filesystem::create_directories(term.path("/sys/class/power_supply/adapter"));
    // The file must hold its value before "shutdown" is sent, since mains power is what makes the
    // count give up.
    std::ofstream(term.path("/sys/class/power_supply/adapter/online")) << "1\n";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(say("shutdown").out, "no");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // One beep for the single step taken, with no baseline needed because nothing earlier in this
    // test beeps.
    EXPECT_EQ(beeps(), 1u);
    // Power-off without a question: the text for 3 s, then "yes".
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(say("poweroff").out, "yes");
    // The limit sits 100 ms below the 3 s display time to allow for timing tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
    EXPECT_EQ(pixel(5, 5), 0x000000u) << "the black screen stays";
}

TEST_F(Shutdown, RebootWhileTheSaverRunsAsksWithoutSwitchingItOff) {
    start();
    EXPECT_EQ(say("screensaver_on").out, "yes");
    ASSERT_TRUE(wait_pixel(10, 10, 0xFF0000));
    // The yellow pixel, 5 pixels inside the dialog's corner, shows that the question is up before
    // the key is pressed.
    auto f = say_async("reboot");
    // The question on its yellow dialog at (40, 30).
    ASSERT_TRUE(wait_pixel(45, 35, 0xFFFF00));
    press(223);
    EXPECT_EQ(f.get().out, "no");
    // No second "screensaver_on" is sent, so the red cell can return only if the question left the
    // saver enabled.
    EXPECT_TRUE(wait_pixel(10, 10, 0xFF0000)) << "the saver, still enabled, draws again";
}

}  // namespace
