// The communication settings: types, pages, step engine and saving (see settings/connconfig.h).
#include "settings/connconfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/appkeys.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqstart.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwireless.h"
#include "mhost/comms.h"
#include "print/receipts.h"
#include "mui/idle.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settings/pickers.h"
#include "settings/switches.h"
#include "settingstext.h"

// Lets staff set up the terminal's links, pick the one in use and change the connect time-out. The
// set-up walks through pages on working copies of the terminal record and the management-link
// record; step tables give the page that follows, and a history serves the way back. The menu flow
// saves and restarts the link itself, whereas the embedded flow hands the finished copies back to
// its caller. fnConnConfig stores its argument in gs_iInputConnType before the flow starts,
// because the save step later branches on it.
static_assert(sizeof(TerminalConfig) == 772, "TerminalConfig is 772 bytes");
static_assert(sizeof(TmsLinkSettings) == 218, "TmsLinkSettings is 218 bytes");
static_assert(offsetof(TmsLinkSettings, netAddr) == 174 && offsetof(TmsLinkSettings, netPort) == 190 &&
                  offsetof(TmsLinkSettings, wifiAddr) == 196 && offsetof(TmsLinkSettings, wifiPort) == 212,
              "manual management servers of TmsLinkSettings");
static_assert(offsetof(TerminalConfig, lan) == 68 && offsetof(TerminalConfig, wifi) == 306 &&
                  offsetof(TerminalConfig, activeHostAddr) == 384 && offsetof(TerminalConfig, activeIp) == 412 &&
                  offsetof(TerminalConfig, pcposAddrMode) == 484 && offsetof(TerminalConfig, connectionType) == 584,
              "link fields of TerminalConfig");

OptionItem g_stConnectionType[6];
int gs_iInputConnType;
// Index of the last page logged by a completed embedded flow, or -1 when there is nothing to
// return to.
int gs_iLastStepCounter = -1;
int gs_iaLastStepIdLog[100];
// Holds the qualifier of each logged step, under the same index as gs_iaLastStepIdLog. Both arrays
// need kHistory entries, because they are copied whole to and from a History.
int gs_iaLastConnTypeLog[100];
int (*g_connConfigPageSeam)(int, int, int *, TerminalConfig *, TmsLinkSettings *);

