// corehostd as a process on a simulated terminal with its neighbours: the outside binder services
// (their services.log), the PIN-entry daemon's shutdown socket (the pedshutdown peer), a client
// holding "@request_broadcast" on the pm socket. Sleep runs (held requests, the suspend node, the
// wake alarm, the /proc mount) and power-key power-offs and reboots, waits on the simulated clock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corehost/power.h"
#include "ftk/testkit.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "corehost_fixture.h"
#include "sim/exitcodes.h"

namespace {

namespace ch = corehost;
using chtest::Daemon;
using chtest::main_log;
using chtest::slurp;
using chtest::spit;
using chtest::wait_until;

const char *const kServices[] = {"ipservices.cbinder", "bluetooth.cbinder", "gps.cbinder",
                                 "ub745.delegate.service", "dhmservice.cbinder", "blackbox.cbinder"};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Seconds of the day of an ISO time "YYYY-MM-DDTHH:MM:SS" at the start of s, or "HH:MM:SS" at at.
int day_seconds(const std::string &s, size_t at) {
    if (s.size() < at + 8) return -1;
    return std::stoi(s.substr(at, 2)) * 3600 + std::stoi(s.substr(at + 3, 2)) * 60 + std::stoi(s.substr(at + 6, 2));
}

class PowerRun : public ::testing::Test {
  protected:
    void TearDown() override {
        if (events_fd_ >= 0) close(events_fd_);
        if (d_ && d_->alive()) {
            kill(d_->pid(), SIGKILL);
            d_->wait(5000);
        }
        for (pid_t p : helpers_) kill(p, SIGTERM);
    }

