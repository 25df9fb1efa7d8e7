/*
 * Checks the simulated OS calls for time, timers, power, crypto, text conversion and installs.
 * Where a test needs a terminal it builds its own, sets the scene with simctl commands through
 * ctl(), and then either calls the library in this process after use_here() or runs korva_probe as
 * a separate program and reads its exit status and output. Effects are read back through the calls
 * themselves, through state commands, or through the call log, whose lines have the form
 * "Name(arguments) = result". Commands that change the clock, the log mode or the scripted results
 * must come before the calls they are meant to affect.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <cstring>

#include <gtest/gtest.h>

#include "korva.h"
#include "korva_install.h"
#include "sim/client.h"
#include "sim/exitcodes.h"
#include "simtest/terminal.h"

namespace {

using simtest::bin;

// Writes the high half of each byte first, in lowercase, because the results are compared as text
// with lowercase literals: 0x3F becomes "3f".
std::string hex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// ---- clock and time -------------------------------------------------------------------------

TEST(KorvaTime, SimctlTimeSetReachesAProgramAndNotThePc) {
    simtest::Terminal term;
    term.ctl("time set 2029-03-20T10:00:00");
    auto r = term.run({bin("korva_probe"), "time"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Within a few seconds of the set time.
    EXPECT_EQ(r.out.substr(0, 16), "2029-03-20T10:00") << r.out;
    auto pc = term.run({"/bin/date", "+%Y"});
    EXPECT_NE(pc.out, "2029\n");
}

TEST(KorvaTime, SetTimeGoesToTheHubAndIsChecked) {
    simtest::Terminal term;
    term.use_here();
    // The last field, the weekday, is left at 0 on purpose of no effect: OsSetTime does not send
    // it, and OsGetTime works it out from the date, which is why 6 is expected below.
    ST_TIME t{2025, 2, 1, 10, 5, 9, 0};
    ASSERT_EQ(OsSetTime(&t), 0);
    ST_TIME now{};
    OsGetTime(&now);
    EXPECT_EQ(now.iYear, 2025);
    EXPECT_EQ(now.iMonth, 2);
    EXPECT_EQ(now.iDay, 1);
    EXPECT_EQ(now.iHour, 10);
    EXPECT_EQ(now.iDayOfWeek, 6);  // a Saturday
    // Past the end of a 32-bit time_t (January 2038): the clock reads on, not in 1901.
    ST_TIME late{2039, 6, 1, 12, 0, 0, 0};
    ASSERT_EQ(OsSetTime(&late), 0);
    OsGetTime(&now);
    EXPECT_EQ(now.iYear, 2039);
    EXPECT_EQ(now.iMonth, 6);
    EXPECT_EQ(now.iDay, 1);
    EXPECT_EQ(now.iDayOfWeek, 3);  // a Wednesday
    // One broken rule per date: February 29 outside a leap year, month 13, hour 24, a year before
    // 1970, April 31 and day 0. valid_date refuses each before the hub is asked.
    const ST_TIME bad[] = {{2025, 2, 29, 0, 0, 0, 0}, {2025, 13, 1, 0, 0, 0, 0},
                           {2025, 1, 1, 24, 0, 0, 0}, {1969, 1, 1, 0, 0, 0, 0},
                           {2025, 4, 31, 0, 0, 0, 0}, {2025, 1, 0, 0, 0, 0, 0}};
    for (const auto &b : bad)
        EXPECT_EQ(OsSetTime(&b), ERR_OS_BAD_ARG) << b.iYear << "-" << b.iMonth;
    EXPECT_EQ(OsSetTime(nullptr), ERR_OS_BAD_ARG);
    // The date in t was accepted above, so with the hub gone the refusal can only come from the
    // failed request, and it has a different code from a bad date.
    term.stop_hub();
    EXPECT_EQ(OsSetTime(&t), ERR_OS_INTERNAL);  // no clock service: refused, the PC clock untouched
}

TEST(KorvaTimer, NeverStartedAndZeroTimersReadExpired) {
    // Zero-filled, so its state is not the started mark.
    ST_TIMER never{};
    EXPECT_EQ(OsTimerCheck(&never), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsTimerCheck(nullptr), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsTimerSet(nullptr, 5), ERR_OS_BAD_ARG);
    // Left uninitialised, since OsTimerSet writes the start, the timeout and the state that
    // OsTimerCheck reads.
    ST_TIMER zero;
    OsTimerSet(&zero, 0);
    EXPECT_EQ(OsTimerCheck(&zero), ERR_OS_BAD_ARG);
    ST_TIMER t;
    OsTimerSet(&t, 5000);
    int32_t left = OsTimerCheck(&t);
    // The lower bound leaves 100 ms for the time between the two calls. The upper one includes
    // 5000 because both may read the same millisecond.
    EXPECT_GT(left, 4900);
    EXPECT_LE(left, 5000);
}

TEST(KorvaTimer, LongestTimerExpiresFastOnVirtualTime) {
    simtest::Terminal term;
    // 65,535 ticks of 100 ms = 6,553.5 s of terminal time.
    term.ctl("time rate 20000");
    auto r = term.run({bin("korva_probe"), "timer", "65535"});
    // The probe exits with 4 when the timer has not run out after 20 real seconds, so a clock that
    // ignores the rate stops the test here.
    ASSERT_EQ(r.status, 0) << r.err;
    long real_ms = std::stol(r.out);
    EXPECT_LT(real_ms, 1000);
    // In whole numbers 6553500 / 20000 is 327, so the least accepted time is 322 real
    // milliseconds.
    EXPECT_GE(real_ms, 6553500 / 20000 - 5);  // it did not expire early
}

TEST(KorvaTimer, FrozenClockHoldsTimersAndStepReleasesThem) {
    simtest::Terminal term;
    term.use_here();
    // The clock must stop before the timer is set; otherwise time would pass between the two calls
    // and the exact remainders below would not hold.
    term.ctl("time freeze");
    ST_TIMER t;
    OsTimerSet(&t, 500000);
    // Ten real milliseconds go by, which the frozen clock must not show.
    usleep(10000);
    EXPECT_EQ(OsTimerCheck(&t), 500000);
    term.ctl("calllog timers");  // the checks recorded from here on: the timer's length, the ms left
    // Steps to the last millisecond: 500000 - 499999 leaves 1. The next step makes the elapsed
    // time equal to the timeout, which already counts as expired.
    term.ctl("time step 499999ms");
    EXPECT_EQ(OsTimerCheck(&t), 1);
    term.ctl("time step 1ms");
    EXPECT_EQ(OsTimerCheck(&t), ERR_OS_BAD_ARG);
    // Ends the recording of timer checks, so the check that follows must leave no line. With the
    // one made before recording began also absent, two lines remain.
    term.ctl("calllog cold");
    OsTimerCheck(&t);
    EXPECT_EQ(term.call_sequence("OsTimerCheck"),
              (std::vector<std::string>{"OsTimerCheck(500000) = 1",
                                        "OsTimerCheck(500000) = " + std::to_string(ERR_OS_BAD_ARG)}));
}

// ---- power ----------------------------------------------------------------------------------

TEST(KorvaPower, RebootEndsTheProgramAndIsRecorded) {
    simtest::Terminal term;
    auto r = term.run({bin("korva_probe"), "reboot"});
    // The probe would exit with 3 if OsReboot returned, so this status shows that the call itself
    // ended the program.
    EXPECT_EQ(r.status, SIM_EXIT_REBOOT) << r.out << r.err;
    bool seen = false;
    // Both texts must stand in the same event, which ties the accepted reboot to the program that
    // asked for it.
    for (auto &e : term.events())
        seen |= e.find("reboot accepted") != std::string::npos &&
                e.find("korva_probe") != std::string::npos;
    EXPECT_TRUE(seen);
    EXPECT_NE(term.ctl("power state").find("reboots 1"), std::string::npos);
    auto seq = term.call_sequence("OsReboot");
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_EQ(seq[0], "OsReboot() = 0");
}

TEST(KorvaPower, RefusalsAreScriptable) {
    simtest::Terminal term;
    // Refuses the next two requests with -2207. Each time the call returns, so the probe prints
    // the code and exits with its own status 3; the third request goes through.
    term.ctl("power refuse poweroff 2 -2207");
    for (int i = 0; i < 2; ++i) {
        auto r = term.run({bin("korva_probe"), "poweroff"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "-2207\n");
    }
    auto r = term.run({bin("korva_probe"), "poweroff"});
    EXPECT_EQ(r.status, SIM_EXIT_POWEROFF);
    EXPECT_NE(term.ctl("power state").find("poweroffs 1"), std::string::npos);
}

TEST(KorvaPower, BatteryAndPermissions) {
    simtest::Terminal term;
    term.use_here();
    // A new terminal reports 4 until the battery command changes it.
    EXPECT_EQ(OsCheckBattery(), 4);
    term.ctl("battery 0");
    EXPECT_EQ(OsCheckBattery(), 0);
    term.ctl("battery 9");
    EXPECT_EQ(OsCheckBattery(), 9);
    EXPECT_EQ(OsPmRequest(3), 0);
    EXPECT_EQ(OsPmRequest(4), 0);
    std::string pm = term.ctl("pm state");
    EXPECT_NE(pm.find("saver-allowed 1"), std::string::npos) << pm;
    EXPECT_NE(pm.find("powerkey-allowed 0"), std::string::npos) << pm;
    EXPECT_EQ(OsScrBrightness(11), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsScrBrightness(7), 0);
    EXPECT_NE(term.ctl("screen").find("brightness 7"), std::string::npos);
    EXPECT_EQ(OsBeep(0, 50), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsBeep(2, 50), 0);
    // The refused calls are in the list with their code, while the three OsCheckBattery calls are
    // expected to be absent. The order is that of the calls.
    auto seq = term.call_sequence("Os");
    std::vector<std::string> want = {"OsPmRequest(3) = 0",          "OsPmRequest(4) = 0",
                                     "OsScrBrightness(11) = -1003", "OsScrBrightness(7) = 0",
                                     "OsBeep(0, 50) = -1003",       "OsBeep(2, 50) = 0"};
    EXPECT_EQ(seq, want);
}

// A process that looked for the hub before it started (and found none) logs its calls as soon
// as a test starts the hub, not after the client's back-off between tries.
TEST(KorvaCallLog, CallsRightAfterAHubStartAreLogged) {
    simtest::Terminal::Options opts;
    // Has to be set before the terminal is constructed, so that the first call below finds no hub.
    opts.start_hub = false;
    simtest::Terminal term(opts);
    term.use_here();
    // This call also makes the client look for the hub and fail, which is the state the test needs
    // before the hub starts.
    EXPECT_EQ(OsBeep(1, 10), 0);  // no hub: nothing to log
    term.start_hub();
    term.ctl("calllog on");
    EXPECT_EQ(OsBeep(4, 300), 0);
    // Just the second beep may appear; the first was made without a hub and is not logged
    // afterwards.
    EXPECT_EQ(term.call_sequence("OsBeep"), std::vector<std::string>{"OsBeep(4, 300) = 0"});
}

TEST(KorvaPower, PowerEventsReachEachProcessOnce) {
    simtest::Terminal term;
    term.use_here();
    term.ctl("pm event 9");  // before this process first asked: not delivered
    // The first request marks where this process starts to listen, so it has to come before the
    // events that are to be delivered.
    EXPECT_EQ(OsPmGetEvent(0), 0);
    term.ctl("pm event 3");
    term.ctl("pm event 4");
    // Events come out one per call, in the order they were sent, and 0 means that none is waiting.
    EXPECT_EQ(OsPmGetEvent(0), 3);
    EXPECT_EQ(OsPmGetEvent(0), 4);
    EXPECT_EQ(OsPmGetEvent(0), 0);
    // A waiting call sees a broadcast that comes while it waits.
    pid_t p = term.spawn({bin("simctl"), "pm", "event", "3"});
    // Waits up to 5,000 ms. The sender is a separate process, so this one is free to block in the
    // call while the event is on its way.
    EXPECT_EQ(OsPmGetEvent(5000), 3);
    term.wait(p);
}

// ---- terminal root --------------------------------------------------------------------------

TEST(KorvaRoot, ProgramsOpenPlatformPathsUnderTheRoot) {
    simtest::Terminal term;
    // Opening with O_CREAT makes the file but not its directory, so /data must exist under the
    // root first.
    std::filesystem::create_directories(term.path("/data"));
    auto r = term.run({bin("korva_probe"), "open", "/data/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(term.path("/data/x")));
}

// ---- services -------------------------------------------------------------------------------

TEST(KorvaServices, DesKnownAnswers) {
    // FIPS 81 / SP 800-67 style known answers.
    const unsigned char key8[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char pt[] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};  // "Now is t"
    unsigned char out[8], back[8];
    // The last argument is the direction: 1 encrypts and 0 decrypts, so the second call must give
    // the plain text back.
    OsDES(pt, out, key8, 8, 1);
    EXPECT_EQ(hex(out, 8), "3fa40e8a984d4815");
    OsDES(out, back, key8, 8, 0);
    EXPECT_EQ(hex(back, 8), hex(pt, 8));
    // Double-length key K1 K2 K1 equals the 24-byte form.
    const unsigned char k16[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char k24[24];
    memcpy(k24, k16, 16);
    memcpy(k24 + 16, k16, 8);
    unsigned char a[8], b[8], c[8];
    OsDES(pt, a, k16, 16, 1);
    OsDES(pt, b, k24, 24, 1);
    // The length 32 is passed with the same 16-byte key and must give the double-length result.
    OsDES(pt, c, k16, 32, 1);
    EXPECT_EQ(hex(a, 8), hex(b, 8));
    EXPECT_EQ(hex(a, 8), hex(c, 8));
    // Bad arguments leave the output alone.
    unsigned char keep[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Neither a key length of 12 nor a direction of 2 is accepted. The fill of nines shows whether
    // anything was written.
    OsDES(pt, keep, k16, 12, 1);
    OsDES(pt, keep, k16, 16, 2);
    EXPECT_EQ(hex(keep, 8), "0909090909090909");
}

TEST(KorvaServices, ShaModes) {
    struct Case {
        int mode;
        const char *digest;
    } cases[] = {
        {1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {384,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca13"
         "4c825a7"},
        {512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto &c : cases) {
        unsigned char d[64] = {0};
        OsSHA(c.mode, "abc", 3, d);
        // The digest length comes from the expected text, two digits a byte: 40 digits for mode 1
        // compare 20 bytes.
        EXPECT_EQ(hex(d, strlen(c.digest) / 2), c.digest) << c.mode;
    }
    unsigned char d[64] = {0};
    // 7 is not a known mode, so the zeroed buffer must stay as it is.
    OsSHA(7, "abc", 3, d);
    EXPECT_EQ(hex(d, 4), "00000000");
    OsSHA(256, "abc", 3, nullptr);  // no output: nothing happens
}

TEST(KorvaServices, CodePages) {
    // "سلام" in Windows-1256.
    const char cp1256[] = "\xD3\xE1\xC7\xE3";
    char out[64];
    int n = OsCodeConvert("cp1256", "UTF-8", cp1256, 4, out, sizeof out);
    // Each of the four letters takes two bytes in UTF-8. The count leaves out the terminator,
    // which the string comparison below relies on, as the buffer starts uninitialised.
    ASSERT_EQ(n, 8);
    EXPECT_STREQ(out, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
    // One byte to its UTF-16 code unit, little-endian, no byte-order mark.
    char u[10];
    n = OsCodeConvert("cp1256", "UNICODE", "\xC7", 1, u, sizeof u);
    ASSERT_EQ(n, 2);
    // The code unit is 0x0627, stored with its low byte first.
    EXPECT_EQ(static_cast<unsigned char>(u[0]), 0x27);
    EXPECT_EQ(static_cast<unsigned char>(u[1]), 0x06);
    // The converted text needs 8 bytes and the buffer has 3.
    EXPECT_EQ(OsCodeConvert("cp1256", "UTF-8", cp1256, 4, out, 3), ERR_OS_OUT_OF_RANGE);
    EXPECT_EQ(OsCodeConvert("no-such-page", "UTF-8", cp1256, 4, out, sizeof out), ERR_OS_BAD_ARG);
    // The byte 0xFF cannot occur in valid UTF-8, so the fault lies in the input and not in the
    // page names.
    EXPECT_EQ(OsCodeConvert("UTF-8", "cp1256", "\xFF", 1, out, sizeof out), ERR_OS_TRANSFER);
    EXPECT_EQ(OsCodeConvert("cp1256", "UTF-8", nullptr, 1, out, sizeof out), ERR_OS_BAD_ARG);
}

TEST(KorvaServices, RandomBytes) {
    unsigned char a[32] = {0}, b[32] = {0};
    EXPECT_EQ(OsGetRandom(a, 32), 0);
    EXPECT_EQ(OsGetRandom(b, 32), 0);
    // Both buffers start as zeros, so a call that reports success without filling them fails here.
    // Two equal random draws of 32 bytes are not a practical concern.
    EXPECT_NE(hex(a, 32), hex(b, 32));
    EXPECT_EQ(OsGetRandom(nullptr, 4), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsGetRandom(a, -1), ERR_OS_BAD_ARG);
}

}  // namespace

// ---- install calls in installer mode ---------------------------------------------------------

// The install calls run the named installer program with the command of their type and map its
// exit status; a stand-in program records its arguments and exits as told.
TEST(KorvaInstall, InstallerModeCommandsAndStatuses) {
    simtest::Terminal term;
    term.use_here();
    std::string prog = term.root() + "/sim/fake-installer", args = term.root() + "/sim/args";
    std::string status = term.root() + "/sim/status";
    {
        FILE *f = fopen(prog.c_str(), "w");
        ASSERT_TRUE(f);
        // The script appends its arguments as one line, reads the status file, and then either
        // kills itself with signal 9 or exits with the number it read.
        fprintf(f, "#!/bin/sh\necho \"$*\" >> %s\ns=$(cat %s)\n"
                   "[ \"$s\" = signal ] && kill -9 $$\nexit $s\n",
                args.c_str(), status.c_str());
        // Closed before it is run, since Linux refuses to execute a file that is still open for
        // writing. The mode change is needed because fopen creates files without execute
        // permission.
        fclose(f);
        chmod(prog.c_str(), 0755);
    }
    std::filesystem::create_directories(term.path("/data/public"));
    FILE *pkg = fopen(term.path("/data/public/p").c_str(), "w");
    ASSERT_TRUE(pkg);
    fputs("package", pkg);
    fclose(pkg);
    term.ctl("install mode installer " + prog);
    EXPECT_EQ(term.ctl("install get mode"), "installer " + prog + "\n");
    // Replaces the word the script will read on its next run, so one program can play every
    // outcome.
    auto set_status = [&](const std::string &s) {
        FILE *f = fopen(status.c_str(), "w");
        fputs(s.c_str(), f);
        fclose(f);
    };
    struct Case {
        const char *status;
        int result;
    } statuses[] = {{"0", 0},     {"130", -2204}, {"2", -2201}, {"8", -1009}, {"22", -1003},
                    {"13", -1018}, {"77", -1008},  {"signal", -1008}};
    for (const auto &c : statuses) {
        SCOPED_TRACE(c.status);
        set_status(c.status);
        EXPECT_EQ(OsInstallFile("pay", "/data/public/p", 1), c.result);
    }
    set_status("0");
    // The runs above have already appended their lines. Removing the file leaves just the commands
    // of the calls that follow.
    std::filesystem::remove(args);
    EXPECT_EQ(OsInstallFile("pay", "/data/public/p", 5), 0);
    EXPECT_EQ(OsInstallFile("netutils", "/data/public/p", 3), 0);
    EXPECT_EQ(OsInstallFile("uspuk0", "/data/public/p", 4), 0);
    EXPECT_EQ(OsInstallFile("fw", "/data/public/p", 9), 0);
    // Type 2 is the one install command here that passes the name as well as the path: "appdata
    // pay /data/public/p".
    EXPECT_EQ(OsInstallFile("pay", "/data/public/p", 2), 0);
    EXPECT_EQ(OsUninstallFile("pay", 1), 0);
    EXPECT_EQ(OsUninstallFile("netutils", 3), 0);
    EXPECT_EQ(OsFirmwareUpgrade("/data/public/p"), 0);
    EXPECT_EQ(OsBootUpgrade("/data/public/p"), 0);
    // Had the program been run for these types, an extra line would break the exact comparison
    // below.
    EXPECT_EQ(OsInstallFile("x", "/data/public/p", 6), ERR_OS_BAD_ARG);  // no command: not run
    EXPECT_EQ(OsUninstallFile("x", 2), ERR_OS_BAD_ARG);
    std::string want = "aup /data/public/p\nopt /data/public/p\npuk /data/public/p\n"
                       "fwp /data/public/p\nappdata pay /data/public/p\nuaip pay\nuopt netutils\n"
                       "firmware /data/public/p\nboot /data/public/p\n";
    FILE *f = fopen(args.c_str(), "r");
    ASSERT_TRUE(f);
    char buf[1024] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), want);
    // Back to record mode: scripted results, the program no longer runs.
    term.ctl("install mode record");
    // Scripts one result of -2204. The status file still holds 0, so a run of the program would
    // have given 0 instead.
    term.ctl("install result OsInstallFile 1 -2204");
    EXPECT_EQ(OsInstallFile("pay", "/data/public/p", 1), -2204);
    std::string body;
    // Installer mode is refused when the named program does not exist.
    EXPECT_EQ(term.try_ctl({"install", "mode", "installer", term.root() + "/missing"}, &body), 1);
}
