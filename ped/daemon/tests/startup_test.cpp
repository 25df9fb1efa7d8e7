// tessard's start-up order, single instance, fatal signals, the tamper response at start, and
// the rules of its check FIFO and scheduled reboot.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/capability.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_daemon_main.h"
#include "pedclient/pedclient.h"
#include "ftk/testkit.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/terminal.h"
#include "simtest/until.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace {

using simtest::bin;

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

class Startup : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t daemon_pid = -1;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the daemon's clients must run as uid 0";
        term.use_here();
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
    }

    bool answered() {
        pedclient::Client probe;
        pedclient::Answer a;
        return probe.connect() == 0 && probe.exchange(65, 0, {}, &a, 2000) == pedclient::kAnswer;
    }

    // Starts tessard and waits for an answered request (bounded by 30 s of real time).
    bool start() {
        std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
        daemon_pid = term.spawn({bin("tessard")});
        return simtest::until([&] { return answered(); }, std::chrono::seconds(30), std::chrono::milliseconds(10));
    }

    void stop() {
        if (daemon_pid > 0) {
            kill(daemon_pid, SIGKILL);
            term.wait(daemon_pid);
            daemon_pid = -1;
        }
    }

    std::string log(const char *buffer = "main") {
        term.ctl("log flush");
        return slurp(term.path(std::string("/sim/log/") + buffer + ".log"));
    }
    std::string prop(const std::string &name) {
        std::string v = term.ctl("prop get " + name);
        while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
        return v;
    }
};

