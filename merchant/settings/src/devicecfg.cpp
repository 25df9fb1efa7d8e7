// The device settings (see settings/devicecfg.h).
#include "settings/devicecfg.h"

#include <stddef.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "mcore/language.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqstart.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mpinpad/notify.h"
#include "print/receipts.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settings/pickers.h"
#include "settingstext.h"

// Runs the device pages of the settings menu: scanner, language, PIN pad, SIM, power key,
// preferred connection, restart, power off and the PC-POS settings print. A list page answers
// through a callback, and a save question comes before a setting is changed. The new value goes
// into the live _TermConfig, the record is written, and a failed write brings the earlier copy
// back. Choices that must survive from one callback to the next are kept in _CfgScannerValue,
// tmp_Language and _ActiveSim. Apart from the SIM change, which restarts the terminal, a finished
// flow returns to the idle screen.
static_assert(offsetof(TerminalConfig, barcodeScanner) == 660 && offsetof(TerminalConfig, barcodePort) == 662 &&
                  offsetof(TerminalConfig, externalPinPad) == 665 && offsetof(TerminalConfig, language) == 656 &&
                  offsetof(TerminalConfig, powerKey) == 708 && offsetof(TerminalConfig, connectionType) == 584,
              "device fields of TerminalConfig");
// routerKind lies inside a NetProfile, so its place in the record is the profile's offset plus its
// own: 69 through lan and 307 through wifi. Moving a field stops the build here, before code that
// reads the record by byte offset picks up the wrong bytes.
static_assert(offsetof(TerminalConfig, lan) + offsetof(NetProfile, routerKind) == 69 &&
                  offsetof(TerminalConfig, wifi) + offsetof(NetProfile, routerKind) == 307 &&
                  offsetof(TerminalConfig, lanDialPreferred) == 145 && offsetof(TerminalConfig, dualPreferred) == 383 &&
                  offsetof(TerminalConfig, activePreferred) == 406 && offsetof(TerminalConfig, activeRouterKind) == 407,
              "preferred-link fields of TerminalConfig");

// Working copy of the whole record for the scanner flow. The status page fills it, the port
// callback edits it and fnConfigScanner_SaveFile makes it live. It replaces the entire record on
// saving, so it must be taken afresh on entry or it would bring back old values of unrelated
// settings.
TerminalConfig _CfgScannerValue;
// The language picked from the list, held until the save question is answered; the running
// language does not change before that.
uint8_t tmp_Language;

using namespace settings_page;