namespace {
using namespace settings_page;

constexpr int kEnd = 25, kHistory = 100;

// One connection type with its list text and page title. A null page title, as for 3 and 7, makes
// fnConnConfig_GetConfigPageTitle fall back to the general one.
struct TypeInfo {
    int code;
    const char *en, *fa, *pageEn, *pageFa;
};
const TypeInfo kTypes[] = {
    {2, "HDLC", "\xca\xe1\xdd\xe4", "HDLC Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xca\xe1\xdd\xe4"},
    {1, "Network", "\xd4\xc8\x98\xe5", "Network Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xd4\xc8\x98\xe5"},
    {3, "HDLC & Network", "\xd4\xc8\x98\xe5 \xe6 \xca\xe1\xdd\xe4", nullptr, nullptr},
    {6, "WIFI", "WIFI", "WIFI Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xe6\xc7\xed \xdd\xc7\xed"},
    {5, "GPRS", "GPRS", "GPRS Config", "\xca\xe4\xd9\xed\xe3\xc7\xca GPRS"},
    {7, "WIFI-GPRS", "WIFI-GPRS", nullptr, nullptr},
};
const char *kConnEn = "Conn Config", *kConnFa = "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8";

// Maps a type to its own enable byte; other codes (4, for instance) give null, which has to be
// tested before use.
uint8_t *enabled_byte(int type, TerminalConfig *rec) {
    switch (type) {
    case 1: return &rec->lan.enabled;
    case 2: return &rec->dialEnabled;
    case 3: return &rec->lanDialEnabled;
    case 5: return &rec->gprsEnabled;
    case 6: return &rec->wifi.enabled;
    case 7: return &rec->dualEnabled;
    default: return nullptr;
    }
}
const uint8_t *enabled_byte(int type, const TerminalConfig *rec) {
    return enabled_byte(type, const_cast<TerminalConfig *>(rec));
}

bool offered(int type) {
    const TerminalFacility *f = _terminal_Facility;
    if (!f) return false;
    switch (type) {
    case 1: return f->ethernet == 1;
    case 2: return f->modem == 1;
    case 3: return f->modem == 1 && f->ethernet == 1;
    case 5: return f->cellular == 1;
    case 6: return f->wifi == 1;
    case 7: return f->wifi == 1 && f->cellular == 1;
    default: return false;
    }
}

// "Changes Save?" under the title, waiting without limit: true on Enter.
bool changes_save() {
    int r = -1;
    message(settings_tr(kConnEn, kConnFa), "", settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"),
            "", 0, 0, &r);
    return r == 0;
}

// The switch profile of the record being edited; the live record follows the working copy.
int edited_profile(const TerminalConfig *work) {
    // Changes the live record in memory as well as reading the copy, so a call has an effect even
    // if the flow is cancelled later; nothing is written to file here.
    if (_TermConfig->switchProfile == 0 || _TermConfig->switchProfile != work->switchProfile)
        _TermConfig->switchProfile = work->switchProfile;
    return work->switchProfile;
}

NetProfile *net_of(int qualifier, TerminalConfig *work) {
    // Other qualifiers, such as 5 for GPRS, get null, and pages have to handle that before they
    // touch a profile.
    return qualifier == 6 ? &work->wifi : qualifier == 1 ? &work->lan : nullptr;
}

const char *title_of(int qualifier) {
    const char *t = fnConnConfig_GetConfigPageTitle(qualifier);
    return t ? t : "";
}

// Reads one key after a box that does not wait; true unless it was Cancel.
bool key_goes_on() {
    // Drops keys pressed before the box appeared, which would otherwise answer it unseen.
    Vqkbflush();
    return Vqgetkey() != 27;
}

struct Preset {
    int ports[3];  // by profile 1..3; 0: not offered
};
// The row is the preset number minus 1, the column the profile minus 1: preset 2 with profile 3
// gives 11001, while preset 4 with profile 2 holds 0 and has no server.
const Preset kPresets[4] = {{{5000, 2155, 12000}}, {{6000, 2687, 11001}}, {{6000, 2687, 11000}}, {{6000, 0, 11002}}};

// Writes the preset's server of the profile (empty when it has none).
void preset_server(int preset, int profile, char (&addr)[16], char (&port)[6]) {
    // Both fields are emptied first, so an early return does not leave the previous server behind.
    // A preset of 0 is a regular way to ask for that.
    addr[0] = port[0] = 0;
    if (preset < 1 || preset > 4 || profile < 1 || profile > 3 || !kPresets[preset - 1].ports[profile - 1]) return;
    if (!Merchant_PresetServer(preset, profile, addr)) return;
    snprintf(port, sizeof port, "%d", kPresets[preset - 1].ports[profile - 1]);
}

// ---- the step lists ----
struct StepEntry {
    // A page number with the part of the record it works on: 1 LAN, 2 dial-up, 5 GPRS, 6 Wi-Fi, -1
    // none. The pair is needed because a step can occur twice in a list, as 13 does for type 7.
    int step, qualifier;
};
// Unused entries are zero, and a zero step ends a shorter list. The type 3 list of kAlone fills
// all 20 places, so it has no zero and relies on step 25 to stop.
struct StepList {
    int type;
    StepEntry e[20];
};
#define Q(s, q) {s, q}
// Lists of the menu flow. Step 2, the enable page, follows the type page, and for the paired types
// 3 and 7 step 22 asks for the preferred link before the pages of both.
const StepList kAlone[] = {
    {1, {{1, -1}, {2, -1}, Q(10, 1), Q(11, 1), Q(15, 1), Q(16, 1), Q(17, 1), Q(12, 1), Q(13, 1), Q(14, 1), Q(23, 1), Q(24, 1), {25, -1}}},
    {2, {{1, -1}, {2, -1}, Q(3, 2), Q(4, 2), Q(5, 2), Q(6, 2), Q(7, 2), Q(8, 2), {25, -1}}},
    {3, {{1, -1}, {2, -1}, {22, -1}, Q(3, 2), Q(4, 2), Q(5, 2), Q(6, 2), Q(7, 2), Q(8, 2), Q(10, 1), Q(11, 1), Q(15, 1), Q(16, 1), Q(17, 1), Q(12, 1), Q(13, 1), Q(14, 1), Q(23, 1), Q(24, 1), {25, -1}}},
    {5, {{1, -1}, {2, -1}, Q(19, 5), Q(20, 5), Q(21, 5), Q(13, 5), Q(14, 5), {25, -1}}},
    {6, {{1, -1}, {2, -1}, Q(10, 6), Q(12, 6), Q(13, 6), Q(14, 6), Q(23, 6), Q(24, 6), {25, -1}}},
    {7, {{1, -1}, {2, -1}, {22, -1}, Q(10, 6), Q(12, 6), Q(13, 6), Q(14, 6), Q(23, 6), Q(24, 6), Q(19, 5), Q(20, 5), Q(21, 5), Q(13, 5), Q(14, 5), {25, -1}}},
};
// Lists of the embedded flow, which have no step 2 because that flow enables the chosen type
// itself. The page order differs too: type 3 starts with LAN here and with dial-up above.
const StepList kEmbedded[] = {
    {1, {{1, -1}, Q(10, 1), Q(11, 1), Q(12, 1), Q(13, 1), Q(14, 1), Q(15, 1), Q(16, 1), Q(17, 1), Q(23, 1), Q(24, 1), {25, -1}}},
    {2, {{1, -1}, Q(3, 2), Q(4, 2), Q(5, 2), Q(6, 2), Q(7, 2), Q(8, 2), {25, -1}}},
    {3, {{1, -1}, {22, -1}, Q(10, 1), Q(11, 1), Q(12, 1), Q(13, 1), Q(14, 1), Q(23, 1), Q(24, 1), Q(15, 1), Q(16, 1), Q(17, 1), Q(3, 2), Q(4, 2), Q(5, 2), Q(6, 2), Q(7, 2), Q(8, 2), {25, -1}}},
    {5, {{1, -1}, Q(19, 5), Q(20, 5), Q(21, 5), Q(13, 5), Q(14, 5), {25, -1}}},
    {6, {{1, -1}, Q(10, 6), Q(12, 6), Q(13, 6), Q(14, 6), Q(23, 6), Q(24, 6), {25, -1}}},
    {7, {{1, -1}, {22, -1}, Q(19, 5), Q(20, 5), Q(21, 5), Q(13, 5), Q(14, 5), Q(10, 6), Q(12, 6), Q(13, 6), Q(14, 6), Q(23, 6), Q(24, 6), {25, -1}}},
};
#undef Q

// Finds the entry that matches step and qualifier and returns the one after it, moving *qualifier
// along. In the menu list of type 7, step 24 with 6 gives step 19 with 5, and step 14 with 5 gives
// 25 with -1.
int next_step(const StepList (&lists)[6], int type, int step, int *qualifier) {
    if (step == 0) return 1;
    const StepList *l = nullptr;
    for (auto &c : lists)
        if (c.type == type) l = &c;
    if (!l) {
        if (qualifier) *qualifier = -1;
        return 1;
    }
    const int q = qualifier ? *qualifier : -1;
    // Stopping at 19 keeps the look at entry i + 1 inside the 20 places.
    for (int i = 0; i < 19 && l->e[i].step; ++i) {
        // An entry with qualifier -1 matches whatever the caller holds. For the others the
        // qualifier must agree: by step alone, 14 for GPRS in the menu list of type 7 would match
        // the Wi-Fi entry and go to 23 again.
        if (l->e[i].step != step || (l->e[i].qualifier != -1 && l->e[i].qualifier != q)) continue;
        if (l->e[i].step == kEnd || !l->e[i + 1].step) break;
        if (qualifier) *qualifier = l->e[i + 1].qualifier;
        return l->e[i + 1].step;
    }
    if (qualifier) *qualifier = l->e[0].qualifier;
    return l->e[0].step;
}

// The history of confirmed pages; a push beyond its room is refused.
struct History {
    int steps[kHistory], quals[kHistory], top = -1;
    bool push(int s, int q) {
        if (top + 1 >= kHistory) return false;
        ++top;
        steps[top] = s;
        quals[top] = q;
        return true;
    }
};

bool needs_pipe(const TerminalConfig *c) {
    const int p = c->PcPosProtocol;
    const unsigned scale = le16(c->scaleModel);
    return p == 1 || p == 3 || (p == 2 && c->PcPosMedium != 1) || (p == 6 && (scale == 7 || scale == 8));
}

// Restarts the connection manager on the record's link: the socket for the types other than 6
// and 7, the whole Wi-Fi link for 6 when asked, nothing for 7; then the cash-register pipe.
void reconnect(int type, bool wifi) {
    if (type != 6 && type != 7) {
        NetInitialized = 0;
        COMMS_ResetSocket();
        COMMS_Init();
    } else if (type == 6 && wifi) {
        NetInitialized = 0;
        COMMS_Reset();
        COMMS_Init();
    }
    // Reads the live record, so the new settings have to be in place before reconnect is called.
    if (needs_pipe(_TermConfig)) VqPipeLInit();
}

}  // namespace

