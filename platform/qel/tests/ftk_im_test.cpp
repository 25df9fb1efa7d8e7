// The keyboard input method: where its window goes on the work area, refused creations and
// operations, and taps on the shown keyboard arriving through the library's key queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ftk/ftk_key_board.h"
#include "qel/ftk_input_method.h"
#include "qel_fixture.h"

namespace {

// Drives the default keyboard input method in two ways. The first test creates it straight on a
// simulated screen and compares window geometry, return values and logged assertion texts, which
// reach g_errors through the collect sink. The second opens the library on a touch model, shows
// the keyboard on the GUI side, finds cells in a separately loaded copy of the same layout file,
// and touches their centres. The resulting codes are then taken from the key queue with next_key.
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";
const std::string kTheme = ftktest::kThemeDir;

// Filled by collect while it is installed as the log sink. It is never emptied automatically, so
// each check clears it first.
std::vector<std::string> g_errors;
void collect(const char *line) { g_errors.push_back(line); }

TEST(InputMethod, PlacementAndRefusals) {
    ftktest::Screen s("keypad320", 32);
    ftktest::install_theme(s.term);
    const std::string file = kTheme + "/keyboard_small.xml";
    // The window sits at the bottom of a 240-row screen and is cut to it: height 200 gives y = 240
    // - 200 = 40, while 300 is limited to 240 at y 0.
    struct Case {
        int height, y, h;
    } cases[] = {{200, 40, 200}, {300, 0, 240}, {240, 0, 240}, {1, 239, 1}};
    for (const auto &c : cases) {
        FtkInputMethod *im = ftk_input_method_keyboard_default_create(s.win, file.c_str(), c.height);
        ASSERT_NE(im, nullptr) << c.height;
        FtkWidget *w = ftk_input_method_keyboard_get_widget(im);
        EXPECT_EQ(ftk_widget_top_abs(w), c.y) << c.height;
        EXPECT_EQ(ftk_widget_left_abs(w), 0);
        EXPECT_EQ(ftk_widget_height(w), c.h) << c.height;
        EXPECT_EQ(ftk_widget_width(w), 320);
        EXPECT_STREQ(ftk_widget_get_text(w), "im keyboard");
        EXPECT_EQ(ftk_widget_parent(w), s.win);
        // The widget is destroyed separately, after the input method, so the next case starts
        // without this keyboard on the window.
        ftk_input_method_keyboard_default_destroy(im);
        ftk_widget_destroy(w);
    }

    ftk_set_log_sink(collect);
    // By this condition a null parent alone would pass. The first three bad cases break the file
    // or height part, and the fourth passes it and fails later, on opening the file.
    const char *assert_create = "parent == NULL || (filename != NULL && height > 0) failed.\n";
    struct Bad {
        const char *file;
        int height;
        const char *error;
    } bad[] = {{file.c_str(), 0, assert_create},
               {file.c_str(), -5, assert_create},
               {nullptr, 100, assert_create},
               {"/usr/share/ftk/theme/default/none.xml", 100, "key board: cannot open"}};
    for (const auto &b : bad) {
        g_errors.clear();
        EXPECT_EQ(ftk_input_method_keyboard_default_create(s.win, b.file, b.height), nullptr);
        // Stops the test on a wrong count, because the next line indexes the first entry.
        ASSERT_EQ(g_errors.size(), 1u);
        EXPECT_NE(g_errors[0].find(b.error), std::string::npos) << g_errors[0];
    }

    // operations on no object: 1 and the assertion text
    g_errors.clear();
    FtkGc gc{};
    EXPECT_EQ(ftk_input_method_keyboard_default_show(nullptr), 1);
    EXPECT_EQ(ftk_input_method_keyboard_default_hide(nullptr), 1);
    EXPECT_EQ(ftk_input_method_keyboard_default_reset_gc(nullptr, &gc), 1);
    EXPECT_EQ(ftk_input_method_keyboard_default_set_bg_image(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ftk_input_method_keyboard_default_set_resident(nullptr, 1), 1);
    // Returns nothing, so its refusal shows only as the sixth logged text below.
    ftk_input_method_keyboard_default_destroy(nullptr);
    std::vector<std::string> tails;
    // Drops everything up to the first space, the part that precedes the assertion text. Without a
    // space, npos + 1 wraps to 0 and the whole line is kept.
    for (auto &e : g_errors) tails.push_back(e.substr(e.find(' ') + 1));
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "thiz != NULL failed.\n", "thiz != NULL failed.\n",
                         "thiz != NULL && gc != NULL failed.\n", "thiz != NULL failed.\n",
                         "thiz != NULL failed.\n", "thiz != NULL && priv != NULL failed.\n"}));
    FtkInputMethod *im = ftk_input_method_keyboard_default_create(s.win, file.c_str(), 100);
    ASSERT_NE(im, nullptr);
    g_errors.clear();
    // A valid object with a null gc is refused as well, this time through the object's own
    // function pointer.
    EXPECT_EQ(im->reset_gc(im, nullptr), 1);
    EXPECT_EQ(g_errors.size(), 1u);
    ftk_set_log_sink(nullptr);
    im->destroy(im);
}

