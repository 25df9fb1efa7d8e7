// The menu tree built from fixtures of configuration, permissions and host tables: which items
// each menu holds, in which order, shown or hidden, with which handler; the dynamic charge and
// payment-group menus; the menu handlers.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "mhost/purchasevars.h"
#include "devfixture.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqtiles.h"
#include "mhost/agent.h"
#include "mstandin/hubscript.h"
#include "mstandin/payment.h"
#include "settings/switches.h"
#include "mui/cardtrack.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "mui/menutree.h"
#include "ssp1126_register.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "settings/support.h"
#include "uitest/boxes.h"
#include "uitest/keypad.h"
#include "reports/reprint.h"

namespace {

using Strings = std::vector<std::string>;

// Stores the value low byte first, whatever the host's byte order: 364 becomes 6C 01 00 00. The
// cast to unsigned comes before the shift, so a negative value gives its two's-complement bytes.
void le32(uint8_t *p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Each test fills the global configuration, permission and host tables, calls Menu_Init to turn
// them into _menus, and then reads the menus or drives them. The tables must be complete before
// Menu_Init: a later change shows only after another build.
class MenuTree : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // The data files (the QR list) go to this terminal's folder.
        char cwd[4096];
        // The old folder is saved before the move. If getcwd fails, cwd_ stays empty and TearDown
        // knows there is no folder to return to.
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(term.root().c_str()), 0);
        standin_flows::reset();
        memset(&_PosAuth, 0, sizeof _PosAuth);
        // Only the counts are reset, so rows of an earlier test stay in the tables. The helpers
        // below therefore zero a row before they fill it.
        ChargeGroupCount = ChargeServiceCount = PaySrvcGroupCount = PaymentServiceCount = PaymentParamCount = 0;
        BuyTypeCount = 0;
        inqueryMenu = 0;
        // -1 stands for "no such menu"; the register test sets the same value again to play a
        // terminal whose charge and payment menus do not exist.
        ChargeIndex = PaymentServiceIndex = -1;
        _FlagedMenuIndex = -1;
        g_ucPcPosCapability = g_ucTmsCapability = 1;
        // This comes after the permission bytes are cleared; in the other order the clearing would
        // wipe the permissions granted here.
        fixture_a();
    }
    void TearDown() override {
        ReleaseMenue(_menus);
        ChargeGroupCount = ChargeServiceCount = PaySrvcGroupCount = PaymentServiceCount = PaymentParamCount = 0;
        if (!cwd_.empty()) {
            EXPECT_EQ(chdir(cwd_.c_str()), 0);
        }
        DeviceTerminal::TearDown();
    }
    std::string cwd_;
    // "v480" keypad, English, switch profile 1, connection type 1, currency 364, purchase to
    // external PIN pad permitted (227-240), accounts (270), purchase with id (271).
    void fixture_a() {
        facility.modelCode = 0;
        _TerminalLanguage = 1;
        uint8_t *c = reinterpret_cast<uint8_t *>(_TermConfig);
        c[709] = 1;
        c[584] = 1;
        // The currency is two bytes, low byte first: 364 is 108 + 1 * 256, so byte 608 holds 108
        // and byte 609 holds 1.
        c[608] = 364 & 0xFF;
        c[609] = 364 >> 8;
        c[656] = 1;
        for (int b = 227; b <= 240; ++b) _PosAuth.bytes[b] = '1';
        _PosAuth.bytes[270] = _PosAuth.bytes[271] = '1';
    }
    // Gives a reference into the raw configuration bytes, so a test can assign through it and
    // chain assignments, as in cfg(671) = cfg(680) = 1.
    uint8_t &cfg(int n) { return reinterpret_cast<uint8_t *>(_TermConfig)[n]; }
    // The group count becomes g + 1, so rows must be added in rising order from 0: writing row 0
    // after row 3 would cut the table back to one group. A name longer than its field is cut.
    void payment_group(int g, int32_t id, const char *name) {
        memset(&_PaySrvcGroups[g], 0, sizeof _PaySrvcGroups[g]);
        le32(_PaySrvcGroups[g].groupId, id);
        snprintf(_PaySrvcGroups[g].name, sizeof _PaySrvcGroups[g].name, "%s", name);
        PaySrvcGroupCount = g + 1;
    }
    // Counts as payment_group does, so services are also added in rising order. A type of 13 makes
    // the service's group the wallet group, and mainMenu = 1 puts the service directly into menu
    // 24.
    void payment_service(int s, int32_t id, int32_t group, int type, int mainMenu, const char *name) {
        memset(&_PaymentService[s], 0, sizeof _PaymentService[s]);
        le32(_PaymentService[s].serviceId, id);
        le32(_PaymentService[s].groupId, group);
        _PaymentService[s].serviceType = static_cast<uint8_t>(type);
        _PaymentService[s].value74 = static_cast<uint8_t>(mainMenu);
        snprintf(_PaymentService[s].name, sizeof _PaymentService[s].name, "%s", name);
        PaymentServiceCount = s + 1;
    }
    // The visible items of a menu in array order.
    static Strings shown(int menu) {
        Strings out;
        const MenuHeader &m = _menus[menu];
        // A released or never filled menu has no item array, and its count may be -1 or 0. Testing
        // items first makes such a menu read as an empty list.
        for (int i = 0; m.items && i < m.count; ++i)
            if (m.items[i].visible) out.push_back(m.items[i].title);
        return out;
    }
    // Returns the first item with exactly this title, or null. The pointer leads into the menu's
    // own array, so it must not be kept across another Menu_Init or a ReleaseMenue.
    static const MenuItem *find(int menu, const char *title) {
        const MenuHeader &m = _menus[menu];
        for (int i = 0; m.items && i < m.count; ++i)
            if (strcmp(m.items[i].title, title) == 0) return &m.items[i];
        return nullptr;
    }
    // "title key visible" of every item, in array order.
    static Strings keyed(int menu) {
        Strings out;
        const MenuHeader &m = _menus[menu];
        for (int i = 0; m.items && i < m.count; ++i)
            out.push_back(std::string(m.items[i].title) + " " + std::to_string(m.items[i].orderKey) + " " +
                          std::to_string(m.items[i].visible));
        return out;
    }
};

