// The stand-ins' answers scripted on the hub (`simctl standin NAME R1 R2 ...`): one per call, the
// last repeating; the test's own queue first; the stand-in's default without a script; the call
// log written either way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mstandin/hubscript.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "simtest/terminal.h"

namespace {

// A stand-in with its own queue, the hub's script and a default (the register's QR inquiry
// order, which starts nothing: 0).
int Auth() { return VE724Inquery(nullptr); }
const std::string kAuthCall = "VE724Inquery(none) = ";

using Strings = std::vector<std::string>;

class HubScript : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        standin_ecr::reset();
    }
    simtest::Terminal term;
};

TEST_F(HubScript, OneResultPerCallTheLastRepeating) {
    term.ctl("standin VE724Inquery 3 -7");
    EXPECT_EQ(Auth(), 3);
    EXPECT_EQ(Auth(), -7);
    EXPECT_EQ(Auth(), -7);
    EXPECT_EQ(term.call_sequence("VE724Inquery"),
              (Strings{kAuthCall + "3", kAuthCall + "-7", kAuthCall + "-7"}));

    // The test's own queue is answered first, then the hub's script again.
    standin_ecr::answers["VE724Inquery"] = {5};
    EXPECT_EQ(Auth(), 5);
    EXPECT_EQ(Auth(), -7);

    // Forgotten: the default (nothing started: 0) again.
    term.ctl("standin VE724Inquery");
    EXPECT_EQ(Auth(), 0);
}

TEST_F(HubScript, EachNameHasItsOwnScriptAndDefault) {
    term.ctl("standin VE724Purchase 9");
    term.ctl("standin VE724Inquery 2 4");
    EXPECT_EQ(VE724Purchase(nullptr), 9);
    EXPECT_EQ(Auth(), 2);
    EXPECT_EQ(Auth(), 4);
    EXPECT_EQ(VE724StartPayment(nullptr), 0) << "not scripted";
    EXPECT_EQ(term.ctl("standin show"), "VE724Inquery 4\nVE724Purchase 9\n");
    term.ctl("standin clear");
    EXPECT_EQ(VE724Purchase(nullptr), 0);
    EXPECT_EQ(term.ctl("standin show"), "");

    std::string body;
    EXPECT_EQ(term.try_ctl({"standin", "VE724Inquery", "up"}, &body), 1) << "results are integers";
    EXPECT_EQ(term.try_ctl({"standin"}, &body), 1);
    int r = 0;
    EXPECT_FALSE(standin_hub::next("VE724Inquery", &r));
}

TEST(HubScriptNoHub, WithoutAHubTheDefault) {
    simtest::Terminal::Options o;
    o.start_hub = false;
    simtest::Terminal term(o);
    term.use_here();
    standin_ecr::reset();
    int r = 0;
    EXPECT_FALSE(standin_hub::next("VE724Inquery", &r));
    EXPECT_EQ(Auth(), 0);
}

}  // namespace
