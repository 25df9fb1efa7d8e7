// The threads beside the main loop running for real: the power-event loop and the periodic
// status bar on the simulated clock, and a thread raising the register link's event (taking the
// UI lock as its listener does) while the main thread polls, registers and unregisters. The
// threads are detached and live until the process ends, so this program holds one test and leaves
// without running exit handlers. Also run under ThreadSanitizer by scripts/test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/threads.h"

namespace {

using Strings = std::vector<std::string>;

std::atomic<int> g_raised{0};
int on_register_message(void *) {
    g_raised.fetch_add(1);
    return 0;
}
int on_key(void *) { return 0; }

class Threads : public devtest::DeviceTerminal {
  protected:
    size_t count(const std::string &call) {
        auto c = calls(call);
        return c.size();
    }
    // Waits (at most 5 s of real time) until the predicate holds.
    static bool await(const std::function<bool()> &done) {
        for (int i = 0; i < 2500; ++i) {
            if (done()) return true;
            usleep(2000);
        }
        return done();
    }
};

TEST_F(Threads, PowerNoticesStatusBarAndTheListenersEvent) {
    open_keys();
    term.ctl("calllog hot");
    clear_calls();

    // The power-event loop: its first look takes no broadcast; then the screen saver's notices
    // half a second apart dim and restore the screen a second apart, one notice a pass.
    ASSERT_EQ(FN_Run_PmGetEventThread(), 0);
    ASSERT_TRUE(await([&] { return count("OsSleep(1000)") >= 1; }));
    term.ctl("pm event 3");
    term.ctl("time step 500ms");
    term.ctl("pm event 4");
    term.ctl("time step 500ms");
    ASSERT_TRUE(await([&] { return count("OsScrBrightness") >= 1; }));
    ASSERT_TRUE(await([&] { return count("OsSleep(1000)") >= 2; }));
    usleep(50000);
    EXPECT_EQ(calls("OsScrBrightness"), Strings{"OsScrBrightness(1) = 0"}) << "the second notice waits its pass";
    EXPECT_EQ(g_ucScreenSaverFlag.load(), 1);
    term.ctl("time step 999ms");
    usleep(50000);
    EXPECT_EQ(count("OsScrBrightness"), 1u);
    term.ctl("time step 1ms");
    ASSERT_TRUE(await([&] { return count("OsScrBrightness") >= 2; }));
    EXPECT_EQ(calls("OsScrBrightness"), (Strings{"OsScrBrightness(1) = 0", "OsScrBrightness(10) = 0"}));
    EXPECT_TRUE(await([&] { return g_ucScreenSaverFlag.load() == 0; }));
    EXPECT_EQ(g_ucSspNetReconnectFlag.load(), 1);
    EXPECT_EQ(g_ucSspNetReopenFlag.load(), 1);

    // The status bar: drawn at once, then every 5 s: 12 more in the next 60 s, none between.
    ASSERT_EQ(FN_Run_StatusBarThread(), 0);
    ASSERT_TRUE(await([&] { return count("OsSleep(5000)") >= 1; }));
    for (size_t i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        term.ctl("time step 4900ms");
        usleep(30000);
        EXPECT_EQ(count("OsSleep(5000)"), i);
        term.ctl("time step 100ms");
        EXPECT_TRUE(await([&] { return count("OsSleep(5000)") >= i + 1; }));
    }
    EXPECT_EQ(count("OsSleep(5000)"), 13u);
    ASSERT_EQ(FN_Run_StatusBarThreadSingle(), 0);
    term.ctl("calllog cold");

    // The register link's listener raises event 5 under the UI lock while the main thread polls
    // the idle screen's sources and re-registers the slots; every raise reaches the handler.
    IsInIdle = 1;
    RegisterEvent(EVT_KEY, on_key, 0);
    RegisterEvent(EVT_SSP1126, on_register_message, 0);
    g_raised = 0;
    std::atomic<bool> stop{false};
    const int raises = 200;
    std::thread listener([&] {
        for (int i = 0; i < raises; ++i) {
            {
                std::lock_guard<std::recursive_mutex> l(UiLock());
                RaiseEvent(EVT_SSP1126, nullptr);
            }
            usleep(500);
        }
        stop = true;
    });
    int passes = 0;
    while (!stop.load()) {
        VqTimerSet(0, 60000);  // housekeeping not due
        EventCheck();
        RegisterEvent(EVT_SSP1126, on_register_message, 0);
        IsInIdle = passes % 2;
        ++passes;
    }
    listener.join();
    EXPECT_EQ(g_raised.load(), raises);
    EXPECT_GT(passes, 0);
    IsInIdle = 0;
}

}  // namespace

// The detached threads outlive the test: leave without the exit handlers they could race with.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int r = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(r);
}
