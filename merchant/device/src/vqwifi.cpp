// The Wi-Fi setup screens and the saved networks (see mdevice/vqwifi.h).
#include "mdevice/vqwifi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mcore/language.h"
#include "mhost/comms.h"
#include "settings/pickers.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "mui/msgbox.h"

// Takes the terminal from a Wi-Fi scan to a working, saved connection. VqWifiInit opens the radio,
// scans and shows the list; its callback leads through menus and forms, whose callbacks fill the
// shared stWifiApNow and stWifiParamNow. VqWifi_Connect builds a request from these, joins the
// network, writes the address settings to the terminal configuration and waits for the link. After
// a success it may store the network in a small table that is written to file.
// VqWifi_ConnectLastAp skips the menus and tries the saved networks, newest first.
WifiAccessPoint *outAps = nullptr;
// -1 before a scan, then the result of the latest one: a number of entries, or zero or an error
// code when there is no list.
int apcount = -1;
OptionItem _wifiScannedList[WIFI_LIST_ITEMS];
char _wifiScannedName[WIFI_LIST_ITEMS][100];
WifiAccessPoint stWifiApNow;
WifiConnectParams stWifiParamNow;
WifiConnectRequest stWifiApSet;
WifiNetworkRecord *stWifiNetworks = nullptr;
// The raw leading bytes of the access point joined last, kept to be compared with the same bytes
// of the next one. A zero first byte means that nothing has been joined yet.
char lastConnectedEssid[34];
// Set when a network is picked from the list and cleared once a connection succeeds.
uint8_t wifiInitSelected = 0;
OptionItem _settingList[3];

namespace {

constexpr int kEsc = 27;  // the application's ESC key code
char g_titles[WIFI_LIST_ITEMS][100];

bool persian() { return _TerminalLanguage.load() == 0; }
const char *tr(const char *en, const char *fa) { return persian() ? fa : en; }

// Numbers in a saved record are four bytes, lowest first, so they read the same whatever the
// processor's byte order or alignment: 01 02 00 00 is 513. put32 writes the same form.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put32(uint8_t *p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

WifiNetworkRecord *table() {
    static WifiNetworkRecord own[WIFI_SAVED_MAX];
    // Binds the built-in array on first use unless the pointer was already set, so code that goes
    // through table() does not meet a null pointer.
    if (!stWifiNetworks) stWifiNetworks = own;
    return stWifiNetworks;
}

int saved_count() {
    // The count is repeated in the records and read from the first one. A larger stored value is
    // cut to WIFI_SAVED_MAX so that loops stay inside the table.
    uint32_t n = le32(table()[0].count);
    return n > WIFI_SAVED_MAX ? WIFI_SAVED_MAX : static_cast<int>(n);
}

// A NUL-terminated copy of a record's name (33 bytes).
std::string rec_name(const WifiNetworkRecord &r) { return std::string(r.essid, strnlen(r.essid, sizeof r.essid)); }
// The length is bounded by the field, as a name that fills it may have no terminating NUL.
std::string ap_name(const WifiAccessPoint &a) { return std::string(a.essid, strnlen(a.essid, sizeof a.essid)); }
std::string rec_time(const WifiNetworkRecord &r) { return std::string(r.saveTime, strnlen(r.saveTime, sizeof r.saveTime)); }

// Gives the configuration as plain bytes. VqWifi_Connect writes to fixed offsets in it, so a
// change to that structure's layout must be matched there.
unsigned char *cfgw() { return reinterpret_cast<unsigned char *>(_TermConfig); }

void show_progress(const char *line, const char *line2 = nullptr, const char *title = nullptr) {
    MSG_Generator(nullptr, line, line2, title ? title : tr("Message", "پيغام"), nullptr, 2);
}

void show_code(int code, uint8_t stay) {
    // VqWiFiCodeList clears and fills exactly 50 bytes, so the buffer must not be smaller.
    char text[50];
    VqWiFiCodeList(code, text);
    VqWifiMSG_Generator(text, tr("Message", "پيغام"), 2, stay);
}

// The first scan entry named name, or null.
const WifiAccessPoint *scan_entry(const std::string &name) {
    // The result points into the list of the latest scan, which the next scan replaces; callers
    // copy the entry before they go on.
    if (!outAps || apcount <= 0 || name.empty()) return nullptr;
    for (int i = 0; i < apcount && i < WIFI_LIST_ITEMS; ++i)
        if (ap_name(outAps[i]) == name) return &outAps[i];
    return nullptr;
}

int scan() {
    WifiAccessPoint *list = nullptr;
    apcount = OsWifiScan(&list);
    // With no entries the pointer is cleared, so scan_entry cannot search an older list.
    outAps = apcount > 0 ? list : nullptr;
    return apcount;
}

// Four groups of three digits at positions 0, 4, 8 and 12 ("192.168.001.020").
void read_address(const char *text, uint8_t out[4]) {
    for (int g = 0; g < 4; ++g) {
        char part[4] = {0};
        size_t len = text ? strnlen(text, 16) : 0;
        size_t at = static_cast<size_t>(g) * 4;
        for (size_t k = 0; k < 3 && at + k < len; ++k) part[k] = text[at + k];
        out[g] = static_cast<uint8_t>(atoi(part));
    }
}

void open_address_form(const char *prompt, FrmTextCallback cb) {
    Frm_GetTxt(tr("Message", "پيغام"), prompt, "...", cb, 1, 15, 8, nullptr);
}

// VqWifi_GetPassword_Callback and VqWifi_Connect both use this test to choose the pass phrase over
// the WEP key, so the two stay in step.
bool wpa_kind(int32_t security) { return security == 4 || security == 5 || security == 16 || security == 48; }

}  // namespace