// ---- addresses ----
int ConnConfig_ParseIp(const char *text, uint32_t *addr) {
    if (!text) return 0;
    uint32_t out = 0;
    const char *p = text;
    for (int octet = 0; octet < 4; ++octet) {
        int digits = 0;
        unsigned v = 0;
        // At most three digits are taken, so v cannot overflow; a fourth one fails the dot test,
        // or the end test after the last octet.
        while (*p >= '0' && *p <= '9' && digits < 3) {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || v > 255) return 0;
        out = (out << 8) | v;
        if (octet < 3) {
            if (*p != '.') return 0;
            ++p;
        }
    }
    if (*p) return 0;
    if (addr) *addr = out;
    return 1;
}

// ---- connection types ----
int fnConnConfig_getConnectionTypesCount(const TerminalConfig *rec, int onlyEnabled) {
    int n = 0;
    // The filter has to stay the same as in fnConnConfig_InitConnectionTypes, or the count would
    // not match the list. With onlyEnabled set, a null record counts nothing.
    for (auto &t : kTypes)
        if (offered(t.code) && (!onlyEnabled || (rec && fnConnConfig_getActiveStatus(t.code, rec)))) ++n;
    return n;
}

int fnConnConfig_InitConnectionTypes(const TerminalConfig *rec, int onlyEnabled) {
    int n = 0;
    memset(g_stConnectionType, 0, sizeof g_stConnectionType);
    for (auto &t : kTypes) {
        if (!offered(t.code) || (onlyEnabled && !(rec && fnConnConfig_getActiveStatus(t.code, rec)))) continue;
        g_stConnectionType[n++] = OptionItem{settings_tr(t.en, t.fa), t.code, 0, 0};
    }
    for (int i = 0; i < n; ++i)
        g_stConnectionType[i].count = n;
    return n;
}

const char *fnConnConfig_GetConnectionTitle(int type) {
    for (auto &t : kTypes)
        if (t.code == type) return settings_tr(t.en, t.fa);
    return nullptr;
}

const char *fnConnConfig_GetConfigPageTitle(int type) {
    for (auto &t : kTypes)
        if (t.code == type && t.pageEn) return settings_tr(t.pageEn, t.pageFa);
    return settings_tr(kConnEn, kConnFa);
}

int fnConnConfig_getActiveStatus(int type, const TerminalConfig *rec) {
    const uint8_t *b = rec ? enabled_byte(type, rec) : nullptr;
    // A byte other than 1 counts as not enabled, so 0 and 2 look alike here;
    // fnConnConfig_GetCurrentActiveStatus keeps them apart.
    return b && *b == 1 ? 1 : 0;
}

int fnConnConfig_GetCurrentActiveStatus(int type, const TerminalConfig *rec) {
    const uint8_t *b = rec ? enabled_byte(type, rec) : nullptr;
    return b ? *b : 2;
}

void fnConnConfig_SetActiveStatus(uint8_t value, int type, TerminalConfig *rec) {
    if (uint8_t *b = rec ? enabled_byte(type, rec) : nullptr) *b = value;
}

void fnConnConfig_TermConfigFlow_fillCommonConnPara(TerminalConfig *c) {
    // Copies the settings of the type in c->connectionType to the active fields, so that byte has
    // to be set first. Type 3 takes the LAN values and 7 the Wi-Fi values; 2 has no network
    // profile and changes nothing.
    const int type = c->connectionType;
    // GPRS supplies a server but no address mode, IP, mask, gateway or wait time; those active
    // fields keep their earlier values.
    if (type == 5) {
        memcpy(c->activeHostAddr, c->gprsHostAddr, sizeof c->activeHostAddr);
        memcpy(c->activeHostPort, c->gprsHostPort, sizeof c->activeHostPort);
        return;
    }
    const NetProfile *n = type == 1 || type == 3 ? &c->lan : type == 6 || type == 7 ? &c->wifi : nullptr;
    if (!n) return;
    if (type == 3) c->activePreferred = c->lanDialPreferred;
    if (type == 7) c->activePreferred = c->dualPreferred;
    c->activeRouterKind = n->routerKind;
    c->activeConnectWait = n->connectWait;
    memcpy(c->activeHostAddr, n->hostAddr, sizeof c->activeHostAddr);
    memcpy(c->activeHostPort, n->hostPort, sizeof c->activeHostPort);
    memcpy(c->activeAddrMode, n->addrMode, 2);
    memcpy(c->activeIp, n->ip, 16);
    memcpy(c->activeMask, n->mask, 16);
    memcpy(c->activeGateway, n->gateway, 16);
}

// ---- step engine ----
int fnConnConfig_NewFlow_GetNextStep(int type, int step, const TerminalConfig *work, int skipDisabled,
                                     int *qualifier) {
    const int next = next_step(kAlone, type, step, qualifier);
    // A type disabled on step 2 needs none of its pages: for type 2 the next step 3 becomes 25,
    // the save. Steps 1 and 2 are exempt so that the enable page can still be reached and the type
    // switched on. An enable byte of 0 is not 2 and does not skip.
    if (step != 0 && skipDisabled && next != 1 && next != 2 && work &&
        fnConnConfig_GetCurrentActiveStatus(type, work) == 2)
        return kEnd;
    return next;
}

int fnConnConfig_TermConfigFlow_GetNextStep(int type, int step, const TerminalConfig *, int *qualifier) {
    return next_step(kEmbedded, type, step, qualifier);
}

static int run_page(bool embedded, int step, int q, int *type, TerminalConfig *w, TmsLinkSettings *t) {
    if (g_connConfigPageSeam) return g_connConfigPageSeam(step, q, type, w, t);
    // Page results: 0 confirmed, 1 not applicable, 2 back, 3 cancel; the flows answer other
    // numbers by running the same page again.
    switch (step) {
    case 1: return fnConnConfig_GetConnectionType(0, type, w, 1);
    case 2: return embedded ? 0 : fnConnConfig_GetActiveStatus(*type, w);
    case 3: return fnConnConfig_Phone1(w);
    case 4: return fnConnConfig_Phone2(w);
    case 5: return fnConnConfig_ModemBaudRate(w);
    case 6: return fnConnConfig_PhoneType(w);
    case 7: return fnConnConfig_ConfNetworkCode(w);
    case 8: return fnConnConfig_NetworkCode(w);
    case 10: return fnConnConfig_ModemConnTimeout(q, w);
    case 11: return fnConnConfig_IpType(q, w);
    case 12: return fnConnConfig_DefaultNet(q, w);
    case 13: return fnConnConfig_ServerIp(q, w);
    case 14: return fnConnConfig_Port(q, w);
    case 15: return fnConnConfig_TerminalIp(q, w);
    case 16: return fnConnConfig_NetMask(q, w);
    case 17: return fnConnConfig_GateWay(q, w);
    case 19: return fnConnConfig_GprsOperator(w);
    case 20: return fnConnConfig_GprsSettingsType(w);
    case 21: return fnConnConfig_GprsApn(w);
    case 22: return fnConnConfig_DualPreferredConn(*type, w);
    case 23: return fnConnConfig_TmsServerIp(q, w, t);
    case 24: return fnConnConfig_TmsPort(q, w, t);
    case kEnd: return 1;
    default: return 0;
    }
}

