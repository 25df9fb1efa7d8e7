// Formatting, the erase groups, the start-up upgrade of old headers and the file utilities, in
// process on a provisioned terminal root (the real tamper response is linked; nothing here
// raises an event).
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ped_alg/ped_mem.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_cleanup.h"
#include "ped_core/ped_deploy.h"
#include "ped_keyManage/ped_init.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_status.h"
#include "ped_core/ped_storage.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error. Two missing files
// therefore compare equal, and a test that needs a file to exist has to check its size or content
// as well.
std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The tests share one process, so cached properties, open logs, timers and the runtime state would
// carry over from one terminal root to the next. Any module that gains such a cache has to be
// reset here too.
void forget_run_state() {
    property_client_dtor();
    property_init();
    log_close_all();
    PedBblForget();
    s_PedPinIntervalForget();
    PedDeployForget();
    PedLoadSecurityLevel();
    PedRuntimeStateReset();
}

// Gives each test its own provisioned terminal with a frozen clock and a fixed random seed, so
// that times and generated data are the same in each run. Tests that need time to pass change the
// clock themselves.
class Init : public ::testing::Test {
  protected:
    std::unique_ptr<simtest::Terminal> term;

    void SetUp() override {
        term = std::make_unique<simtest::Terminal>();
        setenv("TZ", "UTC", 1);
        // The C library takes over a changed TZ with this call; the expected log times in the
        // tests are in UTC.
        tzset();
        term->use_here();
        term->ctl("time set 2026-03-15T10:20:30");
        term->ctl("time freeze");
        term->ctl("random seed 1");
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        simtest::provisionPed(*term, o);
        // Has to come after provisioning: state cached earlier would describe the root as it was
        // before its key files and header were made.
        forget_run_state();
    }
    // The state is dropped while the root still exists, and only then is the terminal destroyed,
    // so nothing cached or open points into a removed root.
    void TearDown() override {
        forget_run_state();
        term.reset();
    }
    std::string file(const std::string &platform) { return slurp(term->path(platform)); }
    // Every file under /data/security with its content.
    std::map<std::string, std::string> security() {
        std::map<std::string, std::string> out;
        // Looks at the top level only and skips subdirectories. The map is keyed by bare file
        // name, so two snapshots can be compared as a whole.
        for (auto &e : fs::directory_iterator(term->path("/data/security")))
            if (e.is_regular_file()) out[e.path().filename()] = slurp(e.path());
        return out;
    }
    // Flag 0 means logged on and 255 logged off. Both timers must also be running, as the expiry
    // of either one is enough to refuse a format.
    void logon() {
        s_PedTimersInit();
        PedSetAdminFlag(0);
        PedTimerSet(PED_ADMIN_TIMER_A, 60000);
        PedTimerSet(PED_ADMIN_TIMER_B, 60000);
    }
};

TEST_F(Init, SecondFormatKeepsPasswordsAndLogsOneLine) {
    std::string config = file("/data/security/ped_config");
    std::string tamperLog = file(PED_TAMPER_LOG_FILE);
    logon();
    ASSERT_EQ(iFormatPed(PED_STATE_NORMAL), 0);
    std::string after = file("/data/security/ped_config");
    // Without this check a file cut short could still match, since substr silently returns less
    // than 72 bytes when the string ends early.
    ASSERT_GE(after.size(), 72u);
    EXPECT_EQ(after.substr(0, 72), config.substr(0, 72)) << "password records kept";
    std::string grown = file(PED_TAMPER_LOG_FILE);
    // Exactly one line of 33 bytes is added. Its tail is 19 bytes long: the bar, 16 digits and the
    // CR LF pair.
    ASSERT_EQ(grown.size(), tamperLog.size() + 33);
    EXPECT_EQ(grown.substr(grown.size() - 19), "|0000000200000000\r\n");
    // The state is held twice, in the stored header and in memory, and a format has to set both.
    PedStateRecord hdr;
    ASSERT_EQ(s_PedReadHeader(&hdr), 0);
    EXPECT_STREQ(hdr.szState, "PED NORMAL");
    EXPECT_EQ(PedRuntimeState(), PED_STATE_NORMAL);
    // Every key file is its template again.
    for (const char *k : {"TLK_DATA", "TMK_DATA", "DUKPT_DATA", "AES_DUKPT_DATA", "SM2_DATA"}) {
        std::string p = std::string("/data/security/") + k;
        EXPECT_EQ(file(p), file(p + "_init_keys")) << k;
    }
    // The comparison with the template would also pass for two empty files, so the size is fixed
    // here: 100 groups of 1088 bytes each.
    EXPECT_EQ(file("/data/security/DUKPT_DATA").size(), 108800u);
    EXPECT_EQ(file("/data/security/AES_DUKPT_DATA").size(), 63360u);
}

