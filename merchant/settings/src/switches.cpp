// The receipt and purchase switches (see settings/switches.h).
#include "settings/switches.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "core/termconfig.h"
#include "mdevice/vqkeys.h"
#include "mpinpad/link.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settings/pickers.h"
#include "settingstext.h"

// Changes single settings of the terminal record behind a password. Simple switches are described
// by a small entry and share one routine: password, enable-or-disable page, save question, write.
// The purchase count follows the same course in separate steps, because its form answers through a
// callback, and a staged copy of the record carries the choices between them. The running record
// is changed only after the save is confirmed, and a failed write puts the earlier record back.
static_assert(sizeof(TerminalConfig) == 772, "TerminalConfig is 772 bytes");
// These pin the places of the fields edited here, so a field added or moved in the record stops
// the build instead of shifting the layout unnoticed.
static_assert(offsetof(TerminalConfig, merchantReceipt) == 664 && offsetof(TerminalConfig, failReceipt) == 769 &&
                  offsetof(TerminalConfig, provinceBills) == 671 && offsetof(TerminalConfig, multiPurchase) == 680 &&
                  offsetof(TerminalConfig, multiPurchaseMax) == 681 && offsetof(TerminalConfig, quickAccess) == 672 &&
                  offsetof(TerminalConfig, receiptDigits) == 693 && offsetof(TerminalConfig, qrPayment) == 710,
              "switch fields of TerminalConfig");

// Staged copy of the record: choices wait here until the save is confirmed. It is refilled from
// the running record when a switch page or the multi-purchase flow starts.
TerminalConfig _ConfValue2;
uint8_t tmp_ReceiptNumbersLanguage;

using namespace settings_page;

namespace {

struct Switch {
    const char *title_en, *title_fa;    // the menu title (the password form's)
    const char *prompt_en, *prompt_fa;  // the enable-or-disable page's prompt
    int password;                       // fnCheckPassword kind
    size_t offset;                      // the byte edited
    void (*after)();                    // after an OK, written or not
};

// Only fields of one byte fit this way of editing, since switch_page reads and writes a single
// byte.
uint8_t *byte_of(TerminalConfig *c, size_t offset) { return reinterpret_cast<uint8_t *>(c) + offset; }

void switch_page(const Switch &s) {
    if (fnCheckPassword(s.password, settings_tr(s.title_en, s.title_fa)) == 1) {
        _ConfValue2 = *_TermConfig;
        const int v = settings_enable_page(settings_tr(s.prompt_en, s.prompt_fa), *byte_of(_TermConfig, s.offset));
        // A time-out or Cancel gives -1 and changes nothing; otherwise the choice itself, 1 or 2,
        // is the value to store.
        if (v >= 0) {
            *byte_of(&_ConfValue2, s.offset) = static_cast<uint8_t>(v);
            if (settings_ask_save() == 1) {
                // The snapshot comes just before the edit, and only one byte is copied over, so
                // the other fields keep what the running record holds at this moment.
                const TerminalConfig before = *_TermConfig;
                *byte_of(_TermConfig, s.offset) = *byte_of(&_ConfValue2, s.offset);
                settings_write_or_restore(before);
                if (s.after) s.after();
            }
        }
    }
    FN_Show_App_Idle();
}

void rebuild_lists_and_menus() {
    InitializeItems();
    Menu_Init();
}

void release_and_rebuild_menus() {
    ReleaseMenue(_menus);
    Menu_Init();
}

const char *multi_title() { return settings_tr("Multi Purchase", "\xce\xd1\xed\xcf \xca\xda\xcf\xc7\xcf\xed"); }

}  // namespace

int fnMerchantReceipt(int) {
    switch_page({"Merchant Receipt", "\xd1\xd3\xed\xcf \x81\xd0\xed\xd1\xe4\xcf\xe5", "Merchant Receipt",
                 "\xd1\xd3\xed\xcf \x81\xd0\xed\xd1\xe4\xcf\xe5", 0, offsetof(TerminalConfig, merchantReceipt), nullptr});
    return 0;
}

int fnUnsuccessfulReceipt(int) {
    switch_page({"Unsuccess Receipt", "\xd1\xd3\xed\xcf \xe4\xc7\xe3\xe6\xdd\xde", "Unsuccessful Receipt",
                 "\xd1\xd3\xed\xcf \xe4\xc7\xe3\xe6\xdd\xde", 0, offsetof(TerminalConfig, failReceipt), nullptr});
    return 0;
}

int fnPayBillProvinceConfig(int) {
    switch_page({"Province TCI Bill", "\xde\xc8\xd6 \xca\xe1\xdd\xe4 \xc7\xd3\xca\xc7\xe4", "Province TCI Bill",
                 "\xde\xc8\xd6 \xca\xe1\xdd\xe4 \xc7\xd3\xca\xc7\xe4", 1, offsetof(TerminalConfig, provinceBills),
                 rebuild_lists_and_menus});
    return 0;
}

int config_QrPayment(int) {
    switch_page({"QR Payment", "\x81\xd1\xcf\xc7\xce\xca \xc8\xc7 QR", "QR Payment", "\x81\xd1\xcf\xc7\xce\xca \xc8\xc7 QR", 0,
                 offsetof(TerminalConfig, qrPayment), release_and_rebuild_menus});
    return 0;
}

