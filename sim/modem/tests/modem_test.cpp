// The simulated modem's hub module on its own: what its controls refuse (nothing but loopback
// peers), and a dial script's steps on the terminal's clock, through the verbs libkorva uses.
#include <gtest/gtest.h>

#include <string>

#include "simtest/terminal.h"

namespace {

// Drives the modem through its text verbs, with a terminal of its own for each test. The first
// test sends malformed controls and expects each to fail; the second takes a modem from off to
// open, through a three-step dial and back. state cuts the reply at its newline so that it
// compares directly with a code.
std::string state(simtest::Terminal &term) {
    std::string s = term.ctl("modem state");
    return s.substr(0, s.find('\n'));
}

TEST(SimModem, ControlsRefuseWhatIsNotALoopbackPeerOrAScript) {
    simtest::Terminal term;
    const std::vector<std::vector<std::string>> bad = {
        {"modem", "map", "0215551234", "10.0.0.1:8000"},
        {"modem", "map", "0215551234", "localhost:8000"},
        {"modem", "map", "0215551234", "127.0.0.1:0"},
        {"modem", "map", "0215551234", "127.0.0.1:70000"},
        {"modem", "map", "0215551234", "127.0.0.1:8000", "x25"},
        {"modem", "map", "", "127.0.0.1:8000"},
        {"modem", "script", "0215551234"},
        {"modem", "script", "0215551234", "10", "soon", "0"},
        {"modem", "line", "maybe"},
        {"modem", "check", "x"},
        {"modem", "ppp", "-1"},
        {"modem", "nosuch"},
    };
    for (const auto &words : bad) {
        std::string body;
        std::string line;
        for (const auto &w : words) line += w + " ";
        EXPECT_NE(term.try_ctl(words, &body), 0) << line;
    }
    EXPECT_EQ(term.ctl("modem record"), "null\n");
}

TEST(SimModem, DialScriptStepsOnTheTerminalsClock) {
    simtest::Terminal term;
    // The millisecond checks below need a clock that moves only by the steps they give it.
    term.ctl("time freeze");
    EXPECT_EQ(state(term), "-3220");  // off
    term.ctl("modem power 1");
    EXPECT_EQ(state(term), "-1006");  // not open
    term.ctl("modem open");
    EXPECT_EQ(state(term), "11");
    term.ctl("modem script 0215551234 10 500ms, 3 2s, -3105");
    term.ctl("modem connect 0215551234 00ff");
    EXPECT_EQ(term.ctl("modem record"), "00ff\n");
    // The steps add up to 0, 499, 500, 2499 and 2500 ms after the dial, so each change is checked
    // one millisecond before and exactly on time; the extra hour shows that the last state stays.
    const std::pair<const char *, const char *> steps[] = {
        {"0s", "10"}, {"499ms", "10"}, {"1ms", "3"}, {"1999ms", "3"}, {"1ms", "-3105"}, {"1h", "-3105"}};
    for (const auto &s : steps) {
        term.ctl(std::string("time step ") + s.first);
        EXPECT_EQ(state(term), s.second) << "after " << s.first;
    }
    term.ctl("modem onhook");
    EXPECT_EQ(state(term), "11");
    // A forced answer stands while the modem is open.
    term.ctl("modem check 8");
    EXPECT_EQ(state(term), "8");
    term.ctl("modem close");
    EXPECT_EQ(state(term), "-1006");
}

}  // namespace
