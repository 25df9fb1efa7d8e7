// Main loop, sources and input of the toolkit on the simulated clock, with keys and touches
// injected through the hub.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftk/sim_input.h"
#include "ftk/testkit.h"
#include "simtest/terminal.h"
#include "syscore/devio.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Log {
    std::vector<std::string> items;
};

// Drives the loop until pred holds, at most 3 s of real time.
template <class P> bool pump(P pred) {
    auto end = Clock::now() + std::chrono::seconds(3);
    while (!pred() && Clock::now() < end)
        if (ftk_main_loop_iterate(0) == 0) usleep(1000);
    return pred();
}

TEST(FtkLoop, TimerOnTheSimulatedClock) {
    ftktest::Screen s("keypad320", 32, false);
    static int fired;
    fired = 0;
    FtkSource *t = ftk_source_timer_create(400, [](void *) -> Ret { return fired++, RET_OK; }, nullptr);
    ASSERT_EQ(ftk_sources_manager_add(t), RET_OK);
    auto start = Clock::now();
    ftk_main_loop_iterate(0);
    s.term.ctl("time step 399ms");
    ftk_main_loop_iterate(0);
    EXPECT_EQ(fired, 0);
    s.term.ctl("time step 1ms");
    ftk_main_loop_iterate(0);
    EXPECT_EQ(fired, 1);
    ftk_main_loop_iterate(0);
    EXPECT_EQ(fired, 1) << "fires once per interval";
    // disarmed: 2^30 ms
    ftk_source_timer_modify(t, 1 << 30);
    s.term.ctl("time step 10s");
    ftk_main_loop_iterate(0);
    EXPECT_EQ(fired, 1);
    ftk_source_timer_modify(t, 50);
    s.term.ctl("time step 50ms");
    ftk_main_loop_iterate(0);
    EXPECT_EQ(fired, 2);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "no real wait";
    ftk_sources_manager_remove(t);
}

// A source on a pipe that records its dispatch and answers `answer`.
struct PipeSource {
    int fds[2];
    Log *log;
    Ret answer;
    bool *destroyed;
};

FtkSource *pipe_source(PipeSource *p) {
    FtkSource *s = ftk_source_alloc(sizeof(PipeSource *));
    *static_cast<PipeSource **>(s->priv) = p;
    s->get_fd = [](FtkSource *s) { return (*static_cast<PipeSource **>(s->priv))->fds[0]; };
    s->check = [](FtkSource *) { return -1; };
    s->dispatch = [](FtkSource *s) {
        PipeSource *p = *static_cast<PipeSource **>(s->priv);
        char b;
        (void)!read(p->fds[0], &b, 1);
        p->log->items.push_back("fd");
        return p->answer;
    };
    s->destroy = [](FtkSource *s) {
        PipeSource *p = *static_cast<PipeSource **>(s->priv);
        if (p->destroyed) *p->destroyed = true;
    };
    return s;
}

TEST(FtkLoop, PassOrderIdleAndRemoval) {
    ftktest::Screen s("keypad320", 32);
    static Log log;
    log.items.clear();
    // a widget that records its paint
    FtkWidget *w = ftk_widget_alloc();
    ftk_widget_init(w, 2, 0, 0, 0, 10, 10, 0);
    w->on_paint = [](FtkWidget *) -> Ret { return log.items.push_back("paint"), RET_OK; };
    ftk_widget_append_child(s.win, w);
    ftk_widget_show(w, 1);
    s.settle();
    log.items.clear();

    bool destroyed = false;
    PipeSource ps{{-1, -1}, &log, RET_OK, &destroyed};
    ASSERT_EQ(pipe(ps.fds), 0);
    FtkSource *src = pipe_source(&ps);
    ftk_sources_manager_add(src);
    ftk_sources_manager_add(ftk_source_idle_create([](void *) -> Ret { return log.items.push_back("idle"), RET_OK; }, nullptr));
    ASSERT_EQ(write(ps.fds[1], "xy", 2), 2);
    ftk_widget_invalidate(w);
    ftk_main_loop_iterate(0);  // descriptor, then the repaint; the idle source waits
    ftk_main_loop_iterate(0);  // the second byte
    ftk_main_loop_iterate(0);  // nothing pending: idle, once
    ftk_main_loop_iterate(0);
    EXPECT_EQ(log.items, (std::vector<std::string>{"fd", "paint", "fd", "idle"}));

    // a dispatch answering 1 removes its source (and destroys it)
    ps.answer = RET_REMOVE;
    ASSERT_EQ(write(ps.fds[1], "z", 1), 1);
    ftk_main_loop_iterate(0);
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(write(ps.fds[1], "z", 1), 1);
    log.items.clear();
    ftk_main_loop_iterate(0);
    EXPECT_TRUE(log.items.empty());
    close(ps.fds[0]);
    close(ps.fds[1]);
}

