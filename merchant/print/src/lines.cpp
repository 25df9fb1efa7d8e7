// Line primitives: label-and-value lines, centred and aligned lines, multi-line texts, print
// items and the two rules.
#include <string.h>

#include "glyr.h"
#include "mdevice/vqprinter.h"
#include "prnint.h"

namespace {

// Draws the lines that receipts are built from, by setting font size, weight, reverse and
// alignment and sending the text through prn::text, with FtPrn closing each line. Pieces sent
// before one FtPrn share a line, which is how a label, its value and the reverse band come
// together. Long texts are split and handed back to the single-line primitives. Font settings
// persist between calls, so the styled lines restore regular weight and reverse off at their end,
// and the plain ones rely on that. Rules are sent as prepared images.
struct Style {
    int size;
    int band;
    int band_bold;
};

// The codes do not rise with size: 3 gives 18 and 0 gives 20. They also differ from those of
// Rep_PrintCenter_New, where 1 means 18 and not 24.
Style style_of(unsigned char code) {
    switch (code) {
    case 10: return {16, 20, 1};
    case 3: return {18, 20, 0};
    case 0: return {20, 20, 0};
    case 4: return {22, 24, 1};
    case 1: return {24, 24, 1};
    case 11: return {26, 20, 0};
    case 2: return {28, 32, 1};
    default: return {20, 20, 0};
    }
}

// Rule images: a row count, then each row's 16-bit big-endian length and its bytes.
constexpr size_t kSolidBytes = 48;
// Both row lengths must stay below 256, because the images write the high length byte as 0.
constexpr size_t kDashBytes = 72;

struct RuleImages {
    unsigned char solid[1 + 2 + kSolidBytes];
    unsigned char blank[1 + 2 + kDashBytes];
    unsigned char dash[1 + 2 * (2 + kDashBytes)];
    RuleImages() {
        solid[0] = 1;
        solid[1] = 0;
        solid[2] = kSolidBytes;
        memset(solid + 3, 0xFF, kSolidBytes);
        blank[0] = 1;
        blank[1] = 0;
        blank[2] = kDashBytes;
        memset(blank + 3, 0x00, kDashBytes);
        dash[0] = 2;
        for (size_t r = 0; r < 2; ++r) {
            // Each row takes 74 bytes, so the second starts at 1 + 74 = 75 and ends with the
            // 149-byte array.
            unsigned char *row = dash + 1 + r * (2 + kDashBytes);
            row[0] = 0;
            row[1] = kDashBytes;
            // 0x3C is 00111100, four set bits in each of 48 bytes; the remaining 24 bytes are
            // blank.
            memset(row + 2, 0x3C, 48);
            memset(row + 2 + 48, 0x00, kDashBytes - 48);
        }
    }
};

const RuleImages &rules() {
    // Built once on first use and kept until the program ends, so the pointers given to PrnLogo
    // stay valid.
    static const RuleImages r;
    return r;
}

void end_styles() {
    // The size is not reset, which is why a centred line with size 0 takes the size of the line
    // before it.
    FtFontStyle(0, 0);
    FtFontReverse(0);
}

// The band of the single-line primitives: reverse on, 28 spaces at the left and right edges.
void side_band() {
    FtFontReverse(1);
    FtFontAlign(FT_ALIGN_LEFT);
    prn::text(prn::kBand);
    FtFontAlign(FT_ALIGN_RIGHT);
    prn::text(prn::kBand);
}

// Size, weight, optional band, the text centred, then regular weight and reverse off.
void centred_line(const char *text, int size, int bold, bool band) {
    // Empty text returns before any font call, so the settings stay as they were.
    if (prn::empty(text)) return;
    char line[prn::kLine];
    prn::copy(line, text);
    if (size > 0) FtFontSize(size);
    FtFontStyle(bold ? 1 : 0, 0);
    if (band) side_band();
    FtFontAlign(FT_ALIGN_CENTER);
    prn::text(line);
    FtPrn();
    end_styles();
}

// Every code other than space and '@' means right, including the 0 that Rep_PrintPCPOSItem passes.
int align_of(unsigned char code) {
    if (code == ' ') return FT_ALIGN_CENTER;
    if (code == '@') return FT_ALIGN_LEFT;
    return FT_ALIGN_RIGHT;
}

// Both label-and-value twins: placement, band and reset; the sizes come from the caller.
void label_value(const char *label, const char *value, int size, int band_size, int band_bold, int text_bold,
                 unsigned char reverse) {
    char l[prn::kLine], v[prn::kLine];
    // A null label or value becomes "" here, so the tests below need only the first byte.
    prn::copy(l, label);
    prn::copy(v, value);
    FtFontSize(size);
    FtFontStyle(1, 0);
    if (reverse) {
        // The band goes out first in its own size and weight, in three pieces, and the text's size
        // is then restored. text_bold counts only in this branch; a plain line keeps the bold
        // weight set above.
        FtFontSize(band_size);
        FtFontStyle(band_bold, 0);
        FtFontReverse(1);
        static const int kAligns[] = {FT_ALIGN_CENTER, FT_ALIGN_LEFT, FT_ALIGN_RIGHT};
        for (int a : kAligns) {
            FtFontAlign(a);
            prn::text(prn::kBand);
        }
        FtFontSize(size);
        FtFontStyle(text_bold, 0);
    } else {
        FtFontReverse(0);
    }
    const bool fa = prn::persian();
    if (l[0] && v[0]) {
        // Persian: label right, value left; English: value right, label left.
        FtFontAlign(FT_ALIGN_RIGHT);
        prn::text(fa ? l : v);
        FtFontAlign(FT_ALIGN_LEFT);
        prn::text(fa ? v : l);
        FtPrn();
    } else if (l[0]) {
        FtFontAlign(fa ? FT_ALIGN_RIGHT : FT_ALIGN_LEFT);
        prn::text(l);
        FtPrn();
    } else if (v[0]) {
        FtFontAlign(fa ? FT_ALIGN_LEFT : FT_ALIGN_RIGHT);
        prn::text(v);
        FtPrn();
    }
    end_styles();
}

// The pieces of a text longer than 48 bytes: at each newline and at the end.
template <typename Print>
void multi_line(const char *text, Print print) {
    if (prn::empty(text)) return;
    const size_t n = strlen(text);
    // A short text goes out whole, even with newlines in it.
    if (n <= 48) {
        print(text);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool nl = text[i] == '\n';
        if (!nl && i + 1 < n) continue;
        // A newline is left out of its piece, but the final character is kept. In a 60-byte text
        // with a newline at 50, the pieces are bytes 0 to 49 and 51 to 59. Two newlines in a row
        // give an empty piece, which the line primitives skip.
        const size_t end = nl ? i : i + 1;
        char piece[prn::kPiece];
        // A piece longer than the buffer keeps its first 999 bytes.
        size_t len = end - start < sizeof piece - 1 ? end - start : sizeof piece - 1;
        memcpy(piece, text + start, len);
        piece[len] = 0;
        print(piece);
        start = i + 1;
    }
}

}  // namespace

