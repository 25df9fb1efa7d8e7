// Canvases, windows and drawing through the public calls: checks and trace lines, the canvas
// tree, capture, scrolling, showing and suspending; with the library opened in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "qel/ftk_mirror.h"
#include "qel_fixture.h"

namespace {

using qeltest::open_with;
const char *const kFont = ftktest::kFont;
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";
const std::string kData = std::string(QEL_TEST_DIR) + "/data/";

class Canvas : public qeltest::QelTerminal {
  protected:
    // The LCD's pixels as 0xAARRGGBB.
    std::vector<uint32_t> lcd(int *w = nullptr, int *h = nullptr) {
        EXPECT_EQ(QelWaitIdle(0), 0);
        std::string png = term.path("/lcd.png");
        term.ctl("screen shot " + png + " lcd");
        int pw = 0, ph = 0;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(ftktest::read_png(png, &pw, &ph, &rgba));
        std::vector<uint32_t> out((size_t)pw * ph);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = (uint32_t)rgba[4 * i + 3] << 24 | rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2];
        if (w) *w = pw;
        if (h) *h = ph;
        return out;
    }
    uint32_t at(int x, int y) {
        int w;
        auto px = lcd(&w);
        return px[(size_t)y * w + x];
    }
    // An image's pixels (0xAARRGGBB).
    static std::vector<uint32_t> pixels(QelImg *img) {
        auto *b = static_cast<FtkBitmap *>(img->bitmap);
        const FtkColor *p = ftk_bitmap_lock(b);
        return std::vector<uint32_t>(p, p + (size_t)img->width * img->height);
    }
    static void drop(QelImg *img) { QelImgFree(img); }
    FtkWidget *w(QelCanvas *c) { return static_cast<FtkWidget *>(c->widget); }
};

