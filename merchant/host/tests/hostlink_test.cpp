// One host exchange end to end: the test driver against the switch peer over loopback.
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

class HostLink : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t peer = -1;

    void SetUp() override {
        std::filesystem::create_directories(term.path("/data"));
        Bytes cfg(772, 0);
        auto put = [&](size_t off, const char *t) { memcpy(&cfg[off], t, strlen(t)); };
        cfg[584] = 1;  // LAN
        put(585, "12345678");
        put(626, "581672041");
        cfg[608] = 364 & 0xFF;
        cfg[609] = 364 >> 8;
        put(58, "0003");
        put(63, "0004");
        cfg[709] = 1;
        write("F2.DAT", cfg);
        std::string serial = "000122";
        write("F3.DAT", Bytes(serial.begin(), serial.end() + 1));
        write("F1.DAT", unhex("ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                              "e327a4a062c75b179123193206871280ca4a108aab086ecb"));
        term.ctl("time set 2025-03-12T10:30:00");
        term.ctl("time freeze");
    }

    void write(const std::string &name, const Bytes &b) {
        std::ofstream out(term.path("/data/" + name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::string read(const std::string &name) {
        std::ifstream in(term.path("/data/" + name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &name) { return std::filesystem::exists(term.path("/data/" + name)); }

    void start_peer(const std::string &script = "") {
        std::vector<std::string> argv{simtest::bin("switchpeer")};
        if (!script.empty()) {
            std::string path = term.root() + "/script.json";
            std::ofstream(path) << script;
            argv.push_back("--script");
            argv.push_back(path);
        }
        peer = term.spawn(argv);
        for (int i = 0; i < 500 && !std::filesystem::exists(term.path("/sim/switch/ports")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(std::filesystem::exists(term.path("/sim/switch/ports")));
    }
    void TearDown() override {
        if (peer > 0) kill(peer, SIGKILL);
    }

    std::string drv(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("hostdrv")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term.run(argv, {}, 20000);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::vector<std::string> ledger() {
        std::ifstream in(term.path("/sim/switch/ledger.jsonl"));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static bool has(const std::string &line, const std::string &what) { return line.find(what) != std::string::npos; }
    static std::string f(int n, const std::string &v) { return "\"" + std::to_string(n) + "\":\"" + hex(v) + "\""; }
};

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
