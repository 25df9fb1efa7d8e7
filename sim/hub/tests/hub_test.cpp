#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "sim/client.h"
#include "simtest/terminal.h"

namespace {

std::string read_file(const std::string &p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

TEST(Hub, StatusAndUnknownVerbs) {
    simtest::Terminal term;
    std::string st = term.ctl("status");
    EXPECT_NE(st.find("root " + term.root()), std::string::npos) << st;
    EXPECT_NE(st.find("battery 4"), std::string::npos) << st;
    EXPECT_NE(st.find("modules "), std::string::npos) << st;
    std::string body;
    EXPECT_EQ(term.try_ctl({"no-such-verb"}, &body), 1);
    EXPECT_NE(body.find("unknown verb"), std::string::npos);
    EXPECT_EQ(term.try_ctl({"time", "set", "2029-02-30T00:00:00"}, &body), 1);
    EXPECT_NE(term.ctl("help").find("battery"), std::string::npos);
}

TEST(Hub, SimctlCommandLine) {
    simtest::Terminal term;
    auto r = term.run({simtest::bin("simctl"), "time", "set", "2029-03-20T10:00:00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2029-03-20T10:00:00\n");
    r = term.run({simtest::bin("simctl"), "battery", "12"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("battery wants"), std::string::npos);
    r = term.run({simtest::bin("simctl"), "status"}, {{"TERMINAL_ROOT", term.root() + "/nohub"}});
    EXPECT_EQ(r.status, 2);
}

// "simctl run --uid" runs the program under the kernel's uid and gid (what SO_PEERCRED reports to
// the terminal's services), and it still reaches the terminal root that the PC's user owns.
TEST(Hub, SimctlRunSwitchesTheKernelsUid) {
    if (geteuid() != 0) GTEST_SKIP() << "switching uid needs root";
    simtest::Terminal term;
    std::ofstream(term.path("/data/probe")) << "x";
    chmod(term.path("/data/probe").c_str(), 0600);
    auto r = term.run({simtest::bin("simctl"), "run", "--uid", "1000", "--gid", "1001", "--", "/bin/sh",
                       "-c", "id -u; id -g; cat " + term.path("/data/probe")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1000\n1001\nx");
}

// "--no-caps": the program holds no capability (uid 0 included, and none comes back with an exec),
// so file modes bind it as they bind a process of the terminal.
TEST(Hub, SimctlRunWithoutCapabilities) {
    if (geteuid() != 0) GTEST_SKIP() << "switching uid needs root";
    simtest::Terminal term;
    std::ofstream(term.path("/data/probe")) << "x";
    chmod(term.path("/data/probe").c_str(), 0600);
    const std::string caps = "grep -E '^Cap(Inh|Prm|Eff|Bnd|Amb)' /proc/self/status | tr -d '\\t' | tr '\\n' ' '";
    const std::string none = "CapInh:0000000000000000 CapPrm:0000000000000000 CapEff:0000000000000000 "
                             "CapBnd:0000000000000000 CapAmb:0000000000000000 ";
    for (const char *uid : {"1000", "0"}) {
        SCOPED_TRACE(uid);
        auto r = term.run({simtest::bin("simctl"), "run", "--uid", uid, "--no-caps", "--", "/bin/sh", "-c",
                           "id -u; " + caps + "; cat " + term.path("/data/probe") + " 2>/dev/null || echo refused"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(uid) + "\n" + none + (std::string(uid) == "0" ? "x" : "refused\n"));
    }
    // Without the option the program still reaches the PC's files.
    auto r = term.run({simtest::bin("simctl"), "run", "--uid", "1000", "--", "/bin/cat", term.path("/data/probe")});
    EXPECT_EQ(r.out, "x");
}

TEST(Hub, SecondHubOnOneRootIsRefused) {
    simtest::Terminal term;
    auto r = term.run({simtest::bin("simhub"), "--root", term.root()}, {}, 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already serves"), std::string::npos);
    EXPECT_EQ(term.ctl("ping"), "pong\n");  // the first one still answers
}

TEST(Hub, ClockSetStepAndRate) {
    simtest::Terminal term;
    term.use_here();
    term.ctl("time set 2029-03-20T10:00:00");
    int64_t wall = sim::wall_ns() / 1000000000LL;
    EXPECT_NEAR(static_cast<double>(wall), 1868695200.0, 2.0);
    // The PC's clock is untouched.
    EXPECT_NEAR(
        static_cast<double>(time(nullptr)),
        static_cast<double>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())),
        2.0);
    EXPECT_LT(time(nullptr), 1868695200 - 86400);

    term.ctl("time freeze");
    int64_t m0 = sim::mono_ns();
    usleep(20000);
    EXPECT_EQ(sim::mono_ns(), m0);  // frozen
    term.ctl("time step 90m");
    EXPECT_EQ(sim::mono_ns() - m0, 90LL * 60 * 1000000000LL);
    EXPECT_EQ(term.ctl("time get"), "2029-03-20T11:30:00\n");

    term.ctl("time rate 1000");
    int64_t r0 = sim::real_mono_ns(), s0 = sim::mono_ns();
    usleep(20000);
    int64_t dr = sim::real_mono_ns() - r0, ds = sim::mono_ns() - s0;
    EXPECT_GT(ds, dr * 500);  // roughly a thousand times faster
    EXPECT_LT(ds, dr * 1500 + 5000000000LL);
}

// The clock's scaling of a real-time delta by the rate, exact where the plain 64-bit product
// would overflow (a week at rate 1000 is 6e20 before the division).
TEST(Hub, ClockScalingIsExactPastTheProductRange) {
    struct Case {
        int64_t ns, mul, div, want;
    } cases[] = {
        {1500, 1000, 1000, 1500},
        {-1500, 1000, 1000, -1500},
        {1999, 1, 1000, 1},
        {-1999, 1, 1000, -1},
        {604800000000000LL, 1000000, 1000, 604800000000000000LL},
        {-604800000000000LL, 1000000, 1000, -604800000000000000LL},
        {604800000000001LL, 1500, 1000, 907200000000001LL},
        {9000000000000000000LL, 1000, 1000000, 9000000000000000LL},
        {3, 1000, 7, 428},
    };
    for (const auto &c : cases) EXPECT_EQ(sim::scale_ns(c.ns, c.mul, c.div), c.want) << c.ns;
}

TEST(Hub, SleepFollowsTheSimulatedClock) {
    simtest::Terminal term;
    term.use_here();
    term.ctl("time rate 10000");
    int64_t r0 = sim::real_mono_ns(), s0 = sim::mono_ns();
    sim::sleep_ns(100LL * 1000000000LL);  // 100 s of terminal time
    EXPECT_GE(sim::mono_ns() - s0, 100LL * 1000000000LL);
    EXPECT_LT(sim::real_mono_ns() - r0, 1000000000LL);
}

TEST(Hub, BatteryWritesPowerSupplyFiles) {
    simtest::Terminal term;
    struct Case {
        int level;
        const char *status;  // nullptr: no status file
        const char *adapter;
    } cases[] = {{0, "Discharging", "0"}, {4, "Discharging", "0"}, {5, "Charging", "1"},
                 {6, "Full", "1"},        {7, nullptr, "1"},       {9, "Not charging", "1"}};
    term.use_here();
    for (const auto &c : cases) {
        term.ctl("battery " + std::to_string(c.level));
        EXPECT_EQ(sim::shm()->battery.load(), c.level);
        std::string status_path = term.path("/sys/class/power_supply/battery/status");
        if (c.status)
            EXPECT_EQ(read_file(status_path), c.status);
        else
            EXPECT_FALSE(std::filesystem::exists(status_path));
        EXPECT_EQ(read_file(term.path("/sys/class/power_supply/adapter/online")), c.adapter);
    }
    std::string body;
    EXPECT_EQ(term.try_ctl({"battery", "8"}, &body), 1);
}

TEST(Hub, ClientsSeeNoHubWithoutARoot) {
    simtest::Terminal term({.start_hub = false});
    term.use_here();
    EXPECT_EQ(sim::shm(), nullptr);
    EXPECT_EQ(sim::hub_request({"ping"}), -1);
    // The clocks are then the PC's own.
    int64_t d = sim::wall_ns() / 1000000000LL - time(nullptr);
    EXPECT_LE(std::abs(d), 1);
}

}  // namespace

namespace {

TEST(Hub, ShutdownAnswersThenStops) {
    simtest::Terminal term;
    auto r = term.run({simtest::bin("simctl"), "shutdown"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stopping\n");
    for (int i = 0; i < 500 && term.try_ctl({"ping"}, nullptr) >= 0; ++i)
        usleep(2000);
    EXPECT_EQ(term.try_ctl({"ping"}, nullptr), -1);
    EXPECT_FALSE(std::filesystem::exists(term.path("/sim/hub.sock")));
}

// A stop signal that comes while the hub still starts its modules (before its loop can be woken)
// still stops it, with every process it started: a test that ends early must not leave a hub behind.
TEST(Hub, StopSignalDuringStartUpStopsIt) {
    for (int delay_ms : {0, 1, 2, 5, 10, 20, 40, 80}) {
        SCOPED_TRACE(delay_ms);
        simtest::Terminal term(simtest::Terminal::Options{false, true});
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string hub = simtest::bin("simhub");
            execl(hub.c_str(), "simhub", "--root", term.root().c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(pid, SIGTERM);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1000 && done == 0; ++i) {  // up to 10 s
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0) usleep(10000);
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the hub kept running after SIGTERM";
        }
        // What the hub started ends with it: its socket is gone, and no process serves the root.
        EXPECT_FALSE(std::filesystem::exists(term.path("/sim/hub.sock")));
    }
}

}  // namespace
