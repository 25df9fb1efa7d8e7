// Lifecycle and trace lines, threads and keys, bitmap font data against an independent generator,
// TrueType fonts; all with the library opened in this process.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qel/ftk_mirror.h"
#include "qel_fixture.h"
#include "syscore/properties.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// The wake-up byte of a synchronous call goes out through send(). A thread that sets
// g_delay_wake_ms sends its next one-byte wake-up that much later, as a caller descheduled
// between its push and its send would.
static thread_local int g_delay_wake_ms = 0;
extern "C" ssize_t send(int fd, const void *buf, size_t n, int flags) {
    if (n == 1 && g_delay_wake_ms > 0) {
        usleep((useconds_t)g_delay_wake_ms * 1000);
        g_delay_wake_ms = 0;
    }
    return sendto(fd, buf, n, flags, nullptr, 0);
}

namespace {

using qeltest::QelTerminal;

// CPU seconds used so far by the thread behind this clock.
double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Bytes the allocator hands out at the moment.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";
const char *const kFont = ftktest::kFont;

using qeltest::expect_same_png;
using qeltest::open_with;
using ftktest::read_file;

// Waits (real time, at most 3 s) until a key waits in the queue.
bool wait_key() {
    for (int i = 0; i < 300; i++)
        if (QelHasKey() == 1) return true;
    return false;
}

int count_lines(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++) n++;
    return n;
}

class Lifecycle : public QelTerminal {};

TEST_F(Lifecycle, OpenSuspendResumeCloseAndTraces) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "STATUSBAR=18", "INPUT=/dev/keypad"}), 0);
    EXPECT_EQ(QelIsActive(), 1);
    expect_no_trace();
    EXPECT_EQ(open_with({"FB=/dev/fb"}), QEL_ERR_OPEN);
    expect_trace("__QelOpen", "-3");
    ASSERT_NE(QelStatusbarCanvas(), nullptr);  // still as the first open made it
    EXPECT_EQ(QelStatusbarCanvas()->height, 18);

    QelFont *font = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelIsActive(), 0);
    expect_no_trace();
    EXPECT_EQ(QelCreateFont(kFont, 0, 0), nullptr);
    expect_trace("__QelCreateFont", "-2");
    EXPECT_EQ(QelTextWidth(font, 16, "x"), 0);
    expect_trace("__QelTextWidth", "-2");
    EXPECT_EQ(QelWaitIdle(0), QEL_ERR_SUSPENDED);
    EXPECT_EQ(QelHasKey(), 0);
    expect_no_trace();

    // the GUI thread is parked: the draw log can be switched from here
    std::string log = term.path("/resume.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    EXPECT_EQ(QelResume(), 0);
    EXPECT_EQ(QelWaitIdle(0), 0);
    on_gui([] { ftk_drawlog_close(); });
    std::string drawn = read_file(log);
    EXPECT_EQ(count_lines(drawn, "bitmap screen 0,18,320,240<-"), 1) << drawn;  // root
    EXPECT_EQ(count_lines(drawn, "bitmap screen 0,0,320,18<-"), 1) << drawn;    // status bar
    EXPECT_GT(QelTextWidth(font, 16, "x"), 0);

    // resume while active: no repaint, the key queue untouched
    term.ctl("key press 30");
    ASSERT_TRUE(wait_key());
    std::string log2 = term.path("/resume2.log");
    on_gui([&] { ftk_drawlog_open(log2.c_str()); });
    EXPECT_EQ(QelResume(), 0);
    EXPECT_EQ(QelResumeKeepKeys(), 0);
    EXPECT_EQ(QelWaitIdle(0), 0);
    on_gui([] { ftk_drawlog_close(); });
    EXPECT_EQ(count_lines(read_file(log2), "bitmap"), 0);
    EXPECT_EQ(QelGetKey(), 30);
    expect_no_trace();

    // a resume that keeps the keys
    term.ctl("key press 31");
    ASSERT_TRUE(wait_key());
    EXPECT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelResumeKeepKeys(), 0);
    EXPECT_EQ(QelGetKey(), 31);

    // close a suspended library, open again: fonts work (the daemon does it on every rotation)
    QelDestroyFont(font);
    EXPECT_EQ(QelSuspend(), 0);
    QelClose();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL", "ROTATE=90"}), 0);
        EXPECT_EQ(QelRootCanvas()->width, 240);
        QelFont *f = QelCreateFont(kFont, 0, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_GT(QelTextWidth(f, 20, "Rotate"), 0);
        QelDestroyFont(f);
        QelClose();
    }
    expect_no_trace();

    // after close
    EXPECT_EQ(QelTextWidth(font, 16, "x"), QEL_ERR_NOT_OPEN);
    expect_trace("__QelTextWidth", "-6");
    EXPECT_EQ(QelHasKey(), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelGetKey(), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelSuspend(), QEL_ERR_NOT_OPEN);
    expect_trace("__QelSuspend", "-6");
    EXPECT_EQ(QelResume(), QEL_ERR_NOT_OPEN);
    expect_trace("__QelResume", "-6");
    EXPECT_EQ(QelWaitIdle(1), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelCreateFont(kFont, 0, 0), nullptr);
    expect_trace("__QelCreateFont", "-6");
    EXPECT_EQ(QelRootCanvas(), nullptr);
    EXPECT_EQ(QelIsActive(), 0);
    QelClose();
    QelUpdateTouchscreen();
    expect_no_trace();
}