int fnMultiPurchace(int) {
    if (fnCheckPassword(0, multi_title()) == 1) {
        _ConfValue2 = *_TermConfig;
        const int v = settings_enable_page(multi_title(), _TermConfig->multiPurchase);
        if (v >= 0) {
            _ConfValue2.multiPurchase = static_cast<uint8_t>(v);
            // The count form is asynchronous: its callback leads to the save.
            return v == 1 ? fnMultiPurchace_GetCount() : fnMultiPurchace_Save();
        }
    }
    FN_Show_App_Idle();
    return 0;
}

int fnMultiPurchace_GetCount(void) {
    // The form takes one to three characters and answers through the callback; until then the
    // enable choice waits in _ConfValue2.
    Frm_GetTxt(multi_title(), settings_tr("Max Purchase Count", "\xd3\xde\xdd \xca\xda\xcf\xc7\xcf \xce\xd1\xed\xcf"), "...",
               fnMultiPurchace_GetCount_Callback, 1, 3, 6, nullptr);
    return 0;
}

int fnMultiPurchace_GetCount_Callback(char *text) {
    char digits[4] = {};
    // At most three characters go into a zeroed buffer of four, so the text ends with a NUL. A
    // null or empty text leaves it empty, strtol gives 0 and the count is refused as too small.
    if (text) memcpy(digits, text, strnlen(text, 3));
    const long n = strtol(digits, nullptr, 10);
    if (n < 1 || n > 999) {
        MSG_Generator(n > 999 ? settings_tr("Count Exceeds", "\xca\xda\xcf\xc7\xcf \xc8\xed\xd4 \xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2")
                              : settings_tr("Count Less than limit", "\xca\xda\xcf\xc7\xcf \x98\xe3\xca\xd1 \xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2"),
                      nullptr, nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 2);
        // Waiting keys are dropped first so that the key read next is a fresh answer to the box:
        // 27 leaves for the idle screen, another key opens the form again.
        Vqkbflush();
        if (VqNoChqGetkey() == 27) {
            FN_Show_App_Idle();
            return 0;
        }
        return fnMultiPurchace_GetCount();
    }
    // Staged: the running record takes the count only with the confirmation.
    memset(_ConfValue2.multiPurchaseMax, 0, 4);
    // The characters are kept as typed: "12" is stored as '1', '2' and two NULs, and "007" keeps
    // its zeros.
    memcpy(_ConfValue2.multiPurchaseMax, digits, strnlen(digits, 3));
    return fnMultiPurchace_Save();
}

int fnMultiPurchace_Save(void) {
    if (settings_ask_save() == 1) {
        // The snapshot precedes all the edits below, so a failed write also brings back the
        // quick-access value.
        const TerminalConfig before = *_TermConfig;
        TerminalConfig *c = _TermConfig;
        c->multiPurchase = _ConfValue2.multiPurchase;
        // When the feature is not enabled the earlier count stays in the record, because the count
        // form was skipped and nothing new was typed.
        if (c->multiPurchase == 1) memcpy(c->multiPurchaseMax, _ConfValue2.multiPurchaseMax, 4);
        // Quick access 7 goes with multi purchase, so it is cleared when the feature is not
        // enabled; other values stay.
        if (c->quickAccess == 7 && c->multiPurchase != 1) c->quickAccess = 0;
        if (settings_write_or_restore(before)) Menu_Init();
    }
    FN_Show_App_Idle();
    return 0;
}

int fnReceiptNumbersLangConfig(int) {
    const char *title = settings_tr("Rcpt Numbers Lang", "\xd2\xc8\xc7\xe4 \xc7\xda\xcf\xc7\xcf \xd1\xd3\xed\xcf");
    int value = 0;
    if (fnCheckPassword(0, title) == 1 &&
        list_page(title, settings_tr("Choose Language", "\xc7\xe4\xca\xce\xc7\xc8 \xd2\xc8\xc7\xe4"), i_ReciptNumberLanguages, 2,
                  _TermConfig->receiptDigits, 0, &value) == 0) {
        tmp_ReceiptNumbersLanguage = static_cast<uint8_t>(value);
        if (settings_ask_save() == 1) {
            const TerminalConfig before = *_TermConfig;
            _TermConfig->receiptDigits = tmp_ReceiptNumbersLanguage;
            if (settings_write_or_restore(before)) {
                // The external PIN pad is dealt with only once the new language is written, so a
                // failed write does not reach it.
                if (_TermConfig->externalPinPad == 1) {
                    ExPedLanguage();
                    VqPP_BeepInit();
                }
                MSG_Generator(settings_tr("Receipt language", "\xd2\xc8\xc7\xe4 \xc7\xda\xcf\xc7\xcf \xd1\xd3\xed\xcf \xc8\xe5"),
                              tmp_ReceiptNumbersLanguage == 1
                                  ? settings_tr("changed to farsi", "\xdd\xc7\xd1\xd3\xed \xca\xdb\xed\xed\xd1 \xed\xc7\xdd\xca")
                                  : settings_tr("changed to english", "\xc7\xe4\x90\xe1\xed\xd3\xed \xca\xdb\xed\xed\xd1 \xed\xc7\xdd\xca"),
                              "...", settings_tr("Successful", "\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde"), nullptr, 2);
                settings_pause(200);
            }
        }
    }
    FN_Show_App_Idle();
    return 0;
}
