// The terminal-management link settings and the settings printouts of the menus (see settings/tmsconfig.h).
#include "settings/tmsconfig.h"

#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "mcore/appstate.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settingstext.h"

// The code below reaches fields by byte offset as well as by name, so any change in the record's
// size or layout must stop the build here.
static_assert(sizeof(TmsLinkSettings) == 218, "TmsLinkSettings is 218 bytes");
// Ties the offset constants to the real members. A server group is 23 bytes: one settings-type
// byte, 16 of address and 6 of port.
static_assert(offsetof(TmsLinkSettings, dialSettingsType) == TMS_GROUP_DIAL &&
                  offsetof(TmsLinkSettings, internet) == TMS_GROUP_INTERNET && offsetof(TmsLinkSettings, wan) == TMS_GROUP_WAN &&
                  offsetof(TmsLinkSettings, apnIrancell) == TMS_GROUP_IRANCELL &&
                  offsetof(TmsLinkSettings, apnMci) == TMS_GROUP_MCI &&
                  offsetof(TmsLinkSettings, apnTolvafon) == TMS_GROUP_TOLVAFON &&
                  offsetof(TmsLinkSettings, netAddr) == TMS_MANUAL_NET_ADDR &&
                  offsetof(TmsLinkSettings, netPort) == TMS_MANUAL_NET_PORT &&
                  offsetof(TmsLinkSettings, wifiAddr) == TMS_MANUAL_WIFI_ADDR &&
                  offsetof(TmsLinkSettings, wifiPort) == TMS_MANUAL_WIFI_PORT && sizeof(TmsServerGroup) == 23,
              "groups of TmsLinkSettings");

// At most seven items are filled: one for the modem, four for a network, one for Ethernet and one
// for Wi-Fi.
OptionItem g_stTmsConnectionType[8];
// The type last confirmed on the type page. It outlives one run of the flow, and applies() reads
// it to decide which group's pages are shown.
int gs_iTmsConnType;
// When set, this function answers for every step in place of the real pages, the type page
// included.
int (*g_tmsConfigPageSeam)(int, TmsLinkSettings *);

