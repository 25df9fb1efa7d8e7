// The menu store (builder, add, find, hide, remove, sort, release) and the menu screen driven by
// keys raised on event 0: the rows it draws (trace), the menus it moves to and the entries it calls.
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "devfixture.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqtiles.h"
#include "mstandin/hubscript.h"
#include "mui/cardtrack.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "purchase/buy.h"
#include "simtest/until.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;

Strings g_called;
int handler_a(int32_t p) {
    g_called.push_back("a(" + std::to_string(p) + ")");
    return 0;
}

MenuItem item(const char *title, int16_t key, uint8_t visible = 1, int32_t tag = 0, const char *cond = "0",
              MenuHandler h = handler_a, int32_t param = 0) {
    MenuItem it;
    Make_MenuItem(&it, title, h, param, tag, key, visible, cond, nullptr);
    return it;
}

void clear_store() {
    ReleaseMenue(_menus);
    memset(_menus, 0, sizeof _menus);
}

class MenuStore : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(_TermConfig, 0, sizeof *_TermConfig);
        clear_store();
    }
    void TearDown() override { clear_store(); }
};

// The builder: tag and key defaults, and the connection-type condition against the terminal's
// type (byte 584).
struct BuildCase {
    int conn;
    const char *cond;
    uint8_t asked;
    uint8_t visible;
};

TEST_F(MenuStore, BuilderDefaultsAndConnectionConditions) {
    MenuItem it = item("T", -1, 1, 0);
    EXPECT_EQ(it.tag, 17);
    EXPECT_EQ(it.orderKey, 4095);
    EXPECT_EQ(item("T", 7, 1, 5).tag, 5);

    const BuildCase cases[] = {
        {1, "2011", 0, 1},      // one clause naming type 1 on type 1: shown though asked hidden
        {2, "2011", 1, 0},      // the same on type 2: hidden though asked shown
        {1, "20132011", 0, 1},  // the second clause decides
        {3, "20132011", 0, 1},  // the first clause decides
        {2, "20132011", 1, 0},  // neither
        {1, "2013", 1, 0},
        {1, "0", 0, 0},         // no condition: as asked
        {1, "0", 1, 1},
        {1, "", 1, 1},
        {1, "1036219860", 0, 0},  // card prefix: decided when the menu opens
    };
    for (const auto &c : cases) {
        _TermConfig->connectionType = static_cast<uint8_t>(c.conn);
        EXPECT_EQ(item("T", 0, c.asked, 0, c.cond).visible, c.visible) << c.cond << " on type " << c.conn;
    }
}

// Host texts longer than the fields are cut, never copied past them.
TEST_F(MenuStore, LongTitlesAndConditionsAreCut) {
    std::string title(60, 'x'), cond = "0" + std::string(60, '9');
    MenuItem it;
    memset(&it, 0x55, sizeof it);
    Make_MenuItem(&it, title.c_str(), nullptr, 3, 0, 1, 1, cond.c_str(), nullptr);
    EXPECT_EQ(std::string(it.title), std::string(31, 'x'));
    EXPECT_EQ(std::string(it.condition), cond.substr(0, 32));
    EXPECT_EQ(it.parameter, 3);
    EXPECT_EQ(it.visible, 1);
}

TEST_F(MenuStore, AddsCountDynamicMenusAndTrackTheFirstVisibleItem) {
    FillMenu(_menus, item("a", 0, 0), 3);
    FillMenu(_menus, item("b", 1, 0), 3);
    FillMenu(_menus, item("c", 2, 1), 3);
    FillMenu(_menus, item("d", 3, 1), 3);
    EXPECT_EQ(_menus[3].count, 4);
    EXPECT_EQ(_menus[3].firstVisible, 2);
    EXPECT_EQ(_menus[3].previous, -1);
    EXPECT_EQ(_menus[3].current, 0);

    EXPECT_EQ(dynamicItemFilled, 55);
    FillMenu(_menus, item("x", 0), 54);
    EXPECT_EQ(dynamicItemFilled, 55) << "54 is a fixed menu";
    FillMenu(_menus, item("x", 0), 60);
    EXPECT_EQ(dynamicItemFilled, 56);
    FillMenu(_menus, item("y", 1), 60);
    EXPECT_EQ(dynamicItemFilled, 56);

    ReleaseMenue(_menus);
    EXPECT_EQ(dynamicItemFilled, 55);
    for (int n : {3, 54, 60}) {
        EXPECT_EQ(_menus[n].items, nullptr);
        EXPECT_EQ(_menus[n].count, -1);
        EXPECT_EQ(_menus[n].firstVisible, -1);
    }
}

