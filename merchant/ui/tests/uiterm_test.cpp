// uiterm on a simulated v480: the idle screen's slots and a box opened by scenario in the call
// log, Enter pressed on the keypad reaching the box's callback; with the loop held, a key waits
// until one pass is asked for.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "simtest/models.h"
#include "simtest/terminal.h"

namespace {

using Strings = std::vector<std::string>;

class UiTerm : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(simtest::apply_model(term, "v480"));
        ftktest::install_fonts(term);
        std::filesystem::create_directories(term.path("/sim"));
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            term.wait(pid_, 5000);
        }
    }
    void start(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("uiterm")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = term.spawn(argv);
        ASSERT_GT(pid_, 0);
    }
    size_t count(const std::string &line) {
        auto c = term.call_sequence("");
        return static_cast<size_t>(std::count(c.begin(), c.end(), line));
    }
    // Pressed and released at once: both written before the test goes on (the library hands a
    // key over on its release).
    void key(int code) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
    }
    bool await(const std::string &line, size_t n = 1) {
        for (int i = 0; i < 2500; ++i) {
            if (count(line) >= n) return true;
            usleep(4000);
        }
        return false;
    }
    simtest::Terminal term;
    pid_t pid_ = -1;
};

TEST_F(UiTerm, BoxByScenarioAndEnterFromTheKeypad) {
    start({"box", "0"});
    ASSERT_TRUE(await("MSG_Generator(0,Title) = 27"));
    EXPECT_EQ(count("RegisterEvent(0,MSG_KeyPressHanlder) = 0"), 1u);
    key(28);  // Enter
    EXPECT_TRUE(await("uiterm_callback(box,enter) = 0"));
    EXPECT_EQ(count("RaiseEvent(0,MSG_KeyPressHanlder) = 0"), 1u);
}

TEST_F(UiTerm, HeldLoopRunsOnePassWhenAsked) {
    std::ofstream(term.path("/sim/uiterm.hold")).close();
    start({"text", "2", "1", "12"});
    ASSERT_TRUE(await("Frm_GetTxt(2,Title) = 0"));
    key(2);  // "1"
    usleep(100000);
    EXPECT_EQ(count("RaiseEvent(0,Frm_KeyPressHandler) = 0"), 0u) << "held: no pass";
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    EXPECT_TRUE(await("RaiseEvent(0,Frm_KeyPressHandler) = 0"));
    for (int i = 0; i < 500 && std::filesystem::exists(term.path("/sim/uiterm.pass")); ++i) usleep(2000);
    EXPECT_FALSE(std::filesystem::exists(term.path("/sim/uiterm.pass")));
    key(28);
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    EXPECT_TRUE(await("uiterm_callback(text,1) = 0"));
}

// A key and a swipe waiting before one pass: the key is raised and the card not read; the card
// comes on the next pass.
TEST_F(UiTerm, KeyBeforeSwipeOnePassEach) {
    std::ofstream(term.path("/sim/uiterm.hold")).close();
    start({});
    ASSERT_TRUE(await("FN_Show_App_Idle() = 0"));
    key(6);  // "5"
    term.ctl("msr swipe t2=6037991234567890123=25121012345678901");
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    ASSERT_TRUE(await("RaiseEvent(0,idle_key) = 0"));
    for (int i = 0; i < 500 && std::filesystem::exists(term.path("/sim/uiterm.pass")); ++i) usleep(2000);
    EXPECT_EQ(count("RaiseEvent(1,idle_card) = 1"), 0u);
    EXPECT_TRUE(term.call_sequence("OsMsrRead").empty()) << "the card is not read in the key's pass";
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    EXPECT_TRUE(await("RaiseEvent(1,idle_card) = 1"));
    EXPECT_EQ(term.call_sequence("OsMsrRead").size(), 1u);
}

// The register link's listener raising event 5 beside the loop while keys come in and the status
// bar and power threads run: uiterm keeps running (under ThreadSanitizer, scripts/test, a report
// would end it).
TEST_F(UiTerm, ListenerBesideTheLoop) {
    start({"listener"});
    ASSERT_TRUE(await("FN_Show_App_Idle() = 0"));
    ASSERT_TRUE(await("RaiseEvent(5,handler) = 3", 1));
    term.ctl("pm event 3");
    for (int k : {2, 3, 4}) key(k);
    ASSERT_TRUE(await("RaiseEvent(0,idle_key) = 0", 3));
    term.ctl("pm event 4");
    EXPECT_TRUE(await("RaiseEvent(5,handler) = 100"));
    EXPECT_EQ(term.wait(pid_, 0), -1) << "uiterm ended";
}

}  // namespace
