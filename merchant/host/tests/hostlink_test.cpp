// One host exchange end to end: the test driver against the switch peer over loopback.
#include "hostfixture.h"

namespace {

using hostfix::HostLink;

TEST_F(HostLink, ApprovedPurchaseCarriesTheGeneralFieldsAndSetsTheClock) {
    start_peer(R"({"rules":[{"mti":"0200","set":{"46":"250312103045"}}]})");
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    EXPECT_TRUE(has(out, "\"code\":\"00\"")) << out;
    auto l = ledger();
    ASSERT_GE(l.size(), 4u);  // 0200, 0210, 0220, 0230
    const std::string &req = l[0];
    EXPECT_TRUE(has(req, "\"mti\":\"0200\"")) << req;
    EXPECT_TRUE(has(req, "\"header\":\"6000000300\"")) << req;
    for (auto [n, v] : std::vector<std::pair<int, std::string>>{
             {11, "000122"}, {12, "103000"}, {13, "0312"}, {25, "14"}, {32, "581672041"}, {41, "12345678"}, {49, "364"}})
        EXPECT_TRUE(has(req, f(n, v))) << n << " " << req;
    EXPECT_TRUE(has(req, "\"mac\":1")) << req;
    EXPECT_TRUE(has(req, "\"52\":{\"len\":8}")) << req;
    EXPECT_TRUE(has(l[2], "\"mti\":\"0220\"")) << l[2];
    EXPECT_TRUE(has(l[2], "\"mac\":1")) << l[2];
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000123");
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F35.DAT"));
    EXPECT_TRUE(has(term.ctl("time get"), "10:30:45")) << term.ctl("time get");
}

TEST_F(HostLink, HeldAnswerTimesOutAndTheNextPurchaseReversesFirst) {
    start_peer(R"({"rules":[{"mti":"0200","occurrence":1,"action":"hold"}]})");
    term.ctl("time real");
    term.ctl("time rate 100");
    auto t0 = std::chrono::steady_clock::now();
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(has(out, "\"result\":-6")) << out;
    EXPECT_TRUE(has(out, "\"kind\":-1")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
    out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    auto l = ledger();
    ASSERT_GE(l.size(), 4u);
    const std::string &rev = l[1];
    EXPECT_TRUE(has(rev, "\"mti\":\"0420\"")) << rev;
    for (auto [n, v] : std::vector<std::pair<int, std::string>>{{39, "68"}, {49, "364"}, {95, std::string(41, ' ') + "0"}, {11, "000123"}})
        EXPECT_TRUE(has(rev, f(n, v))) << n << " " << rev;
    EXPECT_TRUE(has(rev, "\"48\":\"\"")) << rev;
    EXPECT_TRUE(has(rev, "\"mac\":1")) << rev;
    EXPECT_TRUE(has(l[2], "\"mti\":\"0430\"") && has(l[2], f(39, "00"))) << l[2];
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F34V2.DAT"));
}

TEST_F(HostLink, FailuresKeepTheReversal) {
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {R"({"rules":[{"mti":"0200","action":"close"}]})", "\"result\":-6"},
        {R"({"rules":[{"mti":"0200","action":"bad_stan"}]})", "\"result\":-8"},
        {R"({"rules":[{"mti":"0200","action":"bad_mac"}]})", "\"result\":-7"},
        {R"({"rules":[{"mti":"0200","stray":"0230"}]})", "\"result\":0"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(term.path("/sim/switch/ports"));
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/data/F34V2.DAT"));
        if (peer > 0) kill(peer, SIGKILL);
        term.wait(peer, 2000);
        start_peer(c.script);
        std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
        EXPECT_TRUE(has(out, c.result)) << c.script << " " << out;
        if (std::string(c.result) != "\"result\":0") {
            EXPECT_TRUE(exists("F33V2.DAT")) << c.script;
        }
    }
}

TEST_F(HostLink, NoSwitchListeningGivesNoLinkAndTouchesNothing) {
    std::filesystem::create_directories(term.path("/sim/switch"));
    std::ofstream(term.path("/sim/switch/ports")) << "lan 1\ndial 1\n";
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":-1")) << out;
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000122");
    EXPECT_FALSE(exists("F33V2.DAT"));
}

}  // namespace
