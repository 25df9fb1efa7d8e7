// The text printers, through the toolkit's draw log: bands, positions, sizes and colours.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqwindow.h"
#include "simtest/models.h"

namespace {

struct Op {
    std::string kind;  // "rect" or "text"
    int x = 0, y = 0, w = 0, h = 0, size = 0;
    uint32_t colour = 0;
    std::string text;
};

class Printers : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        log_close_all();
        prdType = 1;
        Display_Size_Types = DisplaySizeTypes{};
    }
    void TearDown() override {
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        open_display(model);
        log_ = term.path("/printers.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    // The rectangles and texts drawn since the last call.
    std::vector<Op> ops() {
        QelWaitIdle(0);
        std::ifstream in(log_);
        std::string line;
        std::vector<Op> out;
        static const std::regex rect(R"(^\d+ rect \S+ (-?\d+),(-?\d+),(\d+),(\d+) fg=([0-9a-f]+) round=0 fill=1)");
        static const std::regex txt(R"(^\d+ text \S+ (-?\d+),(-?\d+) fg=([0-9a-f]+) \S+/(\d+)/\d+ "(.*)\"$)");
        std::smatch m;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < seen_) continue;
            if (std::regex_search(line, m, rect))
                out.push_back({"rect", std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), 0,
                               static_cast<uint32_t>(std::stoul(m[5], nullptr, 16)), ""});
            else if (std::regex_search(line, m, txt))
                out.push_back({"text", std::stoi(m[1]), std::stoi(m[2]), 0, 0, std::stoi(m[4]),
                               static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)), m[5]});
        }
        seen_ = n;
        return out;
    }
    // The rectangle and text lines drawn since the last call, as logged, without their times.
    std::vector<std::string> drawn() {
        QelWaitIdle(0);
        std::ifstream in(log_);
        std::string line;
        std::vector<std::string> out;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < seen_) continue;
            const std::string op = line.substr(line.find(' ') + 1);
            if (op.rfind("rect ", 0) == 0 || op.rfind("text ", 0) == 0) out.push_back(op);
        }
        seen_ = n;
        return out;
    }
    // Measured by the UI library itself, not through the printers' table of widths.
    int width_of(const char *utf8, int size) { return QelTextWidth(sg_font, size, utf8); }
    // The logged y of a text drawn with its line top at 0, at this size.
    int baseline(int size) {
        ops();  // what came before is not the probe
        QelCanvas *probe = QelCreateCanvas(QelRootCanvas(), 0, 0, 10, 10);
        QelCanvasDrawText(probe, 0, 0, size, sg_font, 0, 0xFF000000u, "x");
        auto o = ops();
        QelDestroyWindow(probe);
        return o.empty() ? -1000 : o.back().y;
    }

    std::string log_;
    size_t seen_ = 0;
};

// The drawn text's line top from the logged position (the toolkit logs the baseline).
#define TOP(op) ((op).y - baseline(op.size))

TEST_F(Printers, RowsOfTheSmallTouchModel) {
    start("v590");
    _TerminalLanguage = 1;
    VqScrPrint(0, 12, SCHEME_NORMAL, "Row twelve");
    auto o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].kind, "rect");
    EXPECT_EQ((std::vector<int>{o[0].x, o[0].y, o[0].w, o[0].h}), (std::vector<int>{0, 150, 240, 30}));
    EXPECT_EQ(o[0].colour, 0xFFFFFFFFu);  // touch terminal, scheme 0
    EXPECT_EQ(o[1].colour, 0xFF151042u);
    EXPECT_EQ(o[1].x, 4);
    EXPECT_EQ(TOP(o[1]), 152);

    _TerminalLanguage = 0;  // Persian: right-aligned
    VqScrPrint(0, 10, SCHEME_INVERTED, "Row ten");
    o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].y, 150);
    EXPECT_EQ(o[0].colour, 0xFF151042u);
    EXPECT_EQ(o[1].colour, 0xFFE1E1E1u);
    EXPECT_EQ(o[1].x, 240 - width_of("Row ten", o[1].size) - 4);

    VqScrPrintSize(8, SCHEME_TITLE, "Amount", 24);
    o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ((std::vector<int>{o[0].x, o[0].y, o[0].w, o[0].h}), (std::vector<int>{0, 98, 240, 40}));
    EXPECT_EQ(o[1].size, 24);
    EXPECT_EQ(o[1].x, 240 - width_of("Amount", 24) - 2);
    EXPECT_EQ(TOP(o[1]), 103);
}

