// Key feedback: the buzzer and motor writes as the simulated sysfs attributes record them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "qel/ftk_keybeep.h"
#include "sim/client.h"
#include "simtest/terminal.h"
#include "syscore/devio.h"

namespace {

// Runs the beep and vibration calls against simulated sysfs attributes. Each test looks at two
// results: the recorded sequence of write calls, which shows order and byte counts, and the
// attribute files, which show the value left behind. The vibration tests also control the
// simulator's clock, and one of them runs the motor on a second thread while the main thread moves
// time.
constexpr const char *kKeypad = "/sys/devices/platform/keypad/";
constexpr const char *kMotor = "/sys/devices/platform/misc/vibration_motor/powe";

struct KeyBeep : ::testing::Test {
    void SetUp() override { term.use_here(); }
    std::vector<std::string> writes() { return term.call_sequence("write("); }
    // Reads the backing file directly, so the check adds nothing to the recorded calls. A missing
    // file gives an empty string.
    std::string content(const std::string &platform) {
        std::ifstream in(term.path(platform));
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    simtest::Terminal term;
};

TEST_F(KeyBeep, WritesTheFourAttributesInOrderWithoutNewlines) {
    EXPECT_EQ(ftk_key_beep(), 0);
    std::string k = kKeypad;
    // The number after the equals sign is the byte count: 2000 gives 4, and a trailing newline
    // would make it 5.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "write(" + k + "buzzer_user_freq,2000) = 4",
                            "write(" + k + "buzzer_user_duration,100) = 3",
                            "write(" + k + "buzzer_keypad_volume,50) = 2",
                            "write(" + k + "buzzer_user_trigger,1) = 1",
                        }));
    EXPECT_EQ(content(k + "buzzer_user_freq"), "2000");
    EXPECT_EQ(content(k + "buzzer_user_trigger"), "1");
    ftk_key_beep();  // a second beep rewrites the files, nothing appended
    EXPECT_EQ(content(k + "buzzer_user_duration"), "100");
}

// Each write replaces the attribute's value, a shorter one too; opening for writing without a
// write leaves the value as it was.
TEST_F(KeyBeep, AWriteReplacesTheValueAndAnOpenAloneKeepsIt) {
    const std::string freq = std::string(kKeypad) + "buzzer_user_freq";
    // Longer and shorter values alternate on purpose: writing 440 over 12000 without replacing it
    // would leave 44000.
    for (const char *v : {"12000", "440", "2000", "7", "100000"}) {
        ASSERT_EQ(ftk_sysfs_write(freq.c_str(), v), 0);
        EXPECT_EQ(content(freq), v);
    }
    // Opened without O_TRUNC, and the value is checked both while the descriptor is open and after
    // it is closed.
    int fd = dev_open(freq.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(content(freq), "100000");
    EXPECT_EQ(dev_close(fd), 0);
    EXPECT_EQ(content(freq), "100000");
}

TEST_F(KeyBeep, MissingTriggerGivesOneAfterTheOtherWrites) {
    ASSERT_EQ(unlink(term.path(std::string(kKeypad) + "buzzer_user_trigger").c_str()), 0);
    // The trigger is the last of the four, so the other three writes are still made and only the
    // return value tells of the failure.
    EXPECT_EQ(ftk_key_beep(), 1);
    EXPECT_EQ(writes().size(), 3u);
    EXPECT_EQ(ftk_sysfs_write(std::string(std::string(kKeypad) + "buzzer_user_trigger").c_str(), "1"), 1);
    EXPECT_EQ(ftk_sysfs_write(nullptr, "1"), 1);
}

TEST_F(KeyBeep, VibrationRunsTheMotorForAHundredMillisecondsOfTheMonotonicClock) {
    term.ctl("time rate 50");
    int64_t t0 = sim::mono_ns();
    ftk_vibrate();
    int64_t ms = (sim::mono_ns() - t0) / 1000000;
    // Only a lower bound, since scheduling can make the run longer.
    EXPECT_GE(ms, 100);
    EXPECT_EQ(writes(), (std::vector<std::string>{"write(" + std::string(kMotor) + ",1) = 1",
                                                  "write(" + std::string(kMotor) + ",0) = 1"}));
    EXPECT_EQ(content(kMotor), "0");
}

// Setting the time of day back while the motor runs does not keep it on.
TEST_F(KeyBeep, VibrationIgnoresTheTimeOfDayBeingSetBack) {
    // Time now moves only by the commands below, so the steps measure how long the motor runs.
    term.ctl("time freeze");
    std::atomic<bool> done{false};
    // ftk_vibrate does not return until the motor is off, so it needs its own thread while this
    // one moves the clock.
    std::thread t([&] {
        ftk_vibrate();
        done = true;
    });
    // Waits up to 3 s of real time for the write that turns the motor on, so the clock is set back
    // during the run.
    for (int i = 0; i < 300 && writes().empty(); i++) usleep(10000);
    ASSERT_EQ(writes().size(), 1u);
    term.ctl("time set 2001-01-01T00:00:00");
    int stepped = 0;
    for (; stepped < 300 && !done; stepped += 10) {
        term.ctl("time step 10ms");
        // Gives the thread up to 50 ms of real time to notice each 10 ms step.
        for (int i = 0; i < 50 && !done; i++) usleep(1000);
    }
    // Sampled before the clock is released, so a run that ends only because of the release still
    // counts as a failure.
    const bool ended = done;
    if (!ended) term.ctl("time set 2100-01-01T00:00:00");  // releases a loop timed on the time of day
    term.ctl("time real");
    t.join();
    EXPECT_TRUE(ended) << "still on after " << stepped << " ms";
    // The loop adds 10 after the step in which the thread ended, so finishing in the tenth step
    // gives exactly 100.
    EXPECT_GE(stepped, 100);
    EXPECT_EQ(content(kMotor), "0");
}

}  // namespace
