// corehostd as a process: power-off and reboot requests over binder end the daemon as the
// terminal goes down (the simulated terminal's exit statuses), and vetoes hold them back.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "corehost_fixture.h"
#include "sim/exitcodes.h"

namespace {

const char *corehost_brightness() { return "/sys/class/backlight/pwm-backlight/brightness"; }

using chtest::Daemon;
using chtest::main_log;
using chtest::wait_until;

int pm_client(simtest::Terminal &term, const std::string &say) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = term.path("/tmp/pm_socket");
    strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    EXPECT_TRUE(wait_until(
        [&] { return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0; }));
    EXPECT_EQ(write(fd, say.data(), say.size()), static_cast<ssize_t>(say.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return fd;
}

TEST(PowerDaemon, RootRebootsThroughAVeto) {
    simtest::Terminal term;
    term.ctl("time rate 20");
    Daemon d(term);
    int veto = pm_client(term, "@forbid_poweroff");
    EXPECT_EQ(d.call(1000, {"drovak.system.pm", "1"}), "reply: w:13") << "applications never reboot";
    EXPECT_EQ(d.call(999, {"drovak.system.pm", "1"}), "reply: w:16");
    EXPECT_EQ(d.call(0, {"drovak.system.pm", "2"}), "reply: w:16") << "no root exemption";
    EXPECT_EQ(d.call(0, {"drovak.system.pm", "3", "w:5"}), "reply: w:22");
    EXPECT_EQ(d.call(0, {"drovak.system.pm", "99"}), "reply: w:22");
    EXPECT_TRUE(d.alive());
    EXPECT_EQ(d.call(0, {"drovak.system.pm", "1"}), "reply: w:0");
    EXPECT_EQ(d.wait(60000), SIM_EXIT_REBOOT);
    EXPECT_NE(term.ctl("power state").find("reboots 1"), std::string::npos);
    EXPECT_EQ(term.ctl("prop get persist.sys.reboot.cnt"), "1\n");
    std::string log = main_log(term);
    EXPECT_NE(log.find("pm_handler will reboot"), std::string::npos);
    close(veto);
}

TEST(PowerDaemon, PowerOffRequestEndsWithThePowerOffStatus) {
    simtest::Terminal term;
    term.ctl("time rate 20");
    Daemon d(term);
    EXPECT_EQ(d.call(999, {"drovak.system.pm", "2"}), "reply: w:0");
    EXPECT_EQ(d.wait(60000), SIM_EXIT_POWEROFF);
    EXPECT_NE(term.ctl("power state").find("poweroffs 1"), std::string::npos);
}

// The power key with confirm shutdown: "no" from the PIN-entry daemon keeps the terminal on,
// "yes" powers it off.
TEST(PowerDaemon, PowerKeyAsksThePedDaemon) {
    simtest::Terminal term;
    term.ctl("time rate 5");
    term.ctl("prop set persist.sys.confirmshutdown 1");
    chtest::prepare_root(term);
    term.run({simtest::bin("pedshutdown"), "ctl", "poweroff", "no"});
    pid_t peer = term.spawn({simtest::bin("pedshutdown"), "serve"});
    ASSERT_TRUE(wait_until([&] { return access(term.path("/tmp/PED_SHUTDOWN_SERVER").c_str(), F_OK) == 0; }));
    Daemon d(term);
    // The settings come with the ninth pass of the power manager (about 0.9 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    term.ctl("pwrkey press");
    ASSERT_TRUE(wait_until([&] { return main_log(term).find("<s_process_poweroff> cancel poweroff") != std::string::npos; }, 20000));
    EXPECT_TRUE(d.alive());
    EXPECT_NE(chtest::slurp(term.path("/sim/pedshutdown.log")).find(" poweroff\n"), std::string::npos);
    term.run({simtest::bin("pedshutdown"), "ctl", "poweroff", "yes"});
    // The event node gave that press once: nothing happens until the key is pressed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(d.alive());
    term.ctl("pwrkey press");
    EXPECT_EQ(d.wait(60000), SIM_EXIT_POWEROFF);
    EXPECT_EQ(term.ctl("prop get persist.sys.powerkey.offcnt"), "1\n");
    EXPECT_EQ(chtest::slurp(term.path(corehost_brightness())), "0");
    kill(peer, SIGTERM);
}

}  // namespace
