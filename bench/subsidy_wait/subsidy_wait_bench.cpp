// What the coupon basket's waits cost: merchantapp's CPU time (all its threads, from /proc) over
// the same stretch of real time
//   I   at the idle screen (the reference),
//   B   at the basket list, the barcode reader on, nothing scanned,
//   P   at the coupon preview's countdown (twenty coupon items: a countdown of some 14 seconds).
// Target: B <= 2 I and P <= 2 I (the reference floored at one clock tick, 10 ms). The list's and
// the preview's key and reader loops never go back to the event poll, so they must sleep between
// their looks. Every figure is printed; a miss fails the run (not in CTest's smoke run, whose
// stretches are one second and which only checks that the walk still works).
//   bench_subsidy_wait [--seconds N]      N seconds a stretch (10 by default, at most 10)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "basketapp.h"

namespace {

int g_seconds = 10;
bool g_smoke = false;

// The process's user and system time in milliseconds (fields 14 and 15 of /proc/PID/stat).
double cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i >= 14) ticks += atol(f.c_str());
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class SubsidyWait : public basketapp::BasketApp {
  public:
    // CPU milliseconds of merchantapp over the stretch.
    double stretch() {
        const double before = cpu_ms(pid);
        sleep(static_cast<unsigned>(g_seconds));
        return cpu_ms(pid) - before;
    }
};

TEST_F(SubsidyWait, BasketListAndPreview) {
    ASSERT_NO_FATAL_FAILURE(start("v480", {{660, 1}, {661, 0}, {662, 13}, {663, 0}, {624, 0}, {625, 0}}));
    std::string items;
    for (int i = 1; i <= 20; ++i) items += "Item" + std::to_string(i) + "&5000&x#";
    ASSERT_NO_FATAL_FAILURE(start_switch("RID=12@Ref1=ab@Items=" + items + "@"));
    sleep(1);  // the idle screen's first drawing done
    const double idle = stretch();

    size_t at = mark();
    press(settingsapp::digit_key('0'));
    ASSERT_TRUE(choose("Normal Product", at)) << "no goods menu";
    ASSERT_TRUE(await_text("Scan Barcode", at)) << "no empty basket";
    scan(basketapp::kMilk);
    ASSERT_TRUE(until([&] { return highlighted() == line(1, "Milk", 1); })) << highlighted();
    const double basket = stretch();

    at = mark();
    press(settingsapp::kEnter);
    ASSERT_TRUE(await_text("Close Factor?", at));
    press(settingsapp::kEnter);
    ASSERT_TRUE(await_text("Factor Total Amt", at));
    enter_digits("250000");
    ASSERT_TRUE(await_text("Swipe Card", at)) << since(at);
    term.ctl("msr swipe t2=" + basketapp::kTrack);
    ASSERT_TRUE(await_text("Pay Amount:", at)) << "no preview" << since(at);
    const double preview = stretch();
    ASSERT_TRUE(term.wait(pid, 0) == -1) << "merchantapp ended during the stretches";

    const double ref = idle < 10 ? 10 : idle;
    printf("stretch %d s: idle %.0f ms, basket list %.0f ms (%.2f x), preview %.0f ms (%.2f x); target <= 2 x\n",
           g_seconds, idle, basket, basket / ref, preview, preview / ref);
    if (!g_smoke) {
        EXPECT_LE(basket, 2 * ref) << "the basket list's wait";
        EXPECT_LE(preview, 2 * ref) << "the preview's countdown";
    }
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--benchmark_min_time", 20) == 0) g_smoke = true;
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) g_seconds = atoi(argv[++i]);
    }
    if (g_seconds < 1) g_seconds = 1;
    if (g_seconds > 10) g_seconds = 10;  // the preview's countdown is some 14 seconds
    if (g_smoke) g_seconds = 1;
    return RUN_ALL_TESTS();
}
