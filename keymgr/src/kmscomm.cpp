// The library's own host link ("vxxcomm"): set-up by communication type. The management
// library's link works the same way; this library's constants are its policy row below.
#ifndef KMS_ZQ_CUSTOMIZE

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "keymgr/kmscomm.h"
#include "keymgr/kmsflow.h"
#include "kms_export.h"
#include "kms_internal.h"
#include "kms_link.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "qel/qel.h"
#include "tms/mgmt_link.h"

namespace keymgr {

// The set-up steps below take their time-outs and answer codes from this row, so a change here
// affects wired, Wi-Fi, PPP and wireless links together. The values are matched to LinkPolicy by
// position; the names beside them are only comments, and a field added in the middle of the struct
// shifts the rest. Units differ: the socket time-out is in seconds, the DHCP pause in microseconds
// and the other times in milliseconds. A DNS pause of 0 skips the sleep.
const LinkPolicy kLinkPolicy = {
    /*cancel_code*/ 601, /*socket_timeout_s*/ 30, /*dns_fail_pause_ms*/ 0, /*wl_logout_ok*/ 0,
    /*state_wait_ms*/ 30000, /*dhcp_pause_us*/ 100, /*tls_handshake_ms*/ 30000};

// There is one state for the whole library, and each KmsCommConnect overwrites parts of it, so it
// describes the latest flow only.
LinkState g_link_state;

// Returning the detail lets a step record and leave in one statement. The detail must not be 0,
// because callers take 0 as success even when a code has been recorded.
int set_error(int code, int detail) {
    Kms_SetErrorCode(code, detail);
    return detail;
}

bool cancel_pressed() { return mgmtlink::cancel_key_pressed(kCancelKey, QelHasKey, QelGetKey); }

// A field of the connection block by its byte offset on the terminal (24 to 51): the pointer
// slots hold 32 bits there, so offset o is byte (o - 24) % 4 of slot (o - 24) / 4.
const char *para_text(const KmsCommPara *p, int offset) {
    // Offset 36 gives (36 - 24) / 4 = 3, hence para[3]. Only offsets divisible by 4 name a pointer
    // slot.
    return static_cast<const char *>(p->para[(offset - 24) / 4]);
}
uint8_t para_byte(const KmsCommPara *p, int offset) {
    const void *const *slot = &p->para[(offset - 24) / 4];
    // Offset 42 gives slot 4 and byte 2, so small values are read from the bytes of the slot
    // itself and the slot is not followed as a pointer.
    return reinterpret_cast<const uint8_t *>(slot)[(offset - 24) % 4];
}
uint16_t para_u16(const KmsCommPara *p, int offset) {
    // The low byte comes first: 0xBB at offset 36 and 0x01 at 37 give 0x01BB, port 443.
    return static_cast<uint16_t>(para_byte(p, offset) | (para_byte(p, offset + 1) << 8));
}

namespace {

// These are interface numbers for the OsNet calls and differ from the communication types of the
// caller: type 8 uses interface 10, type 9 uses 8, type 10 uses 11 and type 11 uses 12.
enum { NET_LINK_ETH = 1, NET_LINK_WL = 3, NET_LINK_WIFI = 4, NET_LINK_PPP = 6,
       NET_LINK_TAP_ETH = 8, NET_LINK_USB = 10, NET_LINK_TAP_WIFI = 11, NET_LINK_TAP_WL = 12 };

// The block of texts the TCP and Wi-Fi set-ups work from.
struct TcpLinkBlock {
    // KmsCommConnect clears the block and fills only what the type needs, so unused texts are
    // empty. The host is replaced in place by its resolved address, which is why the array must
    // also have room for a dotted address.
    char host[33], port[8], local[24], mask[24], gateway[24];
    char ssid[33], bssid[21], pwd[64];
    uint8_t mode, sec, auth, wep_len;
};

// A null source becomes an empty text, and a longer one is cut to size - 1 characters with the
// terminator kept, so block fields may be copied without checking them first.
void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

// The 128-byte dial record of the OS library.
struct ModemDialAttr {
    // The record goes to OsModemConnect by address, so field order and sizes are fixed: nine words
    // make 36 bytes, the two texts end at 76, four words end at 92 and the reserve fills up to
    // 128.
    int32_t filled, sync, dp, ht, wt, chdt_b2, chdt_b0, dt1, dt2;
    char speed[20];
    char format[20];
    int32_t w76, dtimes, timeout, ppp;
    uint8_t rfu[36];
};
static_assert(sizeof(ModemDialAttr) == 128, "dial attribute record is 128 bytes");
static_assert(offsetof(ModemDialAttr, speed) == 36, "speed text at 36");
static_assert(offsetof(ModemDialAttr, format) == 56, "format text at 56");
static_assert(offsetof(ModemDialAttr, w76) == 76, "word at 76");
static_assert(offsetof(ModemDialAttr, ppp) == 88, "dialling flag at 88");

// The modem block: DP, CHDT, DT1, DT2, HT, WT, SSETUP, DTIMES, Timeout, ASMode.
enum { M_DP, M_CHDT, M_DT1, M_DT2, M_HT, M_WT, M_SSETUP, M_DTIMES, M_TIMEOUT, M_ASMODE };

// The layout has no padding: 33 + 27 puts mode at 60, three words put the key at 72, and its 64
// bytes put wep_len at 136. Changing a text size needs an equal change beside it to keep these
// offsets.
struct WifiConnectParam {
    char ssid[33];
    char bssid[27];
    int32_t mode, auth, sec;
    char key[64];
    int32_t wep_len;
    uint8_t rfu1[92];
    int32_t pass_len;
    int32_t zero236;
    uint8_t rfu2[628];
};
static_assert(sizeof(WifiConnectParam) == 868, "Wi-Fi record is 868 bytes");
static_assert(offsetof(WifiConnectParam, mode) == 60, "mode at 60");
static_assert(offsetof(WifiConnectParam, key) == 72, "key at 72");
static_assert(offsetof(WifiConnectParam, wep_len) == 136, "key length at 136");
static_assert(offsetof(WifiConnectParam, pass_len) == 232, "passphrase length at 232");

void FillWifiParam(WifiConnectParam *w, const TcpLinkBlock &b) {
    memset(w, 0, sizeof *w);
    copy_text(w->ssid, sizeof w->ssid, b.ssid);
    copy_text(w->bssid, sizeof w->bssid, b.bssid);
    w->mode = b.mode;
    w->auth = b.auth;
    w->sec = b.sec;
    w->wep_len = b.wep_len;
    // At most 63 characters are taken, so the last byte of the cleared key stays zero.
    size_t len = strnlen(b.pwd, sizeof w->key - 1);
    // With auth 2 the text's length goes into pass_len and wep_len keeps the caller's byte. In the
    // last branch the length overwrites wep_len instead, and pass_len stays 0.
    if (b.auth == 2) {
        memcpy(w->key, b.pwd, len);
        w->pass_len = static_cast<int32_t>(len);
    } else if (b.auth == 1 || b.auth == 6 || b.auth == 8 || b.auth == 10) {
        // no key
    } else {
        memcpy(w->key, b.pwd, len);
        w->wep_len = static_cast<int32_t>(len);
    }
}

// Opens the socket, resolves the host when it is a name and connects.
// codes: socket, name, connect; dns_log: the line logged when the name is not resolved.
int socket_connect(const char *step, char *host, size_t host_size, const char *port, int *handle,
                   int code_sock, int code_dns, int code_conn, const char *dns_log,
                   bool log_addresses) {
    // The name has to be saved before the lookup below overwrites host with an address; otherwise
    // the TLS start would compare the server with a number.
    copy_text(g_link_state.server_host, sizeof g_link_state.server_host, host);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        kms_log("[%s]socket()  return:%d", step, s);
        return set_error(code_sock, s);
    }
    // The time-outs are set before connect because on Linux the send time-out bounds the connect
    // as well.
    struct timeval tv = {kLinkPolicy.socket_timeout_s, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!ISAllCharInString(host, static_cast<int>(strlen(host)), "0123456789.", 11)) {
        int r = 0;
        char addr[32];
        for (int i = 0; i < 3; i++) {
            memset(addr, 0, sizeof addr);
            r = OsNetDns(host, addr, 5000);
            if (r == 0) break;
        }
        if (r != 0) {
            // dns_log is used as the format string, so whatever a caller passes must take exactly
            // one int.
            kms_log(dns_log, r);
            close(s);
            if (kLinkPolicy.dns_fail_pause_ms) OsSleep(static_cast<uint32_t>(kLinkPolicy.dns_fail_pause_ms));
            return set_error(code_dns, r);
        }
        copy_text(host, host_size, addr);
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    sa.sin_addr.s_addr = inet_addr(mgmtlink::rebuild_address(host).c_str());
    if (log_addresses) {
        kms_log("[%s]=======ipHdl:%d ", step, s);
        kms_log("[%s]=======port:%d ", step, atoi(port));
        kms_log("[%s]=======remote ip:%s ", step, host);
    }
    int c = connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    if (c != 0) {
        // errno is saved first, since close and the logging can change it.
        int e = errno;
        close(s);
        kms_log("[%s]connect()  return:%d (errno = %d)", step, c, e);
        // With the connect codes 308 and 507 the detail is connect's own -1, and errno appears
        // only in the log; code 407 would carry errno. The handle is not written on any failing
        // path.
        return set_error(code_conn, code_conn == 407 ? e : c);
    }
    *handle = s;
    return 0;
}

// Closes and reopens the base, then checks it; 0 or the detail of the pair.
int open_base() {
    // The base is closed first with its result ignored, so the open starts from the same state
    // whether or not it was open before.
    OsBaseClose();
    int r = OsBaseOpen();
    if (r != 0) {
        kms_log("OsBaseOpen error: %d", r);
        return set_error(312, r);
    }
    r = OsBaseCheck();
    if (r != 0) {
        kms_log("OsBaseCheck error: %d", r);
        return set_error(313, r);
    }
    return 0;
}

// Polls DHCP while it is running; the cancel key ends it.
int poll_dhcp(int iface, int *last) {
    // Two results are kept apart: the return value is nonzero only for a cancel, while the final
    // DHCP state goes to last. There is no limit on the number of polls, so a lease that stays at
    // state 1 is left only through the cancel key.
    for (;;) {
        *last = OsNetCheckDhcp(iface);
        if (*last != 1) return 0;
        usleep(static_cast<useconds_t>(kLinkPolicy.dhcp_pause_us));
        if (cancel_pressed()) return set_error(kLinkPolicy.cancel_code, kLinkPolicy.cancel_code);
    }
}

// The interface follows from p_gbKmsVars.comm_type, which KmsCommConnect has to set before
// calling. Addressing is settled before the socket is opened, by DHCP or by the three static
// texts.
int TcpipStart(TcpLinkBlock *b, int *handle) {
    OsLogSetTag("TcpipStart");
    kms_log("[TcpipStart]=======IN");
    int type = p_gbKmsVars.comm_type, iface;
    if (type == 9) {
        int r = open_base();
        if (r) return r;
        iface = NET_LINK_TAP_ETH;
        kms_log("=== NET_LINK_TAP_ETH ===");
    } else if (type == 8) {
        iface = NET_LINK_USB;
        kms_log("=== NET_LINK_USB ===");
    } else {
        iface = NET_LINK_ETH;
        kms_log("=== NET_LINK_ETH ===");
    }
    OsNetSetRoute(iface);
    if (g_link_state.dhcp == 1) {
        int r = OsNetStartDhcp(iface);
        if (r != 0) return set_error(302, r);
        int last = 0;
        if ((r = poll_dhcp(iface, &last))) return r;
        if (last != 0) {
            kms_log("if(ret != RET_OK)  ret=%d", last);
            return set_error(302, last);
        }
    } else {
        // A DHCP client left from an earlier link is stopped before the static addresses are set,
        // so that it can't replace them. Only a negative configuration result counts as failure.
        OsNetStopDhcp(iface);
        int c = OsNetSetConfig(iface, b->local, b->mask, b->gateway, nullptr);
        if (c < 0) return set_error(304, c);
    }
    return socket_connect("TcpipStart", b->host, sizeof b->host, b->port, handle, 305, 306, 308,
                          "MyRet = %d", true);
}

// The order is base for the tap type, radio, access point, DHCP, route, socket. Failures return
// without closing the Wi-Fi again, because KmsCommConnect releases it for each nonzero result.
int WifiStart(TcpLinkBlock *b, int *handle) {
    OsLogSetTag("WifiStart");
    int iface;
    if (p_gbKmsVars.comm_type == 10) {
        int r = open_base();
        if (r) return r;
        iface = NET_LINK_TAP_WIFI;
        kms_log("=== NET_LINK_TAP_WIFI ===");
    } else {
        iface = NET_LINK_WIFI;
        kms_log("=== NET_LINK_WIFI ===");
    }
    WifiConnectParam w;
    FillWifiParam(&w, *b);
    int r = OsWifiOpen();
    if (r != 0) {
        kms_log("[OsWifiOpen]iRet = %d", r);
        return set_error(1301, r);
    }
    r = OsWifiConnect(&w, 120000);
    if (r != 0) {
        kms_log("[OsWifiConnect]iRet = %d", r);
        return set_error(1304, r);
    }
    kms_log("OsWifiConnect Success");
    r = OsNetStartDhcp(iface);
    if (r != 0) {
        kms_log("OsNetStartDhcp(NET_LINK_WIFI)  return:%d", r);
        return set_error(302, r);
    }
    int last = 0;
    if ((r = poll_dhcp(iface, &last))) return r;
    OsNetSetRoute(iface);
    r = socket_connect("WifiStart", b->host, sizeof b->host, b->port, handle, 305, 306, 308,
                       "[TcpipStart]DNSRESLVE_ERROR=======MyRet = %d", false);
    if (r == 0) kms_log("[WifiStart]wifi connect successfully");
    return r;
}

// Makes up to two attempts and checks the modem state before each, so a line that is already up is
// not dialled again. The wait at the end also applies in that case. A failure returns the modem's
// result, recorded under code 102.
int P_ModemDialOperator(const unsigned char *modem_para, const char *number, int flag,
                        uint16_t wait_ms, int display) {
    OsLogSetTag("ModemDialOpe");
    int r = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt) OsSleep(200);
        OsSleep(700);
        int st = OsModemCheck();
        if (st == 0 || st == 8) {
            r = 0;
            break;
        }
        kms_log("[P_ModemDialOperator]---------COMM_DIALING");
        if (display) KmsDisplayString("Modem Connect");
        OsModemSwitchPower(1);
        r = OsModemOpen();
        if (r != 0) {
            r = set_error(102, r);
            continue;
        }
        if (!modem_para) {
            r = OsModemConnect(nullptr, number);
        } else {
            ModemDialAttr a;
            memset(&a, 0, sizeof a);
            KmsExchangeModemPara(&a, modem_para);
            // The flag is set after the exchange because KmsExchangeModemPara does not fill this
            // field.
            a.ppp = flag;
            r = OsModemConnect(&a, number);
        }
        if (r == 0) break;
        // A failed call is hung up before the next attempt, so the retry doesn't start on a
        // half-open line.
        OsModemHangup();
        r = set_error(102, r);
    }
    if (r != 0) return r;
    OsSleep(wait_ms);
    return 0;
}

