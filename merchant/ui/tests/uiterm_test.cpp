// uiterm on a simulated v480: the idle screen's slots and a box opened by scenario in the call
// log, Enter pressed on the keypad reaching the box's callback; with the loop held, a key waits
// until one pass is asked for.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <iostream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ftk/testkit.h"
#include "simtest/models.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

using Strings = std::vector<std::string>;

class UiTerm : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(simtest::apply_model(term, "v480"));
        ftktest::install_fonts(term);
        std::filesystem::create_directories(term.path("/sim"));
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            term.wait(pid_, 5000);
        }
    }
    void start(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("uiterm")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = term.spawn(argv);
        ASSERT_GT(pid_, 0);
    }
    size_t count(const std::string &line) {
        auto c = term.call_sequence("");
        return static_cast<size_t>(std::count(c.begin(), c.end(), line));
    }
    // Pressed and released at once: both written before the test goes on (the library hands a
    // key over on its release).
    void key(int code) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
    }
    bool await(const std::string &line, size_t n = 1) {
        return simtest::until([&] { return count(line) >= n; }, std::chrono::seconds(20), std::chrono::milliseconds(4));
    }
    // Waits (bounded) until the loop has taken the pass asked for (its file is gone).
    bool pass_taken() {
        return simtest::until([&] { return !std::filesystem::exists(term.path("/sim/uiterm.pass")); },
                              std::chrono::seconds(20), std::chrono::milliseconds(2));
    }
    // Opens the services menu again in the running program (its idle key handler is the
    // stand-in's, so the menu comes back through a fresh program).
    void start_menu_again() {
        kill(pid_, SIGKILL);
        term.wait(pid_, 5000);
        term.ctl("calllog clear");
        start({"menu", "1"});
        ASSERT_TRUE(await("RegisterEvent(0,Menu_KeyPressHandler) = 0"));
    }
    simtest::Terminal term;
    pid_t pid_ = -1;
};

TEST_F(UiTerm, BoxByScenarioAndEnterFromTheKeypad) {
    start({"box", "0"});
    ASSERT_TRUE(await("MSG_Generator(0,Title) = 27"));
    EXPECT_EQ(count("RegisterEvent(0,MSG_KeyPressHanlder) = 0"), 1u);
    key(28);  // Enter
    EXPECT_TRUE(await("uiterm_callback(box,enter) = 0"));
    EXPECT_EQ(count("RaiseEvent(0,MSG_KeyPressHanlder) = 0"), 1u);
}

TEST_F(UiTerm, HeldLoopRunsOnePassWhenAsked) {
    std::ofstream(term.path("/sim/uiterm.hold")).close();
    start({"text", "2", "1", "12"});
    ASSERT_TRUE(await("Frm_GetTxt(2,Title) = 0"));
    key(2);  // "1"
    usleep(100000);  // pause-ok: shows that a held loop makes no pass
    EXPECT_EQ(count("RaiseEvent(0,Frm_KeyPressHandler) = 0"), 0u) << "held: no pass";
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    EXPECT_TRUE(await("RaiseEvent(0,Frm_KeyPressHandler) = 0"));
    EXPECT_TRUE(pass_taken());
    key(28);
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    EXPECT_TRUE(await("uiterm_callback(text,1) = 0"));
}

// A key and a swipe waiting before one pass: the key is raised and the card not read (the idle
// key handler reopens and resets the reader, so the waiting swipe is dropped); a swipe after it
// comes on the next pass.
TEST_F(UiTerm, KeyBeforeSwipeOnePassEach) {
    std::ofstream(term.path("/sim/uiterm.hold")).close();
    start({});
    ASSERT_TRUE(await("FN_Show_App_Idle() = 0"));
    key(2);  // "1": with QR payment off the idle screen stays
    term.ctl("msr swipe t2=6037991234567890123=25121012345678901");
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    ASSERT_TRUE(await("RaiseEvent(0,FN_App_Idle_KeyPress) = 0"));
    pass_taken();
    EXPECT_EQ(count("RaiseEvent(1,FN_App_Idle_MagSwiped) = 0"), 0u);
    EXPECT_TRUE(term.call_sequence("OsMsrRead").empty()) << "the card is not read in the key's pass";
    EXPECT_FALSE(term.call_sequence("OsMsrReset").empty()) << "the key handler resets the reader";
    term.ctl("msr swipe t2=6037991234567890123=25121012345678901");
    std::ofstream(term.path("/sim/uiterm.pass")).close();
    EXPECT_TRUE(await("RaiseEvent(1,FN_App_Idle_MagSwiped) = 0"));
    EXPECT_EQ(term.call_sequence("OsMsrRead").size(), 1u);
}

