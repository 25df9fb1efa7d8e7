// Cellular power sequences and commands against the fake board.
#include <gtest/gtest.h>

#include "fake_env.h"

extern "C" {
#include "bb_env.h"
}

namespace {

// Expected traces of one model, compared as whole strings, so a changed level, delay or order of
// steps fails the test.
struct Golden {
    int model;
    const char *on;   // after the first 800 ms sleep
    const char *off;  // sleeping form
};

// Written from the on and off tables, with every record's lines and levels; SIM selection 0.
const Golden kGolden[] = {
    {BB_UC200T, "13=1 55=0 114=1 s100 54=0 s2 54=1 s600 54=0", "54=0 s2 54=1 s800 54=0 s3500 114=0"},
    {BB_NL668, "13=1 55=0 114=1 s2 54=0 s40 54=1 s120 54=0", "54=0 s2 54=1 s3000 54=0 s5000 114=0"},
    {BB_EMS31, "s2 54=0 s2 114=1 s2 54=1 s10 54=0 s2", "54=0 s2 114=0"},
    {BB_L810_GL, "55=0 54=1 s2 114=1 s1200 54=0", "54=1 s110 114=0"},
    {BB_ELS31, "55=0 54=1 s1 114=1 s2 54=0 s1 54=1 92=0", "54=1 s1 114=0"},
    {BB_G510, "55=0 114=1 s1 54=1 s950 54=0", "54=0 s1200 54=1 s3500 54=0 s2 114=0"},
    {BB_ME909U, "55=0 54=0 s1 114=1 s3500 54=1 s950 54=0", "54=1 s4300 54=0 114=0"},
    {BB_ME909S, "55=0 54=0 s1 114=1 s3500 54=1 s2000 54=0", "54=1 s5000 54=0 114=0"},
    {BB_H330, "55=0 54=0 s1 114=1 s3500 54=1 s2000 54=0", "92=1 s2000 92=0 114=0"},
    {BB_MU709, "92=1 55=0 54=0 s1 114=1 s3500 54=1 s2000 54=0 91=0", "54=1 s5000 54=0 114=0"},
    {BB_MU509, "92=1 55=0 54=0 s1 114=1 s3500 54=1 s950 54=0 91=0", "54=1 s3000 54=0 114=0"},
};

// Turns sleeps into busy waits by replacing an 's' only at the start of a token: "54=0 s2 54=1"
// becomes "54=0 d2 54=1". The power-off functions must produce the same steps as command 1, but in
// this form.
std::string busy(std::string s)
{
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == 's' && (i == 0 || s[i - 1] == ' '))
            s[i] = 'd';
    return s;
}

class Gprs : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
};

TEST_F(Gprs, OnAndOffSequencesOfEveryModel)
{
    for (const auto &g : kGolden) {
        SCOPED_TRACE(bb_gprs_name(g.model));
        // Every model starts from clock zero with an empty trace, so no waiting time carries over
        // from the model before it.
        fake.reset();
        ASSERT_EQ(bb_gprs_opt(g.model, 1000), 0);
        EXPECT_EQ(fake.joined(), std::string("s800 ") + g.on);
        // Command 2 reports 1 when on and 0 when off, while bb_gprs_state reports 1 and 2 for the
        // same two states.
        EXPECT_EQ(bb_gprs_opt(g.model, 2), 1);
        fake.trace.clear();
        ASSERT_EQ(bb_gprs_opt(g.model, 1), 0);
        EXPECT_EQ(fake.joined(), g.off);
        EXPECT_EQ(bb_gprs_opt(g.model, 2), 0);
        fake.trace.clear();
        // The model is already off here, and the full sequence still runs. Command 1 differs: it
        // does nothing in that state.
        bb_gprs_power_off(g.model);
        EXPECT_EQ(fake.joined(), busy(g.off));
        EXPECT_EQ(bb_gprs_state(g.model), 2);
    }
}

TEST_F(Gprs, MiscFunctionsReachTheirModel)
{
    EXPECT_EQ(gprs_g510_opt(1000), 0);
    EXPECT_EQ(bb_gprs_state(BB_G510), 1);
    EXPECT_EQ(bb_gprs_state(BB_UC200T), 2);
    fake.trace.clear();
    gprs_mu509_power_off();
    // Indexes the table by model id, so the rows of kGolden have to stay in the order of the ids.
    EXPECT_EQ(fake.joined(), busy(kGolden[BB_MU509].off));
}

TEST_F(Gprs, SimSelectionIsAppliedAtPowerOn)
{
    EXPECT_EQ(bb_gprs_opt(BB_UC200T, 8), 0);
    EXPECT_EQ(bb_gprs_opt(BB_UC200T, 1000), 0);
    // Entry 2 follows "s800" and "13=1"; with SIM selection 0 the same place holds "55=0".
    EXPECT_EQ(fake.trace[2], "55=1");
}

