// Display start-up per terminal model, the font list, the geometry step and the code page.
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "simtest/models.h"

namespace {

// Checks display start-up against simulated terminal models, then the font lookup, the screen
// geometry and the conversion of CP1256 text to UTF-8. The start-up tests set a model or single
// properties on the simulated terminal, install fonts, call init() and compare the globals it
// filled. Those globals outlive a test, so the set-up presets them, and an expected value equal to
// its preset means start-up left it alone. The model, properties and fonts have to be in place
// before init(), which reads them.
class Display : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        log_close_all();
        prdType = 1;
        VQKEYUP_mapped = 0;
        VQKEYDOWN_mapped = 0;
        g_ucTmsCapability = 1;
        g_ucPcPosCapability = 1;
        Display_Size_Types = DisplaySizeTypes{};
    }
    // The font is destroyed before the base class closes the library it came from, and the pointer
    // is cleared so the next test starts without one.
    void TearDown() override {
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    // The flag is set whatever the result, so the tear-down also closes the library after a
    // start-up that failed part way.
    int init() {
        int r = VqDisplayInit();
        keys_open_ = true;  // QelClose at the end
        return r;
    }
};

// One fixture and what start-up should report for it: model code, status bar height, screen size,
// then a 0 or 1 for each device capability.
struct ModelRow {
    const char *name;
    int code, bar, width, height;
    uint8_t modem, eth, wifi, radio, battery, touch;
};

class DisplayModels : public Display, public ::testing::WithParamInterface<ModelRow> {};

TEST_P(DisplayModels, StartUpFromTheFixture) {
    const ModelRow &m = GetParam();
    ASSERT_TRUE(simtest::apply_model(term, m.name));
    ftktest::install_fonts(term);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(facility.modelCode, m.code);
    EXPECT_EQ(prdType, m.code);
    EXPECT_STREQ(sg_szTermType, m.name);
    EXPECT_EQ(Display_Size_Types.statusBarHeight, m.bar);
    // These are the arguments start-up built for opening the library; the bar height appears in
    // the text and again as the height of the real canvas.
    EXPECT_STREQ(g_szQelOpenArgs[0], "ROTATE=0");
    EXPECT_EQ(std::string(g_szQelOpenArgs[1]), "STATUSBAR=" + std::to_string(m.bar));
    ASSERT_NE(QelStatusbarCanvas(), nullptr);
    EXPECT_EQ(QelStatusbarCanvas()->height, m.bar);
    EXPECT_EQ(Display_Size_Types.screenWidth, m.width);
    EXPECT_EQ(Display_Size_Types.screenHeight, m.height);
    EXPECT_EQ(facility.modem, m.modem);
    EXPECT_EQ(facility.ethernet, m.eth);
    EXPECT_EQ(facility.wifi, m.wifi);
    EXPECT_EQ(facility.cellular, m.radio);
    EXPECT_EQ(facility.battery, m.battery);
    EXPECT_EQ(facility.touch, m.touch);
    // Only code 5 maps the two keys and clears both capabilities; the other rows must still show
    // the 0 and 1 preset in SetUp.
    bool w245 = m.code == 5;
    EXPECT_EQ(VQKEYUP_mapped, w245 ? 21 : 0);
    EXPECT_EQ(VQKEYDOWN_mapped, w245 ? 7 : 0);
    EXPECT_EQ(g_ucTmsCapability, w245 ? 0 : 1);
    EXPECT_EQ(g_ucPcPosCapability, w245 ? 0 : 1);
    EXPECT_NE(sg_font, nullptr);
}