    // The terminal's files for model at system version version, then the services, the peer
    // and corehostd (TZ=UTC), and the broadcast client.
    void start(const std::string &model, const std::string &version,
               const std::vector<std::pair<std::string, std::string>> &props = {}, bool peer = true) {
        term_.ctl("time set 2026-06-10T08:00:00");
        term_.ctl("prop set ro.fac.mach " + model);
        for (auto &[k, v] : props) term_.ctl("prop set " + k + " " + v);
        chtest::prepare_root(term_);
        spit(term_.path("/startup/sys_version"), version + "\n");
        spit(term_.path(ch::kLcdBrightness), "200");
        spit(term_.path(ch::kKeypadBacklight), "1");
        spit(term_.path(ch::kBuzzerEnable), "1");
        spit(term_.path("/dev/keypad_disable"), "0");
        spit(term_.path("/sys/devices/platform/lcd_fb/ped"), "0");
        spit(term_.path("/dev/system_sleep"), "");
        std::vector<std::string> svc{simtest::bin("sim-binder-svc")};
        svc.insert(svc.end(), std::begin(kServices), std::end(kServices));
        pid_t s = term_.spawn(svc);
        helpers_.push_back(s);
        ASSERT_TRUE(wait_until([&] {
            return access(term_.path("/sim/binder/svc." + std::to_string(s) + ".ready").c_str(), F_OK) == 0;
        }));
        if (peer) {
            helpers_.push_back(term_.spawn({simtest::bin("pedshutdown"), "serve"}));
            ASSERT_TRUE(wait_until([&] { return access(term_.path("/tmp/PED_SHUTDOWN_SERVER").c_str(), F_OK) == 0; }));
        }
        d_ = std::make_unique<Daemon>(term_, true, std::map<std::string, std::string>{{"TZ", "UTC"}});
        events_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string p = term_.path("/tmp/pm_socket");
        strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
        ASSERT_TRUE(wait_until([&] { return connect(events_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0; }));
        const char hello[] = "@request_broadcast";
        ASSERT_EQ(write(events_fd_, hello, sizeof hello - 1), static_cast<ssize_t>(sizeof hello - 1));
        // The settings come with the ninth pass of the power manager (0.9 terminal seconds): the
        // clock runs five times faster meanwhile, so a loaded machine still gets there.
        term_.ctl("time rate 5");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        term_.ctl("time rate 1");
    }

    // The power-manager events received so far, "1 2".
    std::string events() {
        char buf[256];
        for (;;) {
            pollfd p{events_fd_, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) break;
            ssize_t n = read(events_fd_, buf, sizeof buf);
            if (n <= 0) break;
            got_.append(buf, static_cast<size_t>(n));
        }
        std::string out;
        for (size_t at = 0; (at = got_.find("@PM=", at)) != std::string::npos; at += 4) {
            size_t end = got_.find('\0', at);
            if (end == std::string::npos) break;
            out += (out.empty() ? "" : " ") + got_.substr(at + 4, end - at - 4);
        }
        return out;
    }
    bool events_are(const std::string &want) {
        return wait_until([&] { return events() == want; }, 5000);
    }

    // A pm request from uid 0 in the background; its answer is answer(n).
    int request(const std::vector<std::string> &words) {
        std::string cmd = simtest::bin("simctl") + " run --uid 0 -- " + simtest::bin("bindercall") + " drovak.system.pm";
        for (const std::string &w : words) cmd += " " + w;
        std::string out = term_.root() + "/request." + std::to_string(++requests_);
        requests_pid_.push_back(term_.spawn({"/bin/sh", "-c", cmd + " > " + out + " 2>&1"}));
        return requests_;
    }
    bool answered(int n) { return term_.wait(requests_pid_[n - 1], 0) != -1; }
    std::string answer(int n) {
        term_.wait(requests_pid_[n - 1], 30000);
        std::string o = slurp(term_.root() + "/request." + std::to_string(n));
        return o.substr(0, o.find('\n'));
    }

    bool suspended(int n) {
        std::string want = "suspended 1\nsuspends " + std::to_string(n) + "\n";
        return wait_until([&] { return term_.ctl("suspend show").rfind(want, 0) == 0; }, 20000);
    }
    std::string file(const char *p) { return slurp(term_.path(p)); }
    // services.log lines "name=NAME code=N ... [WORDS]" as "NAME N [WORDS]", in order.
    std::vector<std::string> services() {
        std::vector<std::string> out;
        std::string log = slurp(term_.path("/sim/binder/services.log"));
        size_t at = 0;
        while ((at = log.find("name=", at)) != std::string::npos) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            at = end;
            std::string name = line.substr(5, line.find(' ') - 5);
            size_t c = line.find("code=") + 5;
            std::string code = line.substr(c, line.find(' ', c) - c);
            size_t w = line.find('['), we = line.find(']');
            out.push_back(name + " " + code + " [" + line.substr(w + 1, we - w - 1) + "]");
        }
        return out;
    }
    std::vector<std::string> hub_events(const std::string &prefix) {
        std::vector<std::string> out;
        for (const std::string &e : term_.events()) {
            size_t sp = e.find(' ');
            if (sp != std::string::npos && e.compare(sp + 1, prefix.size(), prefix) == 0) out.push_back(e.substr(sp + 1));
        }
        return out;
    }
    // The wall time of the first hub event starting with prefix, in seconds of the day.
    int event_time(const std::string &prefix) {
        for (const std::string &e : term_.events()) {
            size_t sp = e.find(' ');
            if (sp != std::string::npos && e.compare(sp + 1, prefix.size(), prefix) == 0) return day_seconds(e, 11);
        }
        return -1;
    }

