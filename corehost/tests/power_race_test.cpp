// The power manager's shared state under load: two request clients, the power-manager passes,
// key presses and battery rounds with a changing voltage, all at once. Built for ThreadSanitizer
// too (scripts/test), where a data race between them fails the run.
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corehost/power.h"
#include "corehost/services.h"
#include "corehost_fixture.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace {

namespace ch = corehost;
using chtest::spit;

void nap_ms(int ms) {
    struct timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

TEST(PmRace, RequestsPassesKeysAndBatteryRoundsTogether) {
    setenv("TZ", "UTC", 1);
    tzset();
    simtest::Terminal term;
    term.use_here();
    property_client_dtor();
    ASSERT_EQ(property_init(), 0);
    log_close_all();
    chtest::prepare_root(term);
    term.ctl("prop set ro.fac.mach v592");
    const std::string b = "/sys/class/power_supply/";
    spit(term.path(b + "battery/status"), "Not charging\n");
    spit(term.path(b + "battery/voltage_now"), "3900000\n");
    spit(term.path(b + "battery/voltage_max"), "4200000\n");
    spit(term.path(b + "battery/voltage_min"), "3400000\n");
    spit(term.path(b + "adapter/online"), "0\n");
    spit(term.path(b + "usb/online"), "0\n");
    spit(term.path(ch::kLcdBrightness), "200");
    spit(term.path(ch::kKeypadBacklight), "1");
    spit(term.path(ch::kBuzzerEnable), "1");
    spit(term.path("/dev/keypad_disable"), "0");
    spit(term.path("/sys/devices/platform/lcd_fb/ped"), "0");
    // The terminal clock runs fast. With no PED daemon, each screensaver change waits through
    // the shutdown-socket client's five tries, a terminal second apart: on a frozen clock a pass
    // would never end, at real speed each change costs five seconds.
    term.ctl("time rate 1000");
    ch::os_type = 2;
    ch::charge_reset();
    ch::pm_ctx_init();
    ch::battery_init();

    std::atomic<bool> stop{false};
    std::atomic<int> npasses{0}, nrounds{0}, nkeys{0}, standby{0};
    // The power-manager thread: passes as the daemon runs them, only closer together.
    std::thread passes([&] {
        while (!stop.load()) {
            ch::pm_pass();
            npasses++;
            nap_ms(1);
        }
    });
    // The battery thread, with the voltage moving between two values.
    std::thread battery([&] {
        for (int i = 0; !stop.load(); ++i) {
            spit(term.path(b + "battery/voltage_now"), i % 2 ? "3800000\n" : "3950000\n");
            if (i % 7 == 0) ch::mark_voltage_stale();
            ch::battery_round();
            nrounds++;
            nap_ms(1);
        }
    });
    std::thread keys([&] {
        while (!stop.load()) {
            term.ctl("key down 2 /dev/keypad");
            term.ctl("key up 2 /dev/keypad");
            nkeys++;
            nap_ms(2);
        }
    });

    // Two clients, 100 requests each, through the same lock as the binder handler.
    struct Ask {
        uint32_t code;
        int32_t word;
    };
    const Ask asks[] = {{100, 0}, {101, 0}, {102, 0}, {3, 1}, {3, 0}, {4, 0}, {99, 0}};
    std::atomic<int> answered{0}, wrong{0};
    auto client = [&](int seed) {
        for (int i = 0; i < 100; ++i) {
            const Ask &a = asks[(i + seed) % (sizeof asks / sizeof asks[0])];
            int32_t w[4] = {-7, -7, -7, -7};
            int n = 0;
            pthread_mutex_lock(&ch::pm_lock);
            uint32_t r = ch::pm_request({a.code, a.word}, 1000, w, &n);
            pthread_mutex_unlock(&ch::pm_lock);
            bool ok = true;
            switch (a.code) {
                case 100: ok = static_cast<int32_t>(r) >= 0 && static_cast<int32_t>(r) <= 7; break;
                case 101: ok = true; break;
                case 102: ok = r == 0 && n == 4; break;
                case 3: ok = r == 0 || r == 16; break;
                case 4: ok = r == 0; break;
                default: ok = r == 22; break;
            }
            if (!ok) wrong++;
            if (a.code == 3 && a.word == 1 && r == 0) standby++;
            answered++;
            nap_ms(1);
        }
    };
    std::thread c1(client, 0), c2(client, 3);
    c1.join();
    c2.join();
    stop = true;
    passes.join();
    battery.join();
    keys.join();
    EXPECT_EQ(answered.load(), 200);
    // Each party really ran alongside the others, the screensaver path included.
    EXPECT_GE(npasses.load(), 5);
    EXPECT_GE(nrounds.load(), 5);
    EXPECT_GE(nkeys.load(), 5);
    EXPECT_GT(standby.load(), 0) << "no request reached the screensaver";
    EXPECT_EQ(wrong.load(), 0);
    const std::set<int> calm = {ch::S_NORMAL, ch::S_STANDBY_TICK, ch::S_STANDBY, ch::S_SLEEP_TICK};
    EXPECT_TRUE(calm.count(ch::get_state())) << ch::state_name(ch::get_state());
    term.ctl("time real");
    ch::charge_reset();
}

}  // namespace
