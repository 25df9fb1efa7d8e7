// The main window's key filter: key events through the simulated keypad, the codes read back
// with QelGetKey until QelHasKey answers 0.
#include <gtest/gtest.h>
#include <sstream>

#include "qel_fixture.h"

namespace {

using qeltest::QelTerminal;

struct Row {
    const char *name;
    const char *script;  // "d5" down, "u5" up, "hold" 1 s on the simulator clock, "idle"
                         // QelWaitIdle(0), "none" QelHasKey must answer 0 here
    std::vector<int> codes;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class KeyFilter : public QelTerminal, public ::testing::WithParamInterface<Row> {};

TEST_P(KeyFilter, QueuesTheCodes) {
    const Row &row = GetParam();
    open_on("keypad320", {"FB=/dev/fb", "INPUT=/dev/keypad"});

    std::istringstream in(row.script);
    std::string step;
    while (in >> step) {
        if (step == "hold") {
            term.ctl("time step 1s");
        } else if (step == "idle") {
            ASSERT_EQ(QelWaitIdle(0), 0);
        } else if (step == "none") {
            EXPECT_EQ(QelHasKey(), 0);
        } else {
            term.ctl(std::string(step[0] == 'd' ? "key down " : "key up ") + step.substr(1));
        }
        settle();
    }
    EXPECT_EQ(keys(), row.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Keypad320, KeyFilter,
    ::testing::Values(
        Row{"PressRelease", "d5 none u5", {5}},
        Row{"EnterShifts", "d28 d5 u5 u28", {33}},
        Row{"EnterAlone", "d28 u28", {28}},
        Row{"EnterShiftsEachKey", "d28 d5 u5 d6 u6 u28", {33, 34}},
        Row{"LongPressOnce", "d7 hold u7", {254, 7}},
        Row{"CancelHeldBlocksLongPress", "d223 d7 hold u7 u223", {7, 223}},
        Row{"EnterHeldBlocksLongPress", "d28 d7 hold u7 u28", {35}},
        Row{"WaitIdleClearsModifier", "d28 idle d5 u5 u28", {5, 28}},
        Row{"LongPressOfAnEarlierKey", "d7 d8 hold u8 u7", {254, 8, 7}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
