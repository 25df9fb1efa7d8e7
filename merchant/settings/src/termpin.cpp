// The merchant password change and the resets with the code of the day (see settings/termpin.h).
#include "settings/termpin.h"

#include <string.h>

#include "core/filemng.h"
#include "core/supervisor.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "mcore/validate.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "settings/password.h"
#include "settingstext.h"

// Changes the merchant password and runs the two resets that open with the code of the day. After
// the current password is checked, two forms ask for the new one, each handing its text to a
// callback that leads to the next step, and the last step saves. The typed password and an
// optional follow-up callback live in file-wide variables between the steps. The merchant reset
// takes the code in place of the current password and joins the chain at the new password; the
// supervisor reset asks for no new password.
char _typedPIN[5];
// Runs once after a saved password, in place of the idle screen; null when nothing follows.
TermPinCallback _pinCallback;

namespace {

constexpr uint8_t kResetTries = 5;  // wrong reset codes allowed on one date

const char *msg_title() {
    return settings_tr("Message", "\x81\xed\xdb\xc7\xe3");
}
const char *changed_successful() {
    return settings_tr("Changed Successful",
                       "\xca\xdb\xed\xed\xd1 \xd5\xe6\xd1\xca \x81\xd0\xed\xd1\xdd\xca");
}
const char *attention() {
    return settings_tr("Attention", "\xca\xe6\xcc\xe5");
}

// Ends the chain: nothing of it is kept.
void forget_chain() {
    explicit_bzero(_typedPIN, sizeof _typedPIN);
    _pinCallback = nullptr;
}

void today_bcd(uint8_t out[3]) {
    unsigned char t[6] = {};
    VqGetTime(t);
    memcpy(out, t, 3);
}

// Five wrong reset codes today: both resets refuse until the next date.
bool reset_refused() {
    // Both the count and the date must match, so a new date lifts the refusal even though the old
    // count is still stored.
    uint8_t today[3];
    today_bcd(today);
    return _TermConfig->resetPinFailures >= kResetTries &&
           memcmp(_TermConfig->resetPinFailDate, today, 3) == 0;
}

// Compares the text with the reset code of the day and keeps the count of wrong codes. A wrong
// code shows "Invalid Pin"; an unwritable count shows "General Failure". true when right.
bool reset_code_right(const char *text) {
    char code[8] = {};
    Get_Reset_Pin(code);
    // Both texts must be exactly four characters: a fifth one makes strnlen give 5, and a code
    // left unfilled gives 0, so an empty entry cannot match it.
    const bool right =
        text && strnlen(text, 5) == 4 && strnlen(code, 5) == 4 && settings_equal(text, code, 4);
    explicit_bzero(code, sizeof code);
    TerminalConfig *c = _TermConfig;
    if (right) {
        if (c->resetPinFailures == 0) return true;
        c->resetPinFailures = 0;
        memset(c->resetPinFailDate, 0, sizeof c->resetPinFailDate);
        if (settings_write_config()) return true;
        settings_general_failure();
        return false;
    }
    uint8_t today[3];
    today_bcd(today);
    // A new date restarts the count: after 4 wrong codes yesterday, the first one today stores 1.
    if (memcmp(c->resetPinFailDate, today, 3) != 0) {
        c->resetPinFailures = 0;
        memcpy(c->resetPinFailDate, today, 3);
    }
    // Stops at 255, since a wrap to 0 would lift the refusal.
    if (c->resetPinFailures < 0xFF) ++c->resetPinFailures;
    // The count is stored before the box appears, so switching off at the box does not win back a
    // try.
    if (!settings_write_config()) {
        settings_general_failure();
        return false;
    }
    MSG_Generator(settings_tr("Error", "\xce\xd8\xc7"),
                  settings_tr("Invalid Pin", "\xd1\xe3\xd2 \xc7\xd4\xca\xc8\xc7\xe5 \xc7\xd3\xca"),
                  nullptr, msg_title(), nullptr, 1);
    return false;
}

// Opens a four-digit masked form under "Message".
int ask(const char *prompt, FrmTextCallback next) {
    Frm_GetTxt(msg_title(), prompt, "...", next, 4, 4, 1, nullptr);
    return 0;
}

// The weak-password box, left for 5 s or until a key (which it takes).
void weak_password_pause() {
    MSG_Generator(settings_tr("Invalid Password", "\xd1\xe3\xd2 \xe6\xc7\xd1\xcf \xd4\xcf\xe5"),
                  settings_tr("", "\xe3\xcc\xc7\xd2 \xe4\xe3\xed \xc8\xc7\xd4\xcf"), nullptr,
                  settings_tr("Error", "\xce\xd8\xc7"), nullptr, 2);
    settings_pause(50);
}

// The reset form, unless five wrong codes today refuse both resets.
int ask_reset_code(const char *prompt, FrmTextCallback next) {
    if (reset_refused()) {
        settings_locked_box();
        return 0;
    }
    return ask(prompt, next);
}

// The entered reset code is today's (a refused reset or a wrong code has shown its box).
bool reset_accepted(const char *text) {
    // Checked again when the code arrives, so that at the limit even the right code is not
    // compared.
    if (reset_refused()) {
        settings_locked_box();
        return false;
    }
    return reset_code_right(text);
}

}  // namespace

