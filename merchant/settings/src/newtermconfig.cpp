// The first-configuration wizard (see settings/newtermconfig.h).
#include "settings/newtermconfig.h"

#include <string.h>

#include <memory>

#include "core/configfile.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/appkeys.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwifi.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mui/idle.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "print/receipts.h"
#include "settings/barcode.h"
#include "settings/connconfig.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settings/pcpos.h"
#include "settings/pickers.h"
#include "settingstext.h"

// Walks the user through the terminal's first configuration, or through the same pages again
// later. Pages edit a working TerminalConfig and a working link record, so the live records stay
// as they are until fnNewTermConfig_Save. The step engine asks doConfig for a page and reads its
// answer: 0 done, 1 skipped, 2 back, 3 cancelled. A cancelled or failed first run starts over with
// fresh working records, while a later run simply ends. Language and switch choices are the
// exception and take effect at once, so that the following pages can use them.
static_assert(offsetof(TerminalConfig, terminalId) == 585 && offsetof(TerminalConfig, messageMode) == 602 &&
                  offsetof(TerminalConfig, firstSerial) == 610 && offsetof(TerminalConfig, acquirerId) == 626 &&
                  offsetof(TerminalConfig, supportPhone) == 638 && offsetof(TerminalConfig, receiptDigits) == 693 &&
                  offsetof(TerminalConfig, topupNationalCode) == 707 && offsetof(TerminalConfig, switchProfile) == 709,
              "wizard fields of TerminalConfig");

// When set, this function answers in place of the real pages. The step order, the history and the
// fixed values after steps 3 and 4 still run as usual.
int (*g_newTermConfigPageSeam)(int, int, int, TerminalConfig *, TmsLinkSettings *);

using namespace settings_page;

namespace {

// The two are equal by value but unrelated: one is a step number, the other the size of the back
// history.
constexpr int kSave = 100, kHistory = 100;
// The order of the pages, which is not numeric: 13 is followed by 16, then 14. kSave must stay
// last, because reaching it makes the engine save.
const int kSteps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 14, kSave};

const char *config_title() { return settings_tr("Configuration", "\xca\xe4\xd9\xed\xe3\xc7\xca"); }

// An enable-or-disable page (back allowed) over a 16-bit or 1-byte flag; 0 preselects fallback.
int flag_page(const char *prompt, uint8_t *field, int width, unsigned fallback) {
    // A stored 0 means not yet chosen, so the page opens on the fallback: 0 with fallback 2
    // preselects 2, while a stored 1 stays 1. The field is written for a non-negative answer
    // alone, so going back or cancelling keeps the old value.
    const unsigned stored = width == 2 ? le16(field) : field[0];
    uint8_t v = static_cast<uint8_t>(stored ? stored : fallback);
    const int r = frm_getEnableDisableStatus(config_title(), prompt, 1, kPageSeconds, &v);
    if (r >= 0) {
        if (width == 2) set_le16(field, v);
        else field[0] = v;
    }
    return page_result(r);
}

// A one-byte choice over a shared list; 0 and the value stored in *field.
int byte_list(const char *prompt, OptionItem *items, uint8_t *field) {
    int value = 0;
    // The list length comes from the first entry, so the list must have been filled by
    // InitializeItems beforehand.
    const int r = list_page(config_title(), prompt, items, items[0].count, field[0], 1, &value);
    if (r == 0) field[0] = static_cast<uint8_t>(value);
    return r;
}

// The embedded flows answer 0 done, 1 left backwards, 2 cancelled.
int flow_result(int r) { return r == 1 ? 2 : r == 2 ? 3 : r; }

void port_refused(const char *l3en, const char *l3fa, const char *l4en, const char *l4fa) {
    // Static, so the page stays valid after this returns while the display may still use its
    // address. It is cleared first because the previous call's text is still in it.
    static MessagePage page;
    memset(&page, 0, sizeof page);
    put(page.title, config_title());
    put(page.lines[0], settings_tr("Error", "\xce\xd8\xc7"));
    put(page.lines[1], settings_tr("Selected Port", "\x81\xe6\xd1\xca \xc7\xe4\xca\xce\xc7\xc8 \xd4\xcf\xe5"));
    put(page.lines[2], settings_tr(l3en, l3fa));
    put(page.lines[3], settings_tr(l4en, l4fa));
    MSG_DisplayMessage(&page, 0, 0);
}