int PppStart(KmsCommPara *p, int *handle) {
    OsLogSetTag("PppStart");
    const char *number = para_text(p, 24);
    const unsigned char *modem = static_cast<const unsigned char *>(p->para[1]);
    const char *user = para_text(p, 32), *pwd = para_text(p, 36);
    OsModemSwitchPower(1);
    OsModemClose();
    // A PPP session that is already up skips dialling and login and goes straight to the route.
    if (OsPppomCheck() != 0) {
        int r = 0;
        for (int i = 0; i < 3; i++) {
            if (i) OsSleep(500);
            ModemDialAttr a;
            memset(&a, 0, sizeof a);
            KmsExchangeModemPara(&a, modem);
            a.ppp = 1;
            r = OsModemConnect(&a, number ? number : "");
            if (r == 0) break;
        }
        if (r != 0) return set_error(401, r);
        kms_log("[PppStart]---------------------------COMM_PPP_LOGINING");
        KmsDisplayString("PPP Logining");
        for (int i = 0; i < 3; i++) {
            if (i) OsSleep(500);
            r = OsPppomLogin(user ? user : "", pwd ? pwd : "", 255, 40000);
            if (r == 0) break;
        }
        if (r != 0) return set_error(401, r);
        int c = OsPppomCheck();
        if (c < 0) return set_error(402, c);
        // State 1 means the login is still in progress: it is polled once a second for up to five
        // seconds. A negative state fails before this loop, and any state other than 0 fails after
        // it.
        for (int k = 0; c == 1 && k < 5; k++) {
            OsSleep(1000);
            c = OsPppomCheck();
        }
        if (c != 0) return set_error(402, c);
    }
    int rr = OsNetSetRoute(NET_LINK_PPP);
    if (rr < 0) return set_error(403, rr);
    kms_log("[PppStart]---------------------------COMM_PPP_OPENING");
    KmsDisplayString("PPP Opening");
    // The host is resolved into the link's own copy: the caller's text may be shorter than an
    // address and is read-only to the library.
    char host[33], port[8];
    copy_text(host, sizeof host, para_text(p, 40));
    copy_text(g_link_state.server_host, sizeof g_link_state.server_host, host);
    snprintf(port, sizeof port, "%d", para_u16(p, 44));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        OsPppomLogout();
        return set_error(404, s);
    }
    struct timeval tv = {kLinkPolicy.socket_timeout_s, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!ISAllCharInString(host, static_cast<int>(strlen(host)), "0123456789.", 11)) {
        kms_log("[PppStart]=======COMM_DNS_RESLOVE");
        KmsDisplayString("DNS Resolve");
        int r = 0;
        char addr[32];
        for (int i = 0; i < 3; i++) {
            memset(addr, 0, sizeof addr);
            r = OsNetDns(host, addr, 5000);
            if (r == 0) break;
        }
        if (r != 0) {
            kms_log("[PppStart]=======DNSRESLVE_ERROR");
            KmsDisplayString("DNS Resovle Err");
            close(s);
            return set_error(405, r);
        }
        copy_text(host, sizeof host, addr);
    }
    kms_log("[PppStart]=======COMM_PPP_CONNECTING");
    KmsDisplayString("PPP Connect");
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    sa.sin_addr.s_addr = inet_addr(mgmtlink::rebuild_address(host).c_str());
    if (connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        // Here the detail is errno, saved before close and the logout can change it. The PPP
        // session is logged out as well, so the next try dials afresh.
        int e = errno;
        close(s);
        OsPppomLogout();
        return set_error(407, e);
    }
    *handle = s;
    return 0;
}

