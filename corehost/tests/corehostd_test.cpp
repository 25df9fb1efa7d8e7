// corehostd as a process: start-up, the volume, auto-start-up and multi
// services, with bindercall clients under pretend uids.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corehost_fixture.h"
#include "sim/client.h"
#include "sim/exitcodes.h"

namespace {

using chtest::Daemon;
using chtest::main_log;
using chtest::slurp;
using chtest::wait_until;

// Service-manager requests (code 3 add, 5 delete) of one process, in order: "3 name".
std::vector<std::string> svcmgr_requests(simtest::Terminal &term, pid_t pid) {
    std::vector<std::string> out;
    std::istringstream in(term.ctl("binder log"));
    const std::regex line("txn pid=" + std::to_string(pid) + " -> pid=\\d+ handle=0 code=(\\d+) .*hex=([0-9a-f]+)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        std::string text;
        std::string hex = m[2];
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            if (c >= 0x20 && c < 0x7F) text += c;
        }
        std::smatch n;
        std::regex name("drovak\\.system\\.[a-z]+");
        if (std::regex_search(text, n, name)) out.push_back(m[1].str() + " " + n.str());
    }
    return out;
}

TEST(CorehostdStart, ServicesComeUpInOrder) {
    simtest::Terminal term;
    Daemon d(term);
    EXPECT_EQ(svcmgr_requests(term, d.pid()),
              (std::vector<std::string>{"3 drovak.system.virtual", "5 drovak.system.virtual",
                                        "3 drovak.system.vold", "3 drovak.system.pm",
                                        "3 drovak.system.autostartup", "3 drovak.system.record",
                                        "3 drovak.system.multi"}));
    std::string log = main_log(term);
    EXPECT_NE(log.find("corehostd: corehostd(33):wait_svcmgr successfully"), std::string::npos) << log;
    EXPECT_NE(log.find("multi_service: multi_start success"), std::string::npos);
}

TEST(CorehostdStart, NoServiceManager) {
    simtest::Terminal term;
    term.ctl("time rate 10");
    term.ctl("binder svcmgr stop");
    term.use_here();
    int64_t t0 = sim::mono_ns();
    Daemon d(term, false);
    EXPECT_EQ(d.wait(30000), 1);
    EXPECT_GE(sim::mono_ns() - t0, 450 * 1000000LL);
    std::string log = main_log(term);
    EXPECT_NE(log.find("corehostd.c(36):wait_svcmgr error i_ret:"), std::string::npos) << log;
}

TEST(CorehostdStart, RefusedRegistrationEndsTheDaemon) {
    simtest::Terminal term;
    term.ctl("binder svcmgr refuse drovak.system.multi");
    Daemon d(term, false);
    EXPECT_EQ(d.wait(30000), 1);
    std::string log = main_log(term);
    EXPECT_NE(log.find("Failed to register service:multi_start"), std::string::npos) << log;
    EXPECT_NE(log.find("autostartup_start success"), std::string::npos);
}

class Services : public ::testing::Test {
  protected:
    simtest::Terminal term;
    Daemon d{term};
    std::string call(int uid, const std::vector<std::string> &args) { return d.call(uid, args); }
};

