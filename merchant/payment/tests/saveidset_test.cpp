// The setting of the saved bill IDs on the UI framework's screens, keys on the simulated keypad:
// the merchant password, Disable and OK store 2 at byte 724 of F2.DAT; Cancel stores nothing.
#include "core/filemng.h"
#include "payment/dynamic.h"
#include "payment/screens.h"
#include "settingsfixture.h"

namespace settingstest {
namespace {

const Step kMerchantPin = {"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, ""};

class SaveIdSetting : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        payment_screens_reset();
        reinterpret_cast<uint8_t *>(_TermConfig)[PAY_CFG_SAVE_ID] = 1;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    }
    uint8_t stored_byte() {
        const TerminalConfig c = stored();
        return reinterpret_cast<const uint8_t *>(&c)[PAY_CFG_SAVE_ID];
    }
};

TEST_F(SaveIdSetting, DisableSavedOnOkOnly) {
    drive([] { return fn_Active_SaveID_Brindle(0); },
          {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kDown, kEnter}, "time rate 1000"}});
    term.ctl("time freeze");
    EXPECT_EQ(stored_byte(), 1) << "Cancel stores nothing";
    const auto b = box_lines();
    ASSERT_FALSE(b.empty());
    EXPECT_NE(b.back().find("Error in Operation"), std::string::npos) << b.back();
    drive([] { return fn_Active_SaveID_Brindle(0); },
          {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored_byte(), 2);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(_TermConfig)[PAY_CFG_SAVE_ID], 2);
}

}  // namespace
}  // namespace settingstest
