// The soft keyboards: which description files the screen size and the keyboard-type property
// choose, showing and hiding, the keys they send, and the refusals of QelShowSoftKeyboard.
#include <gtest/gtest.h>
#include "ftk/ftk_key_board.h"
#include "qel/ftk_input_method.h"
#include "qel_fixture.h"
#include "syscore/properties.h"

namespace {

using qeltest::QelTerminal;
// Ends in a slash because file names are appended to it directly.
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";

// Fixture for the two soft keyboards. A test opens the library with open(), reads visibility
// through shown(), and presses keys by passing the point from cell_of() to tap().
class SoftKeyboard : public QelTerminal {
  protected:
    // The property has to be set before open_on, since the description files are read while the
    // library opens; setting it afterwards would not change the choice.
    void open(const std::string &model, const std::string &type = "0") {
        term.ctl("prop set persist.sys.qel.keyboard.type " + type);
        property_client_dtor();  // this root's property area
        ftktest::install_theme(term);
        open_on(model, {"FB=/dev/fb"});
    }
    // Visibility of the keyboard windows of kind 0 and 1.
    std::pair<int, int> shown() {
        // -1 stays for a kind that has no keyboard, so a missing keyboard cannot pass for a hidden
        // one, which reads 0.
        int v[2] = {-1, -1};
        // The lambda fills v by reference and v is read straight afterwards, so this relies on
        // on_gui returning only once the lambda has run.
        on_gui([&] {
            for (int k = 0; k < 2; k++)
                if (FtkInputMethod *im = qel_soft_keyboard(k))
                    v[k] = ftk_widget_is_visible(ftk_input_method_keyboard_get_widget(im));
        });
        return {v[0], v[1]};
    }
    // Screen point of the first cell of view 0 that sends key, laid out as the keyboard is.
    std::pair<int, int> cell_of(int key, int top, int width, int height) {
        // Loads a separate copy of the full-size layout by its fixed name, so the points fit only
        // a keyboard opened from keyboard.xml.
        FtkKeyBoardDesc *d = ftk_key_board_desc_load_file("/usr/share/ftk/theme/default/keyboard.xml");
        EXPECT_NE(d, nullptr);
        std::pair<int, int> at{-1, -1};
        if (!d) return at;
        // Cell and row positions are read only after this layout step, and width and height must
        // be those of the keyboard window or the taps land on other cells.
        ftk_key_board_layout_cells(d, width, height);
        const FtkKeyBoardView &v = d->views[0];
        // The break below leaves only the inner loop; the test on at.first ends the outer one, so
        // the first matching cell wins.
        for (int r = 0; r < v.row_nr && at.first < 0; r++)
            for (int c = 0; c < v.rows[r].cell_nr; c++) {
                const FtkKeyBoardCell &cell = v.rows[r].cells[c];
                if (cell.key != key) continue;
                // Rows are measured from the keyboard's top, so top is added: a row at y 80 with
                // height 60 under top 480 gives 590. No left offset is added, as the window starts
                // at x 0.
                at = {cell.x + cell.width / 2, top + v.rows[r].y + v.rows[r].height / 2};
                break;
            }
        ftk_key_board_desc_destroy(d);
        // Still (-1, -1) when no cell of view 0 sends the key.
        return at;
    }
    // Hides the two-argument tap of the base class, hence the qualified call.
    void tap(std::pair<int, int> p) { QelTerminal::tap(p.first, p.second); }
};

// One case: the screen model, the keyboard-type property and the files expected, in load order.
struct FilesRow {
    const char *name, *model, *type;
    std::vector<std::string> files;
};
void PrintTo(const FilesRow &r, std::ostream *os) { *os << r.name; }

class DescriptionFiles : public SoftKeyboard, public ::testing::WithParamInterface<FilesRow> {};

TEST_P(DescriptionFiles, ReadAtOpen) {
    const FilesRow &row = GetParam();
    open(row.model, row.type);
    std::vector<std::string> got;
    for (const auto &l : term.calls("ftk_key_board_desc_load_file(")) {
        // "default/" is 8 characters long, so the text from a + 8 up to the bracket is the bare
        // file name, such as keyboard.xml.
        size_t a = l.find("default/"), b = l.find(')', a);
        if (a != std::string::npos && b != std::string::npos) got.push_back(l.substr(a + 8, b - a - 8));
    }
    // The comparison is ordered, and both files are expected although no keyboard has been shown
    // yet.
    EXPECT_EQ(got, row.files);
}

// Width alone does not decide: touch480 and 480x272 are both 480 wide but load different sets.
// Type 1 changes the first file to its _old name and leaves the pinpad file as it is.
INSTANTIATE_TEST_SUITE_P(
    Models, DescriptionFiles,
    ::testing::Values(FilesRow{"Tall", "touch480", "0", {"keyboard.xml", "pinpad.xml"}},
                      FilesRow{"TallOld", "touch480", "1", {"keyboard_old.xml", "pinpad.xml"}},
                      FilesRow{"Wide", "800x480", "0", {"keyboard.xml", "pinpad.xml"}},
                      FilesRow{"LowOld", "480x272", "1", {"keyboard_small_old.xml", "pinpad_small.xml"}},
                      FilesRow{"Narrow", "240x320", "0", {"keyboard_small.xml", "pinpad_small.xml"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoftKeyboard, ShowTapHide) {
    open("touch480");
    EXPECT_EQ(shown(), std::make_pair(0, 0));  // hidden at start
    int rect[4] = {};
    on_gui([&] {
        FtkWidget *w = ftk_input_method_keyboard_get_widget(qel_soft_keyboard(0));
        rect[0] = ftk_widget_left_abs(w), rect[1] = ftk_widget_top_abs(w);
        rect[2] = ftk_widget_width(w), rect[3] = ftk_widget_height(w);
    });
    // Left, top, width and height: the keyboard spans the screen's width and ends at 480 + 320 =
    // 800. The cell_of calls below repeat these numbers, so they must change together.
    EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{0, 480, 480, 320}));

    // The second argument is the mode: 1 shows until ENTER, 2 shows and stays, 0 hides.
    EXPECT_EQ(QelShowSoftKeyboard(0, 1), 0);
    EXPECT_EQ(shown(), std::make_pair(1, 0));
    // Lets the keyboard finish painting before the snapshot is taken.
    EXPECT_EQ(QelWaitIdle(0), 0);
    std::string png = term.path("/keyboard.png");
    term.ctl("screen shot " + png + " lcd");
    ftktest::expect_golden_png(png, kGolden + "qel_keyboard.png");
    tap(cell_of('A', 480, 480, 320));
    // 'A' is 65 as a character, but the queue delivers the library's own code, 320.
    EXPECT_EQ(keys(), std::vector<int>{320});

    // not resident: ENTER sends its code and closes the keyboard
    tap(cell_of(FTK_KEY_RETURN, 480, 480, 320));
    EXPECT_EQ(keys(), std::vector<int>{268});
    EXPECT_EQ(shown(), std::make_pair(0, 0));
    // resident: it stays
    EXPECT_EQ(QelShowSoftKeyboard(0, 2), 0);
    tap(cell_of(FTK_KEY_RETURN, 480, 480, 320));
    EXPECT_EQ(keys(), std::vector<int>{268});
    EXPECT_EQ(shown(), std::make_pair(1, 0));
    // Mode 0 closes a resident keyboard too.
    EXPECT_EQ(QelShowSoftKeyboard(0, 0), 0);
    EXPECT_EQ(shown(), std::make_pair(0, 0));
    expect_no_trace();
}

TEST_F(SoftKeyboard, SwitchDropsWaitingKeys) {
    open("touch480");
    EXPECT_EQ(QelShowSoftKeyboard(1, 1), 0);
    EXPECT_EQ(shown(), std::make_pair(0, 1));
    // Queues a key directly on the GUI thread, so the test needs no tap on the keyboard of kind 1.
    on_gui([] { qel_key_push(5); });
    EXPECT_EQ(QelHasKey(), 1);
    // Showing one kind hides the other and empties the key queue, so a key meant for the old
    // keyboard is not read after the switch.
    EXPECT_EQ(QelShowSoftKeyboard(0, 1), 0);
    EXPECT_EQ(shown(), std::make_pair(1, 0));
    EXPECT_EQ(QelHasKey(), 0);
    // hiding the other kind leaves this one
    EXPECT_EQ(QelShowSoftKeyboard(1, 0), 0);
    EXPECT_EQ(shown(), std::make_pair(1, 0));
}

TEST_F(SoftKeyboard, Refusals) {
    open("touch480");  // no accessibility configuration
    const char *label = "__QelShowSoftKeyboard";
    // For an argument out of range the trace carries the bad value itself: here the kind, in the
    // next call the mode.
    EXPECT_EQ(QelShowSoftKeyboard(3, 1), QEL_ERR_ARG);
    expect_trace(label, "3");
    EXPECT_EQ(QelShowSoftKeyboard(0, 3), QEL_ERR_ARG);
    expect_trace(label, "3");
    EXPECT_EQ(QelShowSoftKeyboard(-1, 1), QEL_ERR_ARG);
    expect_trace(label, "-1");
    // Kind 2 is within range, so it gets a different error from kind 3; it is refused here for
    // want of the configuration.
    EXPECT_EQ(QelShowSoftKeyboard(2, 1), QEL_ERR_UNSUPPORTED);
    expect_trace(label, "-4");
    EXPECT_EQ(QelSuspend(), 0);
    EXPECT_EQ(QelShowSoftKeyboard(0, 1), QEL_ERR_SUSPENDED);
    expect_trace(label, "-2");
    // Resumed before closing, so that the last call meets a closed library and not a suspended
    // one.
    EXPECT_EQ(QelResume(), 0);
    QelClose();
    EXPECT_EQ(QelShowSoftKeyboard(0, 1), QEL_ERR_NOT_OPEN);
    expect_trace(label, "-6");
}

}  // namespace
