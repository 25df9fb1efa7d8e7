// The PIN-entry service on the touch-only W225 (soft keypad of type 2): the keypad drawn in service
// mode with the application's frame buffer redrawn above it, the PIN taken from taps.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ftk/testkit.h"
#include "ped_api/gped.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "pin_fixture.h"
#include "simtest/ped.h"

namespace pintest {
namespace {

constexpr int kApp = 10001;
constexpr int kW = 480, kH = 800;

// The application's test pattern: blue x / 2, green y / 4, red C0 (32-bit words B, G, R, x).
uint8_t pattern(int x, int y, int channel) {
    return channel == 0 ? static_cast<uint8_t>(x / 2) : channel == 1 ? static_cast<uint8_t>(y / 4) : 0xC0;
}

class GpedTouch : public PedScreenTerminal {
  protected:
    void SetUp() override {
        PedScreenTerminal::SetUp();
        // A provisioned PED: the entry counts in the PIN-entry limit kept in its stores.
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        simtest::provisionPed(term, o);
        PedBblForget();
        s_PedPinIntervalForget();
        start("W225", {"persist.sys.ped.keypad.type 2"});
        ASSERT_EQ(GPedServerInit(), 0);
    }
    void TearDown() override {
        GPedServerDeinit();
        PedBblForget();
        s_PedPinIntervalForget();
        PedScreenTerminal::TearDown();
    }
    void tap(int x, int y) {
        std::string at = " 0 " + std::to_string(x) + " " + std::to_string(y);
        term.ctl("touch down" + at);
        usleep(30000);
        term.ctl("touch up" + at);
        usleep(250000);  // the library drops a second click within 50 ms of the last one it handled
    }
    std::string shot(const std::string &name) {
        const std::string path = term.path("/sim/" + name + ".png");
        term.ctl("screen shot " + path + " lcd");
        return path;
    }
};

TEST_F(GpedTouch, SoftKeypadOverTheApplicationScreen) {
    std::string fb(static_cast<size_t>(kW) * kH * 4, '\0');
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            for (int ch = 0; ch < 3; ch++) fb[(static_cast<size_t>(y) * kW + x) * 4 + ch] = static_cast<char>(pattern(x, y, ch));
    std::ofstream(term.path("/dev/fb"), std::ios::binary | std::ios::trunc) << fb;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(PedPinServiceStart(kApp, p[1], "4"), 0);
    for (int i = 0; i < 5000 && !PedPinServiceReading(); i++) usleep(2000);
    ASSERT_TRUE(PedPinServiceReading()) << ped_log();
    EXPECT_EQ(sw(PED_SW_TOUCH), "1");
    for (int i = 0; i < 5000 && sw(PED_SW_LCD) != "1"; i++) usleep(2000);
    EXPECT_EQ(sw(PED_SW_LCD), "1");
    for (auto [x, y] : {std::pair{80, 513}, {240, 513}, {400, 513}, {80, 595}}) tap(x, y);
    // The PED screen: the pattern in (0, 0, 480, 472), the keypad below. The service draws on its
    // own thread: look again for up to 10 s before comparing for the record.
    const std::string golden = std::string(GPED_TEST_GOLDEN_DIR "/") + "gped_w225_service.png";
    std::string png;
    for (int i = 0; i < 100 && !ftktest::updating_goldens(); i++) {
        png = shot("gped_w225_service");
        if (ftktest::same_png(png, golden)) break;
        usleep(100000);
    }
    png = shot("gped_w225_service");
    ftktest::expect_golden_png(png, golden);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ftktest::read_png(png, &w, &h, &rgba));
    ASSERT_EQ(w, kW);
    ASSERT_GE(h, 472);
    int wrong = 0;
    for (int y = 0; y < 472; y++)
        for (int x = 0; x < kW; x++) {
            const uint8_t *px = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            if (px[0] != pattern(x, y, 2) || px[1] != pattern(x, y, 1) || px[2] != pattern(x, y, 0)) wrong++;
        }
    EXPECT_EQ(wrong, 0) << "pixels of (0, 0, 480, 472) that are not the application's";
    tap(400, 759);  // ENTER
    for (int i = 0; i < 5000 && PedPinServiceRunning(); i++) usleep(2000);
    EXPECT_FALSE(PedPinServiceRunning());
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    std::string events;
    char buf[64];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) events.append(buf, static_cast<size_t>(n));
    close(p[0]);
    EXPECT_EQ(events, "\x2A\x2A\x2A\x2A\x1C");
    EXPECT_EQ(sw(PED_SW_TOUCH), "0");
    EXPECT_EQ(sw(PED_SW_LCD), "0");
    uint8_t token[GPED_TOKEN_LEN];
    ASSERT_EQ(PedPinServiceGetToken(kApp, 0, token, sizeof token), 0);
    char pin[16] = {0};
    ASSERT_EQ(s_PedGetPlainPin(token, pin, sizeof pin), 0);
    EXPECT_STREQ(pin, "1234");
}