namespace {

const char *error_title() { return settings_tr("Error", "\xce\xd8\xc7"); }
const char *attention_title() { return settings_tr("Attention", "\xca\xe6\xcc\xe5"); }

// ---- barcode scanner ----

bool taken_by_register(const TerminalConfig &c, int port) {
    // A register link claims a port only while a PC-POS protocol is set: medium 3 occupies port 0
    // and medium 4 occupies port 13. With protocol 0 both ports are free, whatever the medium
    // says.
    return c.PcPosProtocol != 0 && ((port == 0 && c.PcPosMedium == 3) || (port == 13 && c.PcPosMedium == 4));
}

// ---- language ----

OptionItem g_langPersianFirst[2], g_langEnglishFirst[2];

// Both lists hold the same two entries in opposite order. The value travels with the entry and not
// with its position, so Persian gives 0 and English gives 1 from either list. The third number is
// the list length and is repeated in both entries.
void fill_language_lists() {
    g_langPersianFirst[0] = {"\xdd\xc7\xd1\xd3\xed", 0, 2, 0};
    g_langPersianFirst[1] = {"English", 1, 2, 0};
    g_langEnglishFirst[0] = {"English", 1, 2, 0};
    g_langEnglishFirst[1] = {"\xdd\xc7\xd1\xd3\xed", 0, 2, 0};
}

// Item lists and messages are remade first, then the old menu tree is released before Menu_Init
// builds the new one. _TerminalLanguage must already hold the final language when this is called.
void rebuild_in_running_language() {
    InitializeItems();
    MessageInit();
    ReleaseMenue(_menus);
    Menu_Init();
}

// ---- PIN pad ----

// Pairs the pad and sets it up; switches it off again when it is too old.
void bring_up_pad() {
    MSG_Generator(settings_tr("Preparing", "\xcf\xd1 \xcd\xc7\xe1 \xc2\xe3\xc7\xcf\xe5 \xd3\xc7\xd2\xed"), nullptr, nullptr,
                  attention_title(), nullptr, 2);
    // Marked active before the first exchange with the pad. The version check below reads
    // _vqST_PinpadInfo, so it has to come after the introduction.
    pedIsActive = 1;
    VQPP_Init();
    VQPP_Introduction();
    const int supported = VQPP_CheckSupportVer();
    VqDelayMs(500);
    // An empty version string is tested before the support result: without a version there is
    // nothing to compare, so the user sees a general failure and not the "too old" message.
    if (_vqST_PinpadInfo.version[0] == 0) {
        MSG_Generator(settings_tr("General Failure", "\xce\xd8\xc7 \xcf\xd1 \xda\xe3\xe1\xed\xc7\xca"), nullptr,
                      settings_tr("Pin Pad", "\x81\xed\xe4 \x81\xcf"), error_title(), nullptr, 1);
        return;
    }
    if (supported != 1) {
        // Changes the live record from on (1) to off (2). The caller writes the record after this
        // returns, so the refusal is what gets stored.
        _TermConfig->externalPinPad = 2;
        MSG_Generator(settings_tr("PinPad supported ver", "\xe4\xd3\xce\xe5 \x81\xed\xe4 \x81\xcf \xc7\xd2"), "1.05",
                      settings_tr("is less", "\x98\xe3\xca\xd1 \xc7\xd3\xca"), error_title(), nullptr, 1);
        return;
    }
    // 0 leaves the pad's event check as it is; a nonzero argument would switch it off during the
    // setup.
    PinPad_SetUpFeatures(0);
}

// ---- restart and power off ----

// The power-off key disabled: "Is Inactive" and false; else the question (60 s): true on Enter.
bool device_command_asked(const char *question_en, const char *question_fa) {
    // powerKey 2 means disabled. It blocks the restart question as well as the power-off one,
    // since both commands come through here.
    if (_TermConfig->powerKey == 2) {
        MSG_Generator(settings_tr("Device Power Off", "\xce\xc7\xe3\xe6\xd4 \x98\xd1\xcf\xe4 \xcf\xd3\xca\x90\xc7\xe5"),
                      settings_tr("Is Inactive", "\xdb\xed\xd1\xdd\xda\xc7\xe1 \xc7\xd3\xca"), nullptr, error_title(), nullptr, 1);
        return false;
    }
    // Starts at -1 so that a page which ends without setting an answer counts as a refusal; 0
    // alone is a yes.
    int answer = -1;
    message(attention_title(), settings_tr(question_en, question_fa), "", "", 0, kPageSeconds, &answer);
    return answer == 0;
}

// ---- preferred connection ----

void save_prefered(int value) {
    // The change is made on a copy, so the live record is replaced in one step and "before" stays
    // available for a failed write.
    const TerminalConfig before = *_TermConfig;
    TerminalConfig next = before;
    TerminalConfig *c = &next;
    const uint8_t v = static_cast<uint8_t>(value);
    // The connection type decides which field pair takes the value: the link's own field and the
    // matching active one, kept equal. With type 7 and value 6, dualPreferred and activePreferred
    // both become 6. Types 1 and 6 store a router kind instead. Another type returns with nothing
    // changed or written.
    switch (c->connectionType) {
    case 3: c->lanDialPreferred = c->activePreferred = v; break;
    case 7: c->dualPreferred = c->activePreferred = v; break;
    case 1: c->lan.routerKind = c->activeRouterKind = v; break;
    case 6: c->wifi.routerKind = c->activeRouterKind = v; break;
    default: return;
    }
    TermConfig_Replace(&next);
    settings_write_or_restore(before);
}

}  // namespace

// Sends language and beep settings to the pad, then reads its capabilities and raises the matching
// global flags. Flags are raised here but not lowered, so one set by an earlier call keeps its
// value. The contactless part depends on VQPP_GetTermInfo answering 0; the magnetic-stripe test at
// the end runs either way.
void PinPad_SetUpFeatures(int eventCheckOff) {
    VQPP_SetLanguageAndBeep();
    NotifyPinPad(4);
    NotifyPinPad(6);
    if (VQPP_GetTermInfo() == 0) {
        pinpad_hasClessModule = 1;
        if (eventCheckOff) ExPedSetEventCheck(0);
        // The bytes are compared with the character '1', not the number 1. The three flags must be
        // settled before ExPedSetNFCFlag, which passes them to the pad together.
        if (_PosAuth.bytes[268] == '1') mana = 1;
        if (_PosAuth.bytes[269] == '1') rightel = 1;
        if (_PosAuth.bytes[236] == '1') {
            VQPP_LEDDance(200);
            VqIccInit();
            tabriz = 1;
        }
        ExPedSetNFCFlag(rightel, mana, tabriz);
    }
    if (VQPP_HasMsrModule() == 0) pinpad_hasMsrModule = 1;
}