int fnTermPin(int) {
    // An earlier chain may have been left at a form with its callback still set; that callback
    // must not run after this change.
    _pinCallback = nullptr;
    return fnTermPin_Callback(0);
}

int fnTermPinWithCallback(int, TermPinCallback callback) {
    _pinCallback = callback;
    return fnTermPin_Callback(0);
}

int fnTermPin_Callback(int flag) {
    if (flag) {
        forget_chain();
        FN_Show_App_Idle();
        return 0;
    }
    return fnTermPin_GetPin_old();
}

int fnTermPin_GetPin_old(void) {
    if (fnCheckPassword(0, settings_tr("Current Password",
                                       "\x98\xe1\xe3\xe5 \xda\xc8\xe6\xd1 \xde\xcf\xed\xe3")))
        return fnTermPin_GetPin_New();
    forget_chain();
    FN_Show_App_Idle();
    return 0;
}

int fnTermPin_GetPin_New(void) {
    return ask(settings_tr("New Password", "\x98\xe1\xe3\xe5 \xda\xc8\xe6\xd1 \xcc\xcf\xed\xcf"),
               fnTermPin_GetPin_New_Callback);
}

int fnTermPin_GetPin_New_Callback(char *text) {
    const size_t len = text ? strnlen(text, sizeof _typedPIN - 1) : 0;
    memset(_typedPIN, 0, sizeof _typedPIN);
    if (text) memcpy(_typedPIN, text, len);
    char factory[5];
    Merchant_DefaultPassword(factory);
    // The factory password is refused here whatever the weak-password rule says of it.
    const bool weak = ValidateNewPass(_typedPIN, static_cast<int>(len)) != 0 ||
                      (len == 4 && settings_equal(_typedPIN, factory, 4));
    explicit_bzero(factory, sizeof factory);
    if (weak) {
        // The refused password is wiped but _pinCallback stays, because the same chain goes on
        // with a new form.
        explicit_bzero(_typedPIN, sizeof _typedPIN);
        weak_password_pause();
        return fnTermPin_GetPin_New();
    }
    return fnTermPin_GetPin_New_ReType();
}

int fnTermPin_GetPin_New_ReType(void) {
    return ask(
        settings_tr("Confirm Password", "\xca\x98\xd1\xc7\xd1 \x98\xe1\xe3\xe5 \xda\xc8\xe6\xd1"),
        fnTermPin_GetPin_New_ReType_Callback);
}