int fnConnConfig_doConfig(int step, int q, int *type, TerminalConfig *w, TmsLinkSettings *t) {
    return run_page(false, step, q, type, w, t);
}
int fnConnConfig_TermConfigFlow_doConfig(int step, int q, int *type, TerminalConfig *w, TmsLinkSettings *t) {
    return run_page(true, step, q, type, w, t);
}

int fnConnConfig_TermConnConfig(int startType) {
    static TerminalConfig work;
    static TmsLinkSettings tms;
    // The static copies still hold the previous run's contents, so they are refreshed on entry.
    // The pages edit these copies, and cancelling drops them.
    work = *_TermConfig;
    tms = _TmsLocalConfig;
    fnConnConfig_InitConnectionTypes(_TermConfig, 0);
    History h;
    int type = startType ? startType : _TermConfig->connectionType;
    int qualifier = -1, step = 1;
    const int skip = startType ? 0 : 1;
    // A fixed start type passes over the type and enable pages by asking for the step after 2:
    // type 5 begins at step 19 with qualifier 5. Since no enable page was shown, skip is 0 and a
    // disabled type still gets its pages.
    if (startType) step = fnConnConfig_NewFlow_GetNextStep(type, 2, &work, 0, &qualifier);
    for (;;) {
        const int before = type;
        const int r = fnConnConfig_doConfig(step, qualifier, &type, &work, &tms);
        if (r == 3) break;
        if (r == 2) {
            // Going back reopens the newest confirmed page, and entry 0 stays in place: after 1, 2
            // and 10 are confirmed, back from 11 leads to 10, then 2, then 1, and further back
            // keys stay on 1. With an empty history the same page runs again.
            if (h.top >= 0) {
                step = h.steps[h.top];
                qualifier = h.quals[h.top];
                if (h.top > 0) --h.top;
            }
            continue;
        }
        if (r != 0 && r != 1) continue;
        // Skipped pages are not recorded, so going back does not land on a page that would pass at
        // once.
        if (r == 0) h.push(step, qualifier);
        // Edits belong to the type they were made for; a new choice starts from the stored records
        // again.
        if (step == 1 && type != before) {
            work = *_TermConfig;
            tms = _TmsLocalConfig;
        }
        step = fnConnConfig_NewFlow_GetNextStep(type, step, &work, skip, &qualifier);
        if (step == kEnd) {
            fnConnconfig_save(&work, type, &tms);
            break;
        }
    }
    FN_Show_App_Idle();
    return 0;
}

int fnConnConfig_TermConfigFlow(TerminalConfig *caller, int firstEntry, TmsLinkSettings *callerTms) {
    static TerminalConfig work;
    static TmsLinkSettings tms;
    // Returns 0 when completed, 1 when left backwards and 2 on cancel; a completed run alone
    // copies the work back to the caller.
    work = *caller;
    tms = *callerTms;
    fnConnConfig_InitConnectionTypes(caller, 0);
    History h;
    int type = caller->connectionType;
    int step = 1, qualifier = -1;
    if (firstEntry) {
        gs_iLastStepCounter = -1;
    } else if (gs_iLastStepCounter >= 0 && gs_iLastStepCounter < kHistory) {
        // Re-entry opens the last confirmed page of the previous run: with counter 3, entry 3 is
        // shown and top becomes 2, so that back leads to entry 2.
        h.top = gs_iLastStepCounter;
        memcpy(h.steps, gs_iaLastStepIdLog, sizeof h.steps);
        memcpy(h.quals, gs_iaLastConnTypeLog, sizeof h.quals);
        step = h.steps[h.top];
        qualifier = h.quals[h.top];
        --h.top;
    }
    for (;;) {
        const int before = type;
        const int r = fnConnConfig_TermConfigFlow_doConfig(step, qualifier, &type, &work, &tms);
        if (r == 3) return 2;
        if (r == 2) {
            // Counts one step below empty to detect leaving: at top 0, back opens entry 0 and
            // leaves -1, and the next back makes it -2, which returns 1. Unlike in the menu flow,
            // entry 0 is used up.
            if (h.top >= 0) {
                step = h.steps[h.top];
                qualifier = h.quals[h.top];
            }
            if (h.top >= -1) --h.top;
            if (h.top <= -2) return 1;
            continue;
        }
        if (r != 0 && r != 1) continue;
        if (r == 0) h.push(step, qualifier);
        // There is no enable page here, so confirming the type makes it the working type and
        // enables it. This has to follow the reset to the caller's records, which would undo it.
        if (step == 1) {
            if (type != before) {
                work = *caller;
                tms = *callerTms;
            }
            work.connectionType = static_cast<uint8_t>(type);
            fnConnConfig_SetActiveStatus(1, type, &work);
        }
        step = fnConnConfig_TermConfigFlow_GetNextStep(type, step, &work, &qualifier);
        if (step == kEnd) break;
    }
    fnConnConfig_TermConfigFlow_fillCommonConnPara(&work);
    gs_iLastStepCounter = h.top;
    memcpy(gs_iaLastStepIdLog, h.steps, sizeof h.steps);
    memcpy(gs_iaLastConnTypeLog, h.quals, sizeof h.quals);
    *caller = work;
    *callerTms = tms;
    return 0;
}

// ---- menu entry ----
int fnConnConfig(int type) {
    gs_iInputConnType = type;
    if (!fnCheckPassword(type == 5 ? 0 : 1, settings_tr(kConnEn, kConnFa))) {
        FN_Show_App_Idle();
        return 0;
    }
    return fnConnConfig_TermConnConfig(type);
}

// ---- type and enable pages ----
int fnConnConfig_GetConnectionType(int onlyEnabled, int *type, const TerminalConfig *rec, int allowBack) {
    const int n = fnConnConfig_InitConnectionTypes(rec, onlyEnabled);
    int v = *type;
    const int r = list_page(settings_tr(kConnEn, kConnFa), settings_tr("Connection Type", "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8"),
                            g_stConnectionType, n, rec ? rec->connectionType : *type, allowBack, &v);
    if (r == 0) *type = v;
    return r;
}