// The register link's listener raising event 5 beside the loop while keys come in and the status
// bar and power threads run: uiterm keeps running (under ThreadSanitizer, scripts/test, a report
// would end it).
TEST_F(UiTerm, ListenerBesideTheLoop) {
    start({"listener"});
    ASSERT_TRUE(await("FN_Show_App_Idle() = 0"));
    ASSERT_TRUE(await("RaiseEvent(5,handler) = 3", 1));
    term.ctl("pm event 3");
    for (int k : {2, 3, 4}) key(k);
    ASSERT_TRUE(await("RaiseEvent(0,FN_App_Idle_KeyPress) = 0", 3));
    term.ctl("pm event 4");
    EXPECT_TRUE(await("RaiseEvent(5,handler) = 100"));
    EXPECT_EQ(term.wait(pid_, 0), -1) << "uiterm ended";
}

}  // namespace

namespace {

// The services menu on screen: digits walk the tree, Clear goes back, a leaf starts its flow
// entry, Cancel shows the idle screen.
TEST_F(UiTerm, MenuTreeByKeys) {
    start({"menu", "1"});
    ASSERT_TRUE(await("RegisterEvent(0,Menu_KeyPressHandler) = 0"));
    key(3);   // "2": Reports
    key(14);  // Clear: back to the services menu
    // A pending reversal: Change Terminal's flow refuses at once with its box (Enter ends it).
    std::filesystem::create_directories(term.path("/data"));
    std::ofstream(term.path("/data/F33V2.DAT")) << "x";
    const size_t boxes = term.call_sequence("MSG_Generator(1,").size();
    key(4);   // "3": Terminal
    key(3);   // "2": Change Terminal
    int polls = 0;
    const bool refused = simtest::until(
        [&] {
            if (term.call_sequence("MSG_Generator(1,").size() > boxes) return true;
            if (++polls % 100 == 0) key(28);
            return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(4));
    ASSERT_TRUE(refused) << "the flow of Change Terminal ran";
    start_menu_again();
    key(223);  // Cancel
    EXPECT_TRUE(await("FN_Show_App_Idle() = 0", 2)) << "the start-up's and Cancel's";
}

}  // namespace

namespace {

// The store as built from the terminal's (empty) data folder: menus with their items, the names of
// the entries they call, and the icon paths of a v480.
TEST_F(UiTerm, DumpMenusPrintsTheStoreAndTheIconPaths) {
    auto r = term.run({simtest::bin("uiterm"), "--dump-menus"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto has = [&](const std::string &s) { return r.out.find(s) != std::string::npos; };
    EXPECT_TRUE(has("menu 0 previous -1 count 5\n"));
    EXPECT_TRUE(has("visible 1 tag 17 title") && has(" fnEXTerm(0)\n"));
    EXPECT_TRUE(has(" opens 35\n")) << "the segment-card item of the purchase menu";
    EXPECT_TRUE(has("icon MENU_ICON_TXN ./res/MenuIcons/MainMenu/ServicesAndBuy/Services/240/icon_txn.png\n"));
    EXPECT_TRUE(has("icon BTN_ICON_Up ./res/MenuIcons/Icons/Buttons/240/icon_btn_Up.png\n"));
    EXPECT_FALSE(has(" cell ")) << "no tiles on a keypad terminal";
}

}  // namespace

namespace {

// The store built by `uiterm --dump-menus` from a fixture's data folder, against the expected
// store of that fixture (golden/menus/fixture_X.txt, transcribed from the item tables, never
// from a run). Both sides drop the array index, the previous menu and the icon path, and sort
// each menu's items, since items of equal order key may come in any order.
struct MenuFixture {
    const char *name;
    const char *model;
    uint8_t language;    // 0 Persian, 1 English
    uint8_t connection;  // connection type
    uint8_t profile;     // switch profile
    uint16_t currency;
    uint8_t province, multiPurchase, qr;  // the province-bill, multi-purchase and QR options
    uint8_t wallet;                       // charge wallet with top-up, multiple and single charge
    bool qrKind0;                         // one QR record of kind 0
};

std::map<int, Strings> normalised(const std::string &text) {
    std::map<int, Strings> menus;
    std::istringstream in(text);
    std::string line;
    int menu = -1;
    while (std::getline(in, line)) {
        int n, count;
        if (sscanf(line.c_str(), "menu %d previous %*d count %d", &n, &count) == 2 ||
            sscanf(line.c_str(), "menu %d count %d", &n, &count) == 2) {
            menu = n;
            menus[menu].push_back("count " + std::to_string(count));
            continue;
        }
        if (line.rfind("  ", 0) != 0 || menu < 0) {
            menu = -1;
            continue;
        }
        size_t k = line.find("key ");
        if (k == std::string::npos) continue;
        line = line.substr(k);
        size_t icon = line.find(" icon ");
        if (icon != std::string::npos) line.resize(icon);
        menus[menu].push_back(line);
    }
    for (auto &[n, items] : menus) std::sort(items.begin() + 1, items.end());
    return menus;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class MenuDump : public ::testing::TestWithParam<MenuFixture> {};

// Writes the fixture's configuration, permissions and QR list into the terminal's data folder.
void write_fixture(simtest::Terminal &term, const MenuFixture &fx) {
    std::filesystem::create_directories(term.path("/data"));
    // The configuration: terminal id (585), connection type (584), currency (608, LE16),
    // language (656), options 671, 680, 710, switch profile (709).
    std::string cfg(772, '\0');
    memcpy(&cfg[585], "12345678", 8);
    cfg[584] = static_cast<char>(fx.connection);
    cfg[608] = static_cast<char>(fx.currency & 0xFF);
    cfg[609] = static_cast<char>(fx.currency >> 8);
    cfg[656] = static_cast<char>(fx.language);
    cfg[671] = static_cast<char>(fx.province);
    cfg[680] = static_cast<char>(fx.multiPurchase);
    cfg[709] = static_cast<char>(fx.profile);
    cfg[710] = static_cast<char>(fx.qr);
    std::ofstream(term.path("/data/F2.DAT"), std::ios::binary) << cfg;
    // The permissions: purchase to external PIN pad (227-240), accounts (270), purchase with
    // id (271) as characters; the charge wallet's bytes (345-348) as values.
    std::string auth(477, '\0');
    memcpy(&auth[0], "SVER_2", 7);
    for (int b = 227; b <= 240; ++b) auth[b] = '1';
    auth[270] = auth[271] = '1';
    for (int b = 345; b <= 348; ++b) auth[b] = static_cast<char>(fx.wallet);
    std::ofstream(term.path("/data/F5.DAT"), std::ios::binary) << auth;
    if (fx.qrKind0) {
        std::string rec(92, '\0');  // kind (60) 0, the list's count (88) 1
        memcpy(&rec[0], "SVER_1", 7);
        rec[88] = 1;
        std::ofstream(term.path("/data/F26.DAT"), std::ios::binary) << rec;
    }
}

TEST_P(MenuDump, StoreMatchesTheTables) {
    const MenuFixture &fx = GetParam();
    simtest::Terminal term;
    ASSERT_TRUE(simtest::apply_model(term, fx.model));
    ftktest::install_fonts(term);
    write_fixture(term, fx);
    auto r = term.run({simtest::bin("uiterm"), "--dump-menus"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = normalised(r.out);
    auto want = normalised(read_file(std::string(UI_TEST_DIR) + "/golden/menus/fixture_" + fx.name + ".txt"));
    ASSERT_FALSE(want.empty());
    for (const auto &[n, items] : want) {
        auto g = got.find(n);
        ASSERT_NE(g, got.end()) << "menu " << n << " missing";
        EXPECT_EQ(g->second, items) << "menu " << n;
    }
    for (const auto &[n, items] : got) EXPECT_TRUE(want.count(n)) << "menu " << n << " not expected";
    if (std::string(fx.model) == "R67") {
        EXPECT_EQ(r.out.find("/240/"), std::string::npos) << "R67 icons";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MenuDump,
                         ::testing::Values(
                             // English keypad, profile 1, LAN, local currency
                             MenuFixture{"a", "v480", 1, 1, 1, 364, 0, 0, 0, 0, false},
                             // the same in Persian
                             MenuFixture{"b", "v480", 0, 1, 1, 364, 0, 0, 0, 0, false},
                             // profile 2, LAN with dial-up
                             MenuFixture{"c", "v480", 1, 3, 2, 364, 0, 0, 0, 0, false},
                             // handheld: Wi-Fi with GPRS, foreign currency, every option, wallet
                             MenuFixture{"d", "W245", 1, 7, 1, 840, 1, 1, 0, 1, false},
                             // touch, QR payment with a kind-0 record
                             MenuFixture{"e", "R67", 1, 1, 1, 364, 0, 0, 1, 0, true}),
                         [](const auto &info) { return std::string("Fixture_") + info.param.name; });

}  // namespace

namespace {

// The icon paths `uiterm --dump-menus` prints, against the expected lists transcribed from the
// icon table (golden/menus/icons_*.txt): every global with its folder, the model's sub-folder
// ("240/" except on the R67) and the Return icon of the language. Compared as sets.
Strings icon_lines(const std::string &text) {
    Strings out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("icon ", 0) == 0) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UiTermIcons, IconPathsMatchTheTable) {
    struct Row {
        const char *model;
        uint8_t language;  // 0 Persian, 1 English
        const char *golden;
    } rows[] = {{"v480", 1, "icons_v480_en.txt"}, {"R67", 0, "icons_r67_fa.txt"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.golden);
        simtest::Terminal term;
        ASSERT_TRUE(simtest::apply_model(term, r.model));
        ftktest::install_fonts(term);
        write_fixture(term, MenuFixture{"a", r.model, r.language, 1, 1, 364, 0, 0, 0, 0, false});
        auto run = term.run({simtest::bin("uiterm"), "--dump-menus"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Strings want = icon_lines(read_file(std::string(UI_TEST_DIR) + "/golden/menus/" + r.golden));
        ASSERT_EQ(want.size(), 127u) << "the table's 123 globals and the four extra buttons";
        const Strings got = icon_lines(run.out);
        EXPECT_EQ(got, want);
        std::set<std::string> names;
        for (const auto &l : got) names.insert(l.substr(5, l.find(' ', 5) - 5));
        EXPECT_EQ(names.size(), got.size()) << "each global once";
    }
}

// crc32 of a PNG's pixels as the draw log gives it for a drawn bitmap (ARGB words).
uint32_t png_crc(const std::string &path) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!ftktest::read_png(path, &w, &h, &rgba)) return 0;
    std::vector<uint8_t> argb(rgba.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 2];
        argb[i + 1] = rgba[i + 1];
        argb[i + 2] = rgba[i];
        argb[i + 3] = rgba[i + 3];
    }
    return static_cast<uint32_t>(crc32(0, argb.data(), static_cast<uInt>(argb.size())));
}

// A screenshot at the platform path once it is the golden (bounded), held against the golden. A
// golden being recorded has nothing to wait for: the shot is taken once two in a row 50 ms apart
// are equal.
void expect_screen(simtest::Terminal &term, const std::string &platform_path, const std::string &golden) {
    const std::string shot = term.path(platform_path);
    std::string last;
    simtest::until(
        [&] {
            term.ctl("screen shot " + shot);
            if (!ftktest::updating_goldens()) return ftktest::same_png(shot, golden);
            std::string now = ftktest::read_file(shot);
            const bool still = !now.empty() && now == last;
            last = now;
            return still;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50));
    ftktest::expect_golden_png(shot, golden);
}

// The handheld's key 7 moves down the services menu (elsewhere it is Enter): four times down
// from "Transactions" reaches "WiFi Setting", the fifth item that only the handheld builds, and
// Enter starts it.
TEST_F(UiTerm, HandheldKeySevenMovesDown) {
    ASSERT_TRUE(simtest::apply_model(term, "W245"));
    write_fixture(term, MenuFixture{"d", "W245", 1, 7, 1, 840, 1, 1, 0, 1, false});
    start({"menu", "1"});
    ASSERT_TRUE(await("RegisterEvent(0,Menu_KeyPressHandler) = 0"));
    for (int i = 0; i < 4; ++i) key(69);  // the key read as 7
    key(28);                              // Enter
    // The Wi-Fi set-up starts: it opens the radio.
    const bool opened = simtest::until([&] { return !term.call_sequence("OsWifiOpen(").empty(); },
                                       std::chrono::seconds(20), std::chrono::milliseconds(4));
    EXPECT_TRUE(opened);
    EXPECT_EQ(count("fnEXTerm(0) = 0"), 0u);
}

// Without the purchase and balance permissions the card menu is refused with a box under
// "Message", held for 5 s of the terminal's clock, then the idle screen comes back.
TEST_F(UiTerm, CardMenuWithoutPermissionShowsTheBoxForFiveSeconds) {
    term.ctl("time set 2024-03-20T09:45:00");
    write_fixture(term, MenuFixture{"a", "v480", 1, 1, 1, 364, 0, 0, 0, 0, false});
    {
        std::fstream f(term.path("/data/F5.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(227);
        f.write("00", 2);  // purchase, balance inquiry
    }
    start({"menu", "5"});
    auto boxes = [&] {
        size_t n = 0;
        for (const auto &l : term.call_sequence("")) n += l.rfind("MSG_Generator(0,Message) = ", 0) == 0;
        return n;
    };
    simtest::until([&] { return boxes() != 0; }, std::chrono::seconds(20), std::chrono::milliseconds(4));
    ASSERT_EQ(boxes(), 1u);
    ASSERT_TRUE(await("FN_Show_App_Idle() = 0"));  // the start-up's
    term.ctl("time step 4s");
    usleep(200000);  // pause-ok: shows that the box still stands; a box that stays leaves no event
    EXPECT_EQ(count("FN_Show_App_Idle() = 0"), 1u) << "the box still stands after 4 s";
    term.ctl("time step 2s");
    EXPECT_TRUE(await("FN_Show_App_Idle() = 0", 2)) << "the idle screen after 5 s";
    EXPECT_EQ(count("RegisterEvent(0,Menu_KeyPressHandler) = 0"), 0u) << "no menu drawn";
}

// The services menu on the large touch model, driven through the touch panel: the first page
// shows the four icon tiles of the main menu (their drawn bitmaps are the placeholder icons),
// the footer band across the top in the footer colour with the Return, Prev and Next tiles; a
// touch on Next turns to the second page with "QR Payment". The first page is kept as a golden
// screenshot (reviewed by eye once; FTK_UPDATE_GOLDENS=1 rewrites it).
TEST_F(UiTerm, TouchMenuPagesThroughTheFooter) {
    ASSERT_TRUE(simtest::apply_model(term, "R67"));
    ftktest::install_fonts(term);
    term.ctl("time set 2024-03-20T09:45:00");
    write_fixture(term, MenuFixture{"e", "R67", 1, 1, 1, 364, 0, 0, 1, 0, true});
    auto g = term.run({"/usr/bin/python3", std::string(DEV_RES_DIR) + "/gen_resources.py", term.path("/data")});
    ASSERT_EQ(g.status, 0) << g.err;
    auto crc = [&](const std::string &icon) {
        char s[16];
        snprintf(s, sizeof s, "crc=%08x", png_crc(term.path("/data/res/MenuIcons/" + icon)));
        return std::string(s);
    };
    const std::string txn = crc("MainMenu/ServicesAndBuy/Services/icon_txn.png");
    const std::string rep = crc("MainMenu/ServicesAndBuy/Services/icon_rep.png");
    const std::string trm = crc("MainMenu/ServicesAndBuy/Services/icon_term.png");
    const std::string merch = crc("MainMenu/ServicesAndBuy/Services/icon_merch.png");
    const std::string ret = crc("FooterMenu/icon_ret_en.png");
    const std::string prev = crc("FooterMenu/icon_prev.png");
    const std::string next = crc("FooterMenu/icon_next.png");
    ASSERT_EQ(std::set<std::string>({txn, rep, trm, merch, ret, prev, next}).size(), 7u) << "placeholders told apart";

    pid_ = term.spawn({simtest::bin("uiterm"), "menu", "1"}, {{"FTK_DRAWLOG", "/drawn.log"}});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(await("tile(3,4. Merchant) = 1"));
    const std::string log = term.path("/drawn.log");
    // The icon drawn into a tile: "bg screen style=0 X,Y,W,H of WxH crc=..."; its rectangle.
    auto drawn_at = [&](const std::string &c) {
        std::istringstream in(ftktest::read_file(log));
        std::string line, at;
        while (std::getline(in, line))
            if (line.find(" bg screen ") != std::string::npos && line.find(c) != std::string::npos) {
                std::istringstream w(line);
                std::string t, bg, screen, style;
                w >> t >> bg >> screen >> style >> at;
            }
        return at;
    };
    simtest::until([&] { return !drawn_at(merch).empty(); }, std::chrono::seconds(20), std::chrono::milliseconds(4));
    std::vector<std::string> tiles;
    for (const auto &c : {txn, rep, trm, merch}) tiles.push_back(drawn_at(c));
    EXPECT_EQ(tiles, Strings({"76,121,162,268", "306,121,162,268", "76,393,162,268", "306,393,162,268"}))
        << "the four icons in the grid's first cells";
    const std::string text = ftktest::read_file(log);
    EXPECT_TRUE(std::regex_search(text, std::regex("rect t1#[0-9]+ 0,0,480,64 fg=ff101542 round=0 fill=1")))
        << "the footer band on the menu window";
    EXPECT_EQ(drawn_at(ret), "26,46,122,64") << "Return under the status bar, left";
    EXPECT_EQ(drawn_at(prev), "32,672,128,64");
    EXPECT_EQ(drawn_at(next), "352,672,128,64");
    EXPECT_EQ(text.find("QR Payment"), std::string::npos) << "not on the first page";

    // The page as drawn, once it is the golden.
    expect_screen(term, "/menu_page1.png", std::string(UI_TEST_DIR) + "/golden/menu_services_r67.png");

    // The Next tile's middle on the screen; buttons take one click per 50 ms of the terminal's
    // clock.
    term.ctl("time step 100ms");
    term.ctl("touch down 0 400 704");
    usleep(30000);  // pause-ok: the length of a touch, as a finger holds it
    term.ctl("touch up 0 400 704");
    EXPECT_TRUE(await("tile(4,1. QR Payment) = 1")) << "Next turns to the second page, its first row";
}

}  // namespace

namespace {

// The texts of the draw log's text lines, in order.
Strings drawn_texts(const std::string &log) {
    Strings out;
    std::istringstream in(ftktest::read_file(log));
    std::string line;
    static const std::regex txt(R"re(^\d+ text \S+ -?\d+,-?\d+ .*"(.*)"$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
    return out;
}

bool has_text(const Strings &texts, const std::string &t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); }

class UiTermDrawn : public UiTerm {
  protected:
    void start_logged(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("uiterm")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = term.spawn(argv, {{"FTK_DRAWLOG", "/drawn.log"}});
        ASSERT_GT(pid_, 0);
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            term.wait(pid_, 5000);
        }
        pid_ = -1;
        std::filesystem::remove(term.path("/drawn.log"));
        term.ctl("calllog clear");
    }
    // Waits up to 10 s for every text to be drawn.
    bool await_drawn(const Strings &texts) {
        return simtest::until(
            [&] {
                Strings d = drawn_texts(term.path("/drawn.log"));
                bool all = true;
                for (const auto &t : texts) all = all && has_text(d, t);
                return all;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(4));
    }
    Strings drawn() { return drawn_texts(term.path("/drawn.log")); }
};

// The colour a text was last drawn in ("fg=AARRGGBB" of its draw-log line), or empty.
std::string text_colour(const std::string &log, const std::string &text) {
    std::istringstream in(ftktest::read_file(log));
    std::string line, fg;
    static const std::regex txt(R"re(^\d+ text \S+ -?\d+,-?\d+ fg=([0-9a-f]+) .*"(.*)"$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, txt) && m[2].str() == text) fg = m[1].str();
    return fg;
}

// The keypad menus' row colours: the current item on the highlight band, the others plain.
const std::string kHighlight = "ff931b1d", kPlain = "ff151042";

// Idle keys through the keypad, per model, on fixture A's data: the menu rows drawn (the first
// in the highlight colour), the calls made, and calls that must not come.
TEST_F(UiTermDrawn, IdleKeysOpenTheirMenus) {
    struct Row {
        const char *what;
        const char *model;
        std::vector<int> keys;     // library codes, each pressed once the one before was raised
        Strings texts;             // drawn, in this order of rows; the first highlighted
        Strings calls;             // call-log lines awaited after the keys
        std::string forbidden;     // a call-log prefix that must not appear
    } rows[] = {
        {"5: the bill reports", "v480", {6}, {"1. Base on Date", "2. Base on Time"}, {"Menu_DrawMenu(1006,) = 0"}, ""},
        {"6: the device menu", "v480", {7},
         {"1. Device Informatio", "2. Reset Terminal", "3. Echo Test", "4. Download Config", "5. COM Setting"},
         {"Menu_DrawMenu(1003,) = 0"}, ""},
        // (Enter on an item opens the reprint's password form: menutree_test.)
        {"F1 on the V480: the print-again menu", "v480", {59},
         {"1. Purchase", "2. Credit Purchase", "3. Purchase With ID", "4. Prepaid PIN", "5. Multiple Charge"},
         {"Menu_DrawMenu(1000,) = 0"}, ""},
        {"F1 on the W245: the idle picture only", "W245", {59}, {}, {"RaiseEvent(0,FN_App_Idle_KeyPress) = 0"},
         "Menu_DrawMenu("},
        {"F1 on the V590: the services as tiles", "v590", {59}, {},
         {"fnMenu_Services(0,) = 0", "Menu_DrawMenu(1,) = 0", "tile(0,1. Transactions) = 1"}, ""},
        {"Up on the V590: print again", "v590", {103}, {}, {"Menu_DrawMenu(1000,) = 0"}, ""},
        {"F3 on the V590: the Wi-Fi set-up opens the radio", "v590", {61}, {}, {"UnRegisterEvent(10,) = 0"},
         "Menu_DrawMenu("},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        simtest::Terminal t;
        ASSERT_TRUE(simtest::apply_model(t, r.model));
        ftktest::install_fonts(t);
        std::filesystem::create_directories(t.path("/sim"));
        write_fixture(t, MenuFixture{"a", r.model, 1, 1, 1, 364, 0, 0, 0, 0, false});
        pid_t pid = t.spawn({simtest::bin("uiterm")}, {{"FTK_DRAWLOG", "/drawn.log"}});
        ASSERT_GT(pid, 0);
        auto count = [&](const std::string &line) {
            auto c = t.call_sequence("");
            return static_cast<size_t>(std::count(c.begin(), c.end(), line));
        };
        auto await_line = [&](const std::string &line, size_t n) {
            return simtest::until([&] { return count(line) >= n; }, std::chrono::seconds(20),
                                  std::chrono::milliseconds(4));
        };
        EXPECT_TRUE(await_line("FN_Show_App_Idle() = 0", 1));
        size_t pressed = 0;
        for (int k : r.keys) {
            t.ctl("key down " + std::to_string(k));
            t.ctl("key up " + std::to_string(k));
            // The idle handler, then a menu's, takes each key.
            if (pressed == 0) {
                EXPECT_TRUE(await_line("RaiseEvent(0,FN_App_Idle_KeyPress) = 0", 1));
            } else {
                EXPECT_TRUE(await_line("RaiseEvent(0,Menu_KeyPressHandler) = 0", pressed));
            }
            ++pressed;
        }
        for (const auto &c : r.calls) EXPECT_TRUE(await_line(c, 1)) << c;
        if (std::string(r.model) == "v590" && r.keys == std::vector<int>{61}) {
            const bool opened = simtest::until([&] { return !t.call_sequence("OsWifiOpen(").empty(); },
                                               std::chrono::seconds(20), std::chrono::milliseconds(4));
            EXPECT_TRUE(opened) << "VqWifiInit opens the radio";
        }
        const std::string log = t.path("/drawn.log");
        if (!r.texts.empty())
            simtest::until([&] { return !text_colour(log, r.texts.back()).empty(); }, std::chrono::seconds(20),
                           std::chrono::milliseconds(4));
        for (size_t i = 0; i < r.texts.size(); ++i)
            EXPECT_EQ(text_colour(log, r.texts[i]), i == 0 ? kHighlight : kPlain) << r.texts[i];
        if (!r.forbidden.empty()) {
            usleep(200000);  // pause-ok: shows that the call does not come; a call not made leaves no event
            for (const auto &l : t.call_sequence("")) EXPECT_NE(l.rfind(r.forbidden, 0), 0u) << l;
        }
        kill(pid, SIGKILL);
        t.wait(pid, 5000);
    }
}

// A segment card opens the purchase menu's "Multi Purpose": its payment menu lists the buy types
// whose segment follows the card's 621986 prefix, and Enter buys with the first; another card
// leaves the item hidden.
TEST_F(UiTermDrawn, SegmentCardWalk) {
    write_fixture(term, MenuFixture{"a", "v480", 1, 1, 1, 364, 0, 0, 0, 0, false});
    // Three buy types (F17.DAT, 64-byte records): segment at 20, title at 25.
    std::string f17;
    for (auto [seg, title] : {std::pair{"12", "Seg A"}, {"34", "Seg B"}, {"12", "Seg C"}}) {
        std::string rec(64, '\0');
        memcpy(&rec[0], "SVER_1", 7);
        memcpy(&rec[20], seg, 2);
        memcpy(&rec[25], title, strlen(title));
        f17 += rec;
    }
    std::ofstream(term.path("/data/F17.DAT"), std::ios::binary) << f17;

    start_logged({"menu", "0", "6219861234567890=2912101123456789"});
    ASSERT_TRUE(await("RegisterEvent(0,Menu_KeyPressHandler) = 0"));
    ASSERT_TRUE(await_drawn({"1. Purchase", "2. Purchase With ID", "3. Balance Inquiry", "4. Multi Purpose"}));
    key(5);  // "4"
    ASSERT_TRUE(await_drawn({"1. Payment", "2. Balance"}));
    key(2);  // "1"
    ASSERT_TRUE(await_drawn({"1. Seg A", "2. Seg C"}));
    EXPECT_EQ(text_colour(term.path("/drawn.log"), "1. Seg A"), kHighlight);
    EXPECT_FALSE(has_text(drawn(), "2. Seg B")) << "another segment";
    key(28);  // Enter: the purchase of buy type 0 opens its amount form
    EXPECT_TRUE(await_drawn({"Purchase", "Enter Amount"}));
    stop();

    start_logged({"menu", "0", "6037991234567890=2912101123456789"});
    ASSERT_TRUE(await("RegisterEvent(0,Menu_KeyPressHandler) = 0"));
    ASSERT_TRUE(await_drawn({"1. Purchase", "2. Purchase With ID", "3. Balance Inquiry", "4. Bill Payment",
                             "5. Prepaid Recharge"}));
    for (const auto &d : drawn()) EXPECT_EQ(d.find("Multi Purpose"), std::string::npos) << d;
}

}  // namespace

namespace {

// The idle screen of each model as drawn by uiterm on a frozen clock with the placeholder
// resources, once it stands still, against a golden screenshot (reviewed by eye once;
// FTK_UPDATE_GOLDENS=1 rewrites them). The status bar shows the frozen date and time.
TEST(UiTermIdle, IdleScreenGoldens) {
    for (const char *model : {"v480", "v590", "R67"}) {
        SCOPED_TRACE(model);
        simtest::Terminal term;
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        std::filesystem::create_directories(term.path("/sim"));
        term.ctl("time set 2024-03-20T09:45:00");
        term.ctl("time freeze");
        write_fixture(term, MenuFixture{"a", model, 1, 1, 1, 364, 0, 0, 0, 0, false});
        {
            std::fstream f(term.path("/data/F5.DAT"), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(20);
            f.write("Test Shop", 9);  // the merchant name the footer shows
        }
        // The placeholder resources: idle pictures and the footer tiles' icons.
        auto g = term.run({"/usr/bin/python3", std::string(DEV_RES_DIR) + "/gen_resources.py", term.path("/data")});
        ASSERT_EQ(g.status, 0) << g.err;
        pid_t pid = term.spawn({simtest::bin("uiterm")});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(simtest::until([&] { return !term.call_sequence("FN_Show_App_Idle").empty(); },
                                   std::chrono::seconds(20), std::chrono::milliseconds(4)));
        expect_screen(term, "/idle.png", std::string(UI_TEST_DIR) + "/golden/idle_" + model + ".png");
        kill(pid, SIGKILL);
        term.wait(pid, 5000);
    }
}

}  // namespace

namespace {

// The key the keypad passes through unmapped (library code 30) restarts the terminal: the box
// "Rebooting" / "Please Wait", the restart in the hub's log and uiterm ending with the restart
// status; with the power key set to 2 (byte 708) nothing happens.
TEST_F(UiTermDrawn, KeyThirtyRestartsUnlessThePowerKeyIsOff) {
    term.ctl("time rate 20");  // the box's 5 s pass in a quarter of a second
    for (uint8_t power : {0, 2}) {
        SCOPED_TRACE(power);
        write_fixture(term, MenuFixture{"a", "v480", 1, 1, 1, 364, 0, 0, 0, 0, false});
        {
            std::fstream f(term.path("/data/F2.DAT"), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(708);
            f.put(static_cast<char>(power));
        }
        start_logged({});
        ASSERT_TRUE(await("FN_Show_App_Idle() = 0"));
        key(30);
        if (power == 0) {
            EXPECT_EQ(term.wait(pid_, 15000), 119);
            pid_ = -1;
            EXPECT_TRUE(has_text(drawn(), "Rebooting"));
            EXPECT_TRUE(has_text(drawn(), "Please Wait"));
            EXPECT_EQ(term.call_sequence("OsReboot").size(), 1u);
        } else {
            ASSERT_TRUE(await("RaiseEvent(0,FN_App_Idle_KeyPress) = 0"));
            EXPECT_EQ(term.wait(pid_, 0), -1) << "uiterm runs on";
            EXPECT_TRUE(term.call_sequence("OsReboot").empty());
            EXPECT_FALSE(has_text(drawn(), "Rebooting"));
        }
        stop();
    }
}

}  // namespace
