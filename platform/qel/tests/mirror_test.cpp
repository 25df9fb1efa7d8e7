// Mirror canvas scenes on every screen model, compared with golden PNG snapshots and golden draw
// logs; and the mirror's edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ftk/testkit.h"
#include "qel/ftk_mirror.h"

namespace {

const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";

// A generated 40x24 image: a colour gradient with a diagonal line.
FtkBitmap *make_image() {
    FtkBitmap *b = ftk_bitmap_create(40, 24, 0xff000000u);
    FtkColor *px = ftk_bitmap_lock(b);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 40; x++)
            px[y * 40 + x] = 0xff000000u | (uint32_t)(x * 6) << 16 | (uint32_t)(y * 10) << 8 |
                             (x == y ? 0xffu : 0x40u);
    return b;
}

struct Model {
    const char *name;
    int bpp;
};

class MirrorScenes : public ::testing::TestWithParam<Model> {};

std::string id(const Model &m) { return std::string(m.name) + "_" + std::to_string(m.bpp); }

TEST_P(MirrorScenes, GoldenScreensAndLogs) {
    const Model m = GetParam();
    ftktest::Screen s(m.name, m.bpp);
    std::string log = s.term.path("/draw.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    int W = ftk_screen_width(), H = ftk_screen_height();
    FtkWidget *mir = ftk_mirror_create(s.win, 0, 0, W, H, W, 2 * H);
    ASSERT_NE(mir, nullptr);
    ftk_widget_show(mir, 1);
    FtkBitmap *img = make_image();
    FtkBitmap *small = ftk_bitmap_create(16, 12, 0xff20c040u);

    auto shot = [&](const std::string &scene) {
        s.settle();
        std::string png = s.shot(id(m) + "_" + scene + ".png");
        s.expect_golden(png, kGolden + id(m) + "_" + scene + ".png");
        return png;
    };

    // background image style 0, then style 1 with a rounded filled rectangle and a bitmap
    ASSERT_EQ(ftk_mirror_set_bg(mir, FTK_BG_NORMAL, img, 0xff303060u), 0);
    shot("bg0");
    ASSERT_EQ(ftk_mirror_set_bg(mir, FTK_BG_TILE, img, 0xff303060u), 0);
    ftk_mirror_draw_rect(mir, 30, 30, 100, 60, 0xffe0e0e0u, 1, 1);
    ftk_mirror_draw_bitmap(mir, 50, 100, 16, 12, FTK_BG_NORMAL, small);
    std::string png = shot("bg1");
    {
        std::string out = "w h depth";
        std::ostringstream cmd;
        cmd << "identify -format '%w %h %z' " << png;
        FILE *p = popen(cmd.str().c_str(), "r");
        char buf[64] = {0};
        ASSERT_NE(p, nullptr);
        ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
        pclose(p);
        EXPECT_EQ(std::string(buf), std::to_string(W) + " " + std::to_string(H) + " 8");
    }

    // clearing over the image brings it back; without an image it fills with the colour
    ftk_mirror_clear(mir, 30, 30, 60, 40);
    shot("clear_image");
    ftk_mirror_set_bg(mir, 0, nullptr, 0xff804020u);
    ftk_mirror_draw_rect(mir, 10, 10, 80, 50, 0xff00ff00u, 0, 1);
    ftk_mirror_clear(mir, 20, 20, 30, 20);
    shot("clear_color");

    // a backing twice the view's height: -1 shows the last view
    ftk_mirror_draw_rect(mir, 0, H, W, H, 0xff0000c0u, 0, 1);
    ftk_mirror_textout(mir, s.font, 24, 0, 0xffffffffu, 10, H + 10, "LAST", -1, 0);
    ftk_mirror_move(mir, 0, -1);
    shot("scrolled");
    ftk_mirror_move(mir, 0, 0);

    // text at size 24: baseline at y + 20 ('H' ends on the row above it)
    ftk_mirror_set_bg(mir, 0, nullptr, 0xff000000u);
    ftk_mirror_textout(mir, s.font, 24, 0, 0xffffffffu, 10, 10, "H", -1, 0);
    ftk_mirror_textout(mir, s.font, 20, 0, 0xffffff00u, 10, 60, "Salam \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 123", -1, 0);
    ftk_mirror_textout(mir, s.font, 16, FTK_FONT_STYLE_BOLD, 0xff00ffffu, 10, 90,
                       "wrapped words across the narrow line of this screen", -1, 1);
    shot("text");
    {
        FtkCanvas *c = ftk_mirror_canvas(mir);
        int bottom = -1;
        for (int y = 0; y < 60; y++)
            for (int x = 10; x < 40; x++) {
                FtkColor px;
                ASSERT_EQ(ftk_canvas_get_pixels(c, x, y, &px), RET_OK);
                if ((px & 0xffffff) > 0x808080) bottom = y;
            }
        EXPECT_EQ(bottom, 10 + 20 - 1);
    }

    // drawing while the window is hidden changes no framebuffer byte until it shows
    std::vector<uint8_t> before = s.fb();
    ftk_widget_show(s.win, 0);
    s.settle();
    before = s.fb();
    ftk_mirror_draw_rect(mir, 0, 0, W / 2, H / 2, 0xffff00ffu, 0, 1);
    ftk_mirror_textout(mir, s.font, 24, 0, 0xffffffffu, 10, 10, "hidden", -1, 0);
    s.settle();
    EXPECT_TRUE(s.fb() == before);
    ftk_widget_show(s.win, 1);
    s.settle();
    EXPECT_FALSE(s.fb() == before);
    shot("shown");

    ftk_drawlog_close();
    ftktest::expect_golden_text(log, kGolden + id(m) + ".log");
    ftk_bitmap_unref(img);
    ftk_bitmap_unref(small);
}

INSTANTIATE_TEST_SUITE_P(Models, MirrorScenes,
                         ::testing::Values(Model{"keypad320", 32}, Model{"touch240", 32},
                                           Model{"touch480", 32}, Model{"keypad320", 16}),
                         [](const auto &info) { return id(info.param); });

TEST(Mirror, CaptureWrapAndSizeEdges) {
    ftktest::Screen s("keypad320", 32);
    FtkWidget *mir = ftk_mirror_create(s.win, 0, 0, 120, 50, 120, 50);
    ASSERT_NE(mir, nullptr);
    ftk_widget_show(mir, 1);
    ftk_mirror_draw_rect(mir, 0, 0, 120, 50, 0xff112233u, 0, 1);

    // a capture is independent of later drawing; parts beyond the backing are transparent
    FtkBitmap *cap = ftk_mirror_capture(mir, 100, 40, 40, 20);
    ASSERT_NE(cap, nullptr);
    ftk_mirror_draw_rect(mir, 0, 0, 120, 50, 0xffffffffu, 0, 1);
    const FtkColor *px = ftk_bitmap_lock(cap);
    EXPECT_EQ(px[0], 0xff112233u);
    EXPECT_EQ(px[19], 0xff112233u);
    EXPECT_EQ(px[20], 0u);          // x 120: outside
    EXPECT_EQ(px[10 * 40], 0u);     // y 50: outside
    ftk_bitmap_unref(cap);
    EXPECT_EQ(ftk_mirror_capture(mir, 0, 0, 0, 10), nullptr);
    cap = ftk_mirror_capture(mir, -1000000, -1000000, 4, 4);  // all outside: transparent
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(ftk_bitmap_lock(cap)[0], 0u);
    ftk_bitmap_unref(cap);

    // wrapped text at size 20 from y 0 on a 50-pixel backing: at most 3 lines
    std::string log = s.term.path("/wrap.log");
    ftk_drawlog_open(log.c_str());
    ftk_mirror_textout(mir, s.font, 20, 0, 0xff000000u, 0, 0,
                       "one two three four five six seven eight nine ten eleven twelve", -1, 1);
    // size 0 counts as 1; a wrap width of 0 or less draws nothing
    EXPECT_EQ(ftk_mirror_textout(mir, s.font, 0, 0, 0xff000000u, 0, 0, "tiny text", -1, 1), 0);
    EXPECT_EQ(ftk_mirror_textout(mir, s.font, -5, 0, 0xff000000u, 0, 0, "tiny", -1, 0), 0);
    EXPECT_EQ(ftk_mirror_textout(mir, s.font, 20, 0, 0xff000000u, 120, 0, "none", -1, 1), 0);
    EXPECT_EQ(ftk_mirror_textout(mir, s.font, 20, 0, 0xff000000u, 500, 0, "none", -1, 1), 0);
    // invalid UTF-8 and a length that stops inside the text
    EXPECT_EQ(ftk_mirror_textout(mir, s.font, 12, 0, 0xff000000u, 0, 0, "\xff\xc3(ab", 3, 0), 0);
    ftk_drawlog_close();
    std::ifstream in(log);
    std::string line;
    int wrapped = 0, tiny = 0, none = 0, bad = 0;
    while (std::getline(in, line)) {
        if (line.find("/20/0 \"") != std::string::npos) wrapped++;
        if (line.find("/1/0 \"tiny") != std::string::npos) tiny++;
        if (line.find("\"none\"") != std::string::npos) none++;
        if (line.find("/12/0 \"\xff\xc3(\"") != std::string::npos) bad++;
    }
    EXPECT_EQ(wrapped, 3);
    EXPECT_GE(tiny, 2);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(bad, 1);

    // calls without a widget or record report the toolkit assertion and answer 1
    static std::vector<std::string> errors;
    errors.clear();
    ftk_set_log_sink([](const char *l) { errors.push_back(l); });
    EXPECT_EQ(ftk_mirror_move(nullptr, 0, 0), 1);
    FtkWidget *bare = ftk_widget_alloc();
    EXPECT_EQ(ftk_mirror_clear(bare, 0, 0, 1, 1), 1);
    EXPECT_EQ(ftk_mirror_capture(bare, 0, 0, 1, 1), nullptr);
    ftk_widget_destroy(bare);
    ftk_set_log_sink(nullptr);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find(":"), std::string::npos);
    EXPECT_NE(errors[0].find(" thiz != NULL failed.\n"), std::string::npos);
    EXPECT_NE(errors[1].find(" priv != NULL failed.\n"), std::string::npos);
}

}  // namespace
