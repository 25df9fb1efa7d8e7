// The stand-ins' answers scripted on the hub (`simctl standin NAME R1 R2 ...`): one per call, the
// last repeating; the test's own queue first; the stand-in's default without a script; the call
// log written either way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mstandin/hubscript.h"
#include "mstandin/network.h"
#include "mstandin/ui.h"
#include "simtest/terminal.h"

namespace {

using Strings = std::vector<std::string>;

class HubScript : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        standin_ui::reset();
        standin_network::reset();
    }
    simtest::Terminal term;
};

TEST_F(HubScript, OneResultPerCallTheLastRepeating) {
    term.ctl("standin Menu_DrawMenu 3 -7");
    EXPECT_EQ(Menu_DrawMenu(1), 3);
    EXPECT_EQ(Menu_DrawMenu(1), -7);
    EXPECT_EQ(Menu_DrawMenu(1), -7);
    EXPECT_EQ(term.call_sequence("Menu_DrawMenu"),
              (Strings{"Menu_DrawMenu(1) = 3", "Menu_DrawMenu(1) = -7", "Menu_DrawMenu(1) = -7"}));

    // The test's own queue is answered first, then the hub's script again.
    standin_ui::answers["Menu_DrawMenu"] = {5};
    EXPECT_EQ(Menu_DrawMenu(2), 5);
    EXPECT_EQ(Menu_DrawMenu(2), -7);

    // Forgotten: the default (nothing happened) again.
    term.ctl("standin Menu_DrawMenu");
    EXPECT_EQ(Menu_DrawMenu(2), 0);
}

TEST_F(HubScript, EachNameHasItsOwnScriptAndDefault) {
    term.ctl("standin VqWifi_ConnectLastAp 0");
    term.ctl("standin VqGPRSInit 2 0");
    EXPECT_EQ(VqWifi_ConnectLastAp(1, 1), 0);
    EXPECT_EQ(VqGPRSInit(), 2);
    EXPECT_EQ(VqGPRSInit(), 0);
    EXPECT_EQ(Menu_DrawMenu(1), 0) << "not scripted: its default";
    EXPECT_EQ(term.ctl("standin show"), "VqGPRSInit 0\nVqWifi_ConnectLastAp 0\n");
    term.ctl("standin clear");
    EXPECT_EQ(VqWifi_ConnectLastAp(1, 1), -1);
    EXPECT_EQ(term.ctl("standin show"), "");

    std::string body;
    EXPECT_EQ(term.try_ctl({"standin", "VqGPRSInit", "up"}, &body), 1) << "results are integers";
    EXPECT_EQ(term.try_ctl({"standin"}, &body), 1);
    int r = 0;
    EXPECT_FALSE(standin_hub::next("VqGPRSInit", &r));
}

TEST(HubScriptNoHub, WithoutAHubTheDefault) {
    simtest::Terminal::Options o;
    o.start_hub = false;
    simtest::Terminal term(o);
    term.use_here();
    standin_network::reset();
    int r = 0;
    EXPECT_FALSE(standin_hub::next("VqWifi_ConnectLastAp", &r));
    EXPECT_EQ(VqWifi_ConnectLastAp(1, 1), -1);
}

}  // namespace
