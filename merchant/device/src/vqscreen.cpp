// The screen text printers.
#include "mdevice/vqscreen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"

// Prints text rows, background bands and outlines on the terminal's screen, with positions and
// font sizes chosen by model code. A row printer turns its row number into a top edge, converts
// the text to UTF-8 in visual order, settles a font size, and draws the band before the text,
// which would otherwise be painted over. Other printers take the top edge and height directly, and
// colours as numbers. The printers share one table of measured text widths, so whoever makes the
// screen font anew has to call VqScrForgetWidths, or widths of the old font could be used.
QelColor color_select = 0xFFFF3737u;
QelColor color_rect = 0xFF000000u;

namespace {

// 0 stands for a terminal not yet described, which then takes the default branches below: lines of
// 45 and a start size of 30.
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
bool small_touch_model() { return model() == 1 || model() == 2; }
bool persian() { return _TerminalLanguage.load() == 0; }
int W() { return Display_Size_Types.screenWidth; }
int H() { return Display_Size_Types.screenHeight; }

// The form window on a touch terminal (the root canvas until one exists), else the root canvas.
QelCanvas *by_touch() {
    if (touch() && _Canvas[1]) return _Canvas[1];
    return QelRootCanvas();
}

struct Colours {
    QelColor fg, bg;
};

// other: the colours of a scheme outside the table.
Colours scheme_colours(unsigned char scheme, QelColor other, bool center) {
    // Scheme 0x82 has colours only for the centring printer; elsewhere it gets the caller's
    // fallback, as unknown schemes do. The fallback is both text and band colour, so the two do
    // not contrast.
    switch (scheme) {
        case 0:
        case 1:
            return {0xFF151042u, touch() ? 0xFFFFFFFFu : 0xFFE1E1E1u};
        case 0x81:
            return {0xFFE1E1E1u, 0xFF151042u};
        case 0x80:
            return {0xFF931B1Du, 0xFFA7DCFAu};
        case 0x40:
            return {0xFFC1DAFFu, 0xFF151042u};
        case 0x82:
            if (center) return {0xFF931B1Du, 0xFF87CEFFu};
            break;
        default:
            break;
    }
    return {other, other};
}

// Widths of texts in the screen font as the UI library measured them. Each measurement is a
// blocking call to the library's GUI thread and every printer measures its text at least twice
// (the fitting, then the placing), so a width is asked for once per font: the table holds the
// widths of one font handle and empties itself when it sees another, when VqScrForgetWidths says
// the font was made anew (the new handle may have the old one's address) and when it is full.
// Only answers above 0 are kept (0 and below answer bad arguments or a closed library, which
// are asked each time, with their trace lines), and the table is read only while the library is
// open. Printers run on several threads: the table is under its own mutex, never held across a
// call to the library.
class Widths {
  public:
    int of(const char *utf8, int size) {
        QelFont *font = sg_font;
        // These cases bypass the table altogether, so no key is built from a null text and nothing
        // is stored while the root canvas is absent.
        if (!font || !utf8 || size <= 0 || !QelRootCanvas()) return QelTextWidth(font, size, utf8);
        // The size leads the key and ends at the first colon, so size 30 with "1:a" gives "30:1:a"
        // and cannot be confused with another size, even if the text holds colons.
        std::string key = std::to_string(size);
        key += ':';
        key += utf8;
        unsigned made;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (font == font_) {
                auto it = table_.find(key);
                if (it != table_.end()) return it->second;
            }
            // Taken under the same lock as the failed lookup, so that a forget() during the
            // unlocked measurement shows up as a changed number afterwards.
            made = generation_;
        }
        const int w = QelTextWidth(font, size, utf8);
        if (w <= 0) return w;
        std::lock_guard<std::mutex> l(mu_);
        if (made != generation_) return w;  // forgotten meanwhile: the font may be another
        // With 256 widths held, the next new one empties the table and becomes its first entry;
        // there is no eviction one by one.
        if (font != font_ || table_.size() >= kMax) {
            table_.clear();
            font_ = font;
        }
        // Two threads may have measured the same text at once; emplace keeps the entry that came
        // first, so the second insertion changes nothing.
        table_.emplace(std::move(key), w);
        return w;
    }
    void forget() {
        std::lock_guard<std::mutex> l(mu_);
        table_.clear();
        // No lookup can match the null handle, because of() turns a null font away before it
        // reaches the table.
        font_ = nullptr;
        ++generation_;
    }

  private:
    static constexpr size_t kMax = 256;
    std::mutex mu_;
    const QelFont *font_ = nullptr;
    unsigned generation_ = 0;
    std::unordered_map<std::string, int> table_;
};

