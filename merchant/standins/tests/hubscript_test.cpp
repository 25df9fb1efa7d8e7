// The stand-ins' answers scripted on the hub (`simctl standin NAME R1 R2 ...`): one per call, the
// last repeating; the test's own queue first; the stand-in's default without a script; the call
// log written either way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mstandin/hubscript.h"
#include "mstandin/pinpad.h"
#include "mui/idle.h"
#include "simtest/terminal.h"

namespace {

using Strings = std::vector<std::string>;

class HubScript : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        standin_pinpad::reset();
    }
    simtest::Terminal term;
};

TEST_F(HubScript, OneResultPerCallTheLastRepeating) {
    term.ctl("standin VQPP_HasMsrModule 3 -7");
    EXPECT_EQ(VQPP_HasMsrModule(), 3);
    EXPECT_EQ(VQPP_HasMsrModule(), -7);
    EXPECT_EQ(VQPP_HasMsrModule(), -7);
    EXPECT_EQ(term.call_sequence("VQPP_HasMsrModule"),
              (Strings{"VQPP_HasMsrModule() = 3", "VQPP_HasMsrModule() = -7", "VQPP_HasMsrModule() = -7"}));

    // The test's own queue is answered first, then the hub's script again.
    standin_pinpad::answers["VQPP_HasMsrModule"] = {5};
    EXPECT_EQ(VQPP_HasMsrModule(), 5);
    EXPECT_EQ(VQPP_HasMsrModule(), -7);

    // Forgotten: the default (no pad: 255) again.
    term.ctl("standin VQPP_HasMsrModule");
    EXPECT_EQ(VQPP_HasMsrModule(), 255);
}

TEST_F(HubScript, EachNameHasItsOwnScriptAndDefault) {
    term.ctl("standin VQPinPadClessCheckEvent 0");
    term.ctl("standin VQPP_HasMsrModule 2 0");
    EXPECT_EQ(VQPinPadClessCheckEvent(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VQPP_HasMsrModule(), 2);
    EXPECT_EQ(VQPP_HasMsrModule(), 0);
    char token[600];
    EXPECT_EQ(VQPP_ManaNCFGetData(token), -1) << "not scripted";
    EXPECT_EQ(term.ctl("standin show"), "VQPP_HasMsrModule 0\nVQPinPadClessCheckEvent 0\n");
    term.ctl("standin clear");
    EXPECT_EQ(VQPinPadClessCheckEvent(nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(term.ctl("standin show"), "");

    std::string body;
    EXPECT_EQ(term.try_ctl({"standin", "VQPP_HasMsrModule", "up"}, &body), 1) << "results are integers";
    EXPECT_EQ(term.try_ctl({"standin"}, &body), 1);
    int r = 0;
    EXPECT_FALSE(standin_hub::next("VQPP_HasMsrModule", &r));
}

TEST(HubScriptNoHub, WithoutAHubTheDefault) {
    simtest::Terminal::Options o;
    o.start_hub = false;
    simtest::Terminal term(o);
    term.use_here();
    standin_pinpad::reset();
    int r = 0;
    EXPECT_FALSE(standin_hub::next("VQPP_HasMsrModule", &r));
    EXPECT_EQ(VQPP_HasMsrModule(), 255);
}

}  // namespace