// A menu holds 60 items: the 61st is refused and the build goes on; nothing is written past the
// array (AddressSanitizer watches the heap).
TEST_F(MenuStore, SixtyFirstItemIsRefused) {
    for (int i = 0; i < 60; ++i) EXPECT_EQ(FillMenu(_menus, item("i", static_cast<int16_t>(i)), 7), 0);
    EXPECT_EQ(FillMenu(_menus, item("over", 99), 7), -1);
    EXPECT_EQ(FillMenu(_menus, item("over", 99), 7), -1);
    EXPECT_EQ(_menus[7].count, 60);
    EXPECT_EQ(FillMenu(_menus, item("next", 0), 8), 0);
}

TEST_F(MenuStore, FindHideRemoveAndSortByTag) {
    FillMenu(_menus, item("p", 0, 1, 9, "0", handler_a, 11), 39);
    FillMenu(_menus, item("q", 5, 1, 4), 24);
    FillMenu(_menus, item("r", 3, 1, 9, "0", handler_a, 22), 24);
    FillMenu(_menus, item("s", 9, 1, 9), 24);
    FillMenu(_menus, item("t", 3, 1, 6), 24);
    _menus[24].previous = 7;
    int32_t *r = GetMenueIndex(9);
    EXPECT_EQ((std::vector<int32_t>(r, r + 4)), (std::vector<int32_t>{24, 1, 22, 7})) << "lowest menu first";
    r = GetMenueIndex(123);
    EXPECT_EQ((std::vector<int32_t>(r, r + 4)), (std::vector<int32_t>{-1, -1, -1, -1}));

    HideShowMenu(24, 9, 0);
    Strings vis;
    for (int i = 0; i < _menus[24].count; ++i) vis.push_back(std::string(_menus[24].items[i].title) + std::to_string(_menus[24].items[i].visible));
    EXPECT_EQ(vis, (Strings{"q1", "r0", "s0", "t1"}));
    EXPECT_EQ(_menus[39].items[0].visible, 1) << "only the menu named";

    MenuSorter(_menus);
    Strings keys;
    for (int i = 0; i < _menus[24].count; ++i) keys.push_back(std::to_string(_menus[24].items[i].orderKey));
    EXPECT_EQ(keys, (Strings{"3", "3", "5", "9"}));
    EXPECT_EQ(_menus[39].count, 1);

    EXPECT_EQ(RemoveMenue(24, 9), 8);
    Strings left;
    for (int i = 0; i < _menus[24].count; ++i) left.push_back(_menus[24].items[i].title);
    EXPECT_EQ(left, (Strings{"t", "q"}));
}

// Sorting is ascending by the signed 16-bit key, whatever the input order.
TEST_F(MenuStore, QuickSortOrdersEveryPermutation) {
    std::vector<int16_t> keys = {4095, -3, 0, 7, 7, 2, 31000, 1};
    std::sort(keys.begin(), keys.end());
    int rounds = 0;
    do {
        MenuItem items[8];
        for (size_t i = 0; i < keys.size(); ++i) items[i] = item("k", 0), items[i].orderKey = keys[i];
        quickSort(items, 0, 7);
        for (int i = 1; i < 8; ++i) ASSERT_LE(items[i - 1].orderKey, items[i].orderKey);
    } while (std::next_permutation(keys.begin(), keys.end()) && ++rounds < 5000);
}

// Dropping a menu frees its items' tiles (LeakSanitizer reports them otherwise).
TEST_F(MenuStore, ReleaseFreesTheTiles) {
    TerminalFacility f{};
    f.touch = 1;
    _terminal_Facility = &f;
    for (int n : {36, 60}) {
        MenuItem it;
        Make_MenuItem(&it, "t", handler_a, 0, 0, 0, 1, "0", Make_Tile("./res/x.png", &tkm_MENU_12Item[0], 1, 0, 0));
        ASSERT_NE(it.tile, nullptr);
        FillMenu(_menus, it, n);
    }
    RemoveMenueIdx(36);
    EXPECT_EQ(_menus[36].count, -1);
    ReleaseMenue(_menus);
    _terminal_Facility = nullptr;
}

// ---- the screen ----