namespace {
using namespace settings_page;

// One past the last group step, 24. Adding pages to kGroups means moving this too.
constexpr int kSave = 25;

// Address (16 bytes) and port (6) of a group follow its settings-type byte; the dial-up group has
// its dial number (16) between them.
int addr_of(int typeByte) { return typeByte + (typeByte == TMS_GROUP_DIAL ? 17 : 1); }

// Sets the type byte to 1 (preset values) whatever it held, so a caller that wants to keep the old
// value must restore it. For the dial-up group the write starts 17 bytes on and leaves the dial
// number alone.
void group(uint8_t *rec, int typeByte, int addressKey) {
    rec[typeByte] = 1;
    char *addr = reinterpret_cast<char *>(rec) + addr_of(typeByte);
    // Clears the 16 address bytes and the 6 port bytes together, so nothing of a longer old value
    // remains.
    memset(addr, 0, 22);
    AppKeys_Text(addressKey, addr, 16);
    // Five bytes: the four digits and their NUL.
    memcpy(addr + 16, "8580", 5);
}

const char *title() { return settings_tr("TMS Config", "\xca\xe4\xd9\xed\xe3\xc7\xca TMS"); }

// One group of the flow: its steps, the connection type that shows it, its settings-type byte
// (0 for the manual servers), its address and port fields and its preset.
struct Group {
    // addr and port are byte offsets into the record. For groups with a settings-type byte they
    // must agree with addr_of(): Internet has its type byte at 59, its address at 60 and its port
    // 16 further on, at 76. A presetKey of -1 means there is no preset to restore.
    int first, last, type, typeByte, addr, port, presetKey;
    const char *en, *fa;
};
// The step ranges follow each other from 2 to 24 without gaps or overlaps; group_of() returns the
// first match, so keep them so.
const Group kGroups[] = {
    {2, 5, 0, TMS_GROUP_DIAL, 37, 53, AT_TMS_PRIVATE_SERVER_1, "HDLC", "\xca\xe1\xdd\xe4"},
    {6, 8, 1, TMS_GROUP_INTERNET, 60, 76, AT_TMS_PUBLIC_SERVER, "Internet", "\xc7\xed\xe4\xca\xd1\xe4\xca"},
    {9, 11, 2, TMS_GROUP_IRANCELL, 106, 122, AT_TMS_PRIVATE_SERVER_2, "APN Irancell",
     "\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xc7\xed\xd1\xc7\xe4\xd3\xe1"},
    {12, 14, 3, TMS_GROUP_MCI, 129, 145, AT_TMS_PRIVATE_SERVER_3, "APN MCI",
     "\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1"},
    {15, 17, 4, TMS_GROUP_TOLVAFON, 152, 168, AT_TMS_PRIVATE_SERVER_4, "APN Tolvafon",
     "\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4"},
    {18, 20, 5, TMS_GROUP_WAN, 83, 99, AT_TMS_PUBLIC_SERVER, "WAN", "WAN"},
    {21, 22, 6, 0, TMS_MANUAL_NET_ADDR, TMS_MANUAL_NET_PORT, -1, "NETWORK - MANUAL",
     "\xd4\xc8\x98\xe5 - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed"},
    {23, 24, 7, 0, TMS_MANUAL_WIFI_ADDR, TMS_MANUAL_WIFI_PORT, -1, "WIFI - MANUAL",
     "\xe6\xc7\xed \xdd\xc7\xed - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed"},
};

const Group *group_of(int step) {
    for (auto &g : kGroups)
        if (step >= g.first && step <= g.last) return &g;
    // Reached for the type page (1), the save step (25) and any number outside the flow.
    return nullptr;
}

// Without a facility record a value-initialised one stands in, so callers need no null check.
TerminalFacility facility() { return _terminal_Facility ? *_terminal_Facility : TerminalFacility{}; }
bool any_network(const TerminalFacility &f) { return f.ethernet == 1 || f.wifi == 1 || f.cellular == 1; }
bool tolvafon_offered() { return _TermConfig->switchProfile != 2; }

// Whether the device and the chosen type show the group's pages.
bool applies(const Group &g) {
    const TerminalFacility f = facility();
    // Tested before the hardware, so the steps of every group but the chosen one are passed over.
    if (gs_iTmsConnType != g.type) return false;
    switch (g.type) {
    case 0: return f.modem == 1;
    case 1: return any_network(f);
    case 2:
    case 3: return f.cellular == 1;
    case 4: return f.cellular == 1 && tolvafon_offered();
    case 5: return f.wifi == 1;
    case 6: return f.ethernet == 1;
    case 7: return f.wifi == 1;
    default: return false;
    }
}

uint8_t *bytes(TmsLinkSettings *rec) { return reinterpret_cast<uint8_t *>(rec); }
char *text_at(TmsLinkSettings *rec, int at) { return reinterpret_cast<char *>(rec) + at; }

// A digit form over a field of n bytes (at most 16), prefilled with it; the text and a NUL
// written back.
int digits_field(const char *pageTitle, const char *prompt, int minLen, int maxLen, char *field, size_t n) {
    // Sixteen zeroed bytes with at most n - 1 copied in, so the text stays terminated even when
    // the stored field has no NUL.
    char text[16] = {};
    memcpy(text, field, strnlen(field, n - 1));
    const int r = text_form(pageTitle, prompt, "", minLen, maxLen, 0, text);
    // Any result but 0 leaves the stored field untouched.
    if (r != 0) return r;
    // Clearing first matters when the new text is shorter: 80 typed over 8580 must not leave the
    // old last digits behind.
    memset(field, 0, n);
    memcpy(field, text, strnlen(text, n - 1));
    return 0;
}

}  // namespace