TEST_F(Startup, OrderPidFileVersionFileAndProperties) {
    simtest::provisionPed(term);
    ASSERT_TRUE(start());
    EXPECT_EQ(slurp(term.path("/tmp/run/tessard.pid")), std::to_string(daemon_pid) + std::string(1, '\0'));
    EXPECT_EQ(slurp(term.path("/tmp/posinfo/ped")), "SW:303\n");
    EXPECT_EQ(prop("rt.app.ped.erasekey.mode"), "1");
    // The reboot thread sets the start time once it runs, after the daemon answers: until then
    // the hub has no such property.
    std::string start;
    simtest::until([&] {
        if (term.try_ctl({"prop", "get", "ro.sys.start.time"}, &start) != 0) start.clear();
        while (!start.empty() && (start.back() == '\n' || start.back() == ' ')) start.pop_back();
        return !start.empty();
    });
    ASSERT_FALSE(start.empty());
    {
        // The wall-clock second of boot: now minus the boot clock.
        std::string now = term.ctl("time get");
        struct tm tm = {};
        ASSERT_NE(strptime(now.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
        long long boot = static_cast<long long>(timegm(&tm)) - std::stoll(term.ctl("time boot")) / 1000;
        EXPECT_LE(std::llabs(std::stoll(start) - boot), 2) << start;
    }
    EXPECT_NE(term.ctl("events").find("ctl.start keyman"), std::string::npos);
    std::string all = log();
    size_t at = 0;
    for (const char *line : {"INFO: security_level = 0", "INFO: Welcome to iPedInit", "INFO: Initialize PED, ret = 0!",
                             "INFO: Enable Check SEK...", "Defensor: Enable Wait Sleep..."}) {
        size_t next = all.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << " (in order)";
        at = next;
    }
    EXPECT_EQ(all.find("PED TAMPER"), std::string::npos);
    EXPECT_EQ(log("ped").find("PED TAMPER"), std::string::npos);
}

// The start-up key inventory of a fresh PED logs its total and no line per empty DUKPT group.
TEST_F(Startup, KeyInventoryLogsNoEmptyDukptGroups) {
    simtest::provisionPed(term);
    ASSERT_TRUE(start());
    const std::string done = "INFO: read_keyinfo [PedQueryKeyInfo] total=0.";
    std::string all;
    simtest::until([&] { return (all = log()).find(done) != std::string::npos; }, std::chrono::seconds(30));
    ASSERT_NE(all.find(done), std::string::npos) << all;
    EXPECT_EQ(all.find("iReadDukptKsn"), std::string::npos);
}

// Drops every capability of this process (bounding set first): it stays uid 0.
bool drop_every_capability() {
    for (int c = 0; prctl(PR_CAPBSET_READ, c, 0, 0, 0) >= 0; ++c)
        if (prctl(PR_CAPBSET_READ, c, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0) return false;
    struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[2] = {};
    return syscall(SYS_capset, &hdr, none) == 0;
}

// 0 when a process of this uid without capabilities opens /proc/PID/environ of target, 1 when it
// is refused. The kernel refuses it for a process that is not dumpable (a capability-less target
// of the same uid is readable otherwise).
int environ_readable_without_caps(pid_t target) {
    pid_t c = fork();
    if (c == 0) {
        if (!drop_every_capability()) _exit(3);
        const int fd = open(("/proc/" + std::to_string(target) + "/environ").c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : errno == EACCES || errno == EPERM ? 1 : 2);
    }
    int st = -1;
    return c > 0 && waitpid(c, &st, 0) == c && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The running daemon is not dumpable. Started without capabilities (simctl run --no-caps, uid 0),
// its /proc files are closed to a capability-less process of its uid, unlike those of a
// capability-less dumpable process.
TEST_F(Startup, RunningDaemonIsNotDumpable) {
    simtest::provisionPed(term);
    std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
    daemon_pid = term.spawn({bin("simctl"), "run", "--uid", "0", "--no-caps", "--", bin("tessard")});
    ASSERT_TRUE(simtest::until([&] { return answered(); }, std::chrono::seconds(30), std::chrono::milliseconds(10)));
    const std::string status = slurp("/proc/" + std::to_string(daemon_pid) + "/status");
    EXPECT_NE(status.find("\nUid:\t0\t0\t0\t0\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapPrm:\t0000000000000000\n"), std::string::npos) << status;

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t plain = fork();
    if (plain == 0) {
        const char ok = drop_every_capability() ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(plain, 0);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(environ_readable_without_caps(plain), 0) << "a dumpable process";
    EXPECT_EQ(environ_readable_without_caps(daemon_pid), 1) << "the daemon";
    kill(plain, SIGKILL);
    waitpid(plain, nullptr, 0);
}

// A crash of the daemon writes no core file (keys, a PIN in entry, the storage key): its core
// limit is 0 whatever it inherited, and it is not dumpable.
TEST_F(Startup, NoCoreFileAndNotDumpable) {
    simtest::provisionPed(term);
    struct rlimit inherited;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &inherited), 0);
    const struct rlimit some = {1 << 20, 1 << 20};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &some), 0);
    const bool started = start();
    setrlimit(RLIMIT_CORE, &inherited);
    ASSERT_TRUE(started);
    std::string limits = slurp("/proc/" + std::to_string(daemon_pid) + "/limits");
    const size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << limits;
    char soft[32] = "", hard[32] = "";
    ASSERT_EQ(sscanf(limits.c_str() + at + strlen("Max core file size"), "%31s %31s", soft, hard), 2);
    EXPECT_STREQ(soft, "0");
    EXPECT_STREQ(hard, "0");
    // The step the daemon takes first, in a child of this test that starts dumpable with a core
    // limit.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setrlimit(RLIMIT_CORE, &some);
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const int r = PedHardenProcess();
        struct rlimit now = {1, 1};
        getrlimit(RLIMIT_CORE, &now);
        _exit(r == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && now.rlim_cur == 0 && now.rlim_max == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Startup, SecondInstanceExitsAndSigtermEndsWith255) {
    simtest::provisionPed(term);
    ASSERT_TRUE(start());
    simtest::RunResult second = term.run({bin("tessard")}, {}, 20000);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(log().find("ERR: PED daemon already running"), std::string::npos);
    EXPECT_TRUE(answered()) << "the first daemon still serves";
    // While the daemon holds its lock, formatting is refused and writes nothing.
    std::string config = slurp(term.path("/data/security/ped_config"));
    simtest::RunResult fmt = term.run({bin("pedtool"), "provision"}, {}, 20000);
    EXPECT_NE(fmt.status, 0);
    EXPECT_EQ(slurp(term.path("/data/security/ped_config")), config);

    kill(daemon_pid, SIGTERM);
    EXPECT_EQ(term.wait(daemon_pid), 255);
    daemon_pid = -1;
    EXPECT_NE(log().find("tessard capture signal [15]"), std::string::npos);
}

TEST_F(Startup, MissingPidFolderEndsWithStatus1) {
    simtest::provisionPed(term);
    std::filesystem::remove_all(term.path("/tmp/run"));
    simtest::RunResult r = term.run({bin("tessard")}, {}, 20000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("ERR: can't open /tmp/run/tessard.pid"), std::string::npos);
}

TEST_F(Startup, MissingKeyFileRaisesTamperAndStateSurvivesRestart) {
    simtest::provisionPed(term);
    std::filesystem::remove(term.path("/data/security/RFU_DATA"));
    ASSERT_TRUE(start());
    EXPECT_NE(log("ped").find("PED TAMPER[AttackType=1, AttackInfo=6 ped_check_tamper=1, ped_start_done=0]"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(term.path("/data/tmp/ped_has_tampered")));
    EXPECT_TRUE(std::filesystem::is_directory(term.path("/data/tmp/pedlogcat")));
    EXPECT_NE(log().find("attacked, not delete app"), std::string::npos);
    // The response stores the state, so start-up already reads it back.
    EXPECT_NE(log().find("INFO: iPedInit[s_PedReadState]: 3"), std::string::npos);
    stop();
    // With the file back, a restarted daemon still finds the PED tampered.
    std::filesystem::copy_file(term.path("/data/security/RFU_DATA_init_keys"),
                               term.path("/data/security/RFU_DATA"));
    size_t mark = log().size(), pedMark = log("ped").size();
    ASSERT_TRUE(start());
    EXPECT_NE(log().substr(mark).find("INFO: iPedInit[s_PedReadState]: 3"), std::string::npos);
    EXPECT_EQ(log("ped").substr(pedMark).find("PED TAMPER"), std::string::npos);
}

TEST_F(Startup, ChangedSerialNumberRaisesEvent4_23) {
    simtest::PedOptions o;
    o.sn = "SN000001";
    simtest::provisionPed(term, o);
    term.ctl("prop set ro.fac.sn SN000002");
    ASSERT_TRUE(start());
    std::string all = log();
    EXPECT_NE(all.find("INFO: ped_check_sn_change: szCurSN:SN000002, szLastSN:SN000001"), std::string::npos);
    EXPECT_NE(log("ped").find("PED TAMPER[AttackType=4, AttackInfo=23"), std::string::npos);
}

// A key held while the daemon starts on a keypad terminal: key 3 asks the key manager for its
// key menu ("rt.app.keyman.key" "2"); another key leaves the property alone.
TEST_F(Startup, StartUpKeyOnTheKeypadModel) {
    struct Case {
        int key;
        const char *expect;
    } cases[] = {{4, ""}, {3, "2"}};  // the unset row first: nothing clears the property
    for (const Case &c : cases) {
        stop();
        ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
        ftktest::install_fonts(term);
        if (!std::filesystem::exists(term.path("/data/security/ped_config"))) simtest::provisionPed(term);
        std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
        daemon_pid = term.spawn({bin("tessard")});
        // The key is pressed again and again until the daemon answers, so one press lands while
        // the start-up order still owns the keypad.
        // The 5 ms between presses is the pacing of the presses, not a wait for the daemon.
        const bool up = simtest::until(
            [&] {
                term.ctl("key down " + std::to_string(c.key));
                term.ctl("key up " + std::to_string(c.key));
                return answered();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(5));
        ASSERT_TRUE(up) << c.key;
        std::string value;
        if (term.try_ctl({"prop", "get", "rt.app.keyman.key"}, &value) != 0) value.clear();
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        EXPECT_EQ(value, c.expect) << "key " << c.key;
        EXPECT_NE(term.ctl("events").find("ctl.start keyman"), std::string::npos);
    }
}

// On a touch-only terminal (RK71, 320 x 240: a touch screen and keyboard kind 0; its keypad
// device still delivers keys) the start-up key is the invisible button over the middle of the
// screen (80, 60, 160 x 120) that the daemon shows while it starts: a touch there asks the key
// manager for its key menu; a touch outside it, or key 3 (the keypad terminals' start-up key),
// does not.
TEST_F(Startup, StartUpKeyOnATouchOnlyModel) {
    struct Case {
        const char *what;
        int x, y;  // a touch, or x < 0: key 3
        const char *expect;
    } cases[] = {// the unset rows first: nothing clears the property
                 {"touch outside the button", 40, 30, ""},
                 {"key 3", -1, 0, ""},
                 {"touch on the button", 160, 120, "2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stop();
        ASSERT_TRUE(simtest::applyPedProfile(term, "RK71"));
        ftktest::install_fonts(term);
        if (!std::filesystem::exists(term.path("/data/security/ped_config"))) simtest::provisionPed(term);
        std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
        size_t mark = log().size();
        daemon_pid = term.spawn({bin("tessard")});
        // Touched again and again until the daemon answers, so that one touch lands while the
        // start-up order shows the button.
        // The gap of 60 ms between touches is their pacing, not a wait for the daemon: the library
        // drops a second click within 50 ms.
        const bool up = simtest::until(
            [&] {
                if (c.x < 0) {
                    term.ctl("key down 3");
                    term.ctl("key up 3");
                } else {
                    std::string at = " 0 " + std::to_string(c.x) + " " + std::to_string(c.y);
                    term.ctl("touch down" + at);
                    usleep(20000);  // pause-ok: the length of the touch, as a finger holds it
                    term.ctl("touch up" + at);
                }
                return answered();
            },
            std::chrono::seconds(80), std::chrono::milliseconds(60));
        ASSERT_TRUE(up);
        std::string value;
        if (term.try_ctl({"prop", "get", "rt.app.keyman.key"}, &value) != 0) value.clear();
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        EXPECT_EQ(value, c.expect);
        EXPECT_NE(log().find("INFO: Initialize PED, ret = 0!", mark), std::string::npos);
    }
}

TEST(CheckFifo, RecordParsing) {
    struct Case {
        std::vector<uint8_t> bytes;
        int ret, event;
        std::string text;
    } cases[] = {
        {{0, 4, '3', '6', '0', '0'}, 0, 0, "3600"},
        {{5, 0}, 0, 5, ""},
        {{0, 9, '3', '6'}, -1, -1, ""},  // length beyond the bytes read
        {{0}, -1, -1, ""},
        {{0, 2, '-', '1', 'x', 'y'}, 0, 0, "-1"},  // the text ends at its length
    };
    for (const Case &c : cases) {
        int event = -1;
        char text[256];
        int r = PedParseCheckRecord(c.bytes.data(), static_cast<int>(c.bytes.size()), &event, text, sizeof text);
        EXPECT_EQ(r, c.ret);
        if (r == 0) {
            EXPECT_EQ(event, c.event);
            EXPECT_EQ(std::string(text), c.text);
        }
    }
}

TEST(CheckFifo, TimeChangeMustMatchTheClock) {
    PedClockWatch w;
    PedClockWatchInit(&w, 1000);
    EXPECT_EQ(PedClockWatchAccept(&w, 1000, "3600"), 0) << "no clock change";
    EXPECT_EQ(PedClockWatchAccept(&w, 4601, "3600"), 1) << "+1 h, within 2 s";
    EXPECT_EQ(PedClockWatchAccept(&w, 4601, "3600"), 0) << "the same record again";
    EXPECT_EQ(PedClockWatchAccept(&w, 1000, "-3601"), 1);
    EXPECT_EQ(PedClockWatchAccept(&w, 1010, "abc"), 0);
    EXPECT_EQ(PedClockWatchAccept(&w, 1004, "0"), 0) << "4 s off";
}

TEST(Defensor, CycleBoardAndDailyTime) {
    EXPECT_EQ(PedRebootCycleSeconds("12"), 43200);
    EXPECT_EQ(PedRebootCycleSeconds("0"), 86400);
    EXPECT_EQ(PedRebootCycleSeconds("-5"), 86400);
    EXPECT_EQ(PedRebootCycleSeconds("100"), 172800);
    EXPECT_EQ(PedRebootCycleSeconds("24"), 86400);

    EXPECT_EQ(PedRebootBoardQualifies("VK300A", "", ""), 0);
    EXPECT_EQ(PedRebootBoardQualifies("r39_m03_p00", "PN7", "PN1, PN7,PN9"), 0);
    EXPECT_EQ(PedRebootBoardQualifies("R39_M03_P00", "PN8", "PN1,PN7,PN9"), 1);
    EXPECT_EQ(PedRebootBoardQualifies("R39_M03_P00", "PN7", ""), 1);
    EXPECT_EQ(PedRebootBoardQualifies("X1", "PN7", "PN7"), 1);

    EXPECT_EQ(PedRebootDailySecond("0400"), 4 * 3600);
    EXPECT_EQ(PedRebootDailySecond("253000"), 4 * 3600);
    EXPECT_EQ(PedRebootDailySecond("235959"), 86399);
    EXPECT_EQ(PedRebootDailySecond("120060"), 4 * 3600);
    EXPECT_EQ(PedRebootDailySecond("01a000"), 4 * 3600);
    EXPECT_EQ(PedRebootDailySecond("013000"), 5400);
}

// The next daily reboot in the terminal's local time: the same second as now is tomorrow's, and
// the day of a daylight-saving change keeps the local hour (04:00 is 22 h or 25 h away).
TEST(Defensor, DailyTargetIsTheNextLocalTime) {
    struct Case {
        const char *tz, *now;  // now in UTC
        int second;
        const char *target;  // in UTC
    } cases[] = {
        {"UTC", "2026-03-02T10:15:00", 36900, "2026-03-03T10:15:00"},
        {"UTC", "2026-03-02T10:14:59", 36900, "2026-03-02T10:15:00"},
        {"UTC", "2026-12-31T23:59:59", 0, "2027-01-01T00:00:00"},
        {"Europe/Berlin", "2026-03-28T04:00:00", 4 * 3600, "2026-03-29T02:00:00"},  // 05:00 CET
        {"Europe/Berlin", "2026-10-24T03:00:00", 4 * 3600, "2026-10-25T03:00:00"},  // 05:00 CEST
        {"Europe/Berlin", "2026-10-24T01:59:59", 4 * 3600, "2026-10-24T02:00:00"},
    };
    const char *saved = getenv("TZ");
    std::string keep = saved ? saved : "";
    auto utc = [](const char *iso) {
        struct tm tm = {};
        strptime(iso, "%Y-%m-%dT%H:%M:%S", &tm);
        return static_cast<int64_t>(timegm(&tm));
    };
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(PedRebootDailyTarget(utc(c.now), c.second), utc(c.target)) << c.tz << " " << c.now;
    }
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace

namespace {

// The tamper response as a terminal sees it: a changed serial number at start raises (4, 23).
class Tamper : public Startup {
  protected:
    pid_t blackbox = -1;

    void SetUp() override {
        Startup::SetUp();
        if (IsSkipped()) return;
        simtest::PedOptions o;
        o.sn = "SN000001";
        simtest::provisionPed(term, o);
        term.ctl("prop set ro.fac.sn SN000002");
        term.ctl("prop stub blackbox true");
        std::filesystem::create_directories(term.path("/sys/zun"));
        std::ofstream(term.path("/sys/zun/ped_trigger_state")) << "";
    }
    void TearDown() override {
        stop();
        if (blackbox > 0) {
            kill(blackbox, SIGTERM);
            term.wait(blackbox);
        }
    }
    void put(const std::string &platform, const std::string &text, mode_t mode = 0644) {
        std::filesystem::create_directories(std::filesystem::path(term.path(platform)).parent_path());
        std::ofstream(term.path(platform), std::ios::binary) << text;
        chmod(term.path(platform).c_str(), mode);
    }
    void sign(const std::string &platform, int key) {
        auto r = term.run({bin("sim-sign"), "--class", std::to_string(key), "append", term.path(platform)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // A program that records its arguments (one line per run) and ends.
    std::string recorder(const std::string &log) {
        return "#!/bin/sh\necho \"$0 $*\" >> \"$TERMINAL_ROOT" + log + "\"\nexit 0\n";
    }
    bool wait_for(const std::function<bool()> &done) { return simtest::until(done, std::chrono::seconds(20), std::chrono::milliseconds(10)); }
};

TEST_F(Tamper, ReportAppsAndFiles) {
    blackbox = term.spawn({bin("sim-binder-svc"), "blackbox.cbinder"});
    simtest::until(
        [&] { return std::filesystem::exists(term.path("/sim/binder/svc." + std::to_string(blackbox) + ".ready")); });
    term.ctl("prop set persist.sys.attack_delete_app 1");
    put("/usr/bin/installer", recorder("/installer.log"), 0755);
    put("/opt/bin/tamperreport", recorder("/report.log"), 0755);
    sign("/opt/bin/tamperreport", 0);
    for (const char *app : {"APP1", "APP2", "-rf"}) put(std::string("/data/app/") + app + "/prog", "x");
    put("/data/app/MAINAPP/main", "program");
    sign("/data/app/MAINAPP/main", 0);
    put("/data/appinfo/MAINAPP/manifest.xml", "<manifest><application bin=\"main\"/></manifest>");
    // Programs of the terminal with their uids: all but uid 0 are killed.
    std::map<int, pid_t> progs;
    for (int uid : {10001, 1000, 0})
        progs[uid] = term.spawn({bin("simctl"), "run", "--uid", std::to_string(uid), "--", "/bin/sleep", "60"});
    simtest::until([&] {
        std::string procs = term.ctl("ident procs");
        return std::count(procs.begin(), procs.end(), '\n') >= 3;
    });

    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([&] { return log().find("ERR: iCheckUpSensor iShowSensorInfo") != std::string::npos ||
                                      log().find("Welcome to iShowTamperInfo") != std::string::npos; }));
    EXPECT_NE(log("ped").find("PED TAMPER[AttackType=4, AttackInfo=23 ped_check_tamper=1, ped_start_done=0]"),
              std::string::npos);
    std::string all = log();
    EXPECT_NE(all.find("attacked, will delete app"), std::string::npos);
    for (const char *k : {"TLK_DATA", "TMK_DATA", "RFU_DATA", "DUKPT_DATA", "RSA_DATA", "SM2_DATA"})
        EXPECT_FALSE(std::filesystem::exists(term.path(std::string("/data/security/") + k))) << k;
    EXPECT_TRUE(std::filesystem::exists(term.path("/data/security/TLK_DATA_init_keys")));
    std::string installs = slurp(term.path("/installer.log"));
    EXPECT_NE(installs.find("uaip APP1"), std::string::npos) << installs;
    EXPECT_NE(installs.find("uaip APP2"), std::string::npos) << installs;
    EXPECT_EQ(installs.find("-rf"), std::string::npos) << installs;
    EXPECT_EQ(installs.find("MAINAPP"), std::string::npos) << "maker-signed main application stays";
    EXPECT_NE(all.find("INFO: iUninstallAndDeleteApps MAINAPP is signed with MF_PVK!"), std::string::npos);
    EXPECT_NE(all.find("ERR: iUninstallAndDeleteApps skipped [-rf]"), std::string::npos);

    EXPECT_TRUE(std::filesystem::exists(term.path("/data/tmp/ped_has_tampered")));
    EXPECT_EQ(slurp(term.path("/sys/zun/ped_trigger_state")), "0xffffffff");
    bool dump = false;
    for (auto &e : std::filesystem::directory_iterator(term.path("/data/tmp/pedlogcat"))) {
        std::string n = e.path().filename();
        if (n.size() == 20 && n.substr(16) == ".txt" && n.find_first_not_of("0123456789abcdef") == 16) dump = true;
    }
    EXPECT_TRUE(dump) << "one dump named after the event time";
    // The report program ran from the daemon's private copy with its path as the argument.
    ASSERT_TRUE(wait_for([&] { return !slurp(term.path("/report.log")).empty(); }));
    EXPECT_EQ(slurp(term.path("/report.log")), term.path("/data/security/.run/tamperreport") + " /opt/bin/tamperreport\n");
    struct stat st;
    ASSERT_EQ(stat(term.path("/data/security/.run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The black box was started and told.
    EXPECT_NE(term.ctl("events").find("ctl.start blackbox"), std::string::npos);
    ASSERT_TRUE(wait_for([&] { return slurp(term.path("/sim/binder/services.log")).find("blackbox.cbinder") != std::string::npos; }));
    EXPECT_NE(slurp(term.path("/sim/binder/services.log")).find("code=9"), std::string::npos)
        << slurp(term.path("/sim/binder/services.log"));
    EXPECT_TRUE(answered()) << "the daemon serves after the response";
    EXPECT_EQ(term.wait(progs[10001], 5000), 128 + SIGKILL);
    EXPECT_EQ(term.wait(progs[1000], 5000), 128 + SIGKILL);
    EXPECT_EQ(term.wait(progs[0], 200), -1) << "uid 0 is spared";
    kill(progs[0], SIGKILL);
    term.wait(progs[0]);
    std::string events = term.ctl("events");
    EXPECT_NE(events.find("ident kill " + std::to_string(progs[10001]) + " signal 9"), std::string::npos) << events;
}

TEST_F(Tamper, UnsignedReportAndMissingLogReaderGoOn) {
    put("/opt/bin/tamperreport", recorder("/report.log"), 0755);
    std::filesystem::remove(term.path("/usr/bin/logcat"));
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([&] { return log().find("ERR: tamperreport VerifySign failed!") != std::string::npos; }));
    EXPECT_NE(log().find("INFO: iCheckUpSensor [s_iDumpPedLogcat] iRet = -3"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(term.path("/report.log")));
    EXPECT_TRUE(answered());
}

}  // namespace

namespace {

class CheckThread : public Startup {
  protected:
    bool wait_log(const std::string &text, const char *buffer = "main", size_t from = 0) {
        return simtest::until(
            [&] {
                std::string l = log(buffer);
                return l.size() > from && l.find(text, from) != std::string::npos;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(10));
    }
    // The check thread makes its FIFO and opens it after the daemon answers: until it reads, an
    // open for writing fails (no file yet, or an earlier run's with no reader), so it is retried.
    void fifo(const std::string &record) {
        const std::string path = term.path("/tmp/ped_check_ipc_fifo");
        int fd = -1;
        simtest::until([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        ASSERT_GE(fd, 0) << "no reader on the check FIFO: " << strerror(errno);
        ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        close(fd);
    }
    // The thread handles one record at a time: once a later record is read, the verdict on those
    // sent before it is in the log.
    void handled_before(size_t from) {
        fifo(std::string("\x05\x04" "mark", 6));
        ASSERT_TRUE(wait_log("INFO: ped_check_ipc_thread read event=5, len=4, mark", "main", from));
    }
    // The terminal's wall clock moved by seconds (the boot clock goes on).
    void move_clock(int seconds) {
        std::string now = term.ctl("time get");
        struct tm tm = {};
        ASSERT_NE(strptime(now.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << now;
        time_t t = timegm(&tm) + seconds;
        gmtime_r(&t, &tm);
        char iso[32];
        strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", &tm);
        term.ctl(std::string("time set ") + iso);
    }
};

TEST_F(CheckThread, ClearedRegistersRaiseATamperWithinASecond) {
    simtest::provisionPed(term);
    ASSERT_TRUE(start());
    size_t mark = log("ped").size();
    term.ctl("bbl clear");
    EXPECT_TRUE(wait_log("PED TAMPER[AttackType=1, AttackInfo=5", "ped", mark));
}

TEST_F(CheckThread, TimeChangeRecordsMustMatchTheClock) {
    simtest::provisionPed(term);
    ASSERT_TRUE(start());
    fifo(std::string("\x00\x04" "3600", 6));
    EXPECT_TRUE(wait_log("ERR: ped_check_ipc_thread time change 3600 does not match the clock, ignored"));
    size_t mark = log().size();
    move_clock(3600);
    fifo(std::string("\x00\x04" "3600", 6));
    ASSERT_TRUE(wait_log("INFO: ped_check_ipc_thread read event=0, len=4, 3600", "main", mark));
    ASSERT_NO_FATAL_FAILURE(handled_before(mark));
    EXPECT_EQ(log().find("does not match", mark), std::string::npos) << "accepted after +1 h";
    mark = log().size();
    fifo(std::string("\x05\x02" "ab", 4));
    EXPECT_TRUE(wait_log("INFO: ped_check_ipc_thread read event=5, len=2, ab", "main", mark));
    // A length beyond the bytes read is refused.
    fifo(std::string("\x00\x40" "36", 4));
    EXPECT_TRUE(wait_log("ERR: ped_check_ipc_thread bad record, len=4", "main", mark));
    EXPECT_TRUE(answered());
}

std::vector<int> g_waits;
int record_wait(int seconds) {
    g_waits.push_back(seconds);
    return 0;
}

// This process reads the PED's stores itself: it lets go of what an earlier root left it.
void forget_in_process_state() {
    property_client_dtor();
    property_init();
    log_close_all();
    PedBblForget();
    s_PedPinIntervalForget();
    PedDeployForget();
    PedRuntimeStateReset();
}

// What an accepted time change does to the stored PIN-entry stamps: they move with the clock, so
// the next run still waits out the window; a record that does not match the clock leaves them,
// so a forged "-3600" cannot open the window early.
TEST_F(CheckThread, TimeChangeMovesTheStoredPinStamps) {
    struct Case {
        const char *name;
        int clockMove;
        const char *record;
        bool accepted;
    } cases[] = {{"clock +1 h, record 3600", 3600, "3600", true},
                 {"no clock change, record -3600", 0, "-3600", false}};
    simtest::provisionPed(term);
    forget_in_process_state();
    PedSetIntervalWait(record_wait);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Four PIN entries of an earlier run fill the window of kind 0.
        term.ctl("time step 600s");
        s_PedPinIntervalForget();
        for (int i = 0; i < 4; ++i) ASSERT_EQ(iPedCheckPinInputInterval(0), 0);
        s_PedPinIntervalForget();
        ASSERT_TRUE(start());
        size_t mark = log().size();
        if (c.clockMove) move_clock(c.clockMove);
        fifo(std::string("\x00", 1) + static_cast<char>(strlen(c.record)) + c.record);
        ASSERT_TRUE(wait_log(std::string("INFO: ped_check_ipc_thread read event=0, len=") +
                                 std::to_string(strlen(c.record)) + ", " + c.record,
                             "main", mark));
        ASSERT_NO_FATAL_FAILURE(handled_before(mark));
        EXPECT_EQ(log().find("does not match", mark) == std::string::npos, c.accepted);
        stop();
        // A new run reads only the stored stamps.
        g_waits.clear();
        s_PedPinIntervalForget();
        EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
        ASSERT_EQ(g_waits.size(), 1u) << "the window is still closed after the change";
        EXPECT_GT(g_waits[0], 100);
        EXPECT_LE(g_waits[0], 120);
    }
    PedSetIntervalWait(nullptr);
    forget_in_process_state();
}

TEST_F(CheckThread, PwmDetectorClearsTheData) {
    simtest::provisionPed(term);
    term.ctl("prop set ro.fac.security_mode 1");
    for (const char *led : {"status_led", "power_led"}) {
        std::filesystem::create_directories(term.path(std::string("/sys/devices/platform/misc/") + led));
        std::ofstream(term.path(std::string("/sys/devices/platform/misc/") + led + "/power")) << "0";
    }
    std::filesystem::create_directories(term.path("/sys/devices/platform/pwm-detect/felica"));
    std::ofstream(term.path("/sys/devices/platform/pwm-detect/felica/status")) << "0";
    ASSERT_TRUE(start());
    EXPECT_TRUE(std::filesystem::exists(term.path("/data/security/TLK_DATA")));
    term.ctl("calllog clear");
    std::ofstream(term.path("/sys/devices/platform/pwm-detect/felica/status")) << "1";
    EXPECT_TRUE(wait_log("ERR: [iHasPwmSignal] iRet = 1, Need Clear Data!"));
    EXPECT_TRUE(wait_log("PED TAMPER[AttackType=4, AttackInfo=30", "ped"));
    EXPECT_FALSE(std::filesystem::exists(term.path("/data/security/TLK_DATA")));
    // The status-LED thread blinks the status LED (bounded wait).
    std::string calls;
    simtest::until([&] {
        calls = term.ctl("calllog");
        return calls.find("write(/sys/devices/platform/misc/status_led/power,0)") != std::string::npos;
    });
    EXPECT_NE(calls.find("write(/sys/devices/platform/misc/status_led/power,1)"), std::string::npos);
    EXPECT_NE(calls.find("write(/sys/devices/platform/misc/status_led/power,0)"), std::string::npos);
}

TEST_F(CheckThread, NoDetectorWithSecurityMode0AndNoThreadAtLevel3) {
    term.ctl("prop set ro.fac.drovak_debug_level 3");
    simtest::provisionPed(term);
    std::filesystem::create_directories(term.path("/sys/devices/platform/pwm-detect/felica"));
    std::ofstream(term.path("/sys/devices/platform/pwm-detect/felica/status")) << "1";
    ASSERT_TRUE(start());
    // Stays a pause: it shows that no check thread runs, and a thread never started leaves no
    // event to wait for. A started one makes its FIFO at once and reads the detector on every
    // pass of one second; 1.5 s holds the first pass.
    usleep(1500000);  // pause-ok: shows no check thread runs
    std::string all = log();
    EXPECT_EQ(all.find("INFO: Enable Check SEK..."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(term.path("/tmp/ped_check_ipc_fifo")));
    EXPECT_EQ(all.find("Need Clear Data"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(term.path("/data/security/TLK_DATA")));
}

}  // namespace

namespace {

// The scheduled reboot on the boot clock (a model without PED LCD; security mode 1, level 0).
class ScheduledReboot : public Startup {
  protected:
    pid_t pm = -1;
    void SetUp() override {
        Startup::SetUp();
        if (IsSkipped()) return;
        simtest::provisionPed(term);
        term.ctl("prop set ro.fac.security_mode 1");
        pm = term.spawn({bin("sim-binder-svc"), "--pm"});
        std::string ready = term.path("/sim/binder/svc." + std::to_string(pm) + ".ready");
        simtest::until([&] { return std::filesystem::exists(ready); });
    }
    void TearDown() override {
        stop();
        if (pm > 0) {
            kill(pm, SIGKILL);
            term.wait(pm);
        }
    }
    std::string services() { return slurp(term.path("/sim/binder/services.log")); }
    // Waits (bounded) for the reboot notice ("code=4") among the services' calls.
    void await_notice() {
        simtest::until([&] { return services().find("code=4") != std::string::npos; });
    }
    int64_t uptime_s() { return std::stoll(term.ctl("time boot")) / 1000; }
    int64_t wall_s() {
        std::string now = term.ctl("time get");
        struct tm tm = {};
        if (!strptime(now.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
        return static_cast<int64_t>(timegm(&tm));
    }
    // The deployment values the daemon reads at its start (0600, as pedtool installs them).
    void deploy(const std::string &text) {
        std::string at = term.path("/data/security/deploy_values");
        std::ofstream(at, std::ios::binary | std::ios::trunc) << text;
        chmod(at.c_str(), 0600);
    }
    // Steps the clock one second at a time until the daemon ends (bounded); its status, or -1.
    int step_until_exit(int max_seconds) {
        for (int i = 0; i < max_seconds; ++i) {
            int st = term.wait(daemon_pid, 20);
            if (st != -1) {
                daemon_pid = -1;
                return st;
            }
            term.ctl("time step 1s");
        }
        int st = term.wait(daemon_pid, 5000);
        if (st != -1) daemon_pid = -1;
        return st;
    }
};

TEST_F(ScheduledReboot, TwelveHourCycleRebootsWithoutNotice) {
    term.ctl("prop set persist.sys.ped.reboot.cycle 12");
    ASSERT_TRUE(start());
    term.ctl("time step " + std::to_string(43200 - 8 - uptime_s()) + "s");
    // Stays a pause: it shows that no reboot comes early, and the reboot thread logs nothing on a
    // pass of one second (of the terminal's clock, at real speed): 1.5 s holds a pass.
    usleep(1500000);  // pause-ok: shows no early reboot
    EXPECT_TRUE(answered()) << "not before 43,200 s";
    EXPECT_EQ(term.wait(daemon_pid, 20000), 119) << "a recorded reboot at 43,200 s";
    daemon_pid = -1;
    EXPECT_NE(log().find("reboot interval = 12 h"), std::string::npos);
    EXPECT_LT(uptime_s(), 60) << "the boot clock starts again after the reboot";
    EXPECT_EQ(services().find("code=4"), std::string::npos) << "no early notice below 24 h";
}

TEST_F(ScheduledReboot, DayCycleSendsOneNoticeThenReboots) {
    term.ctl("prop set persist.sys.ped.reboot.cycle 0");
    ASSERT_TRUE(start());
    term.ctl("time step " + std::to_string(84598 - uptime_s()) + "s");
    await_notice();
    EXPECT_NE(services().find("code=4"), std::string::npos) << services();
    EXPECT_TRUE(answered()) << "no reboot yet";
    term.ctl("time step " + std::to_string(86400 - 4 - uptime_s()) + "s");
    EXPECT_EQ(term.wait(daemon_pid, 20000), 119);
    daemon_pid = -1;
    std::string s = services();
    EXPECT_EQ(s.find("code=4"), s.rfind("code=4")) << "one notice";
}

TEST_F(ScheduledReboot, ExcludedBoardNeverReboots) {
    term.ctl("prop set ro.fac.boardid VK300A");
    term.ctl("prop set persist.sys.ped.reboot.cycle 12");
    ASSERT_TRUE(start());
    term.ctl("time step " + std::to_string(43200 + 5 - uptime_s()) + "s");
    // Stays a pause: it shows that no reboot comes, and the reboot thread logs nothing on a pass
    // of one second (of the terminal's clock, at real speed): 2.5 s holds two passes.
    usleep(2500000);  // pause-ok: shows no reboot comes
    EXPECT_TRUE(answered());
    EXPECT_EQ(term.wait(daemon_pid, 100), -1) << "still running";
}

// With a PED LCD the last 120 s are a countdown on the PED screen; the reboot follows it.
TEST_F(ScheduledReboot, CountdownOnThePedLcdThenReboot) {
    ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
    ftktest::install_fonts(term);
    term.ctl("prop set persist.sys.ped.reboot.cycle 12");
    ASSERT_TRUE(start());
    std::string png = term.path("/sim/shot.png");
    auto red_pixels = [&] {
        term.ctl("screen shot " + png + " lcd");
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        size_t n = 0;
        if (!ftktest::read_png(png, &w, &h, &rgba)) return n;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            if (rgba[i] > 200 && rgba[i + 1] < 60 && rgba[i + 2] < 60) n++;
        return n;
    };
    term.ctl("time step " + std::to_string(43200 - 130 - uptime_s()) + "s");
    // Stays a pause: it shows that no countdown starts early, and the reboot thread logs nothing
    // on a pass of one second (of the terminal's clock, at real speed): 1.5 s holds a pass.
    usleep(1500000);  // pause-ok: shows no early countdown
    EXPECT_EQ(red_pixels(), 0u) << "no countdown before 43,080 s";
    term.ctl("time step 15s");
    size_t red = 0;
    simtest::until([&] { return (red = red_pixels()) != 0; });
    EXPECT_GT(red, 0u) << "the countdown's red text on the PED LCD";
    EXPECT_EQ(term.wait(daemon_pid, 200), -1) << "counting down, not yet rebooted";
    EXPECT_EQ(step_until_exit(200), 119) << "the reboot after the countdown";
    EXPECT_NE(log().find("INFO: system will secure reboot..."), std::string::npos);
}

// The daily reboot time ("0400", or "253000" which is no time of day and means 04:00) on the wall
// clock: the notice 1,800 to 1,796 s before, the reboot at 04:00:00.
TEST_F(ScheduledReboot, DailyTimeSendsANoticeAndRebootsAtFour) {
    for (const char *daily : {"0400", "253000"}) {
        SCOPED_TRACE(daily);
        stop();
        std::filesystem::remove(term.path("/sim/binder/services.log"));
        term.ctl("time set 2026-03-02T03:00:00");
        term.ctl("prop set persist.sys.reboot.time.enable 1");
        term.ctl(std::string("prop set persist.sys.ped.reboot.time ") + daily);
        size_t mark = log().size();
        ASSERT_TRUE(start());
        simtest::until([&] { return log().find("INFO: reboot time: 4:0:0", mark) != std::string::npos; });
        EXPECT_NE(log().find("INFO: reboot time: 4:0:0", mark), std::string::npos);
        const int64_t four = wall_s() - (wall_s() % 86400) + 4 * 3600;
        term.ctl("time step " + std::to_string(four - 1805 - wall_s()) + "s");
        // Stays a pause: it shows that no notice comes early, and the reboot thread logs nothing
        // on a pass of one second (of the terminal's clock, at real speed): 1.5 s holds a pass.
        usleep(1500000);  // pause-ok: shows no early notice
        EXPECT_EQ(services().find("code=4"), std::string::npos) << "no notice 1,805 s before";
        term.ctl("time step 6s");
        await_notice();
        EXPECT_NE(services().find("code=4"), std::string::npos) << "notice 1,799 s before";
        term.ctl("time step " + std::to_string(four - 5 - wall_s()) + "s");
        usleep(1000000);  // pause-ok: no early reboot on the next pass (no event marks a pass)
        EXPECT_TRUE(answered()) << "not before 04:00";
        EXPECT_EQ(step_until_exit(30), 119);
        EXPECT_GE(wall_s(), four);
        std::string s = services();
        EXPECT_EQ(s.find("code=4"), s.rfind("code=4")) << "one notice";
    }
}

// Board "R39_M03_P00" skips the reboot for a part number of the deployment's exclusion list.
TEST_F(ScheduledReboot, ExcludedPartNumbersOfTheDeployment) {
    term.ctl("prop set ro.fac.boardid r39_m03_p00");
    term.ctl("prop set ro.fac.pn PN7");
    term.ctl("prop set persist.sys.ped.reboot.cycle 12");
    struct Case {
        const char *values;
        bool reboots;
    } cases[] = {// the rebooting row first: the recorded reboot restarts the boot clock
                 {"reboot.exclude_pn=PN1,PN9\n", true},
                 {"reboot.exclude_pn=PN1, PN7,PN9\n", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        stop();
        deploy(c.values);
        ASSERT_TRUE(start());
        term.ctl("time step " + std::to_string(43200 + 3 - uptime_s()) + "s");
        if (c.reboots) {
            EXPECT_EQ(term.wait(daemon_pid, 20000), 119);
            daemon_pid = -1;
        } else {
            // Stays a pause: it shows that no reboot comes, and the reboot thread logs nothing on
            // a pass of one second (of the terminal's clock, at real speed): 2.5 s holds two.
            usleep(2500000);  // pause-ok: shows no reboot comes
            EXPECT_TRUE(answered());
            EXPECT_EQ(term.wait(daemon_pid, 100), -1) << "still running";
        }
    }
}

// Cycle "100" (hours) is more than the longest cycle and becomes 48 h: one early notice after
// 84,599 s, no reboot at 24 h, the reboot at 172,800 s.
TEST_F(ScheduledReboot, HundredHourCycleIsCutTo48Hours) {
    term.ctl("prop set persist.sys.ped.reboot.cycle 100");
    ASSERT_TRUE(start());
    simtest::until([&] { return log().find("reboot interval = ") != std::string::npos; });
    EXPECT_NE(log().find("reboot interval = 48 h"), std::string::npos);
    term.ctl("time step " + std::to_string(86400 + 5 - uptime_s()) + "s");
    await_notice();
    EXPECT_NE(services().find("code=4"), std::string::npos) << "the early notice of a cycle of a day or more";
    // Stays a pause: it shows that no reboot comes at 24 h, and the reboot thread logs nothing on
    // a pass of one second (of the terminal's clock, at real speed): 1.5 s holds a pass.
    usleep(1500000);  // pause-ok: shows no reboot at 24 h
    EXPECT_TRUE(answered()) << "no reboot at 24 h";
    term.ctl("time step " + std::to_string(172800 - 3 - uptime_s()) + "s");
    usleep(1000000);  // pause-ok: no early reboot on the next pass (no event marks a pass)
    EXPECT_TRUE(answered()) << "not before 172,800 s";
    EXPECT_EQ(term.wait(daemon_pid, 20000), 119) << "a recorded reboot at 172,800 s";
    daemon_pid = -1;
    std::string s = services();
    EXPECT_EQ(s.find("code=4"), s.rfind("code=4")) << "one notice";
}

// A daily time equal to the current second is tomorrow's. The clock is frozen while the reboot
// thread waits for its first pass and set to one second before 10:15:00; one step of 1 s makes
// that pass read exactly 10:15:00. A reboot at once would be the target taken as today's; it
// comes 24 h later.
TEST_F(ScheduledReboot, DailyTimeEqualToTheCurrentSecondMeansTomorrow) {
    term.ctl("prop set persist.sys.ped.reboot.cycle 100");  // the uptime reboot stays out of the way
    term.ctl("prop set persist.sys.reboot.time.enable 1");
    term.ctl("prop set persist.sys.ped.reboot.time 101500");
    term.ctl("time set 2026-03-02T10:14:00");
    // The freeze must come within the first one-second wait of the thread (its start-up log is
    // just before it); a start that missed it is tried again.
    bool frozenBeforeFirstPass = false;
    for (int attempt = 0; attempt < 3 && !frozenBeforeFirstPass; ++attempt) {
        stop();
        term.ctl("time real");
        size_t mark = log().size();
        std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
        daemon_pid = term.spawn({bin("tessard")});
        simtest::until([&] { return log().find("reboot interval = ", mark) != std::string::npos; },
                       std::chrono::seconds(30), std::chrono::milliseconds(2));
        term.ctl("time freeze");
        ASSERT_NE(log().find("reboot interval = 48 h", mark), std::string::npos);
        frozenBeforeFirstPass = log().find("INFO: reboot time:", mark) == std::string::npos;
    }
    ASSERT_TRUE(frozenBeforeFirstPass);
    size_t mark = log().size();
    term.ctl("time set 2026-03-02T10:14:59");
    // Stays a pause: it shows that the thread makes no pass while the clock stands still; a pass
    // that does not happen leaves no event.
    usleep(300000);  // pause-ok: shows no pass while the clock stands
    EXPECT_EQ(log().find("INFO: reboot time:", mark), std::string::npos) << "no pass before the clock moved";
    term.ctl("time step 1s");
    simtest::until([&] { return log().find("INFO: reboot time:", mark) != std::string::npos; });
    EXPECT_NE(log().find("INFO: reboot time: 10:15:0", mark), std::string::npos);
    // Stays a pause: a reboot at once would follow the line in the same pass, and the end of a
    // pass that does nothing leaves no event.
    usleep(500000);  // pause-ok: shows no reboot at once
    EXPECT_EQ(term.wait(daemon_pid, 100), -1) << "no reboot at once";
    term.ctl("time real");
    // Stays a pause: it shows no reboot in the passes of one second (of the terminal's clock, at
    // real speed) after the target; they log nothing. 2 s holds at least one.
    usleep(2000000);  // pause-ok: shows no reboot after the target
    EXPECT_TRUE(answered());
    EXPECT_EQ(term.wait(daemon_pid, 100), -1) << "no reboot in the seconds after";
    const int64_t tomorrow = wall_s() - (wall_s() % 86400) + 86400 + 10 * 3600 + 15 * 60;
    term.ctl("time step " + std::to_string(tomorrow - 5 - wall_s()) + "s");
    usleep(1000000);  // pause-ok: no early reboot on the next pass (no event marks a pass)
    EXPECT_TRUE(answered()) << "not before 10:15:00 the next day";
    EXPECT_EQ(step_until_exit(30), 119);
    EXPECT_GE(wall_s(), tomorrow);
    EXPECT_LT(wall_s(), tomorrow + 30);
}

}  // namespace

namespace {

TEST_F(Tamper, SensorWordsSetTheTriggerStateAndShowTheSensorScreen) {
    struct Case {
        const char *name;
        const char *sensors;
        bool ubiFail;
        const char *trigger;
    } cases[] = {{"sensors 0x300", "0x300", false, "0x00000300"},
                 {"damaged flash volume", "0", true, "0x10000000"}};
    for (const Case &c : cases) {
        stop();
        term.ctl(std::string("bbl sensors ") + c.sensors);
        if (c.ubiFail) term.ctl("prop set rt.app.ubi.status FAIL");
        term.ctl("time rate 20");  // the alarm patterns of a model without PED LCD take seconds
        size_t mark = log().size();
        ASSERT_TRUE(start()) << c.name;
        ASSERT_TRUE(wait_for([&] { return log().find("ERR: iCheckUpSensor iShowSensorInfo=", mark) != std::string::npos; }))
            << c.name;
        EXPECT_EQ(slurp(term.path("/sys/zun/ped_trigger_state")), c.trigger) << c.name;
        // Stays a pause: it shows that the tamper screen does not follow the sensor screen; a
        // screen that is not shown leaves no event.
        usleep(300000);  // pause-ok: shows no tamper screen follows
        EXPECT_EQ(log().find("Welcome to iShowTamperInfo", mark), std::string::npos) << c.name;
        term.ctl("time real");
    }
}

TEST_F(Tamper, TamperActionAsksForARebootAndGoesOn) {
    pid_t pm = term.spawn({bin("sim-binder-svc"), "--pm", "--reply", "1=16"});
    std::string ready = term.path("/sim/binder/svc." + std::to_string(pm) + ".ready");
    simtest::until([&] { return std::filesystem::exists(ready); });
    term.ctl("prop set persist.sys.ped.tamper.act 1");
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([&] { return log().find("Welcome to iShowTamperInfo") != std::string::npos; }));
    EXPECT_EQ(prop("persist.sys.ped.tamper.act"), "0");
    EXPECT_NE(log().find("INFO: vAttackTrigger ped.tamper.act = 1"), std::string::npos);
    std::string s = slurp(term.path("/sim/binder/services.log"));
    size_t first = s.find("code=1");
    EXPECT_NE(first, std::string::npos) << s;
    EXPECT_EQ(first, s.rfind("code=1")) << "one reboot request";
    EXPECT_TRUE(answered()) << "the refused reboot leaves the response going on";
    kill(pm, SIGKILL);
    term.wait(pm);
}

}  // namespace
