// The receipt-barcode and failed-transaction beep settings (see settings/barcode.h).
#include "settings/barcode.h"

#include "core/termconfig.h"
#include "core/termshared.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "settings/password.h"
#include "settings/pickers.h"
#include "settingstext.h"

// Sets the receipt barcode kind and the beep for failed transactions with its volume. Each menu
// entry checks the merchant password, gathers the choices in local variables and asks for
// confirmation before the live record changes. The changed record and a copy of the previous one
// then go through save_or_restore, which writes the new values or puts the old ones back. Both
// entries end on the idle screen, whatever the outcome.
static_assert(offsetof(TerminalConfig, receiptBarcode) == 654 && offsetof(TerminalConfig, failBeep) == 658 &&
                  offsetof(TerminalConfig, soundLevel) == 670,
              "barcode and beep fields of TerminalConfig");

using namespace settings_page;

namespace {

const char *barcode_title() { return settings_tr("Print Barcode", "\x8d\xc7\x81 \xc8\xc7\xd1\x98\xcf"); }
const char *message_title() { return settings_tr("Message", "\x81\xed\xdb\xc7\xe3"); }

// "Changes Save?" with OK or Cancel (no back, 60 s): true on OK; otherwise "Error in Operation".
bool confirmed() {
    uint8_t ok = 1;
    const int r = frm_getOkCancelStatus(message_title(), settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"), 0,
                                        kPageSeconds, &ok);
    // Both tests are needed: ok starts at 1, so after a time-out or Cancel it would still read as
    // OK without the check of r.
    if (r >= 0 && ok == 1) return true;
    MSG_Generator(settings_tr("Error in Operation", "\xce\xd8\xc7 \xcf\xd1 \xda\xe3\xe1\xed\xc7\xca"), nullptr, nullptr,
                  settings_tr("Attention", "\xca\xe6\xcc\xe5"), nullptr, 1);
    return false;
}

// Writes the record; on failure the fields are put back from the copy (the file keeps them too).
void save_or_restore(const TerminalConfig &before) {
    if (settings_write_config()) {
        VqPipeLInit();
        return;
    }
    // Starts from the current live record and puts back the fields of both pages, so one routine
    // serves both entries and the rest of the record stays as it is.
    TerminalConfig c = *_TermConfig;
    memcpy(c.receiptBarcode, before.receiptBarcode, sizeof c.receiptBarcode);
    memcpy(c.failBeep, before.failBeep, sizeof c.failBeep);
    c.soundLevel = before.soundLevel;
    TermConfig_Replace(&c);
    settings_general_failure();
}

}  // namespace

int BeepVolume_OfLevel(int level) { return level == 8 ? 1 : 50; }

int fnBarcodeConfig_Selection(int allowBack) {
    OptionItem items[3] = {{settings_tr("Disable", "\xdb\xed\xd1 \xdd\xda\xc7\xe1"), 0, 3, 0},
                           {settings_tr("Linear Barcode", "\xc8\xc7\xd1\x98\xcf \xce\xd8\xed"), 1, 3, 0},
                           {settings_tr("QR Barcode", "\xc8\xc7\xd1\x98\xcf \xcf\xe6\xc8\xda\xcf\xed"), 2, 3, 0}};
    OptionList list{};
    put(list.title, barcode_title());
    list.count = 3;
    // A stored value above 2 falls back to the first item; the item values equal their positions,
    // so the value serves as the index.
    const unsigned stored = le16(_TermConfig->receiptBarcode);
    list.initial = static_cast<uint8_t>(stored <= 2 ? stored : 0);
    list.items = items;
    const int r = frm_menu(&list, allowBack, 30, nullptr);
    // A picked position becomes the item's value, negative results pass through, and a result of 3
    // or more counts as -1.
    return r >= 0 && r < 3 ? items[r].value : r < 0 ? r : -1;
}

int fnBarcodeConfig(int) {
    if (fnCheckPassword(0, barcode_title()) == 1) {
        const int kind = fnBarcodeConfig_Selection(0);
        if (kind >= 0 && confirmed()) {
            // The copy has to precede the change, since a failed write takes the old value from
            // it.
            const TerminalConfig before = *_TermConfig;
            set_le16(_TermConfig->receiptBarcode, static_cast<unsigned>(kind));
            save_or_restore(before);
        }
    }
    FN_Show_App_Idle();
    return 0;
}

int fnBeepSettingConfig(int) {
    if (fnCheckPassword(0, settings_tr("Failed Beep", "\xc8\xe6\xde \xce\xd8\xc7")) == 1) {
        uint8_t state = static_cast<uint8_t>(le16(_TermConfig->failBeep));
        uint8_t level = _TermConfig->soundLevel;
        bool go = frm_getEnableDisableStatus(message_title(), settings_tr("Failed Txn Beep", "\xd5\xcf\xc7\xed \xc8\xe6\xde \xce\xd8\xc7"), 0,
                                             kPageSeconds, &state) >= 0;
        // The volume is asked when the beep is enabled; leaving that list clears go and drops the
        // whole change, including the new state.
        if (go && state == 1) {
            go = frm_getVolumeLevel(settings_tr("Configuration", "\xca\xe4\xd9\xed\xe3\xc7\xca"),
                                    settings_tr("Terminal Beep Volume", "\xe3\xed\xd2\xc7\xe4 \xd5\xcf\xc7\xed \xc8\xe6\xde"), 1, kPageSeconds,
                                    &level) >= 0;
            if (go) VqChangeVolume(BeepVolume_OfLevel(level));
        }
        if (go && confirmed()) {
            const TerminalConfig before = *_TermConfig;
            TerminalConfig next = before;
            set_le16(next.failBeep, state);
            // With the beep disabled the stored volume stays as it was.
            if (state == 1) next.soundLevel = level;
            TermConfig_Replace(&next);
            save_or_restore(before);
        }
    }
    FN_Show_App_Idle();
    return 0;
}