int VqWifi_SavedCount(void) { return saved_count(); }

const char *VqWifi_SavedName(int index) {
    // One buffer for each index lets a caller hold several names at once. A later call with the
    // same index overwrites its text.
    static char names[WIFI_SAVED_MAX][34];
    if (index < 0 || index >= saved_count()) return "";
    snprintf(names[index], sizeof names[index], "%s", rec_name(table()[index]).c_str());
    return names[index];
}

void VqWiFiCodeList(int code, char *text) {
    // These three codes become -1012, which has no case of its own, and so end with the default
    // text "WiFi Not Connected".
    if (code == -3353 || code == -1003 || code == -5) code = -1012;
    const char *en = "WiFi Not Connected", *fa = "عدم ارتباط";
    switch (code) {
        case 0: en = "WiFi Opened"; fa = "فعالسازي شبکه WiFi"; break;
        case 1:
        case -2: en = "WiFi No Response"; fa = "عدم دريافت پاسخ"; break;
        case -3: en = "WiFi Not Opened"; fa = "عدم فعالسازي"; break;
        case -9: en = "WiFi Password Error"; fa = "رمز اشتباه"; break;
        case -10: en = "WiFi Scan Error"; fa = "خطاي جستجوي WiFi"; break;
        case -11: en = "WiFi IP Error"; fa = "خطاي آي پي"; break;
        case -1024: en = "Battery voltage is low"; fa = " باتري ضعيف است"; break;
        case -3309:
        case 1003: en = "WiFi Password Error"; fa = "رمز اشتباه است"; break;
        default: break;
    }
    memset(text, 0, 50);
    snprintf(text, 50, "%s", tr(en, fa));
}

void VqWifiMSG_Generator(const char *text, const char *title, int seconds, uint8_t stay) {
    MSG_Generator(nullptr, text, nullptr, title, nullptr, 2);
    // Ten ticks make a second, so 2 seconds set 20 ticks. Slot 0 is also used by the wait in
    // VqWifi_Connect, so a message shown during that wait would restart its countdown.
    VqTimerSet(0, static_cast<uint16_t>(seconds * 10));
    while (VqTimerCheck(0) != 0) {
        if (Vqkbhit() == 0) {  // a key waits
            // The key that ends the message is taken out of the queue, so the next screen does not
            // receive it.
            Vqgetkey();
            break;
        }
        VqDelayMs(20);
    }
    if (stay == 0) FN_Show_App_Idle();
}

void VqWifiReset(void) {
    memset(&stWifiApNow, 0, sizeof stWifiApNow);
    memset(&stWifiParamNow, 0, sizeof stWifiParamNow);
}

