// The live window against a real hub, headless (SDL's offscreen driver): what the LCD area shows
// equals the hub's snapshot of the same frame; clicks, typed keys and mouse drags reach the input
// nodes exactly as the equivalent simctl lines do.
#include <png.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/ftk.h"
#include "ftk/sim_input.h"
#include "ftk/testkit.h"
#include "ftk/sim_screen.h"
#include "korva.h"
#include "sim/client.h"
#include "simtest/terminal.h"
#include "simwin/frame.h"
#include "simwin/window.h"
#include "syscore/devio.h"

namespace {

using Clock = std::chrono::steady_clock;

// A window on the terminal this process lives in; nullptr (and a skip) without any SDL video.
std::unique_ptr<simwin::Window> open_window(int scale) {
    simwin::Options o;
    o.scale = scale;
    o.max_fps = 200;
    for (const char *driver : {"offscreen", "dummy"}) {
        setenv("SDL_VIDEODRIVER", driver, 1);
        auto w = std::make_unique<simwin::Window>(o);
        std::string err;
        if (w->open(&err)) return w;
    }
    return nullptr;
}

// Turns the window's loop until cond holds (at most limit of real time).
template <class F>
bool turn_until(simwin::Window &w, F cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        w.turn(10);
        if (cond()) return true;
    }
    return cond();
}

struct Rgba {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xFFRRGGBB like the window's read-back
};
Rgba read_png(const std::string &path) {
    Rgba out;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
    img.format = PNG_FORMAT_BGRA;  // bytes B,G,R,A = little-endian 0xAARRGGBB
    std::vector<uint32_t> px(img.width * img.height);
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return out;
    out.w = (int)img.width, out.h = (int)img.height, out.px = std::move(px);
    return out;
}

// Draws a frame of noise straight into a framebuffer file, as a drawing program's mapping does.
void draw_noise(const std::string &file, size_t bytes, unsigned seed) {
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    std::mt19937 rng(seed);
    auto *b = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < bytes; i++) b[i] = (uint8_t)rng();
    munmap(p, bytes);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { term.use_here(); }

    std::unique_ptr<simwin::Window> window(int scale = 1) {
        auto w = open_window(scale);
        if (w) turn_until(*w, [&] { return w->frames_shown() > 0; });
        return w;
    }

    // Sets the model (which makes new, black framebuffers), draws noise into the node, reports
    // the frame; the hub's snapshot of it.
    Rgba new_frame(const std::string &model, int bpp, const std::string &node, unsigned seed,
                   bool set_model = true) {
        if (set_model) term.ctl("screen model " + model + " " + std::to_string(bpp));
        simscreen::Model m;
        simscreen::model_by_name(model, bpp, &m);
        draw_noise(term.path(node), (size_t)m.width * m.height * (size_t)(bpp / 8), seed);
        simscreen::notify_frame();
        std::string shot = term.path("/data/shot.png");
        term.ctl("screen shot " + shot + " " + node);
        return read_png(shot);
    }

    simtest::Terminal term;
};

#define NEED_WINDOW(w) \
    if (!(w)) GTEST_SKIP() << "no SDL video driver (offscreen or dummy)"

// The LCD area of the window equals the hub's snapshot pixel for pixel, for 16- and 32-bit
// framebuffers and a model change under an open window; at scale 2 each pixel is a 2 x 2 square.
TEST_F(WindowTest, LcdEqualsTheSnapshot) {
    auto w = window();
    NEED_WINDOW(w);
    struct Case {
        const char *model;
        int bpp;
    } cases[] = {{"keypad320", 16}, {"keypad320", 32}, {"touch480", 32}, {"touch240", 16}};
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + "/" + std::to_string(c.bpp));
        Rgba want = new_frame(c.model, c.bpp, "/dev/fb", seed++);
        ASSERT_GT(want.w, 0);
        bool same = turn_until(*w, [&] { return w->read_lcd() == want.px; });
        EXPECT_EQ(w->lcd_rect().w, want.w);
        EXPECT_EQ(w->lcd_rect().h, want.h);
        EXPECT_TRUE(same);
    }

    auto w2 = window(2);
    ASSERT_TRUE(w2);
    Rgba want = new_frame("keypad320", 16, "/dev/fb", 99);
    std::vector<uint32_t> big;
    turn_until(*w2, [&] {
        big = w2->read_lcd();
        return !big.empty() && big[0] == want.px[0] && big.back() == want.px.back();
    });
    ASSERT_EQ(big.size(), want.px.size() * 4);
    int mismatches = 0;
    for (int y = 0; y < want.h * 2; y++)
        for (int x = 0; x < want.w * 2; x++)
            mismatches += big[(size_t)y * want.w * 2 + x] != want.px[(size_t)(y / 2) * want.w + x / 2];
    EXPECT_EQ(mismatches, 0);
}