// The working records of a run, rebuilt at every (re)start.
void prepare(int firstRun, TerminalConfig *work, TmsLinkSettings *tms) {
    // A first run starts from zeros plus the support phone from the configuration file, network 1
    // and the default acquirer. A later run overwrites all of that with a copy of the live record,
    // so the pages open on the current settings.
    memset(work, 0, sizeof *work);
    fnNewTermConfig_CopyPosConfigFileData(work);
    if (firstRun) {
        set_le16(work->terminalNetwork, 1);
        put(work->acquirerId, Main_IIN);
    } else {
        *work = *_TermConfig;
    }
    *tms = _TmsLocalConfig;
}

}  // namespace

// ---- entries and the step engine ----

int fnNewTermConfig_TermConfig(int firstRun) {
    InitializeItems();
    // A first run goes in without a password; a later one must pass the password check or ends at
    // the idle screen.
    if (firstRun) return fnNewTermConfig_NewFlow(1);
    if (fnCheckPassword(1, settings_tr("Message", "\x81\xed\xdb\xc7\xe3"))) return fnNewTermConfig_NewFlow(0);
    FN_Show_App_Idle();
    return 0;
}

// Gives the step after the one passed in: 13 gives 16 and 14 gives kSave. A number that is not
// found, such as 0, gives the first step, which is how the engine begins.
int fnNewTermConfig_NewFlow_GetNextStep(int step) {
    const int n = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);
    for (int i = 0; i + 1 < n; ++i)
        if (kSteps[i] == step) return kSteps[i + 1];
    return kSteps[0];
}

// Runs pages until a save succeeds or, on a later run, until the user cancels or the save returns
// 0. The working records are on the heap, which keeps them off the stack while pages and flows
// run. The result is 1 after a save and 0 otherwise.
int fnNewTermConfig_NewFlow(int firstRun) {
    auto work = std::make_unique<TerminalConfig>();
    auto tms = std::make_unique<TmsLinkSettings>();
    int history[kHistory];
    int result = 0;
    for (bool restart = true; restart;) {
        restart = false;
        prepare(firstRun, work.get(), tms.get());
        int top = -1, dir = 1, step = fnNewTermConfig_NewFlow_GetNextStep(0);
        for (bool running = true; running;) {
            const int r = fnNewTermConfig_doConfig(firstRun, step, dir, work.get(), tms.get());
            if (r == 0 || r == 1) {
                dir = 1;
                // Only a completed page is remembered. A skipped one (answer 1) is left out, so
                // going back passes over it to the last page the user really answered.
                if (r == 0 && top + 1 < kHistory) history[++top] = step;
                const int next = fnNewTermConfig_NewFlow_GetNextStep(step);
                if (next != kSave) {
                    step = next;
                    continue;
                }
                result = fnNewTermConfig_Save(firstRun, work.get(), tms.get());
                running = false;
                restart = result == 0 && firstRun;
            } else if (r == 2) {
                // dir 0 tells an embedded flow that it is entered from behind. With 1 and 2
                // completed, back from 3 opens 2, and back again opens 1. The oldest entry is
                // kept, so back on the first page shows that page again.
                dir = 0;
                if (top >= 0) {
                    step = history[top];
                    if (top > 0) --top;
                }
            } else if (r == 3) {
                // Cancelling drops the working copies. A first run cannot be left this way: it
                // starts again from prepare.
                running = false;
                restart = firstRun != 0;
            }
        }
    }
    FN_Show_App_Idle();
    return result;
}

namespace {
// Maps a step number to its page. dir goes to steps 4 and 8 alone, whose flows have several pages
// of their own and must know from which end they are entered.
int run_page(int firstRun, int step, int dir, TerminalConfig *w, TmsLinkSettings *tms) {
    switch (step) {
    case 1: return fnNewTermConfig_Language(firstRun, w);
    case 2: return fnNewTermConfig_ChooseSwitch(firstRun, w);
    case 3: return fnNewTermConfig_TerminalId(firstRun, w);
    case 4: return flow_result(fnConnConfig_TermConfigFlow(w, dir, tms));
    case 5: return fnNewTermConfig_TransNotification(w);
    case 6: return fnNewTermConfig_NotificationSoundVolume(w);
    case 7: return fnNewTermConfig_ShiftManagement(w);
    case 8: return g_ucPcPosCapability ? flow_result(fnConfigPcPos_PcPosConfigFlow(w, 0, dir)) : 0;
    case 9: return fnNewTermConfig_BarcodeScanner(w);
    case 10: return fnNewTermConfig_BarcodeScannerPort(w);
    case 11: return fnNewTermConfig_PrintBarcode(w);
    case 12: return fnNewTermConfig_MerchantReceipt(w);
    case 13: return fnNewTermConfig_GetNationalCodeInTopupService(w);
    case 14: return fnNewTermConfig_SupportPhone(w);
    case 15: return fnNewTermConfig_ReceiptNumberLanguage(w);
    case 16: return fnNewTermConfig_PowerOffKeyEnableStatus(w);
    default: return 0;
    }
}
}  // namespace