class MenuScreen : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        clear_store();
        g_called.clear();
        standin_flows::reset();
        Display_Size_Types.menuRowsPerPage = 5;
        Display_Size_Types.screenWidth = 320;
        VQKEYUP_mapped = VQKEYDOWN_mapped = 0;
        byBackToPrevByCancel = 0;
        _FlagedMenuIndex = -1;
        memset(Track2, 0, sizeof Track2);
        BuyTypeCount = 0;
    }
    void TearDown() override {
        clear_store();
        BuyTypeCount = 0;
        DeviceTerminal::TearDown();
    }
    void key(int code) {
        int32_t k = code;
        RaiseEvent(EVT_KEY, &k);
    }
    // The rows drawn since the last call: "2:2. b" with "*" for reverse video.
    static Strings rows() {
        Strings out;
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        for (auto &t : uitest::trace()) {
            if (t.rfind("row ", 0) != 0) continue;
            // "row N TEXT = SCHEME"
            size_t sp = t.find(' ', 4), eq = t.rfind(" = ");
            std::string text = t.substr(sp + 1, eq - sp - 1);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out.push_back(t.substr(4, sp - 4) + ":" + text + (t.substr(eq + 3) == "128" ? "*" : ""));
        }
        uitest::trace().clear();
        return out;
    }
};

TEST_F(MenuScreen, KeypadPageSkipsHiddenItemsAndHighlightsTheCurrentOne) {
    const char *t[] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
    for (int i = 0; i < 8; ++i) FillMenu(_menus, item(t[i], static_cast<int16_t>(i), i == 2 || i == 5 ? 0 : 1), 11);
    _currentMenuIndex = 11;
    _menus[11].current = 6;
    RegisterEvent(EVT_KEY, Menu_KeyPressHandler, 0);
    rows();
    _Refresh_Menu();
    EXPECT_EQ(BeforeHiden, 2);
    EXPECT_EQ(rows(), (Strings{"0:1. i0", "2:2. i1", "4:3. i3", "6:4. i4", "8:5. i6*"}));
    key(6);  // to i7, the second page
    EXPECT_EQ(rows(), (Strings{"0:1. i7*"}));
    key(6);  // wraps to i0
    EXPECT_EQ(_menus[11].current, 0);
    key(5);  // wraps back to i7
    EXPECT_EQ(_menus[11].current, 7);
    key(5);
    key(5);  // over the hidden i5
    EXPECT_EQ(_menus[11].current, 4);
}

TEST_F(MenuScreen, DigitsAndEnterChooseBackReturnsAndTagsAreFlagged) {
    FillMenu(_menus, item("Sub", 0, 1, 4, "0", nullptr, 2), 0);
    FillMenu(_menus, item("Leaf", 1, 1, 0, "0", handler_a, 33), 0);
    FillMenu(_menus, item("hidden", 0, 0, 0, "0", handler_a, 1), 2);
    FillMenu(_menus, item("x", 1, 1, 0, "0", handler_a, 44), 2);
    ASSERT_EQ(Menu_DrawMenu(1), 0);
    EXPECT_EQ(rows(), (Strings{"0:1. Sub*", "2:2. Leaf"}));
    EXPECT_EQ(IsInMenu, 1);

    key(13);
    EXPECT_EQ(_currentMenuIndex, 2);
    EXPECT_EQ(_menus[2].previous, 0);
    EXPECT_EQ(_menus[2].current, 1) << "the first visible item";
    EXPECT_EQ(_FlagedMenuIndex, 4);
    EXPECT_EQ(rows(), (Strings{"0:1. x*"}));

    key(8);  // back to the parent, its highlight kept
    EXPECT_EQ(_currentMenuIndex, 0);
    EXPECT_EQ(rows(), (Strings{"0:1. Sub*", "2:2. Leaf"}));
    key('7');  // beyond the page's items: nothing
    key('2');
    EXPECT_EQ(g_called, Strings{"a(33)"});
    EXPECT_EQ(IsInMenu, 0);
    rows();

    // Back (and Cancel) from a menu entered from the idle screen shows the idle screen.
    Menu_DrawMenu(1);
    IsInIdle = 0;
    key(8);
    EXPECT_EQ(IsInIdle, 1);
    Menu_DrawMenu(1);
    IsInIdle = 0;
    key(27);
    EXPECT_EQ(IsInIdle, 1);
}

TEST_F(MenuScreen, CancelActsAsBackOnceWhenAsked) {
    FillMenu(_menus, item("Pay", 0, 1, 0, "0", handler_a, 1), 24);
    FillMenu(_menus, item("Charge", 0, 1, 0, "0", handler_a, 2), 26);
    byBackToPrevByCancel = 1;
    Menu_DrawMenu(3);
    int shown = uitest::idle_shown();
    key(27);
    EXPECT_EQ(_currentMenuIndex, 24) << "Cancel went back to the purchase menu";
    EXPECT_EQ(byBackToPrevByCancel, 0);
    EXPECT_EQ(uitest::idle_shown(), shown);
    key(27);
    EXPECT_EQ(uitest::idle_shown(), shown + 1);
}