// Restores the preset groups only. The bytes before the dial-up group and both manual servers keep
// their contents; a null record is ignored.
void fnTmsConfig_setDefault(TmsLinkSettings *rec) {
    if (!rec) return;
    auto *b = reinterpret_cast<uint8_t *>(rec);
    // This must come before the presets are written, since it also clears the dial number and
    // every group up to the manual servers.
    memset(b + TMS_GROUP_DIAL, 0, TMS_MANUAL_NET_ADDR - TMS_GROUP_DIAL);
    AppKeys_Text(AT_TMS_DIAL_NUMBER, rec->dialNumber, sizeof rec->dialNumber);
    group(b, TMS_GROUP_DIAL, AT_TMS_PRIVATE_SERVER_1);
    group(b, TMS_GROUP_INTERNET, AT_TMS_PUBLIC_SERVER);
    group(b, TMS_GROUP_WAN, AT_TMS_PRIVATE_SERVER_2);
    group(b, TMS_GROUP_IRANCELL, AT_TMS_PRIVATE_SERVER_2);
    group(b, TMS_GROUP_MCI, AT_TMS_PRIVATE_SERVER_3);
    group(b, TMS_GROUP_TOLVAFON, AT_TMS_PRIVATE_SERVER_4);
}

// ---- the settings flow ----
int fnTmsConfig_getConnectionTypesCount(void) {
    // Has to follow the same conditions as fnTmsConfig_InitConnectionTypes. An Ethernet-only
    // terminal with switch profile 1 gives 4 + 1 = 5.
    const TerminalFacility f = facility();
    int n = 0;
    if (f.modem == 1) ++n;
    if (any_network(f)) n += tolvafon_offered() ? 4 : 3;
    if (f.ethernet == 1) ++n;
    if (f.wifi == 1) ++n;
    return n;
}

// Rebuilds the list from the device's facilities on each call, so titles follow the current
// language choice of settings_tr. The item values are the type numbers of kGroups, not list
// positions: "NETWORK - MANUAL" is 6 wherever it stands.
int fnTmsConfig_InitConnectionTypes(void) {
    const TerminalFacility f = facility();
    memset(g_stTmsConnectionType, 0, sizeof g_stTmsConnectionType);
    int n = 0;
    auto add = [&n](int type) {
        for (auto &g : kGroups)
            if (g.type == type) g_stTmsConnectionType[n].title = settings_tr(g.en, g.fa);
        g_stTmsConnectionType[n++].value = type;
    };
    if (f.modem == 1) add(0);
    if (any_network(f)) {
        add(1);
        add(2);
        add(3);
        if (tolvafon_offered()) add(4);
    }
    if (f.ethernet == 1) add(6);
    if (f.wifi == 1) add(7);
    // Each item carries the length of the whole list, known only once all have been added.
    for (int i = 0; i < n; ++i)
        g_stTmsConnectionType[i].count = n;
    return n;
}

const char *fnTmsConfig_GetConfigPageTitle(int step) {
    const Group *g = group_of(step);
    return g ? settings_tr(g->en, g->fa) : settings_tr("Conn Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8");
}

int fnTmsConfig_GetConnectionType(void) {
    // Rebuilt before every showing; with no item at all the proposed value below falls back to 0.
    const int n = fnTmsConfig_InitConnectionTypes();
    int v = gs_iTmsConnType;
    const int r = list_page(title(), settings_tr("Configuration", "\xc7\xe4\xcc\xc7\xe3 \xca\xe4\xd9\xed\xe3\xc7\xca"),
                            g_stTmsConnectionType, n, n > 0 ? g_stTmsConnectionType[0].value : 0, 0, &v);
    // The page works on the copy v, so leaving it any other way keeps the earlier choice.
    if (r == 0) gs_iTmsConnType = v;
    return r;
}

int fnTmsConfig_DefaultNet_getAddressType(int step, const TmsLinkSettings *rec) {
    const Group *g = group_of(step);
    // A manual server has no settings-type byte and reads as 0.
    return g && g->typeByte ? reinterpret_cast<const uint8_t *>(rec)[g->typeByte] : 0;
}

void fnTmsConfig_DefaultNet_setAddressType(int step, TmsLinkSettings *rec, int type) {
    const Group *g = group_of(step);
    if (g && g->typeByte) bytes(rec)[g->typeByte] = static_cast<uint8_t>(type);
}