    simtest::Terminal term_;
    std::unique_ptr<Daemon> d_;
    std::vector<pid_t> helpers_;
    int events_fd_ = -1;
    std::string got_;
    int requests_ = 0;
    std::vector<pid_t> requests_pid_;
};

// An unwatched sleep: the request is held through the suspend; everyone is told on the way down
// and on the way up, the levels come back and then the request is answered.
TEST_F(PowerRun, UnwatchedSleepHoldsTheRequestUntilTheWake) {
    start("v592", "2.5.0");
    const std::string levels[] = {file(ch::kLcdBrightness), file(ch::kKeypadBacklight), file(ch::kBuzzerEnable)};
    ASSERT_NE(levels[0], "0");
    int r = request({"3", "w:2"});
    ASSERT_TRUE(suspended(1));
    EXPECT_TRUE(events_are("1"));
    EXPECT_EQ(services(), (std::vector<std::string>{"ipservices.cbinder 4 [01000000]",
                                                     "bluetooth.cbinder 6 [01000000]",
                                                     "gps.cbinder 7 [01000000]"}));
    EXPECT_TRUE(has(file("/sim/pedshutdown.log"), " sleep\n"));
    EXPECT_EQ(file(ch::kLcdBrightness), "0");
    EXPECT_EQ(file(ch::kKeypadBacklight), "0");
    EXPECT_EQ(file(ch::kBuzzerEnable), "0");
    EXPECT_EQ(file("/dev/keypad_disable"), "1");
    EXPECT_EQ(hub_events("suspend "), std::vector<std::string>{"suspend mem"});
    term_.ctl("time step 1h");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered(r)) << "answered before the resume";
    term_.ctl("suspend wake");
    EXPECT_EQ(answer(r), "reply: w:0");
    EXPECT_TRUE(events_are("1 2")) << events();
    EXPECT_TRUE(has(file("/sim/pedshutdown.log"), " wake\n"));
    std::vector<std::string> s = services();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(s.begin() + 3, s.end()),
              (std::vector<std::string>{"ipservices.cbinder 4 [00000000]", "bluetooth.cbinder 6 [00000000]",
                                        "gps.cbinder 7 [00000000]"}));
    EXPECT_EQ(file(ch::kLcdBrightness), levels[0]) << "levels restored";
    EXPECT_EQ(file(ch::kKeypadBacklight), levels[1]);
    EXPECT_EQ(file(ch::kBuzzerEnable), levels[2]);
    EXPECT_EQ(file("/dev/keypad_disable"), "0");
    EXPECT_TRUE(d_->alive());
}

// The newer system suspends with "DEEPSLEEP" and hands a timed sleep's seconds to its own wake
// file instead of the real-time clock.
TEST_F(PowerRun, TimedDeepSleepOnTheNewerSystem) {
    start("v592", "2.6.1");
    spit(term_.path("/dev/sleep_wakeup_time"), "");
    int r = request({"103", "w:30"});
    ASSERT_TRUE(suspended(1));
    EXPECT_EQ(hub_events("suspend "), std::vector<std::string>{"suspend DEEPSLEEP"});
    EXPECT_EQ(file("/dev/system_sleep"), "DEEPSLEEP");
    EXPECT_EQ(file("/dev/sleep_wakeup_time"), "30");
    EXPECT_TRUE(has(term_.ctl("rtc show"), "aie 0")) << "no alarm on the real-time clock";
    term_.ctl("suspend wake");
    EXPECT_EQ(answer(r), "reply: w:0");
    EXPECT_EQ(file("/dev/sleep_wakeup_time"), "0") << "the wake time is cleared after the sleep";
    EXPECT_TRUE(events_are("1 2")) << events();
}