// Runs one page and then the silent steps tied to it. The default merchant password follows step
// 3; the fixed host values follow step 4 only when it was completed, so going back or cancelling
// there does not set them.
int fnNewTermConfig_doConfig(int firstRun, int step, int dir, TerminalConfig *w, TmsLinkSettings *tms) {
    if (step == kSave) return 1;
    const int r = g_newTermConfigPageSeam ? g_newTermConfigPageSeam(firstRun, step, dir, w, tms)
                                          : run_page(firstRun, step, dir, w, tms);
    if (step == 3) fnNewTermConfig_FirstConfig(firstRun, w);  // whatever the page answered
    if (step == 4 && r == 0) {
        // The fixed host parameters, after the communication settings.
        fnNewTermConfig_MessageType(w);
        fnNewTermConfig_SendPeriod(w);
        fnNewTermConfig_TransactionSerial(w);
        fnNewTermConfig_BatchNumber(w);
        fnNewTermConfig_AutoSettlement(w);
        fnNewTermConfig_CurrencyCode(w);
    }
    return r;
}

void fnNewTermConfig_CopyPosConfigFileData(TerminalConfig *w) {
    PspConfigData cfg;
    memset(&cfg, 0, sizeof cfg);
    ConfigFile_getCurrentData(&cfg);
    // A NUL is forced because the field may be filled to its end. An empty phone leaves the
    // record's own value in place.
    cfg.pspTel[sizeof cfg.pspTel - 1] = 0;
    if (cfg.pspTel[0]) put(w->supportPhone, cfg.pspTel);
}

// ---- pages ----

int fnNewTermConfig_Language(int firstRun, TerminalConfig *w) {
    // The language is asked on the first run alone; later answers are 1, which keeps this page out
    // of the back history.
    if (!firstRun) return 1;
    const int r = byte_list(settings_tr("Choose Language", "\xc7\xe4\xca\xce\xc7\xc8 \xd2\xc8\xc7\xe4"), i_Languages, &w->language);
    if (r == 0) {
        // Takes effect now, not at the save, so the remaining pages appear in the chosen language.
        // The shared lists hold translated titles and must be rebuilt with it.
        _TerminalLanguage = w->language;
        InitializeItems();
    }
    return r;
}

int fnNewTermConfig_ChooseSwitch(int firstRun, TerminalConfig *w) {
    if (!firstRun) return 1;
    const int r = byte_list(settings_tr("Choose Switch", "\xc7\xe4\xca\xce\xc7\xc8 \xd3\xe6\xed\xed\x8d"), i_ChooseSwitch, &w->switchProfile);
    if (r == 0) {
        // Applied at once like the language, and followed by a rebuild of the shared lists.
        _TerminalSWID = w->switchProfile;
        InitializeItems();
    }
    return r;
}

int fnNewTermConfig_TerminalId(int firstRun, TerminalConfig *w) {
    // On a later run the page is skipped only if an id exists and both states have the expected
    // values; if one condition fails, the id is asked again.
    if (!firstRun && w->terminalId[0] && PosState == 2 && KeyState == 1) return 1;
    char text[9];
    // Edited in a local buffer of eight characters plus NUL, so an abandoned form leaves the
    // record's id untouched.
    put(text, w->terminalId);
    const int r = text_form(config_title(), settings_tr("Terminal ID", "\xd4\xe3\xc7\xd1\xe5 \xca\xd1\xe3\xed\xe4\xc7\xe1"), "", 2, 8, 19, text);
    if (r == 0) put(w->terminalId, text);
    return r;
}