// The internal synchronous call once the GUI thread has left its main loop: queued and later
// requests answer -6 instead of waiting for ever.
TEST_F(Lifecycle, SyncCallAfterTheMainLoopEnded) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    QelQueue *q = qel_call_queue();
    int ran = 0;
    qel_lock();
    // the handler ends the pass (0), so the loop ends before it takes another request
    EXPECT_EQ(QelSyncCall(q, [](void *p) { ++*static_cast<int *>(p); ftk_main_loop_quit(); return 0; }, &ran), 0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(QelSyncCall(q, [](void *p) { ++*static_cast<int *>(p); return 1; }, &ran),
              QEL_ERR_NOT_OPEN);
    qel_unlock();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(QelTextWidth(nullptr, 0, nullptr), 0);  // argument checks still come first
    traces();
    QelFont *f = QelCreateFont(kFont, 0, 0);
    EXPECT_EQ(f, nullptr);
    expect_trace("__QelCreateFont", "-6");
    EXPECT_EQ(QelWaitIdle(0), QEL_ERR_NOT_OPEN);
    // Nothing else pretends the library still works: suspend and resume fail, keys too.
    EXPECT_EQ(QelSuspend(), QEL_ERR_NOT_OPEN);
    expect_trace("__QelSuspend", "-6");
    EXPECT_EQ(QelResume(), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelResumeKeepKeys(), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelHasKey(), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelGetKey(), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelWaitIdle(1), QEL_ERR_NOT_OPEN);  // not -2: the suspend above changed nothing
    traces();
    EXPECT_EQ(QelCreateFont(kFont, 0, 0), nullptr);
    expect_trace("__QelCreateFont", "-6");
    QelClose();
    EXPECT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    EXPECT_EQ(QelHasKey(), 0);
}

class Threads : public QelTerminal {};

TEST_F(Threads, WidthsKeysWaitIdleAndClose) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=/dev/keypad"}), 0);
    QelFont *font = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    const char *text = "Terminal 1234 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
    const int expected = QelTextWidth(font, 20, text);
    ASSERT_GT(expected, 0);

    std::atomic<int> key{1000};
    std::thread waiter([&] { key = QelGetKey(); });
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++)
        workers.emplace_back([&] {
            for (int i = 0; i < 10000; i++)
                if (QelTextWidth(font, 20, text) != expected) wrong++;
        });
    for (auto &w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(key.load(), 1000);  // still waiting, drawing went on
    term.ctl("key press 28");
    waiter.join();
    EXPECT_EQ(key.load(), 28);

    // work queued before wait-idle has run when it returns; the keys are gone
    term.ctl("key press 2");
    for (int i = 0; i < 300 && !QelHasKey(); i++) {
    }
    std::atomic<int> idle_ran{0};
    on_gui([&] {
        ftk_sources_manager_add(ftk_source_idle_create(
            [](void *p) -> Ret { static_cast<std::atomic<int> *>(p)->store(1); return RET_REMOVE; }, &idle_ran));
    });
    EXPECT_EQ(QelWaitIdle(1), 0);
    EXPECT_EQ(idle_ran.load(), 1);
    EXPECT_EQ(QelHasKey(), 0);

    // close while a thread waits for a key
    std::atomic<int> got{1000};
    std::thread late([&] { got = QelGetKey(); });
    usleep(50000);
    QelDestroyFont(font);
    QelClose();
    late.join();
    EXPECT_EQ(got.load(), QEL_ERR_NOT_OPEN);
}

