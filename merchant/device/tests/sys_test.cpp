// Timers and the clock on the simulated clock; beeper, power-manager requests, properties and
// power-off in the call log.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "devfixture.h"
#include "korva.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "sim/exitcodes.h"

namespace {

using devtest::DeviceTerminal;
using Strings = std::vector<std::string>;

class Timers : public DeviceTerminal {};

// A slot holds a count of 100 ms ticks and reads back what is left. The exact values below rely on
// the simulated clock standing still between "time step" commands.
TEST_F(Timers, CountDownInTicksOfTheSimulatedClock) {
    // Slot 29 is accepted and slot 30 is not. An out-of-range slot reads 0, and setting it leaves
    // its neighbour 29 at 7.
    VqTimerSet(29, 7);
    VqTimerSet(30, 5);  // no such slot
    EXPECT_EQ(VqTimerCheck(30), 0);
    EXPECT_EQ(VqTimerCheck(255), 0);
    EXPECT_EQ(VqTimerCheck(29), 7);

    VqTimerSet(1, 1);
    EXPECT_EQ(VqTimerCheck(1), 1);
    term.ctl("time step 1ms");
    // 99 ms of the 100 are left, and the remainder is rounded down to whole ticks.
    EXPECT_EQ(VqTimerCheck(1), 0) << "the last partial tick reads 0";
    VqTimerSet(2, 0);
    EXPECT_EQ(VqTimerCheck(2), 0);

    // The longest count is not cut short by the multiplication.
    VqTimerSet(3, 65535);
    // 65535 ticks are 6553500 ms, which needs more than 16 bits. After 6553300 ms, 200 ms remain,
    // hence the 2 below.
    EXPECT_EQ(VqTimerCheck(3), 65535);
    term.ctl("time step 6553300ms");
    EXPECT_EQ(VqTimerCheck(3), 2);
    term.ctl("time step 200ms");
    EXPECT_EQ(VqTimerCheck(3), 0);
}

TEST_F(Timers, SettingARunningSlotRestartsIt) {
    VqTimerSet(0, 10);
    // Five of the ten ticks pass. Setting the slot again must give a full ten, not add to the five
    // left or keep them.
    term.ctl("time step 500ms");
    EXPECT_EQ(VqTimerCheck(0), 5);
    VqTimerSet(0, 10);
    EXPECT_EQ(VqTimerCheck(0), 10);
    term.ctl("time step 1s");
    EXPECT_EQ(VqTimerCheck(0), 0);
}

class Clock : public DeviceTerminal {};

TEST_F(Clock, SetsTheTerminalClockNotThePcs) {
    // The host's own time, taken before the set, to show afterwards that only the simulated clock
    // moved. The 60 s tolerance covers the real time the test takes.
    time_t pc_before = time(nullptr);
    // Packed BCD in the order year, month, day, hour, minute, second: 0x25 is year 2025 and 0x10
    // is ten o'clock, not sixteen.
    const unsigned char bcd[6] = {0x25, 0x02, 0x01, 0x10, 0x05, 0x09};
    EXPECT_EQ(VqSetTime(bcd), 0);
    ST_TIME t{};
    OsGetTime(&t);
    EXPECT_EQ((Strings{std::to_string(t.iYear), std::to_string(t.iMonth), std::to_string(t.iDay),
                       std::to_string(t.iHour), std::to_string(t.iMinute), std::to_string(t.iSecond)}),
              (Strings{"2025", "2", "1", "10", "5", "9"}));
    EXPECT_LT(std::abs(static_cast<long>(time(nullptr) - pc_before)), 60) << "the PC's clock moved";
    unsigned char back[6];
    VqGetTime(back);
    EXPECT_EQ(memcmp(back, bcd, 6), 0);
}

TEST_F(Clock, StringTimeInBothCalendars) {
    char out[32];
    const unsigned char a[6] = {0x25, 0x02, 0x01, 0x10, 0x05, 0x09};
    // 20 March 2029 is the first day of a Persian year, so this input checks the turn of year as
    // well as the conversion. Language 0 selects the Persian calendar and 1 the Gregorian.
    const unsigned char b[6] = {0x29, 0x03, 0x20, 0x00, 0x00, 0x00};
    _TerminalLanguage = 0;
    ASSERT_EQ(VqGetStringTime(a, out), 0);
    EXPECT_STREQ(out, "1403/11/13-10:05:09");
    ASSERT_EQ(VqGetStringTime(b, out), 0);
    EXPECT_STREQ(out, "1408/01/01-00:00:00");
    _TerminalLanguage = 1;
    ASSERT_EQ(VqGetStringTime(a, out), 0);
    EXPECT_STREQ(out, "2025/02/01-10:05:09");
    EXPECT_EQ(VqGetStringTime(nullptr, out), 255);
}

TEST_F(Clock, RefusesWhatIsNotADateAndKeepsTheClock) {
    // One second before midnight on a leap day: if a refused set disturbed the clock, the final
    // comparison would show it.
    const unsigned char good[6] = {0x24, 0x02, 0x29, 0x23, 0x59, 0x59};
    ASSERT_EQ(VqSetTime(good), 0);  // 2024 is a leap year
    // Drops the successful set from the log, so that the check for no OsSetTime call covers the
    // refused inputs alone.
    clear_calls();
    // Each row breaks one rule. The nibble rows need a check of the digits themselves: 0x1A
    // decoded as 1 * 10 + 10 would give 20, a valid day.
    const unsigned char bad[][6] = {
        {0x25, 0x13, 0x01, 0x10, 0x05, 0x09},  // month 13
        {0x25, 0x02, 0x1A, 0x10, 0x05, 0x09},  // nibble A
        {0xA5, 0x02, 0x01, 0x10, 0x05, 0x09},  // nibble A in the year
        {0x25, 0x02, 0x29, 0x10, 0x05, 0x09},  // 29 February 2025
        {0x25, 0x04, 0x31, 0x10, 0x05, 0x09},  // 31 April
        {0x25, 0x00, 0x01, 0x10, 0x05, 0x09},  // month 0
        {0x25, 0x02, 0x01, 0x24, 0x05, 0x09},  // hour 24
        {0x25, 0x02, 0x01, 0x10, 0x60, 0x09},  // minute 60
    };
    for (const auto &b : bad) EXPECT_EQ(VqSetTime(b), 255) << std::hex << int(b[0]) << int(b[1]) << int(b[2]);
    EXPECT_EQ(VqSetTime(nullptr), 255);
    EXPECT_TRUE(calls("OsSetTime").empty());
    unsigned char now[6];
    VqGetTime(now);
    EXPECT_EQ(memcmp(now, good, 6), 0);
}

class Power : public DeviceTerminal {};

// Tones outside 1 to 7 must not reach OsBeep at all. The touch beep is tone 2 for 50 ms.
TEST_F(Power, BeeperSoundsOnlyTonesOneToSeven) {
    VqBeef(0, 100);
    VqBeef(8, 100);
    EXPECT_TRUE(calls("OsBeep").empty());
    VqBeef(7, 100);
    VqTouchBeep();
    EXPECT_EQ(calls("OsBeep"), (Strings{"OsBeep(7, 100) = 0", "OsBeep(2, 50) = 0"}));
}

TEST_F(Power, PowerKeyPermissionByModel) {
    for (int model = 0; model <= 5; ++model) {
        for (int enable : {1, 0}) {
            facility.modelCode = model;
            clear_calls();
            VqSetPowerKeyEnableStatus(static_cast<uint8_t>(enable));
            // Enabling asks for shutdown confirmation on models 3 and 4 only; disabling clears it
            // on every model tried.
            bool confirm = enable == 1 && (model == 3 || model == 4);
            Strings want = {std::string("OsPmRequest(") + (enable ? "5" : "4") + ") = 0",
                            std::string("OsRegSetValue(persist.sys.confirmshutdown, ") +
                                (confirm ? "1" : "0") + ") = 0"};
            // The whole ordered list of "Os" calls is compared, so an extra or swapped platform
            // call fails too. The property is read back only afterwards, to stay out of that list.
            EXPECT_EQ(calls("Os"), want) << "model " << model << " enable " << enable;
            char v[92];
            EXPECT_EQ(OsRegGetValue("persist.sys.confirmshutdown", v), 1);
            EXPECT_STREQ(v, confirm ? "1" : "0");
        }
    }
    // The configuration value 2 disables the key (request 4) and 1 enables it (request 5).
    _TermConfig->powerKey = 2;
    clear_calls();
    VqSetPowerKeyEnableStatusByTermConfig();
    EXPECT_EQ(calls("OsPmRequest"), Strings{"OsPmRequest(4) = 0"});
    _TermConfig->powerKey = 1;
    clear_calls();
    VqSetPowerKeyEnableStatusByTermConfig();
    EXPECT_EQ(calls("OsPmRequest"), Strings{"OsPmRequest(5) = 0"});
}

TEST_F(Power, ScreenSaverAtStartUpWithAndWithoutBattery) {
    for (int battery : {1, 0}) {
        facility.battery = static_cast<uint8_t>(battery);
        clear_calls();
        VqInitScreenSaver();
        EXPECT_EQ(calls("Os"),
                  (Strings{"OsRegSetValue(persist.sys.backlighttime, 30) = 0",
                           std::string("OsPmRequest(") + (battery ? "3" : "2") + ") = 0",
                           "OsPmRequest(0) = 0", "OsSysSleepEx(0) = 0"}));
    }
    // The loop ended with battery 0, so these calls run as on a terminal without one. The 7 passed
    // to VqSystemAllowScreenSaver appears in no expected request.
    clear_calls();
    VqSystemSleep(2);
    VqSystemAllowScreenSaver(7);
    VqForbidSleep();
    EXPECT_EQ(calls("Os"), (Strings{"OsPmRequest(1) = 0", "OsSysSleepEx(2) = 0",
                                    "OsPmRequest(2) = 0", "OsPmRequest(0) = 0"}));
}

TEST_F(Power, BatteryLowFlag) {
    term.ctl("battery 0");
    facility.battery = 0;
    // The flag is preset to 0 although the level is already 0, so the first check shows that the
    // level is ignored without a battery. With one, level 0 raises the flag and level 3 lowers it
    // again.
    _TerminalLowBattery = 0;
    EXPECT_EQ(VqGetBatteryLowStatus(), 0) << "without a battery the flag stays";
    facility.battery = 1;
    EXPECT_EQ(VqGetBatteryLowStatus(), 1);
    term.ctl("battery 3");
    EXPECT_EQ(VqGetBatteryLowStatus(), 0);
}

TEST_F(Power, PropertiesThroughThePlatformCalls) {
    // Room for the longest accepted value, 91 characters, and its terminator. OsRegGetValue
    // returns the length, or 0 with an empty string for an unknown name.
    char v[92];
    EXPECT_EQ(OsRegGetValue("ro.none", v), 0);
    EXPECT_STREQ(v, "");
    EXPECT_EQ(OsRegSetValue("ro.fac.sn", "SN123"), 0);
    EXPECT_EQ(VqReadSN(v), 5);
    EXPECT_STREQ(v, "SN123");
    EXPECT_EQ(OsRegSetValue(nullptr, "x"), ERR_OS_BAD_ARG);
    // A name of 32 characters is refused, as is a value of 92; a value of 91 is stored whole.
    EXPECT_EQ(OsRegSetValue(std::string(32, 'n').c_str(), "x"), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsRegSetValue("a.b", std::string(92, 'v').c_str()), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsRegSetValue("a.b", std::string(91, 'v').c_str()), 0);
    EXPECT_EQ(OsRegGetValue("a.b", v), 91);
}

TEST_F(Power, PowerOffEndsTheProgram) {
    facility.modelCode = 3;
    // At this rate the box's 5 s of simulated time pass in about 5 ms of real time.
    term.ctl("time rate 1000");
    // Power-off ends the process, so it runs in a child and the parent reads the exit code. The
    // _exit(1) is reached only if VqPowerOff returns, and then fails the check on that code.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VqPowerOff();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SIM_EXIT_POWEROFF);
    // The "Powering off" box waits its 5 s and leaves for the idle screen, which switches the
    // keypad light off and reopens the card reader (the barcode reader is off) before the beep.
    EXPECT_EQ(calls("Os"), (Strings{"OsPmRequest(5) = 0", "OsRegSetValue(persist.sys.confirmshutdown, 1) = 0",
                                    "OsKbBacklight(0) = 0", "OsMsrClose() = 0", "OsMsrOpen() = 0",
                                    "OsMsrReset() = 0", "OsBeep(1, 100) = 0", "OsPowerOff() = 0"}));
}

TEST_F(Power, RefusedPowerOffIsAskedAgainEvery500Ms) {
    term.ctl("time rate 1000");
    // Three refusals and then an acceptance make the four logged calls expected below.
    term.ctl("power refuse poweroff 3");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VqPowerOff();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SIM_EXIT_POWEROFF);
    auto lines = term.calls("OsPowerOff");
    ASSERT_EQ(lines.size(), 4u);
    // "<date>T<hh:mm:ss.mmm> ...": the simulated milliseconds of the day.
    auto ms = [](const std::string &l) {
        int h, m, s, f;
        sscanf(l.c_str() + l.find('T') + 1, "%d:%d:%d.%d", &h, &m, &s, &f);
        // For example, 09:45:00.500 gives ((9 * 60 + 45) * 60 + 0) * 1000 + 500 = 35100500.
        return ((h * 60 + m) * 60 + s) * 1000L + f;
    };
    for (size_t i = 1; i < lines.size(); ++i) {
        long gap = ms(lines[i]) - ms(lines[i - 1]);
        // Only a lower bound is checked: at rate 1000, each real millisecond of scheduling delay
        // adds a simulated second to the gap.
        EXPECT_GE(gap, 500) << lines[i];
    }
    EXPECT_NE(lines.back().find(") = 0"), std::string::npos);
}

}  // namespace