TEST_F(Init, FormatNeedsTheAdministrator) {
    struct Case {
        const char *name;
        uint8_t admin;
        int expireTimer;  // -1 none
    } cases[] = {{"not logged on", 255, -1}, {"timer 11 expired", 0, PED_ADMIN_TIMER_A},
                 {"timer 12 expired", 0, PED_ADMIN_TIMER_B}};
    for (const Case &c : cases) {
        auto before = security();
        // A full logon precedes each case and then one condition is taken away, so a refusal can
        // only come from that condition.
        logon();
        PedSetAdminFlag(c.admin);
        if (c.expireTimer >= 0) PedTimerSet(c.expireTimer, 0);
        EXPECT_EQ(iFormatPed(PED_STATE_BLANK), -3822) << c.name;
        // A refused format also ends the logon: the flag goes to 255 even where only a timer had
        // run out and the flag was still 0.
        EXPECT_EQ(PedAdminFlag(), 255) << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole content of every
        // file.
        EXPECT_TRUE(security() == before) << c.name << ": nothing written";
    }
}

// The three erase calls run from the narrowest group to the widest, and the order matters: the RSA
// file has to survive the first two calls before the third one resets it.
TEST_F(Init, EraseForUpdateTlkKeepsTlkAndRsa) {
    // The bytes need not form a valid record. They only make each file differ from its template,
    // so that an erase can be seen.
    const uint8_t junk[48] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const char *k : {"TLK_DATA", "TMK_DATA", "RSA_DATA", "AES_TLK_DATA"})
        ASSERT_EQ(iPedStorageWrite((std::string("/data/security/") + k).c_str(), 0, sizeof junk, junk), 0);
    std::string tlk = file("/data/security/TLK_DATA"), rsa = file("/data/security/RSA_DATA"),
                aesTlk = file("/data/security/AES_TLK_DATA");
    ASSERT_EQ(iEraseKeysForUpdateTLK(), 0);
    EXPECT_EQ(file("/data/security/TMK_DATA"), file("/data/security/TMK_DATA_init_keys"));
    EXPECT_EQ(file("/data/security/TLK_DATA"), tlk);
    EXPECT_EQ(file("/data/security/RSA_DATA"), rsa);
    EXPECT_EQ(file("/data/security/AES_TLK_DATA"), aesTlk);
    ASSERT_EQ(iEraseSymKeyFiles(), 0);
    EXPECT_EQ(file("/data/security/TLK_DATA"), file("/data/security/TLK_DATA_init_keys"));
    EXPECT_EQ(file("/data/security/RSA_DATA"), rsa) << "not in the symmetric group";
    ASSERT_EQ(iEraseAllKeyFiles(), 0);
    EXPECT_EQ(file("/data/security/RSA_DATA"), file("/data/security/RSA_DATA_init_keys"));
}