// Drawing batches are each thread's own: threads batching on their own canvases at once (nested
// batches, a measurement in the middle that takes the batch along) each get their drawing in
// their own order, and a thread that ends with a batch open leaves nothing drawn.
TEST_F(Threads, BatchesAreEachThreadsOwn) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    QelFont *font = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    constexpr int kThreads = 4, kPasses = 200;
    std::vector<QelCanvas *> panels;
    for (int t = 0; t < kThreads; t++) {
        panels.push_back(QelCreateCanvas(QelRootCanvas(), 0, 20 * t, 40, 20));
        ASSERT_NE(panels.back(), nullptr);
    }
    auto colour = [](int t, int i) { return 0xff000000u | (uint32_t)(t * 64) << 16 | (uint32_t)i; };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPasses; i++) {
                QelBatchBegin();
                if (QelCanvasDrawRect(panels[t], 0, 0, 40, 20, colour(t, i), 0, 1) != 0) wrong++;
                if (i % 50 == 0 && QelTextWidth(font, 12, "x") <= 0) wrong++;
                QelBatchBegin();
                if (QelCanvasDrawRect(panels[t], 0, 0, 20, 20, colour(t, i + 1), 0, 1) != 0) wrong++;
                QelBatchEnd();
                QelBatchEnd();
            }
        });
    for (auto &th : threads) th.join();
    std::thread left_open([&] {
        QelBatchBegin();
        QelCanvasDrawRect(panels[0], 0, 0, 40, 20, 0xffffffffu, 0, 1);
    });
    left_open.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; t++) {
        QelImg *img = QelCaptureCanvas(panels[t], 0, 0, 40, 20);
        ASSERT_NE(img, nullptr);
        const FtkColor *px = ftk_bitmap_lock(static_cast<FtkBitmap *>(img->bitmap));
        EXPECT_EQ(px[0] | 0xff000000u, colour(t, kPasses)) << t;       // the last pass's inner rectangle
        EXPECT_EQ(px[30] | 0xff000000u, colour(t, kPasses - 1)) << t;  // and its outer one
        QelImgFree(img);
    }
    for (QelCanvas *c : panels) QelDestroyWindow(c);
    QelDestroyFont(font);
    QelClose();
    expect_no_trace();
}

// Showing a soft keyboard drops the waiting keys on the GUI thread while another thread pops
// them in QelGetKey: the key queue's two consumers. Every key is taken at most once, in order.
TEST_F(Threads, KeyboardShowDropsKeysBesideAWaitingGetKey) {
    ftktest::install_theme(term);
    open_on("touch480", {"FB=/dev/fb"});
    std::vector<int> got;
    std::thread consumer([&] {
        for (int k; (k = QelGetKey()) >= 0;) got.push_back(k);
    });
    const int kKeys = 3000;
    for (int i = 1; i <= kKeys; i++) {
        on_gui([i] { qel_key_push(i); });
        if (i % 3 == 0 && QelShowSoftKeyboard(i % 2, 1) != 0) {
            ADD_FAILURE() << "QelShowSoftKeyboard at key " << i;
            break;
        }
    }
    QelClose();
    consumer.join();
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), size_t(kKeys));
    for (size_t j = 0; j < got.size(); j++) {
        EXPECT_GE(got[j], 1);
        EXPECT_LE(got[j], kKeys);
        if (j) {
            ASSERT_LT(got[j - 1], got[j]) << "at " << j;
        }
    }
}

// ---- the GUI thread stays idle and polling stays cheap ----

