// The password change and the two resets: weak passwords, the confirmation, the save and its
// failure, the reset codes with their count, and the sales flows' continuation.
#include "settings/termpin.h"

#include "core/supervisor.h"
#include "mdevice/vqsys.h"
#include "mui/forms.h"
#include "settings/password.h"
#include "settingsfixture.h"

namespace settingstest {
namespace {

using Strings = std::vector<std::string>;
int g_continued = 0;
uint16_t g_timer_at_continue = 0;
int continuation() {
    ++g_continued;
    g_timer_at_continue = VqTimerCheck(0);
    return 7;
}

class TermPin : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        g_continued = 0;
        g_timer_at_continue = 0;
        _pinCallback = nullptr;
    }
    // The asynchronous form open now: its prompt, or "" when none is.
    static std::string form() {
        return _formType.load() == 1 ? std::string(_in_Title) : std::string();
    }
    // Runs what shows a waiting box with the clock at 1,000 times its pace: the box's wait ends
    // in milliseconds. The clock stands still again afterwards.
    template <typename F>
    void boxed(F what) {
        term.ctl("time rate 1000");
        what();
        term.ctl("time freeze");
    }
    void boxed_keys(const std::vector<int> &keys) {
        boxed([&] { event_keys(keys); });
    }
    // The change from the menu: the current password at its form, then the chain's forms.
    int change(const std::string &current) {
        return drive([] { return fnTermPin(0); },
                     {{"frm_getTxt_new", typed(current) + std::vector<int>{kEnter}, ""}});
    }
    static std::string code_of_day() {
        char c[8] = {};
        Get_Reset_Pin(c);
        return c;
    }
};

TEST_F(TermPin, WeakPasswordsAreRefusedAndTheFormComesBack) {
    term.ctl("time rate 1");  // the box's wait polls the keys every 20 ms of the clock
    Strings weak = {"9275", "1234", "9876", "0000"};
    for (char d = '1'; d <= '9'; ++d)
        weak.push_back(std::string(4, d));
    for (auto &p : weak) {
        SCOPED_TRACE(p);
        uitest::reset_boxes();
        fnTermPin_GetPin_New();
        ASSERT_EQ(form(), "New Password");
        VqTimerSet(0, 0);
        // A key ends the box's wait.
        std::thread t([this] {
            for (int i = 0; i < 5000 && box_lines().empty(); ++i)
                usleep(2000);
            tap(kEnter);
        });
        event_keys(typed(p) + std::vector<int>{kEnter});
        t.join();
        EXPECT_EQ(box_lines(), Strings{"Error|Invalid Password||"});
        EXPECT_EQ(form(), "New Password");
        EXPECT_GE(VqTimerCheck(0), 180);  // set to 200 (20 s) as the box went
    }
    // Without a key the box goes after 5 s.
    uitest::reset_boxes();
    std::thread t([this] {
        for (int i = 0; i < 5000 && box_lines().empty(); ++i)
            usleep(2000);
        term.ctl("time step 5s");
    });
    event_keys(typed("1111") + std::vector<int>{kEnter});
    t.join();
    EXPECT_EQ(form(), "New Password");
    EXPECT_GE(VqTimerCheck(0), 180);
    event_key(kCancel);
}

TEST_F(TermPin, AChangeSavesTheNewPasswordOrKeepsTheOldOneWhenTheWriteFails) {
    _TermConfig->merchantLocked = 1;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    EXPECT_EQ(change("4826"), 0);
    ASSERT_EQ(form(), "New Password");
    event_keys(typed("5173") + std::vector<int>{kEnter});
    ASSERT_EQ(form(), "Confirm Password");
    event_keys(typed("5173") + std::vector<int>{kEnter});
    TerminalConfig c = stored();
    EXPECT_EQ(std::string(c.merchantPassword, 5), std::string("5173\0", 5));
    EXPECT_EQ(le16(c.merchantPwdFailures), 0u);
    EXPECT_EQ(c.merchantLocked, 1);
    EXPECT_EQ(box_lines().back(), "Attention|Changed Successful||");

    // A confirmation that differs ends the chain.
    uitest::reset_boxes();
    EXPECT_EQ(change("5173"), 0);
    event_keys(typed("6284") + std::vector<int>{kEnter});
    boxed_keys(typed("6285") + std::vector<int>{kEnter});
    EXPECT_EQ(box_lines().back(), "Attention|NO match||");
    EXPECT_EQ(form(), "");
    EXPECT_EQ(std::string(stored().merchantPassword), "5173");

    // The write blocked: the old password stays, in memory and in the file.
    uitest::reset_boxes();
    EXPECT_EQ(change("5173"), 0);
    ASSERT_TRUE(std::filesystem::create_directory("F2.DAT.tmp"));
    event_keys(typed("6284") + std::vector<int>{kEnter});
    boxed_keys(typed("6284") + std::vector<int>{kEnter});
    EXPECT_EQ(box_lines().back(), "Attention|Cancel Change Pin||");
    EXPECT_EQ(std::string(_TermConfig->merchantPassword), "5173");
    EXPECT_EQ(std::string(stored().merchantPassword), "5173");
}

