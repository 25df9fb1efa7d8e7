// Whole scenes in Persian on a frozen clock (2024-03-20 09:45:00), one per screen layout, against
// golden screenshots and golden draw logs (FTK_UPDATE_GOLDENS=1 rewrites them).
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "mui/idle.h"
#include "mui/menuicons.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "simtest/models.h"

namespace {

const std::string kGolden = std::string(DEV_TEST_DIR) + "/golden/";

class Scenes : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        standin_network::reset();
        _Canvas[0] = _Canvas[1] = nullptr;
        tileCounter = 0;
        term.ctl("time set 2024-03-20T09:45:00");
        _TerminalLanguage = 0;
        g_isIndianType = 1;
    }
    void TearDown() override {
        ftk_drawlog_close();
        Vq_CleareTileItems();
        Vq_DestroyWindow(0);
        Vq_DestroyWindow(1);
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        log_close_all();
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        MessageInit();
        initTiles();
        VqClrStatusIcons();
        QelWaitIdle(0);
        log_ = term.path("/scene.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    // The texts and rectangles of the draw log (the toolkit's own repaints and slot clears come
    // in their own order), then the screenshot, against the goldens.
    void check(const std::string &name) {
        QelWaitIdle(1);
        ftktest::expect_golden_scene(term, log_, kGolden, name);
    }
    void merchant(const char *name) {
        memset(_PosAuth.bytes, 0, sizeof _PosAuth.bytes);
        memcpy(_PosAuth.bytes + 20, name, strlen(name));
    }
    std::string log_;
};

// "مبلغ" (amount) and "پرداخت" (payment) in Windows-1256.
const char kAmount[] = "\xE3\xC8\xE1\xDB: 120,000";
const char kPay[] = "\x81\xD1\xCF\xC7\xCE\xCA";

TEST_F(Scenes, V330) {
    start("v330");
    UpdateStatusbarNoloop();
    VqScrCls();
    VqScrPrint(0, 2, SCHEME_NORMAL, kPay);
    VqScrPrintCenter(4, SCHEME_INVERTED, kAmount);
    VqClearLine_new_20(150, 30, 13);
    VqScrPrint_justify(150, 30, -1, 15, 24, "1,000", "Fee");
    merchant("Merchant name of 25 bytes");
    VqScrShowMerchantNameFooter();
    check("scene_v330");
}

TEST_F(Scenes, V590) {
    start("v590");
    UpdateStatusbarNoloop();
    Vq_UI_CreateNewWindow(1);
    VqScrPrint(0, 12, SCHEME_HIGHLIGHT, kPay);
    VqScrPrintSize(8, SCHEME_TITLE, kAmount, 24);
    std::vector<MenuTile *> icons;
    for (int i = 0; i < 4; ++i) {
        icons.push_back(Make_Tile("./res/none.png", &tkm_MENU_12Item[i], 1, 1, 0));
        drawTile(icons.back(), 0, kPay, 1, 0, 3);
    }
    MenuTile *ret = Make_Tile("", &tkm_MENU_NextPrevReturn[0], 0, 0, 0);
    drawTile(ret, 0x40, "Back", 1, 0, 3);
    display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    drawTile(i_ST_TILE_Form_Save, 1, "Save", 1, 1, 3);
    check("scene_v590");
    for (MenuTile *m : icons) {
        free(m->text);
        free(m);
    }
    free(ret);
}

TEST_F(Scenes, R67) {
    start("R67");
    term.ctl("battery 4");
    UpdateStatusbarNoloop();
    VqScrPrintCenter(16, SCHEME_CENTER_HIGHLIGHT, kPay);
    VqScrPrintCenter(8, SCHEME_NORMAL, kAmount);
    VqScrPrintCenterSizeWindowType(2, SCHEME_TITLE, "Menu", 24);
    merchant("Merchant name of 26 bytes!");
    VqScrShowMerchantNameFooter();
    check("scene_r67");
}

}  // namespace
