// Logo rotation, brightness rules (the platform call log), animations and the merchant footer.
#include <string.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "mcore/appstate.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "simtest/models.h"

namespace {

class Idle : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        memset(BgArr, 0, sizeof BgArr);
        CurrLogoIndex = 0;
        g_ucScreenSaverFlag = 0;
        IsInIdle = 0;
        LoaderGif.running = GifWaitBar.running = GifWaitBar_240.running = 0;
        gifWin = nullptr;
    }
    void TearDown() override {
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void logos(int count) {
        LOGOCOUNT = count;
        for (int i = 0; i < 3; ++i) {
            snprintf(BgArr[i].name, sizeof BgArr[i].name, "./data/logo%dSigned.png", i + 1);
            BgArr[i].valid = 1;
        }
    }
};

TEST_F(Idle, RotationOverThreeLogos) {
    logos(3);
    std::vector<int> shown;
    for (int i = 0; i < 4; ++i) {
        VqTimerSet(0, 0);
        VqScrDrLogo(0, 0, 0, 0);
        shown.push_back(CurrLogoIndex);
        EXPECT_EQ(VqTimerCheck(0), 100);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1}));
    CurrLogoIndex = 0;
    VqScrDrLogoWithAction(0);
    EXPECT_EQ(CurrLogoIndex, 2);
    VqScrDrLogoWithAction(1);
    EXPECT_EQ(CurrLogoIndex, 0);
    VqScrDrLogoWithAction(9);
    EXPECT_EQ(CurrLogoIndex, 0);
}

TEST_F(Idle, WithoutValidLogosTheDefaultStays) {
    logos(0);
    for (int d : {0, 1, 0}) {
        VqScrDrLogoWithAction(d);
        EXPECT_EQ(CurrLogoIndex, 0);
    }
    VqScrDrLogo(0, 0, 0, 0);
    EXPECT_EQ(CurrLogoIndex, 0);
}

TEST_F(Idle, BrightnessRules) {
    struct Row {
        uint8_t batteryTerminal;
        int batteryCode;
        uint8_t saver;
        unsigned char force, state;
        std::vector<std::string> want;
    } rows[] = {
        {1, 3, 0, 1, 0, {"OsScrBrightness(0) = 0"}},   // running on its battery: off
        {1, 5, 0, 1, 0, {"OsScrBrightness(1) = 0"}},   // charging
        {1, 6, 0, 1, 0, {"OsScrBrightness(1) = 0"}},   // charged
        {1, 7, 0, 1, 0, {"OsScrBrightness(1) = 0"}},   // no battery, mains
        {0, 3, 0, 1, 0, {"OsScrBrightness(1) = 0"}},   // mains terminal
        {1, 3, 0, 1, 1, {"OsScrBrightness(10) = 0"}},
        {1, 3, 1, 1, 1, {"OsScrBrightness(1) = 0"}},   // screen saver on a battery terminal
        {0, 3, 1, 1, 1, {"OsScrBrightness(10) = 0"}},
    };
    for (const Row &r : rows) {
        facility.battery = r.batteryTerminal;
        term.ctl("battery " + std::to_string(r.batteryCode));
        g_ucScreenSaverFlag = r.saver;
        clear_calls();
        VqScrIdleAuto(r.force, r.state);
        EXPECT_EQ(calls("OsScrBrightness"), r.want)
            << int(r.batteryTerminal) << " " << r.batteryCode << " " << int(r.saver) << " " << int(r.state);
    }
    // Without force the idle screen decides.
    facility.battery = 0;
    IsInIdle = 1;
    clear_calls();
    VqScrIdleAuto(0, 1);
    EXPECT_EQ(calls("OsScrBrightness"), (std::vector<std::string>{"OsScrBrightness(1) = 0"}));
    clear_calls();
    VqScrBackLight(1);
    VqScrBackLight(0);
    EXPECT_EQ(calls("OsScrBrightness"),
              (std::vector<std::string>{"OsScrBrightness(10) = 0", "OsScrBrightness(1) = 0"}));
    clear_calls();
    VqScrBrightness(11);
    VqScrBrightness(-1);
    EXPECT_TRUE(calls("OsScrBrightness").empty());
}

TEST_F(Idle, Animations) {
    Display_Size_Types.screenWidth = 320;
    VqDisplayGif(0, 1);
    VqDisplayGif(0, 1);
    EXPECT_EQ(LoaderGif.running, 1);
    EXPECT_EQ(LoaderGif.x, 96);
    EXPECT_EQ(LoaderGif.y, 46);
    VqDisplayGif(0, 0);
    EXPECT_EQ(LoaderGif.running, 0);
    VqDisplayGif(0, 0);  // not running: nothing

    struct Row {
        int width;
        GifRecord *rec;
        int x, y;
    } rows[] = {{240, &GifWaitBar_240, 30, 123}, {320, &GifWaitBar, 35, 143}, {480, &GifWaitBar, 115, 231}};
    for (const Row &r : rows) {
        Display_Size_Types.screenWidth = r.width;
        VqDisplayGif(5, 1);
        EXPECT_EQ(r.rec->running, 1) << r.width;
        EXPECT_EQ(r.rec->x, r.x) << r.width;
        EXPECT_EQ(r.rec->y, r.y) << r.width;
        VqTurnOffAllGifs();
        EXPECT_EQ(r.rec->running, 0);
    }
    for (unsigned char id = 1; id <= 4; ++id) VqDisplayGif(id, 1);
    EXPECT_EQ(LoaderGif.running + GifWaitBar.running + GifWaitBar_240.running, 0);
    EXPECT_EQ(gifWin, nullptr);
}

TEST_F(Idle, DecodesAtMostTheLengthGiven) {
    EXPECT_EQ(VqDrLogo(nullptr, 10), nullptr);
    // A 1x1 BMP cut short: nothing read past the 20 bytes given (ASan watches).
    std::vector<unsigned char> head(20, 0);
    head[0] = 'B';
    head[1] = 'M';
    EXPECT_EQ(VqDrLogo(head.data(), static_cast<uint32_t>(head.size())), nullptr);
}

TEST_F(Idle, MerchantFooterSizes) {
    ASSERT_TRUE(simtest::apply_model(term, "v480"));
    ftktest::install_fonts(term);
    log_close_all();
    ASSERT_EQ(VqDisplayInit(), 0);
    keys_open_ = true;
    Display_SetGeometry(320);
    QelWaitIdle(0);
    std::string log = term.path("/footer.log");
    struct Row {
        size_t len;
        int size;
    } rows[] = {{25, 24}, {26, 20}, {0, 20}};
    for (const Row &r : rows) {
        memset(_PosAuth.bytes, 0, sizeof _PosAuth.bytes);
        memset(_PosAuth.bytes + 20, 'M', r.len);
        ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
        VqScrShowMerchantNameFooter();
        QelWaitIdle(0);
        ftk_drawlog_close();
        std::ifstream in(log);
        std::string line, text;
        while (std::getline(in, line))
            if (line.find(" text ") != std::string::npos) text = line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(fg=ffc1daff \S+/(\d+)/)"))) << text;
        EXPECT_EQ(std::stoi(m[1]), r.size) << r.len;
    }
}

}  // namespace