// Locks the module and makes the SIM ready: 0 or the failing result.
int SetCommRount(int iface, const char *pin, int slot) {
    (void)iface;
    OsLogSetTag("SetCommRount");
    int r = OsWlLock();
    // On -1005 the module is logged out and unlocked and the lock is tried again. The loop goes on
    // while the logout answers 0; another answer ends the set-up with that result.
    while (r == -1005) {
        int lo = OsWlLogout();
        if (lo != kLinkPolicy.wl_logout_ok) {
            kms_log("(3) ret1=%d", lo);
            return lo;
        }
        OsWlUnLock();
        r = OsWlLock();
    }
    if (r != 0) {
        kms_log("(7) ret=%d", r);
        return r;
    }
    int c = OsWlCheck();
    if (c == 0) {
        kms_log("(10)  KESTRUM_SUCCESS");
        return 0;
    }
    // An accepted PIN finishes here. If this init fails, the code goes on to select the SIM and
    // tries the init once more.
    if (c == -3503 && OsWlInit(pin) == 0) {
        kms_log("(4) KESTRUM_SUCCESS");
        return 0;
    }
    int sel = 0;
    for (int i = 0; i < 15; i++) {
        sel = OsWlSelSim(slot);
        // Only a busy SIM is retried. Fifteen tries with no pause after the last make at most 14
        // seconds of waiting.
        if (sel != WL_ERR_SIM_BUSY) break;
        if (i < 14) OsSleep(1000);
    }
    if (sel != 0) {
        // Failures after the lock was taken log out and unlock, whereas success returns with the
        // module still locked for the flow.
        OsWlLogout();
        OsWlUnLock();
        kms_log("(5) ret2=%d", sel);
        return sel;
    }
    int in = OsWlInit(pin);
    if (in != 0) {
        OsWlLogout();
        OsWlUnLock();
        kms_log("(6) ret2=%d", in);
        return in;
    }
    kms_log("(10)  KESTRUM_SUCCESS");
    return 0;
}