void Rep_Print(const char *label, const char *value, unsigned char style, unsigned char reverse) {
    prn::Hold hold(prn::lock());
    const Style s = style_of(style);
    label_value(label, value, s.size, s.band, s.band_bold, 1, reverse);
}

void Rep_Print_NewAmtFnt(const char *label, const char *value, unsigned char sizeCode, unsigned char reverse) {
    prn::Hold hold(prn::lock());
    // Code 3 is 28 bold, code 1 is 26 bold and the rest 26 regular; the weight shows only on
    // reversed lines, and the band shares the text's size.
    const int size = sizeCode == 3 ? 28 : 26;
    const int bold = sizeCode == 3 || sizeCode == 1 ? 1 : 0;
    label_value(label, value, size, size, bold, bold, reverse);
}

void Rep_PrintCenter(const char *text) {
    prn::Hold hold(prn::lock());
    if (prn::empty(text)) return;
    char line[prn::kLine];
    prn::copy(line, text);
    // Weight and reverse are not set here; they come from whatever the previous line left.
    FtFontSize(20);
    FtFontAlign(FT_ALIGN_CENTER);
    prn::text(line);
    FtPrn();
}

void Rep_PrintCenterEnglish(const char *text) { Rep_PrintCenter(text); }

void Rep_PrintCenter_New(const char *text, unsigned char sizeCode, unsigned char bold, unsigned char reverse) {
    prn::Hold hold(prn::lock());
    int size = 0;  // keep the previous line's size
    switch (sizeCode) {
    case 10: size = 16; break;
    case 0: size = 20; break;
    case 1: size = 18; break;
    case 2: size = 24; break;
    default: break;
    }
    centred_line(text, size, bold, reverse != 0);
}

