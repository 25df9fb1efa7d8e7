// The password check: counters, the merchant lock on the virtual clock, the supervisor PIN,
// cancel and time-out, the hint, and a write that cannot be made.
#include "settings/password.h"

#include <sys/stat.h>

#include "core/providercfg.h"
#include "core/supervisor.h"
#include "device/vqfile_testhook.h"
#include "settingsfixture.h"

namespace settingstest {

int Settings::check(int kind, const char *title, const std::vector<int> &keys,
                    const std::string &clock) {
    // An Enter waiting for a box that refuses without a form (a form flushes it when it opens).
    press(vqKeypad_mapToPosKey(kEnter));
    return drive([&] { return fnCheckPassword(kind, title); }, {{"frm_getTxt_new", keys, clock}});
}

namespace {

using Strings = std::vector<std::string>;
const std::vector<int> kRight = typed("4826") + std::vector<int>{kEnter, kEnter};
const std::vector<int> kWrong = typed("1111") + std::vector<int>{kEnter, kEnter};

class Password : public Settings {
  protected:
    // Five wrong merchant entries: the record stores 5.
    void spend() {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(check(0, "T", kWrong), 0);
    }
    // A lock taken at `when` ("YYYYMMDDhhmm"), stored with the counter at 5.
    void locked_at(const char *when) {
        _TermConfig->merchantPwdFailures[0] = 5;
        memcpy(_TermConfig->merchantLockStart, when, 12);
        _TermConfig->merchantLocked = 1;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    }
    std::string lock_time() { return std::string(stored().merchantLockStart, 12); }
};

TEST_F(Password, FiveWrongEntriesLockTheMerchantForThirtyMinutesAcrossARestart) {
    spend();
    Strings want;
    for (int i = 1; i <= 5; ++i)
        want.push_back("Error|Invalid Pin|Failed Tryout:|" + std::to_string(i) + " of 5");
    EXPECT_EQ(box_lines(), want);
    EXPECT_EQ(le16(stored().merchantPwdFailures), 5u);

    // The next check takes the lock, writes it and opens no form.
    uitest::reset_boxes();
    EXPECT_EQ(check(0, "T", kRight), 0);
    EXPECT_EQ(opened("frm_getTxt_new"), 0u);
    EXPECT_EQ(box_lines(), Strings{"Error|Too many wrong|password was entered|"});
    EXPECT_EQ(lock_time(), "202503121030");
    EXPECT_EQ(stored().merchantLocked, 1);

    // A restart: the record from the file. 10:59 is still locked, 11:00 opens the form.
    ASSERT_EQ(fileMng_ReadTerminalConfig(_TermConfig), 1);
    term.ctl("time set 2025-03-12T10:59:00");
    uitest::reset_boxes();
    EXPECT_EQ(check(0, "T", kRight), 0);
    EXPECT_EQ(opened("frm_getTxt_new"), 0u);
    term.ctl("time set 2025-03-12T11:00:00");
    EXPECT_EQ(check(0, "T", kRight), 1);
    EXPECT_EQ(opened("frm_getTxt_new"), 1u);
    EXPECT_EQ(le16(stored().merchantPwdFailures), 0u);
    EXPECT_EQ(stored().merchantLocked, 0);

    // No lock after another restart.
    ASSERT_EQ(fileMng_ReadTerminalConfig(_TermConfig), 1);
    EXPECT_EQ(check(0, "T", kRight), 1);
    EXPECT_EQ(opened("frm_getTxt_new"), 2u);
}

TEST_F(Password, ARightEntryWithNoFailuresWritesNothing) {
    const std::string before = file_bytes("F2.DAT");
    VqTestHook_KillAfter(1000000);
    EXPECT_EQ(check(0, "T", kRight), 1);
    EXPECT_EQ(VqTestHook_Count(), 0u);
    VqTestHook_KillAfter(0);
    EXPECT_EQ(file_bytes("F2.DAT"), before);
    EXPECT_TRUE(uitest::boxes().empty());
}

// The lock's expiry by elapsed time over midnight and days, and lock times that are no use.
TEST_F(Password, LockExpiryCountsElapsedMinutes) {
    struct Row {
        const char *lock, *now;
        bool form;          // the form opens (the lock expired)
        const char *after;  // 711 after the check
    } rows[] = {
        {"202503112350", "2025-03-12T00:19:00", false, "202503112350"},
        {"202503112350", "2025-03-12T00:20:00", true, "202503120020"},
        {"202503091030", "2025-03-12T10:30:00", true, "202503121030"},
        {"202503121100", "2025-03-12T10:30:00", false, "202503121030"},  // clock set back
        {"2025031210x0", "2025-03-12T10:30:00", false, "202503121030"},  // not 12 digits
        {"202502301000", "2025-03-12T10:30:00", false, "202503121030"},  // no such date
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::string(r.lock) + " at " + r.now);
        locked_at(r.lock);
        term.ctl(std::string("time set ") + r.now);
        uitest::reset_boxes();
        EXPECT_EQ(check(0, "T", kRight), r.form ? 1 : 0);
        EXPECT_EQ(opened("frm_getTxt_new"), r.form ? 1u : 0u);
        EXPECT_EQ(lock_time(), r.after);
        EXPECT_EQ(le16(stored().merchantPwdFailures), r.form ? 0u : 5u);
        EXPECT_EQ(stored().merchantLocked, r.form ? 0 : 1);
    }
}

TEST_F(Password, TheSupervisorPinStaysRefusedUntilItsCounterIsCleared) {
    char pin[8] = {};
    ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
    const std::string wrong = pin[0] == '9' ? "0000" : "9999";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(check(1, "T", typed(wrong) + std::vector<int>{kEnter, kEnter}), 0);
    EXPECT_EQ(le16(stored().supervisorPwdFailures), 5u);
    EXPECT_EQ(le16(stored().merchantPwdFailures), 0u);
    for (const char *at : {"2025-03-12T11:30:00", "2025-03-13T10:30:00"}) {
        term.ctl(std::string("time set ") + at);
        ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
        EXPECT_EQ(check(1, "T", typed(pin) + std::vector<int>{kEnter, kEnter}), 0) << at;
    }
    EXPECT_EQ(opened("frm_getTxt_new"), 5u);
    EXPECT_EQ(fnCheckPassword_ResetPassCounter(1), 1);
    EXPECT_EQ(le16(stored().supervisorPwdFailures), 0u);
    EXPECT_EQ(check(1, "T", typed(pin) + std::vector<int>{kEnter, kEnter}), 1);
}

// A step table for a customer the terminal does not know: no supervisor PIN can be built.
TEST_F(Password, NoSupervisorPinOfTheDayIsAConfigurationError) {
    SupPinStep step{};
    memset(g_sProviderConfig.psp.customerId, 0, sizeof g_sProviderConfig.psp.customerId);
    ProviderConfig_SetSteps(&step, 1);
    EXPECT_EQ(check(1, "T", typed("1234") + std::vector<int>{kEnter, kEnter}), 0);
    ProviderConfig_SetSteps(nullptr, 0);
    EXPECT_EQ(box_lines(), Strings{"Message|Error|Invalid Pin Config|"});
    EXPECT_EQ(le16(stored().supervisorPwdFailures), 0u);
}

TEST_F(Password, CancelAndTimeOutShowTheIdleScreenAndCountNothing) {
    _TermConfig->merchantPwdFailures[0] = 2;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    const std::string before = file_bytes("F2.DAT");
    EXPECT_EQ(check(0, "T", {'1', kCancel}), 0);
    EXPECT_EQ(uitest::idle_shown(), 1);
    EXPECT_EQ(check(0, "T", {}, "time step 21s"), 0);
    EXPECT_EQ(uitest::idle_shown(), 2);
    EXPECT_EQ(file_bytes("F2.DAT"), before);
    EXPECT_EQ(fnCheckPassword_GetTryCount(0), 2u);
    EXPECT_TRUE(uitest::boxes().empty());
}

TEST_F(Password, TheReportDeletionTitleAsksToInsertThePin) {
    auto hints = [this] {
        Strings out;
        for (auto &t : drawn())
            if (t == "Insert Pin" || t == "...") out.push_back(t);
        return out;
    };
    EXPECT_EQ(check(0, "Delete Reports", kRight), 1);
    EXPECT_EQ(check(0, "Settings", kRight), 1);
    EXPECT_EQ(hints(), (Strings{"Insert Pin", "..."}));
    EXPECT_EQ(_passType, 0);
}

TEST_F(Password, AWriteThatFailsIsAGeneralFailureAndTheFileKeepsItsRecord) {
    const std::string before = file_bytes("F2.DAT");
    ASSERT_TRUE(std::filesystem::create_directory("F2.DAT.tmp"));
    EXPECT_EQ(check(0, "T", kWrong), 0);
    EXPECT_EQ(box_lines(), Strings{"Message|Error|General Failure|"});
    EXPECT_EQ(file_bytes("F2.DAT"), before);
    // The count stays up in memory: an unwritable file gives no more tries.
    EXPECT_EQ(fnCheckPassword_GetTryCount(0), 1u);
}

// The rule without the form: counts, honours the lock, clears on a right text.
TEST_F(Password, TheTextCheckKeepsTheSameCountsAndLock) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fnCheckPassword_CheckText("1234"), 0);
    EXPECT_EQ(le16(stored().merchantPwdFailures), 5u);
    EXPECT_TRUE(uitest::boxes().empty());
    press(vqKeypad_mapToPosKey(kEnter));              // for the locked box
    EXPECT_EQ(fnCheckPassword_CheckText("4826"), 0);  // the lock starts
    EXPECT_EQ(box_lines(), Strings{"Error|Too many wrong|password was entered|"});
    term.ctl("time set 2025-03-12T11:00:00");
    EXPECT_EQ(fnCheckPassword_CheckText("4826"), 1);
    EXPECT_EQ(le16(stored().merchantPwdFailures), 0u);
    EXPECT_EQ(fnCheckPassword_CheckText("482"), 0);
    EXPECT_EQ(fnCheckPassword_GetTryCount(0), 1u);
}

}  // namespace
}  // namespace settingstest