TEST_F(TermPin, TheMerchantResetTakesTheCodeOfTheDayAndCountsWrongCodes) {
    const std::string code = code_of_day();
    const std::string wrong = code == "0000" ? "0001" : "0000";
    fnResetPassword(0);
    ASSERT_EQ(form(), "Restore Password");
    event_keys(typed(code) + std::vector<int>{kEnter});
    EXPECT_EQ(form(), "New Password");  // no current password asked
    EXPECT_EQ(opened("frm_getTxt_new"), 0u);
    event_key(kCancel);

    for (int i = 0; i < 5; ++i) {
        fnResetPassword(0);
        boxed_keys(typed(wrong) + std::vector<int>{kEnter});
        EXPECT_EQ(box_lines().back(), "Message|Error|Invalid Pin|");
    }
    EXPECT_EQ(stored().resetPinFailures, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stored().resetPinFailDate), 3),
              std::string("\x25\x03\x12", 3));
    // Both resets refuse today without a form.
    for (auto entry : {fnResetPassword, fnResetSupPassword}) {
        uitest::reset_boxes();
        boxed([&] { entry(0); });
        EXPECT_EQ(form(), "");
        EXPECT_EQ(box_lines(), Strings{"Error|Too many wrong|password was entered|"});
    }
    // The next day a right code works again and clears the count.
    term.ctl("time set 2025-03-13T09:00:00");
    fnResetPassword(0);
    event_keys(typed(code_of_day()) + std::vector<int>{kEnter});
    EXPECT_EQ(form(), "New Password");
    EXPECT_EQ(stored().resetPinFailures, 0);
    event_key(kCancel);
}

TEST_F(TermPin, TheSupervisorResetClearsOnlyTheSupervisorCounter) {
    _TermConfig->supervisorPwdFailures[0] = 5;
    _TermConfig->merchantPwdFailures[0] = 2;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    fnResetSupPassword(0);
    ASSERT_EQ(form(), "Restore Supervisor");
    boxed_keys(typed(code_of_day()) + std::vector<int>{kEnter});
    TerminalConfig c = stored();
    EXPECT_EQ(le16(c.supervisorPwdFailures), 0u);
    EXPECT_EQ(le16(c.merchantPwdFailures), 2u);
    EXPECT_EQ(std::string(c.merchantPassword), "4826");
    EXPECT_EQ(box_lines(), Strings{"Attention|Changed Successful||"});
}

TEST_F(TermPin, TheContinuationRunsOnceAfterASaveOnly) {
    struct Row {
        const char *what;
        std::vector<int> first, second;
        bool blocked, continues;
    } rows[] = {
        {"saved", typed("5173") + std::vector<int>{kEnter},
         typed("5173") + std::vector<int>{kEnter}, false, true},
        {"cancel", {kCancel}, {}, false, false},
        {"no match", typed("5173") + std::vector<int>{kEnter},
         typed("5174") + std::vector<int>{kEnter}, false, false},
        {"not saved", typed("6284") + std::vector<int>{kEnter},
         typed("6284") + std::vector<int>{kEnter}, true, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        g_continued = 0;
        if (r.blocked) {
            ASSERT_TRUE(std::filesystem::create_directory("F2.DAT.tmp"));
        }
        const std::string current(_TermConfig->merchantPassword, 4);
        drive([] { return fnTermPinWithCallback(0, continuation); },
              {{"frm_getTxt_new", typed(current) + std::vector<int>{kEnter}, ""}});
        event_keys(r.first);
        if (r.continues) {
            event_keys(r.second);
        } else if (!r.second.empty()) {
            boxed_keys(r.second);
        }
        EXPECT_EQ(g_continued, r.continues ? 1 : 0);
        if (r.continues) {
            EXPECT_EQ(g_timer_at_continue, 200);
        }
        if (strcmp(r.what, "cancel") != 0) {
            EXPECT_EQ(_pinCallback, nullptr);
        }
        if (r.blocked) std::filesystem::remove("F2.DAT.tmp");
    }
    // A change from the menu after the cancel does not run the sales flow's continuation.
    g_continued = 0;
    EXPECT_EQ(change("5173"), 0);
    event_keys(typed("6284") + std::vector<int>{kEnter});
    event_keys(typed("6284") + std::vector<int>{kEnter});
    EXPECT_EQ(std::string(stored().merchantPassword), "6284");
    EXPECT_EQ(g_continued, 0);
}

}  // namespace
}  // namespace settingstest