// While the module is logging out; bounded on the terminal's clock.
void wait_logged_out() {
    uint32_t t0 = OsGetTickCount();
    // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32.
    while (OsWlCheck() == 2 && OsGetTickCount() - t0 < static_cast<uint32_t>(kLinkPolicy.state_wait_ms)) {
    }
}

// Up to two rounds of three logins, with the texts taken from g_link_state. The login's own result
// is only logged; the module state decides. A cancel is looked for before each state check, so it
// also ends a login that stays at state 1.
int WlLogin_Dial() {
    OsLogSetTag("WlLogin_Dial");
    auto &st = g_link_state;
    for (int pass = 0; pass < 2; pass++) {
        for (int login = 0; login < 3; login++) {
            int r = OsWlLogin(st.wl_apn, st.wl_user, st.wl_pwd, 255, 0, 30000, 0);
            kms_log("[WlLogin_Dial]---------------------------OsWlLogin:%d", r);
            int c;
            for (;;) {
                if (cancel_pressed()) return set_error(kLinkPolicy.cancel_code, kLinkPolicy.cancel_code);
                c = OsWlCheck();
                if (c != 1) break;
                OsSleep(100);
            }
            if (c == 0) return 0;
            OsSleep(500);
        }
        // After three failed logins the module is switched off for eight seconds and initialised
        // again, this time without a PIN.
        OsWlSwitchPower(0);
        OsSleep(8000);
        OsWlSwitchPower(1);
        int in = OsWlInit(nullptr);
        if (in != 0) return set_error(501, in);
    }
    return set_error(504, 504);
}

