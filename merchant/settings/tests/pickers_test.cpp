// The two-choice pickers: the item they open on, the value written, back, and the fixed minute.
#include "settings/pickers.h"

#include "settingsfixture.h"
#include "simtest/until.h"

namespace settingstest {
namespace {

using Picker = int (*)(const char *, const char *, uint8_t, int, uint8_t *);

class Pickers : public Settings {
  protected:
    // The item shown first by the last list opened.
    static std::string first_row() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::string row;
        for (auto &t : uitest::trace()) {
            if (t.rfind("frm_list ", 0) == 0) row.clear();
            if (row.empty() && t.rfind("row 4 ", 0) == 0) row = t.substr(6, t.rfind(" = ") - 6);
        }
        return row;
    }
    int pick(Picker p, uint8_t back, uint8_t *value, const std::vector<int> &keys) {
        return drive([&] { return p("T", "P", back, 5, value); }, {{"frm_list", keys, ""}});
    }
};

TEST_F(Pickers, EachOpensOnTheCurrentItemAndWritesTheChoice) {
    struct Row {
        Picker picker;
        uint8_t value;
        std::vector<int> keys;
        const char *first;
        uint8_t chosen;
    } rows[] = {
        {frm_getEnableDisableStatus, 0, {kEnter}, "Enable", 1},
        {frm_getEnableDisableStatus, 1, {kDown, kEnter}, "Enable", 2},
        {frm_getEnableDisableStatus, 2, {kEnter}, "Disable", 2},
        {frm_getEnableDisableStatus, 2, {kDown, kEnter}, "Disable", 1},
        {frm_getOkCancelStatus, 2, {kEnter}, "OK", 1},
        {frm_getOkCancelStatus, 0, {kUp, kEnter}, "OK", 2},
        {frm_getVolumeLevel, 7, {kEnter}, "Low", 8},
        {frm_getVolumeLevel, 9, {kEnter}, "High", 9},
        {frm_getIpType, 1, {kEnter}, "Obtain IP", 1},
        {frm_getIpType, 0, {kEnter}, "Manual IP", 2},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::string(r.first) + " from " + std::to_string(r.value));
        uint8_t v = r.value;
        EXPECT_EQ(pick(r.picker, 0, &v, r.keys), 0);
        EXPECT_EQ(first_row(), r.first);
        EXPECT_EQ(v, r.chosen);
    }
    // Persian item texts follow the terminal language.
    _TerminalLanguage = 0;
    uint8_t v = 0;
    EXPECT_EQ(pick(frm_getOkCancelStatus, 0, &v, {kEnter}), 0);
    EXPECT_EQ(first_row(), "\xca\xc7\xed\xed\xcf");
}

TEST_F(Pickers, BackIsIgnoredUnlessAllowedAndCancelKeepsTheByte) {
    uint8_t v = 2;
    EXPECT_EQ(pick(frm_getEnableDisableStatus, 0, &v, {kBack, kEnter}), 0);
    EXPECT_EQ(v, 2);
    v = 2;
    EXPECT_EQ(pick(frm_getEnableDisableStatus, 1, &v, {kDown, kBack}), -3);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(pick(frm_getVolumeLevel, 1, &v, {kDown, kCancel}), -2);
    EXPECT_EQ(v, 2);
}

// A time-out argument of 5 s: the list still waits its whole minute of virtual time. At 59 s it
// is looked at once its loop has read its timer after the step (1 s left) and gone round to read
// it again: a list that left on the first read would not read it a second time.
TEST_F(Pickers, TheListAlwaysTimesOutAfterAMinute) {
    uint8_t v = 1;
    std::atomic<bool> returned{false};
    bool open_at_59 = false;
    term.ctl("calllog timers");
    std::thread t([&] {
        simtest::until([] { return opened("frm_list") > 0; });
        term.ctl("time step 59s");
        simtest::until([&] { return returned || term.timer_reads(60000, 1000) >= 2; }, std::chrono::minutes(1));
        open_at_59 = !returned;
        term.ctl("time step 1s");
    });
    const int r = frm_getEnableDisableStatus("T", "P", 0, 5, &v);
    returned = true;
    t.join();
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(open_at_59);
    EXPECT_EQ(v, 1);
}

}  // namespace
}  // namespace settingstest
