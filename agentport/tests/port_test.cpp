/* The porting interface's own behaviour: the log lines and their level, the shims, the mutexes and
 * the entries that only answer. */
#include <agentport/agentport.h>
#include <simtest/terminal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> lines_with(const std::string &text, const std::string &part) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos) out.push_back(line);
        at = end + 1;
    }
    return out;
}

TEST(AgentPort, LogLevelSilencesOwnLinesButNotTheAgents) {
    simtest::Terminal term;
    term.use_here();
    const int32_t saved = G_NT_LOG_LEVEL;
    // An own line (an error of the crypto part) and two agent lines at level 5.
    EXPECT_EQ(QVRT_SetLogLevel(5), 5);
    unsigned char out[64];
    EXPECT_EQ(DVK_AES256Encrypt("short key", out, 1, out), -1);
    QVRT_Log(1, "agent says %d", 1);
    QVRT_Log(0, "agent says %s", "zero");
    QVRT_Log(4, "agent error %d", 4);
    std::string huge(20000, 'z');
    QVRT_Log(3, "%s", huge.c_str());
    // Level 1 again: the own line comes.
    QVRT_SetLogLevel(1);
    EXPECT_EQ(DVK_AES256Encrypt("another short", out, 1, out), -1);
    QVRT_SetLogLevel(-1);  // negative: compared unsigned, silent
    EXPECT_EQ(DVK_AES256Encrypt("third short", out, 1, out), -1);
    G_NT_LOG_LEVEL = saved;

    const auto r = term.run({simtest::bin("logcat"), "-d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, "AES key refused").size(), 1u) << r.out;
    const auto one = lines_with(r.out, "agent says 1");
    ASSERT_EQ(one.size(), 1u) << r.out;
    const auto zero = lines_with(r.out, "agent says zero");
    ASSERT_EQ(zero.size(), 1u) << r.out;
    EXPECT_NE(zero[0].find("agent ["), std::string::npos) << zero[0];  // the format of type 0
    EXPECT_EQ(one[0].find("agent ["), std::string::npos) << one[0];    // the shared one
    // Priorities: types 0 and 1 at 0 (verbose), type 4 at 3 (warning).
    EXPECT_NE(one[0].find(" V agent: "), std::string::npos) << one[0];
    EXPECT_NE(zero[0].find(" V agent: "), std::string::npos) << zero[0];
    const auto four = lines_with(r.out, "agent error 4");
    ASSERT_EQ(four.size(), 1u);
    EXPECT_NE(four[0].find(" W agent: "), std::string::npos) << four[0];
    // The long message is cut to its buffer.
    const auto cut = lines_with(r.out, "zzzz");
    ASSERT_FALSE(cut.empty());
    EXPECT_LT(cut[0].size(), 10240u + 200u);
}

TEST(AgentPort, ShimsAndFixedAnswers) {
    EXPECT_EQ(zq_atoi("12ab"), 12);
    EXPECT_EQ(zq_atoi("-7"), -7);
    EXPECT_EQ(QVRT_HttpSupported(), 0);
    EXPECT_EQ(QVRT_HttpDownload(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QVRT_Sleep(0), 0);
    char text[32];
    EXPECT_STREQ(QVRT_GetVersion(0, text), "1.0.0");
    EXPECT_EQ(QVRT_GetManufacturer(0, text), 0);
    EXPECT_STREQ(text, "Drovak");
    uint32_t now = 0;
    EXPECT_EQ(QVRT_Time(&now), 0);
    EXPECT_GT(now, 1600000000u);
}

TEST(AgentPort, MutexExcludesOtherThreads) {
    void *m = QVRT_MutexNew();
    ASSERT_NE(m, nullptr);
    volatile long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                ASSERT_EQ(QVRT_MutexLock(m), 0);
                counter = counter + 1;
                ASSERT_EQ(QVRT_MutexUnlock(m), 0);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(counter, 400000);
    QVRT_MutexDelete(m);
}

}  // namespace
