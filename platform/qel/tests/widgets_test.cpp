// Buttons, the status bar's icon slots, the signature board's entries and the further entries,
// with the library opened in this process and input through the simulated devices.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ftk/sim_input.h"
#include "qel_fixture.h"
#include "syscore/devio.h"

namespace {

namespace fs = std::filesystem;
using qeltest::QelTerminal;
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";

// Writes a w x h picture of one solid colour. The bitmap is released whether or not the writing
// succeeds; false also covers a failed creation.
bool write_png(const std::string &path, int w, int h, uint32_t argb) {
    FtkBitmap *b = ftk_bitmap_create(w, h, argb);
    bool ok = b && ftktest::write_png(b, path);
    if (b) ftk_bitmap_unref(b);
    return ok;
}

// One pixel of a snapshot as 0xRRGGBB.
uint32_t pixel_at(const std::string &png, int x, int y) {
    int w, h;
    std::vector<uint8_t> px;
    // The value returned on failure has bits above 0xFFFFFF, so it cannot equal a real pixel. Only
    // the upper bounds are tested: callers pass coordinates from 0 up.
    if (!ftktest::read_png(png, &w, &h, &px) || x >= w || y >= h) return 0xdeadbeef;
    // Four bytes per pixel, row after row: in a 240 wide picture, (52, 110) starts at byte (110 *
    // 240 + 52) * 4 = 105808. The fourth byte, alpha, is left out of the result.
    const uint8_t *p = &px[((size_t)y * w + x) * 4];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Base of the widget tests: it opens the library on a chosen model, keeps the handles to clean up
// and takes snapshots.
class Widgets : public QelTerminal {
  protected:
    void open(const std::string &model, std::vector<std::string> args) { open_on(model, std::move(args)); }
    // Handles made by the test: destroyed while the library is open, else only freed (their
    // widgets went with the main window).
    QelCanvas *made(QelCanvas *h) {
        // Null is not recorded, so TearDown can use the entries unchecked. A test that destroys a
        // handle itself must first take it off this list.
        if (h) made_.push_back(h);
        return h;
    }
    void TearDown() override {
        // Runs before the base TearDown, while qel_is_running() still tells whether the test
        // itself closed the library.
        for (QelCanvas *h : made_) {
            if (qel_is_running()) QelDestroyWindow(h);
            else free(h);
        }
        QelTerminal::TearDown();
    }
    std::vector<QelCanvas *> made_;
    std::string shot(const std::string &name) {
        // Waits for outstanding painting, so the picture shows the result of the calls made before
        // it.
        EXPECT_EQ(QelWaitIdle(0), 0);
        std::string png = term.path("/" + name);
        term.ctl("screen shot " + png + " lcd");
        return png;
    }
};

// ---- buttons ----

class Buttons : public Widgets {
  protected:
    // Clears the variable before a test opens the library, so a value inherited from the
    // environment cannot change what a press does.
    void SetUp() override {
        Widgets::SetUp();
        unsetenv("QEL_BUTTON_DOWN_ACTION");
    }
    void TearDown() override {
        Widgets::TearDown();
        unsetenv("QEL_BUTTON_DOWN_ACTION");
    }
    // A button at (40, 60) of the root canvas, 120 x 48: screen (40, 90) below the status bar.
    QelCanvas *button() {
        QelCanvas *b = made(QelCreateButton(QelRootCanvas(), 40, 60, 120, 48));
        EXPECT_NE(b, nullptr);
        return b;
    }
    // 40 + 120 / 2 = 100 across, and 30 for the status bar + 60 + 48 / 2 = 114 down. Both depend
    // on the numbers in button() and on STATUSBAR=30.
    static constexpr int kX = 100, kY = 114;  // the button's middle on the screen
};

TEST_F(Buttons, LooksAndCaption) {
    open("touch240", {"FB=/dev/fb", "STATUSBAR=30"});
    QelCanvas *b = button();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, QEL_KIND_BUTTON);
    EXPECT_EQ(b->width, 120);
    EXPECT_EQ(b->height, 48);
    QelFont *font = QelCreateFont(ftktest::kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    std::string icon = term.path("/data/icon.png");
    // The picture is written below the terminal's root, while the library is given the path as
    // seen inside it, /data/icon.png.
    fs::create_directories(fs::path(icon).parent_path());
    ASSERT_TRUE(write_png(icon, 16, 16, 0xffe0c020u));
    QelImg *img = QelImgLoadFromFile("/data/icon.png");
    ASSERT_NE(img, nullptr);
    char *caption = QelBidiStrdup("تایید");
    ASSERT_NE(caption, nullptr);
    QelButtonStat normal{1, 0xff2060c0u, caption, 0xffffffffu, font, 30, 12, 18, img, 8, 16, 0};
    // Differs from the normal look in its background and in four numbers raised by 2 (30 to 32, 12
    // to 14, 8 to 10, 16 to 18), so the two golden pictures tell the states apart.
    QelButtonStat pressed{1, 0xffc06020u, caption, 0xffffffffu, font, 32, 14, 18, img, 10, 18, 0};
    EXPECT_EQ(QelButtonSetStat(b, 0, &normal), 0);
    EXPECT_EQ(QelButtonSetStat(b, 1, &pressed), 0);
    // State 0 is the normal look and 1 the pressed one. State 2 is answered with 1 and leaves no
    // trace, which the check at the end of the test confirms.
    EXPECT_EQ(QelButtonSetStat(b, 2, &pressed), 1);
    free(caption);  // the button keeps its own copy
    EXPECT_EQ(QelButtonSetKey(b, 28), 0);
    ftktest::expect_golden_png(shot("normal.png"), kGolden + "qel_button_normal.png");

    // Press and release are sent separately, so that the snapshot is taken while the button is
    // held.
    term.ctl("touch down 0 100 114");
    settle();
    ftktest::expect_golden_png(shot("pressed.png"), kGolden + "qel_button_pressed.png");
    term.ctl("touch up 0 100 114");
    settle();
    EXPECT_EQ(keys(), std::vector<int>{28});
    QelImgFree(img);
    QelDestroyFont(font);
    expect_no_trace();
}

// A button keeps its own picture: the image handle given in a look may be resized, transformed or
// freed at once, and the look still shows the picture as it was. Rows: each of those, for the
// normal and for the pressed look; the freed pixels are handed out again before the repaint.
TEST_F(Buttons, LookImageOutlivesItsHandle) {
    open("touch240", {"FB=/dev/fb", "STATUSBAR=30"});
    std::string icon = term.path("/data/icon.png");
    fs::create_directories(fs::path(icon).parent_path());
    ASSERT_TRUE(write_png(icon, 16, 16, 0xffe0c020u));
    struct Op {
        const char *name;
        // Takes the pointer by reference so that the free row can set it to null, which keeps the
        // clean-up below from freeing the image twice.
        void (*run)(QelImg *&img);
    } ops[] = {
        {"resize", [](QelImg *&img) { EXPECT_EQ(QelImgResize(img, 32, 32), 0); }},
        {"transform", [](QelImg *&img) { EXPECT_EQ(QelImgTransform(img, 1), 0); }},
        {"free", [](QelImg *&img) {
             QelImgFree(img);
             img = nullptr;
         }},
    };
    // Three operations times two looks: six rounds, each with a fresh button and a freshly loaded
    // image.
    for (const Op &op : ops)
        for (int state : {0, 1}) {
            std::string what = std::string(op.name) + (state ? ", pressed look" : ", normal look");
            QelCanvas *b = button();
            ASSERT_NE(b, nullptr);
            QelImg *img = QelImgLoadFromFile("/data/icon.png");
            ASSERT_NE(img, nullptr);
            QelButtonStat plain{0, 0xff2060c0u, nullptr, 0, nullptr, 0, 0, 0, nullptr, 0, 0, 0};
            QelButtonStat with = plain;
            with.image = img;
            with.image_x = 8;
            with.image_y = 16;
            EXPECT_EQ(QelButtonSetStat(b, state, &with), 0) << what;
            // The other look gets no image, so the picture can only come from the look under test.
            EXPECT_EQ(QelButtonSetStat(b, 1 - state, &plain), 0) << what;
            op.run(img);
            std::vector<QelImg *> reuse;  // the old pixels' memory, written over
            std::vector<uint8_t> grey(16 * 16 * 4, 0x11);
            // Eight images of the same 16 x 16 size, 1024 bytes of pixels each, make it likely
            // that released pixel memory is taken again and overwritten with grey.
            for (int i = 0; i < 8; i++) reuse.push_back(QelRgbaToImg(grey.data(), (int)grey.size(), 16, 16));
            // The pressed look is painted only while the button is held, so the finger stays down
            // until the snapshot has been taken.
            if (state) {
                term.ctl("touch down 0 100 114");
                settle();
            }
            // Forces a new paint; otherwise the snapshot could show pixels drawn before the image
            // was changed.
            on_gui([b] { ftk_widget_invalidate(static_cast<FtkWidget *>(b->widget)); });
            // The picture's corner is at 40 + 8 = 48 across and 30 + 60 + 16 = 106 down, so (52,
            // 110) lies 4 pixels inside it.
            EXPECT_EQ(pixel_at(shot("look.png"), 52, 110), 0xe0c020u) << what;
            if (state) {
                term.ctl("touch up 0 100 114");
                settle();
            }
            for (QelImg *r : reuse) QelImgFree(r);
            if (img) QelImgFree(img);
            // button() put the handle last in made_; it is taken off before being destroyed so
            // that TearDown does not destroy it again.
            made_.pop_back();
            QelDestroyWindow(b);
        }
    // Called to empty the queue; the result is not examined.
    keys();
    expect_no_trace();
}

// Taps on the simulator clock, ms after the previous one: the keys they queue.
struct DebounceRow {
    const char *name;
    std::vector<int> gaps_ms;
    size_t keys;
};
void PrintTo(const DebounceRow &r, std::ostream *os) { *os << r.name; }

class Debounce : public Buttons, public ::testing::WithParamInterface<DebounceRow> {};

TEST_P(Debounce, TapsQueue) {
    open("touch240", {"FB=/dev/fb", "STATUSBAR=30"});
    QelCanvas *b = button();
    ASSERT_EQ(QelButtonSetKey(b, 28), 0);
    term.ctl("time step 1s");  // well after any earlier click
    // This first tap has no gap before it and counts, so the expected number of keys is 1 plus the
    // later taps that get through.
    tap(kX, kY);
    for (int gap : GetParam().gaps_ms) {
        term.ctl("time step " + std::to_string(gap) + "ms");
        tap(kX, kY);
    }
    // Round brackets choose the count constructor: keys copies of 28, not a list of two numbers.
    EXPECT_EQ(keys(), std::vector<int>(GetParam().keys, 28));
}

// In EachTapRestarts the taps come at 0, 40 and 80 ms. The third is 80 ms after the one that
// queued a key but only 40 after the dropped one, and is dropped too: the wait runs from the
// latest tap, accepted or not. In JustOver each gap of 51 ms is enough, giving three keys.
INSTANTIATE_TEST_SUITE_P(Touch240, Debounce,
                         ::testing::Values(DebounceRow{"Within50ms", {30}, 1}, DebounceRow{"After50ms", {60}, 2},
                                           DebounceRow{"EachTapRestarts", {40, 40}, 1},
                                           DebounceRow{"JustOver", {51, 51}, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Buttons, BeepOnEachPress) {
    // Set before the library is opened; TearDown clears it again so that it does not reach the
    // next test.
    setenv("QEL_BUTTON_DOWN_ACTION", "BEEP", 1);
    open("touch240", {"FB=/dev/fb", "STATUSBAR=30"});
    QelCanvas *b = button();
    ASSERT_EQ(QelButtonSetKey(b, 28), 0);
    tap(kX, kY);
    // Moves the second tap well past the debounce time, so that it counts as a press of its own.
    term.ctl("time step 1s");
    tap(kX, kY);
    // Eight writes for two presses: four to the buzzer files per press, one of which is the
    // trigger counted on the next line.
    EXPECT_EQ(term.calls("write(/sys/devices/platform/keypad/buzzer_").size(), 8u);
    EXPECT_EQ(term.calls("write(/sys/devices/platform/keypad/buzzer_user_trigger,1)").size(), 2u);
    EXPECT_EQ(keys(), (std::vector<int>{28, 28}));
}

TEST_F(Buttons, BadArguments) {
    open("touch240", {"FB=/dev/fb", "STATUSBAR=30"});
    QelCanvas *b = button();
    QelCanvas *root = QelRootCanvas();
    // Confirms that opening and creating the button left no trace, so each trace checked below
    // belongs to the call just before it.
    expect_no_trace();
    EXPECT_EQ(QelButtonSetKey(b, 0), QEL_ERR_ARG);
    expect_trace("__QelButtonSetKey", "0");
    EXPECT_EQ(QelButtonSetKey(b, -3), QEL_ERR_ARG);
    expect_trace("__QelButtonSetKey", "-3");
    EXPECT_EQ(QelButtonSetKey(root, 28), QEL_ERR_ARG);
    expect_trace("__QelButtonSetKey", "0");  // the kind of a canvas
    // A null handle is traced as 0, the same value as the kind of a canvas, so the trace alone
    // does not tell the two apart.
    EXPECT_EQ(QelButtonSetKey(nullptr, 28), QEL_ERR_ARG);
    expect_trace("__QelButtonSetKey", "0");
    EXPECT_EQ(QelButtonSetDeviceKey(root, 59), QEL_ERR_ARG);  // silent
    expect_no_trace();
    // A button cannot be the parent of another button, nor be drawn on as below; both refusals
    // trace 1, where a canvas as the wrong handle traced 0.
    EXPECT_EQ(QelCreateButton(b, 0, 0, 10, 10), nullptr);
    expect_trace("__QelCreateButton", "1");
    EXPECT_EQ(QelButtonSetStat(b, 0, nullptr), QEL_ERR_ARG);
    expect_trace("__QelButtonSetStat", "0");
    EXPECT_EQ(QelCanvasDrawRect(b, 0, 0, 5, 5, 0xffffffffu, 0, 1), QEL_ERR_ARG);
    expect_trace("__QelCanvasDrawRect", "1");

    // A valid handle and key are used from here on, so the refusals come from the library's state
    // and not from the arguments.
    EXPECT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelButtonSetKey(b, 28), QEL_ERR_SUSPENDED);
    expect_trace("__QelButtonSetKey", "-2");
    EXPECT_EQ(QelCreateButton(root, 0, 0, 10, 10), nullptr);
    expect_trace("__QelCreateButton", "-2");
    EXPECT_EQ(QelResume(), 0);
    QelClose();
    // The handle's memory outlives QelClose. TearDown releases it with free, as the library is no
    // longer running.
    EXPECT_EQ(QelButtonSetKey(b, 28), QEL_ERR_NOT_OPEN);
    expect_trace("__QelButtonSetKey", "-6");
}

// A device key goes out through the keypad device: a second reader sees the four records, and
// the library's own keypad source brings the key back.
TEST_F(Buttons, DeviceKeyThroughTheKeypad) {
    open("touch240", {"FB=/dev/fb", "STATUSBAR=30"});
    // Opened before the tap so that it sees the records as they are sent, and without blocking so
    // that a missing record fails the test instead of hanging it.
    int reader = dev_open("/dev/keypad", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QelCanvas *b = button();
    ASSERT_EQ(QelButtonSetDeviceKey(b, 59), 0);
    tap(kX, kY);
    EXPECT_EQ(QelGetKey(), 59);
    FtkInputRecord got[4];
    for (auto &r : got) {
        ssize_t n = -1;
        // Up to 100 tries with 10 ms between them, so about a second for each record.
        for (int i = 0; i < 100 && n < 0; i++)
            if ((n = dev_read(reader, &r, sizeof r)) < 0) usleep(10000);
        ASSERT_EQ(n, (ssize_t)sizeof r);
    }
    dev_close(reader);
    // Press, sync, release, sync: the zero records are the input protocol's separators after each
    // event.
    const int want[4][3] = {{EV_KEY, 59, 1}, {0, 0, 0}, {EV_KEY, 59, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(got[i].type, want[i][0]) << i;
        EXPECT_EQ(got[i].code, want[i][1]) << i;
        EXPECT_EQ(got[i].value, want[i][2]) << i;
    }
    // The key arrived once, through QelGetKey above; its release record queues nothing further.
    EXPECT_EQ(keys(), std::vector<int>{});
}

// ---- status bar ----

TEST_F(Widgets, StatusBarSlots) {
    open("keypad320", {"FB=/dev/fb", "STATUSBAR=20", "INPUT=NULL"});
    // Eight different colours, so an icon drawn in the wrong slot is noticed.
    const uint32_t colours[8] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                 0xff00ff, 0x00ffff, 0x808080, 0xff8000};
    for (int i = 0; i < 8; i++) {
        std::string f = "/data/icon" + std::to_string(i) + ".png";
        fs::create_directories(term.path("/data"));
        ASSERT_TRUE(write_png(term.path(f), 20, 10, 0xff000000u | colours[i]));
        EXPECT_EQ(QelSetStatusbarIcon(i, f.c_str()), 0);
    }
    expect_no_trace();
    std::string png = shot("bar.png");
    ftktest::expect_golden_png(png, kGolden + "qel_statusbar.png");
    // Slots 0 to 3 start at 2 and step by 20; slots 4 to 7 start at 238 and end at 298 + 20 = 318,
    // which leaves the same 2 pixels at the right edge of a 320 wide screen. The 10 high icons are
    // centred in the 20 high bar: (20 - 10) / 2 = 5, so they cover rows 5 to 14.
    const int xs[8] = {2, 22, 42, 62, 238, 258, 278, 298};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(pixel_at(png, xs[i], 5), colours[i]) << i;          // top left
        EXPECT_EQ(pixel_at(png, xs[i] + 19, 14), colours[i]) << i;    // bottom right
        // One pixel past the corner both ways. Row 15 lies below the icons, so the neighbouring
        // slot does not interfere.
        EXPECT_NE(pixel_at(png, xs[i] + 20, 15), colours[i]) << i;    // outside
    }
    // Just above the icon of slot 1, where the bar itself is black.
    EXPECT_EQ(pixel_at(png, 22, 4), 0u);

    EXPECT_EQ(QelSetStatusbarIcon(8, "/data/icon0.png"), QEL_ERR_ARG);
    expect_trace("__QelSetStatusbarIcon", "8");
    EXPECT_EQ(QelSetStatusbarIcon(-1, nullptr), QEL_ERR_ARG);
    expect_trace("__QelSetStatusbarIcon", "-1");
    // A null path empties the slot and counts as success.
    EXPECT_EQ(QelSetStatusbarIcon(3, nullptr), 0);
    // A file that is missing also returns 0, and the slot ends up empty instead of keeping its old
    // icon, as the pixel at 258 shows.
    EXPECT_EQ(QelSetStatusbarIcon(5, "/data/missing.png"), 0);
    png = shot("bar2.png");
    EXPECT_EQ(pixel_at(png, 62, 5), 0u);
    EXPECT_EQ(pixel_at(png, 258, 5), 0u);
    // Slot 2 was not touched, so clearing its neighbour must leave it as it was.
    EXPECT_EQ(pixel_at(png, 42, 5), colours[2]);

    // suspended, the GUI thread is parked: the call answers at once instead of waiting for it
    ASSERT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelSetStatusbarIcon(2, "/data/icon0.png"), QEL_ERR_SUSPENDED);
    expect_trace("__QelSetStatusbarIcon", "-2");
    ASSERT_EQ(QelResume(), 0);
    EXPECT_EQ(QelSetStatusbarIcon(2, "/data/icon0.png"), 0);
}

TEST_F(Widgets, StatusBarAbsent) {
    open("keypad320", {"FB=/dev/fb", "INPUT=NULL"});
    // Slot 0 with a null path is accepted when there is a bar, so this refusal comes from opening
    // without STATUSBAR.
    EXPECT_EQ(QelSetStatusbarIcon(0, nullptr), QEL_ERR_ARG);
    EXPECT_EQ(traces().size(), 1u);
}

// ---- signature board and the further entries ----

TEST_F(Widgets, OtherEntries) {
    open("touch480", {"FB=/dev/fb"});
    QelCanvas *root = QelRootCanvas();
    EXPECT_EQ(QelGetGesture(nullptr), QEL_ERR_UNSUPPORTED);
    EXPECT_EQ(QelSetGestureRect(nullptr), QEL_ERR_UNSUPPORTED);
    EXPECT_EQ(QelReservedA(), QEL_ERR_UNSUPPORTED);
    EXPECT_EQ(QelReservedB(), QEL_ERR_UNSUPPORTED);
    EXPECT_EQ(QelReturnZero(), 0);
    EXPECT_EQ(QelReturnArgument(7), 7);
    QelNoOperation();
    EXPECT_EQ(QelCreateFrameView(root, 0, 0, nullptr, 1, 1), nullptr);
    EXPECT_EQ(QelCreateFrameViewScaled(root, 0, 0, nullptr, 2), nullptr);
    EXPECT_EQ(QelFrameViewToggle(root, 1, 1), QEL_ERR_ARG);
    // Discards the traces of the calls above, so the counts below start from nothing.
    traces();

    fs::create_directories(term.path("/data"));
    // Both files hold the same bytes and differ only in the case of the extension. Each temporary
    // stream closes at the end of its statement, so the file is complete before it is used.
    std::ofstream(term.path("/data/x.gif")) << "GIF89a";
    std::ofstream(term.path("/data/x.Gif")) << "GIF89a";
    EXPECT_EQ(QelCreateGif(root, 0, 0, 40, 40, "/data/x.gif"), nullptr);
    EXPECT_EQ(traces().size(), 1u);
    EXPECT_EQ(QelCreateGif(root, 0, 0, 40, 40, "/data/x.Gif"), nullptr);
    auto t = traces();
    ASSERT_EQ(t.size(), 1u);
    // With this spelling the trace carries the path as it was given, capitals included.
    EXPECT_EQ(t[0].value, "/data/x.Gif");
    EXPECT_EQ(QelCreateGif(root, 0, 0, 40, 40, "/data/none.gif"), nullptr);
    EXPECT_EQ(traces().size(), 1u);

    QelClose();
    // The same call returned QEL_ERR_UNSUPPORTED while the library was open, so the check for a
    // closed library takes precedence.
    EXPECT_EQ(QelGetGesture(nullptr), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelFrameViewToggle(root, 1, 1), QEL_ERR_NOT_OPEN);
}

// The three-finger script of the board's own tests, through the touch device and the library.
// The signature board keeps its own picture too: the image freed right after the look was set,
// its memory handed out again, the repaint still shows the picture.
TEST_F(Widgets, SignatureBoardLookImageOutlivesItsHandle) {
    open("touch480", {"FB=/dev/fb"});
    std::string icon = term.path("/data/icon.png");
    fs::create_directories(fs::path(icon).parent_path());
    ASSERT_TRUE(write_png(icon, 16, 16, 0xffe0c020u));
    QelCanvas *board = made(QelCreateSignatureBoard(QelRootCanvas(), 40, 60, 240, 120));
    ASSERT_NE(board, nullptr);
    QelImg *img = QelImgLoadFromFile("/data/icon.png");
    ASSERT_NE(img, nullptr);
    // Starts from zeros, so fields not set here hold no leftover values.
    QelSigBoardStat st{};
    st.bg = 0xff2060c0u;
    st.image = img;
    st.image_x = 8;
    st.image_y = 16;
    st.pen_color = 0xff0000ffu;
    st.pen_width = 4;
    EXPECT_EQ(QelSigBoardSetStat(board, &st), 0);
    QelImgFree(img);
    std::vector<uint8_t> grey(16 * 16 * 4, 0x11);
    std::vector<QelImg *> reuse;
    // As in the button test: same-sized grey images are created to take over the memory just
    // released.
    for (int i = 0; i < 8; i++) reuse.push_back(QelRgbaToImg(grey.data(), (int)grey.size(), 16, 16));
    on_gui([board] { ftk_widget_invalidate(static_cast<FtkWidget *>(board->widget)); });
    // Without a status bar the board's place is also its place on the screen: 40 + 8 + 4 = 52 and
    // 60 + 16 + 4 = 80, 4 pixels inside the picture.
    EXPECT_EQ(pixel_at(shot("board.png"), 52, 80), 0xe0c020u);
    for (QelImg *r : reuse) QelImgFree(r);
    expect_no_trace();
}

TEST_F(Widgets, SignatureBoard) {
    open("touch480", {"FB=/dev/fb"});
    QelCanvas *root = QelRootCanvas();
    QelCanvas *board = made(QelCreateSignatureBoard(root, 40, 60, 240, 120));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->kind, QEL_KIND_SIGBOARD);
    EXPECT_EQ(board->width, 240);
    EXPECT_EQ(board->height, 120);
    QelSigBoardStat st{};
    st.bg = 0x00ffffffu;
    st.pen_color = 0xff0000ffu;
    st.pen_width = 4;
    EXPECT_EQ(QelSigBoardSetStat(board, &st), 0);
    EXPECT_EQ(QelWaitIdle(0), 0);
    EXPECT_EQ(QelSigBoardSignCount(board), 0);
    struct Ev {
        const char *act;
        int slot, x, y;
    };
    // The board covers x 40 to 279 and y 60 to 179. Slot 1 moves to x 300, outside it, and that
    // point is not recorded; slot 3 goes down inside it at (120, 120) and is not recorded either.
    // Slot 1 is never lifted, yet its single point appears as a finished stroke.
    const Ev script[] = {{"down", 0, 50, 70},  {"move", 0, 60, 70},   {"down", 1, 100, 100}, {"move", 0, 60, 80},
                         {"move", 1, 300, 100}, {"down", 3, 120, 120}, {"up", 0, 60, 80},     {"down", 2, 200, 150},
                         {"move", 2, 210, 160}, {"up", 2, 210, 160}};
    for (const Ev &e : script) {
        term.ctl(std::string("touch ") + e.act + " " + std::to_string(e.slot) + " " + std::to_string(e.x) + " " +
                 std::to_string(e.y));
        // Lets each event be handled before the next is sent, so the order of the script is kept.
        settle();
    }
    EXPECT_EQ(QelWaitIdle(0), 0);
    // Nine entries of four bytes: x then y, 16 bits each, low byte first. 0x32, 0x46 is (50, 70),
    // a screen position and not one relative to the board. An entry of all 0xFF ends a stroke.
    // Points are grouped by stroke: slot 0 gives (50, 70), (60, 70), (60, 80), although slot 1
    // went down before the last of them; then (100, 100), then (200, 150), (210, 160).
    const uint8_t want[36] = {0x32, 0x00, 0x46, 0x00, 0x3C, 0x00, 0x46, 0x00, 0x3C, 0x00, 0x50, 0x00,
                              0xFF, 0xFF, 0xFF, 0xFF, 0x64, 0x00, 0x64, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xC8, 0x00, 0x96, 0x00, 0xD2, 0x00, 0xA0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const void *data = QelSigBoardSignData(board);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + 36),
              std::vector<uint8_t>(want, want + 36));
    // Six points and three stroke ends: the end markers are counted as well.
    EXPECT_EQ(QelSigBoardSignCount(board), 9);