Widths &widths() {
    // Allocated once and not deleted, so no destructor at process exit can pull the table or its
    // mutex from under a thread still printing.
    static Widths *w = new Widths;  // used by printers until the process ends
    return *w;
}

// A converted text in visual order, freed at the end.
class Prepared {
  public:
    explicit Prepared(const char *cp1256) {
        char utf[CP_SCREEN_MAX];
        // Zeroed first so that a null text becomes an empty string instead of uninitialised bytes.
        memset(utf, 0, sizeof utf);
        if (cp1256) Cp1256ToUtf8(cp1256, utf);
        text_ = QelBidiStrdup(utf);
    }
    ~Prepared() { free(text_); }
    // The object owns text_ and frees it; a copy would free the same block twice.
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;
    const char *c_str() const { return text_ ? text_ : ""; }
    int width(int size) const { return VqScrTextWidth(c_str(), size); }

  private:
    char *text_ = nullptr;
};

// Half the free room, signed: a text wider than the screen gets a negative x (clamped to 0).
int centred(int room) { return room / 2; }

void band(QelCanvas *c, int y, int h, QelColor colour) { QelCanvasDrawRect(c, 0, y, W(), h, colour, 0, 1); }
void text(QelCanvas *c, int x, int y, int size, QelColor colour, const Prepared &t) {
    QelCanvasDrawText(c, x, y, size, sg_font, 0, colour, t.c_str());
}

// Band top of VqScrPrintCenter and VqScrPrint_new.
int center_row_y(int row) {
    int y = (row / 2) * VqScrLineHeight();
    if (row == 8) y += 2;
    if (small_touch_model()) {
        if (row == 12) y -= 10;
        if (row == 14) y -= 15;
    }
    if (model() == 4 && row == 16) y -= 4;
    return y;
}

// Band top of the sized printers on R67.
int r67_sized_y(int row) {
    // Row 30 is the bottom line: its band of 64, the height the callers use on model 4, ends just
    // above the status bar. Other rows are 50 apart, so row 10 gives 5 * 50 - 60 = 190.
    return row == 30 ? H() - 64 - Display_Size_Types.statusBarHeight : (row / 2) * 50 - 60;
}

int centre_size_y(int row) {
    int y;
    if (model() == 4) {
        y = r67_sized_y(row);
    } else {
        y = (row / 2) * 45;
    }
    if (row == 8) y += 2;
    if (small_touch_model() && row == 12) y -= 12;
    return y;
}

int aligned_x(unsigned char alignment, int t) {
    // On a width of 320, a text 100 wide lands at 112 centred (0), 215 at the right (1) and 5 at
    // the left (2).
    switch (alignment) {
        case 0: return centred(W() - t) + 2;
        case 1: return W() - t - 5;
        case 2: return 5;
        default: return 0;
    }
}

// Rounds down for negative values too, where plain division rounds towards zero: -3 gives -2, not
// -1. This matters when the font size exceeds the band height.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

void print_numbered(bool twenty, unsigned char alignment, int y, int h, int colour, int start,
                    const char *txt, const char *reference) {
    char copy[CP_SCREEN_MAX];
    // The digit and letter correction edits its argument in place, so it works on a bounded copy
    // and the caller's text stays as it was.
    memset(copy, 0, sizeof copy);
    if (txt) snprintf(copy, sizeof copy, "%s", txt);
    correctNumbersAndEnglishLetter(copy);
    Prepared t(copy);
    Prepared ref(reference);
    // The size comes from the reference, not from the printed text, so texts given the same
    // reference, height and start size come out equally large.
    int s = GetSuitableFontSize(ref.c_str(), W(), h, start);
    int tw = t.width(s);
    int x = twenty ? (alignment == 1 ? W() - tw - 5 : 5) : aligned_x(alignment, tw);
    int ty = y + floor_half(h - s);
    // Persian text is raised a little after centring. With y 100, height 40 and size 30, the top
    // is 105, then 102 on models other than 4.
    if (persian()) {
        ty -= model() == 4 ? 8 : 3;
        if (ty < 0) ty = 0;
    }
    text(by_touch(), x, ty, s, uiDisplay_getQelColorWithId(colour), t);
}

}  // namespace

int VqScrLineHeight(void) { return model() == 4 ? 70 : small_touch_model() ? 30 : 45; }
int VqScrStartFontSize(void) { return model() == 4 ? 45 : small_touch_model() ? 20 : 30; }

int VqScrTextWidth(const char *utf8, int size) { return widths().of(utf8, size); }
void VqScrForgetWidths(void) { widths().forget(); }

