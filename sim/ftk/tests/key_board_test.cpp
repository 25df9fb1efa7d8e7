// The key-board widget: cell layout, key mapping, the description parser with its bounds, the
// theme files, and taps turned into key events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ftk/ftk_key_board.h"
#include "ftk/testkit.h"

namespace {

// Owns one parsed description for the length of a scope. d is null when the parser refuses the
// text, and the destructor still passes it on, so ftk_key_board_desc_destroy has to accept null. A
// copy would destroy the same description twice, so objects are built in place.
struct Desc {
    FtkKeyBoardDesc *d;
    explicit Desc(const std::string &xml) : d(ftk_key_board_desc_load_mem(xml.data(), xml.size())) {}
    ~Desc() { ftk_key_board_desc_destroy(d); }
};

// Builds a row with one cell per weight. The cells carry char="x" because a cell without an action
// is refused; rw is the row's own weight against the other rows of the view.
std::string row(const std::vector<int> &weights, int rw = 1) {
    std::string s = "<row weight=\"" + std::to_string(rw) + "\">";
    for (int w : weights) s += "<cell weight=\"" + std::to_string(w) + "\" char=\"x\"/>";
    return s + "</row>";
}
// Wraps rows into a description with a single view, so callers find them in views[0].
std::string board(const std::string &rows) { return "<keyboard><view>" + rows + "</view></keyboard>"; }

// Widths are shared out by weight and rounded down, and the last cell takes what is left, so a row
// always fills the full width. Weights 2 and 3 on 7 pixels: 2 * 7 / 5 = 2 for the first cell, then
// 5 for the last, starting at x 2. A width of 0 must give an empty cell, not an error.
TEST(KeyBoardLayout, WeightsToPixels) {
    struct Case {
        std::vector<int> weights;
        int width;
        std::vector<int> xs, widths;
    } cases[] = {
        {{1, 1, 1}, 100, {0, 33, 66}, {33, 33, 34}},
        {{1, 1}, 100, {0, 50}, {50, 50}},
        {{1, 2, 1}, 100, {0, 25, 75}, {25, 50, 25}},
        {{1, 1, 1}, 99, {0, 33, 66}, {33, 33, 33}},
        {{2, 3}, 7, {0, 2}, {2, 5}},
        {{1}, 0, {0}, {0}},
    };
    for (const auto &c : cases) {
        Desc k(board(row(c.weights)));
        ASSERT_NE(k.d, nullptr);
        // The layout writes positions and sizes into the description itself, so the cells are read
        // back from k.d afterwards.
        ftk_key_board_layout_cells(k.d, c.width, 10);
        const FtkKeyBoardRow &r = k.d->views[0].rows[0];
        std::vector<int> xs, widths;
        for (int i = 0; i < r.cell_nr; i++) xs.push_back(r.cells[i].x), widths.push_back(r.cells[i].width);
        EXPECT_EQ(xs, c.xs) << c.width;
        EXPECT_EQ(widths, c.widths) << c.width;
    }

    // rows 1, 1, 1 on 100: 33 each from the top; the last pixel row stays empty
    Desc k(board(row({1}) + row({1, 1}) + row({1, 1, 1})));
    ASSERT_NE(k.d, nullptr);
    ftk_key_board_layout_cells(k.d, 100, 100);
    const FtkKeyBoardView &v = k.d->views[0];
    // Unlike the last cell of a row, the last row gets no remainder: 100 / 3 = 33, so the rows
    // start at 0, 33 and 66 and end at 99. Cells take over y and height from their row.
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(v.rows[r].y, 33 * r);
        EXPECT_EQ(v.rows[r].height, 33);
        for (int i = 0; i < v.rows[r].cell_nr; i++) {
            EXPECT_EQ(v.rows[r].cells[i].y, 33 * r);
            EXPECT_EQ(v.rows[r].cells[i].height, 33);
        }
    }
    // Row weights 1 and 3 on 100 pixels: 100 * 1 / 4 = 25 for the first row, so the second starts
    // at 25 and is 75 high.
    Desc w(board(row({1}, 1) + row({1}, 3)));
    ftk_key_board_layout_cells(w.d, 10, 100);
    EXPECT_EQ(w.d->views[0].rows[1].y, 25);
    EXPECT_EQ(w.d->views[0].rows[1].height, 75);
}