TEST_F(Printers, RowsOfTheLargeModel) {
    start("R67");
    _TerminalLanguage = 1;
    struct Row {
        int row, y;
    } rows[] = {{16, 556}, {8, 282}, {2, 70}};
    for (const Row &r : rows) {
        VqScrPrintCenter(static_cast<unsigned char>(r.row), SCHEME_CENTER_HIGHLIGHT, "Hi");
        auto o = ops();
        ASSERT_EQ(o.size(), 2u) << r.row;
        EXPECT_EQ(o[0].y, r.y) << r.row;
        EXPECT_EQ(o[0].h, 70);
        EXPECT_EQ(o[0].colour, 0xFF87CEFFu);
        EXPECT_EQ(o[1].colour, 0xFF931B1Du);
        EXPECT_EQ(o[1].size, 45);  // capped at the start size
        EXPECT_EQ(o[1].x, (480 - width_of("Hi", 45)) / 2);
    }

    VqScrPrintCenterSizeWindowType(2, SCHEME_NORMAL, "Menu", 24);
    auto o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ((std::vector<int>{o[0].x, o[0].y, o[0].w, o[0].h}), (std::vector<int>{0, 64, 480, 64}));
    EXPECT_EQ(o[1].size, 24);
    EXPECT_EQ(TOP(o[1]), 89);

    // Row 30 of the sized printers sits on the bottom bar above the status bar.
    VqScrPrintSize(30, SCHEME_NORMAL, "Bottom", 30);
    o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].y, 800 - 64 - 46);
}

TEST_F(Printers, TooWideTextsStartAtTheLeftEdge) {
    start("v480");
    _TerminalLanguage = 1;
    std::string wide(80, 'W');
    VqScrPrintCenterSize(2, SCHEME_NORMAL, wide.c_str(), 40);
    auto o = ops();
    ASSERT_EQ(o.size(), 2u);
    ASSERT_GT(width_of(wide.c_str(), 40), 320);
    EXPECT_EQ(o[1].x, 0);  // (W - t) / 2 is negative, clamped by the library
}

TEST_F(Printers, NumberedColourPrinters) {
    start("v480");
    _TerminalLanguage = 1;
    VqScrPrint_justify(100, 40, -1, 15, 30, "12,000", "Amount");
    auto o = ops();
    ASSERT_EQ(o.size(), 2u);  // no band
    EXPECT_EQ(o[0].kind, "text");
    EXPECT_EQ(o[0].x, 5);
    EXPECT_EQ(o[1].x, 320 - width_of(o[1].text.c_str(), o[1].size) - 5);
    EXPECT_EQ(o[0].size, o[1].size);
    EXPECT_EQ(o[0].colour, 0xFF151042u);

    VqScrPrint_justify(100, 40, 13, 1, 30, "12,000", "Amount");
    o = ops();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ((std::vector<int>{o[0].x, o[0].y, o[0].w, o[0].h}), (std::vector<int>{0, 100, 320, 40}));
    EXPECT_EQ(o[0].colour, 0xFFA7DCFAu);

    VqClearLine_new_20(50, 30, 5);
    o = ops();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].w, 53);
    EXPECT_EQ(o[0].colour, 0xFFF5F5F5u);

    // Persian lowers the text by 3, never above the top.
    _TerminalLanguage = 0;
    VqScrPrint_new_2(2, 0, 40, 1, 30, "A", "A");
    o = ops();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(TOP(o[0]), (40 - o[0].size) / 2 - 3 < 0 ? 0 : (40 - o[0].size) / 2 - 3);
}

TEST_F(Printers, FontFittingAndColours) {
    start("v480");
    EXPECT_LE(GetSuitableFontSize("x", 320, 40, 40), 36);
    std::string wide(40, 'M');
    int s = GetSuitableFontSize(wide.c_str(), 320, 45, 30);
    EXPECT_LT(width_of(wide.c_str(), s), 312);
    EXPECT_LE(GetMaxFontSize("x", 320, 0, 30), 30);
    EXPECT_GE(GetMaxFontSize("", 0, 0, 30), -2);  // an empty limit still ends
    EXPECT_EQ(uiDisplay_getQelColorWithId(0), 0xFF000000u);
    EXPECT_EQ(uiDisplay_getQelColorWithId(18), 0xFF000000u);
    EXPECT_EQ(uiDisplay_getQelColorWithId(-3), 0xFF000000u);
    EXPECT_EQ(uiDisplay_getQelColorWithId(9), 0xFFFFFFFFu);
    EXPECT_EQ(uiDisplay_getQelColorWithId(2), 0xFF00CD00u);
    ArNumberType(0);
    EXPECT_EQ(g_isIndianType.load(), 0);
    ArNumberType(7);
    EXPECT_EQ(g_isIndianType.load(), 1);
}