int fnNewTermConfig_FirstConfig(int firstRun, TerminalConfig *w) {
    // Puts the default password in a new record; later runs keep their own. A password already
    // present in the live record still wins, as the save copies it over this one.
    if (firstRun) {
        char pwd[5];
        Merchant_DefaultPassword(pwd);
        memset(w->merchantPassword, 0, sizeof w->merchantPassword);
        memcpy(w->merchantPassword, pwd, 4);
    }
    return 0;
}

int fnNewTermConfig_MessageType(TerminalConfig *w) {
    w->messageMode = 1;
    return 0;
}

int fnNewTermConfig_SendPeriod(TerminalConfig *w) {
    // A default for an empty field; a period already stored is kept.
    if (!w->sendPeriod[0]) put(w->sendPeriod, "1");
    return 0;
}

// Writes the current serial as six digits, padded with zeros on the left. For "42" the length is
// 2, the field is filled with six zeros and the digits go in at position 4, giving "000042". A
// missing or empty serial gives "000001".
int fnNewTermConfig_TransactionSerial(TerminalConfig *w) {
    char digits[7] = "";
    if (_TransSerial) put(digits, _TransSerial);
    if (!digits[0]) put(digits, "000001");
    const size_t n = strlen(digits);  // at most 6
    memset(w->firstSerial, '0', 6);
    memcpy(w->firstSerial + 6 - n, digits, n);
    w->firstSerial[6] = 0;
    return 0;
}

int fnNewTermConfig_BatchNumber(TerminalConfig *w) {
    if (!w->batchNumber[0]) put(w->batchNumber, "1");
    return 0;
}

int fnNewTermConfig_AutoSettlement(TerminalConfig *w) {
    const unsigned v = le16(w->autoSettlement);
    // Unset becomes 2; otherwise the low byte is kept and the high byte cleared, so 0x0101 becomes
    // 1.
    set_le16(w->autoSettlement, v ? (v & 0xFF) : 2);
    return 0;
}

int fnNewTermConfig_CurrencyCode(TerminalConfig *w) {
    set_le16(w->currency, 364);
    return 0;
}

int fnNewTermConfig_TransNotification(TerminalConfig *w) {
    return flag_page(settings_tr("Failed Txn Beep", "\xd5\xcf\xc7\xed \xc8\xe6\xde \xce\xd8\xc7"), w->failBeep, 2, 1);
}

int fnNewTermConfig_NotificationSoundVolume(TerminalConfig *w) {
    // The volume matters only when the failure beep is on (1). Otherwise level 8 and device volume
    // 1 are set without a page, and the answer 1 keeps the step out of the history.
    if (le16(w->failBeep) != 1) {
        w->soundLevel = 8;
        VqChangeVolume(1);
        return 1;
    }
    uint8_t level = w->soundLevel;
    const int r = frm_getVolumeLevel(config_title(), settings_tr("Terminal Beep Volume", "\xe3\xed\xd2\xc7\xe4 \xd5\xcf\xc7\xed \xc8\xe6\xde"), 1,
                                     kPageSeconds, &level);
    if (r >= 0) {
        w->soundLevel = level;
        // The record stores the page's level, while the device takes its own scale, hence the
        // conversion. The new volume is heard at once, before the save.
        VqChangeVolume(BeepVolume_OfLevel(level));
    }
    return page_result(r);
}

int fnNewTermConfig_ShiftManagement(TerminalConfig *w) {
    return flag_page(settings_tr("Shift Management", "\xe3\xcf\xed\xd1\xed\xca \xd4\xed\xdd\xca"), w->shiftManagement, 2, 2);
}

int fnNewTermConfig_BarcodeScanner(TerminalConfig *w) {
    return flag_page(settings_tr("Barcode Scanner", "\xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4"), w->barcodeScanner, 2, 2);
}