// The picture block of each frame-buffer depth: header, then blue, green, red, alpha 255.
TEST_F(GpedTouch, BackgroundBlockOfEachDepth) {
    struct {
        int bpp;
        std::vector<uint8_t> fb;  // two pixels
        std::string block;        // the pixels' bytes, hex
    } cases[] = {
        {32, {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x77}, "112233ff445566ff"},
        {24, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, "112233ff445566ff"},
        {16, {0x00, 0xF8, 0xE0, 0x07}, "0000f8ff00fc00ff"},  // RGB565 red, then green
        {16, {0x1F, 0x00, 0xFF, 0xFF}, "f80000fff8fcf8ff"},  // blue, then white
        {8, {0x00, 0x80}, "000000ff808080ff"},
    };
    for (auto &k : cases) {
        std::vector<uint8_t> block(GPED_BG_HEADER + 8, 0xEE);
        ASSERT_EQ(GPedBackgroundBlock(k.fb.data(), 2, 1, k.bpp, block.data()), 0) << k.bpp;
        std::string hex;
        char b[3];
        for (uint8_t v : block) snprintf(b, sizeof b, "%02x", v), hex += b;
        EXPECT_EQ(hex, "02000000" "01000000" "0000000000000000" + k.block) << k.bpp;
    }
    uint8_t fb[8] = {0}, block[GPED_BG_HEADER + 8];
    EXPECT_EQ(GPedBackgroundBlock(fb, 2, 1, 12, block), -1);
    EXPECT_EQ(GPedBackgroundBlock(fb, 0, 1, 32, block), -1);
}

// Where the background goes, by model, keypad type and rotations.
TEST_F(GpedTouch, BackgroundPlacement) {
    struct {
        const char *model, *type, *ui, *lcd;
        int rect[4], mode;  // rect[2] 0: nothing drawn
    } cases[] = {
        {"W225", "2", "0", "0", {0, 0, 480, 472}, 0},
        {"W225", "3", "0", "0", {0, 0, 480, 420}, 0},
        {"W225", "0", "0", "0", {0, 0, 480, 510}, 0},
        {"W225", "2", "180", "0", {0, 0, 480, 510}, 0},
        {"W225", "2", "90", "0", {0, 0, 480, 650}, 3},
        {"R34", "2", "0", "0", {0, 0, 240, 800}, 0},
        {"V592", "2", "0", "0", {0, 0, 0, 0}, 0},
        {"W225", "2", "0", "90", {0, 0, 0, 0}, 0},
    };
    for (auto &k : cases) {
        PedScrSetModel(k.model);
        term.ctl(std::string("prop set persist.sys.ped.keypad.type ") + k.type);
        term.ctl(std::string("prop set persist.sys.ui.rotate ") + k.ui);
        term.ctl(std::string("prop set ro.fac.lcd.rotate ") + k.lcd);
        int rect[4] = {-1, -1, -1, -1}, mode = -1;
        const int r = GPedBackgroundPlace(kW, kH, rect, &mode);
        const std::string what = std::string(k.model) + " " + k.type + " " + k.ui + " " + k.lcd;
        if (k.rect[2] == 0) {
            EXPECT_EQ(r, -1) << what;
            continue;
        }
        ASSERT_EQ(r, 0) << what;
        EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(k.rect, k.rect + 4)) << what;
        EXPECT_EQ(mode, k.mode) << what;
    }
}

}  // namespace
}  // namespace pintest