void fnTmsConfig_DefaultNet_setDefaultValue(int step, TmsLinkSettings *rec) {
    const Group *g = group_of(step);
    if (!g || g->presetKey < 0) return;
    // group() forces the type byte to 1, so the value just chosen on the page is kept aside and
    // put back.
    const uint8_t type = bytes(rec)[g->typeByte];
    group(bytes(rec), g->typeByte, g->presetKey);
    bytes(rec)[g->typeByte] = type;
    // group() does not write the dial number, so the dial-up preset has to add it.
    if (g->typeByte == TMS_GROUP_DIAL) {
        memset(rec->dialNumber, 0, sizeof rec->dialNumber);
        AppKeys_Text(AT_TMS_DIAL_NUMBER, rec->dialNumber, sizeof rec->dialNumber);
    }
}

int fnTmsConfig_DefaultNet(int step, TmsLinkSettings *rec) {
    int v = fnTmsConfig_DefaultNet_getAddressType(step, rec);
    const int r = list_page(fnTmsConfig_GetConfigPageTitle(step), settings_tr("Settings Type", "\xe4\xe6\xda \xca\xe4\xd9\xed\xe3\xc7\xca"),
                            i_DefaultOrManual, 2, v ? v : i_DefaultOrManual[0].value, 1, &v);
    if (r != 0) return r;
    fnTmsConfig_DefaultNet_setAddressType(step, rec, v);
    // Type 2 is manual entry: the stored address and port stay and prefill the next pages. Any
    // other choice overwrites them with the preset.
    if (v != 2) fnTmsConfig_DefaultNet_setDefaultValue(step, rec);
    return 0;
}

int fnTmsConfig_Phone(TmsLinkSettings *rec) {
    // With preset values there is nothing to type; 1 tells the flow to pass on without recording
    // this page for Back.
    if (rec->dialSettingsType == 1) return 1;
    return digits_field(settings_tr("HDLC Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xca\xe1\xdd\xe4"),
                        settings_tr("Tel No", "\xd4\xe3\xc7\xd1\xe5 \xca\xe1\xdd\xe4"), 4, 15, rec->dialNumber,
                        sizeof rec->dialNumber);
}

int fnTmsConfig_ServerIp(int step, TmsLinkSettings *rec) {
    const Group *g = group_of(step);
    if (!g) return 0;
    // Pages are skipped on preset values. Manual servers have typeByte 0 and so are always asked
    // for.
    if (g->typeByte && bytes(rec)[g->typeByte] == 1) return 1;
    // address_form takes a 16-byte array, so the record's bytes are handed over as one and the
    // form works on the record itself.
    char (&field)[16] = *reinterpret_cast<char(*)[16]>(text_at(rec, g->addr));
    return address_form(fnTmsConfig_GetConfigPageTitle(step), settings_tr("Server IP", "\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1"), field);
}

int fnTmsConfig_Port(int step, TmsLinkSettings *rec) {
    const Group *g = group_of(step);
    if (!g) return 0;
    if (g->typeByte && bytes(rec)[g->typeByte] == 1) return 1;
    // Up to five digits in a field of six, leaving room for the NUL.
    return digits_field(fnTmsConfig_GetConfigPageTitle(step), settings_tr("Port Number", "\xd4\xe3\xc7\xd1\xe5 \xcf\xd1\x90\xc7\xe5"),
                        1, 5, text_at(rec, g->port), 6);
}

int fnTmsConfig_NewFlow_GetNextStep(int current) {
    // Steps 1 to 24 advance by one; anything else starts again at the type page.
    return current >= 1 && current < kSave ? current + 1 : 1;
}

// Runs one step and returns its outcome to the loop of fnTmsConfig_TermTmsConfig: 0 for a
// confirmed page, 1 for a skipped one, 2 for Back, 3 to leave the flow.
int fnTmsConfig_doConfig(int step, TmsLinkSettings *rec) {
    if (g_tmsConfigPageSeam) return g_tmsConfigPageSeam(step, rec);
    if (step == 1) return fnTmsConfig_GetConnectionType();
    if (step == kSave) return 1;
    const Group *g = group_of(step);
    if (!g) return 0;
    if (!applies(*g)) return 1;
    // The group's pages in order: its settings type (not for the manual servers), the dial
    // number (dial-up only), the address and the port.
    int page = step - g->first + (g->typeByte ? 0 : 1);
    // Dial-up has one page more than the others. Step 3 is page 1, the dial number; steps 4 and 5
    // are pages 2 and 3, lowered to 1 and 2 for address and port. A manual group starts at page 1,
    // so step 21 is its address and 22 its port.
    if (g->typeByte == TMS_GROUP_DIAL) {
        if (page == 1) return fnTmsConfig_Phone(rec);
        if (page > 1) --page;
    }
    if (page == 0) return fnTmsConfig_DefaultNet(step, rec);
    return page == 1 ? fnTmsConfig_ServerIp(step, rec) : fnTmsConfig_Port(step, rec);
}