    QelImg *img = QelSigBoardImg(board);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 240);
    EXPECT_EQ(img->height, 120);
    std::string png = term.path("/sig.png");
    ASSERT_TRUE(ftktest::write_png(static_cast<FtkBitmap *>(img->bitmap), png));
    ftktest::expect_golden_png(png, kGolden + "sigboard_script.png");
    ftk_bitmap_unref(static_cast<FtkBitmap *>(img->bitmap));  // a copy: the board keeps its own
    free(img);
    // Taking the image leaves the recorded strokes in place.
    EXPECT_EQ(QelSigBoardSignCount(board), 9);

    expect_no_trace();
    // The root is a valid handle of the wrong kind; the trace gives that kind, 0 for a canvas.
    EXPECT_EQ(QelSigBoardSetStat(root, &st), QEL_ERR_ARG);
    expect_trace("__QelSigBoardSetStat", "0");
    EXPECT_EQ(QelSigBoardSignData(root), nullptr);
    expect_trace("__QelSigBoardSignData", "0");
    EXPECT_EQ(QelSigBoardSignCount(root), QEL_ERR_ARG);
    expect_trace("__QelSigBoardSignCount", "0");
    EXPECT_EQ(QelSigBoardImg(nullptr), nullptr);
    expect_trace("__QelSigBoardImg", "0");
    // The board is valid from here on, so the refusals come from the state: first suspended, then,
    // after resuming, closed.
    EXPECT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelSigBoardSignCount(board), QEL_ERR_SUSPENDED);
    expect_trace("__QelSigBoardSignCount", "-2");
    EXPECT_EQ(QelResume(), 0);
    QelClose();
    EXPECT_EQ(QelSigBoardSignCount(board), QEL_ERR_NOT_OPEN);
    expect_trace("__QelSigBoardSignCount", "-6");
}

}  // namespace
