// The simulated wireless-module and Wi-Fi calls (korva_standins_tms1.h). A queued "osscript"
// result wins; otherwise the hub's cellular module or Wi-Fi radio answers, and without a hub a
// small state model of the module.
#include "korva_standins_tms1.h"

#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "korva.h"
#include "script.h"
#include "sim/client.h"

namespace {

bool g_wl_online = false;
bool g_wifi_up = false;

int scripted(const char *name, int def) { return static_cast<int>(korva::script_next(name, def)); }

const char *s(const char *t) { return t ? t : "(null)"; }

// The hub's cellular module ("wl call ..."): its result, or fallback without a hub.
int wl_call(std::initializer_list<std::string> args, int fallback) {
    std::vector<std::string> words = {"wl", "call"};
    words.insert(words.end(), args.begin(), args.end());
    std::string body;
    if (sim::hub_request(words, &body) != 0 || body.empty()) return fallback;
    return atoi(body.c_str());
}

// A queued "osscript" result wins; otherwise the module answers (and changes its state).
template <typename F>
int scripted_or(const char *name, F module) {
    constexpr long kNone = -2147483647L - 1;
    const long r = korva::script_next(name, kNone);
    return r == kNone ? module() : static_cast<int>(r);
}

}  // namespace

// The module lock, one for the terminal: its holder's process id in the hub ("osscript text
// OsWlLock.holder"). Taken while anyone holds it (the caller too): -1005. Unlock frees it whoever
// holds it; a holder that has ended no longer holds it. A scripted result wins.
namespace {
int lock_holder() {
    std::string t;
    if (!korva::script_text("OsWlLock.holder", &t)) return 0;
    int pid = atoi(t.c_str());
    return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
}
}  // namespace

extern "C" int OsWlLock(void) {
    int r = scripted("OsWlLock", lock_holder() ? -1005 : 0);
    if (r == 0) sim::hub_request({"osscript", "text", "OsWlLock.holder", std::to_string(getpid())});
    sim::calllog("OsWlLock", r, "%s", "");
    return r;
}
extern "C" int OsWlUnLock(void) {
    sim::hub_request({"osscript", "text", "OsWlLock.holder"});
    sim::calllog("OsWlUnLock", 0, "%s", "");
    return 0;
}
extern "C" int OsWlCheck(void) {
    int r = scripted_or("OsWlCheck", [] { return wl_call({"check"}, g_wl_online ? 0 : WL_ERR_LOGGED_OUT); });
    sim::calllog("OsWlCheck", r, "%s", "");
    return r;
}
extern "C" int OsWlSelSim(int slot) {
    int r = scripted_or("OsWlSelSim", [slot] { return wl_call({"selsim", std::to_string(slot)}, 0); });
    sim::calllog("OsWlSelSim", r, "%d", slot);
    return r;
}
extern "C" int OsWlInit(const char *pin) {
    int r = scripted_or("OsWlInit", [] { return wl_call({"init"}, 0); });
    sim::calllog("OsWlInit", r, "%s", pin ? "***" : "null");  // the PIN is never recorded
    return r;
}
extern "C" int OsWlLogin(const char *apn, const char *user, const char *pwd, int auth, int a5,
                         int timeout_ms, int a7) {
    (void)pwd;
    int r = scripted_or("OsWlLogin", [] { return wl_call({"login"}, 0); });
    if (r == 0) g_wl_online = true;
    sim::calllog("OsWlLogin", r, "%s,%s,***,%d,%d,%d,%d", s(apn), s(user), auth, a5, timeout_ms, a7);
    return r;
}
extern "C" int OsWlLogout(void) {
    g_wl_online = false;
    const int module = wl_call({"logout"}, 2);
    int r = scripted("OsWlLogout", module);
    sim::calllog("OsWlLogout", r, "%s", "");
    return r;
}
extern "C" int OsWlSwitchPower(int on) {
    wl_call({"power", on ? "1" : "0"}, 0);
    sim::calllog("OsWlSwitchPower", 0, "%d", on);
    return 0;
}