int WnetStart(KmsCommPara *p, int *handle) {
    OsLogSetTag("WnetStart");
    kms_log("[WnetStart]---------------------------COMM_WNET_INIT");
    KmsDisplayString("WL Init");
    int iface = NET_LINK_WL;
    if (p_gbKmsVars.comm_type == 11) {
        int r = open_base();
        if (r) return r;
        iface = NET_LINK_TAP_WL;
        kms_log("=== NET_LINK_TAP_WL ===");
    }
    const char *pin = para_text(p, 44);
    int r = SetCommRount(iface, pin ? pin : "", para_byte(p, 48));
    OsLogSetTag("WnetStart");
    kms_log("[WnetStart]---------------------------SetCommRount:%d", r);
    if (r != 0) return set_error(501, r);
    auto &st = g_link_state;
    // The access texts are kept in the link state because WlLogin_Dial reads them again for each
    // later login.
    copy_text(st.wl_apn, sizeof st.wl_apn, para_text(p, 24));
    copy_text(st.wl_user, sizeof st.wl_user, para_text(p, 28));
    copy_text(st.wl_pwd, sizeof st.wl_pwd, para_text(p, 32));
    char host[33], port[8];
    copy_text(host, sizeof host, para_text(p, 36));
    snprintf(port, sizeof port, "%d", para_u16(p, 40));
    KmsDisplayString("Dialing");
    if (OsWlCheck() != 0) {
        int l = WlLogin_Dial();
        OsLogSetTag("WnetStart");
        if (l != 0) return l;
    }
    OsNetSetRoute(iface);
    int last = 0;
    for (int attempt = 1; attempt <= 11; attempt++) {
        KmsDisplayString("TCP Connect");
        // Each attempt starts from a fresh copy, since socket_connect overwrites it with the
        // address. The name is thus resolved again every time and server_host keeps the name.
        char h[33];
        copy_text(h, sizeof h, host);
        int c = socket_connect("WnetStart", h, sizeof h, port, handle, 507, 506, 507, "MyRet = %d", false);
        if (c == 0) return 0;
        int code = 0, detail = 0;
        KmsGetLastErr(&code, &detail);
        // The return value is only the detail, so the recorded code has to be read to recognise a
        // failed lookup. That ends the loop at once, while socket and connect failures are tried
        // again.
        if (code == 506) return c;
        last = c;
        // The first three failures just reconnect. From the fourth on the module logs out and in
        // again before the next attempt.
        if (attempt >= 4) {
            OsWlLogout();
            wait_logged_out();
            int l = WlLogin_Dial();
            OsLogSetTag("WnetStart");
            // This replaces the pair recorded by the login with code 504 and keeps its result as
            // the detail, so a cancel shows as 504 with 601.
            if (l != 0) return set_error(504, l);
        }
    }
    return set_error(507, last);
}

}  // namespace
}  // namespace keymgr