TEST(FtkLoop, QuitWhenTheWindowCloses) {
    ftktest::Screen s("keypad320", 32);
    ftk_widget_set_attr(s.win, FTK_ATTR_QUIT_WHEN_CLOSE);
    static FtkWidget *win;
    win = s.win;
    s.win = nullptr;
    ftk_sources_manager_add(ftk_source_timer_create(5, [](void *) -> Ret {
        ftk_widget_destroy(win);
        return RET_REMOVE;
    }, nullptr));
    s.term.ctl("time real");
    EXPECT_EQ(ftk_main_loop_run(), RET_OK);  // returns only because the window went
}

struct Events {
    std::vector<FtkEvent> seen;
};

Ret listener(void *ctx, void *obj) {
    static_cast<Events *>(ctx)->seen.push_back(*static_cast<FtkEvent *>(obj));
    return RET_OK;
}

TEST(FtkInput, KeysAndLongPress) {
    ftktest::Screen s("keypad320", 32);
    FtkSource *in = ftk_source_input_create("/dev/keypad");
    ASSERT_NE(in, nullptr);
    ftk_sources_manager_add(in);
    Events ev;
    ftk_window_set_event_listener(s.win, listener, &ev);
    for (const char *c : {"key down 28", "key down 5", "key up 5", "key up 28"}) s.term.ctl(c);
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 4; }));
    std::vector<std::pair<int, int>> got;
    for (auto &e : ev.seen) got.push_back({e.type, e.u.key.code});
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{6, 28}, {6, 5}, {5, 5}, {5, 28}}));

    ev.seen.clear();
    s.term.ctl("key down 2");
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 1; }));
    s.term.ctl("time step 999ms");
    ftk_main_loop_iterate(0);
    EXPECT_EQ(ev.seen.size(), 1u);
    s.term.ctl("time step 1ms");
    ftk_main_loop_iterate(0);
    s.term.ctl("time step 5s");
    ftk_main_loop_iterate(0);
    s.term.ctl("key up 2");
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 3; }));
    ASSERT_EQ(ev.seen.size(), 3u);
    EXPECT_EQ(ev.seen[1].type, FTK_EVT_KEY_LONG_PRESS);
    EXPECT_EQ(ev.seen[1].u.key.code, 2);
    EXPECT_EQ(ev.seen[2].type, FTK_EVT_KEY_UP);
    // a short press gives none
    ev.seen.clear();
    s.term.ctl("key press 3 200");
    s.term.ctl("time step 300ms");
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 2; }));
    s.term.ctl("time step 2s");
    ftk_main_loop_iterate(0);
    EXPECT_EQ(ev.seen.size(), 2u);
}

// The hub process behind a terminal root: the peer of a connection to its socket.
pid_t hub_pid(const std::string &root) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = root + "/sim/hub.sock";
    if (fd < 0 || p.size() >= sizeof a.sun_path) return -1;
    memcpy(a.sun_path, p.c_str(), p.size() + 1);
    ucred cr{};
    socklen_t len = sizeof cr;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) == 0;
    close(fd);
    return ok ? cr.pid : -1;
}

