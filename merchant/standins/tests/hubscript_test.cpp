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
    term.ctl("standin VqGPRSInit 3 -7");
    EXPECT_EQ(VqGPRSInit(), 3);
    EXPECT_EQ(VqGPRSInit(), -7);
    EXPECT_EQ(VqGPRSInit(), -7);
    EXPECT_EQ(term.call_sequence("VqGPRSInit"),
              (Strings{"VqGPRSInit() = 3", "VqGPRSInit() = -7", "VqGPRSInit() = -7"}));

    // The test's own queue is answered first, then the hub's script again.
    standin_network::answers["VqGPRSInit"] = {5};
    EXPECT_EQ(VqGPRSInit(), 5);
    EXPECT_EQ(VqGPRSInit(), -7);

    // Forgotten: the default (no cellular link: -1) again.
    term.ctl("standin VqGPRSInit");
    EXPECT_EQ(VqGPRSInit(), -1);
}

TEST_F(HubScript, EachNameHasItsOwnScriptAndDefault) {
    term.ctl("standin TcpGPRSDial 0");
    term.ctl("standin VqGPRSInit 2 0");
    EXPECT_EQ(TcpGPRSDial(-1), 0);
    EXPECT_EQ(VqGPRSInit(), 2);
    EXPECT_EQ(VqGPRSInit(), 0);
    EXPECT_EQ(VqCheckConnectionTypeInDualWireless(), 1) << "not a scripted link call";
    EXPECT_EQ(term.ctl("standin show"), "TcpGPRSDial 0\nVqGPRSInit 0\n");
    term.ctl("standin clear");
    EXPECT_EQ(TcpGPRSDial(-1), -68);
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
    EXPECT_FALSE(standin_hub::next("TcpGPRSDial", &r));
    EXPECT_EQ(TcpGPRSDial(-1), -68);
}

}  // namespace