TEST_F(Services, VoldTable) {
    const std::string src = "s:/dev/block/sda1", dst = "s:/mnt/usbstorage", vfat = "s:vfat";
    struct Case {
        int uid;
        std::vector<std::string> args;
        const char *reply;
    } before_any_mount[] = {
        {0, {"1", "s:/mnt/x", "s:/mnt/x", vfat, "w:0", "n:"}, "reply: w:22"},
        {0, {"1", src, dst, vfat, "w:0x1000", "n:"}, "reply: w:95"},
        {0, {"1", src, dst, vfat, "w:0x20", "n:"}, "reply: w:95"},
        {1000, {"1", src, dst, vfat, "w:0", "n:"}, "reply: w:13"},
        {1000, {"1", "s:/dev/sda1", dst, vfat, "w:0", "n:"}, "reply: w:22"},
        {0, {"1", src, "s:/mnt/../etc", vfat, "w:0", "n:"}, "reply: w:22"},
        {0, {"1", "s:/dev/block/../sda1", dst, vfat, "w:0", "n:"}, "reply: w:22"},
        {0, {"1", src, "s:/mnt/./usb", vfat, "w:0", "n:"}, "reply: w:22"},
        {0, {"1", "s:/dev/block/" + std::string(129 - 11, 'a'), dst, vfat, "w:0", "n:"}, "reply: w:22"},
        {0, {"1", src, dst, "r:65", "w:0", "n:"}, "reply: w:22"},
        {0, {"1", src, dst, vfat, "w:0", "r:129"}, "reply: w:22"},
        {0, {"1", src, dst}, "reply: w:22"},
        {999, {"2", "s:/mnt/usbstorage", "w:0"}, "reply: w:0"},
        {1000, {"2", "s:/mnt/usbstorage", "w:0"}, "reply: w:13"},
        {0, {"2", "s:/data", "w:0"}, "reply: w:22"},
        {0, {"2", "s:/mnt/../data", "w:0"}, "reply: w:22"},
        {0, {"3"}, "reply: empty"},
    };
    for (const auto &c : before_any_mount) {
        std::vector<std::string> args{"drovak.system.vold"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(call(c.uid, args), c.reply) << c.uid << " " << c.args[1];
    }
    EXPECT_TRUE(term.calls("mount").empty()) << "refused mounts reach no mount call";
    EXPECT_EQ(call(0, {"drovak.system.vold", "1", src, dst, vfat, "w:0x1", "s:utf8"}), "reply: w:0");
    auto mounts = term.call_sequence("mount");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0], "mount(/dev/block/sda1,/mnt/usbstorage,vfat,0x7,utf8) = 0");
    term.ctl("mount fail 16");
    EXPECT_EQ(call(0, {"drovak.system.vold", "1", src, dst, vfat, "w:0", "n:"}), "reply: w:16");
    EXPECT_EQ(call(0, {"drovak.system.vold", "2", "s:/mnt/usbstorage", "w:2"}), "reply: w:16");
    auto umounts = term.call_sequence("umount2");
    EXPECT_EQ(umounts.back(), "umount2(/mnt/usbstorage,2) = -16");
}