TEST_F(Canvas, ChecksComeInOrderWithTheirTraceLines) {
    QelCanvas fake{10, 10, nullptr, QEL_KIND_CANVAS, 0};
    EXPECT_EQ(QelCanvasDrawRect(&fake, 0, 0, 5, 5, 0xffffffffu, 0, 1), QEL_ERR_NOT_OPEN);
    expect_trace("__QelCanvasDrawRect", "-6");
    EXPECT_EQ(QelCreateCanvas(&fake, 0, 0, 5, 5), nullptr);
    expect_trace("__QelCreateCanvas", "-6");
    EXPECT_EQ(QelCaptureScreen(), nullptr);
    expect_trace("__QelCaptureScreen", "-6");
    QelDestroyWindow(&fake);
    QelShowWindow(&fake, 1, 0);
    QelCanvasScroll(&fake, 3);
    expect_no_trace();

    ASSERT_EQ(open_with({"FB=/dev/fb", "STATUSBAR=18", "INPUT=NULL"}), 0);
    QelCanvas *root = QelRootCanvas();
    QelFont *font = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    QelCanvas button{40, 20, root->widget, QEL_KIND_BUTTON, 0};
    QelCanvas board{40, 20, root->widget, QEL_KIND_SIGBOARD, 0};
    QelImg *none = nullptr;
    const struct {
        const char *label, *value;
        std::function<int()> call;
    } refused[] = {
        {"__QelCanvasDrawText", "2", [&] { return QelCanvasDrawTextEx(root, 0, 0, 20, font, 0, 0, "x", 2); }},
        {"__QelCanvasDrawText", "0", [&] { return QelCanvasDrawTextEx(root, 0, 0, 20, font, 0, 0, nullptr, 1); }},
        {"__QelCanvasDrawText", "0", [&] { return QelCanvasDrawText(root, 0, 0, 20, nullptr, 0, 0, "x"); }},
        {"__QelCanvasDrawText", "1", [&] { return QelCanvasDrawText(&button, 0, 0, 20, font, 0, 0, "x"); }},
        {"__QelCanvasDrawRect", "0", [&] { return QelCanvasDrawRect(nullptr, 0, 0, 5, 5, 0, 0, 1); }},
        {"__QelCanvasDrawRect", "1", [&] { return QelCanvasDrawRect(&button, 0, 0, 5, 5, 0, 0, 1); }},
        {"__QelClearArea", "3", [&] { return QelClearArea(&board, 0, 0, 5, 5); }},
        {"__QelCanvasDrawImg", "0", [&] { return QelCanvasDrawImg(root, 0, 0, 5, 5, 0, none); }},
        {"__QelCreateCanvas", "1", [&] { return QelCreateCanvas(&button, 0, 0, 5, 5) ? 0 : QEL_ERR_ARG; }},
        {"__QelCreateCanvasEx", "0", [&] { return QelCreateCanvasEx(nullptr, 0, 0, 5, 5, 50) ? 0 : QEL_ERR_ARG; }},
        {"__QelCaptureCanvas", "0", [&] { return QelCaptureCanvas(root, 0, 0, 0, 5) ? 0 : QEL_ERR_ARG; }},
        {"__QelCaptureCanvas", "0", [&] { return QelCaptureCanvas(root, 0, 0, 5, 0) ? 0 : QEL_ERR_ARG; }},
        {"__QelCanvasSetBackground", "1", [&] { QelCanvasSetBackground(&button, 0, nullptr, 0); return QEL_ERR_ARG; }},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(r.call(), QEL_ERR_ARG) << r.label << " " << r.value;
        expect_trace(r.label, r.value);
    }

    // the silent calls do nothing on a bad handle; the root and the status bar stay
    QelDestroyWindow(root);
    QelDestroyWindow(QelStatusbarCanvas());
    QelDestroyWindow(nullptr);
    QelShowWindow(nullptr, 0, 0);
    QelCanvasScroll(&button, 5);
    expect_no_trace();
    EXPECT_EQ(QelCanvasDrawRect(root, 0, 0, 5, 5, 0xff00ff00u, 0, 1), 0);
    EXPECT_EQ(QelCanvasDrawRect(QelStatusbarCanvas(), 0, 0, 5, 5, 0xff00ff00u, 0, 1), 0);
    EXPECT_EQ(at(0, 18), 0xff00ff00u);
    EXPECT_EQ(at(0, 0), 0xff00ff00u);

    // suspended: -2 (null), nothing queued, nothing shows after the resume
    auto before = lcd();
    ASSERT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelCanvasDrawRect(root, 0, 0, 100, 100, 0xffff0000u, 0, 1), QEL_ERR_SUSPENDED);
    expect_trace("__QelCanvasDrawRect", "-2");
    EXPECT_EQ(QelCanvasDrawText(root, 0, 0, 20, font, 0, 0xffff0000u, "late"), QEL_ERR_SUSPENDED);
    expect_trace("__QelCanvasDrawText", "-2");
    EXPECT_EQ(QelCreateCanvas(root, 0, 0, 10, 10), nullptr);
    expect_trace("__QelCreateCanvas", "-2");
    EXPECT_EQ(QelCaptureScreen(), nullptr);
    expect_trace("__QelCaptureScreen", "-2");
    QelShowWindow(root, 0, 0);
    QelDestroyWindow(&fake);  // the handle stays the caller's
    ASSERT_EQ(QelResume(), 0);
    EXPECT_EQ(lcd(), before);
    QelDestroyFont(font);
    expect_no_trace();
}