TEST_F(MenuScreen, SecondDownCodeMovesInsteadOfChoosing) {
    for (int i = 0; i < 3; ++i) FillMenu(_menus, item("i", static_cast<int16_t>(i), 1, 0, "0", handler_a, i), 52);
    VQKEYUP_mapped = 21;
    VQKEYDOWN_mapped = 7;
    Menu_DrawMenu(1003);
    key(7);
    key(7);
    EXPECT_EQ(_menus[52].current, 2);
    key(21);
    EXPECT_EQ(_menus[52].current, 1);
    EXPECT_TRUE(g_called.empty());
    key(13);
    EXPECT_EQ(g_called, Strings{"a(1)"});
}

// The paging rule: 13 visible items at 6 a page are pages 0, 1, 2; 12 are pages 0 and 1. A swipe
// turns a page only beyond a third of the screen width.
TEST_F(MenuScreen, PagesWrapAndSwipesBeyondAThirdTurnThem) {
    currentPageItemCount = 6;
    _currentPageIndex = 2;
    fnChangePageIndex(13, 1);
    EXPECT_EQ(_currentPageIndex, 0);
    fnChangePageIndex(13, 0);
    EXPECT_EQ(_currentPageIndex, 2);
    fnChangePageIndex(12, 0);
    EXPECT_EQ(_currentPageIndex, 1);
    fnChangePageIndex(12, 1);
    EXPECT_EQ(_currentPageIndex, 0);

    for (int i = 0; i < 13; ++i) FillMenu(_menus, item("i", static_cast<int16_t>(i)), 11);
    _currentMenuIndex = 11;
    Display_Size_Types.screenWidth = 480;
    GestureRecord g{};
    g.kind = 1;
    g.length = 150;
    _currentPageIndex = 0;
    Menu_GestureHandler(&g);
    EXPECT_EQ(_currentPageIndex, 0);
    g.length = 170;
    Menu_GestureHandler(&g);
    EXPECT_EQ(_currentPageIndex, 1);
    g.kind = 0;
    Menu_GestureHandler(&g);
    EXPECT_EQ(_currentPageIndex, 0);
}

// Segment cards: a card 621986 followed by the prefix of two buy types fills menus 36 and 37 and
// shows the tag-13 item; another card leaves it hidden.
TEST_F(MenuScreen, SegmentCardsFillTheirMenusByPrefix) {
    struct {
        const char *seg, *title;
    } bt[] = {{"12", "Seg A"}, {"34", "Seg B"}, {"12", "Seg C"}};
    for (int i = 0; i < 3; ++i) {
        memset(&BuyTypes[i], 0, sizeof BuyTypes[i]);
        memcpy(BuyTypes[i].cardSegment, bt[i].seg, 2);
        snprintf(BuyTypes[i].title, sizeof BuyTypes[i].title, "%s", bt[i].title);
    }
    BuyTypeCount = 3;
    FillMenu(_menus, item("Purchase", 0, 1, 16, "0", handler_a, -1), 24);
    FillMenu(_menus, item("Multi Purpose", 5, 0, 13, "0", nullptr, 35), 24);
    struct {
        const char *track;
        bool shown;
    } cases[] = {{"6219861234567890=2912101123456789", true}, {"6037991234567890=2912", false}, {"62198", false}};
    for (const auto &c : cases) {
        snprintf(Track2, sizeof Track2, "%s", c.track);
        Menu_DrawMenu(0);
        EXPECT_EQ(_menus[24].items[1].visible, c.shown ? 1 : 0) << c.track;
        EXPECT_EQ(_menus[36].count, c.shown ? 2 : -1) << c.track;
    }
    snprintf(Track2, sizeof Track2, "%s", cases[0].track);
    Menu_DrawMenu(0);
    rows();
    EXPECT_EQ(std::string(_menus[36].items[1].title), "Seg C");
    EXPECT_EQ(_menus[36].items[1].parameter, 2);
    EXPECT_EQ(_menus[37].items[0].tag, 19);
    _currentMenuIndex = 36;
    _menus[36].current = 1;
    // The purchase of buy type 2 starts; the cash-register link (protocol 3) refuses it at once
    // with a box that waits up to 5 s of the terminal's clock.
    reinterpret_cast<uint8_t *>(_TermConfig)[460] = 3;
    BuyTypeID = -1;
    std::atomic<bool> done{false};
    std::thread t([&] {
        key(13);
        done = true;
    });
    for (int i = 0; i < 300 && uitest::boxes().empty(); ++i) usleep(10000);
    term.ctl("time step 5100ms");
    for (int i = 0; i < 300 && !done.load(); ++i) usleep(10000);
    ASSERT_TRUE(done.load());
    t.join();
    reinterpret_cast<uint8_t *>(_TermConfig)[460] = 0;
    EXPECT_EQ(BuyTypeID, 2);
    ASSERT_EQ(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].line1, "PC to ECR");
}