int fnConnConfig_GetActiveStatus(int type, TerminalConfig *work) {
    for (;;) {
        uint8_t v = static_cast<uint8_t>(fnConnConfig_GetCurrentActiveStatus(type, work));
        const int r = frm_getEnableDisableStatus(fnConnConfig_GetConfigPageTitle(type), fnConnConfig_GetConnectionTitle(type),
                                                 1, kPageSeconds, &v);
        if (r != 0) return page_result(r);
        // The type the terminal runs on cannot be disabled; the test is against the live record,
        // not the copy. After the box the picker opens again with the value still held in work.
        if (v == 2 && type == _TermConfig->connectionType) {
            if (_TerminalLanguage == 0)
                message("\xce\xd8\xc7", "\xc7\xe3\x98\xc7\xe4 \xdb\xed\xd1\xdd\xda\xc7\xe1 \x98\xd1\xcf\xe4",
                        "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xcc\xc7\xd1\xed \xcf\xd3\xca\xdf\xc7\xe5",
                        "\xe6\xcc\xe6\xcf \xe4\xcf\xc7\xd1\xcf", 0, 0);
            else
                message("Error", "current POS", "connection type", "", 0, 0);
            continue;
        }
        fnConnConfig_SetActiveStatus(v, type, work);
        return 0;
    }
}

// ---- dial-up pages ----
static const char *hdlc_title() { return settings_tr("HDLC Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xca\xe1\xdd\xe4"); }

template <size_t N> static int digits_page(const char *title, const char *prompt, int minLen, int maxLen, char (&field)[N],
                                           const char *proposal = nullptr) {
    // Works on a text of the field's own size and copies it back on confirmation, so other results
    // leave the field alone. An empty field starts with the proposal if there is one. maxLen has
    // to leave room for the NUL within N.
    char text[N];
    put(text, field[0] ? field : proposal ? proposal : "");
    const int r = text_form(title, prompt, "", minLen, maxLen, 0, text);
    if (r == 0) put(field, text);
    return r;
}

int fnConnConfig_Phone1(TerminalConfig *w) {
    return digits_page(hdlc_title(), settings_tr("Tel No 1", "\xca\xe1\xdd\xe4 1"), 4, 15, w->dialPhone1);
}
int fnConnConfig_Phone2(TerminalConfig *w) {
    return digits_page(hdlc_title(), settings_tr("Tel No 2", "\xca\xe1\xdd\xe4 2"), 4, 15, w->dialPhone2);
}

int fnConnConfig_ModemBaudRate(TerminalConfig *w) {
    int v = static_cast<int>(le16(w->modemSpeed));
    const int r = list_page(settings_tr(kConnEn, kConnFa), settings_tr("Modem Baud Rate", "\xe4\xd1\xce \xd3\xd1\xda\xca \xe3\xe6\xcf\xe3"),
                            i_BaudRate, 2, v, 1, &v);
    if (r == 0) set_le16(w->modemSpeed, static_cast<unsigned>(v));
    return r;
}

int fnConnConfig_PhoneType(TerminalConfig *w) {
    // Has no page: it fixes the method at 1 and reports not applicable, which keeps it out of the
    // history so that back passes over it.
    set_le16(w->dialMethod, 1);
    return 1;
}

static const char *profile_code(const TerminalConfig *w) {
    switch (edited_profile(w)) {
    case 1: return "50";
    case 2: return "30";
    case 3: return "72";
    default: return "";
    }
}
int fnConnConfig_ConfNetworkCode(TerminalConfig *w) {
    const char *code = profile_code(w);
    return digits_page(hdlc_title(), settings_tr("Txn Net Code", "\x98\xcf \xd4\xc8\x98\xe5 \xca\xd1\xc7\x98\xe4\xd4"), 1, 4,
                       w->networkCode2, code);
}
int fnConnConfig_NetworkCode(TerminalConfig *w) {
    const char *code = profile_code(w);
    return digits_page(hdlc_title(), settings_tr("Data Net Code", "\x98\xcf \xd4\xc8\x98\xe5 \xcf\xc7\xcf\xe5"), 1, 4,
                       w->networkCode, code);
}

// ---- LAN and Wi-Fi pages ----
int fnConnConfig_ModemConnTimeout(int q, TerminalConfig *w) {
    NetProfile *n = net_of(q, w);
    const uint8_t stored = n ? n->connectWait : w->activeConnectWait;
    for (;;) {
        char text[4];
        // A stored 0 is shown as 5, the lower limit. After a refused entry the loop offers the
        // stored value again, not the one typed.
        snprintf(text, sizeof text, "%u", stored ? stored : 5u);
        const int r = text_form(title_of(q), settings_tr(" Waiting Conn", "\xc7\xe4\xca\xd9\xc7\xd1 \xc7\xca\xd5\xc7\xe1 "),
                                settings_tr("Time (5-30) Sec", "\xd2\xe3\xc7\xe4 (30-5) \xcb\xc7\xe4\xed\xe5"), 1, 2, 0, text);
        if (r != 0) return r;
        const int v = atoi(text);
        if (v > 30 || v < 5) {
            MSG_Generator(settings_tr("Error", "\xce\xd8\xc7"),
                          v > 30 ? settings_tr("Time Exceeds", "\xe3\xde\xcf\xc7\xd1 \xc8\xed\xd4 \xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2")
                                 : settings_tr("Time Less than limit", "\xe3\xde\xcf\xc7\xd1 \x98\xe3\xca\xd1 \xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2"),
                          nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 2);
            // Cancel on the error box ends the whole flow, because 3 is the cancel result.
            if (!key_goes_on()) return 3;
            continue;
        }
        if (n) n->connectWait = static_cast<uint8_t>(v);
        return 0;
    }
}

int fnConnConfig_IpType(int q, TerminalConfig *w) {
    if (q != 1) return 1;
    // Mode 1 obtains the address; a different stored value, including 0, is shown as 2, manual.
    const unsigned shown = le16(w->lan.addrMode) == 1 ? 1 : 2;
    uint8_t v = static_cast<uint8_t>(shown);
    const int r = frm_getIpType(settings_tr("Configuration", "\xca\xe4\xd9\xed\xe3\xc7\xca"),
                                settings_tr("Network Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xd4\xc8\x98\xe5"), 1, kPageSeconds, &v);
    if (r != 0) return page_result(r);
    set_le16(w->lan.addrMode, v);
    // The cash-register fields carry the same mode and addresses as the LAN ones, so the LAN pages
    // change both places.
    set_le16(w->pcposAddrMode, v);
    // Moving from an obtained address to a manual one empties IP, mask and gateway, so the next
    // pages start blank. The 48 bytes are three neighbouring 16-byte fields and depend on that
    // layout.
    if (le16(_TermConfig->lan.addrMode) == 1 && shown == 1 && v == 2) {
        memset(w->lan.ip, 0, 48);
        memset(w->pcposIp, 0, 48);
    }
    return 0;
}