// Turns the header back to version 1.2 and removes the SM files, then runs the start-up twice: the
// first run has to upgrade, the second has to change nothing.
TEST_F(Init, OldHeaderGetsTheSmFilesOnce) {
    PedStateRecord hdr;
    ASSERT_EQ(s_PedReadHeader(&hdr), 0);
    // Clearing the whole field first leaves no rest of the longer or newer text behind the three
    // characters copied next.
    memset(hdr.szVersion, 0, sizeof hdr.szVersion);
    memcpy(hdr.szVersion, "1.2", 3);
    memset(hdr.aucCapacity3, 0, sizeof hdr.aucCapacity3);
    ASSERT_EQ(s_PedWriteHeader(&hdr), 0);
    const char *sm[] = {"SM4_TMK_DATA", "SM4_TWK_DATA", "SM2_DATA", "SM4_TMK_DATA_init_keys",
                        "SM4_TWK_DATA_init_keys", "SM2_DATA_init_keys"};
    std::map<std::string, std::string> made;
    for (const char *f : sm) {
        // The content is saved before the removal, because the files made by the upgrade must
        // match the provisioned ones byte for byte.
        made[f] = file(std::string("/data/security/") + f);
        fs::remove(term->path(std::string("/data/security/") + f));
    }
    EXPECT_EQ(iPedInit(), 0);
    for (const char *f : sm) EXPECT_EQ(file(std::string("/data/security/") + f), made[f]) << f;
    ASSERT_EQ(s_PedReadHeader(&hdr), 0);
    EXPECT_STREQ(hdr.szVersion, "1.3");
    EXPECT_EQ(hdr.aucCapacity3[0], 100);
    EXPECT_EQ(hdr.aucCapacity3[2], 100);
    EXPECT_EQ(hdr.aucCapacity3[4], 20);
    auto before = security();
    std::map<std::string, fs::file_time_type> times;
    // Rewriting a file with the same bytes would pass the content check, so the write times are
    // kept as well to show that the second run leaves the files alone.
    for (const char *f : sm) times[f] = fs::last_write_time(term->path(std::string("/data/security/") + f));
    EXPECT_EQ(iPedInit(), 0);
    EXPECT_TRUE(security() == before);
    for (const char *f : sm)
        EXPECT_EQ(fs::last_write_time(term->path(std::string("/data/security/") + f)), times[f]) << f;
}

// The tree holds a symbolic link to a directory outside it. The removal has to delete the link
// itself and must not descend through it.
TEST_F(Init, RemoveDirLeavesLinkTargetsAlone) {
    fs::create_directories(term->path("/data/outside/keep"));
    std::ofstream(term->path("/data/outside/keep/file")) << "x";
    fs::create_directories(term->path("/data/tree/sub"));
    std::ofstream(term->path("/data/tree/sub/a")) << "a";
    fs::create_directory_symlink(term->path("/data/outside"), term->path("/data/tree/sub/link"));
    EXPECT_EQ(iRemoveDir("/data/tree"), 0);
    // symlink_status does not follow links, so a link left at this path would still count as
    // existing even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(term->path("/data/tree"))));
    EXPECT_TRUE(fs::exists(term->path("/data/outside/keep/file")));
    // A directory that is already missing counts as success, while a path of 1,100 characters is
    // refused with -1.
    EXPECT_EQ(iRemoveDir("/data/missing"), 0);
    EXPECT_EQ(iRemoveDir(std::string(1100, 'a').c_str()), -1);
}

TEST_F(Init, CopyUtilities) {
    fs::create_directories(term->path("/data/src/d"));
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the copy starts.
    std::ofstream(term->path("/data/src/one")) << "1";
    std::ofstream(term->path("/data/src/d/two")) << "22";
    std::ofstream(term->path("/data/src/.hidden")) << "h";
    // The destination comes first, as in strcpy. The result is 2 and not 3 because the hidden file
    // is neither copied nor counted.
    EXPECT_EQ(ped_copy_file("/data/dst", "/data/src"), 2);
    EXPECT_EQ(file("/data/dst/d/two"), "22");
    EXPECT_FALSE(fs::exists(term->path("/data/dst/.hidden")));
    EXPECT_EQ(ped_copy_file("/data/dst2", "/data/none"), -1);
    EXPECT_EQ(CopyFile("/data/c", "/data/none"), -1003);
    EXPECT_EQ(CopyFile(nullptr, "/data/src/one"), -1003);
    EXPECT_EQ(CopyFile("/data/c", "/data/src/one"), 0);
    EXPECT_EQ(file("/data/c"), "1");
}

