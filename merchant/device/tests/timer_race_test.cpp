// The timer table under two threads, as the cash-register listener and the main thread use
// slot 0: one sets it every millisecond while the other polls it. Also run under ThreadSanitizer
// by scripts/test.
#include <time.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "mdevice/vqsys.h"

TEST(TimerRace, ChecksNeverSeeMoreThanWasSet) {
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        // Alternating counts: a torn copy of two sets would show as a count never set.
        for (uint16_t i = 0; !stop.load(); ++i) {
            VqTimerSet(0, (i & 1) ? 7 : 300);
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
        }
    });
    uint16_t highest = 0;
    for (int i = 0; i < 1000000; ++i) {
        uint16_t v = VqTimerCheck(0);
        if (v > highest) highest = v;
        ASSERT_LE(v, 300) << "poll " << i;
    }
    stop = true;
    setter.join();
    EXPECT_GT(highest, 0);
}