TEST_F(Gprs, MinimumOffTimeWaitsInSteps)
{
    ASSERT_EQ(bb_gprs_opt(BB_UC200T, 1000), 0);
    fake.now_us += 10 * 1000000LL;
    ASSERT_EQ(bb_gprs_opt(BB_UC200T, 1), 0);
    // Read after the off sequence, whose own delays have moved the clock. The on sequence took
    // 1.502 s, the test added 10 s and the off sequence took 4.302 s, so now_us is 15.804 s and
    // this is second 115.
    int64_t off_second = bb_mono_seconds();
    fake.now_us += 3 * 1000000LL;
    fake.wall_s -= 3600;  // the time of day set back by an hour changes nothing
    fake.trace.clear();
    fake.line_times.clear();
    ASSERT_EQ(bb_gprs_opt(BB_UC200T, 1000), 0);
    size_t sleeps = 0;
    // Counts only the unbroken run of 800 ms steps at the start of the trace.
    while (sleeps < fake.trace.size() && fake.trace[sleeps] == "s800")
        sleeps++;
    ASSERT_FALSE(fake.line_times.empty());
    int64_t first_line_s = fake.boot_s + fake.line_times[0] / 1000000;
    // The second power-on starts at 18.804 s. Six steps of 0.8 s lead to 23.604 s, which is second
    // 123, exactly off_second + 8; five would end at 22.804 s, one second short.
    EXPECT_GE(first_line_s, off_second + 8);
    EXPECT_LT(first_line_s, off_second + 9);
    EXPECT_GE(sleeps, 6u);
    EXPECT_EQ(fake.trace[sleeps], "13=1");
}

TEST_F(Gprs, NoOpsInTheStateTheyLeadTo)
{
    EXPECT_EQ(bb_gprs_opt(BB_NL668, 1), 0);
    EXPECT_TRUE(fake.trace.empty());
    ASSERT_EQ(bb_gprs_opt(BB_NL668, 1000), 0);
    fake.trace.clear();
    EXPECT_EQ(bb_gprs_opt(BB_NL668, 1000), 0);
    EXPECT_TRUE(fake.trace.empty());
}

TEST_F(Gprs, WorkIsScheduledByCommandZeroAndRunsUnderTheLock)
{
    EXPECT_EQ(bb_gprs_opt(BB_G510, 0), 0);
    // Command 0 only queues the model: the fake records the request and runs nothing, so the test
    // issues the work's command itself.
    ASSERT_EQ(fake.work_scheduled, std::vector<int>{BB_G510});
    EXPECT_EQ(bb_gprs_opt(BB_G510, 1000), 0);  // what the work item runs
    // The fake's bb_model_lock writes this word when a model's lock is taken while already held.
    EXPECT_EQ(fake.joined().find("DEADLOCK"), std::string::npos);
    EXPECT_EQ(fake.lock_depth[BB_G510], 0);
}

// One battery situation with the two settings of the model's record. want is the result of the
// power-on command, where -1 means refused; has_voltage false deletes the voltage file that
// battery() has just written.
struct BatCase {
    const char *name;
    bool online;
    std::string uv;
    bool has_voltage;
    int bat_check, nobat_allow;
    int want;
};