class Idle : public QelTerminal {
  protected:
    // The CPU clock of the GUI thread.
    clockid_t gui_clock() {
        pthread_t gui{};
        on_gui([&] { gui = pthread_self(); });
        clockid_t c{};
        EXPECT_EQ(pthread_getcpuclockid(gui, &c), 0);
        return c;
    }
    // QelWaitIdle answers within 5 s (a GUI thread that never goes idle would leave it waiting
    // for ever).
    void expect_wait_idle_returns() {
        std::atomic<int> rc{1000};
        std::thread t([&] { rc = QelWaitIdle(0); });
        for (int i = 0; i < 500 && rc.load() == 1000; i++) usleep(10000);
        if (rc.load() == 1000) {
            ADD_FAILURE() << "QelWaitIdle did not return";
            // End the main loop: a waiting QelWaitIdle then answers -6.
            QelSyncCall(qel_call_queue(), [](void *) { ftk_main_loop_quit(); return 0; }, nullptr);
            t.join();
            return;
        }
        t.join();
        EXPECT_EQ(rc.load(), 0);
    }
};

// A request served before its wake-up byte arrived (its caller was descheduled between push and
// send while the GUI thread ran an earlier request): the late byte must not keep the GUI thread
// busy, idle work still runs.
TEST_F(Idle, LateWakeUpByteLeavesTheGuiThreadIdle) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    clockid_t gui = gui_clock();
    QelQueue *q = qel_call_queue();
    struct Slow {
        QelQueue *q;
        std::atomic<int> started{0};
    } slow_call{q};
    // The first request holds the GUI thread until the second is queued, whose wake-up byte
    // comes 400 ms late.
    std::thread slow([&] {
        QelSyncCall(q, [](void *p) {
            auto *s = static_cast<Slow *>(p);
            s->started = 1;
            for (int i = 0; i < 2000 && !QelQueueNotEmpty(s->q); i++) usleep(1000);
            return 1;
        }, &slow_call);
    });
    while (!slow_call.started.load()) usleep(1000);
    int ran = 0;
    std::thread late([&] {
        g_delay_wake_ms = 400;
        EXPECT_EQ(QelSyncCall(q, [](void *p) { ++*static_cast<int *>(p); return 1; }, &ran), 0);
    });
    slow.join();
    late.join();
    EXPECT_EQ(ran, 1);
    usleep(500000);  // the late byte is in
    double before = cpu_seconds(gui);
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    usleep(1000000);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double used = cpu_seconds(gui) - before;
    double spent = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_LT(used, 0.1 * spent) << "GUI thread CPU " << used << " s in " << spent << " s idle";
    expect_wait_idle_returns();
    EXPECT_EQ(on_gui([] {}), 0);
}

// A loop polling QelHasKey costs about the same active and suspended: each "no key" answer
// waits, so neither burns a core. Rows: active, suspended.
TEST_F(Idle, PollingHasKeyWaitsActiveAndSuspended) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    struct Row {
        const char *what;
        bool suspend;
        long calls = 0;
        double cpu = 0, wall = 0;
    } rows[] = {{"active", false}, {"suspended", true}};
    for (Row &r : rows) {
        if (r.suspend) {
            ASSERT_EQ(QelSuspend(), 0);
        }
        double c0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        timespec t0{}, t{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        do {
            EXPECT_EQ(QelHasKey(), 0) << r.what;
            r.calls++;
            clock_gettime(CLOCK_MONOTONIC, &t);
            r.wall = (double)(t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9;
        } while (r.wall < 0.5);
        r.cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        if (r.suspend) {
            ASSERT_EQ(QelResume(), 0);
        }
    }
    for (const Row &r : rows) {
        EXPECT_LE(r.calls, 2 * rows[0].calls + 10) << r.what;
        EXPECT_LT(r.cpu, 0.2 * r.wall) << r.what << ": " << r.calls << " calls";
    }
}

// A font destroyed while suspended is freed at once (handle, engine, face, glyph cache): the heap
// grows no more over fonts destroyed while suspended than over fonts destroyed while active.
TEST_F(Idle, FontsDestroyedWhileSuspendedAreFreed) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    auto cycle = [&](bool suspended) {
        QelFont *f = QelCreateFont(kFont, 0, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_GT(QelTextWidth(f, 20, "Glyphs 0123"), 0);  // fills the glyph cache
        ASSERT_EQ(QelSuspend(), 0);
        if (suspended) QelDestroyFont(f);
        ASSERT_EQ(QelResume(), 0);
        if (!suspended) QelDestroyFont(f);
    };
    const int kCycles = 10;
    long grown[2];
    for (bool suspended : {false, true}) {
        // First-use allocations, and the per-thread free lists of the thread that frees filled.
        for (int i = 0; i < 8; i++) cycle(suspended);
        size_t before = heap_in_use();
        for (int i = 0; i < kCycles; i++) cycle(suspended);
        grown[suspended] = (long)heap_in_use() - (long)before;
    }
    EXPECT_LT(grown[1] - grown[0], 8 * 1024) << "heap grew by " << grown[1] << " bytes destroying while suspended, "
                                             << grown[0] << " while active, over " << kCycles << " fonts";
    expect_no_trace();
}

// ---- external keypads (device set-up step 5) ----

class ExternalKeypads : public QelTerminal {
  protected:
    int opens_of(const std::string &node) { return (int)term.call_sequence("open(" + node + ",").size(); }
    int listeners() {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(term.path("/sim/uevent"))) n += e.is_socket();
        return n;
    }
};

