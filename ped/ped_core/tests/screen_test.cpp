// The screen layer: the device switch around nested opens, terminals without a PED LCD, the
// bounds of the text calls, the framebuffer conversion, the buzzer and the timed key read.
#include <filesystem>

#include "pin_fixture.h"
#include "syscore/devio.h"

namespace pintest {
namespace {

using Screen = PedScreenTerminal;

// The opens are counted. After two of them the first ScrClose only brings the count down to 1 and
// leaves both switches at 1, so an inner caller cannot take the screen from an outer one; the
// close that reaches 0 hands the devices back.
TEST_F(Screen, NestedOpensHandTheDevicesBackAtTheLastClose) {
    start("W225");
    for (const char *f : {PED_SW_TOUCH, PED_SW_LCD}) EXPECT_EQ(sw(f), "0") << f;
    ASSERT_EQ(ScrOpen(), 0);
    ASSERT_EQ(ScrOpen(), 0);
    ScrClose();
    for (const char *f : {PED_SW_TOUCH, PED_SW_LCD}) EXPECT_EQ(sw(f), "1") << f;
    EXPECT_NE(term.ctl("screen info").find("lcd /dev/fb_ped"), std::string::npos);
    ScrClose();
    for (const char *f : {PED_SW_TOUCH, PED_SW_LCD}) EXPECT_EQ(sw(f), "0") << f;
    EXPECT_EQ(PedScrOpenCount(), 0);
}

// Without an LCD the text calls still answer 0, so a caller needs no branch of its own for such a
// terminal. Opening still moves the keypad switch, and the missing LCD attribute must not come
// into being as a side effect.
TEST_F(Screen, WithoutPedLcdTextIsLoggedAndOnlyTheKeypadMoves) {
    start("keypad-nolcd");
    EXPECT_FALSE(std::filesystem::exists(term.path(PED_SW_LCD)));
    ASSERT_EQ(ScrOpen(), 0);
    EXPECT_EQ(sw(PED_SW_KEYPAD), "1");
    EXPECT_EQ(ScrPrint(0, 0, "Hello"), 0);
    // On the 320 x 240 screen LabelPrint gives -4 for x 321; here there is no screen to measure
    // against, so even 500,500 gives 0.
    EXPECT_EQ(LabelPrint(500, 500, 0, "far"), 0);
    EXPECT_EQ(ScrCls(), 0);
    EXPECT_NE(ped_log().find("ScrPrint: Hello"), std::string::npos);
    ScrClose();
    EXPECT_EQ(sw(PED_SW_KEYPAD), "0");
    EXPECT_FALSE(std::filesystem::exists(term.path(PED_SW_LCD)));
    // Nothing was drawn into the PED framebuffer.
    std::string fb = ftktest::read_file(term.path("/dev/fb_ped"));
    EXPECT_EQ(fb.find_first_not_of('\0'), std::string::npos);
}

// ScrGotoxyEx accepts 320,240 and LabelPrint accepts y 240, both equal to the screen size, and
// both refuse 321 or 241. s_ScrTextOut and ScrPrint, which takes y first, already refuse the value
// equal to the size. The codes differ as well: a bad position is -3 from ScrGotoxyEx and
// s_ScrTextOut but -4 from LabelPrint and ScrPrint, and s_ScrTextOut uses -4 for a null text.
TEST_F(Screen, BoundsOn320x240) {
    start("keypad");
    ASSERT_EQ(ScrOpen(), 0);
    struct Case {
        const char *what;
        int got, want;
    } cases[] = {
        {"ScrGotoxyEx(320, 240)", ScrGotoxyEx(320, 240), 0},
        {"ScrGotoxyEx(321, 0)", ScrGotoxyEx(321, 0), -3},
        {"s_ScrTextOut(320, 0)", s_ScrTextOut(320, 0, "x"), -3},
        {"s_ScrTextOut(0, 240)", s_ScrTextOut(0, 240, "x"), -3},
        {"s_ScrTextOut(0, 0, null)", s_ScrTextOut(0, 0, nullptr), -4},
        {"LabelPrint y 240", LabelPrint(0, 240, 0, "x"), 0},
        {"LabelPrint y 241", LabelPrint(0, 241, 0, "x"), -4},
        {"LabelPrint x 321", LabelPrint(321, 0, 0, "x"), -4},
        {"ScrPrint y 240", ScrPrint(240, 0, "x"), -4},
    };
    // The calls have already run, in list order, while the array was being filled; this loop only
    // compares their results.
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    ScrSetTextAttr(36, 0xF800, 0);
    EXPECT_EQ(PedScrFontSize(), 24);  // 36 only on screens 400 high or more
    // The colour comes in as 5-6-5 bits: the red field of 0xF800 is 31, 31 << 3 is 0xF8, and the
    // alpha is set to FF.
    EXPECT_EQ(PedScrTextColor(), 0xFFF80000u);
    ScrSetTextAttr(48, 0x07E0, 0);
    EXPECT_EQ(PedScrFontSize(), 48);
    // The green field has six bits: 0x07E0 holds 63 there, and 63 << 2 is 0xFC.
    EXPECT_EQ(PedScrTextColor(), 0xFF00FC00u);
    ScrClose();
}

TEST_F(Screen, CursorOutsideTheScreenIsRefusedBeforeDrawing) {
    start("keypad");
    ASSERT_EQ(ScrOpen(), 0);
    ASSERT_EQ(ScrGotoxyEx(320, 0), 0);
    EXPECT_EQ(Lcdprintf("x"), -3);  // the cursor may sit on the edge, text may not start there
    ScrClose();
}

TEST_F(Screen, FramebufferToRgbaAt16And32Bits) {
    for (int bpp : {16, 32}) {
        SCOPED_TRACE(bpp);
        start("keypad", {}, bpp);
        // 153600 bytes at 16 bits per pixel, 307200 at 32. The conversion accepts exactly this
        // length, which the call with one byte less checks further down.
        size_t size = 320u * 240u * (unsigned)bpp / 8;
        std::vector<uint8_t> fb(size, 0);
        if (bpp == 16) {
            fb[0] = 0x00, fb[1] = 0xF8;  // 0xF800 little-endian
        } else {
            // A 32-bit pixel lies in memory as blue, green, red and a fourth byte that is not
            // used: 11 22 33 00 becomes 33 22 11 FF, with the alpha forced to FF.
            fb[0] = 0x11, fb[1] = 0x22, fb[2] = 0x33, fb[3] = 0x00;
        }
        int out = 0, w = 0, h = 0;
        uint8_t *rgba = FrambufferToRgba(fb.data(), (int)size, &out, &w, &h);
        ASSERT_NE(rgba, nullptr);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(out, 320 * 240 * 4);
        std::vector<uint8_t> first(rgba, rgba + 4);
        EXPECT_EQ(first, bpp == 16 ? (std::vector<uint8_t>{0xF8, 0, 0, 0xFF}) : (std::vector<uint8_t>{0x33, 0x22, 0x11, 0xFF}));
        // The returned buffer belongs to the caller and is released with free.
        free(rgba);
        EXPECT_EQ(FrambufferToRgba(fb.data(), (int)size - 1, &out, &w, &h), nullptr);
        char line[128];
        snprintf(line, sizeof line, "ERR: FrambufferToRgba wrong frame buffer data length, %d:%d", (int)size, (int)size - 1);
        EXPECT_NE(ped_log().find(line), std::string::npos);
        // The next pass starts the terminal with another depth, so what the screen layer holds
        // from this one is dropped first.
        PedScrForget();
    }
}

// The pixel loop over every 16-bit value and a run of 32-bit pixels, on lengths that leave a
// tail after the wide steps, against the rule pixel by pixel.
TEST(FbPixels, EveryPixelFollowsTheRule) {
    for (int bpp : {16, 32}) {
        SCOPED_TRACE(bpp);
        // The five pixels past 65536 make the count odd, so a loop that takes an even number of
        // pixels at a time has some left over.
        const size_t n = 65536 + 5;
        // The output is filled with 0xEE because a pixel that the conversion skips then fails on
        // its alpha byte, which must be FF.
        std::vector<uint8_t> src(n * (size_t)bpp / 8), out(n * 4, 0xEE);
        // At 16 bits pixel k gets the value k: its low byte is 2k >> 1 and its high byte (2k + 1)
        // >> 9, which is k >> 8. All 65536 values occur, and the last five pixels start again at
        // 0. At 32 bits the added i >> 8 shifts the pattern by one every 256 bytes, so it does not
        // simply repeat.
        for (size_t i = 0; i < src.size(); i++) src[i] = (uint8_t)(bpp == 16 ? (i & 1 ? i >> 9 : i >> 1) : i * 37 + (i >> 8));
        ASSERT_EQ(PedFbToRgba(src.data(), (int)n, 1, bpp, out.data()), 0);
        size_t bad = 0;
        for (size_t i = 0; i < n; i++) {
            uint8_t want[4];
            if (bpp == 16) {
                unsigned p = src[2 * i] | src[2 * i + 1] << 8;
                // The fields are moved up and their low bits stay zero, so full red is 0xF8 and
                // not 0xFF.
                want[0] = (uint8_t)((p >> 11) << 3), want[1] = (uint8_t)(((p >> 5) & 0x3F) << 2);
                want[2] = (uint8_t)((p & 0x1F) << 3);
            } else {
                want[0] = src[4 * i + 2], want[1] = src[4 * i + 1], want[2] = src[4 * i];
            }
            want[3] = 0xFF;
            // The counter moves only on a mismatch. The first three bad pixels are reported by
            // number and the rest are just counted, which keeps a broken conversion from printing
            // thousands of lines.
            if (memcmp(want, &out[4 * i], 4) != 0 && bad++ < 3) ADD_FAILURE() << "pixel " << i;
        }
        EXPECT_EQ(bad, 0u);
    }
}

TEST_F(Screen, KeyBeepWritesTheBuzzerAfter110Ms) {
    start("keypad");
    for (const char *model : {"V592", "w205"}) {
        // s_PedKeyBeep runs on its own thread because it waits on the frozen clock that this
        // thread steps. The call log is cleared in each pass, so the second model is not judged by
        // the writes of the first.
        SCOPED_TRACE(model);
        PedScrSetModel(model);
        term.ctl("time freeze");
        term.ctl("calllog clear");
        auto f = std::async(std::launch::async, [] { return s_PedKeyBeep(100); });
        // Real time for the thread to reach its wait. If the clock were stepped earlier, the 110
        // ms would be counted from a later start and the remaining 10 ms step would not end them.
        usleep(50000);
        term.ctl("time step 100ms");
        usleep(50000);
        EXPECT_TRUE(term.call_sequence("write").empty());  // not before 110 ms
        term.ctl("time step 10ms");
        ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(f.get(), 0);
        std::string freq = strcmp(model, "w205") == 0 ? "2300" : "880";
        // Frequency and duration are written before the trigger. Each result is the number of
        // characters written: 4 for 2300, 3 for 880.
        std::vector<std::string> want = {
            "write(/sys/devices/platform/keypad/buzzer_user_freq," + freq + ") = " + std::to_string(freq.size()),
            "write(/sys/devices/platform/keypad/buzzer_user_duration,100) = 3",
            "write(/sys/devices/platform/keypad/buzzer_user_trigger,1) = 1"};
        EXPECT_EQ(term.call_sequence("write"), want);
        term.ctl("time real");
    }
}

TEST_F(Screen, GetKeyMsGivesTheKeyOrZeroAtTheEnd) {
    start("keypad");
    ASSERT_EQ(ScrOpen(), 0);
    term.ctl("time freeze");
    auto none = std::async(std::launch::async, [] { return GetKeyMs(500); });
    usleep(30000);
    term.ctl("time step 400ms");
    // 400 of the 500 ms have passed, so the call must still be waiting; the next 100 ms complete
    // the time and it returns 0.
    EXPECT_EQ(none.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    term.ctl("time step 100ms");
    ASSERT_EQ(none.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(none.get(), 0);

    auto key = std::async(std::launch::async, [] { return GetKeyMs(500); });
    usleep(30000);
    term.ctl("time step 200ms");
    // The key comes after 200 ms and the call ends by 300 ms, well before its limit, so the 7
    // cannot be confused with a timeout.
    press(7);
    term.ctl("time step 100ms");
    ASSERT_EQ(key.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(key.get(), 7);
    term.ctl("time real");
    ScrClose();
}

TEST_F(Screen, RotationOnR34IgnoresTheUiRotation) {
    // The two properties disagree on purpose, so that the canvas size tells which one was
    // followed.
    start("R34", {"persist.sys.ui.rotate 270", "ro.fac.lcd.rotate 0"});
    EXPECT_NE(ped_log().find("s_PedUiInit[Start] guiPedHwInfo = 00000006"), std::string::npos);
    QelCanvas *c = PedScrCanvas();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 480);  // opened with ROTATE=0: not turned to 272 x 480
    EXPECT_EQ(c->height, 272);
}

TEST_F(Screen, NewUiRotationRestartsTheLibraryAtTheNextOpen) {
    start("W225-land");
    ASSERT_EQ(ScrOpen(), 0);
    ScrClose();
    // The canvas is still there after the last close: closing hands back the devices but does not
    // end the library.
    QelCanvas *before = PedScrCanvas();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->width, 800);
    // The property changes while the screen is closed, and the next ScrOpen picks it up. The
    // canvas must be fetched again after that, since the restart gives it new sides, 480 x 800
    // instead of 800 x 480.
    term.ctl("prop set persist.sys.ui.rotate 90");
    ASSERT_EQ(ScrOpen(), 0);
    // The restart inside ScrOpen must not disturb the count, or the single ScrClose below would
    // not hand the LCD back.
    EXPECT_EQ(PedScrOpenCount(), 1);
    QelCanvas *after = PedScrCanvas();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->width, 480);
    EXPECT_EQ(after->height, 800);
    EXPECT_EQ(sw(PED_SW_LCD), "1");
    ScrClose();
    EXPECT_EQ(sw(PED_SW_LCD), "0");
}

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

bool valid_utf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xD8 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three.
        // A continuation byte in this place gives 0, which catches a piece that starts inside a
        // character.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second condition catches a character cut off at the end of the piece.
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

TEST_F(Screen, LongLinesWrapOnWholeCharactersAndStopAtTheBottom) {
    start("keypad");
    ASSERT_EQ(ScrOpen(), 0);
    std::string log = term.path("/sim/draw.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    std::string text;
    // Ten characters in 18 bytes, repeated to 1080 bytes: far more than fits, and with mixed
    // lengths, so a wrap counted in bytes would soon split a character.
    for (int i = 0; i < 60; i++) text += "ثبت پین — ";  // two- and three-byte characters
    ASSERT_EQ(ScrGotoxyEx(100, 150), 0);
    EXPECT_EQ(Lcdprintf("%s", text.c_str()), 0);
    // The drawing is logged by the GUI thread, which gets real time to finish before the log is
    // closed under it.
    usleep(100000);
    ftk_drawlog_close();
    std::ifstream in(log);
    std::string line, drawn;
    std::vector<std::pair<int, int>> at;
    while (std::getline(in, line)) {
        size_t q = line.find('"');
        if (line.rfind("text", 0) == std::string::npos && line.find(" text ") == std::string::npos) continue;
        if (q == std::string::npos) continue;
        std::string piece = line.substr(q + 1, line.rfind('"') - q - 1);
        EXPECT_TRUE(valid_utf8(piece)) << line;
        drawn += piece;
        int x = 0, y = 0;
        // The pair is searched for at each position, as the canvas name before it has no fixed
        // length. The check for a space keeps the match from starting in the middle of a number.
        for (size_t k = 0; k + 1 < line.size(); k++)
            if (sscanf(line.c_str() + k, "%d,%d fg=", &x, &y) == 2 && (k == 0 || line[k - 1] == ' ')) break;
        at.push_back({x, y});
    }
    // Rows with tops at 150, 174, 198 and 222 (size 24; the log gives the baseline, a fixed
    // distance below), the first at the cursor, the rest at x 0; the rest of the text is dropped
    // below the screen.
    ASSERT_EQ(at.size(), 4u) << ftktest::read_file(log);
    int base = at[0].second - 150;
    EXPECT_EQ(at[0].first, 100);
    // A row is drawn while its top is above 240: the fourth starts at 222, a fifth would start at
    // 246.
    for (size_t i = 1; i < at.size(); i++) EXPECT_EQ(at[i], (std::pair<int, int>{0, 150 + 24 * (int)i + base}));
    // The joined pieces must equal the beginning of the text byte for byte, so the spaces at the
    // row breaks have to be drawn too.
    EXPECT_EQ(text.rfind(drawn, 0), 0u);  // what was drawn is the start of the text, nothing lost
    EXPECT_LT(drawn.size(), text.size());
    ScrClose();
}

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

TEST_F(Screen, HarnessRunsAScript) {
    simtest::applyPedProfile(term, "keypad-nolcd");
    auto r = term.run({simtest::bin("ped-screen-harness")}, {},
                      30000, "ScrInit\nScrClose\n# a comment\nScrPrint 0 Hello\nScrOpen\nInputPin 2,3 0 12\nScrClose\nNoSuchOp\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The UI library's own start-up lines come first.
    size_t at = r.out.find("ScrInit = ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Closing and printing before any ScrOpen give 0, the comment line prints nothing, and an
    // unknown operation is reported without changing the exit status.
    EXPECT_EQ(r.out.substr(at), "ScrInit = -1015\nScrClose = 0\nScrPrint = 0\nScrOpen = 0\nInputPin = -1003 pin \"\"\n"
                     "ScrClose = 0\nNoSuchOp: unknown operation\n");
}

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

// The simulator's switch attributes: a digit with or without a newline reads back; every write is
// call-logged; a stuck attribute keeps its value; a missing one fails the open.
TEST_F(Screen, SwitchAttributesOfTheSimulator) {
    simtest::applyPedProfile(term, "keypad");
    // Gives the number of bytes written, or -1 when the attribute cannot be opened.
    auto put = [](const char *path, const char *text) {
        int fd = dev_open(path, O_WRONLY);
        if (fd < 0) return -1;
        int n = (int)dev_write(fd, text, strlen(text));
        dev_close(fd);
        return n;
    };
    term.ctl("calllog clear");
    EXPECT_EQ(put(PED_SW_KEYPAD, "1\n"), 2);
    EXPECT_EQ(sw(PED_SW_KEYPAD), "1");
    EXPECT_EQ(put(PED_SW_KEYPAD, "0"), 1);
    EXPECT_EQ(sw(PED_SW_KEYPAD), "0");
    term.ctl("screen stuck lcd");
    // The write itself goes through and is logged; only the value read back shows that the switch
    // did not move.
    put(PED_SW_LCD, "1");
    EXPECT_EQ(sw(PED_SW_LCD), "0");
    term.ctl("screen stuck none");
    put(PED_SW_LCD, "1");
    EXPECT_EQ(sw(PED_SW_LCD), "1");
    EXPECT_EQ(put(PED_SW_TOUCH, "1"), -1);  // the keypad profile has no touch switch
    // Both LCD writes are in the log, the stuck one included. The touch attempt is not, since it
    // failed at the open. A newline is logged as a bar.
    EXPECT_EQ(term.call_sequence("write"),
              (std::vector<std::string>{"write(/sys/devices/platform/keypad/ped,1|) = 2",
                                        "write(/sys/devices/platform/keypad/ped,0) = 1",
                                        "write(/sys/devices/platform/lcd_fb/ped,1) = 1",
                                        "write(/sys/devices/platform/lcd_fb/ped,1) = 1"}));
}

}  // namespace
}  // namespace pintest
