// libglyr over FreeType: the current print line is kept beside the printer's page, under the
// page's mutex, so that a second thread printing never tears a line or the page.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "glyr.h"
#include "prnpage.h"
#include "sim/client.h"

namespace {

// Lays out one print line from pieces of rendered text and turns it into rows of black and white
// dots for the printer's page. The setters change shared settings; FtPrnStr renders text with them
// and queues the result as a piece; FtPrn draws the queued pieces, hands the rows to the page and
// empties the queue. Settings outlast the line, and every entry point holds the page's mutex while
// it touches them.
struct Piece {
    int x, width, height, ascent;
    bool reverse;
    std::vector<uint8_t> gray;
};

struct State {
    std::string font;
    int size = 24;
    int align = FT_ALIGN_LEFT;
    int bold = 0;
    int reverse = 0;
    std::vector<Piece> line;
};
State g;

// The line being laid out belongs to the page: it goes when the page goes.
const bool g_hooked = [] {
    // The hook takes no lock itself, so it has to be run with the page's mutex held.
    korva_prn::set_discard_hook([] { g.line.clear(); });
    return true;
}();

}  // namespace

using korva_prn::kDots;
using korva_prn::kRowBytes;

extern "C" int FtFontLoad(const char *path) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    korva_prn::Raster r;
    // Rendering an empty text at size 16 serves as the test that the font is readable; on failure
    // the previous font stays selected.
    int rc = path && korva_prn::render(path, 16, false, "", true, &r) ? 0 : -1;
    if (rc == 0) g.font = path;
    sim::calllog("FtFontLoad", rc, "\"%s\"", path ? path : "NULL");
    return rc;
}

extern "C" int FtFontSize(int pixels) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    g.size = std::max(1, pixels);
    sim::calllog("FtFontSize", 0, "%d", pixels);
    return 0;
}

extern "C" int FtFontAlign(int align) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    int rc = align >= 1 && align <= 3 ? 0 : -1;
    if (rc == 0) g.align = align;
    sim::calllog("FtFontAlign", rc, "%d", align);
    return rc;
}

extern "C" int FtFontStyle(int bold, int italic) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    g.bold = bold ? 1 : 0;
    sim::calllog("FtFontStyle", 0, "%d, %d", bold, italic);
    return 0;
}

extern "C" int FtFontReverse(int on) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    g.reverse = on ? 1 : 0;
    sim::calllog("FtFontReverse", 0, "%d", on);
    return 0;
}

extern "C" int FtGetStrArea(const char *text, int *width, int *height) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    korva_prn::Raster r;
    int rc = text && width && height && korva_prn::render(g.font, g.size, g.bold, text, true, &r) ? 0 : -1;
    if (rc == 0) {
        *width = r.width;
        *height = r.height;
    }
    sim::calllog("FtGetStrArea", rc, "\"%s\", %d, %d", text ? text : "NULL", rc == 0 ? r.width : 0,
                 rc == 0 ? r.height : 0);
    return rc;
}

extern "C" int FtPrnStr(const char *text) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    korva_prn::Raster r;
    int rc = text && korva_prn::render(g.font, g.size, g.bold, text, false, &r) ? 0 : -1;
    int x = 0;
    if (rc == 0) {
        // Text wider than the line gets a negative x when centred or right-aligned: width 400
        // centred gives (384 - 400) / 2 = -8, and FtPrn clips the dots outside.
        x = g.align == FT_ALIGN_CENTER ? (kDots - r.width) / 2 : g.align == FT_ALIGN_RIGHT ? kDots - r.width : 0;
        // The piece keeps its own position and reverse flag, so later setter calls affect only
        // text added afterwards.
        g.line.push_back(Piece{x, r.width, r.height, r.ascent, g.reverse != 0, std::move(r.gray)});
        korva_prn::log("ft align=" + std::to_string(g.align) + " size=" + std::to_string(g.size) +
                       " bold=" + std::to_string(g.bold) + " reverse=" + std::to_string(g.reverse) +
                       " x=" + std::to_string(x) + " width=" + std::to_string(g.line.back().width) +
                       " text=\"" + text + "\"");
    }
    sim::calllog("FtPrnStr", rc, "\"%s\"", text ? text : "NULL");
    return rc;
}

extern "C" int FtPrn(void) {
    std::lock_guard<std::recursive_mutex> l(korva_prn::lock());
    int h = 0;
    for (auto &p : g.line) h = std::max(h, p.height);
    if (g.line.empty()) {
        korva_prn::Raster r;
        // Without a usable font the blank line is as high as the size setting.
        h = korva_prn::render(g.font, g.size, false, "", true, &r) ? r.height : g.size;
    }
    std::vector<uint8_t> bits(static_cast<size_t>(h) * kRowBytes, 0);
    auto set = [&](int x, int y, bool black) {
        if (x < 0 || x >= kDots || y < 0 || y >= h) return;
        // The leftmost dot is the top bit: x 10 falls in byte 1 with mask 0x20.
        uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
        uint8_t &b = bits[static_cast<size_t>(y) * kRowBytes + x / 8];
        b = black ? (b | m) : (b & static_cast<uint8_t>(~m));
    };
    for (auto &p : g.line) {
        // The box must be blackened before the glyph loop, which then clears the text's dots out
        // of it.
        if (p.reverse)
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) set(p.x + x, y, true);
        // Coverage of 128 or more counts as ink; 127 leaves the dot as it was.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (p.gray[static_cast<size_t>(y) * p.width + x] >= 128) set(p.x + x, y, !p.reverse);
    }
    korva_prn::put_rows(bits, h);
    korva_prn::log("line height=" + std::to_string(h));
    g.line.clear();
    sim::calllog("FtPrn", 0, "%s", "");
    return 0;
}
