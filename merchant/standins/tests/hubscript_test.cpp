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

// A stand-in with its own queue, the hub's script and a default (no answer sent: -1).
int Auth() { return fn_Send_Auth_Response_Gralvenor("00", "1", "2", "3"); }
const std::string kAuthCall = "fn_Send_Auth_Response_Gralvenor(\"00\", \"1\", \"2\", \"3\") = ";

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
    term.ctl("standin fn_Send_Auth_Response_Gralvenor 3 -7");
    EXPECT_EQ(Auth(), 3);
    EXPECT_EQ(Auth(), -7);
    EXPECT_EQ(Auth(), -7);
    EXPECT_EQ(term.call_sequence("fn_Send_Auth_Response_Gralvenor"),
              (Strings{kAuthCall + "3", kAuthCall + "-7", kAuthCall + "-7"}));

    // The test's own queue is answered first, then the hub's script again.
    standin_ecr::answers["fn_Send_Auth_Response_Gralvenor"] = {5};
    EXPECT_EQ(Auth(), 5);
    EXPECT_EQ(Auth(), -7);

    // Forgotten: the default (nothing sent: -1) again.
    term.ctl("standin fn_Send_Auth_Response_Gralvenor");
    EXPECT_EQ(Auth(), -1);
}

TEST_F(HubScript, EachNameHasItsOwnScriptAndDefault) {
    term.ctl("standin fn_Call_ECR_Gralvenor 0");
    term.ctl("standin fn_Send_Auth_Response_Gralvenor 2 0");
    EXPECT_EQ(fn_Call_ECR_Gralvenor(), 0);
    EXPECT_EQ(Auth(), 2);
    EXPECT_EQ(Auth(), 0);
    EXPECT_EQ(fn_Choose_TransactionType_Gralvenor(), 0) << "not scripted";
    EXPECT_EQ(term.ctl("standin show"), "fn_Call_ECR_Gralvenor 0\nfn_Send_Auth_Response_Gralvenor 0\n");
    term.ctl("standin clear");
    EXPECT_EQ(fn_Call_ECR_Gralvenor(), 255);
    EXPECT_EQ(term.ctl("standin show"), "");

    std::string body;
    EXPECT_EQ(term.try_ctl({"standin", "fn_Send_Auth_Response_Gralvenor", "up"}, &body), 1) << "results are integers";
    EXPECT_EQ(term.try_ctl({"standin"}, &body), 1);
    int r = 0;
    EXPECT_FALSE(standin_hub::next("fn_Send_Auth_Response_Gralvenor", &r));
}

TEST(HubScriptNoHub, WithoutAHubTheDefault) {
    simtest::Terminal::Options o;
    o.start_hub = false;
    simtest::Terminal term(o);
    term.use_here();
    standin_ecr::reset();
    int r = 0;
    EXPECT_FALSE(standin_hub::next("fn_Send_Auth_Response_Gralvenor", &r));
    EXPECT_EQ(Auth(), -1);
}

}  // namespace