int fnNewTermConfig_BarcodeScannerPort(TerminalConfig *w) {
    // A scanner that is not enabled has its port reset to 0 and the page is skipped. This relies
    // on step 9 having run first.
    if (le16(w->barcodeScanner) != 1) {
        set_le16(w->barcodePort, 0);
        return 1;
    }
    // Repeats until the port is free or the user leaves. Clashes are checked against the working
    // record, since the register settings may have been changed earlier in this same run: port 13
    // is refused when a protocol is set and the medium is 4.
    for (;;) {
        int port = 0;
        const int r = list_page(config_title(), settings_tr("Barcode Port", "\x81\xe6\xd1\xca \xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4"), i_BarcodeScannerPort,
                                i_BarcodeScannerPort[0].count, 3, 1, &port);
        if (r != 0) return r;
        if (port == 3 && w->externalPinPad == 1) {
            port_refused("is used for", "\xde\xc8\xe1\xc7 \xc8\xd1\xc7\xed \x81\xed\xe4 \x81\xcf", "pinpad reader", "\xcf\xd1 \xe4\xd9\xd1 \x90\xd1\xdd\xca\xe5 \xd4\xcf\xe5");
            continue;
        }
        if (w->PcPosProtocol != 0 && ((port == 0 && w->PcPosMedium == 3) || (port == 13 && w->PcPosMedium == 4))) {
            port_refused("is used for", "\xc8\xd1\xc7\xed \xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xd1\xc7\xed\xc7\xe4\xe5", "PC-POS connection", "\xcf\xd1 \xe4\xd9\xd1 \x90\xd1\xdd\xca\xe5 \xd4\xcf\xe5");
            continue;
        }
        set_le16(w->barcodePort, static_cast<unsigned>(port));
        return 0;
    }
}

int fnNewTermConfig_PrintBarcode(TerminalConfig *w) {
    // The barcode page has its own answers: -3 is back and becomes 2, other negative values are a
    // cancel and become 3. From 0 upwards it is the choice to store.
    const int r = fnBarcodeConfig_Selection(1);
    if (r == -3) return 2;
    if (r < 0) return 3;
    set_le16(w->receiptBarcode, static_cast<unsigned>(r));
    return 0;
}

int fnNewTermConfig_MerchantReceipt(TerminalConfig *w) {
    return flag_page(settings_tr("Merchant Receipt", "\xd1\xd3\xed\xcf \x81\xd0\xed\xd1\xe4\xcf\xe5"), &w->merchantReceipt, 1, 2);
}

int fnNewTermConfig_GetNationalCodeInTopupService(TerminalConfig *w) {
    // Switch profile 2, in either the live or the working record, leaves this setting as it is and
    // asks nothing.
    if (_TermConfig->switchProfile == 2 || w->switchProfile == 2) return 0;
    return flag_page(settings_tr("Ntl Code in Topup", "\x98\xcf \xe3\xe1\xed \xcf\xd1 Topup"), &w->topupNationalCode, 1, 2);
}

int fnNewTermConfig_PowerOffKeyEnableStatus(TerminalConfig *w) {
    // Unset opens on 1, enabled, unlike the shift, scanner and receipt pages, whose fallback is 2.
    return flag_page(settings_tr("Device Power Key", "\x98\xe1\xed\xcf \x81\xc7\xe6\xd1 \xcf\xd3\xca\x90\xc7\xe5"), &w->powerKey, 1, 1);
}

int fnNewTermConfig_SupportPhone(TerminalConfig *w) {
    char text[16];
    // The form works on a local copy of up to 15 characters, and the record changes only when the
    // form is completed.
    put(text, w->supportPhone);
    const int r = text_form(config_title(), settings_tr("Support Tel No", "\xca\xe1\xdd\xe4 \x81\xd4\xca\xed\xc8\xc7\xe4\xed"), "", 4, 15, 9, text);
    if (r == 0) put(w->supportPhone, text);
    return r;
}

int fnNewTermConfig_ReceiptNumberLanguage(TerminalConfig *w) {
    return byte_list(settings_tr("Choose Rcpt Numbers Lang", "\xc7\xe4\xca\xce\xc7\xc8 \xd2\xc8\xc7\xe4 \xc7\xda\xcf\xc7\xcf \xd1\xd3\xed\xcf"), i_ReciptNumberLanguages,
                     &w->receiptDigits);
}

// ---- the save ----

