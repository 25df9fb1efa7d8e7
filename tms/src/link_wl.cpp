// Link set-up over the wireless module (GPRS, CDMA) and over PPP on the modem.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "oslog.h"
#include "tms_internal.h"

namespace tms {

// Brings up the wireless module or a PPP session on the modem, then connects to the host through
// the shared socket_connect. WnetStart keeps the access data in g_link, readies the SIM with
// SetCommRount and logs in with WlLogin_Dial, which it calls again when TCP connections keep
// failing. PppStart dials, logs in and then connects once. Both skip the login when the link is
// already up, and both read the last recorded error pair to tell a DNS failure from a connection
// failure.
bool base_reports(const char *key);
int socket_connect(const char *step, char *host, size_t host_size, const char *port, int *handle,
                   int code_sock, int code_dns, int code_conn);

namespace {

// Elapsed milliseconds on the terminal's clock since start.
uint32_t since(uint32_t start) { return OsGetTickCount() - start; }

// Locks the module and selects and initialises the SIM; 0 or the failing result (with *ok 0).
int SetCommRount(int slot, const char *pin, bool *ok) {
    *ok = false;
    int r = OsWlLock();
    // While the lock answers -1005, the module is logged out, given time to reach the logged-out
    // state, unlocked and locked again.
    while (r == -1005) {
        int lo = OsWlLogout();
        if (lo != kPolicy.wl_logout_ok) {
            tms_log(3, "(3) ret1=%d", lo);
            return lo;
        }
        uint32_t t0 = OsGetTickCount();
        int c;
        while ((c = OsWlCheck()) != WL_ERR_LOGGED_OUT) {
            // since subtracts unsigned values, so the limit holds across a wrap of the tick
            // counter: from 0xFFFFFF00 to 0x100 counts as 512 ms.
            if (since(t0) >= static_cast<uint32_t>(kPolicy.state_wait_ms)) {
                tms_log(3, "(4) ret1=%d", c);
                // The last status is returned and may itself be 0, which is why callers must test
                // *ok and not the return value.
                return c;
            }
            OsSleep(500);
        }
        OsWlUnLock();
        r = OsWlLock();
    }
    if (r != 0) {
        tms_log(3, "(7) ret=%d", r);
        return r;
    }
    // The module is already logged in, so the SIM is neither selected nor initialised again.
    if (OsWlCheck() == 0) {
        tms_log(1, "(10)  KESTRUM_SUCCESS");
        *ok = true;
        return 0;
    }
    int sel = 0;
    for (int i = 0; i < 15; i++) {
        sel = OsWlSelSim(slot);
        // Only a busy SIM is worth another try; success or any other error ends the loop. The 15
        // tries are spaced by 14 one-second pauses.
        if (sel != WL_ERR_SIM_BUSY) break;
        if (i < 14) OsSleep(1000);
    }
    if (sel != 0) {
        // From here on the lock is held, so each failure logs out and unlocks before returning.
        OsWlLogout();
        OsWlUnLock();
        tms_log(3, "(5) ret2=%d", sel);
        return sel;
    }
    int in = OsWlInit(pin);
    if (in != 0) {
        OsWlLogout();
        OsWlUnLock();
        tms_log(3, "(6) ret2=%d", in);
        return in;
    }
    tms_log(1, "(10)  KESTRUM_SUCCESS");
    *ok = true;
    return 0;
}

}  // namespace

// Polls every 500 ms until the status is no longer 2 or state_wait_ms has passed. It does not
// report which happened, so callers simply carry on with their next try.
void wait_while_2(int (*check)(void)) {
    uint32_t t0 = OsGetTickCount();
    while (check() == 2 && since(t0) < static_cast<uint32_t>(kPolicy.state_wait_ms)) OsSleep(500);
}

// Makes up to six logins: three per pass, with the module powered off and on after each three. It
// reads the APN, user and password from g_link, so WnetStart must have filled them.
int WlLogin_Dial() {
    for (int pass = 0; pass < 2; pass++) {
        for (int login = 0; login < 3; login++) {
            int r = OsWlLogin(g_link.wl_apn, g_link.wl_user, g_link.wl_pwd, 255, 0, 30000, 0);
            tms_log(1, "[WlLogin_Dial]---------------------------OsWlLogin:%d", r);
            int c;
            for (;;) {
                if (cancel_pressed()) return set_error(kPolicy.cancel_code, kPolicy.cancel_code);
                // The login's own return value is only logged; the status decides. 1 means still
                // in progress, 0 means up, and anything else leads to a logout and the next login.
                c = OsWlCheck();
                tms_log(1, "[WlLogin_Dial] OsWlCheck:%d", c);
                if (c != 1) break;
                OsSleep(static_cast<uint32_t>(kPolicy.wl_check_pause_ms));
            }
            if (c == 0) return 0;
            OsWlLogout();
            wait_while_2(OsWlCheck);
        }
        OsWlSwitchPower(0);
        OsSleep(8000);
        OsWlSwitchPower(1);
        int in = OsWlInit(nullptr);
        if (in != 0) return set_error(501, in);
    }
    return set_error(504, 504);
}

int WnetStart(TmsConnectParams *p, int *handle) {
    const auto &u = p->tUnion.tWireless;
    // The same numbers as NET_LINK_TAP_WL and NET_LINK_WL in link.cpp.
    int iface = base_reports("ro.fac.radio") ? 12 : 3;
    memset(g_link.wl_apn, 0, sizeof g_link.wl_apn);
    memset(g_link.wl_user, 0, sizeof g_link.wl_user);
    memset(g_link.wl_pwd, 0, sizeof g_link.wl_pwd);
    snprintf(g_link.wl_apn, sizeof g_link.wl_apn, "%s", u.psApn ? u.psApn : "");
    snprintf(g_link.wl_user, sizeof g_link.wl_user, "%s", u.psUser ? u.psUser : "");
    snprintf(g_link.wl_pwd, sizeof g_link.wl_pwd, "%s", u.psPwd ? u.psPwd : "");
    char pin[16], host[128], port[8];
    snprintf(pin, sizeof pin, "%s", u.psSimPin ? u.psSimPin : "");
    snprintf(host, sizeof host, "%s", u.psHost ? u.psHost : "");
    snprintf(port, sizeof port, "%d", u.usPort);
    bool reuse = false;
    if (!g_link.reconnecting) {
        tms_log(1, "[WnetStart] The first time connection");
        // Reuse needs both the setting and a module that reports 0, and is not tried during a
        // reconnection, where the old link has just failed.
        if (cfg_read("Para.Use.ExistConnect", 3)[0] == '1' && OsWlCheck() == 0) {
            g_link.existing = 1;
            reuse = true;
        }
        tms_log(1, "[WnetStart] connect_flag=%d", reuse ? 0 : 1);
    }
    if (!reuse) {
        tms_log(1, "[WnetStart]---------------------------COMM_WNET_INIT");
        show_link_text("Wireless Init");
        int slot = atoi(cfg_read("WL.SIM.Card", 10).c_str());
        bool ok = false;
        int r = SetCommRount(slot, pin, &ok);
        tms_log(1, "[WnetStart]---------------------------SetCommRount:%d", r);
        if (!ok) return set_error(501, r);
        show_link_text("Dialing");
        // SetCommRount also succeeds on a module that is already logged in, so the login is made
        // only if it is still needed.
        if (OsWlCheck() != 0) {
            int l = WlLogin_Dial();
            if (l != 0) return l;
        }
    }
    OsNetSetRoute(iface);
    int last = 0;
    // The first three failures simply try again; from the fourth on, the module is logged out and
    // dialled anew before the next try.
    for (int attempt = 1; attempt <= 11; attempt++) {
        tms_log(1, "[WnetStart]---------------------------COMM_TCP_CONNECT");
        show_link_text("TCP Connecting");
        int r = socket_connect("WnetStart", host, sizeof host, port, handle, 507, 506, 507);
        if (r == 0) return 0;
        // r carries only the detail, so the failed step has to be read from the recorded pair. 506
        // is the DNS code passed above and ends the attempts at once; 507 covers both socket and
        // connect.
        int pair[2];
        KestrumGetLastErr(pair);
        if (pair[0] == 506) {
            show_link_text("DNS Resolve Err", true);
            return r;
        }
        last = r;
        tms_log(3, "[WnetStart] connect attempt %d failed:%d", attempt, r);
        if (attempt >= 4) {
            OsWlLogout();
            wait_while_2(OsWlCheck);
            int l = WlLogin_Dial();
            // Replaces the pair that WlLogin_Dial recorded: the code becomes 504 and its result, a
            // cancel included, becomes the detail.
            if (l != 0) return set_error(504, l);
        }
    }
    return set_error(507, last);
}

int PppStart(TmsConnectParams *p, int *handle) {
    const auto &u = p->tUnion.tPpp;
    OsModemSwitchPower(1);
    OsModemClose();
    // A status of 0 means PPP is already up, and dialling and login are skipped.
    if (OsPppomCheck() != 0) {
        ModemDialAttr a;
        memset(&a, 0, sizeof a);
        ExchangeModemPara(&a, u.ptModPara);
        // Must follow ExchangeModemPara, which sets ppp to 0.
        a.ppp = 1;
        int r = OsModemConnect(&a, u.psTelNo);
        tms_log(1, "[PppStart]---------OsModemConnect:%d", r);
        if (r != 0) return set_error(401, r);
        tms_log(1, "[PppStart]---------------------------COMM_PPP_LOGINING");
        if (g_link.reconnecting) show_text(6, 3, "Line Busy,Retry");
        else show_text(0, 0, "PPP Logining");
        int lr = 0;
        bool up = false;
        // Up to three logins on the same call. A failed one is logged out and given time to settle
        // before the next, and the cancel key is checked in between.
        for (int i = 0; i < 3 && !up; i++) {
            lr = OsPppomLogin(u.psUser, u.psPwd, 255, 40000);
            tms_log(1, "[PppStart]---------------------------OsPppomLogin:%d", lr);
            if (lr == 0) {
                int c = OsPppomCheck();
                if (c < 0) return set_error(402, c);
                // A successful login may still be settling, so status 1 is polled for up to five
                // more seconds. Still 1 after that, or negative, is recorded as 402.
                for (int k = 0; c == 1 && k < 5; k++) {
                    OsSleep(1000);
                    c = OsPppomCheck();
                }
                if (c == 1 || c < 0) return set_error(402, c);
                up = true;
                break;
            }
            OsPppomLogout();
            wait_while_2(OsPppomCheck);
            if (cancel_pressed()) return set_error(kPolicy.cancel_code, kPolicy.cancel_code);
        }
        if (!up) return set_error(401, lr);
    }
    OsNetSetRoute(6);
    tms_log(1, "[PppStart]---------------------------COMM_PPP_OPENING");
    show_link_text("PPP Initializing");
    char *host = u.psHost;
    char port[8];
    snprintf(port, sizeof port, "%d", u.usPort);
    char own[128];
    // Works on a copy because socket_connect overwrites its host buffer; the caller's text is left
    // alone unless the connection succeeds.
    snprintf(own, sizeof own, "%s", host ? host : "");
    if (!ISAllCharInString(own, static_cast<int>(strlen(own)))) {
        tms_log(1, "[PppStart]=======COMM_DNS_RESLOVE");
        show_link_text("DNS Resolving");
    }
    int r = socket_connect("PppStart", own, sizeof own, port, handle, 404, 405, 407);
    if (r != 0) {
        int pair[2];
        KestrumGetLastErr(pair);
        if (pair[0] == 405) {
            tms_log(3, "[PppStart]=======DNSRESLVE_ERROR");
            show_link_text("DNS Resolving", true);
        }
        // A failed connection also ends the PPP session, whether it was set up here or was already
        // up.
        OsPppomLogout();
        return r;
    }
    // The resolved address goes back into the caller's host text (at most 16 bytes).
    if (host && strcmp(host, own) != 0) snprintf(host, 16, "%s", own);
    tms_log(1, "[PppStart]=======COMM_PPP_CONNECTING");
    show_link_text("PPP Connecting");
    return 0;
}

}  // namespace tms
