// The message box and the card-PIN form as drawn, on a frozen clock, against golden screenshots
// and golden draw logs (FTK_UPDATE_GOLDENS=1 rewrites them): a question box with its callback on
// the large touch model (its OK and Cancel tiles), and the card-PIN form half typed on the keypad
// model.
#include <string.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mui/menuicons.h"
#include "mui/forms.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "simtest/models.h"
#include "simtest/until.h"
#include "uitest/boxes.h"

namespace {

const std::string kGolden = std::string(UI_TEST_DIR) + "/golden/";

int g_answers = 0;
int answer(void *) {
    ++g_answers;
    return 0;
}
int typed(char *) { return 0; }

class Drawn : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        _Canvas[0] = _Canvas[1] = nullptr;
        tileCounter = 0;
        term.ctl("time set 2024-03-20T09:45:00");
        _TerminalLanguage = 1;
        _TermConfig->language = 1;
        for (auto &s : EventHandler->slot) s = nullptr;
    }
    void TearDown() override {
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
        ftk_drawlog_close();
        Vq_CleareTileItems();
        Vq_DestroyWindow(0);
        Vq_DestroyWindow(1);
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        // The program runs in its own folder, where the button icons are: the terminal root here,
        // with button icons of the test's own.
        namespace fs = std::filesystem;
        const fs::path icons = fs::path(term.root()) / "res/MenuIcons/Icons/Buttons";
        fs::create_directories(icons);
        for (const char *name : {"icon_btn_Ok.png", "icon_btn_Cancel.png", "icon_btn_Up.png", "icon_btn_Down.png",
                                 "icon_btn_Prev.png", "icon_btn_Next.png"})
            fs::copy_file(kGolden + "icons/" + name, icons / name, fs::copy_options::overwrite_existing);
        cwd_ = fs::current_path().string();
        ASSERT_EQ(chdir(term.root().c_str()), 0);
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        log_close_all();
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        MessageInit();
        initTiles();
        VqClrStatusIcons();
        UpdateStatusbarNoloop();
        QelWaitIdle(0);
        log_ = term.path("/drawn.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    // The texts and rectangles of the draw log, then the screenshot, against the goldens.
    void check(const std::string &name) {
        QelWaitIdle(1);
        ftktest::expect_golden_scene(term, log_, kGolden, name);
    }
    std::string log_, cwd_;
};

TEST_F(Drawn, QuestionBoxWithItsTilesOnTheLargeTouchModel) {
    start("R67");
    ASSERT_EQ(facility.touch, 1);
    g_answers = 0;
    EXPECT_EQ(MSG_Generator("Send the advices now?", "3 waiting", "Enter: yes", "Question", answer, 0), 27);
    check("box_question_r67");
    int32_t enter = 13;
    RaiseEvent(EVT_KEY, &enter);
    EXPECT_EQ(g_answers, 1);
}

TEST_F(Drawn, CardPinFormHalfTypedOnTheKeypadModel) {
    start("v480");
    ASSERT_EQ(Display_Size_Types.screenWidth, 320);
    Frm_GetTxt("Purchase", "Card PIN", nullptr, typed, 4, 4, 12, nullptr);
    for (int k : {int('1'), int('2')}) {
        int32_t key = k;
        RaiseEvent(EVT_KEY, &key);
    }
    check("form_card_pin_v480");
    int32_t cancel = 27;
    RaiseEvent(EVT_KEY, &cancel);
}

// The touch model's list form: the page of the choices with the second one marked, and the
// paging, OK and Cancel tiles below.
TEST_F(Drawn, ListFormWithItsTilesOnTheLargeTouchModel) {
    start("R67");
    static const char *titles[] = {"Bill", "Charge", "Balance", "Wallet", "Gift"};
    OptionItem items[5];
    for (int i = 0; i < 5; ++i) items[i] = {titles[i], i + 3, 5, 0};
    ASSERT_EQ(Frm_GetType("Services", "Pick", reinterpret_cast<void *>(&typed), items, 7), 0);
    int32_t two = '2';
    RaiseEvent(EVT_KEY, &two);
    check("form_list_r67");
    int32_t cancel = 27;
    RaiseEvent(EVT_KEY, &cancel);
}

// The synchronous menu on the touch model, opened at the sixth of eight items, drawn while it
// waits (captured from beside it once drawn, then left to its 1 s time-out): the first page of six with its
// title, the current row marked.
TEST_F(Drawn, SynchronousMenuOnTheLargeTouchModel) {
    start("R67");
    static const char *titles[] = {"Purchase", "Balance", "Bill", "Charge", "Reports", "Settings", "Logs", "About"};
    OptionItem items[8];
    for (int i = 0; i < 8; ++i) items[i] = {titles[i], i + 1, 8, 0};
    OptionList l{};
    snprintf(l.title, sizeof l.title, "%s", "Main");
    l.count = 8;
    l.initial = 5;
    l.items = items;
    int index = -1, result = 0;
    uitest::reset_boxes();
    std::thread screen([&] { result = frm_menu(&l, 0, 1, &index); });
    // The last row traced; its footer tiles follow, then the wait.
    EXPECT_TRUE(simtest::until([] {
        std::lock_guard<std::mutex> g(uitest::trace_mutex());
        for (auto &t : uitest::trace())
            if (t.rfind("row 12 6. Settings", 0) == 0) return true;
        return false;
    }));
    // The screen is whole once the last of the four footer tiles has its label drawn (the draw
    // log is written as each piece is drawn).
    EXPECT_TRUE(simtest::until([&] {
        const std::string drawn = ftktest::read_file(log_);
        const size_t tile = drawn.find(" rect screen 360,672,120,64 ");
        return tile != std::string::npos && drawn.find(" text screen 473,923 ", tile) != std::string::npos;
    })) << "the footer's fourth tile was not drawn";
    check("screen_menu_r67");
    term.ctl("time step 2s");
    screen.join();
    EXPECT_EQ(result, -1) << "timed out";
}

}  // namespace