static int lan_address(int q, TerminalConfig *w, char (&field)[16], char (&copy)[16], const char *en, const char *fa) {
    if (q != 1 || le16(w->lan.addrMode) == 1) return 1;
    const int r = address_form(title_of(1), settings_tr(en, fa), field);
    if (r == 0) memcpy(copy, field, sizeof copy);
    return r;
}
int fnConnConfig_TerminalIp(int q, TerminalConfig *w) {
    return lan_address(q, w, w->lan.ip, w->pcposIp, "Terminal IP", "\xc2\xcf\xd1\xd3 \xd4\xc8\x98\xe5 \xca\xd1\xe3\xed\xe4\xc7\xe1");
}
int fnConnConfig_NetMask(int q, TerminalConfig *w) {
    return lan_address(q, w, w->lan.mask, w->pcposMask, "NetMask", "\xe3\xc7\xd3\x98 \xd4\xc8\x98\xe5");
}
int fnConnConfig_GateWay(int q, TerminalConfig *w) {
    return lan_address(q, w, w->lan.gateway, w->pcposGateway, "Gateway", "\xc2\xcf\xd1\xd3 \xcf\xd1\xe6\xc7\xd2\xe5");
}

int fnConnConfig_DefaultNet(int q, TerminalConfig *w) {
    NetProfile *n = net_of(q, w);
    if (!n) return 1;
    const int profile = edited_profile(w);
    OptionItem items[5];
    int count = 0;
    for (int i = 0; i < 5; ++i) {
        const int value = i_PredefinedServer_Net[i].value;
        // Value 5, the manual server, passes for every profile. The others need a profile from 1
        // to 3, and 4 is left out for profile 2, which has no port in that row of kPresets.
        const bool ok = value == 5 || (profile >= 1 && profile <= 3 && !(profile == 2 && value == 4));
        if (ok) items[count++] = i_PredefinedServer_Net[i];
    }
    for (int i = 0; i < count; ++i)
        items[i].count = count;
    int v = n->tmsRoute;
    const int r = list_page(title_of(q), settings_tr("Choose Server", "\xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xd3\xd1\xe6\xd1"), items, count,
                            v, 1, &v);
    if (r != 0) return r;
    // Has to run before the new route is stored, since it compares with the old one. Going from 1
    // to 5 empties the server, so the entry pages open blank; from 5 to 5 the typed server stays,
    // and so does one stored under route 0.
    if ((v == 4 || v == 5) && n->tmsRoute != 0 && n->tmsRoute != v) {
        memset(n->hostAddr, 0, sizeof n->hostAddr);
        memset(n->hostPort, 0, sizeof n->hostPort);
    }
    n->tmsRoute = static_cast<uint8_t>(v);
    // Routes 1 to 4 overwrite the server with the preset, or empty it when the profile has none;
    // route 5 leaves it to steps 13 and 14.
    if (v >= 1 && v <= 4) preset_server(v, profile, n->hostAddr, n->hostPort);
    return 0;
}

static bool server_shown(int q, const TerminalConfig *w) {
    if (q == 5) return w->gprsSettingsKind != 1;
    const NetProfile *n = net_of(q, const_cast<TerminalConfig *>(w));
    return n && n->tmsRoute == 5;
}

int fnConnConfig_ServerIp(int q, TerminalConfig *w) {
    // This guard also keeps net_of from giving null below: a qualifier other than 1, 5 or 6 is
    // turned away here.
    if (!server_shown(q, w)) return 1;
    const char *title = q == 5 ? fnConnConfig_GetConfigPageTitle(5) : title_of(q);
    return address_form(title, settings_tr("Server IP", "\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1"),
                        q == 5 ? w->gprsHostAddr : net_of(q, w)->hostAddr);
}

int fnConnConfig_Port(int q, TerminalConfig *w) {
    if (!server_shown(q, w)) return 1;
    const char *title = q == 5 ? fnConnConfig_GetConfigPageTitle(5) : title_of(q);
    return digits_page(title, settings_tr("Port Number", "\xd4\xe3\xc7\xd1\xe5 \xcf\xd1\x90\xc7\xe5"), 1, 5,
                       q == 5 ? w->gprsHostPort : net_of(q, w)->hostPort);
}

static bool tms_shown(int q, TerminalConfig *w) {
    NetProfile *n = net_of(q, w);
    // The management server is asked along with a manual server, and not for GPRS, for which
    // net_of gives null.
    return g_ucTmsCapability && n && n->tmsRoute == 5;
}

int fnConnConfig_TmsServerIp(int q, TerminalConfig *w, TmsLinkSettings *t) {
    if (!tms_shown(q, w)) return 1;
    return address_form(title_of(q), settings_tr("TMS Server IP", "\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1 TMS"),
                        q == 1 ? t->netAddr : t->wifiAddr);
}

int fnConnConfig_TmsPort(int q, TerminalConfig *w, TmsLinkSettings *t) {
    if (!tms_shown(q, w)) return 1;
    return digits_page(title_of(q), settings_tr("TMS Port Number", "\xd4\xe3\xc7\xd1\xe5 \xcf\xd1\x90\xc7\xe5 TMS"), 1, 5,
                       q == 1 ? t->netPort : t->wifiPort, "8580");
}

// ---- GPRS and dual-link pages ----
namespace {
struct Operator {
    int value;
    const char *apn;
    int preset;
};
const Operator kOperators[] = {{1, "mtnirancell", 1}, {2, "mcinet", 1}, {3, "rightel", 1}, {4, "tolvafon", 1},
                               {5, nullptr, 2},       {6, "kib", 3},    {7, "tolvakib", 4}};
// The APN of an operator (the private one from the key settings).
void operator_apn(const Operator &o, char (&out)[33]) {
    if (o.apn) put(out, o.apn);
    else AppKeys_Text(AT_TMS_PRIVATE_APN, out, sizeof out);
}
int operator_of(const char *apn) {
    for (auto &o : kOperators) {
        char a[33];
        operator_apn(o, a);
        if (a[0] && strcmp(a, apn) == 0) return o.value;
    }
    return 1;
}
const char *gprs_title() { return settings_tr("GPRS Config", "\xca\xe4\xd9\xed\xe3\xc7\xca GPRS"); }
}  // namespace

int fnConnConfig_GprsOperator(TerminalConfig *w) {
    const int profile = edited_profile(w);
    OptionItem items[7];
    int count = 0;
    for (int i = 0; i < 7; ++i) {
        const int v = i_GprsOperator_Type[i].value;
        bool ok = profile == 1 || profile == 3 || (profile == 2 && v != 4 && v != 7) || (profile == 4 && v <= 4);
        if (ok) items[count++] = i_GprsOperator_Type[i];
    }
    for (int i = 0; i < count; ++i)
        items[i].count = count;
    int v = operator_of(w->apnChosen);
    const int r = list_page(gprs_title(), settings_tr("Operator", "\xe4\xc7\xe3 \xc7\x81\xd1\xc7\xca\xe6\xd1"), items, count, v, 1, &v);
    if (r != 0) return r;
    char apn[33] = "";
    for (auto &o : kOperators)
        if (o.value == v) operator_apn(o, apn);
    put(w->apnChosen, apn);
    put(w->apnInUse, apn);
    return 0;
}

