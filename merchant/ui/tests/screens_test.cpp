// The synchronous list, menu and text screens, driven by keys on the simulated keypad while they
// run on their own thread: results, the rows they draw (trace) and the text rows (draw log).
#include <string.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mui/screens.h"
#include "simtest/models.h"
#include "simtest/until.h"
#include "uitest/boxes.h"
#include "uitest/keypad.h"

namespace {

using Strings = std::vector<std::string>;

class Screens : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        open_display("v480");
        for (int i = 0; i < 8; ++i) {
            titles[i] = "I" + std::to_string(i + 1);
            items[i] = OptionItem{titles[i].c_str(), i, 8, 0};
        }
        log_ = term.path("/screens.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    void TearDown() override {
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    OptionList list(int count, int initial, const char *title = "T") {
        OptionList l{};
        snprintf(l.title, sizeof l.title, "%s", title);
        l.count = static_cast<uint8_t>(count);
        l.initial = static_cast<uint8_t>(initial);
        l.items = items;
        return l;
    }
    void tap(int code) { uitest::tap(term, code); }
    static void await_open(const std::string &what) { uitest::await_open(what); }
    // Runs the screen on this thread while another presses the keys once it is open.
    template <typename F>
    int run(const std::string &what, const std::vector<int> &keys, F screen) {
        std::thread t([&] {
            await_open(what);  // past its key flush
            for (int k : keys) tap(k);
        });
        int r = screen();
        t.join();
        return r;
    }
    static Strings traced(const std::string &prefix) {
        Strings out;
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        for (auto &t : uitest::trace())
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }
    // The texts drawn, each with its top edge: "90:192.1".
    Strings drawn() {
        QelWaitIdle(0);
        std::ifstream in(log_);
        std::string line;
        Strings out;
        static const std::regex txt(R"re(^\d+ text \S+ -?\d+,(-?\d+) .*"(.*)"$)re");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, txt)) out.push_back(m[1].str() + ":" + m[2].str());
        return out;
    }

    std::string titles[8];
    OptionItem items[8];
    std::string log_;
};

TEST_F(Screens, MenuOpensOnItsPageAndDigitsChooseOnThePage) {
    OptionList l = list(8, 5);
    int index = -9;
    EXPECT_EQ(run("frm_menu", {'3'}, [&] { return frm_menu(&l, 0, 0, &index); }), 6);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(traced("title"), Strings{"title 2 T - page 2  of  2"});
    EXPECT_EQ(traced("row"), (Strings{"row 2 1. I5 = 1", "row 4 2. I6 = 128", "row 6 3. I7 = 1", "row 8 4. I8 = 1",
                                      "row 4 2. I6 = 1", "row 6 3. I7 = 128"}));
    EXPECT_EQ(VqTimerCheck(0), 200);

    // Up on the first item goes to the eighth, on the last row of page 2; a digit beyond the page
    // names nothing.
    uitest::reset_boxes();
    l = list(8, 0);
    EXPECT_EQ(run("frm_menu", {5, '9', 13}, [&] { return frm_menu(&l, 0, 0, &index); }), 7);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(traced("title"), (Strings{"title 1 T - page 1  of  2", "title 2 T - page 2  of  2"}));
    EXPECT_EQ(traced("row").back(), "row 8 4. I8 = 128");
}

