// External HID keypad: reports from the simulated hidraw nodes, the descriptor check, device
// events and the log lines of an unplug.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qel/ftk_hidkp.h"
#include "qel/qel_internal.h"
#include "sim/client.h"
#include "sim/hid.h"
#include "simtest/terminal.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "simtest/until.h"

namespace {

// Feeds raw reports and device events to simulated hidraw nodes and checks the resulting key
// events, node opens and log records. A report enters through send, pump turns the main loop, and
// record collects the events in the fixture's rec, either as a source's direct callback or behind
// a window's event listener. Sources made with source() are also kept in added for TearDown, so a
// test whose source is dropped by the loop must clear that list. The open and log histories build
// up over a test, which is why some checks compare against an earlier count.
struct Recorder {
    std::vector<int> down;
    int unbalanced = 0;  // downs without their up right after
    // Code of the key now down, or -1 when none is.
    int last_down = -1;
};

// Expects strict down/up pairs with the same code. Down 2, down 3, up 3 counts one unbalanced
// event, at the second down; an up without any down counts too.
Ret record(void *ud, FtkEvent *e) {
    auto *r = static_cast<Recorder *>(ud);
    if (e->type == FTK_EVT_KEY_DOWN) {
        if (r->last_down >= 0) r->unbalanced++;
        r->down.push_back(e->u.key.code);
        r->last_down = e->u.key.code;
    } else if (e->type == FTK_EVT_KEY_UP) {
        if (r->last_down != e->u.key.code) r->unbalanced++;
        r->last_down = -1;
    }
    return RET_OK;
}

struct HidKp : ::testing::Test {
    void SetUp() override {
        term.use_here();
        term.ctl("time rate 20");
        // Every test has its own term, so log handles are closed before and after each one rather
        // than carried into the next.
        log_close_all();
    }
    void TearDown() override {
        // Sources leave the loop first, then the loop is drained until a pass reports nothing
        // more, and only then is the toolkit shut down.
        for (FtkSource *s : added) ftk_sources_manager_remove(s);
        while (ftk_main_loop_iterate(0) > 0) {
        }
        ftk_deinit();  // and the sources the device set-up added
        log_close_all();
    }
    // A keypad source on /dev/hidrawN recording into rec, in the main loop.
    FtkSource *source(int n) {
        // Returns null and registers nothing if creation fails, so callers check the result.
        FtkSource *s = ftk_source_hidkp_create(("/dev/hidraw" + std::to_string(n)).c_str(), record, &rec);
        if (s) {
            ftk_sources_manager_add(s);
            added.push_back(s);
        }
        return s;
    }
    // Sends the reports and returns the codes pressed since the last call.
    std::vector<int> send(int n, const std::vector<std::string> &reports) {
        for (const auto &r : reports) {
            term.ctl("hid report " + std::to_string(n) + " " + r);
            // Runs after every report, so consecutive reports are handled one at a time.
            pump();
        }
        std::vector<int> out;
        // The swap empties rec.down, so codes are never returned twice.
        out.swap(rec.down);
        return out;
    }
    void pump() {
        // Several passes without waiting, because one pass can cause work for the next, such as a
        // device event adding a source that then has a report to read.
        for (int i = 0; i < 5; i++) ftk_main_loop_iterate(0);
    }
    // QEL log records of the main buffer as "<prio> <message>".
    std::vector<std::string> qel_logs() {
        // Flushes first so the file holds the latest records. The file is read from its start on
        // each call, so the result covers the whole test so far.
        term.ctl("log flush");
        std::ifstream in(term.root() + "/sim/log/main.bin", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> out;
        // Each record is a four-byte length followed by a priority byte, a tag ending in NUL, and
        // the message.
        for (size_t at = 0; at + 4 <= all.size();) {
            uint32_t len = 0;
            // Little-endian: the bytes 10 00 00 00 (hex) are taken from last to first and give 16.
            for (int i = 3; i >= 0; i--) len = len << 8 | (uint8_t)all[at + (size_t)i];
            std::string rec = all.substr(at + 4, len);
            // Moves on before the filter below, so a skipped record cannot stall the loop.
            at += 4 + len;
            // Starts at 1 because byte 0 is the priority, which is not part of the tag.
            size_t tag_end = rec.find('\0', 1);
            if (rec.size() < 2 || tag_end == std::string::npos || rec.substr(1, tag_end - 1) != "QEL") continue;
            std::string msg = rec.substr(tag_end + 1);
            if (!msg.empty() && msg.back() == '\0') msg.pop_back();
            out.push_back(std::to_string((int)(uint8_t)rec[0]) + " " + msg);
        }
        return out;
    }
    int opens_of(const std::string &node) {
        // The comma ends the path, so a search for hidraw1 does not also count hidraw12. Failed
        // attempts are counted as well.
        auto c = term.call_sequence("open(" + node + ",");
        return (int)c.size();
    }
    simtest::Terminal term;
    Recorder rec;
    std::vector<FtkSource *> added;
};

// A report with no modifier and no key: it releases everything held.
const char *kZero = "0000000000000000";

TEST_F(HidKp, ReportsGiveKeyCodes) {
    term.ctl("hid plug 3 keyboard");
    ASSERT_NE(source(3), nullptr);
    struct Case {
        const char *what;
        // Each string is one report of eight bytes in hex. The first byte holds modifier bits (02
        // left shift, 20 right shift) and key usages start at the third. Shift may also come as a
        // usage, E1 or E5, ahead of the key.
        std::vector<std::string> reports;
        // Only keys that are new against the previous report give codes: 59 5A and then 59 5A 5B
        // yield 2, 3 and then just 4. A report full of 01 does not replace that reference, so 59,
        // roll-over, 59 5A yields 2, 3 and not 2, 2, 3. One usage may give several codes, as B1
        // gives 11 three times.
        std::vector<int> codes;
    } cases[] = {
        {"keypad 000", {"0000B10000000000"}, {11, 11, 11}},
        {"keypad 00", {"0000B00000000000"}, {11, 11}},
        {"left shift and 8", {"0200250000000000"}, {79}},
        {"right shift and =", {"20002E0000000000"}, {78}},
        {"plain 8", {"0000250000000000"}, {9}},
        {"shift as a usage before the 8", {"0000E12500000000"}, {79}},
        {"right shift usage before the keypad minus", {"0000E55600000000"}, {74}},
        {"letter a", {"0000040000000000"}, {}},
        {"keypad Enter", {"0000580000000000"}, {}},
        {"keypad digit with shift", {"0200590000000000"}, {}},
        {"Enter, Backspace, Escape", {"0000280000000000", kZero, "00002A0000000000", kZero, "0000290000000000"}, {28, 14, 1}},
        {"keypad operators and dot", {"0000545556576300"}, {98, 79, 74, 78, 83}},
        {"extended && and ||", {"0000C8CA00000000"}, {}},
        {"overlapping digits", {"0000595A00000000", "0000595A5B000000"}, {2, 3, 4}},
        {"held key released and pressed again", {"0000590000000000", kZero, "0000590000000000"}, {2, 2}},
        {"roll-over between two reports", {"0000590000000000", "0000010101010101", "0000595A00000000"}, {2, 3}},
        {"roll-over keeps the reference when keys come back", {"0000595A00000000", "0000010101010101", "0000595A00000000"}, {2, 3}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(send(3, c.reports), c.codes) << c.what;
        // Releases the case's keys; otherwise a key still held would not count as new in the next
        // case.
        send(3, {kZero});
    }
    EXPECT_EQ(rec.unbalanced, 0);
}

TEST_F(HidKp, UnplugEndsTheSourceWithOneLogLineAndPlugAgainNeedsNoRestart) {
    term.ctl("hid plug 3 keyboard");
    FtkSource *kp = source(3);
    ASSERT_NE(kp, nullptr);
    // If it stayed in the list, TearDown would hand the manager a source that the loop had already
    // dropped.
    added.clear();  // the main loop drops it on its own
    FtkSource *ue = ftk_source_uevent_create();
    ASSERT_NE(ue, nullptr);
    ftk_sources_manager_add(ue);
    // Keys of the source that the device event adds reach the focused window.
    FtkWidget *win = ftk_window_create(0, 0, 1, 1);
    ftk_widget_show(win, 1);
    // The first source calls record directly, while the one added by the device event delivers
    // through this window. Both end up in the same rec.
    ftk_window_set_event_listener(win, [](void *ctx, void *e) { return record(ctx, static_cast<FtkEvent *>(e)); }, &rec);

    EXPECT_EQ(send(3, {"0000590000000000"}), std::vector<int>{2});
    term.ctl("hid unplug 3");
    pump();
    auto logs = qel_logs();
    // Exactly one record: the source must end at the first failed read instead of logging again on
    // each pass.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].rfind("4 ftk_source_hidkp_dispatch(", 0) == 0) << logs[0];
    // ret = 0 means the read met end of file, and that alone ends the source.
    EXPECT_NE(logs[0].find("): read from (/dev/hidraw3) failed(ret = 0, errno = "), std::string::npos) << logs[0];

    term.ctl("hid plug 3 keyboard");  // the add event brings a new source
    pump();
    EXPECT_EQ(send(3, {"0000B10000000000"}), (std::vector<int>{11, 11, 11}));
    // Still one, since the log is read from the start: plugging again and the new keys added no
    // record.
    EXPECT_EQ(qel_logs().size(), 1u);
    // This source was never put in added, so the test removes it itself.
    ftk_sources_manager_remove(ue);
    ftk_widget_destroy(win);
}

TEST_F(HidKp, RecognitionByDescriptor) {
    term.ctl("hid plug 1 keyboard");
    term.ctl("hid plug 2 mouse");
    term.ctl("hid plug 5 other");
    // The answers are 1 for a keyboard, 2 for a mouse and 0 for other devices or a failure.
    EXPECT_EQ(ftk_hidraw_recognition("/dev/hidraw1"), 1);
    EXPECT_EQ(ftk_hidraw_recognition("/dev/hidraw2"), 2);
    EXPECT_EQ(ftk_hidraw_recognition("/dev/hidraw5"), 0);
    EXPECT_EQ(ftk_hidraw_recognition("hidraw1"), 0);  // no slash
    // An empty log here means that the single record expected further down comes from the missing
    // node.
    EXPECT_TRUE(qel_logs().empty());

    // Measured on the simulator's monotonic clock, not in real time.
    int64_t t0 = sim::mono_ns();
    EXPECT_EQ(ftk_hidraw_recognition("/dev/hidraw9"), 0);
    EXPECT_GE((sim::mono_ns() - t0) / 1000000, 90);  // nine waits of 10 ms between ten attempts
    auto logs = qel_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("6 ftk_hidraw_recognition(", 0), 0u) << logs[0];
    // Error 2 is ENOENT. The path shows that recognition reads the descriptor from sysfs and not
    // from the /dev node.
    EXPECT_NE(logs[0].find("): open (/sys/class/hidraw/hidraw9/device/report_descriptor) error 2 "), std::string::npos)
        << logs[0];
}

TEST_F(HidKp, CreationRefusesBadArgumentsAndMissingNodes) {
    std::vector<std::string> lines;
    // The sink is a plain function pointer, so its lambda cannot capture. It reaches the local
    // vector through this static pointer, and the sink is taken out again before the vector goes.
    static std::vector<std::string> *sink;
    sink = &lines;
    ftk_set_log_sink([](const char *l) { sink->push_back(l); });
    EXPECT_EQ(ftk_source_hidkp_create(nullptr, record, &rec), nullptr);
    EXPECT_EQ(ftk_source_hidkp_create("/dev/hidraw1", nullptr, &rec), nullptr);
    ftk_set_log_sink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(":"), std::string::npos);
    EXPECT_NE(lines[0].find(" filename != NULL && on_event != NULL failed.\n"), std::string::npos) << lines[0];