void fnConnConfig_GprsSettingsType_setNewValue(TerminalConfig *w) {
    const int profile = edited_profile(w);
    int preset = 0;
    for (auto &o : kOperators) {
        char a[33];
        operator_apn(o, a);
        // Finds the server through the APN: "tolvakib" has preset 4, which with profile 1 gives
        // port 6000. An APN that matches no operator keeps preset 0, so the server fields are
        // emptied, as they are for profile 4.
        if (a[0] && strcmp(a, w->apnChosen) == 0) preset = o.preset;
    }
    preset_server(profile == 4 ? 0 : preset, profile, w->gprsHostAddr, w->gprsHostPort);
}

int fnConnConfig_GprsSettingsType(TerminalConfig *w) {
    // With profile 2 these two APNs take manual settings without asking. The result 1 keeps the
    // page out of the history, and steps 21, 13 and 14 then ask for the APN and the server.
    if (edited_profile(w) == 2 && (strcmp(w->apnChosen, "tolvakib") == 0 || strcmp(w->apnChosen, "tolvafon") == 0)) {
        w->gprsSettingsKind = 2;
        return 1;
    }
    int v = w->gprsSettingsKind;
    const int r = list_page(gprs_title(), settings_tr("Settings", "\xca\xe4\xd9\xed\xe3\xc7\xca"), i_DefaultOrManual, 2, v, 1, &v);
    if (r != 0) return r;
    // Remembered before the overwrite so that a change from default to manual can empty the old
    // preset server. A first choice (0 before) or an unchanged one keeps what is there.
    const uint8_t before = w->gprsSettingsKind;
    w->gprsSettingsKind = static_cast<uint8_t>(v);
    if (v == 1) {
        fnConnConfig_GprsSettingsType_setNewValue(w);
    } else if (before != 0 && before != v) {
        memset(w->gprsHostAddr, 0, sizeof w->gprsHostAddr);
        memset(w->gprsHostPort, 0, sizeof w->gprsHostPort);
    }
    return 0;
}

int fnConnConfig_GprsApn(TerminalConfig *w) {
    if (w->gprsSettingsKind == 1) return 1;
    char text[33];
    put(text, w->apnChosen);
    const int r = text_form(gprs_title(), settings_tr("APN Name", "\xe4\xc7\xe3 APN"), "", 2, 32, 9, text);
    if (r == 0) put(w->apnChosen, text);
    return r;
}

int fnConnConfig_DualPreferredConn(int type, TerminalConfig *w) {
    if (type != 3 && type != 7) return 1;
    uint8_t &b = type == 3 ? w->lanDialPreferred : w->dualPreferred;
    int v = b;
    const int r = list_page(settings_tr(kConnEn, kConnFa), settings_tr("Prior Connection", "\xc7\xe6\xe1\xe6\xed\xca \xc7\xd1\xca\xc8\xc7\xd8"),
                            type == 3 ? i_PreferedConnType : i_PreferedConnTypeWifi, 2, v, 1, &v);
    if (r == 0) b = static_cast<uint8_t>(v);
    return r;
}

// ---- saving ----
int fnConnconfig_save(TerminalConfig *work, int type, TmsLinkSettings *tms) {
    if (!changes_save()) {
        FN_Show_App_Idle();
        return 0;
    }
    // Taken before the record is replaced; it decides later whether icons and menu must be
    // rebuilt.
    const uint8_t typeBefore = _TermConfig->connectionType;
    // Entries other than 5 make the edited type the one in use if it is enabled; a disabled type
    // is stored without a switch. Entry 5 leaves the type in use alone and refreshes the active
    // fields when the terminal runs on 5, or on 7 with 5 preferred.
    if (gs_iInputConnType != 5) {
        if (fnConnConfig_getActiveStatus(type, work)) {
            work->connectionType = static_cast<uint8_t>(type);
            fnConnConfig_TermConfigFlow_fillCommonConnPara(work);
        }
    } else if (work->gprsEnabled == 1 &&
               (work->connectionType == 5 || (work->connectionType == 7 && _TermConfig->activePreferred == 5))) {
        fnConnConfig_TermConfigFlow_fillCommonConnPara(work);
    }
    static TerminalConfig oldConfig;
    static TmsLinkSettings oldTms;
    oldConfig = *_TermConfig;
    oldTms = _TmsLocalConfig;
    TmsLinkSettings copy = *tms;
    // The management addresses first; a failure there stops before the terminal record.
    bool ok = fileMng_UpdateTmsLocalConfig(&copy) == 1;
    if (ok) {
        TermConfig_Replace(work);
        ok = fileMng_UpdateTerminalConfig(_TermConfig) == 1;
        // When this second write fails, the first file is written again with its old contents, so
        // that the two files do not describe different set-ups.
        if (!ok) {
            TmsLinkSettings back = oldTms;
            fileMng_UpdateTmsLocalConfig(&back);
        }
    }
    if (!ok) {
        _TmsLocalConfig = oldTms;
        TermConfig_Replace(&oldConfig);
        settings_general_failure();
        FN_Show_App_Idle();
        return 0;
    }
    int r = -1;
    message(settings_tr(kConnEn, kConnFa), settings_tr("Operation Successful", "\xca\xdb\xed\xed\xd1\xc7\xca \xc7\xe4\xcc\xc7\xe3 \xd4\xcf"),
            settings_tr("Prn Config Rcpt?", "\x8d\xc7\x81 \xd1\xd3\xed\xcf \xca\xe4\xd9\xed\xe3\xc7\xca\xbf"), "", 0, kPageSeconds, &r);
    // The settings are already stored here, so refusing the printout or a printer that is not
    // ready changes nothing about them.
    if (r == 0 && CheckPrinter(1) == 0) Rep_PrintComSetting_new();
    if (fnConnConfig_getActiveStatus(type, _TermConfig)) {
        if (gs_iInputConnType == 5) {
            VqReboot(0);
        } else {
            const int now = _TermConfig->connectionType;
            if (now != typeBefore) {
                VqScrHideAllConnIcon();
                ScrShowConnEmptyIcon();
                PosState = 1;
                Menu_Init();
            }
            // Runs with an unchanged type as well, so that new addresses or ports take effect.
            reconnect(now, true);
        }
    }
    FN_Show_App_Idle();
    return 0;
}