// ---- barcode scanner ----

int fnConfigScanner_BarcodeScannerStatus(int) {
    // Snapshot of the live record; the following pages change this copy, so leaving the flow
    // midway changes nothing.
    _CfgScannerValue = *_TermConfig;
    const int v = settings_enable_page(settings_tr("Barcode Scanner", "\xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4"),
                              static_cast<uint8_t>(le16(_TermConfig->barcodeScanner)));
    if (v < 0) {
        FN_Show_App_Idle();
        return 0;
    }
    set_le16(_CfgScannerValue.barcodeScanner, static_cast<unsigned>(v));
    // Only an enabled scanner needs a port. Any other choice goes straight to the save question
    // and keeps the stored port.
    return v == 1 ? fnConfigScanner_ChooseScannerPort() : fnConfigScanner_SaveFile();
}

// Opens the port list and returns at once with 0; the flow goes on in the callback. The callback
// also comes back here when the chosen port is taken.
int fnConfigScanner_ChooseScannerPort(void) {
    Frm_GetType(settings_message_title(), settings_tr("Barcode Port", "\x81\xe6\xd1\xca \xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4"),
                reinterpret_cast<void *>(&fnConfigScanner_ChooseScannerPort_Callback), i_BarcodeScannerPort, 5);
    return 0;
}

// Refuses a port already held by the register link or the PIN pad and opens the list again, so the
// flow goes on to saving only with a free port. Port 3, for example, is refused while
// externalPinPad is 1. The check reads the live record, because the other devices' settings are
// not edited in this flow. If both clashes apply, the register message is shown.
int fnConfigScanner_ChooseScannerPort_Callback(int port) {
    const TerminalConfig &c = *_TermConfig;
    const bool to_register = taken_by_register(c, port);
    const bool to_pad = port == 3 && c.externalPinPad == 1;
    if (to_register || to_pad) {
        message(error_title(), settings_tr("Selected Port", "\x81\xe6\xd1\xca \xc7\xe4\xca\xce\xc7\xc8 \xd4\xcf\xe5"),
                to_register ? settings_tr("is used for", "\xc8\xd1\xc7\xed \xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xd1\xc7\xed\xc7\xe4\xe5")
                            : settings_tr("is used for", "\xde\xc8\xe1\xc7 \xc8\xd1\xc7\xed \x81\xed\xe4 \x81\xcf"),
                to_register ? settings_tr("PC-POS connection", "\xcf\xd1 \xe4\xd9\xd1 \x90\xd1\xdd\xca\xe5 \xd4\xcf\xe5")
                            : settings_tr("pinpad reader", "\xcf\xd1 \xe4\xd9\xd1 \x90\xd1\xdd\xca\xe5 \xd4\xcf\xe5"),
                0, 0);
        return fnConfigScanner_ChooseScannerPort();
    }
    set_le16(_CfgScannerValue.barcodePort, static_cast<unsigned>(port));
    set_le16(_CfgScannerValue.barcodeScanner, 1);
    return fnConfigScanner_SaveFile();
}

// Asks for confirmation, then puts the edited copy in place and writes it. A negative answer from
// the question page, such as a page left without a choice, skips both branches and goes to idle
// with nothing written.
int fnConfigScanner_SaveFile(void) {
    const TerminalConfig before = *_TermConfig;
    uint8_t ok = 1;
    if (frm_getOkCancelStatus(settings_message_title(),
                              settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"), 0,
                              kPageSeconds, &ok) >= 0) {
        if (ok == 1) {
            TermConfig_Replace(&_CfgScannerValue);
            if (settings_write_or_restore(before)) {
                MSG_Generator(settings_tr("Operation Successful", "\xca\xdb\xed\xed\xd1\xc7\xca \xc7\xe4\xcc\xc7\xe3 \xd4\xcf"), nullptr,
                              nullptr, attention_title(), nullptr, 2);
                // The port is opened after the write has succeeded, and from the live record, so a
                // setting that was rolled back does not start the scanner.
                if (le16(_TermConfig->barcodeScanner) == 1) VqInitBarcodePort();
            }
        } else {
            MSG_Generator(settings_tr("Cancel configuration", "\xe1\xdb\xe6 \x81\xed\x98\xd1\xc8\xe4\xcf\xed"), nullptr, nullptr,
                          attention_title(), nullptr, 1);
            TermConfig_Replace(&before);
        }
    }
    FN_Show_App_Idle();
    return 0;
}