// Printable ASCII moves up by 255, as in 'A' 65 + 255 = 320; 31 and 127 sit just outside that
// range and pass unchanged. For 0xFF08, 0xFF0D and 0xFF18 the low byte is moved in the same way: 8
// + 255 = 263. 0xFFA8 and 0xFF4F have results of their own, and the remaining codes, -1 included,
// come back as they went in.
TEST(KeyBoardMapKey, Codes) {
    struct Case {
        int in, out;
    } cases[] = {{'A', 320},   {' ', 287},     {'0', 303},     {'~', 381},     {31, 31},
                 {127, 127},   {0xFF08, 263},  {0xFF0D, 268},  {0xFF18, 279},  {0xFFA8, 14},
                 {0xFF4F, 510}, {0xFFFF, 0xFFFF}, {0xFF51, 0xFF51}, {0xFF53, 0xFF53}, {5, 5}, {-1, -1}};
    for (const auto &c : cases) EXPECT_EQ(ftk_key_board_map_key(c.in), c.out) << c.in;
}

TEST(KeyBoardDesc, ReadsEveryKindOfCell) {
    // The second view gives view="1" a target, since a cell that names a missing view is refused.
    // The first cell checks that an entity is decoded before the one-character rule applies.
    Desc k(R"(<?xml version="1.0"?>
<!-- a comment -->
<keyboard>
  <view>
    <row weight="2">
      <cell char="&quot;"/><cell char=" " caption="Space" weight="3"/>
      <cell key="BACKSPACE"/><cell key="ENTER" caption="OK"/><cell key="CANCEL"/>
      <cell key="CLR"/><cell key="DELETE"/><cell key="LEFT"/><cell key="RIGHT"/>
      <cell code="65359" caption="sw"/><cell view="1" caption="123"/>
    </row>
  </view>
  <view><row><cell view="0"/></row></view>
</keyboard>)");
    ASSERT_NE(k.d, nullptr);
    ASSERT_EQ(k.d->view_nr, 2);
    const FtkKeyBoardRow &r = k.d->views[0].rows[0];
    EXPECT_EQ(r.weight, 2);
    ASSERT_EQ(r.cell_nr, 11);
    // Exactly one of key and view is meaningful: a key cell has view -1, a switching cell has key
    // 0. Without a caption attribute the caption is the character or the key's name, and a missing
    // weight counts as 1. Code 65359 is 0xFF4F.
    struct Want {
        int key, view, weight;
        const char *caption;
    } want[] = {{'"', -1, 1, "\""},           {' ', -1, 3, "Space"},       {0xFF08, -1, 1, "BACKSPACE"},
                {0xFF0D, -1, 1, "OK"},        {0xFF18, -1, 1, "CANCEL"},   {0xFFA8, -1, 1, "CLR"},
                {0xFFFF, -1, 1, "DELETE"},    {0xFF51, -1, 1, "LEFT"},     {0xFF53, -1, 1, "RIGHT"},
                {0xFF4F, -1, 1, "sw"},        {0, 1, 1, "123"}};
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(r.cells[i].key, want[i].key) << i;
        EXPECT_EQ(r.cells[i].view, want[i].view) << i;
        EXPECT_EQ(r.cells[i].weight, want[i].weight) << i;
        EXPECT_STREQ(r.cells[i].caption, want[i].caption) << i;
    }
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST(KeyBoardDesc, RefusesWhatIsOutOfBounds) {
    // Static because the sink is a lambda without captures, which could not reach a local vector.
    static std::vector<std::string> errors;
    ftk_set_log_sink([](const char *line) { errors.push_back(line); });
    const std::string cell = "<cell char=\"a\"/>", r1 = "<row>" + cell + "</row>";
    // Each entry pairs a description with a piece of the message expected for it. Several sit one
    // step past a limit, such as weight 101 or 17 cells, so moving a bound in the parser means
    // changing them too. The huge code does not fit in 64 bits, so number reading has to notice
    // overflow instead of wrapping into the valid range.
    struct Bad {
        const char *what;
        std::string xml;
        const char *reason;
    } bad[] = {
        {"not XML", "<keyboard><view>", "not well-formed XML"},
        {"empty", "", "not well-formed XML"},
        {"only a comment", "<!-- x -->", "no keyboard element"},
        {"other root", "<board/>", "one keyboard element"},
        {"two keyboards", board(r1) + board(r1), "one keyboard element"},
        {"no view", "<keyboard/>", "no view"},
        {"empty view", "<keyboard><view/></keyboard>", "empty view"},
        {"empty row", board("<row/>"), "empty row"},
        {"stray element", board("<row><key/></row>"), "cells only"},
        {"unknown attribute", board("<row><cell char=\"a\" colour=\"red\"/></row>"), "unknown attribute colour"},
        {"weight 0", board("<row weight=\"0\">" + cell + "</row>"), "weight"},
        {"weight 101", board("<row><cell weight=\"101\" char=\"a\"/></row>"), "weight"},
        {"weight -1", board("<row><cell weight=\"-1\" char=\"a\"/></row>"), "weight"},
        {"weight 1x", board("<row><cell weight=\"1x\" char=\"a\"/></row>"), "weight"},
        {"no action", board("<row><cell caption=\"a\"/></row>"), "exactly one"},
        {"two actions", board("<row><cell char=\"a\" key=\"ENTER\"/></row>"), "exactly one"},
        {"two characters", board("<row><cell char=\"ab\"/></row>"), "printable"},
        {"tab", board("<row><cell char=\"&#9;\"/></row>"), "printable"},
        {"non-ASCII", board("<row><cell char=\"\xc3\xa9\"/></row>"), "printable"},
        {"unknown key", board("<row><cell key=\"enter\"/></row>"), "unknown key enter"},
        {"code 0", board("<row><cell code=\"0\"/></row>"), "code"},
        {"code too big", board("<row><cell code=\"1114112\"/></row>"), "code"},
        {"code huge", board("<row><cell code=\"99999999999999999999\"/></row>"), "code"},
        {"view 8", board("<row><cell view=\"8\"/></row>"), "view out of range"},
        {"missing view", board("<row><cell view=\"1\"/></row>"), "missing view"},
        {"caption of 32 bytes", board("<row><cell char=\"a\" caption=\"" + std::string(32, 'c') + "\"/></row>"), "caption"},
        {"17 cells", board("<row>" + repeat(cell, 17) + "</row>"), "too many cells"},
        {"13 rows", board(repeat(r1, 13)), "too many rows"},
        {"9 views", "<keyboard>" + repeat("<view>" + r1 + "</view>", 9) + "</keyboard>", "too many views"},
        {"too long", board(r1) + "<!--" + std::string(FTK_KEY_BOARD_MAX_FILE, ' ') + "-->", "too long"},
        {"NUL inside", board(r1) + std::string(1, '\0'), "not text"},
    };
    // A refusal must return null and log exactly one line. The list is cleared before each parse,
    // and the size is asserted before errors[0] is read.
    for (const auto &b : bad) {
        errors.clear();
        Desc k(b.xml);
        EXPECT_EQ(k.d, nullptr) << b.what;
        ASSERT_EQ(errors.size(), 1u) << b.what;
        EXPECT_NE(errors[0].find(b.reason), std::string::npos) << b.what << ": " << errors[0];
    }
    // the largest description that fits the bounds is taken
    std::string all = "<keyboard>" + repeat("<view>" + repeat("<row>" + repeat(cell, 16) + "</row>", 12) + "</view>", 8) + "</keyboard>";
    // 8 views of 12 rows of 16 cells, one less in each direction than the refused 9, 13 and 17.
    // The text is 25757 bytes long, so FTK_KEY_BOARD_MAX_FILE has to admit at least that much.
    Desc big(all);
    ASSERT_NE(big.d, nullptr);
    EXPECT_EQ(big.d->views[7].rows[11].cell_nr, 16);
    EXPECT_EQ(ftk_key_board_desc_load_mem(nullptr, 0), nullptr);
    // Takes the lambda out again so that log lines of later tests do not end up in errors.
    ftk_set_log_sink(nullptr);
}