// The radios of each fixture are this project's choice (sim/models).
INSTANTIATE_TEST_SUITE_P(Fixtures, DisplayModels,
                         ::testing::Values(ModelRow{"v480", 0, 18, 320, 240, 1, 1, 0, 1, 1, 0},
                                           ModelRow{"v590", 1, 30, 240, 320, 0, 0, 1, 1, 1, 1},
                                           ModelRow{"v592", 2, 30, 240, 320, 0, 1, 1, 1, 1, 1},
                                           ModelRow{"v330", 3, 18, 320, 240, 1, 1, 0, 0, 0, 0},
                                           ModelRow{"R67", 4, 46, 480, 800, 0, 1, 1, 1, 1, 1},
                                           ModelRow{"W245", 5, 18, 320, 240, 0, 0, 1, 0, 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// With an unknown machine name prdType keeps its preset 1, whereas the v480 row, also model code
// 0, expects it to become 0. A battery property of 2 is not taken as present, so that flag stays
// 0.
TEST_F(Display, UnknownProductKeepsModelZeroAndOddValuesLeaveFlags) {
    term.ctl("screen model keypad320 32");
    term.ctl("prop set ro.fac.mach x900");
    term.ctl("prop set ro.fac.eth 0");
    term.ctl("prop set ro.fac.battery 2");
    term.ctl("prop set ro.fac.lcd.rotate 90");
    ftktest::install_fonts(term);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(facility.modelCode, 0);
    EXPECT_EQ(prdType, 1);
    EXPECT_EQ(Display_Size_Types.statusBarHeight, 18);
    EXPECT_EQ(facility.ethernet, 0);
    EXPECT_EQ(facility.battery, 0);
    EXPECT_STREQ(g_szQelOpenArgs[0], "ROTATE=90");
    EXPECT_EQ(g_ucTmsCapability, 1);
}

// 272 is neither 240 nor 320, so the 480x800 layout is reported instead of the real size.
TEST_F(Display, OtherWidthsCountAs480x800) {
    term.ctl("screen model 272x480 32");
    term.ctl("prop set ro.fac.mach v480");
    ftktest::install_fonts(term);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(Display_Size_Types.screenWidth, 480);
    EXPECT_EQ(Display_Size_Types.screenHeight, 800);
}

// No fonts are installed here, which alone separates this from the v480 start-up that succeeds.
TEST_F(Display, NoFontFailsTheStartUp) {
    ASSERT_TRUE(simtest::apply_model(term, "v480"));
    EXPECT_EQ(init(), -1);
    EXPECT_EQ(sg_font, nullptr);
}

// The match is on the full file name: the same name without its extension is not found.
TEST_F(Display, HasFontLooksUpThePlatformList) {
    EXPECT_EQ(HasFont("kibtahoma.ttf"), -1);  // empty folder
    ftktest::install_fonts(term);
    EXPECT_EQ(HasFont("kibtahoma.ttf"), 0);
    EXPECT_EQ(HasFont("kibtahoma"), -1);
    EXPECT_EQ(HasFont("nosuch.ttf"), -1);
    EXPECT_EQ(HasFont(nullptr), -1);
}

TEST(DisplayGeometry, FillsTheColumnOfTheWidth) {
    struct Row {
        int width, height;
        std::vector<int32_t> want;  // the 17 fields
    };
    const Row rows[] = {
        {320, 240, {5, 4, 64, 0, 8, 8, 0, 4, 4, 320, 240, 18, 0, 4, 320, 240, 182}},
        {240, 320, {6, 6, 64, 0, 12, 14, 0, 6, 4, 240, 320, 30, 4, 6, 240, 320, 226}},
        {480, 800, {6, 6, 64, 0, 30, 16, 0, 6, 6, 480, 800, 46, 4, 6, 480, 800, 626}},
    };
    for (const Row &r : rows) {
        Display_Size_Types = DisplaySizeTypes{};
        Display_Size_Types.screenWidth = r.width;
        Display_Size_Types.screenHeight = r.height;
        // Width, height and bar height are inputs, placed at indexes 9 to 11 of the expected row,
        // so the comparison also shows that the call keeps them.
        Display_Size_Types.statusBarHeight = r.want[11];
        EXPECT_EQ(Display_SetGeometry(r.width), 0);
        // Reads the structure as 17 consecutive int32_t values from its first compared field;
        // reordering or inserting fields means reordering the rows too.
        const int32_t *f = &Display_Size_Types.menuRowsPerPage;
        EXPECT_EQ(std::vector<int32_t>(f, f + 17), r.want) << r.width;
    }
    // A width without a column must fail and leave every byte of the last good geometry unchanged.
    DisplaySizeTypes before = Display_Size_Types;
    EXPECT_EQ(Display_SetGeometry(300), -1);
    EXPECT_EQ(memcmp(&before, &Display_Size_Types, sizeof before), 0);
}

/* ---- code page ---- */

std::string glibc_cp1256(const std::string &in) {
    // The reference conversion. Four output bytes per input byte leave ample room, and iconv
    // lowers room by what it wrote, so the resize trims the unused tail.
    iconv_t cd = iconv_open("UTF-8", "CP1256");
    std::string out(in.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte: 0xDB >> 5 is 6, so 2 bytes. A stray
        // continuation byte gives 0 and fails, as does a sequence cut off by the end of the text.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

class CodePage : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        g_isIndianType = 1;
    }
};

TEST_F(CodePage, EnglishEqualsGlibcForEveryByte) {
    _TerminalLanguage = 1;
    char out[CP_SCREEN_MAX];
    // Byte 0 is left out because it would end the C string. The added "5" shows that in language 1
    // a digit after any byte stays ASCII.
    for (int b = 1; b < 256; ++b) {
        std::string in(1, static_cast<char>(b));
        in += "5";
        ASSERT_EQ(Cp1256ToUtf8(in.c_str(), out), 0);
        EXPECT_EQ(std::string(out), glibc_cp1256(in)) << "byte " << b;
    }
}

// In language 0 a digit d becomes the two bytes DB and B0 + d, so '2' gives DB B2, while letters
// pass through. Clearing g_isIndianType turns this off.
TEST_F(CodePage, PersianDigits) {
    char out[CP_SCREEN_MAX];
    _TerminalLanguage = 0;
    ASSERT_EQ(Cp1256ToUtf8("a0129", out), 0);
    EXPECT_STREQ(out, "a\xDB\xB0\xDB\xB1\xDB\xB2\xDB\xB9");
    g_isIndianType = 0;  // ArNumberType(0)
    ASSERT_EQ(Cp1256ToUtf8("a0129", out), 0);
    EXPECT_STREQ(out, "a0129");
    g_isIndianType = 1;

    // Cp1256ToUtf8_2 also depends on the byte at offset 693 of the configuration: digits change
    // only when it is 1 and the language is 0. The offset is raw, so it must follow the record's
    // layout.
    auto *cfg = reinterpret_cast<uint8_t *>(_TermConfig);
    cfg[693] = 0;
    EXPECT_STREQ(Cp1256ToUtf8_2("120"), "120");
    cfg[693] = 1;
    EXPECT_STREQ(Cp1256ToUtf8_2("120"), "\xDB\xB1\xDB\xB2\xDB\xB0");
    _TerminalLanguage = 1;
    EXPECT_STREQ(Cp1256ToUtf8_2("120"), "120");
}

TEST_F(CodePage, LongDigitTextsAreCutAtACharacter) {
    _TerminalLanguage = 0;
    reinterpret_cast<uint8_t *>(_TermConfig)[693] = 1;
    std::string digits(1023, '7');
    // The 16 extra bytes filled with 'X' stand guard behind the output limit.
    std::vector<char> out(CP_SCREEN_MAX + 16, 'X');
    ASSERT_EQ(Cp1256ToUtf8(digits.c_str(), out.data()), 0);
    std::string s(out.data());
    // A 512th digit would bring the text to 1024 bytes and leave no room for the terminator.
    EXPECT_EQ(s.size(), 1022u);  // 511 digits of 2 bytes and the NUL
    EXPECT_TRUE(valid_utf8(s));
    EXPECT_EQ(out[CP_SCREEN_MAX], 'X');  // nothing past the 1,024 bytes

    std::string r = Cp1256ToUtf8_2(digits.c_str());
    // This variant stops earlier, at 506 digits of 2 bytes, again on a whole character.
    EXPECT_EQ(r.size(), 1012u);
    EXPECT_TRUE(valid_utf8(r));

    // Arabic letters (2 bytes each) cut the same way.
    std::string letters(1023, '\xC7');
    ASSERT_EQ(Cp1256ToUtf8(letters.c_str(), out.data()), 0);
    EXPECT_TRUE(valid_utf8(out.data()));
    EXPECT_LE(strlen(out.data()), 1023u);
}

// Null input returns 255 without touching the output buffer; the variant that returns a pointer
// hands back null.
TEST_F(CodePage, NullText) {
    char out[CP_SCREEN_MAX] = "keep";
    EXPECT_EQ(Cp1256ToUtf8(nullptr, out), 255);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(Cp1256ToUtf8_2(nullptr), nullptr);
}

}  // namespace