// A name starts with a letter and goes on with letters, digits or underscores. That rules out the
// empty name, a leading digit, dash or underscore, and spaces, dots and slashes anywhere.
TEST(AppId, Syntax) {
    struct {
        const char *name;
        int ok;
    } cases[] = {{"APP1", 1}, {"MAINAPP", 1}, {"a_b9", 1}, {"-rf", 0}, {"1APP", 0},
                 {"", 0},     {"A B", 0},     {"A.B", 0},  {"A/..", 0}, {"_A", 0}};
    for (auto &c : cases) EXPECT_EQ(PedIsAppId(c.name), c.ok) << c.name;
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "ped_core/ped_hooks.h"
#include "ped_core/ped_tamper.h"

namespace {

std::string main_log(simtest::Terminal &t) {
    // Log lines may still be waiting to be written, so they are flushed before the file is read.
    t.ctl("log flush");
    return slurp(t.path("/sim/log/main.log"));
}

TEST_F(Init, TwoEventsAtOnceGiveOneResponse) {
    // The clock runs 20 times faster, which shortens the seconds of blinking in the response.
    term->ctl("time rate 20");
    std::atomic<int> results[2];
    std::atomic<int> running{0};
    std::thread first([&] { results[0] = vAttackTrigger(1, 8); });
    // The second event comes while the first response runs (it blinks for seconds).
    for (int i = 0; i < 500 && main_log(*term).find("INFO: vAttackTrigger ped.tamper.act") == std::string::npos; ++i)
        usleep(10000);
    std::thread second([&] { results[1] = vAttackTrigger(1, 9); });
    second.join();
    first.join();
    (void)running;
    EXPECT_EQ(results[0].load(), 0);
    // The second caller does not wait for the first: the semaphore is only tried, and a busy one
    // gives -3819 at once.
    EXPECT_EQ(results[1].load(), -3819);
    std::string all = main_log(*term);
    size_t pairs = 0;
    // Moving on by one after each hit keeps find from returning the same line again. Both calls
    // log the welcome line, the refused one too, hence two.
    for (size_t at = 0; (at = all.find("INFO: Welcome to vAttackTrigger[", at)) != std::string::npos; ++at) ++pairs;
    EXPECT_EQ(pairs, 2u);
    EXPECT_NE(all.find("ERR: vAttackEnter [sem_trywait]"), std::string::npos);
    EXPECT_NE(all.find("ERR: vAttackTrigger [iAttackEnter] iRet = -3819"), std::string::npos);
    EXPECT_EQ(PedRuntimeState(), PED_STATE_TAMPERED);
    // The state is stored too.
    PedStateRecord hdr;
    ASSERT_EQ(s_PedReadHeader(&hdr), 0);
    EXPECT_STREQ(hdr.szState, "PED TAMPERED!");
}

int g_inventory = 3;
// Fills entry i with the bytes i * 16 to i * 16 + 15, so entry 1 is 10 to 1F and each logged line
// can be traced to its entry.
int scripted_inventory(uint8_t (*entries)[16], int max) {
    for (int i = 0; i < g_inventory && i < max; ++i)
        for (int b = 0; b < 16; ++b) entries[i][b] = static_cast<uint8_t>(i * 16 + b);
    return g_inventory;
}

TEST_F(Init, KeyInformationLogAndItsRotation) {
    PedHooksTable()->PedQueryKeyInfo = scripted_inventory;
    time_t t = 1773570030;  // 2026-03-15 10:20:30 UTC
    read_keyinfo(t);
    // Each entry is logged as its first three and last three bytes only: 00 01 02 and 0d 0e 0f for
    // entry 0.
    EXPECT_EQ(file(PED_KEYINFO_LOG),
              "[20260315-10:20:30] total keys = 3\n0001020d0e0f\n1011121d1e1f\n2021222d2e2f\n");
    // At 102,400 bytes the log moves to ".1", replacing the old one.
    std::ofstream(term->path(std::string(PED_KEYINFO_LOG) + ".1")) << "old";
    std::ofstream(term->path(PED_KEYINFO_LOG), std::ios::app) << std::string(102400, 'x');
    read_keyinfo(t);
    // The first log is 74 bytes: a head line of 35 and three lines of 13. With the filler it
    // passes the limit, so the next call moves it away whole and starts a new log of 74 bytes.
    EXPECT_EQ(file(std::string(PED_KEYINFO_LOG) + ".1").size(), 102400u + 74u);
    EXPECT_EQ(file(PED_KEYINFO_LOG).size(), 74u);
    g_inventory = 0;
    read_keyinfo(t);
    EXPECT_EQ(file(PED_KEYINFO_LOG).size(), 74u) << "no entries: nothing written";
    g_inventory = 3;
    // The hook table and the counter are global and outlive the test, so both are put back for the
    // tests that follow.
    PedHooksTable()->PedQueryKeyInfo = nullptr;
}

// Runs as the SIGCHLD handler and can interrupt code between a failed call and its look at errno,
// so errno must leave here unchanged.
void reap(int) {
    int saved = errno;
    PedReapTamperReports();
    errno = saved;
}

// The handler may collect report children only. If it also took the child of tell_blackbox_tamper,
// that function could no longer get its child's exit status and the round would count as a
// failure.
TEST_F(Init, LogDumpsKeepTheirChildWhileReportsEnd) {
    term->ctl("time real");
    // A report program that ends at once, signed by the maker's test key.
    std::string prog = term->path("/opt/bin/tamperreport");
    fs::create_directories(fs::path(prog).parent_path());
    std::ofstream(prog) << "#!/bin/sh\nexit 0\n";
    chmod(prog.c_str(), 0755);
    // Signing comes last, because the signature covers the finished script; a later write to the
    // file would spoil it.
    ASSERT_EQ(term->run({simtest::bin("sim-sign"), "--class", "0", "append", prog}).status, 0);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = reap;
    // SA_RESTART resumes system calls that the signal interrupts, and SA_NOCLDSTOP leaves out
    // signals for children that merely stop.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &old);
    int failures = 0;
    // Each round forks; a sanitized or emulated fork costs many times a plain one.
    const int rounds = 200 / static_cast<int>(simtest::sweep_stride(10));
    for (int i = 0; i < rounds; ++i) {
        vTamperReport();
        if (tell_blackbox_tamper() != 0) ++failures;
    }
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(failures, 0);
    // Every report child was collected: none is left as a zombie of this process.
    usleep(300000);
    PedReapTamperReports();
    int zombies = 0;
    for (auto &e : fs::directory_iterator("/proc")) {
        std::string stat = slurp(e.path().string() + "/stat");
        // The command name stands in parentheses and may itself hold spaces or parentheses. Only
        // the text after the last one can be split by position: "12 (sh) Z 7" gives state Z and
        // parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z')
            ++zombies;
    }
    EXPECT_EQ(zombies, 0);
}

// Without a PED LCD and with security mode 1 the sensor screen signals each sensor: switch
// sensors blink (buzzer, red and green LED together), once per position of the sensor.
TEST_F(Init, SensorAlarmWithoutPedLcdBlinksPerSensor) {
    term->ctl("prop set ro.fac.security_mode 1");
    const char *const attrs[] = {"/sys/devices/platform/keypad/buzzer_user_trigger",
                                 "/sys/devices/platform/misc/rf_red/power", "/sys/devices/platform/misc/rf_green/power"};
    for (const char *a : attrs) {
        // The attribute files and their directories are made first, so that the alarm finds
        // something to write to.
        fs::create_directories(fs::path(term->path(a)).parent_path());
        std::ofstream(term->path(a)) << "0";
    }
    struct Case {
        uint32_t status;
        size_t blinks;
    } cases[] = {{0x100, 9}, {0x800, 2}, {0x300, 9 + 10}};
    term->ctl("time rate 50");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The call log keeps growing, so it is emptied for each case; otherwise the blinks of
        // earlier cases would be counted again.
        term->ctl("calllog clear");
        EXPECT_EQ(iShowSensorInfo(c.status), 0);
        std::vector<std::string> writes = term->calls("write");
        size_t ones = 0;
        for (const char *a : attrs) {
            size_t on = 0, off = 0;
            for (const std::string &w : writes) {
                if (w.find(std::string("write(") + a + ",1)") != std::string::npos) on++;
                if (w.find(std::string("write(") + a + ",0)") != std::string::npos) off++;
            }
            EXPECT_EQ(on, c.blinks) << a;
            // As many writes of 0 as of 1 show that each blink is also switched off again.
            EXPECT_EQ(off, c.blinks) << a;
            ones += on;
        }
        EXPECT_EQ(ones, 3 * c.blinks);
    }
    term->ctl("time freeze");
}

}  // namespace
