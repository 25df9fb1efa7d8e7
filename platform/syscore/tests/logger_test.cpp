/*
 * Checks that log lines arrive as exact binary records in the expected buffer, whether written by
 * this process or by a probe child. The fixture directs the process to its own terminal and closes
 * the log connections, so the next write connects there. records() flushes the log service and
 * splits its stored file into records, which the tests compare with the bytes text_record()
 * builds. The final test needs no terminal and checks the length limits of local socket addresses.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syscore/logger.h"
#include "simtest/terminal.h"

namespace {

using simtest::bin;
using Bytes = std::vector<unsigned char>;

class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        term.use_here();
        // Logging state belongs to the process, so connections from an earlier test must go before
        // this test writes.
        log_close_all();
    }
    // Runs before the fixture's terminal is destroyed, so no connection outlives the service
    // behind it.
    void TearDown() override { log_close_all(); }

    // The raw records of a buffer, as the log service stored them.
    std::vector<Bytes> records(const std::string &buffer) {
        term.ctl("log flush");
        // A buffer without a file reads as an empty string and gives no records, which the
        // emptiness checks rely on.
        std::ifstream in(term.root() + "/sim/log/" + buffer + ".bin", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Bytes> out;
        for (size_t at = 0; at + 4 <= all.size();) {
            // Each record follows a 4-byte little-endian length: 0B 00 00 00 means 11 bytes. The
            // unsigned casts keep bytes from 0x80 up from being sign-extended.
            uint32_t n = static_cast<unsigned char>(all[at]) | static_cast<unsigned char>(all[at + 1]) << 8 |
                         static_cast<unsigned char>(all[at + 2]) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(all[at + 3])) << 24;
            out.emplace_back(all.begin() + static_cast<long>(at + 4), all.begin() + static_cast<long>(at + 4 + n));
            at += 4 + n;
        }
        return out;
    }
    // A record is the priority byte, the tag, a zero, the message and a zero. For "tessard" and
    // "x" that makes 1 + 7 + 1 + 1 + 1 = 11 bytes.
    static Bytes text_record(int prio, const std::string &tag, const std::string &msg) {
        Bytes b{static_cast<unsigned char>(prio)};
        b.insert(b.end(), tag.begin(), tag.end());
        b.push_back(0);
        b.insert(b.end(), msg.begin(), msg.end());
        b.push_back(0);
        return b;
    }

    simtest::Terminal term;
};

TEST_F(Logger, DaemonLineArrivesByteForByte) {
    EXPECT_EQ(__android_log_print(4, "tessard", "x"), 11);
    auto main = records("main");
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0], (Bytes{0x04, 0x74, 0x65, 0x73, 0x73, 0x61, 0x72, 0x64, 0x00, 0x78, 0x00}));
}

TEST_F(Logger, RoutingByTagAndBuffer) {
    struct Case {
        int buffer;  // -1: log_text_write
        const char *tag;
        const char *buffer_expected;
        const char *tag_stored;
    };
    // The tag outranks the buffer number: "PED" sent to buffer 2 is still stored in ped, and
    // "[BlackBox]" sent to 0 in blackbox. A null tag is stored as an empty one.
    const Case cases[] = {
        {-1, "PED", "ped", "PED"},
        {-1, "[BlackBox]", "blackbox", "[BlackBox]"},
        {-1, nullptr, "main", ""},
        {-1, "tessard", "main", "tessard"},
        {2, "PED", "ped", "PED"},
        {0, "[BlackBox]", "blackbox", "[BlackBox]"},
        {3, "sys", "system", "sys"},
    };
    for (const Case &c : cases) {
        std::string msg = std::string("to ") + c.buffer_expected;
        // Several cases share a buffer, so the check is for exactly one more record than before.
        size_t before = records(c.buffer_expected).size();
        int r = c.buffer < 0 ? log_text_write(6, c.tag, msg.c_str())
                             : log_buf_text_write(c.buffer, 6, c.tag, msg.c_str());
        EXPECT_GT(r, 0) << msg;
        auto recs = records(c.buffer_expected);
        ASSERT_EQ(recs.size(), before + 1) << (c.tag ? c.tag : "NULL");
        EXPECT_EQ(recs.back(), text_record(6, c.tag_stored, msg));
    }
    // Buffer numbers 5 and -1 give 9 rather than an error, although the full record would take 1 +
    // 7 + 1 + 7 + 1 = 17 bytes. The next check shows that neither line reached events.
    EXPECT_EQ(log_buf_text_write(5, 4, "tessard", "nowhere"), 9);
    EXPECT_EQ(log_buf_text_write(-1, 4, "tessard", "nowhere"), 9);
    EXPECT_TRUE(records("events").empty());
    // An event record is the 4-byte tag, low byte first, and the raw payload, with no priority or
    // closing zero: 4 + 2 = 6.
    EXPECT_EQ(log_event_write(0x01020304, "ab", 2), 6);
    EXPECT_EQ(records("events").back(), (Bytes{4, 3, 2, 1, 'a', 'b'}));
}

TEST_F(Logger, BlackboxFallsBackToMainWithoutItsNode) {
    // Switched off before the first line, while this process has no log connection open.
    term.ctl("log off blackbox");
    EXPECT_GT(__android_log_print(6, "[BlackBox]", "trace %d", 1), 0);
    auto main = records("main");
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0], text_record(6, "[BlackBox]", "trace 1"));
    EXPECT_TRUE(records("blackbox").empty());
}

TEST_F(Logger, LongLinesAreCut) {
    std::string big(2000, 'L');
    __android_log_print(4, "tessard", "%s", big.c_str());
    auto main = records("main");
    ASSERT_EQ(main.size(), 1u);
    // Of the 2000 characters 1023 are kept, and the record still ends with its zero.
    EXPECT_EQ(main[0], text_record(4, "tessard", big.substr(0, 1023)));
}

TEST_F(Logger, MissingMainNodeReportsOnceAndWritesNothing) {
    term.ctl("log off main");
    // A child process starts with no log state, so its first line has to open the nodes, and its
    // error output can be checked from the first byte.
    auto r = term.run({bin("syscore_probe"), "log", "4", "tessard", "one", "two", "three"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-1\n");
    EXPECT_EQ(r.err.find("open failed MAIN=-1 PED="), 0u) << r.err;
    EXPECT_NE(r.err.find(" EVENTS="), std::string::npos);
    // Searching from position 1 steps over the report expected at position 0.
    EXPECT_EQ(r.err.find("open failed", 1), std::string::npos) << "reported more than once";
    for (const char *b : {"main", "ped", "events", "system", "blackbox"}) EXPECT_TRUE(records(b).empty()) << b;
}

TEST_F(Logger, CloseAllReopensOnTheNextLine) {
    EXPECT_GT(__android_log_print(4, "tessard", "a"), 0);
    log_close_all();
    // The second call checks that closing with nothing open does no harm.
    log_close_all();
    EXPECT_GT(__android_log_print(4, "tessard", "b"), 0);
    EXPECT_EQ(records("main").size(), 2u);
    EXPECT_EQ(log_dev_available(), 1);
}

TEST_F(Logger, WritersDoNotWaitForABusyService) {
    // This line opens the connection before the service is held, so the later lines a1 to a3 use
    // one already in place.
    EXPECT_GT(__android_log_print(4, "tessard", "a0"), 0);
    ASSERT_EQ(records("main").size(), 1u);  // this process's connection is in use
    term.ctl("log hold");
    // A burst well beyond the ten records a datagram node would queue before stopping the writer.
    std::vector<std::string> burst = {bin("syscore_probe"), "log", "4", "burst"};
    for (int i = 0; i < 100; ++i) burst.push_back("b" + std::to_string(i));
    // The time limit turns a blocked writer into a failed check instead of a hung test.
    auto r = term.run(burst, {}, 10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 3; ++i) EXPECT_GT(__android_log_print(4, "tessard", "a%d", i), 0);
    r = term.run({bin("syscore_probe"), "log", "4", "later", "c0"}, {}, 10000);
    EXPECT_EQ(r.status, 0) << r.err;
    // Must come before records(), which needs the service to take in what is waiting.
    term.ctl("log release");

    // Each writer's records in its order; writers that came one after the other, in turn.
    auto main = records("main");
    // One line before the hold, 100 in the burst, three more from this process and one later: 105.
    ASSERT_EQ(main.size(), 105u);
    std::vector<Bytes> burst_recs, mine;
    for (const Bytes &b : main) {
        // Each record is compared with the next number expected, so a count of 100 proves the
        // order as well as the arrival.
        if (b == text_record(4, "burst", "b" + std::to_string(burst_recs.size()))) burst_recs.push_back(b);
        // Byte 0 is the priority and byte 1 the tag's first letter; 't' picks "tessard" and not
        // "burst" or "later".
        if (b[1] == 't') mine.push_back(b);
    }
    EXPECT_EQ(burst_recs.size(), 100u);
    ASSERT_EQ(mine.size(), 4u);
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], text_record(4, "tessard", "a" + std::to_string(i)));
    EXPECT_EQ(main.back(), text_record(4, "later", "c0"));
}

TEST_F(Logger, LogcatDumpsOneTag) {
    auto r = term.run({bin("syscore_probe"), "log", "4", "tessard", "first line", "second line"});
    ASSERT_EQ(r.status, 0) << r.err;
    term.run({bin("syscore_probe"), "log", "4", "other", "not this"});
    term.run({bin("syscore_probe"), "log", "4", "tessard", "third line"});
    auto lc = term.run({term.path("/usr/bin/logcat"), "-ds", "tessard", "-f", "/data/out.txt"});
    ASSERT_EQ(lc.status, 0) << lc.err;
    std::ifstream in(term.path("/data/out.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    const char *want[] = {"first line", "second line", "third line"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(" I tessard: "), std::string::npos) << lines[i];
        // Only the end of the line is compared, so whatever precedes the tag does not matter.
        EXPECT_EQ(lines[i].substr(lines[i].size() - strlen(want[i])), want[i]);
    }
}

TEST(LocalSocket, AddressLimits) {
    struct Case {
        size_t name_len;
        int ns;
        int result;
    };
    // The longest names accepted are 102, 95 and 107 characters in namespaces 0, 1 and 2, and one
    // more fails. Namespaces 3 and -1 are refused even for a short name.
    const Case cases[] = {{102, 0, 0}, {103, 0, -1}, {95, 1, 0}, {96, 1, -1},
                          {107, 2, 0}, {108, 2, -1}, {4, 3, -1},  {4, -1, -1}};
    for (const Case &c : cases) {
        std::string name(c.name_len, 's');
        if (c.ns == 2) name[0] = '/';
        struct sockaddr_un addr;
        socklen_t len = 0;
        EXPECT_EQ(local_socket_address(name.c_str(), c.ns, &addr, &len), c.result)
            << c.name_len << " in namespace " << c.ns;
        if (c.result == 0) {
            // The length covers the 2-byte family, the path and its closing zero, so a
            // 107-character path gives 110.
            EXPECT_EQ(len, strlen(addr.sun_path) + 3);
        }
    }
}

}  // namespace