class ShownKeyboard : public qeltest::QelTerminal {};

// Waits (real time, at most 3 s) for a key in the queue and takes it; -1 when none came.
int next_key() {
    for (int i = 0; i < 300; i++) {
        // The queue is asked first, so QelGetKey is called only when a key is waiting.
        if (QelHasKey() == 1) return QelGetKey();
        usleep(10000);
    }
    return -1;
}

TEST_F(ShownKeyboard, TapsReachTheKeyQueue) {
    term.ctl("screen model touch480 32");
    ftktest::install_theme(term);
    // Static, so the strings and the pointer array handed to QelOpen outlive the test body.
    static std::vector<std::string> keep = {"FB=/dev/fb", "INPUT=/dev/tp"};
    static std::vector<char *> store;
    ASSERT_EQ(QelOpen((int)keep.size(), qeltest::argv_of(keep, store)), 0);

    const std::string file = kTheme + "/keyboard.xml";
    // On 800 rows this gives a height of 320 and a top edge at row 480.
    const int height = 2 * 800 / 5, top = 800 - height;
    FtkInputMethod *im = nullptr;
    FtkFont *font = nullptr;
    FtkWidget *root = static_cast<FtkWidget *>(QelRootCanvas()->widget);
    on_gui([&] {
        FtkWidget *win = ftk_widget_toplevel(root);
        im = ftk_input_method_keyboard_default_create(win, file.c_str(), height);
        font = ftk_font_freetype_create(ftktest::kFont, 0, 0);
        // An assertion in here would leave only the lambda, so the block just returns and the null
        // check follows outside.
        if (!im) return;
        FtkGc gc{};
        gc.fg = 0xff333333u;
        gc.font = font;
        gc.font_size = 28;
        im->reset_gc(im, &gc);
        im->show(im);
    });
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(QelWaitIdle(0), 0);
    std::string png = term.path("/im.png");
    term.ctl("screen shot " + png + " lcd");
    ftktest::expect_golden_png(png, kGolden + "im_keyboard_touch480.png");

    // the cells, laid out here from the same file
    FtkKeyBoardDesc *d = ftk_key_board_desc_load_file(file.c_str());
    ASSERT_NE(d, nullptr);
    // Uses the same width and height as the shown keyboard, otherwise the computed cells would not
    // lie under the drawn ones.
    ftk_key_board_layout_cells(d, 480, height);
    auto tap = [&](int key) {
        const FtkKeyBoardView &v = d->views[0];
        for (int r = 0; r < v.row_nr; r++)
            for (int i = 0; i < v.rows[r].cell_nr; i++) {
                const FtkKeyBoardCell &c = v.rows[r].cells[i];
                // A cell with a view of 0 or more is passed over even if its key matches.
                if (c.key != key || c.view >= 0) continue;
                // Cell positions are relative to the keyboard, so top is added to reach screen
                // rows. A cell at y 0 with height 64 is touched at row 480 + 0 + 32 = 512.
                std::string at = std::to_string(c.x + c.width / 2) + " " + std::to_string(top + c.y + c.height / 2);
                term.ctl("touch down 0 " + at);
                term.ctl("touch up 0 " + at);
                return;
            }
        ADD_FAILURE() << "no cell " << key;
    };
    tap('A');
    // 'A' is 65, so the queue code lies 255 above the cell's key. The 268 expected below is 255 +
    // 13, 13 being carriage return.
    EXPECT_EQ(next_key(), 320);
    tap(FTK_KEY_RETURN);
    EXPECT_EQ(next_key(), 268);
    ftk_key_board_desc_destroy(d);
    on_gui([&] {
        // The font was passed in through the gc, so the input method goes first.
        im->destroy(im);
        ftk_font_destroy(font);
    });
}

}  // namespace