// The window follows "screen ped": the PED framebuffer's frame shows, and back.
TEST_F(WindowTest, FollowsThePedScreen) {
    auto w = window();
    NEED_WINDOW(w);
    Rgba app = new_frame("keypad320", 32, "/dev/fb", 5);
    Rgba ped = new_frame("keypad320", 32, "/dev/fb_ped", 6, false);
    ASSERT_NE(app.px, ped.px);
    EXPECT_TRUE(turn_until(*w, [&] { return w->read_lcd() == app.px; }));
    term.ctl("screen ped 1");
    EXPECT_TRUE(turn_until(*w, [&] { return w->read_lcd() == ped.px; }));
    EXPECT_TRUE(turn_until(*w, [&] { return w->status_text().find("PED screen") != std::string::npos; }))
        << w->status_text();
    term.ctl("screen ped 0");
    EXPECT_TRUE(turn_until(*w, [&] { return w->read_lcd() == app.px; }));
}

// A display update reported by a drawing program bumps the shared frame counter, and the window's
// watcher wakes its loop for it (no polling of the framebuffer).
TEST_F(WindowTest, FrameReportsWakeTheWindow) {
    auto w = window();
    NEED_WINDOW(w);
    auto *sh = static_cast<const simscreen::ScreenShm *>(sim::shm_region(simscreen::kScreenRegion));
    ASSERT_NE(sh, nullptr);
    turn_until(*w, [] { return false; }, std::chrono::milliseconds(300));  // settle: nothing pending
    uint32_t frame = sh->frame.load(), layout = sh->layout.load(), woken = w->frame_wakeups();
    for (int i = 0; i < 3; i++) simscreen::notify_frame();
    EXPECT_TRUE(turn_until(*w, [&] { return w->frame_wakeups() > woken; }));
    EXPECT_GT(sh->frame.load(), frame);
    EXPECT_EQ(sh->layout.load(), layout);  // a frame is not a model change
    term.ctl("screen model touch480 16");
    EXPECT_GT(sh->layout.load(), layout);
    EXPECT_TRUE(turn_until(*w, [&] { return w->model().name == "touch480" && w->model().bpp == 16; }));
}

// Frames reported every 5 ms are shown at the window's rate cap, not one repaint each.
TEST_F(WindowTest, FrameRateIsCapped) {
    simwin::Options o;
    o.max_fps = 10;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    simwin::Window w(o);
    std::string err;
    if (!w.open(&err)) GTEST_SKIP() << err;
    turn_until(w, [&] { return w.frames_shown() > 0; });
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        while (!stop) {
            simscreen::notify_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint32_t shown = w.frames_shown(), woken = w.frame_wakeups();
    auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < end) w.turn(20);
    stop = true;
    drawer.join();
    uint32_t frames = w.frames_shown() - shown;
    EXPECT_LE(frames, 15u + 2u);  // 10 a second, and the status line's full repaints
    EXPECT_GE(frames, 4u);
    EXPECT_GT(w.frame_wakeups() - woken, 4u);
}

// Input records of a node, read as a program of the terminal reads them.
class NodeReader {
  public:
    explicit NodeReader(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NodeReader() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // "type code value" of each record until n have come or 3 s passed.
    std::vector<std::string> take(size_t n) {
        std::vector<std::string> out;
        auto end = Clock::now() + std::chrono::seconds(3);
        while (out.size() < n && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            FtkInputRecord r{};
            if (recv(fd_, &r, sizeof r, 0) != (ssize_t)sizeof r) break;
            out.push_back(std::to_string(r.type) + " " + std::to_string(r.code) + " " + std::to_string(r.value));
        }
        return out;
    }
    // Whatever else arrives within 100 ms.
    std::vector<std::string> rest() {
        std::vector<std::string> out;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) return out;
            FtkInputRecord r{};
            if (recv(fd_, &r, sizeof r, 0) != (ssize_t)sizeof r) return out;
            out.push_back(std::to_string(r.type) + " " + std::to_string(r.code) + " " + std::to_string(r.value));
        }
    }

  private:
    int fd_ = -1;
};

void push_mouse(simwin::Window &w, Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = w.window_id();
        e.motion.x = x, e.motion.y = y;
        e.motion.state = SDL_BUTTON_LMASK;
    } else {
        e.button.windowID = w.window_id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x, e.button.y = y;
    }
    SDL_PushEvent(&e);
    w.turn(0);
}

void push_key(simwin::Window &w, Uint32 type, SDL_Keycode sym) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = w.window_id();
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    SDL_PushEvent(&e);
    w.turn(0);
}