TEST_F(Gprs, BatteryCheck)
{
    // 56 spaces and seven digits fill 63 bytes. If the 64th byte were read too, the value would be
    // 34000009, far above the 3450000 that passes, and the case would wrongly power on.
    std::string pad63(56, ' ');
    const BatCase cases[] = {
        {"no battery, refused", false, "", true, -1, -1, -1},
        {"no battery, allowed", false, "", true, 1, 0, 0},
        {"online, no check", true, "1", true, 0, -1, 0},
        {"low voltage", true, "3400000\n", true, 1, 1, -1},
        {"enough voltage", true, "3450000\n", true, 1, 1, 0},
        {"no voltage file", true, "", false, 1, 1, -1},
        // 64 bytes without NUL: only the first 63 are read ("3400000"), the 64th digit is not.
        {"full buffer", true, pad63 + "3400000" + "9", true, 1, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake.battery(c.online, c.uv);
        if (!c.has_voltage)
            fake.files.erase(BB_BAT_VOLTAGE);
        gprs_nl668_res.bat_check = c.bat_check;
        gprs_nl668_res.nobat_allow = c.nobat_allow;
        EXPECT_EQ(bb_gprs_opt(BB_NL668, 1000), c.want);
        EXPECT_EQ(bb_gprs_state(BB_NL668), c.want ? 2 : 1);
        // A refusal comes before the first 800 ms sleep and before any line moves, so the trace
        // stays empty.
        if (c.want) {
            EXPECT_TRUE(fake.trace.empty()) << fake.joined();
        }
    }
    // The records live outside FakeBoard, so a test that changes one writes the values back for
    // the tests after it.
    gprs_nl668_res.bat_check = -1;
    gprs_nl668_res.nobat_allow = 1;
}

TEST_F(Gprs, LowBatteryLogsSixLines)
{
    fake.battery(true, "3400000\n");
    gprs_uc200t_res.bat_check = 1;
    EXPECT_EQ(bb_gprs_opt(BB_UC200T, 1000), -1);
    gprs_uc200t_res.bat_check = -1;
    // The "E " prefix comes from the fake's bb_log and shows that all six lines have error level.
    // The newline of the voltage file does not appear in the last one.
    const std::vector<std::string> want = {
        "E gprs: too low battery vol! gprs power on failed!!!\r\n",
        "E gprs[reason]: 1.Maybe the voltage less than 3.45V.\r\n",
        "E gprs[reason]: 2.Maybe Electric meter's ADC and Adapter's ADC is not accurate.\r\n",
        "E gprs[reason]: 3.Maybe no battery.\r\n",
        "E gprs[reason]: 4.Maybe any other reasons.\r\n",
        "E gprs: Current voltage = 3400000 \r\n",
    };
    EXPECT_EQ(fake.logs, want);
}

TEST_F(Gprs, PowerOnCheckReplacesTheBatteryCheck)
{
    fake.battery(false, "");
    // With no battery and this setting the battery check would return -1. Getting 5 and then 0
    // shows that the hook alone decides, and that its nonzero result is passed on unchanged.
    gprs_ems31_res.nobat_allow = -1;
    gprs_ems31_res.power_on_check = [] { return 5; };
    EXPECT_EQ(bb_gprs_opt(BB_EMS31, 1000), 5);
    gprs_ems31_res.power_on_check = [] { return 0; };
    EXPECT_EQ(bb_gprs_opt(BB_EMS31, 1000), 0);
    gprs_ems31_res.power_on_check = nullptr;
    gprs_ems31_res.nobat_allow = 1;
}

TEST_F(Gprs, CommandsOfEveryModel)
{
    for (int m = 0; m < BB_GPRS_MODELS; m++) {
        EXPECT_EQ(bb_gprs_opt(m, 6), 10) << m;
        EXPECT_EQ(bb_gprs_opt(m, 13), -22) << m;
        EXPECT_EQ(bb_gprs_opt(m, -1), -22) << m;
    }
    // The result tells apart two commands that leave the trace empty: -22 for one the model does
    // not have, 0 for one it accepts without moving a line.
    struct {
        int model, cmd, want;
        const char *trace;
    } const cases[] = {
        {BB_EMS31, 7, -22, ""},
        {BB_EMS31, 8, -22, ""},
        {BB_G510, 7, 0, ""},
        {BB_UC200T, 7, 0, ""},
        {BB_ELS31, 11, 0, "92=1"},
        {BB_ELS31, 12, 0, "92=0"},
        {BB_L810_GL, 11, -22, ""},
        {BB_UC200T, 11, -22, ""},
        {BB_MU709, 9, 0, "91=1"},
        {BB_MU709, 10, 0, "91=0"},
        {BB_UC200T, 9, -22, ""},
        {BB_G510, 9, 0, ""},
        {BB_G510, 10, 0, ""},
        // sleep lines
        {BB_UC200T, 3, 0, "13=0"},
        {BB_UC200T, 4, 0, "13=1"},
        {BB_NL668, 4, 0, "13=1"},
        {BB_G510, 3, 0, "91=1"},
        {BB_G510, 4, 0, "91=0"},
        {BB_ELS31, 4, 0, "92=0 s1 92=1 s2 92=0"},
        {BB_L810_GL, 4, 0, ""},
        {BB_ME909U, 3, 0, ""},
        {BB_MU709, 4, 0, ""},
    };
    for (const auto &c : cases) {
        // The reset leaves the model off, so these commands are expected to work without a
        // power-on first.
        fake.reset();
        EXPECT_EQ(bb_gprs_opt(c.model, c.cmd), c.want) << c.model << " " << c.cmd;
        EXPECT_EQ(fake.joined(), c.trace) << c.model << " " << c.cmd;
    }
}

TEST_F(Gprs, SleepStateQuery)
{
    // The query gives 1 from the start; command 4 turns it to 0 and command 3 back to 1.
    EXPECT_EQ(bb_gprs_opt(BB_H330, 5), 1);
    bb_gprs_opt(BB_H330, 4);
    EXPECT_EQ(bb_gprs_opt(BB_H330, 5), 0);
    bb_gprs_opt(BB_H330, 3);
    EXPECT_EQ(bb_gprs_opt(BB_H330, 5), 1);
}

}  // namespace