    EXPECT_EQ(ftk_source_hidkp_create("/dev/hidraw7", record, &rec), nullptr);
    // Ten attempts to open the missing node, yet a single log record for all of them.
    EXPECT_EQ(opens_of("/dev/hidraw7"), 10);
    auto logs = qel_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("6 ftk_source_hidkp_create(", 0), 0u) << logs[0];
    EXPECT_NE(logs[0].find("): open (/dev/hidraw7) error 2 "), std::string::npos) << logs[0];
    // A path of 5 + 60 = 65 characters is refused as well.
    EXPECT_EQ(ftk_source_hidkp_create(("/dev/" + std::string(60, 'x')).c_str(), record, &rec), nullptr);
}

TEST_F(HidKp, DeviceEventsOnlyFromTheKernelAndOnlyForKeyboardNodes) {
    FtkSource *ue = ftk_source_uevent_create();
    ASSERT_NE(ue, nullptr);
    ftk_sources_manager_add(ue);
    // The doubled backslash keeps \0 as two characters in the command, for the simulator to turn
    // into a NUL. A real NUL would end the C string here.
    const std::string add = "add@/devices/platform/usb/1-1/0003:1A2C:0E24.0001/hidraw/hidraw4\\0ACTION=add\\0SUBSYSTEM=hidraw";
    struct Case {
        const char *what;
        const char *kind;  // plugged as
        // The message without a NUL is 4 + 502 + 6 = 512 bytes long, so it fills the whole length
        // named in the case.
        std::string command;
        // How many times the event makes the library open /dev/hidraw4. The mouse expects 0
        // because its kind is found out without opening the node.
        int opens;
    } cases[] = {
        {"mouse", "mouse", "uevent " + add, 0},
        {"not the kernel", "keyboard", "uevent --sender 4321 " + add, 0},
        {"remove", "keyboard", "uevent remove@/devices/x/hidraw/hidraw4\\0ACTION=remove", 0},
        {"input node", "keyboard", "uevent add@/devices/platform/usb/input/input7\\0ACTION=add", 0},
        {"name not hidraw and digits", "keyboard", "uevent add@/devices/x/hidraw/hidraw4x\\0ACTION=add", 0},
        {"name with a path", "keyboard", "uevent add@/devices/hidraw/../../hidraw4/\\0ACTION=add", 0},
        {"no NUL in 512 bytes", "keyboard", "uevent add@" + std::string(502, 'a') + "hidraw", 0},
        {"keyboard from the kernel", "keyboard", "uevent " + add, 1},
    };
    for (const auto &c : cases) {
        // Plugging sends its own add event: let the source see it before the case starts.
        term.ctl(std::string("hid plug 4 ") + c.kind);
        pump();
        int before = opens_of("/dev/hidraw4");
        term.ctl("hid unplug 4");
        pump();
        term.ctl(std::string("hid plug 4 ") + c.kind);
        // Replacing the source discards the plug's queued add event, so only the case's command
        // can cause an open.
        ftk_sources_manager_remove(ue);  // the plug's own event is not the case
        ue = ftk_source_uevent_create();
        ASSERT_NE(ue, nullptr);
        ftk_sources_manager_add(ue);
        // Taken after the plug, since the open history covers the whole test and only the
        // difference belongs to this case.
        before = opens_of("/dev/hidraw4");
        term.ctl(c.command);
        pump();
        EXPECT_EQ(opens_of("/dev/hidraw4") - before, c.opens) << c.what;
        // Frees node 4, as the next case may plug a different kind of device there.
        term.ctl("hid unplug 4");
        pump();
    }
    ftk_sources_manager_remove(ue);
}