// A click on the keypad picture's "5", and the PC's 5 key, give the records "simctl key" gives for
// the model's code of 5: down, sync, up, sync. Keys the keypad does not have send nothing.
TEST_F(WindowTest, KeypadClicksAndTypedKeysReachTheKeypadNode) {
    auto w = window();
    NEED_WINDOW(w);
    NodeReader keypad(term.path("/dev/keypad"));
    ASSERT_TRUE(keypad.ok());
    term.ctl("key down 6");
    term.ctl("key up 6");
    std::vector<std::string> want = keypad.take(4);
    ASSERT_EQ(want, (std::vector<std::string>{"1 6 1", "0 0 0", "1 6 0", "0 0 0"}));

    SDL_Rect k = w->key_rect(6);
    ASSERT_GT(k.w, 0);
    push_mouse(*w, SDL_MOUSEBUTTONDOWN, k.x + k.w / 2, k.y + k.h / 2);
    push_mouse(*w, SDL_MOUSEBUTTONUP, k.x + k.w / 2, k.y + k.h / 2);
    EXPECT_EQ(keypad.take(4), want) << "click";

    push_key(*w, SDL_KEYDOWN, SDLK_5);
    push_key(*w, SDL_KEYUP, SDLK_5);
    EXPECT_EQ(keypad.take(4), want) << "typed";

    push_key(*w, SDL_KEYDOWN, SDLK_q);
    push_key(*w, SDL_KEYUP, SDLK_q);
    SDL_Rect lcd = w->lcd_rect();  // keypad320 has no touch panel: the LCD takes no clicks
    push_mouse(*w, SDL_MOUSEBUTTONDOWN, lcd.x + 5, lcd.y + 5);
    push_mouse(*w, SDL_MOUSEBUTTONUP, lcd.x + 5, lcd.y + 5);
    EXPECT_TRUE(keypad.rest().empty());

    struct {
        SDL_Keycode pc;
        int code;
    } keys[] = {{SDLK_0, 11}, {SDLK_KP_9, 10}, {SDLK_RETURN, 28}, {SDLK_BACKSPACE, 14}, {SDLK_ESCAPE, 223}, {SDLK_a, -1}};
    for (auto &c : keys) EXPECT_EQ(simwin::code_of_pc_key(c.pc), c.code) << SDL_GetKeyName(c.pc);
    for (auto &pk : simwin::keypad_of(w->model()))
        EXPECT_GT(w->key_rect(pk.code).w, 0) << pk.label;
}

// A mouse drag on a touch model's LCD gives the records of the equivalent "simctl touch" lines;
// with Ctrl at the press a second finger (slot 1) moves mirrored about the centre.
TEST_F(WindowTest, MouseDragsAreTouches) {
    term.ctl("screen model touch480 32");
    auto w = window();
    NEED_WINDOW(w);
    NodeReader tp(term.path("/dev/tp"));
    ASSERT_TRUE(tp.ok());
    EXPECT_TRUE(simwin::keypad_of(w->model()).empty());

    for (bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl ? "two fingers" : "one finger");
        std::vector<std::string> lines = {"down 0 100 200", "move 0 150 260", "up 0 150 260"};
        if (ctrl) lines = {"down 0 100 200", "down 1 379 599", "move 0 150 260", "move 1 329 539", "up 0 150 260", "up 1 329 539"};
        for (auto &l : lines) term.ctl("touch " + l);
        std::vector<std::string> want = tp.rest();
        ASSERT_FALSE(want.empty());

        SDL_SetModState(ctrl ? KMOD_LCTRL : KMOD_NONE);
        SDL_Rect lcd = w->lcd_rect();
        push_mouse(*w, SDL_MOUSEBUTTONDOWN, lcd.x + 100, lcd.y + 200);
        push_mouse(*w, SDL_MOUSEMOTION, lcd.x + 150, lcd.y + 260);
        push_mouse(*w, SDL_MOUSEBUTTONUP, lcd.x + 150, lcd.y + 260);
        SDL_SetModState(KMOD_NONE);
        std::vector<std::string> got = tp.take(want.size());
        std::vector<std::string> more = tp.rest();
        got.insert(got.end(), more.begin(), more.end());
        EXPECT_EQ(got, want);
    }

    // While the LCD shows the PED's screen the touches go to the PED's touch node.
    NodeReader tp_ped(term.path("/dev/tp_ped"));
    ASSERT_TRUE(tp_ped.ok());
    term.ctl("screen ped 1");
    ASSERT_TRUE(turn_until(*w, [&] { return w->status_text().find("PED screen") != std::string::npos; }));
    SDL_Rect lcd = w->lcd_rect();
    push_mouse(*w, SDL_MOUSEBUTTONDOWN, lcd.x + 7, lcd.y + 9);
    push_mouse(*w, SDL_MOUSEBUTTONUP, lcd.x + 7, lcd.y + 9);
    std::vector<std::string> ped = tp_ped.take(2);
    ASSERT_EQ(ped.size(), 2u);
    EXPECT_EQ(ped[0], "3 47 0");  // EV_ABS ABS_MT_SLOT 0
    EXPECT_EQ(ped[1], "3 57 1");  // ABS_MT_TRACKING_ID
    EXPECT_TRUE(tp.rest().empty());
}

// At scale 2 the mouse's window pixels are halved into LCD coordinates, and so are key areas.
TEST_F(WindowTest, ScaledWindowMapsBackToTheLcd) {
    term.ctl("screen model touch240 32");
    auto w = window(2);
    NEED_WINDOW(w);
    ASSERT_EQ(w->lcd_rect().w, 480);
    NodeReader tp(term.path("/dev/tp")), keypad(term.path("/dev/keypad"));
    term.ctl("touch down 0 120 301");
    term.ctl("touch up 0 120 301");
    std::vector<std::string> want = tp.rest();
    SDL_Rect lcd = w->lcd_rect();
    push_mouse(*w, SDL_MOUSEBUTTONDOWN, lcd.x + 241, lcd.y + 603);
    push_mouse(*w, SDL_MOUSEBUTTONUP, lcd.x + 241, lcd.y + 603);
    EXPECT_EQ(tp.take(want.size()), want);
    SDL_Rect k = w->key_rect(11);
    EXPECT_EQ(k.w, 128);
    push_mouse(*w, SDL_MOUSEBUTTONDOWN, k.x + k.w - 1, k.y + k.h - 1);
    push_mouse(*w, SDL_MOUSEBUTTONUP, k.x + k.w - 1, k.y + k.h - 1);
    EXPECT_EQ(keypad.take(4), (std::vector<std::string>{"1 11 1", "0 0 0", "1 11 0", "0 0 0"}));
}

