// The signature board on the "touch 480" model: exact point data, exact pixels of the brush and
// the square pen, the storage limit, hiding, and the single-point variant.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "ftk/testkit.h"
#include "qel/ftk_button2.h"
#include "qel/ftk_mirror.h"
#include "qel/ftk_sigboard.h"
#include "sim/client.h"
#include "simtest/until.h"

namespace {

const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";
// The board covers x from 40 to 279 and y from 60 to 179 on the screen, so a point such as 300,100
// lies outside it.
constexpr int kLeft = 40, kTop = 60, kW = 240, kH = 120;

// In the scripts type 47 is a finger going down or moving and 46 is its lift. Mouse events don't
// use the slot.
struct Ev {
    int type, slot, x, y;
};

struct SigBoard : ::testing::Test {
    void SetUp() override {
        // The board picks its single-point or multi-point variant from this variable when it is
        // created, so a value left in the environment would change which variant the tests get.
        unsetenv("TSLIB_TSDEVICE");
        mir = ftk_mirror_create(s.win, 0, 0, ftk_screen_width(), ftk_screen_height(), 0, 0);
        ftk_widget_show(mir, 1);
    }
    void TearDown() override { unsetenv("TSLIB_TSDEVICE"); }
    // Without the settle the board has not been painted yet, and in that state it ignores touches.
    FtkWidget *make(bool paint = true) {
        board = ftk_sigboard_create(mir, kLeft, kTop, kW, kH);
        EXPECT_NE(board, nullptr);
        ftk_widget_show(board, 1);
        if (paint) s.settle();
        return board;
    }
    void white(int mode, int width, FtkColor pen = 0xff0000ffu) {
        FtkSigBoardStat st{};
        st.look.bg_color = 0x00ffffffu;  // the alpha is forced to 255
        st.pen_color = pen;
        st.pen_width = width;
        st.pen_mode = mode;
        ASSERT_EQ(ftk_sigboard_set_stat(board, &st), RET_OK);
        s.settle();
    }
    Ret send(const Ev &v) {
        FtkEvent e{};
        e.type = v.type;
        // The event holds a union, so the type decides which member is filled: touch events carry
        // a slot and 16-bit coordinates, pointer events plain ones.
        if (v.type == FTK_EVT_MT_DOWN_MOVED || v.type == FTK_EVT_MT_LIFTED)
            e.u.mt = {v.slot, 0, (uint16_t)v.x, (uint16_t)v.y};
        else
            e.u.mouse = {v.x, v.y, 0};
        return ftk_wnd_manager_dispatch_event(&e);
    }
    // Leaves three entries in the data: the two points and an end marker. The lift's own
    // coordinates are not stored.
    void stroke(int x0, int y0, int x1, int y1) {
        send({47, 0, x0, y0});
        send({47, 0, x1, y1});
        send({46, 0, x1, y1});
    }
    std::vector<uint8_t> data() {
        const FtkSigPoint *p = ftk_sigboard_get_signdata(board);
        int n = ftk_sigboard_get_signcount(board);
        // Four bytes a point, x before y. An end marker has -1 in both, which gives FF FF FF FF.
        std::vector<uint8_t> out((size_t)n * 4);
        for (int i = 0; i < n; i++) {  // little-endian, as stored
            out[(size_t)i * 4] = (uint8_t)p[i].x, out[(size_t)i * 4 + 1] = (uint8_t)((uint16_t)p[i].x >> 8);
            out[(size_t)i * 4 + 2] = (uint8_t)p[i].y, out[(size_t)i * 4 + 3] = (uint8_t)((uint16_t)p[i].y >> 8);
        }
        return out;
    }
    // A pixel of the board bitmap at screen coordinates.
    FtkColor px(int x, int y) {
        // The bitmap has its origin at the board's corner: screen 55,69 is row 9, column 15, or
        // index 9 * 240 + 15 = 2175. Coordinates outside the board would index a wrong pixel or
        // run off the bitmap.
        FtkBitmap *b = ftk_sigboard_get_bmp(board);
        return ftk_bitmap_lock(b)[(y - kTop) * kW + (x - kLeft)];
    }
    std::vector<FtkColor> pixels() {
        FtkBitmap *b = ftk_sigboard_get_bmp(board);
        const FtkColor *p = ftk_bitmap_lock(b);
        // A copy, so that strokes drawn later don't change a picture taken for comparison.
        return std::vector<FtkColor>(p, p + kW * kH);
    }