// One keypad source per node whatever the device events repeat: each key arrives once and no
// descriptor is left behind. The burst is read in one pass of the device-event source.
TEST_F(HidKp, RepeatedAddEventsKeepOneSourcePerNode) {
    const std::string add = "uevent add@/devices/platform/usb/1-1/0003:1A2C:0E24.0001/hidraw/hidraw3\\0ACTION=add";
    auto open_fds = [] {
        namespace fs = std::filesystem;
        // The iterator's own descriptor is listed too, but it is in both counts and so does not
        // affect the comparison.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    FtkWidget *win = ftk_window_create(0, 0, 1, 1);
    ftk_widget_show(win, 1);
    ftk_window_set_event_listener(win, [](void *ctx, void *e) { return record(ctx, static_cast<FtkEvent *>(e)); }, &rec);
    struct Case {
        const char *what;
        std::vector<std::string> commands;
        bool one_pass;  // one dispatch of the device-event source must read them all
    } cases[] = {
        {"add for an open node", {add}, false},
        {"three adds for an open node", {add, add, add}, false},
        {"remove then add", {"hid unplug 3", "hid plug 3 keyboard"}, false},
        {"burst of 20 events", std::vector<std::string>(20, add), true},
    };
    for (const auto &c : cases) {
        term.ctl("hid plug 3 keyboard");
        // Created after the plug, so the node is opened by the explicit call below and not by the
        // plug's own add event.
        FtkSource *ue = ftk_source_uevent_create();
        ASSERT_NE(ue, nullptr) << c.what;
        ftk_sources_manager_add(ue);
        ASSERT_EQ(ftk_hidkp_add_keyboard("/dev/hidraw3"), 1) << c.what;
        EXPECT_EQ(send(3, {"0000590000000000", kZero}), std::vector<int>{2}) << c.what;
        // The baseline includes the device-event source and one open keypad node.
        auto fds = open_fds();
        for (const auto &cmd : c.commands) {
            term.ctl(cmd);
            // Pumping between commands lets an unplug be handled before the plug that follows. The
            // burst is left to pile up instead.
            if (!c.one_pass) pump();
        }
        if (c.one_pass) {
            int fd = ue->get_fd(ue), waiting = 0;
            // Called directly and not through the loop, so exactly one pass takes place.
            ftk_source_uevent_dispatch(ue);
            // FIONREAD gives the bytes waiting on the socket; 0 shows that all 20 messages were
            // read.
            EXPECT_EQ(ioctl(fd, FIONREAD, &waiting), 0);
            EXPECT_EQ(waiting, 0) << c.what << ": messages left after one pass";
        }
        pump();
        // A second source on the same node would deliver the key again and give six codes instead
        // of three.
        EXPECT_EQ(send(3, {"0000B10000000000", kZero}), (std::vector<int>{11, 11, 11})) << c.what;
        EXPECT_EQ(open_fds(), fds) << c.what;
        term.ctl("hid unplug 3");
        // Lets the loop drop the keypad source before the next case plugs the node again.
        pump();
        ftk_sources_manager_remove(ue);
        pump();
    }
    EXPECT_EQ(rec.unbalanced, 0);
    ftk_widget_destroy(win);
}

// The node accepts and reaps its readers as they come and go: many open and close cycles in a
// row never block, and a report afterwards reaches just the one reader still open.
TEST_F(HidKp, ManyOpenCloseCyclesOfANode) {
    term.ctl("hid plug 3 keyboard");
    std::atomic<int> done{0}, failed{0};
    // The opens run on their own thread, so one that blocks cannot hang the test; the main thread
    // waits 20 seconds at most.
    std::thread opener([&] {
        for (int i = 0; i < 100; i++) {
            int fd = dev_open("/dev/hidraw3", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) failed++;
            else dev_close(fd);
            // Counts failed opens too, so done falls short of 100 only when a cycle blocks.
            done++;
        }
    });
    simtest::until([&] { return done.load() >= 100; }, std::chrono::seconds(20), std::chrono::milliseconds(10));
    // Not an ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the program.
    EXPECT_EQ(done.load(), 100) << "an open blocked after " << done.load() << " cycles";
    if (done.load() < 100) term.ctl("hid unplug 3");  // refuses the blocked connection
    opener.join();
    if (done.load() < 100) return;
    EXPECT_EQ(failed.load(), 0);
    ASSERT_NE(source(3), nullptr);
    // The command answers with the number of readers reached, so the closed ones must be gone by
    // now.
    EXPECT_EQ(term.ctl("hid report 3 " + std::string(kZero)), "1\n");
    EXPECT_EQ(send(3, {"0000590000000000", kZero}), std::vector<int>{2});
}

// A device-event source that cannot bind gives none and keeps no descriptor open.
TEST_F(HidKp, DeviceEventSourceThatCannotBindClosesItsSocket) {
    // A folder where the socket would go: the source cannot remove it, so its bind fails.
    std::string taken = term.path(SIM_UEVENT_DIR "/" + std::to_string(getpid() + 10000));
    std::filesystem::create_directories(taken);
    auto open_fds = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    auto before = open_fds();
    EXPECT_EQ(ftk_source_uevent_create(), nullptr);
    // The failed creation must close the socket it had already opened.
    EXPECT_EQ(open_fds(), before);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    std::filesystem::remove(taken);
}

// The device set-up's probe (the feature switch and the PED check are the set-up's, shown with
// the library opened in qel_core_test).
TEST_F(HidKp, DeviceSetUpProbeOpensOnlyKeyboards) {
    term.ctl("hid plug 2 keyboard");
    term.ctl("hid plug 5 mouse");
    FtkWidget *win = ftk_window_create(0, 0, 1, 1);
    ftk_widget_show(win, 1);
    ftk_window_set_event_listener(win, [](void *ctx, void *e) { return record(ctx, static_cast<FtkEvent *>(e)); }, &rec);
    // One source for the two plugged devices, as the mouse gets none.
    EXPECT_EQ(qel_hid_keypad_sources(), 1);
    EXPECT_EQ(term.call_sequence("open(/dev/hidraw").size(), 1u);  // missing nodes: no open retries
    EXPECT_EQ(opens_of("/dev/hidraw2"), 1);
    EXPECT_EQ(opens_of("/dev/hidraw5"), 0);
    EXPECT_EQ(send(2, {"0000B10000000000"}), (std::vector<int>{11, 11, 11}));
    // the device-event source came with it
    term.ctl("hid plug 6 keyboard");
    pump();
    EXPECT_EQ(opens_of("/dev/hidraw6"), 1);
    term.ctl("hid unplug 2");
    term.ctl("hid unplug 6");
    pump();
    ftk_widget_destroy(win);
}

TEST(HidKpParse, EventNodeNames) {
    struct Case {
        // The first message is built with an explicit length so that it runs past its embedded
        // NUL.
        std::string msg;
        const char *node;  // nullptr: ignored
    } cases[] = {
        {std::string("add@/devices/a/hidraw/hidraw12\0ACTION=add", 40), "/dev/hidraw12"},
        {"add@/devices/a/hidraw/hidraw", nullptr},
        {"add@/devices/a/hidraw/", nullptr},
        {"add@/devices/a/hidraw/hidraw1/", nullptr},
        {"change@/devices/a/hidraw/hidraw1", nullptr},
        {"add@/devices/a/hidraw/hidraw" + std::string(60, '1'), nullptr},
        {"add@hidraw1", nullptr},
    };
    for (const auto &c : cases) {
        char out[FTK_HIDKP_PATH_MAX + 1] = "x";
        // An accepted message yields /dev/ plus the last part of the device path:
        // .../hidraw/hidraw12 becomes /dev/hidraw12. The buffer is compared only in that case.
        int r = ftk_uevent_hidraw_added(c.msg.c_str(), c.msg.size(), out);
        EXPECT_EQ(r, c.node ? 1 : 0) << c.msg;
        if (c.node) {
            EXPECT_STREQ(out, c.node);
        }
    }
}

}  // namespace