TEST_F(Canvas, TreeCaptureScrollShowAndDestroy) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    QelCanvas *root = QelRootCanvas();
    QelCanvasSetBackground(root, 0, nullptr, 0xff202020u);

    // width 0: the handle records it, the widget is one pixel wide; negative x and y count as 0
    QelCanvas *thin = QelCreateCanvas(root, -4, -4, 0, 10);
    ASSERT_NE(thin, nullptr);
    EXPECT_EQ(thin->width, 0);
    EXPECT_EQ(thin->height, 10);
    EXPECT_EQ(thin->kind, QEL_KIND_CANVAS);
    int geo[4];
    on_gui([&] {
        geo[0] = ftk_widget_width(w(thin)), geo[1] = ftk_widget_height(w(thin));
        geo[2] = ftk_widget_left_abs(w(thin)), geo[3] = ftk_widget_top_abs(w(thin));
    });
    EXPECT_EQ(geo[0], 1);
    EXPECT_EQ(geo[1], 10);
    EXPECT_EQ(geo[2], 0);
    EXPECT_EQ(geo[3], 0);
    QelDestroyWindow(thin);

    // a child: its pixels, a capture cut to its size and independent of later drawing
    QelCanvas *c = QelCreateCanvas(root, 100, 50, 40, 30);
    ASSERT_NE(c, nullptr);
    QelCanvasSetBackground(c, 0, nullptr, 0xffff0000u);
    EXPECT_EQ(QelCanvasDrawRect(c, 10, 10, 5, 5, 0xff0000ffu, 0, 1), 0);
    EXPECT_EQ(at(100, 50), 0xffff0000u);
    EXPECT_EQ(at(110, 60), 0xff0000ffu);
    EXPECT_EQ(at(99, 50), 0xff202020u);
    QelImg *cap = QelCaptureCanvas(c, -3, 0, 500, 31);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->width, 40);
    EXPECT_EQ(cap->height, 30);
    auto captured = pixels(cap);
    EXPECT_EQ(captured[0], 0xffff0000u);
    EXPECT_EQ(captured[10 * 40 + 10], 0xff0000ffu);
    EXPECT_EQ(QelCanvasDrawRect(c, 0, 0, 40, 30, 0xff00ff00u, 0, 1), 0);
    EXPECT_EQ(at(100, 50), 0xff00ff00u);
    EXPECT_EQ(pixels(cap), captured);
    drop(cap);
    QelImg *corner = QelCaptureCanvas(c, 30, 20, -5, 2);  // negative width: one column
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->width, 1);
    EXPECT_EQ(corner->height, 2);
    drop(corner);

    // hidden, shown again; destroyed: the parent shows through
    QelShowWindow(c, 0, 0);
    EXPECT_EQ(at(100, 50), 0xff202020u);
    EXPECT_EQ(QelCanvasDrawRect(c, 0, 0, 40, 30, 0xffffff00u, 0, 1), 0);  // drawn while hidden
    EXPECT_EQ(at(100, 50), 0xff202020u);
    QelShowWindow(c, 1, 0);
    EXPECT_EQ(at(100, 50), 0xffffff00u);
    QelDestroyWindow(c);
    EXPECT_EQ(at(100, 50), 0xff202020u);

    // a view of 60 rows over 300: bands of 60 rows; scrolling stops at the last full view
    QelCanvas *list = QelCreateCanvasEx(root, 0, 100, 50, 60, 300);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height, 60);
    const uint32_t band[5] = {0xff100000u, 0xff200000u, 0xff300000u, 0xff400000u, 0xff500000u};
    for (int i = 0; i < 5; i++) EXPECT_EQ(QelCanvasDrawRect(list, 0, 60 * i, 50, 60, band[i], 0, 1), 0);
    EXPECT_EQ(at(0, 100), band[0]);
    const struct {
        int offset;
        uint32_t top, bottom;
    } scrolls[] = {{60, band[1], band[1]}, {90, band[1], band[2]}, {-1, band[4], band[4]},
                   {1000, band[4], band[4]}, {240, band[4], band[4]}, {0, band[0], band[0]}};
    for (const auto &s : scrolls) {
        QelCanvasScroll(list, s.offset);
        EXPECT_EQ(at(0, 100), s.top) << s.offset;
        EXPECT_EQ(at(0, 159), s.bottom) << s.offset;
        EXPECT_EQ(at(0, 160), 0xff202020u) << s.offset;
    }
    QelDestroyWindow(list);
    expect_no_trace();
}

