// The stand-ins' answers scripted on the hub (`simctl standin NAME R1 R2 ...`): one per call, the
// last repeating; the test's own queue first; the stand-in's default without a script; the call
// log written either way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mstandin/hubscript.h"
#include "mhost/tmsupdate.h"
#include "mstandin/tms.h"
#include "simtest/terminal.h"

namespace {

// A double with its own queue, the hub's script and a default (the management library's task
// count: -1 when nothing is scripted), and a second name of the same double.
int Auth() { return g_TmsLoadCalls.loadedTaskNum(); }
int Load() { return g_TmsLoadCalls.remoteLoad(nullptr); }
const std::string kAuthCall = "GetLoadedTaskNum() = ";

using Strings = std::vector<std::string>;

class HubScript : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        standin_tms::reset();
    }
    simtest::Terminal term;
};

TEST_F(HubScript, OneResultPerCallTheLastRepeating) {
    term.ctl("standin GetLoadedTaskNum 3 -7");
    EXPECT_EQ(Auth(), 3);
    EXPECT_EQ(Auth(), -7);
    EXPECT_EQ(Auth(), -7);
    EXPECT_EQ(term.call_sequence("GetLoadedTaskNum"),
              (Strings{kAuthCall + "3", kAuthCall + "-7", kAuthCall + "-7"}));

    // The test's own queue is answered first, then the hub's script again.
    standin_tms::answers["GetLoadedTaskNum"] = {5};
    EXPECT_EQ(Auth(), 5);
    EXPECT_EQ(Auth(), -7);

    // Forgotten: the default again.
    term.ctl("standin GetLoadedTaskNum");
    EXPECT_EQ(Auth(), -1);
}

TEST_F(HubScript, EachNameHasItsOwnScriptAndDefault) {
    term.ctl("standin KestrumRemoteLoadApp 9");
    term.ctl("standin GetLoadedTaskNum 2 4");
    EXPECT_EQ(Load(), 9);
    EXPECT_EQ(Auth(), 2);
    EXPECT_EQ(Auth(), 4);
    EXPECT_EQ(g_TmsLoadCalls.setStyle(nullptr), 0) << "not scripted";
    EXPECT_EQ(term.ctl("standin show"), "GetLoadedTaskNum 4\nKestrumRemoteLoadApp 9\n");
    term.ctl("standin clear");
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(term.ctl("standin show"), "");

    std::string body;
    EXPECT_EQ(term.try_ctl({"standin", "GetLoadedTaskNum", "up"}, &body), 1) << "results are integers";
    EXPECT_EQ(term.try_ctl({"standin"}, &body), 1);
    int r = 0;
    EXPECT_FALSE(standin_hub::next("GetLoadedTaskNum", &r));
}

TEST(HubScriptNoHub, WithoutAHubTheDefault) {
    simtest::Terminal::Options o;
    o.start_hub = false;
    simtest::Terminal term(o);
    term.use_here();
    standin_tms::reset();
    int r = 0;
    EXPECT_FALSE(standin_hub::next("GetLoadedTaskNum", &r));
    EXPECT_EQ(Auth(), -1);
}

}  // namespace