// A "/proc/<pid>/status" field in its own unit (kB for sizes).
long status_field(pid_t pid, const std::string &name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// Each "key press" and "input script" runs in a thread of the hub; finished ones are joined, so
// neither threads nor their stacks pile up over a long session. After a first hundred presses
// (the allocator's per-thread pools for as many threads as ever ran at once), 400 more leave the
// hub's size and thread count where they were; unjoined threads kept 8 MB of stack each.
TEST(FtkInput, KeyPressesLeaveNoThreadsBehindInTheHub) {
    simtest::Terminal term;
    term.ctl("screen model keypad320 32");
    pid_t hub = hub_pid(term.root());
    ASSERT_GT(hub, 0);
    std::string script = term.path("/press.script");
    std::ofstream(script) << "0 key press 30 0\n";
    auto presses = [&](int n) {
        for (int i = 0; i < n; i++) {
            term.ctl("key press 30 0");
            if (i % 10 == 0) term.ctl("input script " + script);
        }
        usleep(100000);
    };
    presses(100);
    long vm0 = status_field(hub, "VmSize"), threads0 = status_field(hub, "Threads");
    ASSERT_GT(vm0, 0);
    presses(400);
    long vm = status_field(hub, "VmSize"), threads = status_field(hub, "Threads");
    EXPECT_LT(vm - vm0, 512 * 1024) << "VmSize " << vm0 << " kB -> " << vm << " kB";
    EXPECT_LE(threads - threads0, 4) << threads0 << " threads -> " << threads;
}

TEST(FtkInput, ThreeFingers) {
    ftktest::Screen s("touch480", 32);
    FtkSource *in = ftk_source_input_create("/dev/tp");
    ASSERT_NE(in, nullptr);
    ftk_sources_manager_add(in);
    Events ev;
    ftk_window_set_event_listener(s.win, listener, &ev);
    for (const char *c : {"touch down 0 10 20 0", "touch down 1 30 40 1", "touch down 2 50 60 2",
                          "touch up 2 50 60", "touch up 1 30 40", "touch up 0 10 20"})
        s.term.ctl(c);
    std::vector<std::string> mt;
    ASSERT_TRUE(pump([&] {
        mt.clear();
        for (auto &e : ev.seen)
            if (e.type == FTK_EVT_MT_DOWN_MOVED || e.type == FTK_EVT_MT_LIFTED)
                mt.push_back(std::to_string(e.type) + " " + std::to_string(e.u.mt.slot) + " " +
                             std::to_string(e.u.mt.tool) + " " + std::to_string(e.u.mt.x) + "," +
                             std::to_string(e.u.mt.y));
        return mt.size() >= 6;
    }));
    EXPECT_EQ(mt, (std::vector<std::string>{"47 0 0 10,20", "47 1 1 30,40", "47 2 2 50,60",
                                            "46 2 2 50,60", "46 1 1 30,40", "46 0 0 10,20"}));
    std::vector<int> pointer;
    for (auto &e : ev.seen)
        if (e.type == FTK_EVT_MOUSE_DOWN || e.type == FTK_EVT_MOUSE_MOVE || e.type == FTK_EVT_MOUSE_UP)
            pointer.push_back(e.type);
    EXPECT_EQ(pointer, (std::vector<int>{8, 11}));
}

TEST(FtkInput, GrabGetsMovesOutside) {
    ftktest::Screen s("touch240", 32);
    FtkSource *in = ftk_source_input_create("/dev/tp");
    ftk_sources_manager_add(in);
    static std::vector<std::string> got;
    got.clear();
    auto make = [&](const char *name, int x) {
        FtkWidget *w = ftk_widget_alloc();
        ftk_widget_init(w, 2, 0, x, 0, 50, 50, 0);
        w->priv = const_cast<char *>(name);
        w->on_event = [](FtkWidget *w, FtkEvent *e) -> Ret {
            got.push_back(std::string(static_cast<char *>(w->priv)) + " " + std::to_string(e->type));
            if (e->type == FTK_EVT_MOUSE_DOWN) ftk_window_grab(ftk_widget_toplevel(w), w);
            if (e->type == FTK_EVT_MOUSE_UP) ftk_window_ungrab(ftk_widget_toplevel(w), w);
            return RET_OK;
        };
        ftk_widget_append_child(s.win, w);
        ftk_widget_show(w, 1);
    };
    make("A", 0);
    make("B", 100);
    for (const char *c : {"touch down 0 10 10", "touch move 0 120 10", "touch up 0 120 10",
                          "touch down 0 120 10", "touch up 0 120 10"})
        s.term.ctl(c);
    ASSERT_TRUE(pump([&] {
        int n = 0;
        for (auto &g : got) n += g.find(" 8") != std::string::npos || g.find(" 7") != std::string::npos || g.find(" 11") != std::string::npos;
        return n >= 5;
    }));
    std::vector<std::string> pointer;
    for (auto &g : got)
        if (g.size() > 2 && (g.substr(2) == "8" || g.substr(2) == "7" || g.substr(2) == "11")) pointer.push_back(g);
    EXPECT_EQ(pointer, (std::vector<std::string>{"A 8", "A 7", "A 11", "B 8", "B 11"}));
}

TEST(FtkInput, OneRecordReachesTwoReaders) {
    simtest::Terminal term;
    term.use_here();
    std::string a = term.path("/a.txt"), b = term.path("/b.txt");
    pid_t pa = term.spawn({simtest::bin("ftk_input_probe"), "/dev/keypad", a, "4"});
    pid_t pb = term.spawn({simtest::bin("ftk_input_probe"), "/dev/keypad", b, "4"});
    auto end = Clock::now() + std::chrono::seconds(5);
    while ((!std::filesystem::exists(a + ".ready") || !std::filesystem::exists(b + ".ready")) &&
           Clock::now() < end)
        usleep(2000);
    usleep(20000);  // both connected before the records go out
    // as a device-key button writes: key down, sync, key up, sync
    int fd = dev_open("/dev/keypad", O_WRONLY);
    ASSERT_GE(fd, 0);
    FtkInputRecord r[4] = {};
    r[0].type = EV_KEY, r[0].code = 28, r[0].value = 1;
    r[1].type = EV_SYN;
    r[2].type = EV_KEY, r[2].code = 28, r[2].value = 0;
    r[3].type = EV_SYN;
    ASSERT_EQ(dev_write(fd, r, sizeof r), (ssize_t)sizeof r);
    EXPECT_EQ(term.wait(pa, 5000), 0);
    EXPECT_EQ(term.wait(pb, 5000), 0);
    dev_close(fd);
    for (const std::string &f : {a, b}) {
        std::ifstream in(f);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(all, "1 28 1\n0 0 0\n1 28 0\n0 0 0\n") << f;
    }
}

}  // namespace