using namespace keymgr;

int keymgr::ISAllCharInString(const char *text, int len, const char *set, int set_len) {
    // 8-bit counters, as the set-up has always used them (texts are at most 32 characters).
    for (uint8_t i = 0; static_cast<int>(i) < len; i++) {
        uint8_t j = 0;
        for (; static_cast<int>(j) < set_len; j++)
            if (text[i] == set[j]) break;
        if (static_cast<int>(j) == set_len) return 0;
        // Without this stop i would wrap from 255 to 0 and a longer text would be scanned forever.
        if (i == 255) break;
    }
    return 1;
}

KMS_EXPORT int KmsExchangeModemPara(void *record, const unsigned char *m) {
    // The result is 0 here as well as after a full conversion, so it can't tell the caller that a
    // null argument left the record unfilled.
    if (!record || !m) return 0;
    auto *a = static_cast<ModemDialAttr *>(record);
    static const char *const kSpeed[] = {"",      "1200,V22", "1200,V23C", "1200,B202", "2400,FC",
                                         "2400",  "4800",     "7200",      "9600",      "12000",
                                         "14400", "19200",    "24000",     "26400",     "28800",
                                         "31200"};
    static const char *const kFormat[] = {"8,n,1", "8,e,1", "8,o,1", "7,n,1", "7,e,1", "7,o,1"};
    a->filled = 1;
    a->sync = (m[M_SSETUP] >> 7) & 1;
    a->dp = m[M_DP];
    a->ht = m[M_HT];
    a->wt = m[M_WT];
    a->chdt_b2 = (m[M_CHDT] >> 2) & 1;
    a->chdt_b0 = m[M_CHDT] & 1;
    a->dt1 = m[M_DT1];
    a->dt2 = m[M_DT2];
    // With bit 7 of SSETUP set, the high half of ASMODE picks the speed and its sixteen values
    // match the sixteen entries: 0x83 gives entry 8, "9600", and its low half 3 gives "7,n,1".
    // Without bit 7 the table is not used and bit 6 chooses between 9600 and 1200.
    const char *speed = (m[M_SSETUP] & 0x80) ? kSpeed[m[M_ASMODE] >> 4]
                        : (m[M_SSETUP] & 0x40) ? "9600"
                                               : "1200";
    copy_text(a->speed, sizeof a->speed, speed);
    int low = m[M_ASMODE] & 0x0F;
    // Values 6 to 15 have no entry and leave the format as it was, so the record must be cleared
    // before the call.
    if (low <= 5) copy_text(a->format, sizeof a->format, kFormat[low]);
    a->w76 = 80;
    a->dtimes = m[M_DTIMES];
    a->timeout = m[M_TIMEOUT];
    return 0;
}

