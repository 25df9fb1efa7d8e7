// The hub's "key" verb by key name and by code, and "key type": the records that reach the keypad
// node, over the one table of the keypad's names and codes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/sim_input.h"
#include "simscreen/keypad.h"
#include "simtest/terminal.h"

namespace {

// A reader of an input node of the hub, as a program of the terminal opens it.
class NodeReader {
  public:
    explicit NodeReader(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NodeReader() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The key records ("code value", EV_SYN left out) until n have come; a deadline bounds a failure.
    std::vector<std::string> keys(size_t n) {
        std::vector<std::string> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            FtkInputRecord r{};
            if (recv(fd_, &r, sizeof r, 0) != (ssize_t)sizeof r) break;
            if (r.type == EV_KEY) out.push_back(std::to_string(r.code) + " " + std::to_string(r.value));
        }
        return out;
    }

    // Reads what is still waiting (the reports after the last key), without waiting for more.
    void rest() {
        FtkInputRecord r{};
        while (recv(fd_, &r, sizeof r, MSG_DONTWAIT) > 0) {
        }
    }

  private:
    int fd_ = -1;
};

// The keypad's codes as the terminal's input layer reads them: digits 1-9 are 2-10, 0 is 11.
const std::map<std::string, int> kExpected = {
    {"1", 2},   {"2", 3},   {"3", 4},       {"4", 5},        {"5", 6},     {"6", 7},   {"7", 8},    {"8", 9},
    {"9", 10},  {"0", 11},  {"enter", 28},  {"cancel", 223}, {"clear", 14}, {"fn", 102}, {"dot", 52},
};

TEST(KeypadKeys, TheTableNamesEveryKeyWithItsCode) {
    std::map<std::string, int> table;
    for (const simscreen::KeypadKey &k : simscreen::kKeypadKeys) EXPECT_TRUE(table.emplace(k.name, k.code).second) << k.name;
    EXPECT_EQ(table, kExpected);
    for (int d = 0; d <= 9; d++) EXPECT_EQ(simscreen::keypad_digit(d), kExpected.at(std::to_string(d)));
}

// Each name presses its code; a code keeps its meaning (6 is the key of digit 5); "key type" gives
// a down and an up per digit, in order; a name that is no key and a non-digit are refused.
TEST(KeypadKeys, KeyVerbTakesNamesCodesAndDigitStrings) {
    simtest::Terminal term;
    NodeReader keypad(term.path("/dev/keypad"));
    ASSERT_TRUE(keypad.ok());
    for (const auto &[name, code] : kExpected) {
        if (isdigit((unsigned char)name[0])) continue;  // a number is a code (below)
        term.ctl("key press " + name + " 0");
        EXPECT_EQ(keypad.keys(2), (std::vector<std::string>{std::to_string(code) + " 1", std::to_string(code) + " 0"}))
            << name;
    }
    term.ctl("key down 6");
    term.ctl("key up enter");
    term.ctl("key press 223 0");
    EXPECT_EQ(keypad.keys(4), (std::vector<std::string>{"6 1", "28 0", "223 1", "223 0"}));

    term.ctl("key type 4826");
    term.ctl("key press enter 0");
    EXPECT_EQ(keypad.keys(10), (std::vector<std::string>{"5 1", "5 0", "9 1", "9 0", "3 1", "3 0", "7 1", "7 0",
                                                         "28 1", "28 0"}));

    std::string body;
    for (std::vector<std::string> bad : {std::vector<std::string>{"key", "press", "ok"},
                                         {"key", "press", "Enter1"},
                                         {"key", "type", "12a"},
                                         {"key", "type", "enter"}})
        EXPECT_EQ(term.try_ctl(bad, &body), 1) << bad[2];
    std::string help = term.ctl("help");
    // The stripe reader's help gives a swipe that reads: a test card's track 2.
    EXPECT_NE(help.find("msr swipe t2=6037991234567890=2912101123456789"), std::string::npos);
    for (const auto &[name, code] : kExpected)
        EXPECT_NE(help.find((isdigit((unsigned char)name[0]) ? "digit " : "") + name + " " + std::to_string(code) +
                            (name == "dot" ? ";" : name == "0" ? ";" : ",")),
                  std::string::npos)
            << name;
}

// "input unread" tells whether the node's programs took what was sent to them: the reader is
// behind while the key's records wait and counts as having read them once it took the last; a
// second reader that reads nothing stays behind, and one that came after the key was sent nothing.
TEST(KeypadKeys, InputUnreadCountsTheReadersThatTookTheKey) {
    simtest::Terminal term;
    NodeReader keypad(term.path("/dev/keypad"));
    ASSERT_TRUE(keypad.ok());
    EXPECT_EQ(term.ctl("input unread"), "read 0 behind 0");
    term.ctl("key down 28");
    term.ctl("key up 28");
    EXPECT_EQ(term.ctl("input unread"), "read 0 behind 1");
    EXPECT_EQ(term.ctl("input unread /dev/keypad"), "read 0 behind 1");
    EXPECT_EQ(keypad.keys(2), (std::vector<std::string>{"28 1", "28 0"}));
    EXPECT_EQ(term.ctl("input unread"), "read 0 behind 1") << "the last report is still waiting";
    keypad.rest();
    EXPECT_EQ(term.ctl("input unread"), "read 1 behind 0");

    NodeReader idle(term.path("/dev/keypad"));
    ASSERT_TRUE(idle.ok());
    term.ctl("key down 6");
    term.ctl("key up 6");
    EXPECT_EQ(term.ctl("input unread"), "read 0 behind 2");
    EXPECT_EQ(keypad.keys(2), (std::vector<std::string>{"6 1", "6 0"}));
    keypad.rest();
    EXPECT_EQ(term.ctl("input unread"), "read 1 behind 1") << "the second reader has read nothing";
    NodeReader late(term.path("/dev/keypad"));
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(term.ctl("input unread"), "read 1 behind 1") << "nothing was sent to the late reader";
    std::string body;
    EXPECT_EQ(term.try_ctl({"input", "unread", "/dev/no-such-node"}, &body), 1);
}

}  // namespace