void Rep_PrintBold(const char *text, unsigned char reverse) {
    prn::Hold hold(prn::lock());
    centred_line(text, 24, 1, reverse != 0);
}

void Rep_PrintCenterReverse(const char *text, unsigned char reverse) {
    prn::Hold hold(prn::lock());
    centred_line(text, 18, 1, reverse != 0);
}

void Rep_PrintCenter_Config(const char *text) {
    prn::Hold hold(prn::lock());
    centred_line(text, 24, 1, true);
}

void Rep_PrintAlign(const char *text, unsigned char align) {
    prn::Hold hold(prn::lock());
    if (prn::empty(text)) return;
    char line[prn::kLine];
    prn::copy(line, text);
    FtFontSize(20);
    FtFontAlign(align_of(align));
    prn::text(line);
    FtPrn();
}

void Rep_MultiLine(const char *text) {
    prn::Hold hold(prn::lock());
    multi_line(text, [](const char *piece) { Rep_PrintCenter(piece); });
}

void Rep_MultiLineAlign(const char *text, unsigned char align) {
    prn::Hold hold(prn::lock());
    multi_line(text, [align](const char *piece) { Rep_PrintAlign(piece, align); });
}

void Rep_PrintPCPOSItem(const char *label, const char *value) {
    prn::Hold hold(prn::lock());
    const size_t ll = label ? strlen(label) : 0;
    const size_t vl = value ? strlen(value) : 0;
    // The count is never reset: once past 139 every item first prints what is laid out.
    const uint32_t count = _wordCount.fetch_add(static_cast<uint32_t>(ll + vl)) + static_cast<uint32_t>(ll + vl);
    // After items of 100 and 45 bytes the count is 145, so the second item starts the printer
    // before its own line is laid out.
    if (count > 139) VqPrnStart();
    if (ll && vl) {
        // A label of 20 and a value of 29 bytes share a line; one byte more and they go on
        // separate lines, label right and value left in either language.
        if (ll + vl >= 50) {
            Rep_MultiLineAlign(label, 0);
            Rep_MultiLineAlign(value, '@');
        } else {
            Rep_Print(label, value, 0, 0);
        }
    } else if (ll) {
        Rep_MultiLineAlign(label, ' ');
    } else if (vl) {
        Rep_MultiLineAlign(value, ' ');
    }
}

void Rep_PrintLine(void) {
    prn::Hold hold(prn::lock());
    prn::mark("rule", "solid");
    // One image is a single row, so three of them make the rule three rows thick.
    for (int i = 0; i < 3; ++i) PrnLogo(rules().solid);
}

void Rep_Print_DashLine(void) {
    prn::Hold hold(prn::lock());
    prn::mark("rule", "dash");
    // Two blank rows keep the dashes, themselves two rows high, off the line above.
    PrnLogo(rules().blank);
    PrnLogo(rules().blank);
    PrnLogo(rules().dash);
}

void Rep_PrintEnglish(const char *, const char *) {}
void Rep_PrintPCPOSItem_PcPos(const char *, const char *) {}