// Every key of a description's views.
std::set<int> keys_of(const FtkKeyBoardDesc *d) {
    // Cells that switch views are skipped, as their key is 0 and would add a false entry. The set
    // merges all views, so it tells that a key exists but not on which view or how often.
    std::set<int> keys;
    for (int v = 0; v < d->view_nr; v++)
        for (int r = 0; r < d->views[v].row_nr; r++)
            for (int i = 0; i < d->views[v].rows[r].cell_nr; i++)
                if (d->views[v].rows[r].cells[i].view < 0) keys.insert(d->views[v].rows[r].cells[i].key);
    return keys;
}

TEST(KeyBoardTheme, TheSixFiles) {
    simtest::Terminal term;
    term.use_here();
    ftktest::install_theme(term);
    // Compared for equality below: a pin pad with an extra key fails just as one with a missing
    // key does.
    std::set<int> pin = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', FTK_KEY_CLR, FTK_KEY_CANCEL, FTK_KEY_RETURN};
    for (const char *f : {"pinpad.xml", "pinpad_small.xml"}) {
        FtkKeyBoardDesc *d = ftk_key_board_desc_load_file((std::string(ftktest::kThemeDir) + "/" + f).c_str());
        ASSERT_NE(d, nullptr) << f;
        EXPECT_EQ(keys_of(d), pin) << f;
        ftk_key_board_desc_destroy(d);
    }
    for (const char *f : {"keyboard.xml", "keyboard_small.xml", "keyboard_old.xml", "keyboard_small_old.xml"}) {
        FtkKeyBoardDesc *d = ftk_key_board_desc_load_file((std::string(ftktest::kThemeDir) + "/" + f).c_str());
        ASSERT_NE(d, nullptr) << f;
        // The full keyboards are only checked for a minimum, so a theme may add keys. Letters are
        // required in upper case; lower case is not checked.
        std::set<int> keys = keys_of(d);
        for (int c : std::vector<int>{' ', FTK_KEY_RETURN, FTK_KEY_BACKSPACE, FTK_KEY_CANCEL, FTK_KEY_CLR})
            EXPECT_TRUE(keys.count(c)) << f << " " << c;
        for (int c = 'A'; c <= 'Z'; c++) EXPECT_TRUE(keys.count(c)) << f << " " << (char)c;
        for (int c = '0'; c <= '9'; c++) EXPECT_TRUE(keys.count(c)) << f << " " << (char)c;
        ftk_key_board_desc_destroy(d);
    }
    EXPECT_EQ(ftk_key_board_desc_load_file("/usr/share/ftk/theme/default/none.xml"), nullptr);
}