// Mode 1 lets a widget paint itself into its parent's backing canvas, mode 2 also shows it.
TEST_F(Canvas, ShowModes) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
    static std::vector<int> painted;
    painted.clear();
    FtkWidget *child = nullptr, *root = w(QelRootCanvas());
    on_gui([&] {
        child = ftk_widget_alloc();
        child->paint_to_mirror = [](FtkWidget *, int show) -> Ret { painted.push_back(show); return RET_OK; };
        ftk_widget_init(child, FTK_WIDGET_BUTTON, 0, 10, 10, 20, 20, 0);
        ftk_widget_append_child(root, child);
    });
    QelCanvas *h = static_cast<QelCanvas *>(calloc(1, sizeof(QelCanvas)));
    *h = QelCanvas{20, 20, child, QEL_KIND_BUTTON, 0};
    const struct {
        int show, mode;
        std::vector<int> painted;
        int visible;
    } rows[] = {{1, 1, {1}, 0}, {1, 2, {1, 1}, 1}, {0, 0, {1, 1}, 0}, {1, 0, {1, 1}, 1},
                {0, 2, {1, 1, 0}, 0}, {1, 7, {1, 1, 0}, 0}};
    for (const auto &r : rows) {
        QelShowWindow(h, r.show, r.mode);
        int visible = -1;
        on_gui([&] { visible = ftk_widget_is_visible(child); });
        EXPECT_EQ(painted, r.painted) << r.show << " " << r.mode;
        EXPECT_EQ(visible, r.visible) << r.show << " " << r.mode;
    }
    QelDestroyWindow(h);  // any kind of handle
    expect_no_trace();
}

// The root reaches below the display by the status bar's height: the capture keeps that size,
// holds the display's rows and leaves the rest 0.
TEST_F(Canvas, CaptureScreenCopiesOnlyWhatTheDisplayHas) {
    for (int bar : {18, 0}) {
        ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL", "STATUSBAR=" + std::to_string(bar)}), 0);
        QelCanvasSetBackground(QelRootCanvas(), 0, nullptr, 0xff336699u);
        if (bar) QelCanvasSetBackground(QelStatusbarCanvas(), 0, nullptr, 0xff996633u);
        EXPECT_EQ(QelCanvasDrawRect(QelRootCanvas(), 300, 200, 20, 40, 0xffffffffu, 0, 1), 0);
        int lw, lh;
        auto shown = lcd(&lw, &lh);
        ASSERT_EQ(lw, 320);
        ASSERT_EQ(lh, 240);
        QelImg *img = QelCaptureScreen();
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->width, 320);
        EXPECT_EQ(img->height, 240 + bar);
        auto px = pixels(img);
        size_t differ = 0, nonzero = 0;
        for (int y = 0; y < img->height; y++)
            for (int x = 0; x < 320; x++) {
                uint32_t got = px[(size_t)y * 320 + x];
                if (y >= 240) nonzero += got != 0;
                else differ += (got | 0xff000000u) != shown[(size_t)y * 320 + x];
            }
        EXPECT_EQ(differ, 0u) << bar;
        EXPECT_EQ(nonzero, 0u) << bar;
        drop(img);
        QelClose();
    }
    expect_no_trace();
}