namespace {

// A timed script plays on the simulated clock; recording it gives raw lines that replay the same.
TEST(FtkInput, ScriptRecordAndReplay) {
    ftktest::Screen s("touch240", 32);
    FtkSource *in = ftk_source_input_create("/dev/keypad");
    ASSERT_NE(in, nullptr);
    ftk_sources_manager_add(in);
    Events ev;
    ftk_window_set_event_listener(s.win, listener, &ev);
    std::string script = s.term.path("/script.txt"), rec = s.term.path("/rec.txt");
    std::ofstream(script) << "# a press of 4\n0 key down 4\n500 key up 4\n";
    s.term.ctl("input record /dev/keypad " + rec);
    s.term.ctl("input script " + script);
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 1; }));
    EXPECT_EQ(ev.seen.size(), 1u) << "the release waits for the simulated clock";
    s.term.ctl("time step 500ms");
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 2; }));
    s.term.ctl("input record /dev/keypad off");
    std::ifstream r(rec);
    std::string all((std::istreambuf_iterator<char>(r)), {});
    EXPECT_EQ(all, "0 raw 1 4 1 /dev/keypad\n0 raw 0 0 0 /dev/keypad\n500 raw 1 4 0 /dev/keypad\n"
                   "0 raw 0 0 0 /dev/keypad\n");
    ev.seen.clear();
    s.term.ctl("input script " + rec);
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 1; }));
    s.term.ctl("time step 500ms");
    ASSERT_TRUE(pump([&] { return ev.seen.size() >= 2; }));
    EXPECT_EQ(ev.seen[0].type, FTK_EVT_KEY_DOWN);
    EXPECT_EQ(ev.seen[1].type, FTK_EVT_KEY_UP);
    EXPECT_EQ(ev.seen[1].u.key.code, 4);
}

}  // namespace

namespace {

// The screen verb keeps the back lights and tells the model; the LCD follows the PED switch.
TEST(FtkScreen, VerbModelAndLcd) {
    simtest::Terminal term;
    term.ctl("screen brightness 5");
    EXPECT_NE(term.ctl("screen").find("brightness 5"), std::string::npos);
    term.ctl("screen model 800x480 16");
    EXPECT_EQ(term.ctl("screen info"), "800x480 800 480 16 statusbar 0 lcd /dev/fb\n");
    EXPECT_EQ(std::filesystem::file_size(term.path("/dev/fb_ped")), 800u * 480 * 2);
    term.ctl("screen ped 1");
    EXPECT_NE(term.ctl("screen info").find("lcd /dev/fb_ped"), std::string::npos);
    std::string body;
    EXPECT_EQ(term.try_ctl({"screen", "model", "nosuch"}, &body), 1);
    EXPECT_EQ(term.try_ctl({"key", "down", "99999"}, &body), 1);
    EXPECT_EQ(term.try_ctl({"touch", "down", "12", "1", "1"}, &body), 1);
}

}  // namespace