TEST_F(MenuTree, FixtureAPermissionsDecideThePurchaseAndBillMenus) {
    Menu_Init();
    // Hidden items stay in the array and keep their key: "QR Payment 4 0" is built with key 4 but
    // not visible.
    EXPECT_EQ(keyed(0), (Strings{"Transactions 0 1", "Reports 1 1", "Terminal 2 1", "Merchant 3 1", "QR Payment 4 0"}));
    EXPECT_EQ(shown(24), (Strings{"Purchase", "Purchase With ID", "Balance Inquiry", "Multi Purpose", "Bill Payment",
                                  "Prepaid Recharge"}));
    struct {
        const char *title;
        int tag, param;
        // An item with a handler calls it with the parameter. Without one, the parameter is the
        // number of the menu to open, so "Bill Payment" with 25 leads to menu 25.
        bool handler;
    } items24[] = {{"Purchase", 16, -1, true},     {"Balance Inquiry", 2, -1, true}, {"Multi Purpose", 13, 35, false},
                   {"Bill Payment", 3, 25, false}, {"Prepaid Recharge", 4, 26, false}, {"Payment Service", 5, 0, false}};
    for (auto &e : items24) {
        const MenuItem *it = find(24, e.title);
        ASSERT_NE(it, nullptr) << e.title;
        EXPECT_EQ(it->tag, e.tag) << e.title;
        EXPECT_EQ(it->parameter, e.param) << e.title;
        EXPECT_EQ(it->handler != nullptr, e.handler) << e.title;
    }
    // Hidden and absent are different results. These three items must exist with visible 0, while
    // "Province TCI Bill" below must not have been built at all.
    for (const char *hidden : {"Multi Purchase", "Payment Service", "Increase Credit"}) {
        ASSERT_NE(find(24, hidden), nullptr) << hidden;
        EXPECT_EQ(find(24, hidden)->visible, 0) << hidden;
    }
    EXPECT_EQ(shown(25), (Strings{"Bill(Water,Gas..)", "MCI Bill"}));
    EXPECT_EQ(find(25, "Province TCI Bill"), nullptr);
    ASSERT_NE(find(25, "Bill Inquery"), nullptr);
    EXPECT_EQ(find(25, "Bill Inquery")->visible, 0);
    // Menu 15 keeps its order: keys rise with every item.
    Strings keys15;
    for (int i = 0; i < _menus[15].count; ++i) keys15.push_back(std::to_string(_menus[15].items[i].orderKey));
    EXPECT_EQ(keys15, (Strings{"0", "1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(find(15, "Brindle save id"), nullptr);
    // Menus 36, 37 and 39 stay empty; nothing is allocated above 54.
    EXPECT_EQ(dynamicItemFilled, 55);
    EXPECT_EQ(_menus[0].items[0].tile, nullptr) << "no tiles on a keypad terminal";
}

TEST_F(MenuTree, FixtureBPersianTitlesAndReceiptNumbersLanguage) {
    _TerminalLanguage = 0;
    cfg(656) = 0;
    Menu_Init();
    // Windows-1256 of the titles (checked against iconv below).
    EXPECT_STREQ(_menus[0].items[0].title, "\xca\xd1\xc7\x98\xe4\xd4");
    FILE *p = popen("printf '%s' 'تراکنش' | iconv -f UTF-8 -t CP1256", "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    // The string is made from the n bytes read. If the conversion prints nothing, it is empty and
    // the check fails instead of passing by accident.
    EXPECT_EQ(std::string(buf, n), std::string(_menus[0].items[0].title));
    bool receipt_lang = false;
    for (int m = 0; m < 55; ++m)
        for (int i = 0; _menus[m].items && i < _menus[m].count; ++i)
            if (_menus[m].items[i].handler == reinterpret_cast<MenuHandler>(&fnReceiptNumbersLangConfig))
                receipt_lang = _menus[m].items[i].visible == 1;
    EXPECT_TRUE(receipt_lang);
}

TEST_F(MenuTree, FixtureCProfileTwoAndDialUp) {
    cfg(709) = 2;
    cfg(584) = 3;
    Menu_Init();
    const MenuItem *bill = find(24, "Bill Payment");
    ASSERT_NE(bill, nullptr);
    // Under profile 2 the entry runs a handler itself, with parameter -1, where fixture A opens
    // menu 25. Menu 25 is still built, but nothing in it is visible.
    EXPECT_EQ(bill->handler, reinterpret_cast<MenuHandler>(&fnPayBill));
    EXPECT_EQ(bill->parameter, -1);
    ASSERT_NE(_menus[25].items, nullptr);
    EXPECT_TRUE(shown(25).empty());
    for (const char *t : {"Prior Connection"}) EXPECT_NE(find(3, t), nullptr) << t;
    for (const char *t : {"Config HDLC", "Waiting Conn"}) EXPECT_NE(find(14, t), nullptr) << t;
    for (auto [menu, t] : {std::pair{3, "Low Payment"}, std::pair{4, "Echo Test"}, std::pair{4, "Delete Reports"}}) {
        ASSERT_NE(find(menu, t), nullptr) << t;
        EXPECT_EQ(find(menu, t)->visible, 0) << t;
    }
}

TEST_F(MenuTree, FixtureDHandheldWithWalletAndForeignCurrency) {
    facility.modelCode = 5;
    g_ucPcPosCapability = g_ucTmsCapability = 0;
    cfg(584) = 7;
    // 840 is 72 + 3 * 256, so the low byte is 72 and the high byte 3.
    cfg(608) = 840 & 0xFF;
    cfg(609) = 840 >> 8;
    cfg(671) = cfg(680) = 1;
    for (int b = 345; b <= 348; ++b) _PosAuth.bytes[b] = 1;
    Menu_Init();
    for (int m = 0; m < 55; ++m)
        for (const char *t : {"Protocol Settings", "TMS Config", "TMS Update"}) EXPECT_EQ(find(m, t), nullptr) << t << " in " << m;
    Strings main = shown(0);
    // Stops the test before main[4] is read if fewer than five items are visible.
    ASSERT_GE(main.size(), 5u);
    EXPECT_EQ(main[4], "WiFi Setting");
    const MenuItem *wifi = find(0, "WiFi Setting");
    EXPECT_EQ(wifi->handler, reinterpret_cast<MenuHandler>(&VqWifiInit));
    EXPECT_EQ(wifi->parameter, 4);
    EXPECT_EQ(find(25, "Province TCI Bill")->visible, 1);
    EXPECT_EQ(find(24, "Multi Purchase")->visible, 1);
    EXPECT_EQ(find(24, "Increase Credit")->visible, 1);
    for (int m : {44, 50}) {
        ASSERT_GT(_menus[m].count, 0);
        EXPECT_EQ(static_cast<int>(shown(m).size()), _menus[m].count) << m;
    }
}

TEST_F(MenuTree, FixtureETouchTilesFillTheGridWithoutGaps) {
    facility.modelCode = 4;
    facility.touch = 1;
    Display_Size_Types.textTilesPerPage = 6;
    cfg(710) = 1;
    WalletRecord qr{};
    le32(qr.values[1], 0);
    le32(qr.count, 1);
    // The record is written to a file in the folder SetUp moved to. It has to be there before
    // Menu_Init, which then shows "QR Payment"; without it and byte 710, fixture A has that item
    // hidden.
    ASSERT_EQ(fileMng_UpdateTermWalletInfo(&qr, 1), 1);
    // The icon paths depend on the model, so they are set after modelCode and before Menu_Init
    // copies or points to them in the tiles. Model 4 uses the folder without "240", as the path
    // checked below shows.
    MessageInit();
    Menu_Init();
    EXPECT_EQ(find(0, "QR Payment")->visible, 1);
    EXPECT_EQ(shown(40), Strings{"QR Purchase"});
    // Visible items take cells 0, 1, 2 ...; a hidden one shares the next visible item's cell.
    for (int m : {0, 11, 24}) {
        int cell = 0;
        for (int i = 0; i < _menus[m].count; ++i) {
            const MenuItem &it = _menus[m].items[i];
            ASSERT_NE(it.tile, nullptr);
            // A hidden item must have a tile, but it does not advance the cell. For visible,
            // hidden, visible the two visible items are expected in cells 0 and 1, leaving no hole
            // in the grid.
            if (!it.visible) continue;
            EXPECT_EQ(it.tile->geometry, &tkm_MENU_12Item[cell]) << m << " " << it.title;
            ++cell;
        }
    }
    EXPECT_STREQ(_menus[0].items[0].tile->text, "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/icon_txn.png");
    // The touch menus' fixed cells (their items share key 0: any order among them).
    EXPECT_EQ(find(31, "Power off")->tile->geometry, &tkm_MENU_Idle[1]);
    bool next_disabled = false;
    for (int i = 0; i < _menus[34].count; ++i)
        if (strcmp(_menus[34].items[i].tile->text, MENU_ICON_Next_Disable) == 0)
            next_disabled = _menus[34].items[i].tile->geometry == &tkm_MENU_NextPrevReturnDisable[2];
    EXPECT_TRUE(next_disabled);
}

TEST_F(MenuTree, ChargeGroupsGetMenusOfTheirOwnEvenWithoutServices) {
    struct Case {
        std::vector<int> groups, services;
        Strings m39;
        // Menus for charge groups are numbered from 55, one per group, and the payment-group menu
        // takes the next number: two groups give 55 and 56, then 57. In the second case group code
        // 3 has no service, yet it uses up menu 56 and moves the payment menu to 58.
        std::vector<int> opens;
        int payment_menu;
    } cases[] = {
        {{1, 2}, {1, 2, 1}, {"G0", "G1"}, {55, 56}, 57},
        {{1, 3, 2}, {1, 2, 1}, {"G0", "G1", "G2"}, {55, 56, 57}, 58},
    };
    for (auto &c : cases) {
        ChargeGroupCount = static_cast<int>(c.groups.size());
        for (size_t g = 0; g < c.groups.size(); ++g) {
            memset(&_ChargeGroups[g], 0, sizeof _ChargeGroups[g]);
            // The second byte of the group code is what a service's operatorCode is matched with.
            // Codes 1, 2, 1 put S0 and S2 in the menu of group 1, which is menu 55 in both cases.
            _ChargeGroups[g].groupCode[1] = static_cast<uint8_t>(c.groups[g]);
            snprintf(_ChargeGroups[g].name, sizeof _ChargeGroups[g].name, "G%d", static_cast<int>(g % 10));
        }
        ChargeServiceCount = static_cast<int>(c.services.size());
        for (size_t s = 0; s < c.services.size(); ++s) {
            memset(&_ChargeServices[s], 0, sizeof _ChargeServices[s]);
            _ChargeServices[s].operatorCode = static_cast<uint8_t>(c.services[s]);
            snprintf(_ChargeServices[s].title, sizeof _ChargeServices[s].title, "S%d", static_cast<int>(s % 10));
        }
        _PosAuth.bytes[231] = '1';
        payment_group(0, 7, "Other");
        payment_service(0, 70, 7, 1, 0, "Svc");
        // The second case builds over the menus of the first. Its numbers begin at 55 again, so
        // Menu_Init has to drop the old dynamic menus before it adds new ones.
        Menu_Init();
        EXPECT_EQ(shown(39), c.m39);
        for (size_t g = 0; g < c.opens.size(); ++g) EXPECT_EQ(_menus[39].items[g].parameter, c.opens[g]);
        EXPECT_EQ(shown(55), (Strings{"S0", "S2"}));
        EXPECT_EQ(PaymentServiceIndex, c.payment_menu);
        EXPECT_EQ(find(24, "Payment Service")->parameter, c.payment_menu);
        EXPECT_EQ(shown(c.payment_menu), Strings{"Other"});
        EXPECT_EQ(shown(c.payment_menu + 1), Strings{"Svc"});
    }
}

// The payment groups: bill group from the parameter marker, wallet group, main-menu group, other.
TEST_F(MenuTree, PaymentGroupsAndTheirServices) {
    // Byte 231 permits the "Payment Service" entry; with '0' there the entry stays hidden even
    // when plain groups exist, as the visibility test checks.
    _PosAuth.bytes[231] = '1';
    payment_group(0, 10, "Bills");
    payment_group(1, 20, "Wallet");
    payment_group(2, 30, "Main");
    payment_group(3, 40, "Other");
    payment_service(0, 100, 10, 1, 0, "Water");
    payment_service(1, 101, 10, 1, 0, "Gas");
    payment_service(2, 200, 20, 13, 0, "Wallet");
    payment_service(3, 300, 30, 1, 1, "MainSvc");
    payment_service(4, 400, 40, 4, 0, "Type4");
    payment_service(5, 401, 40, 1, 0, "Type1");
    memset(&_PaymentParam[0], 0, sizeof _PaymentParam[0]);
    le32(_PaymentParam[0].serviceId, 100);
    // Seven characters are copied without a terminator; the row was zeroed just before. This
    // marker on service 100 makes its group, 10, the bill group, whose services then fill menu
    // 100.
    memcpy(_PaymentParam[0].procCodes, ",400000", 7);
    PaymentParamCount = 1;
    Menu_Init();
    EXPECT_EQ(BrindleParentID, 10);
    EXPECT_EQ(WalletGropID, 20);
    Strings m24 = shown(24);
    ASSERT_GE(m24.size(), 2u);
    EXPECT_EQ(m24[0], "Purchase");
    EXPECT_EQ(m24[1], "MainSvc");
    // Main-menu services are numbered from 90 by their place among themselves, not by table row:
    // "MainSvc" is row 3 of the table but the first of its kind, so it gets 90.
    EXPECT_EQ(find(24, "MainSvc")->parameter, 90);
    EXPECT_EQ(find(24, "MainSvc")->handler, &Menu_PaymentServiceIndex);
    EXPECT_EQ(shown(100), (Strings{"Water", "Gas"}));
    // The parameter is the service's position within the bill group: Water is 0 and Gas is 1.
    EXPECT_EQ(_menus[100].items[1].parameter, 1);
    EXPECT_EQ(find(25, "Bill Inquery")->visible, 1);
    // A bill group swaps the two entries of menu 25: "Bill Inquery" appears and "MCI Bill" goes,
    // the reverse of fixture A.
    EXPECT_EQ(find(25, "MCI Bill")->visible, 0);
    const MenuItem *ps = find(24, "Payment Service");
    EXPECT_EQ(ps->visible, 1);
    // The count of dynamic menus starts at 55. Creating menu 100 raises it to 56, so the
    // payment-group menu becomes 56 and number 55 is left unused.
    EXPECT_EQ(ps->parameter, 56) << "menu 100 was counted";
    EXPECT_EQ(shown(56), Strings{"Other"});
    // Service menus follow the group menu by the group's row in the table. "Other" is row 3, so
    // its menu is 56 + 1 + 3 = 60, although the three groups before it are not listed in menu 56.
    EXPECT_EQ(find(56, "Other")->parameter, 60);
    EXPECT_EQ(find(24, "Type4")->orderKey, 3);

    // A rebuild after the tables changed forgets the old groups.
    PaymentParamCount = 0;
    Menu_Init();
    EXPECT_EQ(BrindleParentID, 0);
}

// "Payment Service" is hidden whenever its group menu would be empty.
TEST_F(MenuTree, PaymentServiceVisibilityByGroups) {
    struct Case {
        char auth231;
        int n, m;
        // The entry is expected only when byte 231 is '1' and a plain group remains, that is n > m
        // + bill + wallet. With n = 3, m = 1 and both special groups nothing remains (3 = 3); with
        // n = 4 one plain group is left.
        bool bill, wallet, shown;
    } cases[] = {
        {'0', 3, 0, false, false, false}, {'1', 1, 0, true, false, false}, {'1', 2, 0, true, true, false},
        {'1', 2, 1, true, false, false},  {'1', 3, 1, true, true, false},  {'1', 3, 2, false, true, false},
        {'1', 2, 2, false, false, false}, {'1', 3, 1, false, false, true}, {'1', 4, 1, true, true, true},
    };
    for (const auto &c : cases) {
        _PosAuth.bytes[231] = static_cast<unsigned char>(c.auth231);
        // The counts restart for each case; otherwise a bill marker from an earlier case would
        // still turn the first group into a bill group.
        PaySrvcGroupCount = PaymentServiceCount = PaymentParamCount = 0;
        // Groups in order: bill, wallet, the m main-menu groups, then plain groups.
        int g = 0, s = 0, main_left = c.m;
        for (; g < c.n; ++g) {
            int32_t id = 10 * (g + 1);
            payment_group(g, id, "G");
            if (c.bill && g == 0) {
                payment_service(s++, id * 10, id, 1, 0, "B");
                memset(&_PaymentParam[0], 0, sizeof _PaymentParam[0]);
                le32(_PaymentParam[0].serviceId, id * 10);
                memcpy(_PaymentParam[0].procCodes, ",400000", 7);
                PaymentParamCount = 1;
            } else if (c.wallet && g == (c.bill ? 1 : 0)) {
                payment_service(s++, id * 10, id, 13, 0, "W");
            } else if (main_left > 0) {
                payment_service(s++, id * 10, id, 1, 1, "M");
                --main_left;
            } else {
                payment_service(s++, id * 10, id, 1, 0, "P");
            }
        }
        Menu_Init();
        EXPECT_EQ(find(24, "Payment Service")->visible, c.shown ? 1 : 0)
            << c.auth231 << " n=" << c.n << " m=" << c.m << " bill=" << c.bill << " wallet=" << c.wallet;
    }
}

TEST_F(MenuTree, HandlersStartTheirFlows) {
    payment_group(0, 10, "Bills");
    payment_service(0, 100, 10, 1, 1, "A");
    payment_service(1, 101, 10, 1, 1, "B");
    payment_service(2, 102, 10, 1, 1, "C");
    // Set by hand because Menu_Init, which normally finds the bill group, has not run yet in this
    // test.
    BrindleParentID = 10;
    // The payment-service entry runs for real: its printer check records the service it started
    // and refuses, so the walk goes no further.
    static std::vector<int> entered;
    entered.clear();
    g_PaymentScreens.checkPrinter = [](uint8_t) {
        entered.push_back(_PaymentServiceID);
        return 255;
    };
    g_PaymentScreens.idle = [](void *) { return 0; };
    // 92 is the main-menu service at position 2, counted from 90. Of the two bill calls that
    // follow, 5 lies past the three services and ends at service 0, while 1 starts service 1.
    Menu_PaymentServiceIndex(92);
    Menu_BrindleService(5);
    Menu_BrindleService(1);
    payment_screens_reset();
    EXPECT_EQ(entered, (std::vector<int>{2, 0, 1}));
    standin_flows::reset();
    // The sum inquiry of the payment service asks the merchant password first, under the item's
    // title; the form is cancelled here.
    open_display("v480");
    // The handler blocks until its form is answered, so it runs on its own thread while this one
    // waits for the form and presses Cancel. The 20-second wait limits the check should the form
    // not close.
    auto inquiry = std::async(std::launch::async, [] { return Menu_sumInqueryTime(2); });
    uitest::await_open("frm_getTxt_new");  // past its key flush
    uitest::tap(term, 27);
    ASSERT_EQ(inquiry.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    inquiry.get();
    // The purchase journal asks the merchant password under "Journal".
    auto journal = std::async(std::launch::async, [] { return Menu_Journal(3); });
    // The number counts the forms opened so far in this test. Waiting for the first would be
    // satisfied by the inquiry's form, and the key could arrive before the journal's form is
    // ready.
    uitest::await_open("frm_getTxt_new", 2);  // the second form
    uitest::tap(term, 27);
    ASSERT_EQ(journal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    journal.get();
    // The QR purchase's reprint asks the merchant password under "Print Again ".
    auto reprint = std::async(std::launch::async, [] { return Menu_PrintAgain(14); });
    uitest::await_open("frm_getTxt_new", 3);
    uitest::tap(term, 27);
    ASSERT_EQ(reprint.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    reprint.get();
    // The action type is chosen from the parameter, 14, and stays set although the form was
    // cancelled.
    EXPECT_STREQ(PrintAgaian_ActionType, "900000");
    {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        Strings forms;
        for (auto &t : uitest::trace())
            if (t.rfind("frm_getTxt_new ", 0) == 0) forms.push_back(t.substr(t.find(' ', 15) + 1));
        EXPECT_EQ(forms, (Strings{"PaymentService", "Journal", "Print Again "}));
    }

    // "Device Failure", the second support request, passes its position.
    Menu_Init();
    standin_flows::reset();
    // Menu_Support takes the request from the current position, not from its argument: position 1
    // must give the character '1' in _SupportType, although 0 is passed.
    _currentMenuIndex = 16;
    _menus[16].current = 1;
    EXPECT_STREQ(_menus[16].items[1].title, "Device Failure");
    // (Five wrong merchant passwords: the request stops at the lock's box, held for 5 s of a
    // fast clock.)
    _TermConfig->merchantPwdFailures[0] = 5;
    _TermConfig->merchantLocked = 0;
    // At this rate the five seconds of the box pass in about 5 ms. The rate is set back to 1
    // afterwards so later waits keep their normal length.
    term.ctl("time rate 1000");
    Menu_Support(0);
    term.ctl("time rate 1");
    EXPECT_EQ(_SupportType, '1');
}

TEST_F(MenuTree, ChargeSaleFollowsTheFlagOfTheOpeningItem) {
    ChargeGroupCount = 1;
    memset(&_ChargeGroups[0], 0, sizeof _ChargeGroups[0]);
    _ChargeGroups[0].groupCode[1] = 1;
    ChargeServiceCount = 3;
    for (int s = 0; s < 3; ++s) {
        memset(&_ChargeServices[s], 0, sizeof _ChargeServices[s]);
        _ChargeServices[s].operatorCode = 1;
    }
    Menu_Init();
    _currentMenuIndex = 55;
    _menus[55].current = 2;
    // 14 is the flag of the multiple-charge entry. The sale reads it to choose its flow and resets
    // it to -1, so one choice of that entry serves one sale; the second call below does nothing.
    _FlagedMenuIndex = 14;
    // The multiple sale of the item's service opens its count form (the printer open, as after
    // the start-up).
    VqPrnReInit();
    auto count_forms = [] {
        return std::count(uitest::trace().begin(), uitest::trace().end(), std::string("Frm_GetTxt 19 Multiple Charge"));
    };
    uitest::reset_boxes();
    Menu_SellCharge(0);
    EXPECT_EQ(count_forms(), 1) << ::testing::PrintToString(uitest::trace());
    // The service comes from the current item of menu 55: position 2 holds the third service, all
    // three having the group's operator code.
    EXPECT_EQ(rd_le32(_CurrentValue.itemIndex), 2u);
    EXPECT_EQ(_FlagedMenuIndex, -1);
    Menu_SellCharge(0);
    EXPECT_EQ(count_forms(), 1) << "no flag: nothing";

    // Unsent charge ids wait: the sale is refused with the synchronisation message.
    char ids[1000] = "123,456";
    ASSERT_EQ(fileMng_UpdateLastNotSendedChargeId(ids, sizeof ids), 1);
    // Set again because the first sale used the flag up; without it the call would do nothing and
    // no box would appear.
    _FlagedMenuIndex = 14;
    // This restarts the form count too: the sale that succeeded left one entry in the trace, and
    // the check for 0 below relies on it being gone.
    uitest::reset_boxes();
    Menu_SellCharge(0);
    EXPECT_EQ(count_forms(), 0) << "nothing sold";
    ASSERT_EQ(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].line2, "please do");
    EXPECT_EQ(uitest::boxes()[0].footer, "Synchronization");
    EXPECT_EQ(uitest::boxes()[0].title, "Message:");
    fileMng_RemoveLastNotSendedChargeId();

    // The register's entry draws the charge-group menu with the single-charge flag.
    _FlagedMenuIndex = -1;
    SSP1126_ShowPinCharge();
    EXPECT_EQ(_currentMenuIndex, 39);
    EXPECT_EQ(_FlagedMenuIndex, 4);
}

TEST_F(MenuTree, TypeFiveServiceOpensNothingAndRegisterEntriesNeedTheirMenus) {
    _PosAuth.bytes[231] = '1';
    payment_group(0, 40, "Other");
    payment_service(0, 400, 40, 5, 0, "T5");
    Menu_Init();
    // With no charge groups the payment-group menu is 55, and the services of its first group are
    // in the next menu, 56.
    const MenuItem *t5 = find(56, "T5");
    ASSERT_NE(t5, nullptr);
    EXPECT_EQ(t5->handler, nullptr);
    _currentMenuIndex = 56;
    _menus[56].current = 0;
    RegisterEvent(EVT_KEY, Menu_KeyPressHandler, 0);
    int32_t enter = 13;
    // Enter on an item without a handler would normally open the menu its parameter names. A type
    // 5 service must leave the current menu as it is and start no flow.
    RaiseEvent(EVT_KEY, &enter);
    EXPECT_EQ(_currentMenuIndex, 56) << "no menu opened";
    EXPECT_TRUE(standin_flows::calls.empty());

    // The register's payment entry draws the payment-group menu and marks an answer as due.
    PcPosResp = 0;
    SSP1126_ShowPaymentService();
    EXPECT_EQ(_currentMenuIndex, PaymentServiceIndex);
    EXPECT_EQ(PaymentServiceIndex, 55);
    EXPECT_EQ(PcPosResp.load(), 1);
    EXPECT_EQ(SSP1126Operation.load(), 255);

    // Both menus are released and their numbers set to -1, so the register's entries find nothing
    // to draw and must answer with code 98, once for each call.
    ReleaseMenue(_menus);
    ChargeIndex = PaymentServiceIndex = -1;
    _TermConfig->PcPosMedium = 1;
    _TermConfig->connectionType = 2;
    ssp1126test::RegisterEnd reg;
    SSP1126_ShowPinCharge();
    SSP1126_ShowPaymentService();
    EXPECT_EQ(reg.codes(), (Strings{"98", "98"})) << "each missing menu cancels the register's order";
}

}  // namespace

#include "menutitles.h"

namespace {

// Converts through the shell's iconv, which gives the expected bytes independently of the
// program's own tables. The text stands between single quotes, so it must not contain one; a
// percent sign is harmless. If the command cannot start, "?" is returned.
std::string cp1256(const char *utf8) {
    std::string cmd = "printf '%s' '" + std::string(utf8) + "' | iconv -f UTF-8 -t CP1256";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "?";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Every item built in English and again in Persian (the same items: the conditions do not read
// the language but for one, held equal here) carries the Persian title of its table row.
TEST_F(MenuTree, PersianTitlesAreTheTablesTexts) {
    // The permissions are opened widely so that more items are built and more titles can be
    // compared.
    for (int b = 227; b <= 271; ++b) _PosAuth.bytes[b] = '1';
    for (int b = 345; b <= 348; ++b) _PosAuth.bytes[b] = 1;
    _PosAuth.bytes[474] = _PosAuth.bytes[475] = 1;
    cfg(671) = cfg(680) = 1;
    cfg(584) = 3;
    Menu_Init();
    std::vector<Strings> en(55);
    for (int m = 0; m < 55; ++m)
        for (int i = 0; _menus[m].items && i < _menus[m].count; ++i) en[m].push_back(_menus[m].items[i].title);
    _TerminalLanguage = 0;
    Menu_Init();
    int checked = 0;
    for (int m = 0; m < 55; ++m) {
        // Titles are paired by menu and index, which works only if both builds hold the same
        // number of items. A menu without an array counts as 0 whatever its count field says.
        ASSERT_EQ(static_cast<int>(en[m].size()), _menus[m].items ? _menus[m].count : 0) << m;
        for (size_t i = 0; i < en[m].size(); ++i)
            for (const auto &t : kTitlePairs)
                if (t.menu == m && en[m][i] == t.en) {
                    // The cut comes after the conversion, because the title field holds 31
                    // one-byte characters and a terminator. Cutting the UTF-8 text would count
                    // each Persian letter as two bytes and leave a shorter title.
                    std::string want = cp1256(t.fa).substr(0, 31);
                    EXPECT_EQ(std::string(_menus[m].items[i].title), want) << m << " " << t.en;
                    ++checked;
                    break;
                }
    }
    // Items without a row in the table are passed over silently, so this lower bound keeps the
    // test from succeeding when hardly any title was matched.
    EXPECT_GT(checked, 150);
}

}  // namespace

namespace {

// The rows drawn since the last call: "0:1. Transactions*" ("*" reverse video).
Strings rows() {
    Strings out;
    std::lock_guard<std::mutex> l(uitest::trace_mutex());
    for (auto &t : uitest::trace()) {
        if (t.rfind("row ", 0) != 0) continue;
        size_t sp = t.find(' ', 4), eq = t.rfind(" = ");
        std::string text = t.substr(sp + 1, eq - sp - 1);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(t.substr(4, sp - 4) + ":" + text + (t.substr(eq + 3) == "128" ? "*" : ""));
    }
    uitest::trace().clear();
    return out;
}

// The handlers receive a pointer to a local variable, so they must be done with it before
// RaiseEvent returns. The tests count on the same thing when they check the result right after a
// key.
void key(int code) {
    int32_t k = code;
    RaiseEvent(EVT_KEY, &k);
}

// Fixture A on a 320-pixel keypad screen (5 lines a page), walked by keys.
TEST_F(MenuTree, KeysWalkTheTree) {
    Display_SetGeometry(320);
    Menu_Init();
    rows();
    Menu_DrawMenu(1);
    EXPECT_EQ(rows(), (Strings{"0:1. Transactions*", "2:2. Reports", "4:3. Terminal", "6:4. Merchant"}));
    for (int i = 0; i < 4; ++i) key(6);
    Strings after = rows();
    // Each Down redraws the four visible rows, giving 4 * 4 = 16. Index 12 is therefore the first
    // row of the last redraw.
    ASSERT_EQ(after.size(), 16u);
    EXPECT_EQ(after[12], "0:1. Transactions*") << "Down four times wraps over the hidden QR item";
    key(5);
    EXPECT_EQ(rows().back(), "6:4. Merchant*");
    key('2');
    // Choosing by digit first redraws the old page with the highlight on the chosen item, four
    // rows here, and then draws the three rows of the new menu.
    EXPECT_EQ(rows(), (Strings{"0:1. Transactions", "2:2. Reports*", "4:3. Terminal", "6:4. Merchant", "0:1. Print Again*",
                               "2:2. Shift", "4:3. Setting"}));
    key(8);
    EXPECT_EQ(rows(), (Strings{"0:1. Transactions", "2:2. Reports*", "4:3. Terminal", "6:4. Merchant"}));
    key('3');
    Strings terminal = rows();
    ASSERT_EQ(terminal.size(), 9u);  // the highlight on menu 0, then menu 3's page
    EXPECT_EQ(terminal.back(), "8:5. Low Payment");
    // "Change Terminal" starts its flow: a pending reversal refuses it at once (its box held
    // for 5 s of a fast clock).
    std::ofstream("F33V2.DAT") << "x";
    uitest::reset_boxes();
    term.ctl("time rate 1000");
    key('2');
    term.ctl("time rate 1");
    std::filesystem::remove("F33V2.DAT");
    EXPECT_TRUE(standin_flows::calls.empty());
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line2, "General Failure");
    Menu_DrawMenu(1);
    // Cleared by hand so that the 1 checked after Cancel proves the idle screen was really
    // entered.
    IsInIdle = 0;
    key(27);
    EXPECT_EQ(IsInIdle, 1);  // the idle screen came back

    rows();
    Menu_DrawMenu(1003);
    Strings device = rows();
    ASSERT_EQ(device.size(), 5u);
    // The number counts towards the 20 characters: "1. " takes three and leaves 17 for the title,
    // which loses its final "n".
    EXPECT_EQ(device.front(), "0:1. Device Informatio*") << "cut at 20 characters";
    EXPECT_EQ(device.back(), "8:5. COM Setting");
    // Four Downs reach the last of the five rows and the fifth turns the page. Only the last three
    // rows are compared, because the earlier redraws are in the list as well.
    for (int i = 0; i < 5; ++i) key(6);
    Strings page2 = rows();
    ASSERT_GE(page2.size(), 3u);
    EXPECT_EQ((Strings(page2.end() - 3, page2.end())), (Strings{"0:1. Terminal Setting*", "2:2. Protocol Settings", "4:3. Choose Language"}));

    Menu_DrawMenu(3);
    key(8);
    EXPECT_EQ(_currentMenuIndex, 24);
}

}  // namespace

namespace {

// The tiles drawn since the last call: "cell:text".
Strings tiles() {
    Strings out;
    std::lock_guard<std::mutex> l(uitest::trace_mutex());
    for (auto &t : uitest::trace()) {
        if (t.rfind("tile ", 0) != 0) continue;
        size_t sp = t.find(' ', 5);
        std::string text = t.substr(sp + 1);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(t.substr(5, sp - 5) + ":" + text);
    }
    uitest::trace().clear();
    return out;
}

// Fixture E on the touch model: four icon tiles a page, Next (F4) and a long swipe turn to the
// page with "QR Payment".
TEST_F(MenuTree, TouchPagesByNextAndSwipe) {
    facility.modelCode = 4;
    facility.touch = 1;
    Display_SetGeometry(480);
    cfg(710) = 1;
    WalletRecord qr{};
    le32(qr.count, 1);
    ASSERT_EQ(fileMng_UpdateTermWalletInfo(&qr, 1), 1);
    MessageInit();
    Menu_Init();
    ASSERT_EQ(Display_Size_Types.iconTilesPerPage, 4);
    Display_Size_Types.screenWidth = 480;
    tiles();
    Menu_DrawMenu(1);
    EXPECT_EQ(tiles(), (Strings{"0:1. Transactions", "1:2. Reports", "2:3. Terminal", "3:4. Merchant"}));
    EXPECT_EQ(_currentFooterMenuIndex, 33) << "more than a page: Return, Prev and Next";
    // Key code 4 is Next, unlike the character '4', which would choose the fourth tile.
    key(4);
    // Cells run on across pages while the printed numbers start again: the fifth item is in cell 4
    // but is labelled 1.
    EXPECT_EQ(tiles(), (Strings{"4:1. QR Payment"}));
    EXPECT_EQ(_currentFooterMenuIndex, 33);
    GestureRecord g{};
    g.kind = 1;
    // A third of 480 pixels is 160, so 150 must not turn the page and 170 must. Five visible items
    // at four a page make pages 0 and 1, so turning forward from page 1 wraps to 0.
    g.length = 150;
    Menu_GestureHandler(&g);
    EXPECT_EQ(_currentPageIndex, 1) << "a short swipe turns nothing";
    g.length = 170;
    Menu_GestureHandler(&g);
    EXPECT_EQ(_currentPageIndex, 0);
    EXPECT_EQ(tiles(), (Strings{"0:1. Transactions", "1:2. Reports", "2:3. Terminal", "3:4. Merchant"}));
    key('6');
    EXPECT_TRUE(tiles().empty()) << "a digit past the page's tiles is ignored";
}

}  // namespace