KMS_EXPORT int KmsCommConnect(KmsCommPara *p, int *handle) {
    int type = p->ucCommType;
    // The type is stored before any step runs because the TCP, Wi-Fi and wireless starts read it
    // from there to choose their interface.
    p_gbKmsVars.comm_type = static_cast<unsigned char>(type);
    // Clearing the name keeps the host of an earlier link from being used in the server check of
    // this one.
    g_link_state.server_host[0] = '\0';
    if (type == 0 || type == 7 || type >= 12) return 602;
    TcpLinkBlock b;
    memset(&b, 0, sizeof b);
    int r = 0;
    switch (type) {
    case 1:
        *handle = 0;
        // A plain modem link has no socket, so its handle is 0. The byte at offset 32 is a wait in
        // seconds: 5 becomes 5000 ms after the connect.
        return P_ModemDialOperator(static_cast<const unsigned char *>(p->para[1]), para_text(p, 24), 1,
                                   static_cast<uint16_t>(para_byte(p, 32) * 1000u), 1);
    case 2:
    case 8:
    case 9:
        // Only 1 asks for DHCP; any other byte is the static set-up with the three texts.
        g_link_state.dhcp = para_byte(p, 48) == 1 ? 1 : 0;
        copy_text(b.host, sizeof b.host, para_text(p, 32));
        snprintf(b.port, sizeof b.port, "%d", para_u16(p, 36));
        // With DHCP the address, mask and gateway slots are not read, so the caller may leave them
        // unset.
        if (g_link_state.dhcp == 0) {
            copy_text(b.local, sizeof b.local, para_text(p, 24));
            copy_text(b.mask, sizeof b.mask, para_text(p, 40));
            copy_text(b.gateway, sizeof b.gateway, para_text(p, 44));
        }
        r = TcpipStart(&b, handle);
        kms_log(" TcpipStart()   return: %d", r);
        return r;
    case 6:
    case 10:
        copy_text(b.ssid, sizeof b.ssid, para_text(p, 24));
        copy_text(b.bssid, sizeof b.bssid, para_text(p, 28));
        copy_text(b.pwd, sizeof b.pwd, para_text(p, 32));
        copy_text(b.host, sizeof b.host, para_text(p, 36));
        snprintf(b.port, sizeof b.port, "%d", para_u16(p, 40));
        // Four single bytes follow the port at 40 and 41: mode and sec share its slot, auth and
        // wep_len begin the next.
        b.mode = para_byte(p, 42);
        b.sec = para_byte(p, 43);
        b.auth = para_byte(p, 44);
        b.wep_len = para_byte(p, 45);
        r = WifiStart(&b, handle);
        // The release covers every failure of the start, a cancel included. Its own result is
        // dropped so that the caller gets the reason for the failure.
        if (r != 0) _WIFI_Release();
        return r;
    case 5: return PppStart(p, handle);
    default: return WnetStart(p, handle);  // 3, 4, 11
    }
}

#endif  // KMS_ZQ_CUSTOMIZE