// ---- language ----

int fnLanguageConfig(int) { return fnLanguageConfig_ChangeLanguage(0); }

// Lists the running language first, using the list that matches _TerminalLanguage. The lists are
// filled right before use because they are empty until then.
int fnLanguageConfig_ChangeLanguage(int) {
    fill_language_lists();
    Frm_GetType(settings_message_title(), settings_tr("Choose Language", "\xc7\xe4\xca\xce\xc7\xc8 \xd2\xc8\xc7\xe4"),
                reinterpret_cast<void *>(&fnLanguageConfig_ChangeLanguage_Callback),
                _TerminalLanguage == 0 ? g_langPersianFirst : g_langEnglishFirst, 5);
    return 0;
}

int fnLanguageConfig_ChangeLanguage_Callback(int value) {
    tmp_Language = static_cast<uint8_t>(value);
    return fnLanguageConfig_Save();
}

// Applies the picked language to both the running state and the record, then writes it. An answer
// of 0 leaves everything alone; other answers rebuild the menus in whichever language is in force
// at the end.
int fnLanguageConfig_Save(void) {
    const int answer = settings_ask_save();
    if (answer == 1) {
        const TerminalConfig before = *_TermConfig;
        // The running language lives outside the record, so it needs its own saved value;
        // restoring the record alone would leave the two disagreeing.
        const uint8_t language_before = _TerminalLanguage;
        _TerminalLanguage = tmp_Language;
        _TermConfig->language = tmp_Language;
        // A language other than 0 also resets the receipt digits to 0; choosing language 0 keeps
        // the stored digit choice.
        if (tmp_Language != 0) _TermConfig->receiptDigits = 0;
        if (settings_write_config()) {
            // The pad is told after the write succeeds, so it does not switch to a language the
            // terminal then gives up.
            if (_TermConfig->externalPinPad == 1) {
                ExPedLanguage();
                VqPP_BeepInit();
            }
            VqTimerSet(0, 200);
            MSG_Generator(settings_tr("Device language", "\xd2\xc8\xc7\xe4 \xcf\xd3\xca\x90\xc7\xe5 \xc8\xe5"),
                          settings_tr("changed", "\xdd\xc7\xd1\xd3\xed \xca\xdb\xed\xed\xd1 \xed\xc7\xdd\xca"), "...",
                          settings_tr("Successful", "\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde"), nullptr, 2);
            settings_pause(200);
        } else {
            TermConfig_Replace(&before);
            _TerminalLanguage = language_before;
            settings_general_failure();
        }
    }
    // Also reached after a failed write. By then the old language is back, so the rebuild returns
    // the texts to it.
    if (answer != 0) rebuild_in_running_language();
    FN_Show_App_Idle();
    return 0;
}

// ---- SIM choice ----

uint8_t _ActiveSim;