void click(simwin::Window &w, const SDL_Rect &r) {
    push_mouse(w, SDL_MOUSEBUTTONDOWN, r.x + r.w / 2, r.y + r.h / 2);
    push_mouse(w, SDL_MOUSEBUTTONUP, r.x + r.w / 2, r.y + r.h / 2);
}

// Writes a printed page as the printer stand-in does: 8-bit grey, 464 dots wide.
void write_page(const std::string &path, int h, unsigned seed) {
    std::vector<uint8_t> g((size_t)464 * h);
    std::mt19937 rng(seed);
    for (auto &b : g) b = (rng() & 1) ? 0 : 255;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 464, img.height = (png_uint_32)h, img.format = PNG_FORMAT_GRAY;
    std::string tmp = path + ".tmp";
    ASSERT_TRUE(png_image_write_to_file(&img, tmp.c_str(), 0, g.data(), 0, nullptr));
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

// Printed pages appear at the bottom of the printer pane pixel for pixel, the older one above;
// "Tear off" clears the pane; "Paper out" is the stand-in's paper control.
TEST_F(WindowTest, PrinterPaneShowsPagesAndTearsOff) {
    auto w = window();
    NEED_WINDOW(w);
    std::filesystem::create_directories(term.path("/sim/printer"));
    write_page(term.path("/sim/printer/page-0001.png"), 120, 1);
    write_page(term.path("/sim/printer/page-0002.png"), 80, 2);
    Rgba p1 = read_png(term.path("/sim/printer/page-0001.png"));
    Rgba p2 = read_png(term.path("/sim/printer/page-0002.png"));
    SDL_Rect pane = w->printer_rect();
    ASSERT_GE(pane.w, 464);
    SDL_Rect newest{pane.x, pane.y + pane.h - 80, 464, 80}, older{pane.x, pane.y + pane.h - 200, 464, 120};
    EXPECT_TRUE(turn_until(*w, [&] { return w->read_rect(newest) == p2.px; }));
    EXPECT_EQ(w->read_rect(older), p1.px);

    click(*w, w->button_rect("Tear off"));
    w->refresh();
    std::vector<uint32_t> torn = w->read_rect(newest);
    EXPECT_TRUE(std::all_of(torn.begin(), torn.end(), [&](uint32_t v) { return v == torn[0]; }));
    EXPECT_NE(torn, p2.px);
    write_page(term.path("/sim/printer/page-0003.png"), 50, 3);
    Rgba p3 = read_png(term.path("/sim/printer/page-0003.png"));
    SDL_Rect third{pane.x, pane.y + pane.h - 50, 464, 50}, above{pane.x, pane.y + pane.h - 130, 464, 80};
    EXPECT_TRUE(turn_until(*w, [&] { return w->read_rect(third) == p3.px; }));
    EXPECT_NE(w->read_rect(above), p2.px);  // torn pages stay off

    click(*w, w->button_rect("Paper out"));
    EXPECT_NE(term.ctl("printer").find("paper out"), std::string::npos);
    ASSERT_GT(w->button_rect("Paper in").w, 0);
    click(*w, w->button_rect("Paper in"));
    EXPECT_NE(term.ctl("printer").find("paper in"), std::string::npos);
}

// The battery and cable toggles go through the hub and the status line follows them.
TEST_F(WindowTest, TogglesShowInTheStatusLine) {
    auto w = window();
    NEED_WINDOW(w);
    auto status_has = [&](const char *text) {
        return turn_until(*w, [&] { return w->status_text().find(text) != std::string::npos; });
    };
    EXPECT_TRUE(status_has("battery 4/4")) << w->status_text();
    click(*w, w->button_rect("Charge"));
    EXPECT_TRUE(status_has("charging")) << w->status_text();
    click(*w, w->button_rect("Unplug"));
    EXPECT_TRUE(status_has("battery 4/4")) << w->status_text();
    click(*w, w->button_rect("Cable out"));
    EXPECT_TRUE(status_has("cable out")) << w->status_text();
    ASSERT_GT(w->button_rect("Cable in").w, 0);
    click(*w, w->button_rect("Cable in"));
    EXPECT_TRUE(status_has("cable in")) << w->status_text();
    term.ctl("pm event 3");
    EXPECT_TRUE(status_has("pm event 3")) << w->status_text();
}

// The signals a person notices: back lights, beeps of the beeper call and of the keypad driver's
// buzzer attributes, the vibration motor, the power manager's state; each reaches the status
// line's model through the hub and the call log, and goes away when it ends.
void write_attr(const char *path, const char *text) {
    int fd = dev_open(path, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(dev_write(fd, text, strlen(text)), (ssize_t)strlen(text));
    dev_close(fd);
}

TEST_F(WindowTest, SignalsShowInTheStatusLine) {
    auto w = window();
    NEED_WINDOW(w);
    auto until = [&](auto cond) { return turn_until(*w, cond); };
    const simwin::Signals &sig = w->signals();
    ASSERT_TRUE(until([&] { return w->status_text().find("battery") != std::string::npos; }));
    EXPECT_EQ(sig.brightness, -1) << "no program set a back light yet";
    EXPECT_EQ(w->status_text().find("light"), std::string::npos) << w->status_text();
    EXPECT_FALSE(sig.beeping);
    EXPECT_EQ(sig.beeps, 0);

    ASSERT_EQ(OsKbBacklight(1), 0);
    ASSERT_EQ(OsScrBrightness(3), 0);
    EXPECT_TRUE(until([&] { return sig.kblight == 1 && sig.brightness == 3; })) << w->status_text();
    EXPECT_NE(w->status_text().find("light 3  keys lit"), std::string::npos) << w->status_text();

    // A refused beep (bad tone) sounds nothing; a good one is the last beep.
    ASSERT_NE(OsBeep(9, 100), 0);
    ASSERT_EQ(OsBeep(3, 250), 0);
    EXPECT_TRUE(until([&] { return sig.beeping; })) << w->status_text();
    EXPECT_EQ(sig.beeps, 1);
    EXPECT_EQ(sig.beep, "tone 3 250 ms");
    EXPECT_NE(w->status_text().find("beep tone 3 250 ms"), std::string::npos) << w->status_text();
    EXPECT_TRUE(until([&] { return !sig.beeping; })) << "a beep is shown for one period";

    // The buzzer: frequency and duration first, then the trigger; a zero trigger is silence.
    write_attr("/sys/devices/platform/keypad/buzzer_user_freq", "2000");
    write_attr("/sys/devices/platform/keypad/buzzer_user_duration", "100");
    write_attr("/sys/devices/platform/keypad/buzzer_user_trigger", "0");
    write_attr("/sys/devices/platform/keypad/buzzer_user_trigger", "1");
    EXPECT_TRUE(until([&] { return sig.beeping; })) << w->status_text();
    EXPECT_EQ(sig.beeps, 2);
    EXPECT_EQ(sig.beep, "2000 Hz 100 ms");

    write_attr("/sys/devices/platform/misc/vibration_motor/powe", "1");
    EXPECT_TRUE(until([&] { return sig.vibrating; })) << w->status_text();
    write_attr("/sys/devices/platform/misc/vibration_motor/powe", "0");
    EXPECT_TRUE(until([&] { return !sig.vibrating; })) << w->status_text();

    term.ctl("pm sleep 2");
    term.ctl("pm event 3");
    EXPECT_TRUE(until([&] { return sig.sleep_mode == 2 && sig.saver; })) << w->status_text();
    EXPECT_NE(w->status_text().find("screen saver  asleep (mode 2)"), std::string::npos) << w->status_text();
    term.ctl("pm sleep 0");
    term.ctl("pm event 4");
    EXPECT_TRUE(until([&] { return sig.sleep_mode == 0 && !sig.saver; })) << w->status_text();
    EXPECT_EQ(w->status_text().find("asleep"), std::string::npos) << w->status_text();
    EXPECT_EQ(sig.beeps, 2) << "nothing else counted as a beep";
}

// The LED strip: the LEDs the model has (their attributes exist) each get a lamp, lit or dark as
// the attribute is at the status update; a blink inside one status period (lit, then dark again
// before the next look, as the PED's status LED blinks) shows as a ring, which reading the
// attribute once a period alone would miss. An LED the model lacks has no lamp.
TEST_F(WindowTest, LedsShowInTheStrip) {
    const char *const dirs[] = {"status_led", "power_led", "rf_red", "rf_green"};
    for (const char *d : dirs) {
        std::string dir = term.path(std::string("/sys/devices/platform/misc/") + d);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/power") << "0";
    }
    std::filesystem::remove(term.path("/sys/devices/platform/misc/charge_led/power"));
    auto w = window();
    NEED_WINDOW(w);
    const uint32_t background = 0xff303034;
    // Centre and ring pixels of a lamp (10 x 10: centre square 2..7, ring outside it).
    auto lamp = [&](const char *name) {
        SDL_Rect r = w->led_rect(name);
        std::vector<uint32_t> px = w->read_rect(r);
        if (px.empty()) return std::pair<uint32_t, uint32_t>{0, 0};
        return std::pair<uint32_t, uint32_t>{px[(size_t)(r.h / 2) * r.w + r.w / 2], px[(size_t)(r.h / 2) * r.w + 1]};
    };
    struct Look {
        const char *led;
        uint32_t centre, ring;
    };
    const uint32_t amber = 0xffffa000, green = 0xff30e040, red = 0xffff3030;
    auto dark = [](uint32_t lit) { return 0xff000000 | ((lit >> 2) & 0x3f3f3f); };
    struct Step {
        std::vector<std::pair<const char *, const char *>> writes;  // attribute, value
        std::vector<Look> looks;
        const char *status;       // in the status line
        const char *not_status;  // not in it
    };
    const std::string misc = "/sys/devices/platform/misc/";
    const std::vector<Step> steps = {
        {{}, {{"status", dark(amber), dark(amber)}, {"power", dark(green), dark(green)},
              {"charge", background, background}}, "battery", "LED"},
        {{{"power_led", "1"}}, {{"power", green, green}, {"status", dark(amber), dark(amber)}}, "power LED on",
         "status LED"},
        // The status LED's blink: lit and dark again within the period.
        {{{"power_led", "0"}, {"status_led", "1"}, {"status_led", "0"}},
         {{"status", dark(amber), amber}, {"power", dark(green), dark(green)}}, "status LED blinking", "power LED"},
        {{{"rf_red", "1"}, {"rf_green", "1"}},
         {{"status", dark(amber), dark(amber)}, {"RF red", red, red}, {"RF green", green, green}},
         "RF red LED on  RF green LED on", "status LED"},
    };
    // Turns the loop until the next status update, then draws the whole window as it stands.
    auto next_look = [&] {
        uint32_t u = w->status_updates();
        bool ok = turn_until(*w, [&] { return w->status_updates() > u; });
        w->refresh();
        return ok;
    };
    for (size_t i = 0; i < steps.size(); i++) {
        const Step &st = steps[i];
        ASSERT_TRUE(next_look());  // the step's writes fall into one status period
        for (auto &[attr, value] : st.writes) write_attr((misc + attr + "/power").c_str(), value);
        ASSERT_TRUE(next_look());
        for (const Look &l : st.looks)
            EXPECT_EQ(lamp(l.led), (std::pair<uint32_t, uint32_t>{l.centre, l.ring}))
                << "step " << i << " " << l.led << ": " << std::hex << l.centre << " " << l.ring;
        EXPECT_NE(w->status_text().find(st.status), std::string::npos) << "step " << i << ": " << w->status_text();
        EXPECT_EQ(w->status_text().find(st.not_status), std::string::npos) << "step " << i << ": " << w->status_text();
    }
    // The blink is shown for its period only: dark at the next look.
    ASSERT_TRUE(next_look());
    EXPECT_EQ(lamp("status"), (std::pair<uint32_t, uint32_t>{dark(amber), dark(amber)}));
    EXPECT_EQ(w->status_text().find("status LED"), std::string::npos) << w->status_text();
}

// A receipt printed through the platform's printer calls appears in the pane as the stand-in's
// page has it, pixel for pixel.
TEST_F(WindowTest, PrintedReceiptShowsInThePane) {
    auto w = window();
    NEED_WINDOW(w);
    ASSERT_EQ(OsPrnOpen(0, nullptr), 0);
    std::vector<unsigned char> img(1 + 24 * 50, 0);  // 24 rows of 48 bytes: a checker of 8 dots
    img[0] = 24;
    for (int r = 0; r < 24; ++r) {
        unsigned char *row = &img[1 + (size_t)r * 50];
        row[0] = 0, row[1] = 48;
        for (int b = 0; b < 48; b++) row[2 + b] = ((r / 8 + b) & 1) ? 0xff : 0x00;
    }
    ASSERT_EQ(OsPrnPutImage(img.data()), 0);
    ASSERT_EQ(OsPrnStart(), 0);
    OsPrnClose();
    std::string page = term.ctl("printer page 1");
    page.pop_back();
    Rgba want = read_png(page);
    ASSERT_EQ(want.w, 464);
    SDL_Rect pane = w->printer_rect(), bottom{pane.x, pane.y + pane.h - want.h, want.w, want.h};
    EXPECT_TRUE(turn_until(*w, [&] { return w->read_rect(bottom) == want.px; }));
}

// The test cards: a chip card goes in and out of the reader, a stripe is swiped, a contactless
// card is put into the field and lifted, each through the hub's verbs.
TEST_F(WindowTest, CardsGoThroughTheReaders) {
    auto w = window();
    NEED_WINDOW(w);
    auto pick = [&](const std::string &name) {
        for (int i = 0; i < 20 && w->button_rect("Card: " + name).w == 0; i++) click(*w, w->button_rect("Card:"));
        return w->button_rect("Card: " + name).w > 0;
    };
    auto has_event = [&](const std::string &e) {
        for (auto &l : term.events())
            if (l.find(e) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(pick("chip-t0.icc"));
    click(*w, w->button_rect("Insert"));
    EXPECT_TRUE(has_event("icc insert slot 0")) << w->status_text();
    click(*w, w->button_rect("Remove"));
    EXPECT_TRUE(has_event("icc remove slot 0"));

    ASSERT_TRUE(pick("tracks.msr"));
    click(*w, w->button_rect("Swipe"));
    EXPECT_EQ(term.ctl("msr get"), "msr pending 1\n");

    ASSERT_TRUE(pick("iso14443a.picc"));
    click(*w, w->button_rect("Tap"));
    EXPECT_TRUE(has_event("picc put"));
    click(*w, w->button_rect("Lift"));
    EXPECT_GT(w->button_rect("Tap").w, 0);
}

// "Record" writes what the person does as input scripts; replayed with "input script" they give
// the same records.
TEST_F(WindowTest, RecordsASessionAsAScript) {
    auto w = window();
    NEED_WINDOW(w);
    NodeReader keypad(term.path("/dev/keypad"));
    click(*w, w->button_rect("Record"));
    click(*w, w->key_rect(6));
    click(*w, w->key_rect(28));
    std::vector<std::string> typed = keypad.take(8);
    ASSERT_EQ(typed.size(), 8u);
    click(*w, w->button_rect("Stop rec"));
    std::string script;
    for (auto &e : std::filesystem::directory_iterator(term.path("/sim")))
        if (e.path().filename().string().rfind("window-", 0) == 0) script = e.path().string();
    ASSERT_FALSE(script.empty());
    term.ctl("time rate 1000");
    term.ctl("input script " + script);
    EXPECT_EQ(keypad.take(8), typed);
}

// The whole path: a program drawing with the toolkit reports each display update, the hub counts
// it in the shared page, the window wakes and shows the new frame as the snapshot has it.
TEST(WindowToolkit, ToolkitFramesShowAsDrawn) {
    ftktest::Screen scr("keypad320", 16);
    auto w = open_window(1);
    NEED_WINDOW(w);
    static FtkColor colour;
    FtkWidget *box = ftk_widget_alloc();
    ftk_widget_init(box, 2, 0, 40, 30, 200, 100, 0);
    box->on_paint = [](FtkWidget *wd) -> Ret {
        FtkCanvas *c = ftk_widget_canvas(wd);
        FtkGc gc = *ftk_canvas_get_gc(c);
        gc.fg = colour;
        ftk_canvas_set_gc(c, &gc);
        return ftk_canvas_draw_rect(c, ftk_widget_left_abs(wd), ftk_widget_top_abs(wd), 200, 100, 0, 1);
    };
    ftk_widget_append_child(scr.win, box);
    ftk_widget_show(box, 1);
    for (FtkColor c : {0xffff0000u, 0xff00ff00u, 0xff123456u}) {
        colour = c;
        uint32_t woken = w->frame_wakeups();
        ftk_widget_invalidate(box);
        scr.settle();
        Rgba want = read_png(scr.shot("frame.png"));
        ASSERT_GT(want.w, 0);
        EXPECT_TRUE(turn_until(*w, [&] { return w->frame_wakeups() > woken && w->read_lcd() == want.px; }))
            << std::hex << c;
    }
}

// A program redrawing the whole screen in one colour after another, pausing 2 ms between
// passes (each pass first clears to the window's background, then paints): 100 looks at the
// window each see one whole frame of one of the colours, never a pass half done.
TEST(WindowToolkit, NeverShowsAPassHalfDone) {
    ftktest::Screen scr("keypad320", 32);
    static const FtkColor palette[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff123456u};
    static std::atomic<int> pick{0};
    FtkWidget *box = ftk_widget_alloc();
    ftk_widget_init(box, 2, 0, 0, 0, 320, 240, 0);
    box->on_paint = [](FtkWidget *wd) -> Ret {
        FtkCanvas *c = ftk_widget_canvas(wd);
        FtkGc gc = *ftk_canvas_get_gc(c);
        gc.fg = palette[pick.load() % 4];
        ftk_canvas_set_gc(c, &gc);
        for (int y = 0; y < 240; y += 8) ftk_canvas_draw_rect(c, 0, y, 320, 8, 0, 1);  // row by row
        return RET_OK;
    };
    ftk_widget_append_child(scr.win, box);
    ftk_widget_show(box, 1);
    scr.settle();

    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::atomic<bool> done{false};
    std::atomic<int> looks{0}, torn{0};
    std::string first_torn;
    auto view = [&] {
        simwin::Options o;
        simwin::Window w(o);
        std::string err;
        if (w.open(&err)) {
            auto end = Clock::now() + std::chrono::seconds(20);
            while (looks < 100 && Clock::now() < end) {
                w.turn(7);
                std::vector<uint32_t> px = w.read_lcd();
                if (px.empty()) continue;
                bool whole = std::all_of(px.begin(), px.end(), [&](uint32_t v) { return v == px[0]; });
                bool known = std::find(std::begin(palette), std::end(palette), px[0]) != std::end(palette);
                if (!whole || !known) {
                    if (!torn++) first_torn = std::to_string(std::count(px.begin(), px.end(), px[0]));
                }
                looks++;
            }
        }
    };
    std::thread viewer([&] {
        view();
        SDL_TLSCleanup();  // SDL's per-thread state of a thread it did not start
        done = true;
    });
    auto end = Clock::now() + std::chrono::seconds(25);
    while (!done && Clock::now() < end) {
        pick++;
        ftk_widget_invalidate(box);
        scr.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    viewer.join();
    if (looks == 0) GTEST_SKIP() << "no SDL video driver";
    EXPECT_EQ(looks.load(), 100);
    EXPECT_EQ(torn.load(), 0) << "first torn look: " << first_torn << " pixels of its first colour";
}

// A fresh terminal has the default model's framebuffers at once: a snapshot works before any
// "screen model".
TEST(WindowHub, DefaultScreenExistsFromTheStart) {
    simtest::Terminal term;
    EXPECT_EQ(term.ctl("screen info").substr(0, 19), "keypad320 320 240 3");
    std::string shot = term.path("/data/first.png");
    term.ctl("screen shot " + shot);
    Rgba png = read_png(shot);
    EXPECT_EQ(png.w, 320);
    EXPECT_EQ(png.h, 240);
}

// Without a display the program says so in one line and ends.
TEST(WindowHub, NoDisplayIsOneLine) {
    simtest::Terminal term;
    // No display at all (SDL would fall back to its offscreen driver), and an X11 without one.
    for (const char *driver : {"-u", "SDL_VIDEODRIVER=x11"}) {
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
        if (std::string(driver) == "-u") argv.insert(argv.end(), {"-u", "SDL_VIDEODRIVER"});
        else argv.push_back(driver);
        argv.push_back(simtest::bin("simwin"));
        auto r = term.run(argv, {}, 10000);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_NE(r.out.find("the window cannot open"), std::string::npos) << r.out;
    }
}

// The program: --shot saves the window (the LCD at its place equals the snapshot); bad options
// end with status 2.
TEST(WindowHub, ProgramSavesAShot) {
    simtest::Terminal term;
    term.ctl("screen model keypad320 16");
    draw_noise(term.path("/dev/fb"), 320 * 240 * 2, 42);
    std::string lcd = term.path("/data/lcd.png"), shot = term.path("/data/window.png");
    term.ctl("screen shot " + lcd);
    auto r = term.run({simtest::bin("simwin"), "--scale", "2", "--shot", shot}, {{"SDL_VIDEODRIVER", "offscreen"}}, 20000);
    if (r.status == 3) GTEST_SKIP() << r.out;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Rgba want = read_png(lcd), got = read_png(shot);
    ASSERT_GT(got.w, 2 * 320 + simwin::kMarginPx);
    int wrong = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            wrong += got.px[(size_t)(y + simwin::kMarginPx) * got.w + x + simwin::kMarginPx] !=
                     want.px[(size_t)(y / 2) * 320 + x / 2];
    EXPECT_EQ(wrong, 0);
    for (auto bad : std::vector<std::vector<std::string>>{{"--scale", "4"}, {"--fps", "0"}, {"--what"}}) {
        bad.insert(bad.begin(), simtest::bin("simwin"));
        EXPECT_EQ(term.run(bad).status, 2) << bad[1];
    }
}

// The conversion the window shows: RGB565 widens by repeating the top bits, 32-bit ignores the
// fourth byte.
// Every converter this processor can run (the vector loops, their tails, the scalar rule) against
// the widening rule, for runs of every length up to 40 and all 65536 colours; 32-bit pixels are
// the framebuffer's words as they are.
TEST(WindowFrame, ConvertsBothDepths) {
    auto rule = [](unsigned v) {
        unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        return (uint32_t)((r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2));
    };
    const uint8_t fb16[] = {0x00, 0x00, 0xff, 0xff, 0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0x10, 0x84};
    const uint32_t want16[] = {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x848284};  // last: r=16, g=32, b=16
    std::vector<uint8_t> every(65536 * 2 + 2);  // odd offset: unaligned loads
    for (unsigned v = 0; v < 65536; v++) every[1 + v * 2] = (uint8_t)v, every[2 + v * 2] = (uint8_t)(v >> 8);
    ASSERT_FALSE(simwin::converters16().empty());
    for (const simwin::Converter16 &c : simwin::converters16()) {
        SCOPED_TRACE(c.name);
        uint32_t out[6];
        c.fn(fb16, 6, out);
        for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], want16[i]) << i;
        std::mt19937 rng(7);
        for (size_t n = 1; n <= 40; n++) {
            std::vector<uint8_t> fb(n * 2);
            for (auto &b : fb) b = (uint8_t)rng();
            std::vector<uint32_t> got(n + 1, 0xdeadbeef);
            c.fn(fb.data(), n, got.data());
            for (size_t i = 0; i < n; i++) ASSERT_EQ(got[i], rule(fb[i * 2] | fb[i * 2 + 1] << 8)) << "n=" << n << " i=" << i;
            ASSERT_EQ(got[n], 0xdeadbeefu) << "n=" << n << ": written past the run";
        }
        std::vector<uint32_t> all(65536);
        c.fn(every.data() + 1, 65536, all.data());
        for (unsigned v = 0; v < 65536; v++) ASSERT_EQ(all[v], rule(v)) << std::hex << v;
    }
    uint32_t out[2];
    simwin::convert_frame(fb16, 16, 2, out);
    EXPECT_EQ(out[1], 0xffffffu);
    const uint8_t fb32[] = {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x7f};
    simwin::convert_frame(fb32, 32, 2, out);
    EXPECT_EQ(out[0], 0x00332211u);
    EXPECT_EQ(out[1], 0x7f665544u);
}

}  // namespace