int fnTermPin_GetPin_New_ReType_Callback(char *text) {
    const size_t len = strnlen(_typedPIN, sizeof _typedPIN);
    // Equal lengths are checked first, so the comparison stays inside the text; a text longer than
    // four gives 5 and fails against 4.
    const bool same =
        text && strnlen(text, sizeof _typedPIN) == len && settings_equal(text, _typedPIN, len);
    if (!same) {
        forget_chain();
        MSG_Generator(settings_tr("NO match", "\xda\xcf\xe3 \xca\xd8\xc7\xc8\xde \xd1\xe3\xd2"),
                      nullptr, nullptr, attention(), nullptr, 1);
        return 0;
    }
    return Save_Value();
}

int Save_Value(void) {
    TerminalConfig *c = _TermConfig;
    TerminalConfig previous;
    // The write takes the record from memory, so the record has to change first; this copy undoes
    // that, failure counters included, if the write fails.
    memcpy(&previous, c, sizeof previous);
    memset(c->merchantPassword, 0, sizeof c->merchantPassword);
    memcpy(c->merchantPassword, _typedPIN, strnlen(_typedPIN, sizeof _typedPIN - 1));
    c->merchantPwdFailures[0] = c->merchantPwdFailures[1] = 0;
    const bool written = settings_write_config();
    if (!written) memcpy(c, &previous, sizeof previous);  // the record as it was
    // The copy holds the old password, so it is wiped on both outcomes; explicit_bzero is not
    // optimised away as a plain memset of a local could be.
    explicit_bzero(&previous, sizeof previous);
    explicit_bzero(_typedPIN, sizeof _typedPIN);
    if (!written) {
        _pinCallback = nullptr;
        MSG_Generator(
            settings_tr("Cancel Change Pin", "\xe1\xdb\xe6 \xca\xdb\xed\xed\xd1 \xd1\xe3\xd2"),
            nullptr, nullptr, attention(), nullptr, 1);
        return 0;
    }
    MSG_Generator(changed_successful(), nullptr, nullptr, attention(), nullptr, 2);
    if (_pinCallback) {
        // The callback is cleared before it is called: it may start another password change with
        // its own callback, which a later clearing would lose.
        TermPinCallback next = _pinCallback;
        _pinCallback = nullptr;
        VqTimerSet(0, 200);
        return next();
    }
    FN_Show_App_Idle();
    return 0;
}

int fnResetPassword(int) {
    return fnResetPassword_GetResetPin();
}

int fnResetPassword_GetResetPin(void) {
    return ask_reset_code(
        settings_tr("Restore Password", "\xd1\xe3\xd2 \xc8\xc7\xd2\xe4\xd4\xc7\xe4\xed"),
        fnResetPassword_GetResetPin_Callback);
}

int fnResetPassword_GetResetPin_Callback(char *text) {
    if (!reset_accepted(text)) return 0;
    // Drops a callback left from a password change, so a saved reset ends at the idle screen. The
    // accepted code stands in for the current password, which is not asked for.
    forget_chain();
    return fnTermPin_GetPin_New();
}

int fnResetSupPassword(int) {
    return fnResetSupPassword_GetResetPin();
}

int fnResetSupPassword_GetResetPin(void) {
    return ask_reset_code(
        settings_tr("Restore Supervisor",
                    "\xd3\xe6\x81\xd1\xe6\xc7\xed\xd2\xd1 \xc8\xc7\xd2\xe4\xd4\xc7\xe4\xed"),
        fnResetSupPassword_GetResetPin_Callback);
}

int fnResetSupPassword_GetResetPin_Callback(char *text) {
    // The order matters: the call with 1 is reached only after the code is accepted, and the
    // success box needs both.
    if (!reset_accepted(text) || !fnCheckPassword_ResetPassCounter(1)) return 0;
    MSG_Generator(changed_successful(), nullptr, nullptr, attention(), nullptr, 1);
    return 0;
}
