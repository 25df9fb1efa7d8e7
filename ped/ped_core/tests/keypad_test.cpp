// The soft keypad and touch buttons on the touch-only profiles: layouts by taps and snapshots,
// the random digit order, the random source failing, the keypad colour and the corner buttons.
#include <algorithm>
#include <filesystem>

#include "ftk/ftk.h"
#include "pin_fixture.h"
#include "qel/ftk_adakeyboard.h"
#include "qel/qel_internal.h"
#include "simtest/until.h"

namespace pintest {
namespace {

class Keypad : public PedScreenTerminal {
  protected:
    // A finger's tap: down, held, up, then lifted a while before the next. The library drops a
    // second click within 50 ms of the one it handled last, so a tap that must count after
    // another waits for that one to be handled first (tap_noticed, or the key it gives).
    void tap(int x, int y) {
        std::string at = " 0 " + std::to_string(x) + " " + std::to_string(y);
        term.ctl("touch down" + at);
        usleep(30000);  // pause-ok: the length of a touch, as a finger holds it
        term.ctl("touch up" + at);
        usleep(60000);  // pause-ok: a finger's gap between two taps, longer than the 50 ms click window
    }
    // A tap during PIN entry that the entry answers with one notice (a digit, CLEAR, a refused
    // ENTER, a position): the notice shows that the key was handled (the notice channel is made
    // before the entry starts).
    void tap_noticed(int x, int y) {
        uint8_t rec[2];
        while (notice_fd_ >= 0 && read(notice_fd_, rec, 2) == 2) pending_.push_back({rec[1], rec[0]});
        const size_t want = pending_.size() + 1;
        tap(x, y);
        ASSERT_TRUE(wait_notices(want)) << "the tap at " << x << "," << y << " was not handled";
    }
    std::string golden(const std::string &name) { return std::string(PED_TEST_GOLDEN_DIR "/") + name + ".png"; }
    void expect_screen(const std::string &name) {
        const std::string shot = term.path("/sim/" + name + ".png");
        // The daemon draws on its own threads: on a loaded machine the last tap may reach the
        // screen later. Look until the screen is the golden (bounded) before comparing for the
        // record; a golden being recorded has nothing to wait for but the drawing to settle.
        if (ftktest::updating_goldens()) usleep(500000);  // pause-ok: recording a golden, none to wait for
        simtest::until(
            [&] {
                term.ctl("screen shot " + shot + " lcd");
                return ftktest::updating_goldens() || ftktest::same_png(shot, golden(name));
            },
            std::chrono::seconds(20), std::chrono::milliseconds(100));
        term.ctl("screen shot " + shot + " lcd");
        ftktest::expect_golden_png(shot, golden(name));
    }
};

TEST_F(Keypad, W225Type2TapsEnterThePin) {
    start("W225", {"persist.sys.ped.keypad.type 2"});
    // A test pattern in the application's framebuffer: the PIN screen shows it behind the mask.
    std::string fb(480u * 800u * 4u, '\0');
    for (size_t y = 0; y < 800; y++)
        for (size_t x = 0; x < 480; x++) {
            char *p = &fb[(y * 480 + x) * 4];
            p[0] = (char)(x / 2), p[1] = (char)(y / 4), p[2] = (char)0xC0, p[3] = 0;  // B, G, R, x
        }
    std::ofstream(term.path("/dev/fb"), std::ios::binary | std::ios::trunc) << fb;
    make_notice_fifo();
    Run run;
    begin(run, "4");
    ASSERT_TRUE(PedPinEntryPolling());
    EXPECT_EQ(sw(PED_SW_TOUCH), "1");
    EXPECT_EQ(sw(PED_SW_LCD), "1");
    EXPECT_NE(term.ctl("screen info").find("lcd /dev/fb_ped"), std::string::npos);
    int order[10];
    PedKeypadDigitOrder(order);
    EXPECT_EQ(std::vector<int>(order, order + 10), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    for (auto [x, y] : {std::pair{80, 513}, {240, 513}, {400, 513}, {80, 595}}) ASSERT_NO_FATAL_FAILURE(tap_noticed(x, y));
    expect_screen("w225_type2_four_digits");
    tap(400, 759);  // ENTER at (320, 718), 160 x 82
    EXPECT_EQ(finish(run), 0);
    EXPECT_STREQ(run.pin, "1234");
    EXPECT_EQ(sw(PED_SW_TOUCH), "0");
    EXPECT_EQ(sw(PED_SW_LCD), "0");
    EXPECT_NE(term.ctl("screen info").find("lcd /dev/fb\n"), std::string::npos);
}

TEST_F(Keypad, RandomOrderChangesDigitsButNotTheFunctionKeys) {
    start("W225", {"persist.sys.ped.keypad.type 0", "persist.sys.keyboard.type 1"});
    std::vector<std::vector<int>> orders;
    make_notice_fifo();
    for (int round = 0; round < 2; round++) {
        Run run;
        begin(run, "4");
        ASSERT_TRUE(PedPinEntryPolling());
        int order[10];
        PedKeypadDigitOrder(order);
        orders.emplace_back(order, order + 10);
        // CLEAR in cell 9 and ENTER in cell 11 stay: CLEAR on the empty PIN, then ENTER refused.
        ASSERT_NO_FATAL_FAILURE(tap_noticed(9 + 0 * 157 + 70, 510 + 10 + 3 * 70 + 30));  // cell 9: CLEAR
        const int before = beeps();
        tap(9 + 2 * 157 + 70, 510 + 10 + 3 * 70 + 30);  // cell 11: ENTER (refused, 0 digits: a beep)
        EXPECT_TRUE(simtest::until([&] { return beeps() > before; })) << "the refused ENTER";
        EXPECT_TRUE(running(run, 100));
        write_fifo(1);
        EXPECT_EQ(finish(run), -3806);
    }
    std::vector<int> sorted = orders[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_NE(orders[0], orders[1]);  // one chance in 3,628,800 to fail
}

TEST_F(Keypad, FailingRandomSourceDrawsNoKeypad) {
    start("W225", {"persist.sys.ped.keypad.type 0", "persist.sys.keyboard.type 1"});
    term.ctl("random fail");
    char pin[16] = "x";
    EXPECT_EQ(iPedInputPin("4", pin, 0, nullptr, 12), -1003);
    EXPECT_NE(ped_log().find("ERR: iGetPin [draw_soft_keypad] error"), std::string::npos);
    EXPECT_EQ(sw(PED_SW_TOUCH), "0");
}

TEST_F(Keypad, ServiceModeRefusesR34Type8) {
    start("R34", {"persist.sys.ped.keypad.type 8"});
    ASSERT_EQ(ScrOpen(), 0);
    QelCanvas *buttons[PED_KEYPAD_SLOTS];
    EXPECT_EQ(draw_soft_keypad(PedScrCanvas(), buttons, 0), nullptr);
    EXPECT_NE(ped_log().find("GPED NOT SUPPORT PED_KEYPAD_BRAZIL_TYPE"), std::string::npos);
    ScrClose();
}

TEST_F(Keypad, ColourFromTheProperty) {
    start("W225", {"persist.sys.ped.keypad.color FF102080"});
    uint32_t c = 0;
    KeypadColorBgInit(&c);
    EXPECT_EQ(c, 0x80FF1020u);  // alpha 128, red 255, green 16, blue 32
}

TEST_F(Keypad, Rk71CancelButtonFollowsTheMask) {
    for (const char *mask : {"", "cancel"}) {
        SCOPED_TRACE(mask);
        std::vector<std::string> props;
        if (*mask) props.push_back(std::string("persist.sys.ped.keypad.mask ") + mask);
        start("RK71", props);
        Run run;
        begin(run, "4");
        ASSERT_TRUE(PedPinEntryPolling());
        expect_screen(std::string("rk71_keypad") + (*mask ? "_nocancel" : ""));
        tap(300, 20);  // the CANCEL button at (285, 0), 35 x 52
        if (*mask) {
            EXPECT_TRUE(running(run, 200));
            write_fifo(1);
        }
        EXPECT_EQ(finish(run), -3806);
        PedScrForget();
    }
}

TEST_F(Keypad, Rk71CornerAndStartupButtons) {
    start("RK71");
    ASSERT_EQ(ScrOpen(), 0);
    QelImg *img = nullptr;
    QelCanvas *button = nullptr;
    ASSERT_EQ(draw_key_left_corner(&img, &button, PED_KEY_CANCEL), 0);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width, 40);
    EXPECT_EQ(button->height, 40);
    expect_screen("rk71_corner_cancel");
    tap(20, 220);
    EXPECT_EQ(GetKeyMs(20000), PED_KEY_CANCEL);
    s_FreeTouchKeyButton(&img, &button);
    EXPECT_EQ(button, nullptr);
    EXPECT_EQ(s_CreateStartupKeyButton(), 0);
    tap(160, 120);
    EXPECT_EQ(GetKeyMs(20000), PED_KEY_CLEAR);
    tap(40, 30);  // outside (80, 60, 160, 120)
    usleep(250000);  // pause-ok: shows that a touch outside the button gives no key
    EXPECT_EQ(GetKeyMs(0), 0);
    s_FreeStartupKeyButton();
    ScrClose();
}

TEST_F(Keypad, MaskCentredOnW225) {
    start("W225", {"persist.sys.ped.keypad.type 2"});
    int x, y, size, align;
    uint16_t color;
    PedPinGetMaskLayout(&x, &y, &size, &color, &align);
    EXPECT_EQ(std::vector<int>({x, y, size, align}), (std::vector<int>{240, 400, 36, 1}));
}

TEST_F(Keypad, MaskOnRk71) {
    start("RK71");
    int x, y, size, align;
    PedPinGetMaskLayout(&x, &y, &size, nullptr, &align);
    EXPECT_EQ(std::vector<int>({x, y, size, align}), (std::vector<int>{142, 18, 24, 1}));
}

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

// A custom icon directory holding only "0-5.png": the key 5 takes it, every other key keeps the
// factory image (compared by snapshot against the factory-only screen).
TEST_F(Keypad, CustomDirectoryReplacesOnlyItsImages) {
    start("W225", {"persist.sys.ped.keypad.type 2"});
    std::filesystem::create_directories(term.path(PED_KEYPAD_CUSTOM_DIR));
    std::filesystem::copy_file(term.path("/usr/share/tm/key-cancel.png"), term.path(PED_KEYPAD_CUSTOM_DIR "/0-5.png"));
    ASSERT_EQ(load_keypad_img_from_file(), 0);
    EXPECT_NE(ped_log().find("INFO: Use the usr keypad icon!"), std::string::npos);
    Run run;
    begin(run, "4");
    ASSERT_TRUE(PedPinEntryPolling());
    expect_screen("w225_type2_custom_5");
    write_fifo(1);
    EXPECT_EQ(finish(run), -3806);
    ScrExit();  // removes the custom directory
    EXPECT_FALSE(std::filesystem::exists(term.path(PED_KEYPAD_CUSTOM_DIR)));
}

// Mode 2, a PIN background from an image: the PIN screen is copied to the application's
// framebuffer afterwards.
TEST_F(Keypad, ImageBackgroundIsCopiedToTheApplicationFramebuffer) {
    start("W225", {"persist.sys.ped.keypad.type 2"});
    std::string png = ftktest::read_file(term.path("/usr/share/tm/key-enter.png"));
    QelImg *img = GetPinBgFromBmp(reinterpret_cast<const uint8_t *>(png.data()), (int)png.size());
    ASSERT_NE(img, nullptr);
    PedSetPinBackground(img, 2, reinterpret_cast<const uint8_t *>(png.data()), (int)png.size());
    make_notice_fifo();
    Run run;
    begin(run, "4");
    // The notice of a digit follows its mask drawn on the PED screen.
    for (auto [x, y] : {std::pair{80, 513}, {240, 513}, {400, 513}, {80, 595}}) ASSERT_NO_FATAL_FAILURE(tap_noticed(x, y));
    std::string ped_screen = ftktest::read_file(term.path("/dev/fb_ped"));
    tap(400, 759);
    EXPECT_EQ(finish(run), 0);
    EXPECT_STREQ(run.pin, "1234");
    // The PIN screen above the mask and the keypad (the keypad is gone before the copy).
    std::string app = ftktest::read_file(term.path("/dev/fb"));
    size_t top = 480u * 4u * 400u;
    ASSERT_EQ(app.size(), ped_screen.size());
    EXPECT_TRUE(app.compare(0, top, ped_screen, 0, top) == 0);
    EXPECT_NE(app.find_first_not_of('\0'), std::string::npos);
    EXPECT_NE(ped_log().find("INFO: ScrOpenForPinEntry draw custom background iRet = 0"), std::string::npos);
}

// Icon mode with four places: four digits show four icons, centred as a group with the align
// property; CLEAR in mode 1 takes the last one away.
TEST_F(Keypad, IconEcho) {
    for (bool centred : {false, true}) {
        SCOPED_TRACE(centred);
        std::vector<std::string> props = {"persist.sys.ped.keypad.type 2"};
        if (centred) props.push_back("persist.sys.ped.pin.icon.align 1");
        start("W225", props);
        PedPinSetIconLayout(1, 40, 300, 10, 4);
        PedPinSetIcons(QelImgLoadFromFile(term.path("/usr/share/tm/key-enter.png").c_str()),
                       QelImgLoadFromFile(term.path("/usr/share/tm/w225/ada/keypad_num/0-empty.png").c_str()));
        PedSetPinKeyOptions(1, -1, -1);
        make_notice_fifo();
        Run run;
        begin(run, "4,6");
        for (auto [x, y] : {std::pair{80, 513}, {240, 513}, {400, 513}, {80, 595}}) ASSERT_NO_FATAL_FAILURE(tap_noticed(x, y));
        ASSERT_TRUE(wait_notices(4));
        EXPECT_EQ(PedPinDrawnIcons(), 4);
        expect_screen(centred ? "w225_icons_centred" : "w225_icons");
        tap(80, 759);  // CLEAR
        ASSERT_TRUE(wait_notices(5));
        EXPECT_EQ(PedPinDrawnIcons(), 3);
        write_fifo(1);
        EXPECT_EQ(finish(run), -3806);
        if (notice_fd_ >= 0) close(notice_fd_);
        notice_fd_ = -1;
        pending_.clear();
        PedPinForget();
        PedScrForget();
    }
}

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

struct LayoutCase {
    const char *name, *profile;
    int type;
    std::vector<std::string> props = {};
    const char *golden = nullptr;  // the name's unless given
};

class KeypadLayouts : public Keypad, public ::testing::WithParamInterface<LayoutCase> {};

// Each layout as drawn for PIN entry (fixed digit order: "persist.sys.keyboard.type" unset).
TEST_P(KeypadLayouts, Golden) {
    const LayoutCase &c = GetParam();
    std::vector<std::string> props = c.props;
    props.push_back("persist.sys.ped.keypad.type " + std::to_string(c.type));
    start(c.profile, props);
    Run run;
    begin(run, "4");
    ASSERT_TRUE(PedPinEntryPolling());
    expect_screen(c.golden ? c.golden : c.name);
    write_fifo(1);
    EXPECT_EQ(finish(run), -3806);
}

const LayoutCase kLayouts[] = {
    {"w225_type3", "W225", 3},     {"w225_type0", "W225", 0},   {"w225_land", "W225-land", 0},
    {"r34_type1", "R34", 1},       {"r34_type4", "R34", 4},     {"r34_type6", "R34", 6},
    {"r34_type8", "R34", 8},       {"r34_type0", "R34", 0},
    // R34 keeps its panel's rotation: a UI rotation of 270 leaves the screen as unrotated.
    {"r34_ui_rotate_270_ignored", "R34", 0, {"persist.sys.ui.rotate 270", "ro.fac.lcd.rotate 0"}, "r34_type0"},
};

INSTANTIATE_TEST_SUITE_P(Table, KeypadLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

// A UI rotation set between two entries restarts the library at the second entry's open: the
// first entry shows the landscape keypad, the second the same screen turned by 90 degrees.
TEST_F(Keypad, W225LandUiRotationBetweenTwoEntries) {
    start("W225-land", {"persist.sys.ped.keypad.type 0"});
    for (const char *shot : {"w225_land", "w225_land_ui_rotate_90"}) {
        SCOPED_TRACE(shot);
        Run run;
        begin(run, "4");
        ASSERT_TRUE(PedPinEntryPolling());
        expect_screen(shot);
        QelCanvas *c = PedScrCanvas();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->width, std::string(shot) == "w225_land" ? 800 : 480);
        write_fifo(1);
        EXPECT_EQ(finish(run), -3806);
        term.ctl("prop set persist.sys.ui.rotate 90");
    }
}

}  // namespace
}  // namespace pintest

namespace pintest {
namespace {

// R34 with keypad type 9: PIN entry on the accessibility keyboard (window 480 x 240 at the
// bottom, keys 160 x 60: key 5 at (240, 122), ENTER at (400, 242)). A first tap reports the
// position, two more confirm the key.
TEST_F(Keypad, R34AccessibilityKeyboard) {
    std::filesystem::create_directories(term.path("/usr/share/ftk/theme"));
    std::filesystem::copy_file(PED_TEST_ADA_PNG, term.path("/usr/share/ftk/theme/ada.png"));
    std::ofstream(term.path("/usr/share/ftk/theme/custom_cfg.json"))
        << R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/ada.png","img_height":240}})";
    start("R34", {"persist.sys.ped.keypad.type 9"});
    // Read on the GUI thread.
    auto keyboard_visible = [] {
        int visible = -1;
        qel_lock();
        QelSyncCall(
            qel_call_queue(),
            [](void *p) {
                if (FtkAdaKeyboard *kb = qel_ada_keyboard()) *static_cast<int *>(p) = ftk_widget_is_visible(kb->window);
                return 1;
            },
            &visible);
        qel_unlock();
        return visible;
    };
    EXPECT_EQ(keyboard_visible(), 0);
    make_notice_fifo();
    term.ctl("calllog clear");
    Run run;
    begin(run, "4");
    ASSERT_TRUE(PedPinEntryPolling());
    EXPECT_EQ(keyboard_visible(), 1);
    expect_screen("r34_type9");
    tap(240, 122);  // position of 5
    ASSERT_TRUE(wait_notices(1));
    tap(240, 122);
    tap(240, 122);  // 5 confirmed
    ASSERT_TRUE(wait_notices(2));
    for (int i = 0; i < 3; i++) tap(400, 242);  // position of ENTER, then ENTER at one digit
    ASSERT_TRUE(wait_notices(4));
    EXPECT_TRUE(running(run));
    write_fifo(1);
    EXPECT_EQ(finish(run), -3806);
    EXPECT_EQ(notices(), (std::vector<std::pair<int, int>>{{240, 0}, {42, 1}, {251, 1}, {184, 1}, {223, 0}}));
    EXPECT_EQ(beeps(), 1);  // the refused ENTER
    EXPECT_EQ(keyboard_visible(), 0);
}

}  // namespace
}  // namespace pintest