    ftktest::Screen s{"touch480", 32};
    FtkWidget *mir = nullptr, *board = nullptr;
};

// Slot 0 draws three points and lifts, slot 1 leaves the board after one point, slot 3 starts
// while both are down and stores nothing, and slot 2 draws after slot 0's lift. The data below is
// grouped by stroke, not by arrival: slot 1's 100,100 comes before slot 0's 60,80 but is stored
// after slot 0's marker.
const std::vector<Ev> kScript = {
    {47, 0, 50, 70}, {47, 0, 60, 70},  {47, 1, 100, 100}, {47, 0, 60, 80},  {47, 1, 300, 100},
    {47, 3, 120, 120}, {46, 0, 60, 80}, {47, 2, 200, 150}, {47, 2, 210, 160}, {46, 2, 210, 160},
};
const std::vector<uint8_t> kData = {0x32, 0x00, 0x46, 0x00, 0x3C, 0x00, 0x46, 0x00, 0x3C, 0x00, 0x50, 0x00,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0x64, 0x00, 0x64, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xC8, 0x00, 0x96, 0x00, 0xD2, 0x00, 0xA0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(SigBoard, ThreeFingerScriptGivesTheExactData) {
    make();
    FtkWidget *win = s.win;
    // A click beside the board reaches this button only while the board does not grab.
    static int probe_hits;
    probe_hits = 0;
    FtkWidget *probe = ftk_button2_create(mir, 400, 250, 40, 40);
    ASSERT_NE(probe, nullptr);
    ftk_widget_show(probe, 1);
    ftk_button2_set_clicked_listener(probe, [](void *, void *) -> Ret { probe_hits++; return RET_OK; }, nullptr);
    // Clicks the button beside the board. If its count doesn't move, the board took the events, so
    // true means grabbed.
    auto grabbed = [&] {
        int before = probe_hits;
        send({FTK_EVT_MOUSE_DOWN, 0, 410, 260});
        send({FTK_EVT_MOUSE_UP, 0, 410, 260});
        return probe_hits == before;
    };
    EXPECT_FALSE(grabbed());
    // active and grabbing from the first point to slot 0's lift, and again for slot 2
    const bool active_after[] = {true, true, true, true, true, true, false, true, true, false};
    for (size_t i = 0; i < kScript.size(); i++) {
        EXPECT_EQ(send(kScript[i]), RET_OK);
        EXPECT_EQ(ftk_widget_is_active(board) != 0, active_after[i]) << "event " << i;
        EXPECT_EQ(grabbed(), active_after[i]) << "event " << i;
        // The board becomes active without taking the window's keyboard focus.
        EXPECT_EQ(ftk_window_get_focus(win), nullptr);
    }
    EXPECT_EQ(ftk_sigboard_get_signcount(board), 9);
    EXPECT_EQ(data(), kData);
    s.settle();
}

TEST_F(SigBoard, SameScriptThroughTheTouchDevice) {
    make();
    white(0, 4);
    FtkSource *tp = ftk_source_input_create("/dev/tp");
    ASSERT_NE(tp, nullptr);
    ftk_sources_manager_add(tp);
    // The node's server accepts the connection on its own thread: wait until records arrive.
    static int seen;
    seen = 0;
    ftk_window_set_event_listener(s.win, [](void *, void *) -> Ret { seen++; return RET_OK; }, nullptr);
    simtest::until(
        [&] {
            s.term.ctl("touch move 9 0 0");  // a slot the board ignores
            ftk_main_loop_iterate(0);
            return seen != 0;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5));
    // Removed once the connection stands, so that the script's events are not met by the counting
    // listener.
    ftk_window_set_event_listener(s.win, nullptr, nullptr);
    ASSERT_GT(seen, 0);
    // The device command tells "down" from "move", while the script uses 47 for both. The first 47
    // of a slot is sent as "down" and the later ones as "move" until its 46.
    std::vector<bool> down(4, false);
    for (const Ev &v : kScript) {
        const char *act = v.type == 46 ? "up" : down[(size_t)v.slot] ? "move" : "down";
        down[(size_t)v.slot] = v.type == 47;
        s.term.ctl(std::string("touch ") + act + " " + std::to_string(v.slot) + " " + std::to_string(v.x) + " " +
                   std::to_string(v.y));
        // Lets the main loop take in one record before the next is sent, so the board sees the
        // script in order.
        for (int i = 0; i < 3; i++) ftk_main_loop_iterate(0);
    }
    s.settle();
    EXPECT_EQ(data(), kData);
    std::string png = s.term.path("/sigboard.png");
    ASSERT_TRUE(ftktest::write_png(ftk_sigboard_get_bmp(board), png));
    s.expect_golden(png, kGolden + "sigboard_script.png");
    ftk_sources_manager_remove(tp);
}

TEST_F(SigBoard, SmoothPenPixelsFollowTheDotTable) {
    make();
    white(0, 4);
    stroke(50, 70, 60, 70);
    // Rows 68 to 71 for a stroke at y = 70: two above, the row itself and one below. The dots are
    // grey although white() sets a coloured pen. Columns 51 to 58 keep clear of the stroke's round
    // ends, and rows 67 and 72 must still be background.
    const uint8_t grey[] = {0x80, 0x00, 0x00, 0x80};
    for (int x = 51; x <= 58; x++) {
        for (int r = 0; r < 4; r++) {
            FtkColor c = px(x, 68 + r);
            EXPECT_EQ(c, 0xff000000u | grey[r] * 0x010101u) << x << "," << 68 + r;
        }
        EXPECT_EQ(px(x, 67), 0xffffffffu);
        EXPECT_EQ(px(x, 72), 0xffffffffu);
    }
    // what the screen shows is what the bitmap holds
    FtkBitmap *screen = nullptr;
    ftk_display_lock_screen(&screen);
    EXPECT_EQ(ftk_bitmap_lock(screen)[69 * ftk_screen_width() + 55], px(55, 69));
    ftk_display_unlock_screen();
}

TEST_F(SigBoard, SmoothStrokesWithoutAPenWidthReachTheBitmap) {
    make();
    white(0, 0);  // width 0: the brush still reaches 2 pixels past each point
    stroke(50, 70, 60, 70);
    stroke(100, 100, 100, 110);
    FtkBitmap *screen = nullptr;
    ftk_display_lock_screen(&screen);
    const FtkColor *sp = ftk_bitmap_lock(screen);
    // The outermost rows of the flat stroke, 70 - 2 and 70 + 1, and the outermost columns of the
    // upright one, 100 - 2 and 100 + 1. Each is looked up in the bitmap and on the screen, so a
    // repaint area worked out from the width alone would show up here.
    for (auto [x, y] : {std::pair{55, 68}, {55, 71}, {98, 105}, {101, 105}}) {
        EXPECT_NE(px(x, y), 0xffffffffu) << x << "," << y;
        EXPECT_EQ(px(x, y), sp[y * ftk_screen_width() + x]) << x << "," << y;
    }
    ftk_display_unlock_screen();
}

TEST_F(SigBoard, CrossingSmoothStrokesNeverLighten) {
    make();
    white(0, 4);
    stroke(60, 80, 200, 140);
    auto first = pixels();
    stroke(60, 140, 200, 80);
    stroke(130, 62, 131, 175);  // also one that runs off the board's bottom edge
    auto after = pixels();
    int darker = 0;
    for (size_t i = 0; i < first.size(); i++) {
        // The picture is grey, so the lowest byte stands for the brightness. Where strokes cross,
        // the softer edge of a later dot must not replace a darker pixel.
        EXPECT_LE(after[i] & 0xff, first[i] & 0xff) << i;
        darker += (after[i] & 0xff) < (first[i] & 0xff);
    }
    // Guards against an empty pass: if the later strokes drew nothing, the loop above would hold
    // as well.
    EXPECT_GT(darker, 100);
}

TEST_F(SigBoard, PensNearTheEdgesStayOnTheBoard) {
    // the smooth brush, the widest square pen, the canvas line
    for (auto [mode, width] : {std::array<int, 2>{0, 0}, {1, 10}, {1, 11}}) {
        SCOPED_TRACE("pen mode " + std::to_string(mode) + " width " + std::to_string(width));
        // The board ends at column 59 and row 39, so column 60 and row 40 are the first pixels a
        // brush could spill into.
        board = ftk_sigboard_create(mir, 0, 0, 60, 40);  // touching the canvas's corner
        ftk_widget_show(board, 1);
        FtkSigBoardStat st{};
        st.look.bg_color = 0xffffffffu;
        st.pen_color = 0xff0000ffu;
        st.pen_mode = mode;
        st.pen_width = width;
        ASSERT_EQ(ftk_sigboard_set_stat(board, &st), RET_OK);
        s.settle();
        FtkBitmap *screen = nullptr;
        ftk_display_lock_screen(&screen);
        // The four pixels just right of the board, copied before drawing. The first one is the
        // reference colour for the strips checked below.
        std::vector<FtkColor> outside(ftk_bitmap_lock(screen) + 60, ftk_bitmap_lock(screen) + 64);
        ftk_display_unlock_screen();
        // Along the top, right and bottom edges, then down column 1, where a brush reaching two
        // pixels back would cross the left edge.
        for (auto [a, b, c, d] : {std::array<int, 4>{0, 0, 59, 0}, {59, 0, 59, 39}, {0, 39, 59, 39}, {1, 1, 1, 38}}) {
            send({47, 0, a, b});
            send({47, 0, c, d});
            send({46, 0, c, d});
        }
        s.settle();
        ftk_display_lock_screen(&screen);
        const FtkColor *p = ftk_bitmap_lock(screen);
        int sw = ftk_screen_width();
        for (int y = 0; y < 44; y++)
            for (int x = 60; x < 64; x++) EXPECT_EQ(p[y * sw + x], outside[0]) << x << "," << y;
        for (int x = 0; x < 64; x++) EXPECT_EQ(p[40 * sw + x], outside[0]) << x;
        ftk_display_unlock_screen();
        // The next pen gets a new board in the same place, so this one has to be gone and the
        // screen repainted first.
        ftk_widget_destroy(board);
        board = nullptr;
        s.settle();
    }
}

TEST_F(SigBoard, SquarePenStampsExactlyItsColumnsAndRows) {
    make();
    white(1, 4, 0xff0000ffu);
    auto before = pixels();
    stroke(100, 100, 110, 100);
    auto after = pixels();
    for (int y = kTop; y < kTop + kH; y++)
        for (int x = kLeft; x < kLeft + kW; x++) {
            size_t i = (size_t)(y - kTop) * kW + (size_t)(x - kLeft);
            // A width of 4 reaches two pixels back and one forward. Rows are 98 to 101; columns 98
            // to 110 fit centres 100 to 109, since a stamp on the end point 110 would reach 111.
            bool pen = x >= 98 && x <= 110 && y >= 98 && y <= 101;
            EXPECT_EQ(after[i], pen ? 0xff0000ffu : before[i]) << x << "," << y;
        }
}

TEST_F(SigBoard, WidthElevenDrawsWithTheCanvasLine) {
    make();
    white(1, 11, 0xff00ff00u);
    stroke(100, 100, 110, 100);
    for (int x = 100; x <= 109; x++) EXPECT_EQ(px(x, 100), 0xff00ff00u) << x;
    // Although the width is 11, the line is one pixel thick: the rows above and below stay
    // background.
    EXPECT_EQ(px(105, 101), 0xffffffffu);
    EXPECT_EQ(px(105, 99), 0xffffffffu);
}

TEST_F(SigBoard, TouchesBeforeTheFirstPaintLeaveNothing) {
    make(false);
    stroke(50, 70, 100, 90);
    EXPECT_EQ(ftk_sigboard_get_signcount(board), 0);
    // The bitmap is still all zero, since the background is filled in by the first paint.
    for (FtkColor c : pixels()) ASSERT_EQ(c, 0u);
    EXPECT_FALSE(ftk_widget_is_active(board));
}

TEST_F(SigBoard, PointsPastTheLimitAreDrawnButNotStored) {
    make();
    white(0, 4);
    // Each round stores a point and a marker, so half the limit in rounds fills the storage
    // exactly. The positions stay on the board: x runs from 50 to 249 and y from 70 to 169.
    for (int i = 0; i < FTK_SIGBOARD_MAX_POINTS / 2; i++) {
        send({47, 0, 50 + i % 200, 70 + i / 200 % 100});
        send({46, 0, 0, 0});
    }
    EXPECT_EQ(ftk_sigboard_get_signcount(board), FTK_SIGBOARD_MAX_POINTS);
    const FtkSigPoint *d = ftk_sigboard_get_signdata(board);
    EXPECT_EQ(d[FTK_SIGBOARD_MAX_POINTS - 1].x, -1);
    FtkColor was = px(150, 170);
    stroke(140, 170, 160, 170);
    EXPECT_EQ(ftk_sigboard_get_signcount(board), FTK_SIGBOARD_MAX_POINTS);
    // The stroke is drawn although its points are no longer stored, so the pixel must be darker
    // than before.
    EXPECT_LT(px(150, 170) & 0xff, was & 0xff);
}

TEST_F(SigBoard, HidingEndsStrokesAndBlocksUntilTheNextPaint) {
    make();
    white(0, 4);
    send({47, 0, 50, 70});
    send({47, 0, 80, 90});
    send({47, 1, 150, 100});
    FtkEvent hide{};
    hide.type = FTK_EVT_HIDE;
    ftk_widget_event(board, &hide);
    EXPECT_EQ(ftk_sigboard_get_signcount(board), 3);  // no markers
    send({47, 0, 100, 100});
    send({46, 1, 150, 100});
    EXPECT_EQ(ftk_sigboard_get_signcount(board), 3);  // blocked
    auto bmp = pixels();
    // Another window covered the board: the paint restores it from its bitmap.
    FtkBitmap *screen = nullptr;
    ftk_canvas_lock_buffer(ftk_widget_canvas(board), &screen);
    FtkColor *sp = ftk_bitmap_lock(screen);
    // Writes straight to the canvas and not to the board's bitmap, which stands for damage done by
    // another window. Screen 60,75 is row 15, column 20 of the board, the index used in the check
    // below.
    sp[75 * ftk_screen_width() + 60] = 0xff123456u;
    ftk_canvas_unlock_buffer(ftk_widget_canvas(board));
    ftk_widget_invalidate(board);
    s.settle();
    ftk_display_lock_screen(&screen);
    EXPECT_EQ(ftk_bitmap_lock(screen)[75 * ftk_screen_width() + 60], bmp[15 * kW + 20]);
    ftk_display_unlock_screen();
    stroke(100, 150, 120, 150);
    EXPECT_EQ(ftk_sigboard_get_signcount(board), 6);
    // The new points go in behind slot 0's two old ones and ahead of slot 1's single point: 50,
    // 80, 100, 120, marker, 150. Two points and one marker bring the count from 3 to 6.
    EXPECT_EQ(ftk_sigboard_get_signdata(board)[2].x, 100);  // slot 0 again, after its cut stroke
    EXPECT_EQ(ftk_sigboard_get_signdata(board)[4].x, -1);
}

TEST_F(SigBoard, SinglePointBoardUsesThePointerAndMarksStrokesThatLeave) {
    // Must come before make(), because the variant is chosen when the board is created.
    setenv("TSLIB_TSDEVICE", "/dev/tp", 1);
    make();
    send({FTK_EVT_MOUSE_DOWN, 0, 50, 70});
    send({FTK_EVT_MOUSE_MOVE, 0, 60, 70});
    send({FTK_EVT_MOUSE_UP, 0, 60, 70});
    send({47, 1, 100, 100});  // touch events are not the single-point board's
    send({FTK_EVT_MOUSE_DOWN, 0, 100, 100});
    send({FTK_EVT_MOUSE_MOVE, 0, 300, 100});  // leaves: the stroke ends with a marker
    send({FTK_EVT_MOUSE_MOVE, 0, 200, 150});  // comes back: a new stroke
    send({FTK_EVT_MOUSE_UP, 0, 200, 150});
    unsetenv("TSLIB_TSDEVICE");  // the board keeps its variant
    EXPECT_EQ(ftk_sigboard_get_signdata_ts(board), ftk_sigboard_get_signdata(board));
    EXPECT_EQ(ftk_sigboard_get_bmp_ts(board), ftk_sigboard_get_bmp(board));
    // Two points and a marker, then one point and a marker for the stroke that left, and the same
    // again after the return: 3 + 2 + 2. The touch event adds nothing.
    EXPECT_EQ(ftk_sigboard_get_signcount(board), 7);
    EXPECT_EQ(data(), (std::vector<uint8_t>{0x32, 0, 0x46, 0, 0x3C, 0, 0x46, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x64, 0,
                                            0x64, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xC8, 0, 0x96, 0, 0xFF, 0xFF, 0xFF,
                                            0xFF}));
}

TEST_F(SigBoard, CallsWithoutABoard) {
    make();  // a multi-point board is no board for the single-point calls
    FtkSigBoardStat st{};
    EXPECT_EQ(ftk_sigboard_set_stat_ts(board, &st), RET_FAIL);
    EXPECT_EQ(ftk_sigboard_get_bmp_ts(board), nullptr);
    EXPECT_EQ(ftk_sigboard_get_signdata_ts(board), nullptr);
    EXPECT_EQ(ftk_sigboard_set_stat(nullptr, nullptr), RET_FAIL);
    // A widget of another kind is refused like a null one: the getters give null, or a count of 0.
    EXPECT_EQ(ftk_sigboard_get_bmp(mir), nullptr);
    EXPECT_EQ(ftk_sigboard_get_signdata(nullptr), nullptr);
    EXPECT_EQ(ftk_sigboard_get_signcount(nullptr), 0);
}

}  // namespace