// A battery-watched model sleeping for a short time: the alarm is the sleep's own 200 s, nothing
// is frozen, and the alarm ends the sleep. /proc, unmounted here, is mounted for the sleep and
// unmounted after it.
TEST_F(PowerRun, ShortTimedSleepOfAWatchedModelWakesByItsAlarm) {
    term_.ctl("procfs unmounted");
    const std::string b = "/sys/class/power_supply/";
    spit(term_.path(b + "battery/status"), "Not charging\n");
    spit(term_.path(b + "battery/voltage_now"), "7300000\n");
    spit(term_.path(b + "adapter/online"), "0\n");
    struct P {
        const char *pid, *stat;
    } procs[] = {{"100", "100 (app) S 1 0"}, {"101", "101 (other) S 1 0"}, {"102", "102 (corehostd) S 1 0"},
                 {"103", "103 (servicemanager) S 1 0"}, {"104", "104 (kworker) S 2 0"}};
    for (const P &p : procs) spit(term_.path(std::string("/proc/") + p.pid + "/stat"), p.stat);
    start("R67", "2.5.0");
    int r = request({"103", "w:200"});
    ASSERT_TRUE(suspended(1));
    EXPECT_TRUE(has(main_log(term_), "support_wakeup_detect:1"));
    std::string rtc = term_.ctl("rtc show");
    size_t at = rtc.find("alarm ");
    ASSERT_NE(at, std::string::npos) << rtc;
    int alarm = day_seconds(rtc, at + 6), slept = event_time("suspend mem");
    EXPECT_GE(alarm - slept, 199) << rtc;
    EXPECT_LE(alarm - slept, 200) << rtc;
    EXPECT_TRUE(has(rtc, "aie 1"));
    EXPECT_EQ(term_.call_sequence("OsSignalProcess").size(), 0u) << "nothing frozen";
    term_.ctl("time step 190s");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered(r)) << "woke before the alarm";
    term_.ctl("time step 20s");
    EXPECT_EQ(answer(r), "reply: w:0");
    EXPECT_EQ(hub_events("resume"), std::vector<std::string>{"resume alarm 2"});
    EXPECT_EQ(term_.ctl("suspend show").rfind("suspended 0\nsuspends 1\n", 0), 0u) << "no second suspend";
    EXPECT_TRUE(events_are("1 2")) << events();
    std::vector<std::string> mounts;
    for (const std::string &c : term_.call_sequence("OsProcfs")) mounts.push_back(c.substr(0, c.find('(')));
    EXPECT_EQ(mounts, (std::vector<std::string>{"OsProcfsMount", "OsProcfsUmount"}));
    EXPECT_EQ(term_.call_sequence("OsSignalProcess").size(), 0u);
    EXPECT_EQ(term_.ctl("procfs get").rfind("unmounted", 0), 0u);
}

// A model whose charge manager keeps the battery log: "r67" with a coulomb counter, on battery.
void battery_model_files(simtest::Terminal &term) {
    const std::string b = "/sys/class/power_supply/";
    spit(term.path(b + "battery/status"), "Not charging\n");
    spit(term.path(b + "battery/voltage_now"), "7900000\n");
    spit(term.path(b + "battery/temp"), "25");
    spit(term.path(b + "battery/capacity"), "80");
    spit(term.path(b + "battery/charge_enable"), "1");
    spit(term.path(b + "adapter/online"), "0\n");
}

const std::vector<std::pair<std::string, std::string>> kBatteryLogProps = {
    {"ro.fac.coulomb_counter", "06"}, {"persist.sys.battery.type", "2"}};

// The last entry of the battery log (entries begin with " " and end with the time line).
std::string last_battery_entry(simtest::Terminal &term) {
    std::string log = slurp(term.path("/data/public/battery/battery_power.log"));
    size_t at = log.rfind(" \n");
    return at == std::string::npos ? "" : log.substr(at + 1);
}

// The screen saver asked for over binder, and its end by the hub's wake event node.
TEST_F(PowerRun, ScreenSaverEndsByTheWakeEvent) {
    start("v592", "2.5.0");
    const std::string lit = file(ch::kLcdBrightness);
    ASSERT_NE(lit, "0");
    EXPECT_EQ(d_->call(0, {"drovak.system.pm", "3", "w:1"}), "reply: w:0");
    ASSERT_TRUE(events_are("3")) << events();
    // The event goes out first, then the screen goes dark and the PIN-entry daemon is told.
    EXPECT_TRUE(wait_until([&] { return has(file("/sim/pedshutdown.log"), " screensaver_on\n"); }));
    EXPECT_EQ(file(ch::kLcdBrightness), "0");
    EXPECT_EQ(file("/dev/keypad_disable"), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events(), "3") << "the saver ended by itself";
    term_.ctl("lcdsaver wake");
    ASSERT_TRUE(events_are("3 4")) << events();
    EXPECT_TRUE(wait_until([&] { return has(file("/sim/pedshutdown.log"), " screensaver_off\n"); }));
    EXPECT_TRUE(wait_until([&] { return file(ch::kLcdBrightness) == lit; })) << file(ch::kLcdBrightness);
    EXPECT_TRUE(wait_until([&] { return file("/dev/keypad_disable") == "0"; }));
    EXPECT_EQ(term_.ctl("lcdsaver show"), "pending 0\ncount 1\n");
}