int fnNewTermConfig_Save(int firstRun, TerminalConfig *w, TmsLinkSettings *tms) {
    // Confirms, stores both records and brings the running terminal in line with them. It returns
    // 1 after a completed save and 0 for a time-out, a refusal or a failed write; NewFlow turns a
    // 0 into a restart on the first run.
    uint8_t ok = 1;
    if (frm_getOkCancelStatus(config_title(), settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"), 0, kPageSeconds, &ok) <
        0) {
        FN_Show_App_Idle();
        return 0;
    }
    if (ok != 1) {
        MSG_Generator(settings_tr("Cancel configuration", "\xe1\xdb\xe6 \x81\xed\x98\xd1\xc8\xe4\xcf\xed"), nullptr, nullptr,
                      settings_tr("Attention", "\xca\xe6\xcc\xe5"), nullptr, 1);
        return 0;
    }
    if (_TransSerial) {
        // firstSerial holds exactly six digits by now, so six bytes and a NUL replace the running
        // serial in memory, and then in its file.
        memcpy(_TransSerial, w->firstSerial, 6);
        _TransSerial[6] = 0;
        fileMng_UpdateTrnSerial(_TransSerial);
    }
    set_le16(_ShiftConfig.openNumber, 0);
    set_le16(_ShiftConfig.state, 2);
    // An existing merchant password outlives the wizard; the default from step 3 is kept only when
    // the live record has none.
    if (_TermConfig->merchantPassword[0])
        memcpy(w->merchantPassword, _TermConfig->merchantPassword, sizeof w->merchantPassword);

    // Both records are written or neither: a failed F16.DAT write puts both back at once.
    const TmsLinkSettings tmsBefore = _TmsLocalConfig;
    const TerminalConfig before = *_TermConfig;
    _TmsLocalConfig = *tms;
    if (!fileMng_UpdateTmsLocalConfig(&_TmsLocalConfig)) {
        _TmsLocalConfig = tmsBefore;
        TermConfig_Replace(&before);
        settings_general_failure();
        return 0;
    }
    // Made live before writing, because settings_write_config takes no record and works on the
    // current one.
    TermConfig_Replace(w);
    if (!settings_write_config()) {
        // The link file has already been written with the new values, so the old ones are written
        // back too. The second assignment makes the memory copy equal tmsBefore whatever the write
        // did to it.
        _TmsLocalConfig = tmsBefore;
        fileMng_UpdateTmsLocalConfig(&_TmsLocalConfig);
        _TmsLocalConfig = tmsBefore;
        TermConfig_Replace(&before);
        settings_general_failure();
        return 0;
    }

    // Taken after the replacement, so the steps below follow the saved settings and not the
    // working copy.
    TerminalConfig *c = _TermConfig;
    put(EMCTXT, c->supportPhone);
    VqSetPowerKeyEnableStatusByTermConfig();
    if (firstRun) memset(&stWifiApNow, 0, sizeof stWifiApNow);
    put(c->apnInUse, c->apnChosen);
    const int protocol = c->PcPosProtocol;
    const unsigned scale = le16(c->scaleModel);
    // Protocols 1 and 3 start the link in any case, protocol 2 unless its medium is 1, and
    // protocol 6 only with scale model 7 or 8.
    if ((protocol == 2 && c->PcPosMedium != 1) || protocol == 3 || protocol == 1 ||
        (protocol == 6 && (scale == 7 || scale == 8)))
        VqPipeLInit();
    VqScrHideAllConnIcon();
    ScrShowConnEmptyIcon();
    Menu_Init();

    // -1 stands for no answer, so a time-out takes the branch without printing.
    int answer = -1;
    message(config_title(), settings_tr("Operation Successful", "\xca\xdb\xed\xed\xd1\xc7\xca \xc7\xe4\xcc\xc7\xe3 \xd4\xcf"),
            settings_tr("Prn Config Rcpt?", "\x8d\xc7\x81 \xd1\xd3\xed\xcf \xca\xe4\xd9\xed\xe3\xc7\xca\xbf"), "", 0, kPageSeconds, &answer);
    if (answer == 0) {
        // The receipts depend on the printer check. A printer that is not ready does not undo the
        // save, which is complete by now.
        if (CheckPrinter(1) == 0) {
            Rep_PrintComSetting_new();
            Rep_PrintTermSetting();
            if (g_ucPcPosCapability) Rep_PrintPcPosSetting();
        }
    } else {
        MSG_Generator(settings_tr("Please Wait", "\xe1\xd8\xdd\xc7 \xd5\xc8\xd1 \x98\xe4\xed\xcf ..."), nullptr, nullptr,
                      settings_tr("Message", "\x81\xed\xdb\xc7\xe3"), nullptr, 2);
    }
    PosState = 1;
    setNetInitialized(0);
    // The network is marked uninitialised first, then brought up again for the new settings. Types
    // 6 and 7 are left out of the start at this point.
    if (c->connectionType != 6 && c->connectionType != 7) COMMS_Init();
    return 1;
}
