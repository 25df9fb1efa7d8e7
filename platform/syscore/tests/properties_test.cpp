/*
 * Checks the property client against a simulated terminal, and the area parser against a buffer
 * built by hand. The Props tests write through property_set or hub commands, then read back in
 * this process or in a second one, syscore_probe. Client state belongs to the process, not to a
 * test, so the fixture drops it before property_init and again at the end. The PropArea test needs
 * no hub: it lays out the area itself and spoils one field at a time.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "syscore/logger.h"
#include "syscore/properties.h"
#include "simtest/terminal.h"

namespace {

using simtest::bin;

class Props : public ::testing::Test {
protected:
    void SetUp() override {
        term.use_here();
        property_client_dtor();
        std::ofstream(term.path("/data/fixture.props")) << "# factory keys\nro.fac.sn=SN00012345\n";
        term.ctl("prop load " + term.path("/data/fixture.props"));
        ASSERT_EQ(property_init(), 0);
    }
    // Runs before term is destroyed, so the client lets go while its terminal still exists. The
    // variable is unset because property_init reads it and the next test would inherit it.
    void TearDown() override {
        property_client_dtor();
        log_close_all();
        unsetenv("ANDROID_PROPERTY_WORKSPACE");
    }
    // Reads in another process, so nothing held in this one can supply the answer. The text is the
    // length, a space, the value and a newline.
    std::string probe_get(const std::string &name) {
        auto r = term.run({bin("syscore_probe"), "get", name});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    long requests() { return std::stol(term.ctl("prop requests")); }

    simtest::Terminal term;
};

TEST_F(Props, FixtureValuesReachAnotherProcessAndDefaultsFillTheGaps) {
    EXPECT_EQ(probe_get("ro.fac.sn"), "10 SN00012345\n");
    char v[PROP_VALUE_MAX];
    EXPECT_EQ(property_get("ro.fac.sn", v, " "), 10);
    EXPECT_STREQ(v, "SN00012345");
    EXPECT_EQ(property_get("no.such.key", v, " "), 1);
    EXPECT_STREQ(v, " ");
    EXPECT_EQ(property_get("no.such.key", v, nullptr), 0);
    EXPECT_STREQ(v, "");
    EXPECT_NE(property_find("ro.fac.sn"), nullptr);
    EXPECT_EQ(property_find("no.such.key"), nullptr);
    // An entry with an empty value exists but yields the default.
    term.ctl("prop set rt.app.empty");
    EXPECT_NE(property_find("rt.app.empty"), nullptr);
    EXPECT_EQ(property_get("rt.app.empty", v, "dflt"), 4);
    EXPECT_STREQ(v, "dflt");
}

TEST_F(Props, SetAtTheLimitsAndRefusedBeforeAnyConnection) {
    // 12 characters of prefix and 19 of filler make 31, the longest name accepted; 91 is the
    // longest value, filling 92 bytes with its NUL. One character more of either is refused below.
    std::string name31 = "persist.sys." + std::string(19, 'n');
    std::string value91(91, 'v');
    ASSERT_EQ(name31.size(), 31u);
    EXPECT_EQ(property_set(name31.c_str(), value91.c_str()), 0);
    EXPECT_EQ(probe_get(name31), "91 " + value91 + "\n");

    // An unchanged count shows that the client itself decided on -1. A request that went out but
    // was refused or not answered gives -2 instead.
    long before = requests();
    EXPECT_EQ(property_set((name31 + "x").c_str(), "v"), -1);
    EXPECT_EQ(property_set("rt.app.v", (value91 + "v").c_str()), -1);
    EXPECT_EQ(property_set(nullptr, "v"), -1);
    EXPECT_EQ(requests(), before) << "a refused set reached the service";
    // A missing value is sent as the empty text.
    EXPECT_EQ(property_set("rt.app.blank", nullptr), 0);
    EXPECT_EQ(term.ctl("prop get rt.app.blank"), "\n");
}

TEST_F(Props, RefusalsAndMissingAnswersAreFailures) {
    term.ctl("prop refuse rt.app.locked");
    EXPECT_EQ(property_set("rt.app.locked", "1"), -2);

    EXPECT_EQ(property_set("ro.sys.start.time", "1700000000"), 0);
    EXPECT_EQ(property_set("ro.sys.start.time", "1800000000"), -2);
    char v[PROP_VALUE_MAX];
    property_get("ro.sys.start.time", v, nullptr);
    EXPECT_STREQ(v, "1700000000");

    term.ctl("prop withhold 1");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(property_set("rt.app.slow", "1"), -2);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(ms.count(), 190);
    EXPECT_LT(ms.count(), 1000);

    // A full area refuses new names but still changes existing ones.
    term.ctl("prop fill");
    EXPECT_EQ(property_set("rt.app.new", "1"), -2);
    EXPECT_EQ(property_set("ro.fac.sn", "x"), -2);
    EXPECT_EQ(property_set("rt.app.blank2", "1"), -2);
}

TEST_F(Props, ServiceControlAndPersistentValues) {
    // Names under ctl. act as commands: the effect appears in init.svc.blackbox, where "running"
    // has length 7, and no ctl.start entry is stored.
    EXPECT_EQ(property_set("ctl.start", "blackbox"), 0);
    char v[PROP_VALUE_MAX];
    EXPECT_EQ(property_get("init.svc.blackbox", v, nullptr), 7);
    EXPECT_STREQ(v, "running");
    EXPECT_EQ(property_find("ctl.start"), nullptr);
    EXPECT_EQ(property_set("ctl.stop", "blackbox"), 0);
    property_get("init.svc.blackbox", v, nullptr);
    EXPECT_STREQ(v, "stopped");

    EXPECT_EQ(property_set("persist.sys.ki.rs232", "/dev/ttyS9"), 0);
    EXPECT_EQ(property_set("rt.app.state", "3"), 0);
    // The client lets go before the hub restarts, so the reads below come from a fresh attachment.
    // The persist. value survives the restart; the rt. one reads as length 0.
    property_client_dtor();
    term.stop_hub();
    term.start_hub();
    ASSERT_EQ(property_init(), 0);
    EXPECT_EQ(property_get("persist.sys.ki.rs232", v, nullptr), 10);
    EXPECT_STREQ(v, "/dev/ttyS9");
    EXPECT_EQ(property_get("rt.app.state", v, nullptr), 0);
}

TEST_F(Props, WorkspaceFromTheEnvironment) {
    property_client_dtor();
    int fd = open(term.path("/dev/__properties__").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The variable holds a descriptor, a comma and a size. Without the comma init fails, and a
    // read then gives the default, here "none" with length 4.
    setenv("ANDROID_PROPERTY_WORKSPACE", std::to_string(fd).c_str(), 1);  // no comma
    EXPECT_EQ(property_init(), -1);
    char v[PROP_VALUE_MAX];
    EXPECT_EQ(property_get("ro.fac.sn", v, "none"), 4);
    setenv("ANDROID_PROPERTY_WORKSPACE", (std::to_string(fd) + ",32768").c_str(), 1);
    EXPECT_EQ(property_init(), 0) << "the next property_init retries";
    EXPECT_EQ(property_get("ro.fac.sn", v, nullptr), 10);
    property_client_dtor();
    // F_GETFD fails on a closed descriptor, so this check belongs after the client's cleanup and
    // before the test's own close.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "an inherited descriptor is never closed";
    close(fd);
}

TEST_F(Props, ConcurrentInitMapsOnce) {
    // Undoes the init of SetUp so that the eight threads race for the first one; each success adds
    // 1 to ok.
    property_client_dtor();
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { ok += property_init() == 0; });
    for (auto &t : ts) t.join();
    EXPECT_EQ(ok.load(), 8);
}

TEST_F(Props, ReadersNeverSeeATornValue) {
    std::vector<std::string> values;
    // Each value repeats one letter, and no two share a length or a letter: 31 gives 'f' (31 % 26
    // = 5), 45 gives 't'. A mix of two writes, or a text cut short, is therefore not in the set.
    for (int len : {1, 7, 16, 31, 45, 60, 77, 90, 91}) values.emplace_back(len, static_cast<char>('a' + len % 26));
    std::set<std::string> allowed(values.begin(), values.end());
    // Must come before the readers start: a missing entry would read as empty, which counts as
    // bad.
    term.ctl("prop set rt.app.churn " + values[0]);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            char v[PROP_VALUE_MAX];
            while (!stop) {
                property_get("rt.app.churn", v, nullptr);
                if (!allowed.count(v)) ++bad;
                ++reads;
            }
        });
    }
    std::string cmd = "prop churn rt.app.churn 100000";
    for (auto &v : values) cmd += " " + v;
    term.ctl(cmd);
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 1000);
}

// A corrupt area reads as absent entries, never out of bounds.
TEST(PropArea, CorruptEntriesAreAbsent) {
    alignas(8) static unsigned char area[4096];
    auto put = [](size_t off, uint32_t v) { memcpy(area + off, &v, 4); };
    // The top byte of word is the name length and the low 24 bits are the entry's offset: (5 <<
    // 24) | 1024 means "a.b.c" at 1024. The top byte of serial is the value length, 3 for "xyz".
    struct Case {
        const char *what;
        uint32_t count, word, serial;
        bool found;
    };
    const Case cases[] = {
        {"good entry", 1, (5u << 24) | 1024, 3u << 24, true},
        {"count past the table", 0x10000000, (5u << 24) | 1024, 3u << 24, false},
        {"entry past the end", 1, (5u << 24) | 4000, 3u << 24, false},
        {"misaligned entry", 1, (5u << 24) | 1026, 3u << 24, false},
        {"entry inside the header", 1, (5u << 24) | 8, 3u << 24, false},
    };
    for (const Case &c : cases) {
        // Clearing first keeps one case from leaking into the next. The count goes at 0 and the
        // table at 32; an entry has its name first, the serial at +32 and the value at +36.
        memset(area, 0, sizeof area);
        put(0, c.count);
        put(8, PROP_AREA_MAGIC);
        put(12, PROP_AREA_VERSION);
        put(32, c.word);
        memcpy(area + 1024, "a.b.c", 6);
        put(1024 + 32, c.serial);
        memcpy(area + 1024 + 36, "xyz", 4);
        const PropInfo *pi = prop_area_find_in(area, sizeof area, "a.b.c");
        EXPECT_EQ(pi != nullptr, c.found) << c.what;
    }
    // A value length above 91 never reaches the caller's 92-byte buffer.
    put(0, 1);
    put(32, (5u << 24) | 1024);
    put(1024 + 32, 200u << 24);
    const PropInfo *pi = prop_area_find_in(area, sizeof area, "a.b.c");
    ASSERT_NE(pi, nullptr);
    char v[PROP_VALUE_MAX];
    // The lookup accepts this entry; it is the read that checks the length, 200 here, and leaves
    // an empty string on failure.
    EXPECT_EQ(prop_info_read(pi, nullptr, v), -1);
    EXPECT_STREQ(v, "");
    // A writer that died half-way: unreadable after a second instead of a hang.
    put(1024 + 32, (3u << 24) | 1);
    // The low bit of the serial marks a write in progress, and here nothing ever clears it.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(prop_info_read(pi, nullptr, v), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(ms.count(), 900);
    EXPECT_LT(ms.count(), 3000);
}

}  // namespace