// A battery-watched sleep with no time limit: the two user processes of the fixture's /proc are
// stopped, the alarm is the battery's nine hours; at the alarm the battery is checked, the
// services hear of it and the terminal suspends again; the user's wake restarts the processes.
TEST_F(PowerRun, WatchedSleepChecksTheBatteryAtItsAlarm) {
    const std::string b = "/sys/class/power_supply/";
    spit(term_.path(b + "battery/status"), "Not charging\n");
    spit(term_.path(b + "battery/voltage_now"), "7300000\n");
    spit(term_.path(b + "adapter/online"), "0\n");
    struct P {
        const char *pid, *stat;
    } procs[] = {{"100", "100 (app) S 1 0"}, {"101", "101 (other) S 1 0"}, {"102", "102 (corehostd) S 1 0"},
                 {"103", "103 (servicemanager) S 1 0"}, {"104", "104 (kworker) S 2 0"}};
    for (const P &p : procs) spit(term_.path(std::string("/proc/") + p.pid + "/stat"), p.stat);
    start("R67", "2.5.0");
    int r = request({"3", "w:2"});
    ASSERT_TRUE(suspended(1));
    auto signals = [&] {
        std::vector<std::string> out;
        for (const std::string &c : term_.call_sequence("OsSignalProcess")) out.push_back(c.substr(0, c.find(')') + 1));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(signals(), (std::vector<std::string>{"OsSignalProcess(100,19)", "OsSignalProcess(101,19)"}));
    std::string rtc = term_.ctl("rtc show");
    int alarm = day_seconds(rtc, rtc.find("alarm ") + 6), slept = event_time("suspend mem");
    int ahead = (alarm - slept + 86400) % 86400;
    EXPECT_GE(ahead, 32399) << rtc;
    EXPECT_LE(ahead, 32400) << rtc;
    term_.ctl("time step 9h");
    ASSERT_TRUE(suspended(2)) << "no second suspend after the check";
    EXPECT_EQ(hub_events("resume"), std::vector<std::string>{"resume alarm 2"});
    EXPECT_EQ(term_.ctl("prop get persist.sys.wakeup.detect.cnt"), "1\n");
    std::vector<std::string> s = services();
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(s.begin() + 3, s.begin() + 5),
              (std::vector<std::string>{"ipservices.cbinder 4 [00000000]", "ipservices.cbinder 4 [01000000]"}));
    EXPECT_FALSE(answered(r));
    term_.ctl("suspend wake 0");
    EXPECT_EQ(answer(r), "reply: w:0");
    EXPECT_EQ(signals(), (std::vector<std::string>{"OsSignalProcess(100,18)", "OsSignalProcess(100,19)",
                                                    "OsSignalProcess(101,18)", "OsSignalProcess(101,19)"}));
    EXPECT_TRUE(has(term_.ctl("rtc show"), "aie 1"));
    EXPECT_TRUE(has(file("/sim/pedshutdown.log"), " wake\n"));
    EXPECT_TRUE(events_are("1 2")) << events();
}

// Each failure of the real-time clock is logged and the timed sleep goes ahead without its alarm.
TEST_F(PowerRun, ClockFailuresAreLoggedAndTheSleepGoesAhead) {
    start("v592", "2.5.0");
    struct Fail {
        const char *verb, *line;
    } fails[] = {{"rtc fail open", "<set_autowakeup_time> open rtc file fail:"},
                 {"rtc fail read", "<set_autowakeup_time> RTC_RD_TIME ioctl fail:"},
                 {"rtc fail set", "<set_autowakeup_time> RTC_ALM_SET ioctl fail:"},
                 {"rtc fail readback", "<set_autowakeup_time> RTC_ALM_READ ioctl fail:"},
                 {"rtc fail aie", "<set_autowakeup_time> RTC_AIE_ON ioctl fail:"}};
    int n = 0;
    for (const Fail &f : fails) {
        term_.ctl(f.verb);
        int r = request({"103", "w:600"});
        ASSERT_TRUE(suspended(++n)) << f.verb;
        EXPECT_TRUE(has(main_log(term_), f.line)) << f.verb;
        term_.ctl("suspend wake");
        EXPECT_EQ(answer(r), "reply: w:0") << f.verb;
    }
    EXPECT_EQ(hub_events("resume"), std::vector<std::string>(5, "resume wake 0"));
}