// Returns 1 once the record is stored, whether or not a receipt is printed, and 0 when saving is
// declined or the file update fails.
int fnTmsconfig_save(TmsLinkSettings *rec) {
    int answer = -1;
    message(title(), "", settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"), "", 0, 0, &answer);
    if (answer != 0) return 0;
    static TmsLinkSettings kept;
    // The live settings are replaced before the file is written, so the old ones are kept to put
    // back if the write fails.
    kept = _TmsLocalConfig;
    _TmsLocalConfig = *rec;
    if (fileMng_UpdateTmsLocalConfig(&_TmsLocalConfig) != 1) {
        _TmsLocalConfig = kept;
        settings_general_failure();
        return 0;
    }
    // Reset, because the answer still holds the 0 of the first question, which would count as a
    // yes to printing.
    answer = -1;
    message(title(), settings_tr("Operation Successful", "\xca\xdb\xed\xed\xd1\xc7\xca \xc7\xe4\xcc\xc7\xe3 \xd4\xcf"),
            settings_tr("Prn Config Rcpt?", "\x8d\xc7\x81 \xd1\xd3\xed\xcf \xca\xe4\xd9\xed\xe3\xc7\xca\xbf"), "", 0, kPageSeconds,
            &answer);
    if (answer == 0 && CheckPrinter(1) == 0) Rep_PrintTmsConfig();
    return 1;
}

int fnTmsConfig_TermTmsConfig(void) {
    static TmsLinkSettings work;
    // The pages edit this copy; leaving the flow early drops the edits and the live settings stay
    // as they were.
    work = _TmsLocalConfig;
    int history[100];
    int top = -1, step = 1;
    for (;;) {
        const int r = fnTmsConfig_doConfig(step, &work);
        if (r == 3) break;
        // Back returns to the last confirmed page. The oldest entry is not removed, so Back on the
        // first page shows it again.
        if (r == 2) {
            if (top >= 0) {
                step = history[top];
                if (top > 0) --top;
            }
            continue;
        }
        // Any other result shows the same page once more.
        if (r != 0 && r != 1) continue;
        // Only confirmed pages are recorded. With type 6 chosen, steps 2 to 20 are skipped, so
        // Back from step 21 goes straight to the type page. A full history stops recording but the
        // flow goes on.
        if (r == 0 && top + 1 < 100) history[++top] = step;
        step = fnTmsConfig_NewFlow_GetNextStep(step);
        if (step == kSave) {
            // The flow ends here whatever the result, so a declined or failed save does not return
            // to the pages.
            fnTmsconfig_save(&work);
            break;
        }
    }
    FN_Show_App_Idle();
    return 0;
}

int fnTmsConfig(int) {
    // Editing asks for password kind 1, while the printouts below that are protected use kind 0.
    if (!fnCheckPassword(1, title())) {
        FN_Show_App_Idle();
        return 0;
    }
    return fnTmsConfig_TermTmsConfig();
}

int fnPrintTmsConfiguration(int) {
    // The printer is checked only after the password is accepted; either refusal still ends at the
    // idle screen.
    if (fnCheckPassword(0, title()) && CheckPrinter(1) == 0) Rep_PrintTmsConfig();
    FN_Show_App_Idle();
    return 0;
}

int fnPrintSerial(int) {
    if (CheckPrinter(1) == 0) Rep_PrintSerial();
    FN_Show_App_Idle();
    return 0;
}

int fnTechSpecific(int) {
    if (CheckPrinter(1) == 0) Rep_PrintTermSetting();
    FN_Show_App_Idle();
    return 0;
}

int fnSettingTerm(int) {
    if (fnCheckPassword(0, settings_tr("COM Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8")) && CheckPrinter(1) == 0)
        Rep_PrintComSetting_new();
    FN_Show_App_Idle();
    return 0;
}