// The card-prefix condition "1LL<prefix>PP" is read within Track2: a position past its end hides.
TEST_F(MenuScreen, CardPrefixConditionsAreDecidedOnOpening) {
    FillMenu(_menus, item("at 1", 0, 0, 0, "1046037011"), 24);
    FillMenu(_menus, item("at 5", 1, 0, 0, "1020105"), 24);
    FillMenu(_menus, item("past", 2, 1, 0, "1021208"), 24);
    FillMenu(_menus, item("far", 3, 1, 0, "1021279"), 24);
    snprintf(Track2, sizeof Track2, "60370112");
    Menu_DrawMenu(0);
    Strings vis;
    for (int i = 0; i < 4; ++i) vis.push_back(std::to_string(_menus[24].items[i].visible));
    EXPECT_EQ(vis, (Strings{"1", "1", "0", "0"}));
}

TEST_F(MenuScreen, CardPurchaseMenuWithoutPermissionShowsTheBoxAndIdles) {
    FillMenu(_menus, item("Purchase", 0, 0), 27);
    int shown = uitest::idle_shown();
    term.ctl("calllog timers");
    std::atomic<bool> done{false};
    std::thread t([&] {
        Menu_DrawMenu(5);
        done = true;
    });
    // The box stays up to 5 s of the terminal's clock. The clock steps once the box's timer has
    // been read; at 4.9 s the box is looked at once its loop has read the timer after the step
    // (100 ms left) and gone round to read it again: a box that left on the first read would not
    // read it a second time.
    EXPECT_TRUE(simtest::until([&] { return done || term.timer_reads(5000, 5000) > 0; },
                               std::chrono::minutes(1)));
    term.ctl("time step 4900ms");
    simtest::until([&] { return done || term.timer_reads(5000, 100) >= 2; }, std::chrono::minutes(1));
    EXPECT_FALSE(done.load()) << "left before 5 s";
    term.ctl("time step 200ms");
    for (int i = 0; i < 200 && !done.load(); ++i) usleep(10000);
    ASSERT_TRUE(done.load());
    t.join();
    ASSERT_EQ(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].line1, "No permission for");
    EXPECT_EQ(uitest::boxes()[0].title, "Message");
    EXPECT_EQ(uitest::idle_shown(), shown + 1);
}

TEST_F(MenuScreen, EmptyMenuDrawsNothingAndFallsBackToMenuZero) {
    Menu_DrawMenu(1006);
    EXPECT_EQ(_currentMenuIndex, 0);
    EXPECT_TRUE(rows().empty());
}

// ---- icon paths ----

TEST(MenuIcons, FolderModelAndLanguage) {
    TerminalFacility f{};
    _terminal_Facility = &f;
    _TerminalLanguage = 0;
    MessageInit();
    EXPECT_STREQ(MENU_ICON_TXN, "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/240/icon_txn.png");
    EXPECT_STREQ(BTN_ICON_Up, "./res/MenuIcons/Icons/Buttons/240/icon_btn_Up.png");
    EXPECT_STREQ(MENU_ICON_RETURN, "./res/MenuIcons/FooterMenu/240/icon_ret.png");
    std::vector<std::string> before;
    for (int i = 0; i < g_MenuIconPathCount; ++i) before.push_back(g_MenuIconPaths[i].path);
    _TerminalLanguage = 1;
    MessageInit();
    for (int i = 0; i < g_MenuIconPathCount; ++i)
        if (g_MenuIconPaths[i].path != MENU_ICON_RETURN) {
            EXPECT_EQ(before[i], g_MenuIconPaths[i].path);
        }
    EXPECT_STREQ(MENU_ICON_RETURN, "./res/MenuIcons/FooterMenu/240/icon_ret_en.png");
    f.modelCode = 4;
    MessageInit();
    EXPECT_STREQ(MENU_ICON_TXN, "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/icon_txn.png");
    EXPECT_STREQ(MENU_ICON_ShaparakInquiry, "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/icon_Transaction_inquiry.png");
    _terminal_Facility = nullptr;
}

}  // namespace
