// The beeping button on a mirror canvas of the "touch 240" model: looks (golden PNGs and the draw
// log), clicks by pointer and by key, the beep on press, and the paint into the mirror.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "ftk/testkit.h"
#include "qel/ftk_button2.h"
#include "qel/ftk_mirror.h"

namespace {

// The tests send pointer and key events through the window manager to one button and judge it by
// golden pictures, the draw log, the recorded writes to the buzzer and a click counter. Painting
// waits for s.settle(), so a test can look at the state between an event and its repaint. The draw
// log and the recorded writes grow throughout a test, so expected counts are running totals unless
// a difference is taken.
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";

struct Clicks {
    int count = 0;
    void *ctx = nullptr, *obj = nullptr;
};
// Serves as both the counter and the listener's context, so a test can compare ctx with its
// address.
Clicks g_clicks;

Ret on_click(void *ctx, void *obj) {
    g_clicks.count++;
    g_clicks.ctx = ctx;
    g_clicks.obj = obj;
    return 5;  // passed through by the button
}

// A 24x16 image: a gradient with a diagonal.
FtkBitmap *make_image() {
    FtkBitmap *b = ftk_bitmap_create(24, 16, 0xff000000u);
    FtkColor *px = ftk_bitmap_lock(b);
    // The factors keep each channel within its byte: x * 10 reaches 230 and y * 15 reaches 225.
    // The pixel at (2, 2) lies on the diagonal and becomes 0xff141eff.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++)
            px[y * 24 + x] = 0xff000000u | (uint32_t)(x * 10) << 16 | (uint32_t)(y * 15) << 8 | (x == y ? 0xffu : 0x30u);
    return b;
}

struct Button : ::testing::Test {
    void SetUp() override {
        // A value inherited from the shell would make presses beep in tests that expect silence.
        unsetenv("QEL_BUTTON_DOWN_ACTION");
        g_clicks = Clicks{};
        W = ftk_screen_width(), H = ftk_screen_height();
        // The mirror starts at y 30 and the button at (20, 40) inside it, so on the screen the
        // button covers x 20 to 139 and y 70 to 117. Events and the draw log's screen lines use
        // these screen coordinates.
        mir = ftk_mirror_create(s.win, 0, 30, W, H - 30, W, H - 30);
        ftk_mirror_set_bg(mir, 0, nullptr, 0xff404040u);
        btn = ftk_button2_create(mir, 20, 40, 120, 48);
        ASSERT_NE(btn, nullptr);
        image = make_image();
        normal = FtkButton2Stat{1, 0xff2060c0u, 0xffffffffu, s.font, 10, 8, 20, 0, image, 88, 16, (char *)"OK 12"};
        // The pressed look swaps the colours and moves text and image by 2 pixels each way, so a
        // picture shows which look was painted.
        pressed = FtkButton2Stat{1, 0xffc06020u, 0xff000000u, s.font, 12, 10, 20, 0, image, 90, 18, (char *)"OK 12"};
        ASSERT_EQ(ftk_button2_set_stat(btn, 0, &normal), RET_OK);
        ASSERT_EQ(ftk_button2_set_stat(btn, 1, &pressed), RET_OK);
        ASSERT_EQ(ftk_button2_set_clicked_listener(btn, on_click, &g_clicks), RET_OK);
        ftk_widget_show_all(mir, 1);
        // The first painting is finished before the log opens, so each test starts with an empty
        // log and a later fill in the normal colour is a real repaint.
        s.settle();
        log = s.term.path("/draw.log");
        ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    }
    void TearDown() override {
        ftk_bitmap_unref(image);
        unsetenv("QEL_BUTTON_DOWN_ACTION");
    }
    // Takes screen coordinates and returns what the dispatch answered, which on a click is the
    // listener's 5.
    Ret pointer(int type, int x, int y) {
        FtkEvent e{};
        e.type = type;
        e.u.mouse = {x, y, 0};
        return ftk_wnd_manager_dispatch_event(&e);
    }
    // Carries no position: the test must first give the button the focus.
    Ret key(int type, int code) {
        FtkEvent e{};
        e.type = type;
        e.u.key.code = code;
        return ftk_wnd_manager_dispatch_event(&e);
    }
    std::vector<std::string> draw_lines() {
        // Lines still buffered in stdio would be missing from the file, so all output streams are
        // flushed before it is read from the start.
        fflush(nullptr);
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Lines of the draw log that fill the button with colour c.
    int fills(const std::vector<std::string> &lines, FtkColor c) {
        char want[80];
        // The rectangle is the button's place on the screen, so fills made into the mirror's
        // canvas do not count. The finished text is 51 characters and fits the buffer.
        snprintf(want, sizeof want, "rect screen 20,70,120,48 fg=%08x round=1 fill=1", c);
        int n = 0;
        for (const auto &l : lines) n += l.find(want) != std::string::npos;
        return n;
    }
    // One beep makes several writes but just one to the trigger, so counting those gives the
    // number of beeps.
    size_t beeps() { return s.term.call_sequence("write(/sys/devices/platform/keypad/buzzer_user_trigger").size(); }

    ftktest::Screen s{"touch240", 32};
    int W = 0, H = 0;
    FtkWidget *mir = nullptr, *btn = nullptr;
    FtkBitmap *image = nullptr;
    FtkButton2Stat normal{}, pressed{};
    std::string log;
};

TEST_F(Button, PressAndReleaseInsideClicksOnceWithLooksAndBeep) {
    setenv("QEL_BUTTON_DOWN_ACTION", "BEEP", 1);
    s.expect_golden(s.shot("button_normal.png"), kGolden + "button_normal.png");
    EXPECT_EQ(pointer(FTK_EVT_MOUSE_DOWN, 30, 80), RET_OK);
    // The beep went out before the pressed look is painted (at the end of the pass).
    EXPECT_EQ(beeps(), 1u);
    EXPECT_EQ(fills(draw_lines(), pressed.bg_color), 0);
    s.settle();
    EXPECT_EQ(fills(draw_lines(), pressed.bg_color), 1);
    s.expect_golden(s.shot("button_pressed.png"), kGolden + "button_pressed.png");
    // The release is at another point than the press but still inside the button, which is enough
    // for a click. The 5 shows that the listener's answer travels back through the dispatch.
    EXPECT_EQ(pointer(FTK_EVT_MOUSE_UP, 40, 90), 5);
    s.settle();
    EXPECT_EQ(g_clicks.count, 1);
    EXPECT_EQ(g_clicks.ctx, &g_clicks);
    EXPECT_EQ(g_clicks.obj, btn);
    EXPECT_EQ(fills(draw_lines(), normal.bg_color), 1);
    // Closing the log completes the file for the comparison and keeps the second press below out
    // of it.
    ftk_drawlog_close();
    ftktest::expect_golden_text(log, kGolden + "button_click.log");
    // The buzzer writes, in order.
    auto w = s.term.call_sequence("write(");
    ASSERT_EQ(w.size(), 4u);
    // The number after the equals sign is the count of bytes written: 4 for "2000" and 1 for "1".
    // The trigger comes last, after the frequency has been set.
    EXPECT_EQ(w[0], "write(/sys/devices/platform/keypad/buzzer_user_freq,2000) = 4");
    EXPECT_EQ(w[3], "write(/sys/devices/platform/keypad/buzzer_user_trigger,1) = 1");
    // Each press beeps once.
    pointer(FTK_EVT_MOUSE_DOWN, 30, 80);
    pointer(FTK_EVT_MOUSE_UP, 30, 80);
    EXPECT_EQ(beeps(), 2u);
}

TEST_F(Button, ReleaseOutsideRestoresTheLookWithoutAClick) {
    pointer(FTK_EVT_MOUSE_DOWN, 30, 80);
    s.settle();
    // x 200 is beyond the button's right edge at 139, and y 300 is below its bottom at 117.
    EXPECT_EQ(pointer(FTK_EVT_MOUSE_UP, 200, 300), RET_OK);  // the grab brings it to the button
    s.settle();
    auto lines = draw_lines();
    EXPECT_EQ(fills(lines, pressed.bg_color), 1);
    EXPECT_EQ(fills(lines, normal.bg_color), 1);
    EXPECT_EQ(g_clicks.count, 0);
    EXPECT_EQ(beeps(), 0u);  // variable unset
}

// The variable is read at each press: a press beeps while it contains "BEEP".
TEST_F(Button, DownActionDecidesEachBeep) {
    struct Case {
        const char *value;  // nullptr: unset
        // The match is a case-sensitive substring search: "PED_BEEP" contains the word, while
        // "beep" and "BEE" do not.
        size_t beeps;
    } cases[] = {{"BEEP", 1}, {"PED_BEEP", 1}, {"beep", 0}, {"", 0}, {nullptr, 0}, {"BEE", 0}};
    int clicks = 0;
    for (const auto &c : cases) {
        if (c.value) setenv("QEL_BUTTON_DOWN_ACTION", c.value, 1);
        else unsetenv("QEL_BUTTON_DOWN_ACTION");
        // Beeps of earlier cases remain in the record, so only the difference belongs to this
        // case.
        size_t before = beeps();
        pointer(FTK_EVT_MOUSE_DOWN, 30, 80);
        pointer(FTK_EVT_MOUSE_UP, 30, 80);
        EXPECT_EQ(beeps() - before, c.beeps) << (c.value ? c.value : "(unset)");
        // The click count rises in the silent cases too: the variable affects the sound and not
        // the click.
        EXPECT_EQ(g_clicks.count, ++clicks);
    }
}

TEST_F(Button, EnterOrSpaceClicksAndKeepsTheNormalLook) {
    // Keys go to the focused widget; without this the events would not reach the button.
    ftk_window_set_focus(s.win, btn);
    for (int code : {(int)FTK_KEY_ENTER, (int)' '}) {
        EXPECT_EQ(key(FTK_EVT_KEY_DOWN, code), RET_OK);
        // The key pair marks the button active between down and up, yet the empty log at the end
        // shows that this state paints nothing.
        EXPECT_TRUE(ftk_widget_is_active(btn));
        EXPECT_EQ(key(FTK_EVT_KEY_UP, code), 5);
        EXPECT_FALSE(ftk_widget_is_active(btn));
    }
    EXPECT_EQ(key(FTK_EVT_KEY_DOWN, 28), RET_OK);  // other keys are ignored
    EXPECT_FALSE(ftk_widget_is_active(btn));
    s.settle();
    EXPECT_EQ(g_clicks.count, 2);
    EXPECT_TRUE(draw_lines().empty());
}

TEST_F(Button, SetLookChecksItsModeAndRepaintsOnlyTheShownLook) {
    std::vector<std::string> lines;
    // The log sink is a plain function pointer, so its lambda cannot capture lines and reaches it
    // through this static pointer. The assignment is separate because a static initializer would
    // run only once, leaving a stale address if the test is repeated.
    static std::vector<std::string> *sink;
    sink = &lines;
    ftk_set_log_sink([](const char *l) { sink->push_back(l); });
    FtkButton2Stat other = pressed;
    other.bg_color = 0xff00ff00u;
    EXPECT_EQ(ftk_button2_set_stat(btn, 2, &other), RET_FAIL);
    EXPECT_EQ(ftk_button2_set_stat(nullptr, 0, &other), RET_FAIL);
    // The sink is removed before lines goes out of scope, and later messages stay out of the count
    // of two, one for each refused call.
    ftk_set_log_sink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("ftk_button2_set_stat:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" thiz != NULL && mode >=0 && mode < FTK_BUTTON2_MODE_NR failed.\n"), std::string::npos)
        << lines[0];
    EXPECT_EQ(ftk_button2_set_stat(btn, 1, &other), RET_OK);  // not pressed: no repaint
    s.settle();
    EXPECT_TRUE(draw_lines().empty());
    pointer(FTK_EVT_MOUSE_DOWN, 30, 80);
    s.settle();
    EXPECT_EQ(fills(draw_lines(), other.bg_color), 1);  // the new pressed look, not mode 2's
    pointer(FTK_EVT_MOUSE_UP, 30, 80);
    // The release has not been painted yet, so it and the new look share the next pass. That adds
    // one fill in the new colour to the earlier one, making 2.
    EXPECT_EQ(ftk_button2_set_stat(btn, 0, &other), RET_OK);  // shown look: repainted
    s.settle();
    EXPECT_EQ(fills(draw_lines(), other.bg_color), 2);
}

TEST_F(Button, OnlyOnAMirrorCanvas) {
    EXPECT_EQ(ftk_button2_create(s.win, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(ftk_button2_create(btn, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(ftk_button2_create(nullptr, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(ftk_button2_set_clicked_listener(nullptr, on_click, nullptr), RET_FAIL);
    // A valid widget that is not a button is refused just like null.
    EXPECT_EQ(ftk_button2_set_clicked_listener(mir, on_click, nullptr), RET_FAIL);
}

TEST_F(Button, ShowToMirrorPaintsIntoTheBackingCanvas) {
    ASSERT_EQ(ftk_widget_show_to_mirror(btn, 1), RET_OK);
    FtkBitmap *cap = ftk_mirror_capture(mir, 0, 0, W, H - 30);
    ASSERT_NE(cap, nullptr);
    std::string png = s.term.path("/mirror.png");
    ASSERT_TRUE(ftktest::write_png(cap, png));
    ftk_bitmap_unref(cap);
    s.expect_golden(png, kGolden + "button_mirror.png");
    ftk_drawlog_close();
    auto lines = draw_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("rect t1#"), std::string::npos) << lines[0];
    // Here y is 40 and not 70: the paint goes into the mirror's own canvas, where the mirror's
    // offset of 30 on the screen does not apply.
    EXPECT_NE(lines[0].find(" 20,40,120,48 fg=ff2060c0 round=1 fill=1"), std::string::npos) << lines[0];
    // No line may mention an update, since this paint stays in the backing canvas.
    for (const auto &l : lines) EXPECT_EQ(l.find("update"), std::string::npos) << l;
}

}  // namespace