// Tiled background images cover only the part inside the clip rectangle, on the tile grid that
// starts at the requested origin: the pixels match the grid, and the cost does not grow with the
// requested size.
TEST(FtkCanvas, TiledImageCoversOnlyTheVisiblePart) {
    FtkBitmap *img = ftk_bitmap_create(3, 2, 0xff000000u);
    ASSERT_NE(img, nullptr);
    FtkColor *px = ftk_bitmap_lock(img);
    for (int i = 0; i < 6; i++) px[i] = 0xff000000u | (uint32_t)(i + 1) * 0x101010u;
    struct Row {
        int x, y, w, h;
    } rows[] = {{-7, -5, 100000, 100000}, {15, 12, 20, 9}, {58, 49, 50, 50}};
    for (const Row &r : rows) {
        FtkCanvas *c = ftk_canvas_create(120, 90, 0xff0000ffu);
        ASSERT_NE(c, nullptr);
        FtkRect clip{10, 10, 50, 40};
        ftk_canvas_set_clip(c, &clip);
        ASSERT_EQ(ftk_canvas_draw_bg_image(c, img, FTK_BG_TILE, r.x, r.y, r.w, r.h), RET_OK);
        int wrong = 0;
        for (int y = 0; y < 90; y++)
            for (int x = 0; x < 120; x++) {
                FtkColor got = 0;
                ASSERT_EQ(ftk_canvas_get_pixels(c, x, y, &got), RET_OK);
                bool inside = x >= 10 && x < 60 && y >= 10 && y < 50 && x >= r.x && y >= r.y &&
                              (long)x < (long)r.x + r.w && (long)y < (long)r.y + r.h;
                FtkColor want = inside ? px[((y - r.y) % 2) * 3 + (x - r.x) % 3] : 0xff0000ffu;
                wrong += got != want;
            }
        EXPECT_EQ(wrong, 0) << "at " << r.x << "," << r.y;
        ftk_canvas_destroy(c);
    }
    ftk_bitmap_unref(img);

    // CPU time of a tiled 1 x 1 image over the canvas and over huge areas against a fill of the
    // whole canvas (best of five each, so that a busy machine does not decide): at most twice.
    FtkBitmap *dot = ftk_bitmap_create(1, 1, 0xff808080u);
    FtkCanvas *screen = ftk_canvas_create(480, 800, 0xff000000u);
    ASSERT_NE(screen, nullptr);
    auto best_cpu = [](auto draw) {
        double best = 1e9;
        for (int k = 0; k < 5; k++) {
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            draw();
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            best = std::min(best, (double)(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
        }
        return best;
    };
    FtkGc gc = *ftk_canvas_get_gc(screen);
    gc.fg = 0xff808080u;
    ftk_canvas_set_gc(screen, &gc);
    double fill = best_cpu([&] { ftk_canvas_draw_rect(screen, 0, 0, 480, 800, 0, 1); });
    for (int size : {800, 8000, 65535}) {
        double tiled = best_cpu([&] { ftk_canvas_draw_bg_image(screen, dot, FTK_BG_TILE, 0, 0, size, size); });
        EXPECT_LE(tiled, 2 * fill + 0.001) << size << " x " << size << ": " << tiled << " s against " << fill;
        if (tiled > 2 * fill + 0.001) break;  // the larger sizes would take minutes
    }
    ftk_canvas_destroy(screen);
    ftk_bitmap_unref(dot);
}

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>

namespace {

// The 16-bit row copy may use 256-bit registers; it must hand the processor back with their upper
// halves clear, or every later SSE instruction of the process pays for merging them (a frame-buffer
// conversion measured three times slower after one such copy). The processor reports the state in
// XINUSE (XGETBV with ECX = 1), bit 2 for the upper halves.
bool wide_upper_in_use() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo >> 2) & 1;
}

TEST(FtkBitmap, SixteenBitCopyLeavesNoWideRegisterState) {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4) || !__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no XGETBV with ECX = 1 or no AVX2";
    FtkBitmap *bmp = ftk_bitmap_create(37, 3, 0xff336699u);  // 16-pixel steps and a tail
    ASSERT_NE(bmp, nullptr);
    std::vector<uint8_t> out(37 * 2 * 3);
    FtkRect all{0, 0, 37, 3};
    __asm__ volatile("vzeroupper");
    ASSERT_FALSE(wide_upper_in_use());
    ASSERT_EQ(ftk_bitmap_copy_to_data(bmp, FTK_PIXEL_RGB565, &all, out.data(), 37 * 2), RET_OK);
    EXPECT_FALSE(wide_upper_in_use());
    EXPECT_EQ(out[0] | out[1] << 8, (0x33 >> 3) << 11 | (0x66 >> 2) << 5 | 0x99 >> 3);
    ftk_bitmap_unref(bmp);
}

}  // namespace
#endif