// Joins two sources: the signal, security and address of the access point come from the fresh
// scan, the keys and IP settings from the saved record. Copy lengths follow the destination
// fields, so the record's fields must be at least as long.
void VqWifiFillParams(const WifiNetworkRecord *rec, const WifiAccessPoint *ap) {
    stWifiApNow = *ap;
    WifiConnectParams &p = stWifiParamNow;
    p.addrKind = static_cast<int32_t>(le32(rec->addrKind));
    memcpy(p.ip, rec->ip, 4);
    memcpy(p.mask, rec->mask, 4);
    memcpy(p.gateway, rec->gateway, 4);
    memcpy(p.dns, rec->dns, 4);
    // Clearing first means that a shorter key leaves no bytes of a longer one behind it.
    memset(p.wepKey, 0, sizeof p.wepKey);
    memcpy(p.wepKey, rec->wepKey, strnlen(rec->wepKey, sizeof rec->wepKey - 1));
    p.wepKeyLen = static_cast<int32_t>(le32(rec->wepKeyLen));
    p.wepKeyIndex = static_cast<int32_t>(le32(rec->wepKeyIndex));
    memcpy(p.passphrase, rec->wpaPassphrase, sizeof p.passphrase);
    memcpy(p.further, rec->extra, sizeof p.further);
}

// Sorts the strongest signal first: for -40 and -70 the result is -70 - (-40) = -30, which puts
// -40 ahead.
int VqWifiCompareOutPutRssi(const void *a, const void *b) {
    return static_cast<const WifiAccessPoint *>(b)->rssi - static_cast<const WifiAccessPoint *>(a)->rssi;
}

void VqWifi_Close(void) {
    wifiIsOpen = 0;
    VQWifiClose();
}

// Returns 0 only when a table is bound and holds no networks; an unbound table also gives 1.
int IsWifiApNow(void) { return stWifiNetworks && saved_count() == 0 ? 0 : 1; }

void VqWifi_MirrorBrackets(char *text) {
    static const char kPairs[] = "<>[]{}()";
    for (char *c = text; c && *c; ++c) {
        const char *at = strchr(kPairs, *c);
        if (!at) continue;
        // Partners stand side by side in kPairs, so flipping the lowest bit of the index finds the
        // other one: "[" at 2 becomes "]" at 3, and the reverse.
        size_t i = static_cast<size_t>(at - kPairs);
        *c = kPairs[i ^ 1u];
    }
}

// ---- the setup screens ----

int VqWifiInit(int32_t) {
    // Returns 0 on each path. Errors are shown here, and the choice itself arrives later through
    // VqWifi_VqWifiInit_CallBack.
    memset(_wifiScannedList, 0, sizeof _wifiScannedList);
    apcount = -1;
    if (wifiIsOpen == 1) {
        show_progress("Scanning...");
        // The flag may say open while the scan answers -1006; it is then cleared, and the block
        // below opens Wi-Fi again. Other failures are shown and end the set-up.
        if (scan() == -1006) {
            wifiIsOpen = 0;
        } else if (apcount < 1) {
            show_code(apcount, 1);
            return 0;
        }
    }
    if (wifiIsOpen == 0) {
        show_progress(tr("WiFi Opened", "فعالسازي شبکه WiFi"));
        VQWifiDisconnect();
        int r = VQWifiOpen();
        if (r < 0) {
            show_code(r, 1);
            return 0;
        }
        wifiIsOpen = 1;
    }
    // Runs after a fresh opening, when there is no usable list yet; a successful first scan is not
    // repeated.
    if (apcount <= 0) {
        show_progress("Scanning...");
        if (scan() < 1) {
            show_code(apcount, 1);
            return 0;
        }
    }
    const int n = apcount < WIFI_LIST_ITEMS ? apcount : WIFI_LIST_ITEMS;
    // Sorting comes before the removal of duplicates, so of several access points with one name
    // the strongest gives the entry. scan_entry takes the first match and thus finds the same one.
    qsort(outAps, static_cast<size_t>(n), sizeof *outAps, VqWifiCompareOutPutRssi);
    memset(g_titles, 0, sizeof g_titles);
    memset(_wifiScannedName, 0, sizeof _wifiScannedName);
    int items = 0;
    for (int i = 0; i < n; ++i) {
        std::string name = ap_name(outAps[i]);
        // Networks that do not send their name cannot be chosen by name and are left out.
        if (name.empty()) continue;
        bool seen = false;
        for (int k = 0; k < items && !seen; ++k) seen = name == _wifiScannedName[k];
        if (seen) continue;
        snprintf(_wifiScannedName[items], sizeof _wifiScannedName[items], "%s", name.c_str());
        // The menu shows at most 14 bytes of the name and three dots. The full name stays in
        // _wifiScannedName, because the callback searches with it.
        if (name.size() > 14) snprintf(g_titles[items], sizeof g_titles[items], "%.14s...", name.c_str());
        else snprintf(g_titles[items], sizeof g_titles[items], "%s", name.c_str());
        _wifiScannedList[items].title = g_titles[items];
        // The value is the position in _wifiScannedName that the callback receives, so both arrays
        // must be filled with the same index.
        _wifiScannedList[items].value = items;
        ++items;
    }
    if (_terminal_Facility && _terminal_Facility->touch && items > 9) items = 9;
    // The total is known only after duplicates and the touch limit of nine are dealt with, so it
    // is written into the items in a second pass.
    for (int k = 0; k < items; ++k) _wifiScannedList[k].count = items;
    for (int k = items; k < WIFI_LIST_ITEMS; ++k) _wifiScannedList[k] = OptionItem{};
    Frm_GetMenu("WiFi List", "WiFi List", nullptr, VqWifi_VqWifiInit_CallBack, _wifiScannedList, 17);
    return 0;
}

