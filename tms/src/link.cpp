// Link set-up ("kestrum_vxx_comm"): serial, USB serial, dial-up, LAN, USB network and Wi-Fi.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "oslog.h"
#include "qel/qel.h"
#include "tms_internal.h"

namespace tms {

namespace {

// Opens the link that the caller's parameters ask for and hands back a port number or a connected
// TCP socket. CommConnect notes the type in g_link and branches: serial, USB serial and modem
// links return straight away, while the others bring up an interface, end in a TCP connection and
// may then have TLS started on it. Failing steps record a code and a detail through set_error, and
// the detail is what travels back up. g_link.reconnecting decides whether Wi-Fi may take up a
// connection that already exists.
enum { NET_LINK_ETH = 1, NET_LINK_WL = 3, NET_LINK_WIFI = 4, NET_LINK_PPP = 6,
       NET_LINK_TAP_ETH = 8, NET_LINK_USB = 10, NET_LINK_TAP_WIFI = 11, NET_LINK_TAP_WL = 12 };

// The block of texts the TCP set-ups work from.
struct TcpLinkBlock {
    // copy_text cuts a longer text to the field size minus one, so host holds 31 characters and
    // ssid 32. host is also the buffer into which socket_connect writes the resolved address.
    char host[32], port[8], local[24], mask[24], gateway[24];
    char ssid[33], bssid[20], pwd[64];
};

// A null src becomes an empty text, and snprintf ends dst with a zero byte even when it has to
// cut, so the results can be handed on as C strings.
void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

// Port 0 becomes an empty text, which atoi in socket_connect turns back into 0.
void port_text(char *dst, size_t size, uint16_t port) {
    if (port == 0) dst[0] = '\0';
    else snprintf(dst, size, "%u", port);
}

}  // namespace

// True only if the base check answers 0 and the base returns a non-empty value for key. The
// network set-ups use it to choose between two interface numbers, so a failed query selects the
// same one as having no base.
bool base_reports(const char *key) {
    if (OsBaseCheck() != 0) return false;
    char answer[64] = "";
    return OsGetBaseInfo(key, answer) >= 0 && answer[0] != '\0';
}

// Polled inside the DHCP, wireless login, PPP login and handshake loops, so that the user can end
// a long wait.
bool cancel_pressed() { return mgmtlink::cancel_key_pressed(kCancelKey, QelHasKey, QelGetKey); }

int ISAllCharInString(const char *text, int len) {
    static const char kDigits[] = "0123456789.";
    // Host texts are at most 255 characters; a wider counter keeps a longer text from looping.
    for (int i = 0; i < len; i++)
        if (!text[i] || !strchr(kDigits, text[i])) return 0;
    return 1;
}

// Resolves (when it is a name) and connects the socket; the texts name the step in the logs.
// host is the link's own copy of the host text and receives the resolved address.
int socket_connect(const char *step, char *host, size_t host_size, const char *port,
                   int *handle, int code_sock, int code_dns, int code_conn) {
    // Saved before the lookup below overwrites host with the address; taken later, the name would
    // be lost.
    copy_text(g_link.tls_host, sizeof g_link.tls_host, host);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    tms_log(1, "[%s]socket ", step);
    if (s < 0) {
        tms_log(3, "socket()  return:%d", s);
        return set_error(code_sock, s);
    }
    struct timeval tv = {kPolicy.socket_timeout_s, 0};
    // The timeouts must be set before connect, since on Linux the send timeout also limits how
    // long connect blocks.
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tms_log(1, "[%s]setsockopt ", step);
    tms_log(1, "[%s]ISAllCharInString ", step);
    if (!ISAllCharInString(host, static_cast<int>(strlen(host)))) {
        int r = 0;
        char addr[32];
        // Up to three lookups, with addr cleared each time so that nothing from a failed try
        // remains. Only the result of the last try is reported, under code_dns.
        for (int i = 0; i < 3; i++) {
            memset(addr, 0, sizeof addr);
            r = OsNetDns(host, addr, 5000);
            if (r == 0) break;
        }
        if (r != 0) {
            close(s);
            tms_log(3, "MyRet = %d", r);
            OsSleep(1500);
            return set_error(code_dns, r);
        }
        // The caller's buffer now holds the address, which is how PppStart gets it back to pass on
        // to its own caller.
        copy_text(host, host_size, addr);
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    // inet_addr already returns network byte order, so unlike the port the address needs no swap.
    sa.sin_addr.s_addr = inet_addr(rebuild_address(host).c_str());
    int flags = fcntl(s, F_GETFL, 0);
    tms_log(1, "[%s]fcntl ", step);
    tms_log(1, "[%s]connect", step);
    if (connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        // errno is saved first because close and the log calls may change it. The handle is
        // written only on success, so after a failure there is no socket for the caller to close.
        int e = errno;
        close(s);
        tms_log(3, "connect()  return:%d", -1);
        tms_log(3, "connect()  return:(errno = %d)%s", e, strerror(e));
        return set_error(code_conn, e);
    }
    // Clears O_NONBLOCK so that later sends and receives block up to the timeouts set above;
    // skipped if the flags could not be read.
    if (flags >= 0) fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    *handle = s;
    return 0;
}

// Translates the packed modem settings into the dial attributes. With SSETUP bit 7 set and ASMode
// 0x53, the high nibble 5 picks kHigh[2], "9600", and the low nibble 3 picks "7,n,1". If either
// pointer is null, a stays as the caller left it, so callers zero it first.
int ExchangeModemPara(ModemDialAttr *a, const ModemPara *m) {
    if (!a || !m) return 0;
    static const char *const kHigh[] = {"4800",  "7200",  "9600",  "12000", "14400",
                                        "19200", "24000", "26400", "28800", "31200",
                                        "33600", "48000", "56000"};
    static const char *const kFormat[] = {"8,n,1", "8,e,1", "8,o,1", "7,n,1", "7,e,1", "7,o,1"};
    a->filled = 1;
    a->sync = (m->SSETUP >> 7) & 1;
    a->dp = m->DP;
    a->ht = m->HT / 10;
    a->wt = m->WT;
    // These two CHDT bits are inverted: a set bit gives 0 and a clear bit gives 1.
    a->chdt_b2 = (m->CHDT & 0x04) ? 0 : 1;
    a->chdt_b0 = (m->CHDT & 0x01) ? 0 : 1;
    a->dt1 = m->DT1;
    a->dt2 = m->DT2;
    // n is the high nibble and selects the speed, low selects the format, and s is the two-bit
    // speed choice in SSETUP bits 5 and 6.
    int n = m->ASMode >> 4, low = m->ASMode & 0x0F, s = (m->SSETUP >> 5) & 3;
    bool fc = (m->CHDT & 0x80) != 0;
    const char *f1200 = low == 8 ? "1200,B202" : low == 9 ? "1200,V23C" : fc ? "1200,V22" : "1200";
    const char *f2400 = fc ? "2400,FC" : "2400";
    const char *speed;
    if (m->SSETUP & 0x80) {
        // With n at 0 the speed comes from s: SSETUP 0xC0 gives s = 2, hence "9600". From n = 3 on
        // the table is used, and the largest nibble, 15, lands on its last entry, kHigh[12],
        // "56000".
        if (n == 0) speed = s == 0 ? f1200 : s == 1 ? f2400 : s == 2 ? "9600" : "14400";
        else if (n == 1) speed = f1200;
        else if (n == 2) speed = f2400;
        else speed = kHigh[n - 3];
    } else {
        speed = s == 0 ? (fc ? "1200,V22" : "1200") : s == 1 ? f2400 : s == 2 ? "9600" : "1200";
    }
    copy_text(a->speed, sizeof a->speed, speed);
    // Low nibbles 8 and 9 name 1200 variants in f1200 rather than a format, so they get "8,n,1".
    // Other values above 5 leave the format untouched.
    if (low <= 5) copy_text(a->format, sizeof a->format, kFormat[low]);
    else if (low == 8 || low == 9) copy_text(a->format, sizeof a->format, "8,n,1");
    a->w76 = 60;
    a->dtimes = m->DTIMES;
    a->timeout = m->Timeout;
    a->ppp = 0;
    return 0;
}

void FillWifiParam(WifiConnectParam *w, const char *ssid, const char *bssid, const char *pwd,
                   int mode, int sec, int auth, int wep_len) {
    memset(w, 0, sizeof *w);
    copy_text(w->ssid, sizeof w->ssid, ssid);
    copy_text(w->bssid, sizeof w->bssid, bssid);
    w->mode = mode;
    w->auth = auth;
    w->sec = sec;
    w->wep_len = wep_len;
    // One byte of key is held back, so with the memset above the key stays zero-terminated even at
    // full length. A null password counts as length 0.
    size_t len = strnlen(pwd ? pwd : "", sizeof w->key - 1);
    if (auth == 2) {
        memcpy(w->key, pwd, len);
        w->pass_len = static_cast<int32_t>(len);
        w->zero236 = 0;
    } else if (auth == 1 || auth == 6 || auth == 8 || auth == 10) {
        // no key
    } else {
        // For the remaining modes the measured key length replaces the wep_len passed in.
        memcpy(w->key, pwd, len);
        w->wep_len = static_cast<int32_t>(len);
    }
}

// Switches off the bridge service when it holds the port about to be opened, and notes which kind
// in a global so that RestoreSerialBridge can turn it on again. Returns -1 with nothing changed if
// the service is off, its TCP port is not "-1", or it is bound to a different device.
int ReleaseSerialBridge(int kind) {
    // The registry writes up to 92 bytes.
    char enable[92] = "", port[92] = "", rs232[92] = "";
    OsRegGetValue("persist.sys.vzt.enable", enable);
    OsRegGetValue("persist.sys.vzt.tcp.port", port);
    OsRegGetValue("persist.sys.vzt.rs232", rs232);
    if (strcmp(enable, "1") != 0 || strcmp(port, "-1") != 0) return -1;
    if (kind == 1 && strcmp(rs232, "/dev/ttydev") == 0) g_bridge_usb = 1;
    else if (kind == 2 && strncmp(rs232, "/dev/ttyAMA", 11) == 0) g_bridge_console = 1;
    else return -1;
    OsRegSetValue("persist.sys.vzt.enable", "0");
    // Gives the service time to react to the changed setting before the port is opened.
    OsSleep(100);
    return 0;
}

void RestoreSerialBridge() {
    // Does nothing unless ReleaseSerialBridge switched the service off, so it may be called on
    // every failure path. Clearing both marks makes a second call harmless.
    if (g_bridge_console != 1 && g_bridge_usb != 1) return;
    OsRegSetValue("persist.sys.vzt.enable", "1");
    OsSleep(100);
    g_bridge_console = g_bridge_usb = 0;
}

namespace {

int serial_start(TmsConnectParams *p, int *handle, bool usb) {
    ReleaseSerialBridge(usb ? 1 : 2);
    int port = 11;
    const char *attr = nullptr;
    if (!usb) {
        char mach[92] = "";
        OsRegGetValue("ro.fac.mach", mach);
        // The handle for these links is the port number itself: 11 for USB, 1 for machines whose
        // name starts with Yq3 or Yq4 in any letter case, 0 for the rest.
        port = (strncasecmp(mach, "Yq3", 3) == 0 || strncasecmp(mach, "Yq4", 3) == 0) ? 1 : 0;
        attr = p->tUnion.tSerial.psPara;
    }
    *handle = port;
    int r = OsPortOpen(port, attr);
    if (r != 0) {
        tms_log(3, "[CommConnect] OsPortOpen:%d", r);
        if (!usb) tms_log(3, "[CommConnect] ptInPara->tUnion.tSerial.psPara:%s", attr ? attr : "");
        show_link_text("Port Open Failed", true);
        // A failed open is undone in reverse: the port is closed first, and only then does the
        // bridge get its device back.
        OsPortClose(port);
        RestoreSerialBridge();
        return set_error(201, r);
    }
    return 0;
}

// Dials at most twice, hanging up before each try so that it starts from an idle line. The handle
// is 0, and the result is that of the last try.
int P_ModemDialOperator(TmsConnectParams *p, int *handle) {
    *handle = 0;
    int r = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        OsModemHangup();
        OsSleep(700);
        int st = OsModemCheck();
        // Either state ends the loop without dialling and clears the error left by a first failed
        // try.
        if (st == 0 || st == 8) {
            r = 0;
            break;
        }
        tms_log(1, "[P_ModemDialOperator]---------COMM_DIALING");
        show_link_text("Dialing", true);
        OsModemSwitchPower(1);
        r = OsModemOpen();
        if (r != 0) {
            tms_log(3, "[P_ModemDialOperator]---------OsModemOpen failed:%d", r);
            r = set_error(102, r);
            OsSleep(200);
            continue;
        }
        const ModemPara *m = p->tUnion.tModem.ptModPara;
        if (!m) {
            r = OsModemConnect(nullptr, p->tUnion.tModem.psTelNo);
            tms_log(1, "[P_ModemDialOperator]---------OsModemConnect1:%d", r);
        } else {
            ModemDialAttr a;
            // ExchangeModemPara does not set every field in every case, so the rest must start as
            // zero.
            memset(&a, 0, sizeof a);
            ExchangeModemPara(&a, m);
            a.ppp = 0;
            tms_log(1, "[P_ModemDialOperator]---------Pppom:%d", a.ppp);
            r = OsModemConnect(&a, p->tUnion.tModem.psTelNo);
            tms_log(1, "[P_ModemDialOperator]---------OsModemConnect2:%d", r);
        }
        if (r == 0) break;
        OsModemHangup();
        r = set_error(102, r);
        OsSleep(200);
    }
    if (r != 0) return r;
    // The wait once the line is up, in 32-bit milliseconds.
    OsSleep(static_cast<uint32_t>(p->tUnion.tModem.ucTimeout) * 1000u);
    return 0;
}

// Starts DHCP and polls it; 0, or the detail of the recorded pair.
int dhcp(int iface, bool fail_on_end) {
    int r = OsNetStartDhcp(iface);
    if (r != 0) {
        tms_log(3, "OsNetStartDhcp(%d)  return:%d", iface, r);
        return set_error(302, r);
    }
    for (;;) {
        r = OsNetCheckDhcp(iface);
        // Status 1 means still working and keeps the poll going; any other status, or the cancel
        // key, ends it.
        if (r != 1) break;
        OsSleep(static_cast<uint32_t>(kPolicy.dhcp_pause_ms));
        if (cancel_pressed()) return set_error(kPolicy.cancel_code, kPolicy.cancel_code);
    }
    // LAN and USB treat a bad final status as an error. Wi-Fi passes false and goes on to the
    // connection, whose result then decides.
    if (r != 0 && fail_on_end) {
        tms_log(3, "OsNetCheckDhcp(%d)  ret=%d", iface, r);
        return set_error(302, r);
    }
    return 0;
}

int tcp_start(const char *step, TcpLinkBlock *b, int *handle, bool usb) {
    int iface = usb ? NET_LINK_USB : base_reports("ro.fac.eth") ? NET_LINK_TAP_ETH : NET_LINK_ETH;
    // A DHCP client left from an earlier link is stopped first, so that it cannot interfere with
    // the fixed settings or the new request below.
    OsNetStopDhcp(iface);
    int rr = OsNetSetRoute(iface);
    if (usb) tms_log(1, "[USBTCPStart]OsNetSetRoute = %d", rr);
    int r = 0;
    // Only a configured value of 1 selects DHCP; an empty or non-numeric text reads as 0 and uses
    // the caller's fixed address, mask and gateway.
    if (atoi(cfg_read(usb ? "UsbTcp.Enable.DHCP" : "Tcp.Enable.DHCP", 3).c_str()) == 1) {
        r = dhcp(iface, true);
    } else {
        int c = OsNetSetConfig(iface, b->local, b->mask, b->gateway, nullptr);
        if (c < 0) {
            tms_log(3, "OsNetSetConfig()  return:%d", c);
            r = set_error(304, c);
        }
    }
    if (r == 0) r = socket_connect(step, b->host, sizeof b->host, b->port, handle, 305, 306, 308);
    tms_log(1, usb ? " USBTCPStart()   return: %d" : " TcpipStart()   return: %d", r);
    return r;
}

int WifiStart(TcpLinkBlock *b, const TmsConnectParams *p, int *handle) {
    const auto &u = p->tUnion.tWifi;
    int iface = base_reports("ro.fac.wifi") ? NET_LINK_TAP_WIFI : NET_LINK_WIFI;
    WifiConnectParam w;
    FillWifiParam(&w, b->ssid, b->bssid, b->pwd, u.ucMode, u.ucSecMode, u.ucAuthMode,
                  u.ucWepKeyLen);
    int connect_flag = 1;
    // An existing connection is considered only the first time. During a reconnection the old link
    // has just failed, so it is set up from the start.
    if (!g_link.reconnecting) {
        tms_log(1, "[WifiStart] the first time connection");
        char reuse[34] = "";
        KestrumReadVar("Para.Use.ExistConnect", reuse, sizeof reuse);
        tms_log(1, "[WifiStart] Para.Use.ExistConnect=%s", reuse);
        if (reuse[0] == '1') {
            char ssid[34];
            int sig = 0;
            // A check result of 0 means Wi-Fi is already up; opening and joining are then skipped,
            // but DHCP and the route are still redone.
            if (OsWifiCheck(ssid, 0, &sig) == 0) {
                g_link.existing = 1;
                connect_flag = 0;
            }
        }
    }
    tms_log(1, "[WifiStart] connect_flag=%d", connect_flag);
    int r = 0;
    if (connect_flag) {
        int o = OsWifiOpen();
        if (o != 0) {
            tms_log(3, "[OsWifiOpen]iRet = %d", o);
            r = set_error(1001, o);
        } else {
            int c = OsWifiConnect(&w, 120000);
            if (c != 0) {
                tms_log(3, "[OsWifiConnect]iRet = %d", c);
                r = set_error(1003, c);
            } else {
                tms_log(1, "OsWifiConnect Success");
            }
        }
    }
    if (r == 0) {
        OsNetStopDhcp(iface);
        r = dhcp(iface, false);
    }
    if (r == 0) {
        OsNetSetRoute(iface);
        r = socket_connect("WifiStart", b->host, sizeof b->host, b->port, handle, 305, 306, 308);
    }
    // One exit for every failure above, from opening the module to the TCP connection, so the
    // clean-up is not repeated in each branch.
    if (r != 0) WIFI_CloseComPort();
    return r;
}

}  // namespace

// Returns 0 with *handle set, or a failure value. The type is stored before anything else because
// handshake, block size and reconnection later read it from g_link.
int CommConnect(TmsConnectParams *p, int *handle) {
    g_link.type = p->ucCommType;
    if (p->ucCommType > 8) return -961;
    TcpLinkBlock b;
    memset(&b, 0, sizeof b);
    int r = 0;
    switch (p->ucCommType) {
    // Serial, USB serial and modem links return here directly and so never reach the TLS step at
    // the end.
    case TMS_LINK_SERIAL: return serial_start(p, handle, false);
    case TMS_LINK_USBSERIAL: return serial_start(p, handle, true);
    case TMS_LINK_MODEM: return P_ModemDialOperator(p, handle);
    case TMS_LINK_LAN:
    case TMS_LINK_USBTCP: {
        const auto &u = p->tUnion.tTcp;
        copy_text(b.host, sizeof b.host, u.psHost);
        port_text(b.port, sizeof b.port, u.usPort);
        copy_text(b.local, sizeof b.local, u.psLocalIP);
        copy_text(b.mask, sizeof b.mask, u.psMask);
        copy_text(b.gateway, sizeof b.gateway, u.psGateway);
        bool usb = p->ucCommType == TMS_LINK_USBTCP;
        r = tcp_start(usb ? "USBTCPStart" : "TcpipStart", &b, handle, usb);
        break;
    }
    case TMS_LINK_WIFI: {
        const auto &u = p->tUnion.tWifi;
        copy_text(b.host, sizeof b.host, u.psHost);
        port_text(b.port, sizeof b.port, u.usPort);
        copy_text(b.ssid, sizeof b.ssid, u.psSsid);
        copy_text(b.bssid, sizeof b.bssid, u.psBssid);
        copy_text(b.pwd, sizeof b.pwd, u.psPwd);
        r = WifiStart(&b, p, handle);
        break;
    }
    case TMS_LINK_GPRS:
    case TMS_LINK_CDMA: r = WnetStart(p, handle); break;
    case TMS_LINK_PPP: r = PppStart(p, handle); break;
    default: break;
    }
    if (r != 0) return r;
    if (g_tls_switch) {
        int t = KestrumEnableTLS(*handle);
        tms_log(1, "[KestrumEnableTLS]----nRet = %d", t);
        if (t != 0) {
            OsSleep(500);
            // The link is already open when TLS fails, so it must be closed here; the caller only
            // sees 327. CommExitClose stands in when no close function is registered.
            g_ops.pClose ? g_ops.pClose(*handle) : CommExitClose(*handle);
            return 327;
        }
    }
    return 0;
}

}  // namespace tms