// The power key with the PIN-entry daemon itself: it asks on its own screen, and ENTER there
// powers the terminal off.
TEST_F(PowerRun, PowerKeyAskedOnThePedScreen) {
    if (geteuid() != 0) GTEST_SKIP() << "the PIN-entry daemon's clients must run as uid 0";
    ASSERT_TRUE(simtest::applyPedProfile(term_, "keypad"));
    ftktest::install_fonts(term_);
    std::filesystem::create_directories(term_.path("/tmp/run"));
    std::filesystem::create_directories(term_.path("/data/app"));
    simtest::provisionPed(term_);
    pid_t ped = term_.spawn({simtest::bin("tessard")}, {{"FTK_DRAWLOG", "/sim/ped_draw.log"}});
    helpers_.push_back(ped);
    ASSERT_TRUE(wait_until([&] { return access(term_.path("/tmp/PED_SHUTDOWN_SERVER").c_str(), F_OK) == 0; }, 30000));
    start("V592", "2.5.0", {{"persist.sys.confirmshutdown", "1"}}, false);
    term_.ctl("pwrkey press");
    ASSERT_TRUE(wait_until([&] { return has(file("/sim/ped_draw.log"), "\"Power Off?\""); }, 20000))
        << file("/sim/ped_draw.log").substr(0, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(d_->alive()) << "powered off before the answer";
    term_.ctl("key press 28");
    EXPECT_EQ(d_->wait(60000), SIM_EXIT_POWEROFF);
    EXPECT_EQ(hub_events("poweroff accepted").size(), 1u);
    term_.ctl("log flush");
    EXPECT_TRUE(has(slurp(term_.path("/sim/log/main.log")) + slurp(term_.path("/sim/log/system.log")),
                    "ped: system will poweroff..."));
}

// The power key, confirmed by the PIN-entry daemon, with a shutdown delay: the outside services
// are told, the screen, keys and buzzer go dark, the reason goes to the battery log, and the
// terminal powers off five simulated seconds after the press.
TEST_F(PowerRun, PowerKeyPowerOffAfterTheShutdownDelay) {
    battery_model_files(term_);
    auto props = kBatteryLogProps;
    props.push_back({"persist.sys.confirmshutdown", "1"});
    props.push_back({"persist.sys.delayshutdown", "5"});
    start("r67", "2.5.0", props);
    term_.ctl("time rate 5");
    term_.ctl("pwrkey press");
    EXPECT_EQ(d_->wait(60000), SIM_EXIT_POWEROFF);
    EXPECT_TRUE(has(file("/sim/pedshutdown.log"), " poweroff\n"));
    EXPECT_EQ(services(), (std::vector<std::string>{"ipservices.cbinder 5 [02000000]", "dhmservice.cbinder 8 []",
                                                     "blackbox.cbinder 9 []"}));
    for (const char *p : {ch::kLcdBrightness, ch::kKeypadBacklight, ch::kBuzzerEnable}) EXPECT_EQ(file(p), "0") << p;
    EXPECT_EQ(file("/dev/keypad_disable"), "1");
    EXPECT_EQ(last_battery_entry(term_).rfind("\nshutdown: powerkey, uid: 0,", 0), 0u) << last_battery_entry(term_);
    EXPECT_EQ(term_.ctl("prop get persist.sys.powerkey.offcnt"), "1\n");
    EXPECT_EQ(hub_events("poweroff accepted").size(), 1u);
    int waited = event_time("poweroff accepted") - event_time("pwrkey press");
    EXPECT_GE(waited, 5);
    EXPECT_LE(waited, 7);
    EXPECT_TRUE(has(main_log(term_), "<s_pos_control> wait 5 s, then begin poweroff"));
}

// A power-off asked for over binder does not wait for the shutdown delay.
TEST_F(PowerRun, PowerOffRequestSkipsTheShutdownDelay) {
    battery_model_files(term_);
    auto props = kBatteryLogProps;
    props.push_back({"persist.sys.delayshutdown", "5"});
    start("r67", "2.5.0", props);
    term_.ctl("time rate 5");
    std::string asked = term_.ctl("time get");
    EXPECT_EQ(d_->call(999, {"drovak.system.pm", "2"}), "reply: w:0");
    EXPECT_EQ(d_->wait(60000), SIM_EXIT_POWEROFF);
    int waited = event_time("poweroff accepted") - day_seconds(asked, 11);
    EXPECT_GE(waited, 0);
    // The clock runs five times faster: a loaded machine's sequence takes seconds of it, the
    // delay would add 5.
    EXPECT_LT(waited, 5) << "waited for the delay";
    EXPECT_FALSE(has(main_log(term_), "then begin poweroff"));
    EXPECT_EQ(last_battery_entry(term_).rfind("\nshutdown: user, uid: 999,", 0), 0u) << last_battery_entry(term_);
}

// Started by the charger, the terminal reboots on the power key instead of powering off.
TEST_F(PowerRun, PowerKeyInChargerBootReboots) {
    battery_model_files(term_);
    auto props = kBatteryLogProps;
    props.push_back({"ro.fac.drovak.bootmode", "charger"});
    start("r67", "2.5.0", props);
    term_.ctl("time rate 5");
    term_.ctl("pwrkey press");
    EXPECT_EQ(d_->wait(60000), SIM_EXIT_REBOOT);
    EXPECT_EQ(last_battery_entry(term_).rfind("\nreboot: powerkey, uid: 0,", 0), 0u) << last_battery_entry(term_);
    EXPECT_EQ(hub_events("reboot accepted").size(), 1u);
    EXPECT_EQ(hub_events("poweroff accepted").size(), 0u);
    EXPECT_EQ(file("/sim/pedshutdown.log"), "") << "no question in charger boot";
}

// A power-key press while the sleep waits for its clients ends the sleep before the suspend: no
// exit-sleep event, the terminal powers off.
TEST_F(PowerRun, PowerKeyDuringTheSleepWaitEndsTheSleep) {
    start("v592", "2.5.0", {{"persist.sys.sleepwaittime", "30"}});
    request({"3", "w:2"});
    ASSERT_TRUE(events_are("1"));
    term_.ctl("pwrkey press");
    EXPECT_EQ(d_->wait(60000), SIM_EXIT_POWEROFF);
    EXPECT_EQ(events().find('2'), std::string::npos) << events();
    EXPECT_TRUE(hub_events("suspend ").empty());
    EXPECT_EQ(file("/sim/pedshutdown.log").find(" sleep"), std::string::npos);
}

// With the off key disabled a press is only logged; once enabled again (the next settings
// reload), a press with no PIN-entry daemon to ask powers off.
TEST_F(PowerRun, DisabledOffKeyThenNoPedToAsk) {
    start("v592", "2.5.0", {{"persist.sys.confirmshutdown", "1"}, {"persist.sys.disableoffkey", "1"}}, false);
    term_.ctl("pwrkey press");
    ASSERT_TRUE(wait_until([&] { return has(main_log(term_), "disable offkey, can't shutdown by offkey"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(d_->alive());
    term_.ctl("prop set persist.sys.disableoffkey 0");
    // The next reload, then the shutdown-socket client's tries, a terminal second apart.
    term_.ctl("time rate 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    term_.ctl("pwrkey press");
    EXPECT_EQ(d_->wait(60000), SIM_EXIT_POWEROFF);
    EXPECT_EQ(term_.ctl("prop get persist.sys.powerkey.offcnt"), "1\n");
}

}  // namespace