// Text whose glyphs ink left of its position (the left side bearing of "T" and "j" at size 20):
// after the text alone is drawn on a screen already shown, the LCD holds what the canvas holds,
// the column left of the pen included.
TEST_F(Canvas, TextInkLeftOfThePenReachesTheScreen) {
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL", "STATUSBAR=0"}), 0);
    QelFont *font = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    QelCanvas *panel = QelCreateCanvas(QelRootCanvas(), 0, 0, 320, 240);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(QelCanvasDrawRect(panel, 0, 0, 320, 240, 0xff151042u, 0, 1), 0);
    lcd();  // the band is on the screen before the text comes
    for (int x : {70, 150}) EXPECT_EQ(QelCanvasDrawText(panel, x, 100, 20, font, 0, 0xffc1daffu, "Tj"), 0);
    int w = 0;
    auto shown = lcd(&w);
    QelImg *img = QelCaptureCanvas(panel, 0, 0, 320, 240);
    ASSERT_NE(img, nullptr);
    auto px = pixels(img);
    size_t differ = 0, left_ink = 0;
    for (int y = 90; y < 140; y++)
        for (int x = 60; x < 200; x++) {
            uint32_t want = px[(size_t)y * img->width + x] | 0xff000000u;
            differ += want != shown[(size_t)y * w + x];
            left_ink += (x == 69 || x == 149) && want != 0xff151042u;
        }
    EXPECT_GT(left_ink, 0u) << "the glyphs reach left of the pen";
    EXPECT_EQ(differ, 0u);
    drop(img);
    QelDestroyWindow(panel);
    QelDestroyFont(font);
    QelClose();
}

// ---- one scene through the public calls, on the keypad model at 32 and 16 bits a pixel ----