// The hub's Wi-Fi radio ("wifi call ..."): the reply's lines (the result first), or false
// without a hub. Texts travel as "x" + hex.
namespace {

std::string hex_word(const char *p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "x";
    for (size_t i = 0; i < n; ++i) {
        out += kHex[static_cast<unsigned char>(p[i]) >> 4];
        out += kHex[static_cast<unsigned char>(p[i]) & 15];
    }
    return out;
}

std::string unhex_word(const std::string &w) {
    std::string out;
    for (size_t i = 1; i + 1 < w.size(); i += 2) out.push_back(static_cast<char>(strtol(w.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

bool wifi_call(std::initializer_list<std::string> args, std::vector<std::string> *lines) {
    std::vector<std::string> words = {"wifi", "call"};
    words.insert(words.end(), args.begin(), args.end());
    std::string body;
    if (sim::hub_request(words, &body) != 0 || body.empty()) return false;
    lines->clear();
    size_t a = 0;
    while (a < body.size()) {
        size_t nl = body.find('\n', a);
        lines->push_back(body.substr(a, nl == std::string::npos ? std::string::npos : nl - a));
        if (nl == std::string::npos) break;
        a = nl + 1;
    }
    return !lines->empty();
}

int wifi_code(std::initializer_list<std::string> args, int fallback) {
    std::vector<std::string> lines;
    return wifi_call(args, &lines) ? atoi(lines[0].c_str()) : fallback;
}

}  // namespace

extern "C" int OsWifiOpen(void) {
    int r = scripted_or("OsWifiOpen", [] { return wifi_code({"open"}, 0); });
    sim::calllog("OsWifiOpen", r, "%s", "");
    return r;
}
extern "C" int OsWifiClose(void) {
    g_wifi_up = false;
    wifi_code({"close"}, 0);
    sim::calllog("OsWifiClose", 0, "%s", "");
    return 0;
}
extern "C" int OsWifiConnect(const void *param, int timeout_ms) {
    const char *p = static_cast<const char *>(param);
    int32_t auth = 0, keylen = 0, passlen = 0;
    if (p) {
        memcpy(&auth, p + 64, 4);
        memcpy(&keylen, p + 136, 4);
        memcpy(&passlen, p + 232, 4);
    }
    // The name is read as text of at most 33 bytes, the key as the text at 72 (at most 64 bytes).
    char name[34] = {0};
    if (p) memcpy(name, p, strnlen(p, 33));
    const size_t keyn = p ? strnlen(p + 72, 64) : 0;
    constexpr long kNone = -2147483647L - 1;
    const long scripted_r = korva::script_next("OsWifiConnect", kNone);
    int r = 0;
    if (scripted_r != kNone) {
        r = static_cast<int>(scripted_r);
        if (r == 0) wifi_code({"associated", hex_word(name, strlen(name))}, 0);
    } else {
        // The radio answers; the call lasts until the association or the time-out.
        std::vector<std::string> lines;
        if (wifi_call({"connect", hex_word(name, strlen(name)), hex_word(p ? p + 72 : "", keyn),
                       std::to_string(timeout_ms < 0 ? 0 : timeout_ms)},
                      &lines)) {
            r = atoi(lines[0].c_str());
            if (lines.size() > 1) sim::sleep_until_mono_ns(strtoll(lines[1].c_str(), nullptr, 10));
        }
    }
    if (r == 0) g_wifi_up = true;
    // The whole 868-byte request is kept for the tests as hex ("osscript get OsWifiConnect.record";
    // test tooling, the key included).
    if (p) sim::hub_request({"osscript", "text", "OsWifiConnect.record", hex_word(p, 868).substr(1)});
    sim::calllog("OsWifiConnect", r, "%s,auth=%d,136=%d,232=%d,%d", p ? name : "null", auth, keylen,
                 passlen, timeout_ms);
    return r;
}
extern "C" int OsWifiDisconnect(void) {
    g_wifi_up = false;
    wifi_code({"disconnect"}, 0);
    int r = scripted("OsWifiDisconnect", 0);
    sim::calllog("OsWifiDisconnect", r, "%s", "");
    return r;
}
// A queued result wins; "osscript text OsWifiCheck NAME RSSI" names the network reported; otherwise
// the radio's association (its name, hardware address and RSSI).
extern "C" int OsWifiCheck(char *essid, char *bssid, int *signal) {
    std::vector<std::string> radio;
    const bool have_radio = wifi_call({"check"}, &radio);
    const int module = have_radio ? atoi(radio[0].c_str()) : (g_wifi_up ? 0 : -1);
    int r = scripted("OsWifiCheck", module);
    if (essid) essid[0] = '\0';
    if (bssid) bssid[0] = '\0';
    if (signal) *signal = 0;
    if (r == 0 || r == 1) {
        std::string t;
        if (korva::script_text("OsWifiCheck", &t)) {
            size_t sp = t.rfind(' ');
            std::string name = sp == std::string::npos ? t : t.substr(0, sp);
            if (essid) snprintf(essid, 34, "%s", name.c_str());
            if (signal && sp != std::string::npos) *signal = atoi(t.c_str() + sp + 1);
        } else if (have_radio && radio.size() >= 4) {
            if (signal) *signal = atoi(radio[1].c_str());
            if (essid) snprintf(essid, 34, "%s", unhex_word(radio[2]).c_str());
            if (bssid) snprintf(bssid, 21, "%s", unhex_word(radio[3]).c_str());
        }
    }
    sim::calllog("OsWifiCheck", r, "%s", bssid ? "bssid" : "null");
    return r;
}

extern "C" int OsWlGetSignal(void) {
    int r = scripted_or("OsWlGetSignal", [] { return wl_call({"signal"}, 4); });
    sim::calllog("OsWlGetSignal", r, "%s", "");
    return r;
}

namespace {
std::vector<WifiAccessPoint> g_aps;  // the last scan's list, valid until the next scan

WifiAccessPoint access_point(const std::string &name, const std::string &bssid, int rssi, int auth, int security) {
    WifiAccessPoint ap;
    memset(&ap, 0, sizeof ap);
    snprintf(ap.essid, sizeof ap.essid, "%s", name.c_str());
    snprintf(ap.bssid, sizeof ap.bssid, "%s", bssid.c_str());
    ap.rssi = rssi;
    ap.auth = auth;
    ap.security = security;
    return ap;
}
}  // namespace

// "osscript text OsWifiScan A;B;..." with each access point "name/bssid/rssi/auth/security"
// (name may be empty) wins; otherwise the radio's access points in table order (-1006 while the
// radio is closed). A scripted result (e.g. -1006) replaces the count.
extern "C" int OsWifiScan(WifiAccessPoint **list) {
    g_aps.clear();
    std::string t;
    int count = 0;
    if (korva::script_text("OsWifiScan", &t)) {
        size_t pos = 0;
        while (pos <= t.size()) {
            size_t semi = t.find(';', pos);
            std::string e = t.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
            std::vector<std::string> f;
            size_t a = 0;
            for (;;) {
                size_t sl = e.find('/', a);
                f.push_back(e.substr(a, sl == std::string::npos ? std::string::npos : sl - a));
                if (sl == std::string::npos) break;
                a = sl + 1;
            }
            if (f.size() == 5)
                g_aps.push_back(access_point(f[0], f[1], atoi(f[2].c_str()), atoi(f[3].c_str()), atoi(f[4].c_str())));
            if (semi == std::string::npos) break;
            pos = semi + 1;
        }
        count = static_cast<int>(g_aps.size());
    } else {
        std::vector<std::string> lines;
        if (wifi_call({"scan"}, &lines)) {
            count = atoi(lines[0].c_str());
            for (size_t i = 1; i < lines.size(); ++i) {
                char name[80] = {0}, addr[60] = {0};
                int rssi = 0, auth = 0, sec = 0;
                if (sscanf(lines[i].c_str(), "%d %d %d %79s %59s", &rssi, &auth, &sec, name, addr) == 5)
                    g_aps.push_back(access_point(unhex_word(name), unhex_word(addr), rssi, auth, sec));
            }
            if (count > 0) count = static_cast<int>(g_aps.size());
        }
    }
    int r = scripted("OsWifiScan", count);
    if (list) *list = r > 0 ? g_aps.data() : nullptr;
    sim::calllog("OsWifiScan", r, "%s", "");
    return r;
}