int fnConnconfig_saveNewActiveConnectionType(TerminalConfig *work, int type) {
    if (!changes_save()) {
        FN_Show_App_Idle();
        return 0;
    }
    const uint8_t before = _TermConfig->connectionType;
    work->connectionType = static_cast<uint8_t>(type);
    fnConnConfig_TermConfigFlow_fillCommonConnPara(work);
    static TerminalConfig old;
    old = *_TermConfig;
    TermConfig_Replace(work);
    if (fileMng_UpdateTerminalConfig(_TermConfig) != 1) {
        TermConfig_Replace(&old);
        settings_general_failure();
        FN_Show_App_Idle();
        return 0;
    }
    MSG_Generator(settings_tr("Operation Successful", "\xca\xdb\xed\xed\xd1\xc7\xca \xc7\xe4\xcc\xc7\xe3 \xd4\xcf"), nullptr, nullptr,
                  settings_tr("Attention", "\xca\xe6\xcc\xe5"), nullptr, 2);
    VqScrHideAllConnIcon();
    ScrShowConnEmptyIcon();
    Menu_Init();
    reconnect(type, before != 6);
    FN_Show_App_Idle();
    return 0;
}

int fnConnConfig_ActiveConnection_select(void) {
    static TerminalConfig work;
    work = *_TermConfig;
    const int n = fnConnConfig_InitConnectionTypes(&work, 1);
    const char *msg = settings_tr("Message", "\x81\xed\xdb\xc7\xe3");
    if (n == 0) {
        message(msg, settings_tr("Active connection", "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xdd\xda\xc7\xe1"),
                settings_tr("type not found", "\xe6\xcc\xe6\xcf \xe4\xcf\xc7\xd1\xcf"), "", 0, 0);
    } else if (n == 1) {
        message(msg, settings_tr("Terminal has one", "\xca\xd1\xe3\xed\xe4\xc7\xe1 \xed\x98 \xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8"),
                settings_tr("active conn type", "\xdd\xda\xc7\xe1 \xcf\xc7\xd1\xcf"), "", 0, 0);
    } else {
        int type = work.connectionType;
        if (fnConnConfig_GetConnectionType(1, &type, &work, 0) == 0) {
            // Choosing the current type ends with a message and no write. For 5 and 7 an IMSI that
            // does not begin with 432 ends the choice; an empty one passes, so the switch is
            // possible while no IMSI is known.
            if (type == work.connectionType) {
                message(msg, settings_tr("Selected conn type", "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xc7\xe4\xca\xce\xc7\xc8 \xd4\xcf\xe5"),
                        settings_tr("is equal to", "\xc8\xc7 \xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xcc\xc7\xd1\xed"),
                        settings_tr("current conn type", "\xed\x98\xd3\xc7\xe4 \xc7\xd3\xca"), 0, 0);
            } else if ((type == 5 || type == 7) && g_strSimIMSI[0] && strncmp(g_strSimIMSI, "432", 3) != 0) {
                // a SIM of another country: dropped without a message
            } else {
                // Returns directly because the called function shows the idle screen on each of
                // its paths.
                return fnConnconfig_saveNewActiveConnectionType(&work, type);
            }
        }
    }
    FN_Show_App_Idle();
    return 0;
}

int fnConnConfig_ActiveConnection(int) {
    return fnConnConfig_ActiveConnection_select();
}

// ---- connect time-out ----
namespace {
const char *timeout_title() { return settings_tr(" Waiting Conn", "\xc7\xe4\xca\xd9\xc7\xd1 \xc7\xca\xd5\xc7\xe1 "); }
// The type's own time-out in a record: LAN for 1 and 3, Wi-Fi for 6 and 7; none for the others.
uint8_t *own_timeout(TerminalConfig *c) {
    switch (c->connectionType) {
    case 1:
    case 3: return &c->lan.connectWait;
    case 6:
    case 7: return &c->wifi.connectWait;
    default: return nullptr;
    }
}
}  // namespace

int fnConnectTimeout(int) {
    if (fnCheckPassword(1, settings_tr("Waiting Conn", "\xc7\xe4\xca\xd9\xc7\xd1 \xc7\xca\xd5\xc7\xe1")) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    _ConfValue2 = *_TermConfig;
    return fnConnectTimeout_ModemConnTimeout();
}

int fnConnectTimeout_ModemConnTimeout(void) {
    // Types 2 and 5 have no time-out of their own, so for them the form opens empty.
    char initial[4] = "";
    if (const uint8_t *own = own_timeout(_TermConfig)) snprintf(initial, sizeof initial, "%u", *own ? *own : 5u);
    Frm_GetTxt(timeout_title(), settings_tr("Time (5-30) Sec", "\xd2\xe3\xc7\xe4 (30-5) \xcb\xc7\xe4\xed\xe5"), "...",
               fnConnectTimeout_ModemConnTimeout_Callback, 1, 2, 19, initial);
    return 0;
}

int fnConnectTimeout_ModemConnTimeout_Callback(char *text) {
    // At most two characters are copied into three zeroed bytes, which keeps the NUL. A null or
    // empty text becomes 0 and is refused as too low.
    char digits[3] = {};
    if (text) memcpy(digits, text, strnlen(text, 2));
    const int v = atoi(digits);
    if (v > 30 || v < 5) {
        MSG_Generator(v > 30 ? settings_tr("Time Exceeds", "\xe3\xde\xcf\xc7\xd1 \xc8\xed\xd4 \xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2")
                             : settings_tr("Time Less than limit", "\xe3\xde\xcf\xc7\xd1 \x98\xe3\xca\xd1 \xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2"),
                      nullptr, nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 2);
        Vqkbflush();
        if (VqNoChqGetkey() == 27) {
            FN_Show_App_Idle();
            return 0;
        }
        return fnConnectTimeout_ModemConnTimeout();
    }
    // Staged in the active field and in the type's own profile, because the next fill of the
    // active fields would otherwise bring the old value back.
    _ConfValue2.activeConnectWait = static_cast<uint8_t>(v);
    if (uint8_t *own = own_timeout(&_ConfValue2)) *own = static_cast<uint8_t>(v);
    return fnConnectTimeout_Save();
}

int fnConnectTimeout_Save(void) {
    if (settings_ask_save() == 1) {
        // The running record keeps its old values when the write fails.
        const TerminalConfig before = *_TermConfig;
        // Just the wait value is taken from the staged copy, so other fields of the live record
        // are not overwritten with the state from when the page opened.
        _TermConfig->activeConnectWait = _ConfValue2.activeConnectWait;
        if (uint8_t *own = own_timeout(_TermConfig)) *own = _ConfValue2.activeConnectWait;
        settings_write_or_restore(before);
    }
    FN_Show_App_Idle();
    return 0;
}