TEST_F(Services, AutostartupAndMulti) {
    EXPECT_EQ(call(0, {"drovak.system.autostartup", "1"}), "reply: w:0");
    // The first record on a blank partition.
    std::string img = term.ctl("mtd image nvram_fac");
    img.erase(img.find_last_not_of('\n') + 1);
    const std::string image = slurp(img);
    std::string rec = image.substr(0x20000, 44);
    EXPECT_EQ(rec, std::string("FLSH\x2C\0\0\0\xC7\x01\0\0\0\0\0\0\0\0\0\0feature=0x00000001\0\0\0\0\0\0", 44));
    // Only system programs rewrite the factory nvram: an application's request leaves the image
    // as it was.
    for (int uid : {1000, 10001, 25000}) {
        for (const char *code : {"1", "2"}) {
            EXPECT_EQ(call(uid, {"drovak.system.autostartup", code}), "reply: w:13") << uid << " " << code;
            EXPECT_TRUE(slurp(img) == image) << uid << " " << code;
        }
    }
    EXPECT_EQ(call(999, {"drovak.system.autostartup", "2"}), "reply: w:0");
    EXPECT_EQ(call(10001, {"drovak.system.multi", "2", "s:feature", "--", "ws"}),
              "reply: w:0 s:0x00000002");
    EXPECT_EQ(call(0, {"drovak.system.autostartup", "3"}), "reply: w:22");

    struct Case {
        int uid;
        std::vector<std::string> args;
        const char *reply;
    } cases[] = {
        {0, {"1", "s:k", "s:v"}, "reply: w:0"},
        {1000, {"2", "s:k", "--", "ws"}, "reply: w:0 s:v"},
        {0, {"2", "s:unknown", "--", "ws"}, "reply: w:-3"},
        {0, {"2", "s:feat", "--", "ws"}, "reply: w:-3"},
        {0, {"1", "r:33", "s:v"}, "reply: w:22"},
        {0, {"1", "r:32", "r:521"}, "reply: w:22"},
        {0, {"2", "r:33"}, "reply: w:22"},
        {0, {"1", "r:32", "r:520"}, "reply: w:0"},
        {0, {"3"}, "reply: empty"},
        {10001, {"1", "s:feature", "s:0x00000001"}, "reply: w:13"},
        {1000, {"1", "s:k", "s:w"}, "reply: w:13"},
        {999, {"1", "s:k", "s:w"}, "reply: w:0"},
        {10001, {"2", "s:k", "--", "ws"}, "reply: w:0 s:w"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"drovak.system.multi"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(call(c.uid, args), c.reply) << c.uid << " " << c.args[0] << " " << c.args[1];
    }
    // A get of a missing key carries no buffer after its word.
    EXPECT_EQ(call(0, {"drovak.system.multi", "2", "s:nothing"}), "reply: w:-3");
    EXPECT_EQ(call(0, {"drovak.system.multi", "2", "s:feature", "--", "ws"}),
              "reply: w:0 s:0x00000002") << "a refused set changes nothing";
    // A commit that cannot be written: the services answer their commit errors.
    ASSERT_EQ(call(0, {"drovak.system.multi", "1", "s:sn", "s:SN123456"}), "reply: w:0");
    term.ctl("mtd turnbad nvram_fac 1");
    EXPECT_EQ(call(0, {"drovak.system.multi", "1", "s:k", "s:z"}), "reply: w:-3");
    EXPECT_EQ(call(0, {"drovak.system.autostartup", "1"}), "reply: w:1");
    EXPECT_EQ(call(1000, {"drovak.system.multi", "2", "s:sn", "--", "ws"}), "reply: w:0 s:SN123456");
}

// After a power cut in a commit that changed "feature" to next: the factory entries are all
// there and "feature" is the old value or next; gives the value read.
std::string entries_after_cut(Daemon &d, const std::string &feature, const std::string &next) {
    EXPECT_EQ(d.call(1000, {"drovak.system.multi", "2", "s:sn", "--", "ws"}),
              "reply: w:0 s:SN123456");
    EXPECT_EQ(d.call(1000, {"drovak.system.multi", "2", "s:mac", "--", "ws"}),
              "reply: w:0 s:00:11:22:33:44:55");
    const std::string got = d.call(1000, {"drovak.system.multi", "2", "s:feature", "--", "ws"});
    EXPECT_TRUE(got == "reply: w:0 s:" + feature || got == "reply: w:0 s:" + next) << got;
    return got == "reply: w:0 s:" + next ? next : feature;
}

// A power cut at every write step of a commit (the erase, each page), corehostd restarted after
// each: the factory entries are all there, and "feature" is the old value or the new one.
TEST(NvramPowerCut, EveryStepOfACommit) {
    simtest::Terminal term;
    auto d = std::make_unique<Daemon>(term);
    ASSERT_EQ(d->call(0, {"drovak.system.multi", "1", "s:sn", "s:SN123456"}), "reply: w:0");
    ASSERT_EQ(d->call(0, {"drovak.system.multi", "1", "s:mac", "s:00:11:22:33:44:55"}), "reply: w:0");
    // The steps of one commit.
    term.ctl("mtd cut nvram_fac 1000000");
    ASSERT_EQ(d->call(0, {"drovak.system.autostartup", "1"}), "reply: w:0");
    const std::string counted = term.ctl("mtd cut nvram_fac");
    term.ctl("mtd cut nvram_fac off");
    int steps = 0;
    ASSERT_EQ(sscanf(counted.c_str(), "steps %d", &steps), 1) << counted;
    EXPECT_EQ(steps, 1 + 0x20000 / 2048) << "one erase, then every page";
    std::string feature = "0x00000001";
    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        const std::string next = feature == "0x00000001" ? "0x00000002" : "0x00000001";
        term.ctl("mtd cut nvram_fac " + std::to_string(k));
        d->call(0, {"drovak.system.autostartup", next == "0x00000001" ? "1" : "2"});
        ASSERT_EQ(d->wait(30000), SIM_EXIT_POWERCUT);
        d = std::make_unique<Daemon>(term);
        feature = entries_after_cut(*d, feature, next);
    }
}

