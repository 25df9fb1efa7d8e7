// The merchant program on a simulated terminal: the start-up order of a fresh terminal up to the
// first-configuration screen, a configured terminal up to the idle screen, and the device
// start-up when the printer does not open.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "simtest/models.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

using Strings = std::vector<std::string>;

class MerchantApp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(simtest::apply_model(term, "v480"));
        ftktest::install_fonts(term);
        std::filesystem::create_directories(work());
    }
    // The program's working directory (its data files) inside the terminal root.
    std::string work() { return term.root() + "/app"; }
    // The data files and properties of a configured terminal: the data set scripts/terminal
    // --data configured uses.
    void configure() {
        const std::string props = term.root() + "/configured.props";
        auto r = term.run({"/usr/bin/python3", TERM_REPO "/scripts/make_dataset.py", "configured", work(), props});
        ASSERT_EQ(r.status, 0) << r.err;
        term.ctl("prop load " + props);
    }
    // Starts merchantapp in its working directory and waits (bounded) until the call log
    // holds a line that starts with mark, or the program has ended.
    pid_t start_until(const std::string &mark, const std::map<std::string, std::string> &env = {}) {
        pid_t pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work(), simtest::bin("merchantapp")}, env);
        simtest::until([&] { return index_of(mark) >= 0 || ended(pid); }, std::chrono::seconds(60),
                       std::chrono::milliseconds(10));
        EXPECT_GE(index_of(mark), 0) << "no " << mark;
        return pid;
    }
    // Whether a started program has ended; it is left for term.wait to reap.
    static bool ended(pid_t pid) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    }
    // Index of the first call-log line starting with prefix at or after from, -1 when none.
    int index_of(const std::string &prefix, int from = 0) {
        auto seq = term.call_sequence();
        for (int i = from; i < static_cast<int>(seq.size()); ++i)
            if (seq[static_cast<size_t>(i)].rfind(prefix, 0) == 0) return i;
        return -1;
    }
    // Every prefix found in this order; names the first missing or misplaced one.
    void expect_in_order(const Strings &prefixes) {
        int at = 0;
        for (auto &p : prefixes) {
            int i = index_of(p, at);
            ASSERT_GE(i, 0) << "missing or out of order: " << p;
            at = i + 1;
        }
    }
    simtest::Terminal term;
};

// A terminal without data files: the devices open in their order, the application information is
// written, and the first-configuration wizard comes up (its option lists built) with nothing
// configured and no link; a first run cannot be left, so the main loop does not start.
TEST_F(MerchantApp, FreshTerminalReachesTheFirstConfiguration) {
    start_until("InitialBillTypes");  // the wizard rebuilds the option lists first
    expect_in_order({"OsRegGetValue(ro.fac.mach)", "OsWlSwitchPower(1)", "OsBeep(2, 40)",
                     "OsRegSetValue(persist.sys.sound.volume, 0)", "OsPrnOpen(0, NULL) = 0",
                     "OsOpenFont(\"kibtahoma.ttf\")", "open(/dev/fb,", "open(/dev/keypad,", "OsMsrOpen()",
                     "OsRegSetValue(persist.sys.backlighttime, 30)", "MessageInit()", "InitialBillTypes"});
    EXPECT_TRUE(std::filesystem::exists(work() + "/F37.DAT"));
    // Ten minutes later (the wizard's pages time out and it starts again): still no link opened,
    // no connection tried, no idle screen, no loop step. The step comes once the first page is
    // open (its timer running); the page opened again after it shows the time-out taken and the
    // wizard not left, the point where the start-up would have gone on.
    auto pages = [&] { return term.call_sequence("ui(frm_list").size(); };
    ASSERT_TRUE(simtest::until([&] { return pages() > 0; })) << "no wizard page";
    const size_t shown = pages();
    term.ctl("time step 600s");
    EXPECT_TRUE(simtest::until([&] { return pages() > shown; })) << "the wizard's page not shown again";
    EXPECT_LT(index_of("OsNetSetConfig"), 0);
    EXPECT_LT(index_of("net_connect"), 0);
    EXPECT_LT(index_of("FN_Show_App_Idle"), 0);
    EXPECT_LT(index_of("state("), 0) << "the main loop started";
}

// A configured terminal (keys, configuration and downloaded files): the link is opened before the
// idle screen, the keys load, and the first loop step finds the terminal ready and idle.
TEST_F(MerchantApp, ConfiguredTerminalReachesTheIdleScreen) {
    configure();
    start_until("state(");
    expect_in_order({"OsRegSetValue(persist.sys.backlighttime, 30)", "OsNetSetConfig(", "Menu_Init()",
                     "FN_Show_App_Idle()", "state(2, 1, 1, 0)"});
}