// Returns the largest size tried whose width is below the limit, but no more than cap. The third
// argument is ignored, so line height does not restrict the result. With cap 30, a text that first
// fits at 36 gets 30, and one that first fits at 24 gets 24. It reaches 0 if no size fits.
int GetMaxFontSize(const char *utf8, int limit, int, int cap) {
    int size = model() == 4 ? 70 : 50;
    while (size > 0 && VqScrTextWidth(utf8 ? utf8 : "", size) >= limit) size -= 2;
    return size < cap ? size : cap;
}

int GetSuitableFontSize(const char *utf8, int limit, int line, int start) {
    // A full-width limit gives up 8 dots, which leaves VqScrPrint its margin of 4 on each side.
    if (limit == W()) limit -= 8;
    // Width is settled first, then height: the size plus 4 must not exceed the line. A start of 30
    // on a line of 30 goes to 28 and ends at 26, provided the width already fits.
    int size = start;
    while (size > 0 && VqScrTextWidth(utf8 ? utf8 : "", size) >= limit) size -= 2;
    while (size + 4 > line) size -= 2;
    return size;
}

void VqScrPrint(unsigned char, unsigned char row, unsigned char scheme, const char *txt) {
    Colours c = scheme_colours(scheme, 0xFFFFFFFFu, false);
    int L = VqScrLineHeight();
    // On the small touch models row 12 is drawn on row 10's band, at 5 * 30 = 150, so the two
    // overwrite each other.
    int r = (small_touch_model() && row == 12) ? 10 : row;
    int y = (r / 2) * L;
    if (row == 8) y += 2;
    Prepared t(txt);
    int s = GetSuitableFontSize(t.c_str(), W(), L, VqScrStartFontSize());
    int tw = t.width(s);
    QelCanvas *cv = by_touch();
    band(cv, y, L, c.bg);
    text(cv, persian() ? W() - tw - 4 : 4, y + 2, s, c.fg, t);
}

void VqScrPrintCenter(unsigned char row, unsigned char scheme, const char *txt) {
    Colours c = scheme_colours(scheme, 0, true);
    int L = VqScrLineHeight();
    int y = center_row_y(row);
    Prepared t(txt);
    int s = GetMaxFontSize(t.c_str(), W(), L, VqScrStartFontSize());
    QelCanvas *cv = by_touch();
    band(cv, y, L, c.bg);
    text(cv, centred(W() - t.width(s)), y + 2, s, c.fg, t);
}

void VqScrPrint_new(unsigned char row, unsigned char scheme, unsigned char alignment,
                    unsigned char clear, const char *txt) {
    Colours c = scheme_colours(scheme, 0, false);
    int L = VqScrLineHeight();
    int y = center_row_y(row);
    Prepared t(txt);
    int s = GetMaxFontSize(t.c_str(), W(), L, VqScrStartFontSize());
    QelCanvas *cv = by_touch();
    // Without clear the text goes over whatever is there, so a shorter text leaves the ends of a
    // longer one visible.
    if (clear == 1) band(cv, y, L, c.bg);
    text(cv, aligned_x(alignment, t.width(s)), y + 2, s, c.fg, t);
}

void VqScrPrintSize(unsigned char row, unsigned char scheme, const char *txt, int size) {
    Colours c = scheme_colours(scheme, 0xFFFFFFFFu, false);
    // Outside model 4 the font size is also the line pitch: row 6 at size 30 starts at 90. The
    // size is used as given, with no fitting to the screen width.
    int y = model() == 4 ? r67_sized_y(row) : (row / 2) * size;
    if (row == 8) y += 2;
    else if (small_touch_model() && row == 12) y -= 20;
    int h = model() == 4 ? 64 : 40;
    Prepared t(txt);
    QelCanvas *cv = QelRootCanvas();
    band(cv, y, h, c.bg);
    text(cv, W() - t.width(size) - 2, y + 5, size, c.fg, t);
}

void VqScrPrintCenterSize(unsigned char row, unsigned char scheme, const char *txt, int size) {
    Colours c = scheme_colours(scheme, 0, false);
    int y = centre_size_y(row);
    int h = model() == 4 ? 64 : 40;
    Prepared t(txt);
    QelCanvas *cv = QelRootCanvas();
    band(cv, y, h, c.bg);
    text(cv, centred(W() - t.width(size)), y + 5, size, c.fg, t);
}

void VqScrPrintCenterSize_New(unsigned char window, unsigned char row, unsigned char scheme,
                              const char *txt) {
    Colours c = scheme_colours(scheme, 0, false);
    int y = centre_size_y(row);
    int h = model() == 4 ? 64 : 40;
    Prepared t(txt);
    int s = GetMaxFontSize(t.c_str(), W(), h, VqScrStartFontSize());
    // Only window 0 on a small touch model goes to the form window, and only once that exists; all
    // else goes to the root canvas.
    QelCanvas *cv = (small_touch_model() && window == 0 && _Canvas[1]) ? _Canvas[1] : QelRootCanvas();
    band(cv, y, h, c.bg);
    text(cv, centred(W() - t.width(s)), y + 5, s, c.fg, t);
}