// A power cut at every step of the saved copy's write that comes before the flash (the stale
// temporary's removal, the open, the write, the syncs, the close, the rename), corehostd
// restarted after each: the factory entries are all there, and "feature" is the old value or the
// new one. The steps are counted and cut by a library preloaded into corehostd.
TEST(NvramPowerCut, EveryStepOfTheSavedCopy) {
    simtest::Terminal term;
    const std::string count = term.path("/filecut.count");
    const char *asan = getenv("ASAN_OPTIONS");
    auto cut_env = [&](int at) {
        return std::map<std::string, std::string>{
            {"LD_PRELOAD", FILECUT_LIBRARY},
            {"FILECUT_FILE", "nvram_fac.rec"},
            {"FILECUT_DIR", "/sys_data"},
            {"FILECUT_AT", std::to_string(at)},
            {"FILECUT_COUNT", count},
            {"FILECUT_STATUS", std::to_string(SIM_EXIT_POWERCUT)},
            // Under the address sanitizer its runtime is then not the first library loaded.
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"}};
    };
    auto d = std::make_unique<Daemon>(term);
    ASSERT_EQ(d->call(0, {"drovak.system.multi", "1", "s:sn", "s:SN123456"}), "reply: w:0");
    ASSERT_EQ(d->call(0, {"drovak.system.multi", "1", "s:mac", "s:00:11:22:33:44:55"}), "reply: w:0");
    auto restart = [&](int at) {
        kill(d->pid(), SIGKILL);
        d->wait(30000);
        d = std::make_unique<Daemon>(term, true, at >= 0 ? cut_env(at) : std::map<std::string, std::string>{});
    };
    // The steps of one commit.
    restart(0);
    ASSERT_EQ(d->call(0, {"drovak.system.autostartup", "1"}), "reply: w:0");
    const int steps = atoi(slurp(count).c_str());
    EXPECT_GE(steps, 6) << "open, write, sync, close, rename, the folder's sync";
    std::string feature = "0x00000001";
    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        const std::string next = feature == "0x00000001" ? "0x00000002" : "0x00000001";
        restart(k);
        d->call(0, {"drovak.system.autostartup", next == "0x00000001" ? "1" : "2"});
        ASSERT_EQ(d->wait(30000), SIM_EXIT_POWERCUT);
        d = std::make_unique<Daemon>(term);
        feature = entries_after_cut(*d, feature, next);
    }
}

// The authorisation table through the daemon: the pm codes that take the terminal down or
// broadcast its reboot are for system programs; the levels 0 and 1 and the battery readings stay
// open. The daemon keeps running through every refusal.
TEST(Access, PmRowsByUid) {
    simtest::Terminal term;
    term.ctl("time rate 20");
    Daemon d(term);
    const std::vector<std::vector<std::string>> system_rows = {
        {"drovak.system.pm", "1"}, {"drovak.system.pm", "2"}, {"drovak.system.pm", "4"},
        {"drovak.system.pm", "3", "w:2"}, {"drovak.system.pm", "103", "w:5"}};
    for (int uid : {1000, 10000, 20000, 25000}) {
        for (const auto &row : system_rows) {
            EXPECT_EQ(d.call(uid, row), "reply: w:13") << uid << " " << row[1];
            EXPECT_TRUE(d.alive()) << uid << " " << row[1];
        }
        EXPECT_EQ(d.call(uid, {"drovak.system.pm", "3", "w:0"}), "reply: w:0") << uid;
        EXPECT_NE(d.call(uid, {"drovak.system.pm", "3", "w:1"}), "reply: w:13") << uid;
        EXPECT_EQ(d.call(uid, {"drovak.system.pm", "100"}).rfind("reply: w:", 0), 0u) << uid;
        EXPECT_NE(d.call(uid, {"drovak.system.pm", "100"}), "reply: w:13") << uid;
        EXPECT_NE(d.call(uid, {"drovak.system.pm", "101"}), "reply: w:13") << uid;
        const std::string charge = d.call(uid, {"drovak.system.pm", "102"});
        EXPECT_EQ(charge.substr(charge.rfind(' ') + 1), "w:0") << uid << " " << charge;
    }
    EXPECT_TRUE(term.calls("OsReboot").empty());
    EXPECT_EQ(term.ctl("power state").find("poweroffs 1"), std::string::npos);
    // A system program below 1000 is served as before.
    EXPECT_EQ(d.call(999, {"drovak.system.pm", "4"}), "reply: w:0");
    EXPECT_EQ(d.call(999, {"drovak.system.pm", "2"}), "reply: w:0");
    EXPECT_EQ(d.wait(60000), SIM_EXIT_POWEROFF);
    simtest::Terminal term2;
    term2.ctl("time rate 20");
    Daemon d2(term2);
    EXPECT_EQ(d2.call(999, {"drovak.system.pm", "1"}), "reply: w:0");
    EXPECT_EQ(d2.wait(60000), SIM_EXIT_REBOOT);
}

}  // namespace