// hidraw2 is a keyboard and hidraw5 a mouse: the keyboard gets a source, the mouse's node is never
// opened, one device-event source listens; with a PED keypad, "INPUT=NULL" or the feature off, no
// hidraw node is opened and nobody listens.
TEST_F(ExternalKeypads, OnlyKeyboardsGetSourcesAndOnlyWithoutPed) {
    term.ctl("hid plug 2 keyboard");
    term.ctl("hid plug 5 mouse");
    struct Case {
        const char *what;
        const char *enable;  // property value, nullptr: unset
        std::vector<std::string> args;
        int keyboard_opens, listeners;
    } cases[] = {
        {"feature unset", nullptr, {"FB=/dev/fb"}, 0, 0},
        {"feature on, default inputs", "1", {"FB=/dev/fb"}, 1, 1},
        {"feature on, PED keypad", "1", {"FB=/dev/fb", "INPUT=/dev/keypad_ped"}, 0, 0},
        {"feature on, no input", "1", {"FB=/dev/fb", "INPUT=NULL"}, 0, 0},
        {"feature off", "0", {"FB=/dev/fb"}, 0, 0},
    };
    for (const auto &c : cases) {
        if (c.enable) term.ctl(std::string("prop set persist.sys.qel.exkeypad.enable ") + c.enable);
        property_client_dtor();  // the next open reads this root's property area afresh
        int before = opens_of("/dev/hidraw2");
        ASSERT_EQ(open_with(c.args), 0) << c.what;
        EXPECT_EQ(opens_of("/dev/hidraw2") - before, c.keyboard_opens) << c.what;
        EXPECT_EQ(listeners(), c.listeners) << c.what;
        if (c.keyboard_opens) {
            term.ctl("hid report 2 0000B10000000000");  // keypad 000
            for (int i = 0; i < 3; i++) {
                ASSERT_TRUE(wait_key()) << c.what;
                EXPECT_EQ(QelGetKey(), 11) << c.what;
            }
            term.ctl("hid report 2 0000000000000000");
        }
        QelClose();
        EXPECT_EQ(listeners(), 0) << c.what << ": the listener ends with the library";
    }
    EXPECT_EQ(opens_of("/dev/hidraw5"), 0);
}

// ---- fonts ----

class Fonts : public QelTerminal {
  protected:
    void SetUp() override {
        QelTerminal::SetUp();
        dir = term.path("/data/fonts");
        std::string cmd = "mkdir -p " + dir + " && python3 " + QEL_TEST_DIR "/make_fontdata.py " + dir;
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(fscanf(p, "%d", &script_width), 1);
        ASSERT_EQ(pclose(p), 0);
    }
    // Draws text on the root canvas and returns the LCD snapshot's path.
    std::string draw(QelFont *f, int size, const char *text, const std::string &name) {
        FtkWidget *root = static_cast<FtkWidget *>(QelRootCanvas()->widget);
        on_gui([&] {
            ftk_mirror_textout(root, static_cast<FtkFont *>(f->font), size, 0, 0xffffffffu, 10, 10,
                               text, -1, 0);
        });
        EXPECT_EQ(QelWaitIdle(0), 0);
        std::string png = term.path("/" + name);
        term.ctl("screen shot " + png + " lcd");
        return png;
    }
    std::string dir;
    int script_width = 0;
};