void VqScrPrintCenterSizeWindowType(unsigned char row, unsigned char scheme, const char *txt,
                                    int size) {
    Colours c = scheme_colours(scheme, 0, false);
    int y;
    if (model() == 4) {
        // Rows here are 64 apart, the band height, so neighbouring bands on model 4 touch without
        // overlapping; r67_sized_y spaces them by 50.
        y = row == 30 ? H() - 64 - Display_Size_Types.statusBarHeight : (row / 2) * 64;
    } else {
        y = (row / 2) * 45;
        if (small_touch_model() && row == 12) y -= 12;
    }
    int h = model() == 4 ? 64 : 40;
    Prepared t(txt);
    int s = GetMaxFontSize(t.c_str(), W(), h, size);
    QelCanvas *cv = by_touch();
    band(cv, y, h, c.bg);
    text(cv, centred(W() - t.width(s)), y + floor_half(h - s) + 5, s, c.fg, t);
}

void VqScrPrint_new_2(unsigned char alignment, int y, int height, int colour, int start,
                      const char *txt, const char *reference) {
    print_numbered(false, alignment, y, height, colour, start, txt, reference);
}

void VqScrPrint_new_20(unsigned char alignment, int y, int height, int colour, int start,
                       const char *txt, const char *reference) {
    // In this variant alignment 1 is right and every other value is left; there is no centring.
    print_numbered(true, alignment, y, height, colour, start, txt, reference);
}

void VqScrPrint_justify(int y, int height, int bandColour, int colour, int start,
                        const char *right, const char *left) {
    char ref[2 * CP_SCREEN_MAX + 2];
    // Both texts joined by a space form the reference, so the two halves get one common size,
    // chosen for them to fit side by side.
    snprintf(ref, sizeof ref, "%s %s", left ? left : "", right ? right : "");
    ref[CP_SCREEN_MAX - 1] = 0;
    // A negative band colour keeps the existing background. The band has to come before both
    // texts, as it covers the full width.
    if (bandColour >= 0) VqClearLine_new_2(y, height, bandColour);
    VqScrPrint_new_2(2, y, height, colour, start, left, ref);
    VqScrPrint_new_2(1, y, height, colour, start, right, ref);
}

void VqClearLine_new_2(int y, int height, int colour) {
    QelCanvasDrawRect(by_touch(), 0, y, W(), height, uiDisplay_getQelColorWithId(colour), 0, 1);
}

void VqClearLine_new_20(int y, int height, int colour) {
    // Clears only the left sixth of the screen width, 53 dots of 320.
    QelCanvasDrawRect(by_touch(), 0, y, W() / 6, height, uiDisplay_getQelColorWithId(colour), 0, 1);
}

void ScrDrawRect(int x1, int y1, int x2, int y2) {
    // Callers pass two corners and the library takes a width and height: (10, 20) to (110, 60)
    // becomes 100 by 40.
    QelCanvasDrawRect(QelRootCanvas(), x1, y1, x2 - x1, y2 - y1, color_fg, 0, 0);
}
void ScrDrawRectSelect(int x1, int y1, int x2, int y2) {
    QelCanvasDrawRect(QelRootCanvas(), x1, y1, x2 - x1, y2 - y1, color_select, 0, 0);
}
void ScrDrawRectEx(int x1, int y1, int x2, int y2) {
    QelCanvasDrawRect(QelRootCanvas(), x1, y1, x2 - x1, y2 - y1, color_rect, 0, 0);
}
void ScrSetIcon(int, int) {}

QelColor uiDisplay_getQelColorWithId(int number) {
    static const uint32_t kRgb[18] = {0x000000, 0x000000, 0x00CD00, 0x008B00, 0x308014, 0xF5F5F5,
                                      0x1874CD, 0xFFFFFF, 0xD3D3D3, 0xFFFFFF, 0xEE0000, 0xCDCDB4,
                                      0xC1C1C1, 0xA7DCFA, 0x931B1D, 0x151042, 0xC1DAFF, 0x151042};
    // Numbers outside 0 to 17 give opaque black. The table has no alpha, which is added below: 10
    // becomes 0xFFEE0000. Entries 13 to 15 repeat colours that scheme_colours spells out itself,
    // so a change here does not reach the schemes.
    uint32_t rgb = number >= 0 && number <= 17 ? kRgb[number] : 0;
    return 0xFF000000u | rgb;
}

void ArNumberType(unsigned char flag) { g_isIndianType = flag ? 1 : 0; }