int VqWifi_VqWifiInit_CallBack(int value) {
    VQWifiDisconnect();
    wifiInitSelected = 1;
    // Removes the address and keys of the previous choice, which could otherwise be sent to the
    // new network.
    VqWifiReset();
    if (value < 0 || value >= WIFI_LIST_ITEMS) return 0;
    const std::string chosen = _wifiScannedName[value];
    for (int k = 0; k < WIFI_SAVED_MAX; ++k) {
        // A saved network that is also in the scan goes to the settings menu, with its stored keys
        // already loaded. For one that is out of range the lookup after the loop fails too, and
        // the error is shown.
        if (rec_name(table()[k]) != chosen || chosen.empty()) continue;
        const WifiAccessPoint *ap = scan_entry(chosen);
        if (ap) {
            VqWifiFillParams(&table()[k], ap);
            VqWifi_Setting();
            return 0;
        }
        break;
    }
    const WifiAccessPoint *ap = scan_entry(chosen);
    if (!ap) {
        MSG_Generator(nullptr, tr("General Failure", "خطاي عمومي"), nullptr, tr("Error", "خطا"), nullptr, 1);
        return 0;
    }
    stWifiApNow = *ap;
    uint8_t kind = 0;
    if (frm_getIpType(tr("Message", "پيغام"), tr("IP Type", "نوع آدرس شبکه"), 0, 60, &kind) != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    if (kind == 2) {
        // Here addrKind 0 stands for typed addresses and 1 for DHCP; VqWifi_Connect decides by the
        // same values.
        stWifiParamNow.addrKind = 0;
        Frm_GetTxt(tr("Message", "پيغام"), "Terminal IP", "...", VqWifi_DHCPEnable_CallBack, 15, 15, 8, nullptr);
    } else {
        stWifiParamNow.addrKind = 1;
        VqWifi_GetPassword();
    }
    return 0;
}

int VqWifi_DHCPEnable_CallBack(char *text) {
    // Starts the chain for typed addresses: each form's callback stores its answer and opens the
    // next, through mask and gateway to the password.
    read_address(text, stWifiParamNow.ip);
    VqWifi_NetMask();
    return 0;
}
void VqWifi_NetMask(void) { open_address_form("NetMask", VqWifi_NetMask_CallBack); }
void VqWifi_GateWay(void) { open_address_form("Gateway", VqWifi_GateWay_CallBack); }
void VqWifi_Dns(void) { open_address_form("DNS", VqWifi_Dns_CallBack); }
int VqWifi_NetMask_CallBack(char *text) {
    read_address(text, stWifiParamNow.mask);
    VqWifi_GateWay();
    return 0;
}
int VqWifi_GateWay_CallBack(char *text) {
    read_address(text, stWifiParamNow.gateway);
    return VqWifi_GetPassword();
}
int VqWifi_Dns_CallBack(char *text) {
    read_address(text, stWifiParamNow.dns);
    return VqWifi_GetPassword();
}

int VqWifi_GetPassword(void) {
    // This combination needs no password, so the connection starts at once. Save mode 1 stores the
    // network after success.
    if (stWifiApNow.security == 0 && stWifiApNow.auth == 1)
        return VqWifi_Connect(&stWifiApNow, &stWifiParamNow, 1, 0, 0);
    // WPA pass phrases run to 63 characters.
    Frm_GetTxt("WiFi Password", "", "", VqWifi_GetPassword_Callback, 5, 63, 6, nullptr);
    return 0;
}

int VqWifi_GetPassword_Callback(char *text) {
    char key[64] = {0};
    if (text) memcpy(key, text, strnlen(text, 63));
    // Brackets are swapped before the key is used, so a typed "(" is stored and sent as ")".
    VqWifi_MirrorBrackets(key);
    WifiConnectParams &p = stWifiParamNow;
    // Both kinds of key are emptied, because only one is filled below and the whole set is later
    // saved with the network.
    memset(p.wepKey, 0, sizeof p.wepKey);
    p.wepKeyLen = 0;
    p.wepKeyIndex = 0;
    memset(p.passphrase, 0, sizeof p.passphrase);
    const size_t len = strlen(key);
    if (stWifiApNow.security == 1) {
        // WEP keys typed as text have 5 or 13 characters. Another length leaves the key empty, and
        // the connection is then tried without one.
        if (len == 5 || len == 13) {
            memcpy(p.wepKey, key, len);
            p.wepKeyLen = static_cast<int32_t>(len);
        }
    } else if (wpa_kind(stWifiApNow.security)) {
        memcpy(p.passphrase, key, len < sizeof p.passphrase ? len : sizeof p.passphrase);
    }
    memset(key, 0, sizeof key);
    return VqWifi_Connect(&stWifiApNow, &stWifiParamNow, 1, 0, 0);
}

int VqWifi_Setting(void) {
    static const char *kTitles[3] = {"Connect to WiFi", "Change Password", "Forget"};
    // The values 0 to 2 are the case numbers in VqWifi_Setting_CallBack, so titles and cases must
    // keep the same order.
    for (int i = 0; i < 3; ++i) _settingList[i] = OptionItem{kTitles[i], i, 3, 0};
    return Frm_GetMenu("WiFi Setting", "WiFi Setting", nullptr, VqWifi_Setting_CallBack, _settingList, 17);
}

int VqWifi_Setting_CallBack(int value) {
    switch (value) {
        // Mode 2 stores the network again with a new save time but without the "Saved
        // Successfully" message, which belongs to mode 1.
        case 0: return VqWifi_Connect(&stWifiApNow, &stWifiParamNow, 2, 0, 0);
        case 1: return VqWifi_GetPassword();
        case 2: return VqWifi_ForgetSavedAp();
        default: return 0;
    }
}

// ---- connecting ----

int VqWifi_Connect(const WifiAccessPoint *ap, WifiConnectParams *params, int save_mode, uint8_t stay,
                   uint8_t quiet) {
    // Returns 0 when connected, a negative code on failure, or a positive value when the link was
    // still pending at the end of the wait. With save_mode 0 nothing is stored, stay 0 leads back
    // to the idle screen, and quiet hides result messages but not the progress lines.
    memset(&stWifiApSet, 0, sizeof stWifiApSet);
    const std::string name = ap_name(*ap);
    show_progress("Try to Connect ", name.c_str(), " ");
    VQWifiDisconnect();
    if (wifiIsOpen == 0) {
        show_progress(tr("WiFi Opened", "فعالسازي شبکه WiFi"));
        VqDelayMs(200);
        VQWifiDisconnect();
        int r = VQWifiOpen();
        if (r < 0) {
            if (!quiet) show_code(r, 1);
            return r;
        }
        wifiIsOpen = 1;
        show_progress("Try to Connect ", name.c_str(), " ");
    }
    WifiConnectRequest &q = stWifiApSet;
    memcpy(q.essid, ap->essid, sizeof q.essid);
    memcpy(q.bssid, ap->bssid, sizeof q.bssid);
    q.carried1 = ap->carried1;
    q.carried2 = ap->carried2;
    q.auth = ap->auth;
    q.security = ap->security;
    if (ap->security == 1) {
        // The block's layout depends on the security kind. A WEP key starts at 0 with its length
        // at 160 and its index at 164; a pass phrase starts at 0 with its length at 64.
        memcpy(q.block, params->wepKey, strnlen(params->wepKey, 40));
        put32(q.block + 160, params->wepKeyLen);
        put32(q.block + 164, params->wepKeyIndex);
    } else if (wpa_kind(ap->security)) {
        size_t len = strnlen(params->passphrase, sizeof params->passphrase);
        memcpy(q.block, params->passphrase, len);
        put32(q.block + 64, static_cast<int32_t>(len));
    }

    int r = 0;
    bool tried = false;
    // Changing from one network to another gets a short first attempt of 8000 and, if that fails,
    // a full one of 30000. The first connection, or a return to the same network, goes straight to
    // the long attempt.
    if (lastConnectedEssid[0] != '\0' && memcmp(lastConnectedEssid, ap, sizeof lastConnectedEssid) != 0) {
        r = VQWifiConnect(&q, 8000);
        tried = true;
    }
    if (!tried || r < 0) r = VQWifiConnect(&q, 30000);
    if (r != 0) {
        VQWifiDisconnect();
        if (!quiet) show_code(r, stay);
        return r;
    }

    unsigned char *c = cfgw();
    if (params->addrKind == 0) {
        c[332] = 2;
        c[333] = 0;
        const uint8_t *parts[3] = {params->ip, params->mask, params->gateway};
        for (int i = 0; i < 3; ++i) {
            char t[16];
            snprintf(t, sizeof t, "%03d.%03d.%03d.%03d", parts[i][0], parts[i][1], parts[i][2], parts[i][3]);
            memcpy(c + 334 + 16 * i, t, 15);
        }
        fileMng_UpdateTerminalConfig(_TermConfig);
    } else if (params->addrKind == 1) {
        c[332] = 1;
        c[333] = 0;
        // Old typed addresses are blanked so that they do not stay in the configuration next to
        // the DHCP setting. DHCP is then stopped and started to begin afresh.
        for (int i = 0; i < 3; ++i) memset(c + 334 + 16 * i, 0, 15);
        fileMng_UpdateTerminalConfig(_TermConfig);
        DhcpStop(4);
        DhcpStart(4);
    }
    if (c[584] == 6 || c[584] == 7) {
        // Repeats the mode bytes and the three addresses 78 bytes further on, so both places must
        // keep the same inner layout.
        memcpy(c + 410, c + 332, 2);
        memcpy(c + 412, c + 334, 16);
        memcpy(c + 428, c + 350, 16);
        memcpy(c + 444, c + 366, 16);
    }

    r = VQWifiCheck();
    if (r < 0) {
        if (!quiet) show_code(r, stay);
        return r;
    }
    bool shown = false;
    // 150 ticks allow 15 seconds for the link. A result of 0 from VQWifiCheck means connected, a
    // negative one failed, and a positive one keeps the loop waiting.
    VqTimerSet(0, 150);
    while (r != 0) {
        r = VQWifiCheck();
        if (r < 0) {
            if (!quiet) {
                show_code(r, stay);
                shown = true;
            }
            break;
        }
        // ESC ends the wait; another key is read and ignored.
        if (Vqkbhit() == 0 && Vqgetkey() == kEsc) break;
        if (VqTimerCheck(0) == 0) break;
        VqDelayMs(100);
    }
    // The loop can end by success, error, ESC or timeout, so the state is asked for once more and
    // this answer decides.
    r = VQWifiCheck();
    if (r < 0) {
        if (shown) return r;
        // The flag is held at 0 while the icon is set and then put back, so the earlier setting
        // survives the failure.
        int32_t keep = Wifi_ShowIcon.exchange(0);
        VqScrSetIcon(9, 1);
        Wifi_ShowIcon = keep;
        wifiIsOpen = 0;
        VQWifiDisconnect();
        if (!quiet) VqWifiMSG_Generator(tr("WiFi Not Connected", "ارتباط برقرار نشد"), tr("Message", "پيغام"), 2, stay);
        return r;
    }
    // The link is still pending after ESC or a timeout. It returns without a message, and neither
    // the saved table nor lastConnectedEssid changes.
    if (r > 0) return r;
    wifiInitSelected = 0;
    memcpy(lastConnectedEssid, ap, sizeof lastConnectedEssid);
    RouteSetDefault(12);
    // Mode 0, used for automatic reconnection, skips this, so joining a known network does not
    // change the save times that order the list.
    if (save_mode == 1 || save_mode == 2) VqWifi_SaveInFile(save_mode);
    if (stay == 0) IsInIdle = 1;
    if (!quiet) VqWifiMSG_Generator("WiFi Connected", tr("Message", "پيغام"), 2, stay);
    return 0;
}

// ---- the saved networks ----

int VqWifi_SaveInFile(int save_mode) {
    WifiNetworkRecord *t = table();
    const int n = saved_count();
    const std::string name = ap_name(stWifiApNow);
    int slot = -1;
    // A network already saved under this name is replaced in place, so a name takes one slot.
    // Otherwise a free slot is used, and with a full table the oldest record gives way.
    for (int k = 0; k < n && slot < 0; ++k)
        if (!name.empty() && rec_name(t[k]) == name) slot = k;
    int count = n;
    if (slot < 0) {
        count = n < WIFI_SAVED_MAX ? n + 1 : WIFI_SAVED_MAX;
        if (n < WIFI_SAVED_MAX) {
            slot = n;
        } else {
            // Finds the oldest of exactly three records, first between 0 and 1, then against 2. A
            // change to WIFI_SAVED_MAX has to be followed here and in VqWifi_SavedOrder.
            slot = rec_time(t[0]) < rec_time(t[1]) ? 0 : 1;
            if (rec_time(t[slot]) > rec_time(t[2])) slot = 2;
        }
    }
    WifiNetworkRecord r;
    // Zeroing the whole record first keeps stray stack bytes in unused fields and padding out of
    // the saved file.
    memset(&r, 0, sizeof r);
    memcpy(r.essid, stWifiApNow.essid, sizeof r.essid);
    memcpy(r.apMac, stWifiApNow.bssid, sizeof r.apMac);
    put32(r.signal, stWifiApNow.rssi);
    put32(r.security, stWifiApNow.security);
    put32(r.authKind, stWifiApNow.auth);
    put32(r.scan1, stWifiApNow.carried1);
    put32(r.scan2, stWifiApNow.carried2);
    const WifiConnectParams &p = stWifiParamNow;
    put32(r.addrKind, p.addrKind);
    memcpy(r.ip, p.ip, 4);
    memcpy(r.mask, p.mask, 4);
    memcpy(r.gateway, p.gateway, 4);
    memcpy(r.dns, p.dns, 4);
    memcpy(r.wepKey, p.wepKey, sizeof r.wepKey);
    put32(r.wepKeyLen, p.wepKeyLen);
    put32(r.wepKeyIndex, p.wepKeyIndex);
    memcpy(r.wpaPassphrase, p.passphrase, sizeof r.wpaPassphrase);
    memcpy(r.extra, p.further, sizeof r.extra);
    unsigned char bcd[6];
    VqGetTime(bcd);
    // BCD bytes printed in hex show their decimal digits, 0x09 as "09". The fixed width of ten
    // digits lets times be compared as plain text; bcd[0] is not part of it.
    snprintf(r.saveTime, sizeof r.saveTime, "%02x%02x%02x%02x%02x", bcd[1], bcd[2], bcd[3], bcd[4], bcd[5]);
    t[slot] = r;
    // The count goes into all records because saved_count reads the first, and a record moved
    // there must carry the right number.
    for (int k = 0; k < WIFI_SAVED_MAX; ++k) put32(t[k].count, count);
    return VqWifi_RollerWrite(count, save_mode, 1);
}

int VqWifi_RollerWrite(int count, int message_mode, uint8_t stay) {
    // The list is replaced whole (crash-safe); the file goes only when nothing is left to keep.
    if (count <= 0) {
        fileMng_RemoveWifiNetwork();
    } else if (fileMng_UpdateWifiNetwork(table(), count) != 1) {
        return 255;
    }
    if (message_mode == 1) VqWifiMSG_Generator("Saved Successfully", tr("Message", "پيغام"), 2, stay);
    return 0;
}

// Expects stWifiApNow to be a saved network, as it is when the settings menu was opened from the
// list.
int VqWifi_ForgetSavedAp(void) {
    WifiNetworkRecord *t = table();
    const int n = saved_count();
    if (n < 1) return 0;
    const std::string name = ap_name(stWifiApNow);
    for (int k = 0; k < WIFI_SAVED_MAX; ++k) {
        if (rec_name(t[k]) == name) {
            // The last record fills the gap, so saved ones stay in a row from 0. With three saved
            // and the first forgotten, record 2 moves to 0, slot 2 is cleared and the count
            // becomes 2.
            if (k != n - 1) t[k] = t[n - 1];
            break;
        }
    }
    memset(&t[n - 1], 0, sizeof t[n - 1]);
    for (int k = 0; k < WIFI_SAVED_MAX; ++k) put32(t[k].count, n - 1);
    return VqWifi_RollerWrite(n - 1, 1, 0);
}

// Fills order with record positions, newest first, and returns their number; with none saved,
// order is left as the caller set it.
int VqWifi_SavedOrder(int order[WIFI_SAVED_MAX]) {
    const WifiNetworkRecord *t = table();
    const int n = saved_count();
    if (n == 1) {
        order[0] = 0;
    } else if (n == 2) {
        const bool one_first = rec_time(t[0]) < rec_time(t[1]);
        order[0] = one_first ? 1 : 0;
        order[1] = one_first ? 0 : 1;
    } else if (n == 3) {
        // a is the newer of the first two and b the other. Record 2 is compared with a, and the
        // loser c then with b. With times 05, 09 and 07, a is 1, record 2 beats b, and the order
        // is 1, 2, 0.
        int a = rec_time(t[0]) < rec_time(t[1]) ? 1 : 0;
        int b = 1 - a;
        int c;
        if (rec_time(t[a]) < rec_time(t[2])) {
            order[0] = 2;
            c = a;
        } else {
            order[0] = a;
            c = 2;
        }
        if (rec_time(t[b]) < rec_time(t[c])) {
            order[1] = c;
            order[2] = b;
        } else {
            order[1] = b;
            order[2] = c;
        }
    }
    return n;
}

// Returns 1 only after a saved network was joined and communications were restarted; failures and
// an empty table give 0.
int VqWifi_ConnectLastAp(int stay, int quiet) {
    apcount = -1;
    if (wifiIsOpen == 1) {
        show_progress("Scanning...");
        if (scan() == -1006) {
            // As in VqWifiInit, -1006 leads to a new opening and a second scan below.
            wifiIsOpen = 0;
        } else if (apcount <= 0) {
            show_code(apcount, 1);
            return 0;
        }
    }
    if (wifiIsOpen == 0) {
        show_progress(tr("WiFi Opened", "فعالسازي شبکه WiFi"));
        VQWifiDisconnect();
        int r = VQWifiOpen();
        if (r < 0) {
            if (!quiet) show_code(r, 1);
            return 0;
        }
        wifiIsOpen = 1;
    }
    if (apcount <= 0) {
        show_progress("Scanning...");
        if (scan() <= 0) {
            if (!quiet) show_code(apcount, 1);
            return 0;
        }
    }
    int order[WIFI_SAVED_MAX] = {0, 1, 2};
    const int n = VqWifi_SavedOrder(order);
    if (n == 0) return 0;
    VqWifiReset();
    for (int i = 0; i < n; ++i) {
        // Each attempt starts empty, so nothing from a failed network is left when the next one is
        // filled in.
        VqWifiReset();
        const WifiNetworkRecord &rec = table()[order[i]];
        const WifiAccessPoint *ap = scan_entry(rec_name(rec));
        // A saved network missing from the scan is passed over, which saves the long connection
        // wait.
        if (!ap) continue;
        VqWifiFillParams(&rec, ap);
        if (VqWifi_Connect(&stWifiApNow, &stWifiParamNow, 0, static_cast<uint8_t>(stay), static_cast<uint8_t>(quiet)) ==
            0) {
            // Communications are set up again, now that the terminal has a new connection beneath
            // them.
            COMMS_Reset();
            COMMS_Init();
            return 1;
        }
    }
    return 0;
}

int VqWifi_ConnectLastApWithSearch(void) {
    // Drops keys pressed earlier; one left in the queue could cut a message short or, as ESC, end
    // the wait for the link.
    Vqkbflush();
    int r = VqWifi_ConnectLastAp(1, 0);
    if (r != 1) {
        IsInIdle = 0;
        // Opens the network list for a choice by hand. The return value still tells how the
        // automatic attempt went, not what the user does next.
        VqWifiInit();
    }
    return r;
}
