// Stand-ins for the wireless-module and Wi-Fi calls (see
// korva_standins_tms1.h). A queued "osscript" result wins; otherwise a small state model of the
// module answers. Delete with the header when the owning facilities land.
#include "korva_standins_tms1.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "korva.h"
#include "script.h"
#include "sim/client.h"

namespace {

bool g_wl_online = false;
bool g_wifi_up = false;

int scripted(const char *name, int def) { return static_cast<int>(korva::script_next(name, def)); }

const char *s(const char *t) { return t ? t : "(null)"; }

}  // namespace

extern "C" int OsWlLock(void) {
    int r = scripted("OsWlLock", 0);
    sim::calllog("OsWlLock", r, "%s", "");
    return r;
}
extern "C" int OsWlUnLock(void) {
    sim::calllog("OsWlUnLock", 0, "%s", "");
    return 0;
}
extern "C" int OsWlCheck(void) {
    int r = scripted("OsWlCheck", g_wl_online ? 0 : WL_ERR_LOGGED_OUT);
    sim::calllog("OsWlCheck", r, "%s", "");
    return r;
}
extern "C" int OsWlSelSim(int slot) {
    int r = scripted("OsWlSelSim", 0);
    sim::calllog("OsWlSelSim", r, "%d", slot);
    return r;
}
extern "C" int OsWlInit(const char *pin) {
    int r = scripted("OsWlInit", 0);
    sim::calllog("OsWlInit", r, "%s", pin ? "***" : "null");  // the PIN is never recorded
    return r;
}
extern "C" int OsWlLogin(const char *apn, const char *user, const char *pwd, int auth, int a5,
                         int timeout_ms, int a7) {
    (void)pwd;
    int r = scripted("OsWlLogin", 0);
    if (r == 0) g_wl_online = true;
    sim::calllog("OsWlLogin", r, "%s,%s,***,%d,%d,%d,%d", s(apn), s(user), auth, a5, timeout_ms, a7);
    return r;
}
extern "C" int OsWlLogout(void) {
    g_wl_online = false;
    int r = scripted("OsWlLogout", 2);
    sim::calllog("OsWlLogout", r, "%s", "");
    return r;
}
extern "C" int OsWlSwitchPower(int on) {
    sim::calllog("OsWlSwitchPower", 0, "%d", on);
    return 0;
}

extern "C" int OsWifiOpen(void) {
    int r = scripted("OsWifiOpen", 0);
    sim::calllog("OsWifiOpen", r, "%s", "");
    return r;
}
extern "C" int OsWifiClose(void) {
    sim::calllog("OsWifiClose", 0, "%s", "");
    return 0;
}
extern "C" int OsWifiConnect(const void *param, int timeout_ms) {
    int r = scripted("OsWifiConnect", 0);
    if (r == 0) g_wifi_up = true;
    const char *p = static_cast<const char *>(param);
    int32_t auth = 0, keylen = 0, passlen = 0;
    if (p) {
        memcpy(&auth, p + 64, 4);
        memcpy(&keylen, p + 136, 4);
        memcpy(&passlen, p + 232, 4);
    }
    sim::calllog("OsWifiConnect", r, "%s,auth=%d,136=%d,232=%d,%d", p ? p : "null", auth, keylen,
                 passlen, timeout_ms);
    return r;
}
extern "C" int OsWifiDisconnect(void) {
    g_wifi_up = false;
    int r = scripted("OsWifiDisconnect", 0);
    sim::calllog("OsWifiDisconnect", r, "%s", "");
    return r;
}
extern "C" int OsWifiCheck(char *ssid, int flag, int *signal) {
    int r = scripted("OsWifiCheck", g_wifi_up ? 0 : -1);
    if (ssid) ssid[0] = '\0';
    if (signal) *signal = 0;
    sim::calllog("OsWifiCheck", r, "%d", flag);
    return r;
}
