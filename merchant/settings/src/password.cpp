// The merchant password and supervisor PIN check (see settings/password.h).
#include "settings/password.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/filemng.h"
#include "core/supervisor.h"
#include "core/termconfig.h"
#include "mcore/language.h"
#include "mdevice/vqtime.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "settingstext.h"

// Checks a four-character merchant password or supervisor PIN and keeps a count of wrong entries
// for either kind in _TermConfig. fnCheckPassword refuses at five failures before it asks, then
// passes the entry to judge, which compares it, updates the count and writes the configuration. A
// merchant lock runs out after 30 minutes through fnCheckPassword_MerchantGate, while the
// supervisor count has no time limit. _passType carries the kind to fnCheckPassword_Callback, so
// it must be set before that runs.
uint8_t _passType;

namespace {

constexpr unsigned kTries = 5;     // wrong entries allowed of each kind
constexpr long kLockMinutes = 30;  // the merchant lock

uint8_t *counter_bytes(int kind) {
    return kind ? _TermConfig->supervisorPwdFailures : _TermConfig->merchantPwdFailures;
}
// Stops at 65535, since wrapping to 0 would hand out new tries. The low byte comes first: 261 is
// kept as 5, 1.
void set_counter(int kind, unsigned v) {
    uint8_t *b = counter_bytes(kind);
    if (v > 0xFFFF) v = 0xFFFF;
    b[0] = static_cast<uint8_t>(v & 0xFF);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// Minutes since 2000-01-01 00:00 of a "YYYYMMDDhhmm" text; false when it is not a real date-time.
bool minutes_of(const char *t, long *out) {
    int v[5];
    static const int widths[5] = {4, 2, 2, 2, 2};
    const char *p = t;
    for (int f = 0; f < 5; ++f) {
        v[f] = 0;
        for (int i = 0; i < widths[f]; ++i, ++p) {
            // The ending zero byte is no digit either, so a short text stops here and is not read
            // past its end.
            if (*p < '0' || *p > '9') return false;
            v[f] = v[f] * 10 + (*p - '0');
        }
    }
    const int y = v[0], mo = v[1], d = v[2], h = v[3], mi = v[4];
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into mdays.
    if (y < 2000 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > mdays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return false;
    // timegm reads the fields as UTC and counts from 1970. Both times in the gate go through here,
    // so only their difference matters, and no daylight-saving shift can stretch or shorten a
    // lock.
    struct tm tmv {};
    tmv.tm_year = y - 1900;
    tmv.tm_mon = mo - 1;
    tmv.tm_mday = d;
    tmv.tm_hour = h;
    tmv.tm_min = mi;
    *out = static_cast<long>(timegm(&tmv) / 60);
    return true;
}

// The lock starts (again) now.
void start_lock(const char *now) {
    // Changes the record in memory only; the caller writes it. now must hold at least as many
    // bytes as the field.
    memcpy(_TermConfig->merchantLockStart, now, sizeof _TermConfig->merchantLockStart);
    _TermConfig->merchantLocked = 1;
}

// Compares the text with the kind's password and keeps the counter. boxes: the wrong-entry and
// failure boxes are shown. 1 accepted, 0 not.
int judge(int kind, const char *text, bool boxes) {
    // The zeroes end the text after the four password bytes, which are copied without a
    // terminator.
    char expected[8] = {};
    if (kind == 1) {
        // A PIN that cannot be read refuses the entry without counting it as a wrong one.
        if (!Get_Supervisor_Pin(expected)) {
            if (boxes)
                MSG_Generator(
                    settings_tr("Error", "\xce\xd8\xc7"),
                    settings_tr(
                        "Invalid Pin Config",
                        "\xca\xe4\xd9\xed\xe3\xc7\xca \xd1\xe3\xd2 \xe4\xc7\xe3\xda\xca\xc8\xd1"),
                    nullptr, settings_tr("Message", "\x81\xed\xdb\xc7\xe3"), nullptr, 1);
            return 0;
        }
    } else {
        memcpy(expected, _TermConfig->merchantPassword, 4);
    }
    const unsigned count = fnCheckPassword_GetTryCount(kind);
    // Both texts must be exactly four characters long, so a stored password that is empty or
    // shorter matches nothing, not even an empty entry.
    const bool right = text && strnlen(text, 5) == 4 && strnlen(expected, 5) == 4 &&
                       settings_equal(text, expected, 4);
    // Unlike memset, explicit_bzero is not optimised away, so the password does not linger on the
    // stack.
    explicit_bzero(expected, sizeof expected);
    if (right) {
        // With no failures standing there is nothing to clear, which spares a file write on the
        // usual path.
        if (count == 0) return 1;
        set_counter(kind, 0);
        // A flag left at 1 would make the gate reuse the old lock time after the next five
        // failures, and that lock could already be over.
        if (kind == 0) _TermConfig->merchantLocked = 0;
        if (settings_write_config()) return 1;
        if (boxes) settings_general_failure();
        return 0;
    }
    // The failure is counted and written before a box appears, so switching off at the message
    // does not take it back. With two earlier failures the footer reads "3 of 5".
    const unsigned now = count + 1;
    set_counter(kind, now);
    if (!settings_write_config()) {
        // The count stays up in memory: a file that cannot be written gives no extra tries.
        if (boxes) settings_general_failure();
        return 0;
    }
    if (boxes) {
        char footer[32];
        snprintf(footer, sizeof footer, "%u%s%u", now, settings_tr(" of ", " \xc7\xd2 "), kTries);
        MSG_Generator(
            settings_tr("Invalid Pin", "\xd1\xe3\xd2 \xc7\xd4\xca\xc8\xc7\xe5 \xc7\xd3\xca"),
            settings_tr("Failed Tryout:",
                        "\xca\xda\xcf\xc7\xcf \xca\xe1\xc7\xd4 \xe4\xc7\xe3\xe6\xdd\xde:"),
            footer, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 1);
    }
    return 0;
}

}  // namespace

// Treats any kind other than 0 as the supervisor and joins the bytes low first: 5, 1 gives 261.
unsigned fnCheckPassword_GetTryCount(int kind) {
    const uint8_t *b = counter_bytes(kind ? 1 : 0);
    return static_cast<unsigned>(b[0] | (b[1] << 8));
}

// Clears the count and, for the merchant, the lock flag too, so that a later lock starts with a
// new time. Returns 1 only when the file was written.
int fnCheckPassword_ResetPassCounter(int kind) {
    kind = kind ? 1 : 0;
    set_counter(kind, 0);
    if (kind == 0) _TermConfig->merchantLocked = 0;
    if (settings_write_config()) return 1;
    settings_general_failure();
    return 0;
}

// Returns 1 when a merchant entry may go on. The lock starts here and not in judge, so the 30
// minutes run from the first attempt after the fifth failure.
int fnCheckPassword_MerchantGate(void) {
    if (fnCheckPassword_GetTryCount(0) < kTries) return 1;
    char now[13];
    settings_now_text(now);
    if (_TermConfig->merchantLocked != 1) {
        // The first check after the fifth failure takes the lock; refused even when not written.
        start_lock(now);
        settings_write_config();
        settings_locked_box();
        return 0;
    }
    // If the clock text is no date, now_min stays 0; a valid lock time then lies ahead of it and
    // the lock starts again.
    long lock_min = 0, now_min = 0;
    minutes_of(now, &now_min);
    if (!minutes_of(_TermConfig->merchantLockStart, &lock_min) || lock_min > now_min) {
        // A lock time that is no date, or lies ahead of the clock, counts from now.
        start_lock(now);
        settings_write_config();
        settings_locked_box();
        return 0;
    }
    // A lock from 10:00 still refuses at 10:29, with 29 minutes gone, and opens at 10:30.
    if (now_min - lock_min < kLockMinutes) {
        settings_locked_box();
        return 0;
    }
    _TermConfig->merchantLocked = 0;
    memcpy(_TermConfig->merchantLockStart, now, sizeof _TermConfig->merchantLockStart);
    set_counter(0, 0);
    if (settings_write_config()) return 1;
    settings_general_failure();
    return 0;
}

int fnCheckPassword_Callback(char *text) {
    return judge(_passType, text, true);
}

// Checks a merchant text without the boxes for a wrong entry or a failed write, though the gate
// can still show the locked box. It also leaves _passType at 0.
int fnCheckPassword_CheckText(const char *text) {
    _passType = 0;
    if (fnCheckPassword_GetTryCount(0) >= kTries && !fnCheckPassword_MerchantGate()) return 0;
    return judge(0, text, false);
}

int fnCheckPassword(int kind, const char *title) {
    kind = kind ? 1 : 0;
    _passType = static_cast<uint8_t>(kind);
    if (fnCheckPassword_GetTryCount(kind) >= kTries) {
        // Waiting does not help here: the supervisor count has to be cleared, as
        // fnCheckPassword_ResetPassCounter does.
        if (kind == 1) {
            settings_locked_box();
            return 0;
        }
        if (!fnCheckPassword_MerchantGate()) return 0;
    }
    const char *prompt =
        kind ? settings_tr("Supervisor Pin", "\xd1\xe3\xd2 \xd3\xe6\x81\xd1\xe6\xc7\xed\xd2\xd1")
             : settings_tr("Merchant Pass", "\xd1\xe3\xd2 \x81\xd0\xed\xd1\xe4\xcf\xe5");
    const char *deleting =
        settings_tr("Delete Reports", "\xcd\xd0\xdd \x90\xd2\xc7\xd1\xd4\xc7\xca");
    // The title is compared as translated text, so the caller must have taken it from the same
    // pair of strings in the current language.
    const char *hint = title && strcmp(title, deleting) == 0
                           ? settings_tr("Insert Pin", "\xe6\xd1\xe6\xcf \xd1\xe3\xd2")
                           : "...";
    char entry[8] = {};
    const int r = frm_getTxt_new(title, prompt, nullptr, hint, 4, 4, 1, 20, 0, entry, nullptr);
    // An entry that was not completed is no wrong try: the counter stays as it is.
    if (r != 0) {
        explicit_bzero(entry, sizeof entry);
        FN_Show_App_Idle();
        return 0;
    }
    const int ok = fnCheckPassword_Callback(entry);
    explicit_bzero(entry, sizeof entry);
    return ok;
}