// Opens the SIM list once the password is accepted; a wrong or abandoned password goes to idle.
// The choice arrives in fnSelectSim_ChangeSim_Callback.
int fnSelectSim(void) {
    InitializeItems();  // i_SIM_No in the running language
    const char *title = settings_tr("Choose SIM Number", "\xc7\xe4\xca\xce\xc7\xc8 \xd3\xed\xe3 \x98\xc7\xd1\xca");
    if (fnCheckPassword(0, title) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    Frm_GetType(settings_message_title(), title, reinterpret_cast<void *>(&fnSelectSim_ChangeSim_Callback), i_SIM_No, 5);
    return 0;
}

// Reduces the choice to 0 or 1: 1 selects the second SIM, anything else the first.
int fnSelectSim_ChangeSim_Callback(int value) {
    _ActiveSim = value == 1 ? 1 : 0;
    return fnSelectSim_Save();
}

// Stores the slot and restarts the terminal. A refusal or a failed write falls through to the idle
// screen without a restart, and ActiveSIM keeps its value.
int fnSelectSim_Save(void) {
    if (settings_ask_save() == 1) {
        const TerminalConfig before = *_TermConfig;
        _TermConfig->simSlot = _ActiveSim;
        // ActiveSIM follows only a written record: the terminal never runs on a SIM its file
        // does not hold.
        if (settings_write_or_restore(before)) {
            ActiveSIM = _ActiveSim;
            MSG_Generator(settings_tr("Active Sim:", "\xd3\xed\xe3 \x98\xc7\xd1\xca \xcf\xd3\xca\x90\xc7\xe5 \xc8\xe5"),
                          _ActiveSim == 1 ? settings_tr("SIM 02", "\xd3\xed\xe3 \x98\xc7\xd1\xca \xcf\xe6")
                                          : settings_tr("SIM Card", "\xd3\xed\xe3 \x98\xc7\xd1\xca"),
                          settings_tr("", "\xca\xdb\xed\xed\xd1 \xed\xc7\xdd\xca"),
                          settings_tr("Successful", "\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde"), nullptr, 2);
            settings_pause(200);
            VqReboot(0);
            return 0;
        }
    }
    FN_Show_App_Idle();
    return 0;
}

// ---- the other device settings ----

int fnPcPosTerm(int) {
    // The printer is checked after the password has passed, so a wrong password brings up no
    // printer message.
    if (fnCheckPassword(0, settings_tr("Protocol Settings", "\xca\xe4\xd9\xed\xe3\xc7\xca \x81\xd1\xe6\xca\x98\xe1 \xe5\xc7")) == 1 &&
        CheckPrinter(1) == 0)
        Rep_PrintPcPosSetting();
    FN_Show_App_Idle();
    return 0;
}

int fnPinPadConfig(int) {
    const char *pad = settings_tr("Pin Pad", "\x81\xed\xe4 \x81\xcf");
    if (fnCheckPassword(0, pad) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    const int v = settings_enable_page(pad, _TermConfig->externalPinPad);
    if (v < 0) {
        FN_Show_App_Idle();
        return 0;
    }
    // The counterpart of the port check in the scanner flow: an enabled scanner on port 3 keeps
    // the pad from being switched on. Whichever device is set up first holds the port.
    if (v == 1 && le16(_TermConfig->barcodeScanner) == 1 && le16(_TermConfig->barcodePort) == 3) {
        message(error_title(), settings_tr("Pinpad Port", "\x81\xe6\xd1\xca \x81\xed\xe4 \x81\xcf"),
                settings_tr("is used for", "\xde\xc8\xe1\xc7 \xc8\xd1\xc7\xed \xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4"),
                settings_tr("barcode reader", "\xcf\xd1 \xe4\xd9\xd1 \x90\xd1\xdd\xca\xe5 \xd4\xcf\xe5"), 0, 0);
        FN_Show_App_Idle();
        return 0;
    }
    if (settings_ask_save() == 1) {
        const TerminalConfig before = *_TermConfig;
        _TermConfig->externalPinPad = static_cast<uint8_t>(v);
        // Runs with the record already at 1 and before the write, because bring_up_pad may turn
        // the value to 2 and that result is the one to be stored.
        if (v == 1) bring_up_pad();
        settings_write_or_restore(before);
    }
    FN_Show_App_Idle();
    return 0;
}

int fnResetTerminal(int) {
    if (device_command_asked("Reset terminal?", " \xd1\xc7\xe5 \xc7\xe4\xcf\xc7\xd2\xed \xe3\xcc\xcf\xcf \xd4\xe6\xcf \xbf")) VqReboot(0);
    FN_Show_App_Idle();
    return 0;
}

int fnPowerOffTerminal(int) {
    if (device_command_asked("Power off terminal?", "\xcf\xd3\xca\x90\xc7\xe5 \xce\xc7\xe3\xe6\xd4 \xd4\xe6\xcf\xbf")) VqPowerOff();
    FN_Show_App_Idle();
    return 0;
}

// Saves the key setting, then passes the live value to the device. This happens after the write,
// so a failed write hands over the restored value and not the one just picked.
int fnPowerKeyConfig(int) {
    if (fnCheckPassword(1, settings_tr("Device Power Key", "\x98\xe1\xed\xcf \x81\xc7\xe6\xd1 \xcf\xd3\xca\x90\xc7\xe5")) == 1) {
        const int v = settings_enable_page(settings_tr("Power Key", "\x98\xe1\xed\xcf \x81\xc7\xe6\xd1"), _TermConfig->powerKey);
        if (v >= 0) {
            const int answer = settings_ask_save();
            if (answer == 1) {
                const TerminalConfig before = *_TermConfig;
                _TermConfig->powerKey = static_cast<uint8_t>(v);
                settings_write_or_restore(before);
            }
            if (answer != 0) {
                // Only 2 disables the key: 2 gives 0, while 1 or an unset 0 gives 1.
                const uint8_t enable = _TermConfig->powerKey == 2 ? 0 : 1;
                UiTrace("VqSetPowerKeyEnableStatus", enable, 0, "");
                VqSetPowerKeyEnableStatus(enable);
            }
        }
    }
    FN_Show_App_Idle();
    return 0;
}

// Types 1 and 6 choose a modem or network kind, types 3 and 7 choose which of two links goes
// first; other types get a message. When a list opens, the function returns without going to idle,
// since the idle screen would replace the list.
int fnPreferedConnection(int) {
    const uint8_t type = _TermConfig->connectionType;
    if (type == 1 || type == 6) {
        if (fnCheckPassword(0, settings_tr("Network Type", "\xe4\xe6\xda \xd4\xc8\x98\xe5 \xe3\xca\xd5\xe1")) == 1)
            return fnPreferedConnection_GetModemType();
    } else if (type == 3 || type == 7) {
        if (fnCheckPassword(0, settings_tr("Prior Connection", "\xc7\xe6\xe1\xe6\xed\xca \xc7\xd1\xca\xc8\xc7\xd8")) == 1)
            return fnPreferedConnection_GetConnection();
    } else {
        MSG_Generator(error_title(), settings_tr("Invalid Conn Type", "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xe4\xc7\xe3\xda\xca\xc8\xd1"),
                      nullptr, settings_tr("Connection Test", "\xca\xd3\xca \xc7\xd1\xca\xc8\xc7\xd8"), nullptr, 1);
    }
    FN_Show_App_Idle();
    return 0;
}

// The stored preference selects the list variant: for type 3 a lanDialPreferred of 2 takes
// i_PreferedConnType, for type 7 a dualPreferred of 6 takes i_PreferedConnTypeWifi.
int fnPreferedConnection_GetConnection(void) {
    const TerminalConfig &c = *_TermConfig;
    OptionItem *items = c.connectionType == 3 ? (c.lanDialPreferred == 2 ? i_PreferedConnType : i_PreferedConnType_N)
                                              : (c.dualPreferred == 6 ? i_PreferedConnTypeWifi : i_PreferedConnTypeWifi_N);
    Frm_GetType(settings_tr("Prior Connection", "\xc7\xe6\xe1\xe6\xed\xca \xc7\xd1\xca\xc8\xc7\xd8"),
                settings_tr("Connection Type", "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8"),
                reinterpret_cast<void *>(&fnPreferedConnection_Save), items, 5);
    return 0;
}

// Called for types 1 and 6. The router kind of the matching profile selects the list; 1 takes the
// variant without _N.
int fnPreferedConnection_GetModemType(void) {
    const TerminalConfig &c = *_TermConfig;
    const bool lan = c.connectionType == 1;
    OptionItem *items = lan ? (c.lan.routerKind == 1 ? i_PreferedModemType : i_PreferedModemType_N)
                            : (c.wifi.routerKind == 1 ? i_PreferedModemType_Wifi : i_PreferedModemType_N_Wifi);
    Frm_GetType(settings_message_title(),
                lan ? settings_tr("Network Type", "\xe4\xe6\xda \xd4\xc8\x98\xe5 \xe3\xca\xd5\xe1")
                    : settings_tr("Modem Type", "\xe4\xe6\xda \xe3\xe6\xcf\xe3 \xe3\xca\xd5\xe1"),
                reinterpret_cast<void *>(&fnPreferedConnection_Save), items, 5);
    return 0;
}

// Shared callback of both lists. It receives just a number; save_prefered works out from the
// connection type whether that is a link or a router kind.
int fnPreferedConnection_Save(int value) {
    if (settings_ask_save() == 1) save_prefered(value);
    FN_Show_App_Idle();
    return 0;
}