// A touch terminal makes its menu window (the first canvas of the screen's width and window height)
// at start-up and hides it: the idle screen is drawn on the root canvas. The draw log records each
// canvas shown or hidden.
TEST_F(MerchantApp, TouchTerminalHidesItsMenuWindowAtIdle) {
    ASSERT_TRUE(simtest::apply_model(term, "v590"));
    configure();
    start_until("state(2, 1, 1, 0)", {{"FTK_DRAWLOG", "/draw.log"}});
    std::ifstream in(term.path("/draw.log"));
    std::string name, last;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string ms, op, canvas, where;
        words >> ms >> op >> canvas >> where;
        if (op != "show" && op != "hide") continue;
        if (name.empty() && op == "show" && where == "0,0,240,290") name = canvas;
        if (!name.empty() && canvas == name) last = op;
    }
    ASSERT_FALSE(name.empty()) << "no menu window made";
    EXPECT_EQ(last, "hide") << "the menu window is left shown at idle";
}

// At idle the program's own threads run beside its loop: the status bar, and the power events,
// which take the screen saver's notices; keys open the device menu and leave it.
// The program lives through it all (under the thread checker a report would end it).
TEST_F(MerchantApp, IdleProgramTakesPowerEventsAndKeys) {
    configure();
    const pid_t pid = start_until("state(2, 1, 1, 0)");
    // A program that ended (a thread checker's report ends it) fails each wait at once.
    auto await = [&](const std::string &prefix, size_t n) {
        simtest::until([&] { return term.call_sequence(prefix).size() >= n || ended(pid); }, std::chrono::seconds(60),
                       std::chrono::milliseconds(10));
        return term.call_sequence(prefix).size() >= n;
    };
    term.ctl("pm event 3");
    EXPECT_TRUE(await("OsPmGetEvent(0) = 3", 1)) << "the screen saver's notice not taken";
    term.ctl("pm event 4");
    EXPECT_TRUE(await("OsPmGetEvent(0) = 4", 1)) << "the screen's return not taken";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t menus = term.call_sequence("ui(Menu_DrawMenu").size(),
                     idle = term.call_sequence("FN_Show_App_Idle").size();
        term.ctl("key press 7");  // 6: the device menu
        EXPECT_TRUE(await("ui(Menu_DrawMenu", menus + 1)) << "no device menu";
        term.ctl("key press 223");  // Cancel: back to idle
        EXPECT_TRUE(await("FN_Show_App_Idle", idle + 1)) << "not back at idle";
    }
    EXPECT_EQ(term.wait(pid, 0), -1) << "the program ended";
}

// The printer refuses to open: the start-up goes on and the screen, keypad and card reader are
// still opened, so the terminal can say what is wrong.
TEST_F(MerchantApp, PrinterThatDoesNotOpenLeavesTheOtherDevicesWorking) {
    term.ctl("printer status -1005");
    start_until("InitialBillTypes");
    expect_in_order({"OsPrnOpen(0, NULL) = -1005", "open(/dev/fb,", "open(/dev/keypad,", "OsMsrOpen()",
                     "OsRegSetValue(persist.sys.backlighttime, 30)", "InitialBillTypes"});
}

// The battery rule of the W245 model: with an empty battery it beeps three times and powers off
// before any device is opened; another model or a charged battery goes on.
TEST(MerchantAppBattery, EmptyW245PowersOffBeforeTheDevices) {
    struct Case {
        const char *model;
        int level;
        bool off;
    } cases[] = {{"W245", 0, true}, {"W245", 1, false}, {"v590", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.level));
        simtest::Terminal term;
        ASSERT_TRUE(simtest::apply_model(term, c.model));
        ftktest::install_fonts(term);
        term.ctl("battery " + std::to_string(c.level));
        term.ctl("time rate 100");
        std::filesystem::create_directories(term.root() + "/app");
        pid_t pid = term.spawn(
            {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", term.root() + "/app", simtest::bin("merchantapp")});
        int status = term.wait(pid, c.off ? 20000 : 1500);
        auto beeps = term.call_sequence("OsBeep(4, 300)");
        if (c.off) {
            EXPECT_EQ(status, 118);
            EXPECT_EQ(beeps.size(), 3u);
            EXPECT_EQ(term.call_sequence("OsPowerOff").size(), 1u);
            EXPECT_TRUE(term.call_sequence("OsPrnOpen").empty()) << "a device was opened";
        } else {
            EXPECT_EQ(status, -1) << "still running";
            EXPECT_TRUE(beeps.empty());
            EXPECT_TRUE(term.call_sequence("OsPowerOff").empty());
        }
    }
}

}  // namespace