// Keeps only key events, so other events reaching the window's listener do not disturb the
// comparisons. The list is static and outlives a test, so it must be cleared before use.
struct Recorder {
    static std::vector<std::pair<int, int>> events;  // type, code
    static Ret listen(void *, void *obj) {
        auto *e = static_cast<FtkEvent *>(obj);
        if (e->type == FTK_EVT_KEY_DOWN || e->type == FTK_EVT_KEY_UP) events.push_back({e->type, e->u.key.code});
        return RET_OK;
    }
};
std::vector<std::pair<int, int>> Recorder::events;

// Presses at x, y and releases at x2, y2, or at the same point when x2 is negative. The results
// are read right after the call without running the main loop, so the dispatch has to deliver the
// key events before it returns.
void tap(int x, int y, int x2 = -1, int y2 = -1) {
    FtkEvent e{};
    e.type = FTK_EVT_MOUSE_DOWN;
    e.u.mouse.x = x, e.u.mouse.y = y;
    ftk_wnd_manager_dispatch_event(&e);
    e.type = FTK_EVT_MOUSE_UP;
    if (x2 >= 0) e.u.mouse.x = x2, e.u.mouse.y = y2;
    ftk_wnd_manager_dispatch_event(&e);
}

TEST(KeyBoardWidget, TapsSendMappedKeysAndSwitchViews) {
    ftktest::Screen s("touch480", 32);
    ftktest::install_theme(s.term);
    FtkWidget *panel = ftk_widget_alloc();
    // The panel starts at y 400, which is why centre adds 400 to the cell positions to get screen
    // coordinates.
    ftk_widget_init(panel, 2, 0, 0, 400, 480, 400, 0);
    ftk_widget_append_child(s.win, panel);
    FtkWidget *kb = ftk_key_board_create(panel, 0, 0, 480, 400);
    ASSERT_NE(kb, nullptr);
    ASSERT_EQ(ftk_key_board_load(kb, "/usr/share/ftk/theme/default/keyboard.xml"), RET_OK);
    ftk_widget_show_all(panel, 1);
    ftk_window_set_event_listener(s.win, Recorder::listen, nullptr);
    Recorder::events.clear();

    // the cell centres of the shown view
    auto centre = [&](int key, int view = 0) {
        // Positions come from the loaded description, so the test does not depend on the theme's
        // exact layout. The view must be the one on show, or the tap lands on whatever cell lies
        // there.
        const FtkKeyBoardView &v = ftk_key_board_desc(kb)->views[view];
        for (int r = 0; r < v.row_nr; r++)
            for (int i = 0; i < v.rows[r].cell_nr; i++) {
                // A key of 0 or more looks for a cell sending that key; a negative one looks for
                // the switch to view -key - 1, so -2 finds the switch to view 1.
                const FtkKeyBoardCell &c = v.rows[r].cells[i];
                if ((key >= 0 && c.key == key && c.view < 0) || (key < 0 && c.view == -key - 1))
                    return std::pair<int, int>{c.x + c.width / 2, 400 + c.y + c.height / 2};
            }
        // ADD_FAILURE rather than a fatal assertion, which cannot be used in a function that
        // returns a value.
        ADD_FAILURE() << "no cell " << key;
        return std::pair<int, int>{0, 0};
    };
    auto [ax, ay] = centre('A');
    tap(ax, ay);
    auto [qx, qy] = centre('Q');
    tap(ax, ay, qx, qy);  // released on another cell: nothing
    auto [bx, by] = centre(FTK_KEY_BACKSPACE);
    tap(bx, by);
    // Two pairs for three taps: the slide from A to Q adds nothing. The codes are the mapped ones,
    // 65 + 255 = 320 for 'A' and 263 for BACKSPACE.
    EXPECT_EQ(Recorder::events, (std::vector<std::pair<int, int>>{{6, 320}, {5, 320}, {6, 263}, {5, 263}}));

    auto [sx, sy] = centre(-2);  // the switch to view 1
    tap(sx, sy);
    EXPECT_EQ(ftk_key_board_view(kb), 1);
    Recorder::events.clear();
    auto [zx, zy] = centre('0', 1);
    tap(zx, zy);
    EXPECT_EQ(Recorder::events, (std::vector<std::pair<int, int>>{{6, 303}, {5, 303}}));

    // ENTER hides the parent unless the board is resident
    ftk_key_board_set_resident(kb, 1);
    auto [ex, ey] = centre(FTK_KEY_RETURN, 1);
    tap(ex, ey);
    EXPECT_TRUE(ftk_widget_is_visible(panel));
    ftk_key_board_set_resident(kb, 0);
    // The same coordinates still hit ENTER, because the first tap left both the panel and view 1
    // on show.
    tap(ex, ey);
    EXPECT_FALSE(ftk_widget_is_visible(panel));
    EXPECT_EQ(Recorder::events.back(), (std::pair<int, int>{5, 268}));
}

}  // namespace