TEST_F(Fonts, BitmapFontDataAgainstTheGenerator) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    std::string path = "/data/fonts/glyphs3.fnt";
    QelFont *f = QelCreateFont(path.c_str(), 16, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, path.c_str());
    EXPECT_EQ(QelTextWidth(f, 16, "ABCA"), script_width);
    EXPECT_EQ(QelTextWidth(f, 16, "C"), 7);   // advance 0: w + x + 1
    EXPECT_EQ(QelTextWidth(f, 16, "Z"), 0);   // above the last code
    EXPECT_EQ(QelTextWidth(f, 16, "\x01"), 0);  // below the first
    expect_same_png(draw(f, 16, "ABCA", "abca.png"), dir + "/expected.png");
    QelDestroyFont(f);

    std::string one = "/data/fonts/one.fnt";
    QelFont *f1 = QelCreateFont(one.c_str(), 0, 0);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(QelTextWidth(f1, 16, "A"), 0);
    EXPECT_EQ(QelTextWidth(f1, 16, "B"), 9);
    EXPECT_EQ(QelTextWidth(f1, 16, "\xef\xbf\xbf"), 0);
    QelDestroyFont(f1);
    expect_no_trace();

    for (const char *bad : {"short12", "count_past_end", "offset_past", "extent_past", "pitch_small",
                            "version256", "missing"}) {
        std::string p = std::string("/data/fonts/") + bad + ".fnt";
        EXPECT_EQ(QelCreateFont(p.c_str(), 16, 0), nullptr) << bad;
        expect_trace("ac_QelCreateFont", p);
    }
}

TEST_F(Fonts, TrueTypeSizesStylesAndPersian) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    for (const char *p : {kFont, "/data/opt/fonts/kibtahoma.ttf", "/usr/font/tm_font"}) {
        QelFont *f = QelCreateFont(p, 0, 0);
        EXPECT_NE(f, nullptr) << p;
        QelDestroyFont(f);
    }
    QelFont *f = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(f, nullptr);
    expect_no_trace();
    EXPECT_EQ(QelCreateFont(kFont, -1, 0), nullptr);
    expect_trace("__QelCreateFont", "-1");
    EXPECT_EQ(QelCreateFont(nullptr, 0, 0), nullptr);
    expect_trace("__QelCreateFont", "0");
    EXPECT_EQ(QelTextWidth(f, 0, "x"), 0);
    expect_trace("__QelTextWidth", "0");
    EXPECT_EQ(QelTextWidth(nullptr, 12, "x"), 0);
    expect_trace("__QelTextWidth", "12");
    EXPECT_EQ(QelTextWidth(f, 12, nullptr), 0);
    expect_trace("__QelTextWidth", "12");
    EXPECT_EQ(QelTextWidthEx(f, -3, 0, "x"), 0);
    expect_trace("__QelTextWidthEx", "-3");

    const char *persian = "\xef\xbb\xa1\xef\xbb\xbc\xef\xba\xb3";  // U+FEE1 U+FEFC U+FEB3
    for (const char *t : {"Latin text", persian}) {
        int upright = QelTextWidthEx(f, 20, 0, t);
        EXPECT_GT(upright, 0) << t;
        EXPECT_EQ(QelTextWidthEx(f, 20, 2, t), upright + 4) << t;
        EXPECT_EQ(QelTextWidthEx(f, 20, 3, t), QelTextWidthEx(f, 20, 1, t) + 4) << t;
        EXPECT_EQ(QelTextWidth(f, 20, t), upright) << t;
    }
    std::string png = draw(f, 24, persian, "persian.png");
    if (getenv("FTK_UPDATE_GOLDENS") && *getenv("FTK_UPDATE_GOLDENS") == '1')
        std::filesystem::copy_file(png, kGolden + "qel_persian_24.png",
                                   std::filesystem::copy_options::overwrite_existing);
    else
        expect_same_png(png, kGolden + "qel_persian_24.png");
    QelDestroyFont(f);
    expect_no_trace();
}

}  // namespace