// The printers measure a text once per font: what they draw with a remembered width is what they
// drew with the measured one, line for line, and placed by the library's own measure.
TEST_F(Printers, RememberedWidthsDrawWhatMeasuredOnesDrew) {
    start("v480");
    _TerminalLanguage = 1;
    const char *kBox = "Checking...";
    const std::vector<std::pair<const char *, void (*)()>> printers = {
        {"centre", [] { VqScrPrintCenter(4, SCHEME_NORMAL, "Checking..."); }},
        {"row", [] { VqScrPrint(0, 2, SCHEME_INVERTED, "Row two"); }},
        {"centre, sized", [] { VqScrPrintCenterSize(6, SCHEME_TITLE, "Amount", 24); }},
        {"justified", [] { VqScrPrint_justify(100, 40, 13, 1, 30, "12,000", "Amount"); }},
    };
    for (const auto &p : printers) {
        SCOPED_TRACE(p.first);
        p.second();
        const std::vector<std::string> first = drawn();
        ASSERT_FALSE(first.empty());
        for (int again = 0; again < 2; ++again) EXPECT_EQ((p.second(), drawn()), first);
    }
    VqScrPrintCenter(4, SCHEME_NORMAL, kBox);
    auto o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].x, (320 - width_of(kBox, o[1].size)) / 2);
    EXPECT_EQ(VqScrTextWidth(kBox, o[1].size), width_of(kBox, o[1].size));
}

// A screen font made anew is measured anew, though its handle may be the old one's address: the
// screen font's file replaced by a wider face and the display opened again, a text is placed by
// the new face's width.
TEST_F(Printers, WidthsAreMeasuredAgainWhenTheScreenFontIsMadeAnew) {
    start("v480");
    _TerminalLanguage = 1;
    const char *kText = "Sending...";
    VqScrPrintCenter(4, SCHEME_NORMAL, kText);
    auto o = ops();
    ASSERT_EQ(o.size(), 2u);
    const int size = o[1].size, narrow = width_of(kText, size);
    EXPECT_EQ(o[1].x, (320 - narrow) / 2);

    ftk_drawlog_close();
    QelDestroyFont(sg_font);
    sg_font = nullptr;
    QelClose();
    namespace fs = std::filesystem;
    fs::copy_file(term.path("/usr/font/zunfont.ttf"), term.path(SCREEN_FONT_FILE), fs::copy_options::overwrite_existing);
    ASSERT_EQ(VqDisplayInit(), 0);
    QelWaitIdle(0);
    seen_ = 0;
    ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    const int wide = width_of(kText, size);
    ASSERT_GT(wide, narrow);  // the faces differ, or nothing is shown here
    VqScrPrintCenter(4, SCHEME_NORMAL, kText);
    o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].size, size);
    EXPECT_EQ(o[1].x, (320 - wide) / 2);
    EXPECT_EQ(VqScrTextWidth(kText, size), wide);
}

// The clears of text lines: two line numbers per row, odd lines rounded up.
TEST_F(Printers, ClearLines) {
    struct Row {
        const char *model;
        int first, last, y, h;
    } rows[] = {{"v480", 1, 4, 45, 45}, {"v480", 2, 7, 45, 135}, {"v590", 3, 6, 100, 50}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.model) + " " + std::to_string(r.first));
        if (strcmp(r.model, "v590") == 0 && facility.modelCode != 1) {
            ftk_drawlog_close();
            if (sg_font) QelDestroyFont(sg_font);
            sg_font = nullptr;
            QelClose();
            keys_open_ = false;
            facility = TerminalFacility{};
            seen_ = 0;
            start("v590");
            Vq_UI_CreateNewWindow(1);
            ops();
        } else if (!keys_open_) {
            start(r.model);
        }
        VqScrClrLine(static_cast<unsigned char>(r.first), static_cast<unsigned char>(r.last));
        QelWaitIdle(0);
        std::ifstream in(log_);
        std::string line, last;
        while (std::getline(in, line))
            if (line.find(" clear ") != std::string::npos) last = line;
        EXPECT_NE(last.find(" 0," + std::to_string(r.y) + "," + std::to_string(Display_Size_Types.screenWidth) + "," +
                            std::to_string(r.h) + " "),
                  std::string::npos)
            << last;
    }
    if (_Canvas[1]) Vq_DestroyWindow(1);
}

}  // namespace