// A 1-bit BMP (bottom-up rows, black and white palette) of a w x h pattern.
std::vector<uint8_t> mono_bmp(int w, int h, const std::function<bool(int, int)> &white) {
    const uint32_t stride = (uint32_t)(w + 31) / 32 * 4, size = 62 + stride * (uint32_t)h;
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) { b.push_back((uint8_t)v), b.push_back((uint8_t)(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    b.push_back('B'), b.push_back('M');
    u32(size), u32(0), u32(62);
    u32(40), u32((uint32_t)w), u32((uint32_t)h), u16(1), u16(1), u32(0), u32(stride * (uint32_t)h);
    u32(2835), u32(2835), u32(2), u32(0);
    u32(0), u32(0x00ffffff);
    for (int y = h - 1; y >= 0; y--) {
        std::vector<uint8_t> row(stride);
        for (int x = 0; x < w; x++)
            if (white(x, y)) row[(size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// The golden PNG (FTK_UPDATE_GOLDENS=1 writes it).
void expect_golden_png(const std::string &png, const std::string &golden) {
    const char *update = getenv("FTK_UPDATE_GOLDENS");
    if (update && *update == '1')
        std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing);
    else
        qeltest::expect_same_png(png, golden);
}

// The scene drawn at bpp bits a pixel; batched: all of it in a batch (QelBatchBegin), the list's
// rows in a batch of their own inside it, which draws the same lines in the same order and the
// same screen as the calls one by one.
struct SceneRun {
    int bpp;
    bool batched;
};

class Scene : public Canvas, public ::testing::WithParamInterface<SceneRun> {};

TEST_P(Scene, GoldenScreenDrawLogAndCapture) {
    const int bpp = GetParam().bpp;
    const bool batched = GetParam().batched;
    const std::string id = "scene_keypad320_" + std::to_string(bpp);
    term.ctl("screen model keypad320 " + std::to_string(bpp));
    term.ctl("time freeze");
    std::filesystem::copy_file(kData + "scene_icon.png", term.path("/data/scene_icon.png"));
    ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL", "STATUSBAR=18"}), 0);
    QelCanvas *root = QelRootCanvas(), *bar = QelStatusbarCanvas();
    QelFont *font = QelCreateFont(kFont, 0, 0);
    ASSERT_NE(font, nullptr);
    std::vector<uint8_t> tile_px;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool on = (x + y) % 8 < 4;
            tile_px.insert(tile_px.end(), {uint8_t(on ? 0x50 : 0x30), uint8_t(on ? 0x70 : 0x48), 0x90, 0xff});
        }
    QelImg *tile = QelRgbaToImg(tile_px.data(), (int)tile_px.size(), 8, 8);
    QelImg *icon = QelImgLoadFromFile("/data/scene_icon.png");
    std::vector<uint8_t> bmp = mono_bmp(32, 16, [](int x, int y) {
        return x == 0 || y == 0 || x == 31 || y == 15 || (x / 4 + y / 4) % 2 == 0;
    });
    QelImg *mono = QelImgLoadFromMem(bmp.data(), (int)bmp.size(), QEL_IMG_BMP);
    ASSERT_TRUE(tile && icon && mono);
    EXPECT_EQ(mono->width, 32);

    std::string log = term.path("/scene.log");
    on_gui([&] { ftk_drawlog_open(log.c_str()); });
    if (batched) QelBatchBegin();
    QelCanvasSetBackground(root, 0, nullptr, 0xff1e2a44u);
    QelCanvasSetBackground(bar, 0, nullptr, 0xff505050u);
    EXPECT_EQ(QelCanvasDrawText(bar, 4, 1, 16, font, 0, 0xffffffffu, "12:00"), 0);

    // a canvas with a tiled background; rectangles; a cleared part shows the tiles again
    QelCanvas *panel = QelCreateCanvas(root, 10, 10, 140, 90);
    ASSERT_NE(panel, nullptr);
    QelCanvasSetBackground(panel, 1, tile, 0xff000000u);
    EXPECT_EQ(QelCanvasDrawRect(panel, 10, 10, 60, 30, 0xffd03030u, 0, 1), 0);
    EXPECT_EQ(QelCanvasDrawRect(panel, 80, 10, 50, 30, 0xffffffffu, 0, 0), 0);
    EXPECT_EQ(QelCanvasDrawRect(panel, 10, 50, 120, 30, 0xff30b050u, 1, 1), 0);
    EXPECT_EQ(QelClearArea(panel, 20, 15, 30, 15), 0);

    // Latin text; the Persian amount line in display order, right-aligned
    EXPECT_EQ(QelCanvasDrawText(root, 10, 104, 16, font, 0, 0xffffffffu, "Terminal 320"), 0);
    char *amount = QelBidiStrdup("مبلغ: 12,000 ریال");
    ASSERT_NE(amount, nullptr);
    int width = QelTextWidth(font, 18, amount);
    ASSERT_GT(width, 0);
    EXPECT_EQ(QelCanvasDrawText(root, 310 - width, 124, 18, font, 0, 0xffffe080u, amount), 0);

    // a wrapped paragraph: at most 3 lines on a 100x50 canvas at size 20
    QelCanvas *para = QelCreateCanvas(root, 170, 10, 100, 50);
    ASSERT_NE(para, nullptr);
    QelCanvasSetBackground(para, 0, nullptr, 0xff303030u);
    EXPECT_EQ(QelCanvasDrawTextEx(para, 0, 0, 20, font, 0, 0xffc0e0ffu,
                                  "Insert or swipe the card and wait for the receipt please", 1), 0);

    // a PNG centred, a 1-bit BMP from memory
    EXPECT_EQ(QelCanvasDrawImg(root, 170, 70, 60, 40, 2, icon), 0);
    EXPECT_EQ(QelCanvasDrawImg(root, 250, 80, 32, 16, 0, mono), 0);

    // a 60-row view over 300 rows, scrolled to the end; a hidden canvas
    QelCanvas *list = QelCreateCanvasEx(root, 10, 150, 140, 60, 300);
    ASSERT_NE(list, nullptr);
    if (batched) QelBatchBegin();
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(QelCanvasDrawRect(list, 0, 60 * i, 140, 60, 0xff000000u | (uint32_t)(0x20 + 0x30 * i) << 8, 0, 1), 0);
        std::string row = "row " + std::to_string(i);  // gone before the batch is drawn
        EXPECT_EQ(QelCanvasDrawText(list, 8, 60 * i + 20, 20, font, 1, 0xffffffffu, row.c_str()), 0);
    }
    if (batched) QelBatchEnd();
    QelCanvasScroll(list, -1);
    QelCanvas *hidden = QelCreateCanvas(root, 170, 150, 60, 40);
    ASSERT_NE(hidden, nullptr);
    QelShowWindow(hidden, 0, 0);
    EXPECT_EQ(QelCanvasDrawRect(hidden, 0, 0, 60, 40, 0xffff00ffu, 0, 1), 0);
    if (batched) QelBatchEnd();

    ASSERT_EQ(QelWaitIdle(0), 0);
    on_gui([] { ftk_drawlog_close(); });
    std::string shot = term.path("/" + id + ".png");
    term.ctl("screen shot " + shot + " lcd");
    expect_golden_png(shot, kGolden + id + ".png");
    // The drawing into the canvases, in call order. When the toolkit repaints the screen between
    // two calls depends on thread timing, so the lines of its repaints (the screen canvas and the
    // display updates) stay out of the comparison.
    std::ifstream in(log);
    std::string drawn, line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string ms, op, canvas;
        words >> ms >> op >> canvas;
        if (op != "update" && canvas != "screen") drawn += line + "\n";
    }
    std::string ops = term.path("/scene_ops.log");
    std::ofstream(ops) << drawn;
    ftktest::expect_golden_text(ops, kGolden + id + ".log");

    // the string drawing got the Persian line in display order
    const std::string display = "\uFEDD\uFE8E\uFBFE\uFEAD 12,000 :\uFECE\uFEE0\uFE92\uFEE3";
    EXPECT_NE(drawn.find("\"" + display + "\""), std::string::npos) << drawn;
    free(amount);

    // the screen capture saved as PNG equals the snapshot (through the framebuffer's 16-bit
    // format on that model); the rows below the display are 0
    QelImg *cap = QelCaptureScreen();
    ASSERT_NE(cap, nullptr);
    ASSERT_EQ(cap->height, 240 + 18);
    ASSERT_EQ(QelImgSaveToFile(cap, "/data/capture.png"), 0);
    int sw, sh, cw, ch;
    std::vector<uint8_t> s, c;
    ASSERT_TRUE(ftktest::read_png(shot, &sw, &sh, &s));
    ASSERT_TRUE(ftktest::read_png(term.path("/data/capture.png"), &cw, &ch, &c));
    ASSERT_EQ(cw, sw);
    ASSERT_EQ(ch, sh + 18);
    auto as_fb = [bpp](uint8_t v, int bits) {
        if (bpp == 32) return v;
        v = (uint8_t)(v >> (8 - bits));
        return (uint8_t)(v << (8 - bits) | v >> (2 * bits - 8));
    };
    size_t differ = 0, below = 0;
    for (size_t i = 0; i < c.size(); i += 4) {
        if (i >= s.size()) {
            below += c[i] || c[i + 1] || c[i + 2];
            continue;
        }
        uint8_t r = as_fb(c[i], 5), g = as_fb(c[i + 1], 6), b = as_fb(c[i + 2], 5);
        if (r != s[i] || g != s[i + 1] || b != s[i + 2] || c[i + 3] != s[i + 3]) {
            if (!differ++) ADD_FAILURE() << "first difference at " << i / 4 % cw << "," << i / 4 / cw;
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(below, 0u);
    QelImgFree(cap);

    for (QelCanvas *c : {panel, para, list, hidden}) QelDestroyWindow(c);
    for (QelImg *img : {tile, icon, mono}) QelImgFree(img);
    QelDestroyFont(font);
    expect_no_trace();
}

INSTANTIATE_TEST_SUITE_P(Bpp, Scene, ::testing::Values(SceneRun{32, false}, SceneRun{16, false}, SceneRun{32, true}),
                         [](const ::testing::TestParamInfo<SceneRun> &i) {
                             return "bpp" + std::to_string(i.param.bpp) + (i.param.batched ? "Batched" : "");
                         });

}  // namespace