TEST_F(Screens, MenusNumberAndLeave) {
    struct {
        const char *what;
        int count, initial, back;
        std::vector<int> keys;
        int result;
        const char *first_row;
    } rows[] = {
        {"amount list: digit of the whole list", 6, 4, 0, {'2'}, 1, "row 2 5. I5 = 128"},
        {"amount list: Down wraps to the first", 6, 5, 0, {6, 13}, 0, "row 2 5. I5 = 1"},
        {"amount list: Clear without back ignored, Cancel", 6, 0, 0, {8, 27}, -2, "row 2 1. I1 = 128"},
        {"amount list: Clear with back", 6, 0, 1, {8}, -3, "row 2 1. I1 = 128"},
        {"amount list: digit past the count", 6, 0, 0, {'7', 13}, 0, "row 2 1. I1 = 128"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        uitest::reset_boxes();
        OptionList l = list(r.count, r.initial);
        EXPECT_EQ(run("frm_menu_AmountList", r.keys, [&] { return frm_menu_AmountList(&l, r.back, 0); }), r.result);
        ASSERT_FALSE(traced("row").empty());
        EXPECT_EQ(traced("row")[0], r.first_row);
    }
    // A single page keeps the record's title.
    uitest::reset_boxes();
    OptionList l = list(3, 0, "Amounts");
    EXPECT_EQ(run("frm_menu_ReportList", {13}, [&] { return frm_menu_ReportList(&l, 0, 0, 0, 1); }), 0);
    EXPECT_EQ(traced("title"), Strings{"title 1 Amounts"});
    EXPECT_EQ(traced("row")[0], "row 2 I1 = 128") << "not numbered";
}

TEST_F(Screens, ListKeysBackAndTimeOut) {
    struct {
        int back;
        std::vector<int> keys;
        int result;
    } rows[] = {
        {0, {8, 13}, 2},      // Clear ignored
        {1, {8}, -3},         // Clear is back
        {0, {5, 5, 5, 13}, 4},  // Up from item 2: 1, 0, then the last
        {0, {6, 6, 6, 13}, 0},  // Down from item 2 past the last to the first
        {0, {27}, -2},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.result);
        uitest::reset_boxes();
        OptionList l = list(5, 2);
        EXPECT_EQ(run("frm_list", r.keys, [&] { return frm_list(&l, r.back, 0); }), r.result);
    }
    // 10 s without a key: -1 at 10 s and not before; timer 0 then reads 200. At 9.9 s the list
    // is looked at once its loop has read its timer after the step (100 ms left) and gone round
    // to read it again: a list that left on the first read would not read it a second time.
    uitest::reset_boxes();
    OptionList l = list(5, 0);
    term.ctl("calllog timers");
    std::atomic<bool> returned{false};
    bool open_at_9_9 = false;
    std::thread t([&] {
        await_open("frm_list");
        term.ctl("time step 9900ms");
        simtest::until([&] { return returned || term.timer_reads(10000, 100) >= 2; }, std::chrono::minutes(1));
        open_at_9_9 = !returned;
        EXPECT_GT(VqTimerCheck(0), 0) << "still waiting at 9.9 s";
        term.ctl("time step 200ms");
    });
    EXPECT_EQ(frm_list(&l, 0, 10), -1);
    returned = true;
    t.join();
    EXPECT_TRUE(open_at_9_9) << "left before 10 s";
    EXPECT_EQ(VqTimerCheck(0), 200);
}

TEST_F(Screens, TextEntryRows) {
    char text[32] = {};
    uint8_t edited = 9;
    // Type 8: the dot comes with the fourth digit and goes with it.
    EXPECT_EQ(run("frm_getTxt_new", {'1', '9', '2', '1', 8, 13},
                  [&] { return frm_getTxt_new("IP", "", "", "", 1, 15, 8, 0, 0, text, &edited); }),
              0);
    EXPECT_STREQ(text, "192");
    EXPECT_EQ(edited, 1);
    Strings d = drawn();
    // The texts on row 4: after the title, at the height of the first text typed.
    auto row4 = [](const Strings &all) {
        Strings out;
        if (all.size() < 2) return out;
        std::string y = all[1].substr(0, all[1].find(':') + 1);
        for (size_t i = 1; i < all.size(); ++i)
            if (all[i].rfind(y, 0) == 0) out.push_back(all[i].substr(y.size()));
        return out;
    };
    EXPECT_EQ(row4(d), (Strings{"1", "19", "192", "192.1", "192"}));

    // Type 9: Alpha cycles the last digit's letters, back to the digit after the row.
    ftk_drawlog_close();
    std::remove(log_.c_str());
    ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    uitest::reset_boxes();
    memset(text, 0, sizeof text);
    EXPECT_EQ(run("frm_getTxt_new", {'2', 7, 7, 7, 7, 7, 7, 7, 13},
                  [&] { return frm_getTxt_new("N", "", "", "", 1, 10, 9, 0, 0, text, nullptr); }),
              0);
    EXPECT_STREQ(text, "2");
    EXPECT_EQ(row4(drawn()), (Strings{"2", "a", "b", "c", "A", "B", "C", "2"}));

    // 20 characters: 15 on row 4, 5 on row 6.
    ftk_drawlog_close();
    std::remove(log_.c_str());
    ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    uitest::reset_boxes();
    memset(text, 0, sizeof text);
    std::vector<int> keys;
    for (int i = 0; i < 20; ++i) keys.push_back('0' + (i + 1) % 10);
    keys.push_back(13);
    EXPECT_EQ(run("frm_getTxt_new", keys, [&] { return frm_getTxt_new("N", "", "", "", 1, 20, 0, 0, 0, text, nullptr); }),
              0);
    d = drawn();
    EXPECT_EQ(row4(d).back(), "123456789012345");
    EXPECT_EQ(d.back().substr(d.back().find(':') + 1), "67890");
    EXPECT_GT(std::stoi(d.back()), std::stoi(d[1])) << "below row 4";

    // Back allowed: Clear on the empty text leaves at once; Enter below the minimum does nothing.
    uitest::reset_boxes();
    strcpy(text, "77");
    EXPECT_EQ(run("frm_getTxt_new", {13, 8, 8, 8}, [&] { return frm_getTxt_new("N", "", "", "", 3, 5, 0, 0, 1, text, &edited); }),
              -3);
    EXPECT_STREQ(text, "77") << "the caller's text stays without Enter";
}

}  // namespace
