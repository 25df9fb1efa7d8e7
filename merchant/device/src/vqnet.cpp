// Network bring-up and the host link (see mdevice/vqnet.h).
#include "mdevice/vqnet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "core/termconfig.h"
#include "mcore/language.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqgprs.h"
#include "mdevice/vqwireless.h"
#include "mui/msgbox.h"
#include "syscore/plat_net.h"
#include "syscore/properties.h"

// Configures the network interface, keeps track of whether it is up, and opens, uses and closes
// the host connection. VQNetInit stores the mode in isDHCP, prepares host and route, and leaves
// the rest to VqNetReconnect, which sets NetInitialized. After that the order is VqNetSocket,
// VqNetConnect, VqNetSend and VqNetRecv, then VqNetCloseSocket; iSocket carries the socket between
// them. Host and interface addresses travel in stTCPIP_para, and the terminal's settings are read
// by byte offset from _TermConfig. Cellular work goes to vqgprs.cpp, and in dual mode
// IsWifiConnectedInDual says which side applies.
std::atomic<int32_t> IsWifiConnectedInDual{-1};

extern "C" {
int32_t NetInitialized = 0;
// Holds the last connect result: 0 is connected, while a timeout, ESC or hang-up leaves -68.
int32_t isNetConnected = 1;
int32_t iSocket = -1;
int32_t isDHCP = 0;
TCPIP_PARA stTCPIP_para;
NetworkAddress NetworkAddressInfo;
}

namespace vqnet_detail {
int wait_events(int fd, short events, short *revents, int ms);
}

namespace {

constexpr int kPiece = 10240;
constexpr int kRecvPolls = 150;   // reads of one message
constexpr int kRecvPollMs = 200;  // the longest wait for a piece, and for the first byte

struct Pair {
    int from, to;
};
// Platform codes on the left, the application's on the right. Waits rely on the mapped values:
// -3314 becomes -14, which dhcp_wait takes as still running.
constexpr Pair kEthErr[18] = {{0, 0},       {-1013, -1},  {-1012, -6},  {-1003, -7},  {-3305, -9},  {-3316, -10},
                              {-3308, -5},  {-1001, -13}, {-1015, -16}, {-3309, -17}, {-3310, -20}, {-3311, -24},
                              {-1016, -22}, {-3315, -23}, {-3318, -19}, {-3314, -14}, {1, 1},       {-1, -1}};

unsigned char *cfgw() { return reinterpret_cast<unsigned char *>(_TermConfig); }
unsigned char cfg(int off) { return cfgw()[off]; }
// Low byte first: the bytes 2 and 1 give 258.
uint16_t le16(int off) { return static_cast<uint16_t>(cfg(off) | cfg(off + 1) << 8); }
int type() { return cfg(584); }

// A NUL-terminated text of the configuration, at most max - 1 characters.
void cfg_text(char *out, size_t size, int off, size_t max) {
    size_t n = strnlen(reinterpret_cast<const char *>(cfgw() + off), max);
    if (n >= size) n = size - 1;
    memcpy(out, cfgw() + off, n);
    out[n] = '\0';
}

// A 16-byte configuration field := text (zero-filled, at most 15 characters).
void cfg_put16(int off, const char *text) {
    memset(cfgw() + off, 0, 16);
    memcpy(cfgw() + off, text, strnlen(text, 15));
}

void put(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }
// dst must have 16 bytes and src must not be null; put is the variant that turns null into an
// empty text.
void put16z(char *dst, const char *src) {
    memset(dst, 0, 16);
    memcpy(dst, src, strnlen(src, 15));
}

void host_from(int addr_off, int port_off) {
    cfg_text(stTCPIP_para.hostIp, sizeof stTCPIP_para.hostIp, addr_off, 16);
    cfg_text(stTCPIP_para.hostPort, sizeof stTCPIP_para.hostPort, port_off, 6);
}

bool persian() { return _TerminalLanguage.load() == 0; }

void prepare_box() {
    if (persian())
        MSG_Generator(nullptr, "\xc2\xe3\xc7\xcf\xe5\x20\xd3\xc7\xd2\xed\x20\xc7\xd1\xca\xc8\xc7\xd8", nullptr,
                      "\x81\xed\xdb\xc7\xe3", 0, 2);
    else
        MSG_Generator(nullptr, "Prepare Connection", nullptr, "Message", 0, 2);
}

void connecting_box() {
    if (persian())
        MSG_Generator(nullptr, "\xc8\xd1\xde\xd1\xc7\xd1\xed\x20\xc7\xd1\xca\xc8\xc7\xd8", nullptr,
                      "\x81\xed\xdb\xc7\xe3", 0, 2);
    else
        MSG_Generator(nullptr, "Connecting", nullptr, "Message", 0, 2);
}

bool esc_pressed() { return Vqkbhit() == 0 && Vqgetkey() == 27; }

// Only calls over the cable may be judged by the cable check; type 3 counts as one while
// CurrentConnectionType is 1.
bool wired_call() { return type() == 1 || (type() == 3 && CurrentConnectionType == 1); }
// Tests the mode in use, not the configured type: mode 6 always counts, mode 7 only after the dual
// choice took Wi-Fi.
bool wifi_in_use() { return isDHCP == 6 || (isDHCP == 7 && IsWifiConnectedInDual.load() == 1); }
bool apn_configured() { return cfg(148) != 0; }

// DHCP wait: slot 12 for 5 s, a query every 100 ms. The final state; a state still running when
// the wait ends (1 or -14) is no lease.
int dhcp_wait(int iface) {
    VqTimerSet(12, 50);
    int state = 1;
    // The round limit ends the wait after about 100 s of delays even if slot 12 never runs out.
    for (int round = 0; round < 1000; ++round) {
        state = DhcpCheck(iface);
        if (state != 1 && state != -14) break;
        VqDelayMs(100);
        if (esc_pressed() || VqTimerCheck(12) == 0) break;
    }
    return state;
}

// The DHCP wait of the bring-up: on success the interface's addresses in stTCPIP_para and
// NetworkAddressInfo; on failure DHCP restarts on the interface and the link stays down.
void dhcp_bring_up(int iface, bool exact) {
    int state = dhcp_wait(iface);
    // Wi-Fi callers pass exact and accept only 0; the wired side accepts any state from 0 up
    // except 1, which still means running.
    bool ok = state != 1 && state != -14 && (exact ? state == 0 : state >= 0);
    if (!ok) {
        DhcpStop(iface);
        DhcpStart(iface);
        NetInitialized = 0;
        return;
    }
    NetInitialized = 1;
    // A lease whose addresses cannot be read does not count, so the flag set just above is taken
    // back.
    if (EthGet(stTCPIP_para.ip, stTCPIP_para.mask, stTCPIP_para.gateway, stTCPIP_para.dns, nullptr, iface) != 0) {
        NetInitialized = 0;
        return;
    }
    put16z(NetworkAddressInfo.ip, stTCPIP_para.ip);
    put16z(NetworkAddressInfo.mask, stTCPIP_para.mask);
    put16z(NetworkAddressInfo.gateway, stTCPIP_para.gateway);
}

// One connect of a non-blocking socket: 0 once connected (a repeated connect of a socket that
// is already connected counts too).
int connect_once(int sock, const sockaddr_in &sa) {
    if (plat_net_connect(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) return 0;
    return errno == EISCONN ? 0 : -1;
}

// The connected socket's events: the hang-up bit fails, writable (bit 2 or 4) succeeds.
bool connected_event(int sock) {
    int ev = Netioctl(sock, NetIoctl_CmdEventGet, 255);
    // The hang-up is tested first, because a failed connect can report the socket writable as
    // well.
    if (ev < 0 || (ev & NET_EV_HUP)) return false;
    return (ev & 4) || (ev & 2);
}

// A connect wait of slot 2: it ends when the slot expires, and never outlasts its length in real
// time either (on the terminal the two clocks are one; a stopped clock cannot hold the caller).
struct ConnectWait {
    explicit ConnectWait(int ticks) : limit_ms(static_cast<int64_t>(ticks) * 100), start(real_ms()) {
        VqTimerSet(2, static_cast<uint16_t>(ticks));
    }
    // Either clock can end the wait: 50 ticks are 5000 ms on both.
    bool expired() const { return VqTimerCheck(2) == 0 || real_ms() - start >= limit_ms; }
    static int64_t real_ms() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    int64_t limit_ms, start;
};

// The pause between two connects: 10 ms of the terminal's clock (and no more in real time),
// ended early when a connect in progress completes.
void connect_pause(int sock, int err) {
    // A connect under way can be waited for with poll. After a refusal there is nothing to poll
    // for, so the pause is timed instead.
    if (err == EINPROGRESS || err == EALREADY) {
        short rev = 0;
        vqnet_detail::wait_events(sock, POLLOUT, &rev, 10);
        return;
    }
    // Unsigned subtraction gives the right distance even when the tick counter wraps round to 0.
    const uint32_t start = OsGetTickCount();
    const int64_t real_start = ConnectWait::real_ms();
    while (OsGetTickCount() - start < 10 && ConnectWait::real_ms() - real_start < 10) usleep(200);
}

// Text without leading digits gives port 0, and only the low 16 bits of a number are kept.
int host_port() { return static_cast<int>(strtol(stTCPIP_para.hostPort, nullptr, 10)) & 0xFFFF; }

// Four dot-separated decimal octets of 0 to 255 (leading zeros allowed) written without the
// zeros into out; any other text (empty, a name) is passed on as it is.
const char *decimal_octets(const char *text, char (&out)[16]) {
    if (!text) return text;
    unsigned v[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        int digits = 0;
        v[i] = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) v[i] = v[i] * 10 + static_cast<unsigned>(*p++ - '0'), ++digits;
        // A fourth digit fails here as a wrong separator, so "1234.1.1.1" is returned unchanged.
        if (digits == 0 || v[i] > 255 || (i < 3 ? *p != '.' : *p != '\0')) return text;
        if (i < 3) ++p;
    }
    snprintf(out, sizeof out, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return out;
}

}  // namespace

extern "C" {

int VqgetEthRet(int code) {
    for (const Pair &p : kEthErr)
        if (p.from == code) return p.to;
    return code;
}

void setNetInitialized(int value) { NetInitialized = value; }
int getNetInitialized(void) { return NetInitialized; }

int EthSet(const char *ip, const char *mask, const char *gateway, const char *dns, int iface) {
    // The settings keep addresses as typed ("010.001.002.030"); the interface gets each octet
    // read as decimal ("10.1.2.30"), never as the octal a leading zero means to an address parser.
    char a[4][16];
    return VqgetEthRet(OsNetSetConfig(iface, decimal_octets(ip, a[0]), decimal_octets(mask, a[1]),
                                      decimal_octets(gateway, a[2]), decimal_octets(dns, a[3])));
}

int EthGet(char *ip, char *mask, char *gateway, char *dns, void *, int iface) {
    return OsNetGetConfig(iface, ip, mask, gateway, dns) == 0 ? 0 : -1;
}

int DhcpStart(int iface) { return VqgetEthRet(OsNetStartDhcp(iface)); }
int DhcpStop(int iface) { return OsNetStopDhcp(iface); }
int DhcpCheck(int iface) { return VqgetEthRet(OsNetCheckDhcp(iface)); }
int DhcpWait(int iface) { return dhcp_wait(iface); }
int PppoeLogin(const char *user, const char *pwd, int timeout_ms) {
    return VqgetEthRet(OsPppoeLogin(user, pwd, timeout_ms));
}
int PppoeLogout(void) { return OsPppoeLogout(); }
int PppoeCheck(void) { return VqgetEthRet(OsPppoeCheck()); }

void EthSetRateDuplexMode(int mode) {
    static const char *const kModes[5] = {"eth_auto", "eth_10mhd", "eth_100mhd", "eth_10mfd", "eth_100mfd"};
    // Modes outside 0 to 4 are ignored and the stored speed stays.
    if (mode >= 0 && mode <= 4) property_set("persist.sys.eth0.speed", kModes[mode]);
}

int NetAddStaticArp(const char *ip, const char *mac, int iface) { return VqgetEthRet(OsNetAddArp(ip, mac, iface)); }

// The neighbour's hardware address of the first route, from the ARP cache once a ping has filled
// it; zeros when the cache has no entry.
int EthGetFirstRouteMac(const char *ip, unsigned char *mac, int size, int iface) {
    // Six bytes are written to mac, for a found address and for zeros alike.
    if (!ip || !mac || size < 6) return -1;
    // The route is moved to the interface first so that the ping leaves through it; it is not put
    // back afterwards.
    OsNetSetRoute(iface);
    NetPing(ip, 3000);
    char a[16], m[16], g[16], d[16];
    // The addresses are not used; the call only shows whether the interface has a readable
    // configuration.
    int r = OsNetGetConfig(iface, a, m, g, d);
    if (r != 0) return VqgetEthRet(r);
    if (plat_net_arp(ip, mac, iface == 4 ? "wlan0" : "eth0") != 0) memset(mac, 0, 6);
    return 0;
}

int CheckEthStatus(int mode) {
    int flags = plat_net_ifflags("eth0");
    if (flags < 0) return -1;
    if ((mode == 0 || mode == 2) && !(flags & IFF_RUNNING)) return -2;
    if ((mode == 1 || mode == 2) && plat_net_ifflags("eth0") < 0) return -3;
    return 0;
}

void VQNetInit(int mode, const char *ip, const char *mask, const char *gateway) {
    // Must come before the switch: VqNetReconnect, which the dual choice can call as well,
    // branches on it.
    isDHCP = mode;
    switch (mode) {
        case 0:
            put(stTCPIP_para.gateway, 16, gateway);
            put(stTCPIP_para.mask, 16, mask);
            put(stTCPIP_para.ip, 16, ip);
            host_from(72, 88);
            RouteSetDefault(0);
            put(stTCPIP_para.dns, 16, VqNetDnsAddress());
            break;
        case 1:
            put(stTCPIP_para.ip, 16, "0.0.0.0");
            put(stTCPIP_para.mask, 16, "0.0.0.0");
            host_from(72, 88);
            RouteSetDefault(0);
            // Only starts the client; VqNetReconnect at the end waits for the lease.
            DhcpStart(1);
            break;
        case 5:
            host_from(242, 274);
            // Mode 5 is cellular alone, so Wi-Fi is shut down before the module is started.
            if (VQWifiOpen() == 1) VQWifiClose();
            VqGPRSInit();
            break;
        case 6:
            put(stTCPIP_para.ip, 16, "0.0.0.0");
            put(stTCPIP_para.mask, 16, "0.0.0.0");
            host_from(310, 326);
            RouteSetDefault(12);
            DhcpStart(4);
            break;
        case 7: VqCheckConnectionTypeInDualWireless(); break;
        default: break;
    }
    VqNetReconnect();
}

void VqNetReconnect(void) {
    // A link marked as up is never set up again, so new settings take effect only after
    // NetInitialized was cleared, for instance by setNetInitialized(0).
    if (NetInitialized == 1) return;
    prepare_box();
    switch (isDHCP) {
        case 7:
            // Wi-Fi waits for a lease here, but cellular is only noted as up if PPP already runs;
            // nothing is dialled. While the flag is still -1 neither branch applies and the link
            // stays down.
            if (IsWifiConnectedInDual.load() == 1) dhcp_bring_up(4, true);
            else if (IsWifiConnectedInDual.load() == 0 && apn_configured() && WlPppCheck() == 0) NetInitialized = 1;
            break;
        case 6: dhcp_bring_up(4, true); break;
        case 1: dhcp_bring_up(1, false); break;
        case 0: {
            int r = EthSet(stTCPIP_para.ip, stTCPIP_para.mask, stTCPIP_para.gateway, stTCPIP_para.dns, 1);
            put16z(NetworkAddressInfo.ip, stTCPIP_para.ip);
            put16z(NetworkAddressInfo.mask, stTCPIP_para.mask);
            put16z(NetworkAddressInfo.gateway, stTCPIP_para.gateway);
            // NetworkAddressInfo shows the static addresses whether or not the interface accepted
            // them; only this flag tells the difference.
            NetInitialized = r >= 0 ? 1 : 0;
            break;
        }
        case 5:
            if (VQWifiOpen() == 1) VQWifiClose();
            if (apn_configured() && WlPppCheck() == 0) NetInitialized = 1;
            break;
        default: break;
    }
}

int Get_Current_Net_Info(void *record) {
    NetworkAddress *rec = static_cast<NetworkAddress *>(record);
    NetworkAddress scratch;
    // A null record is allowed: the call is then made for its effects on stTCPIP_para, the
    // configuration and the link.
    if (!rec) rec = &scratch;
    int result = -1;
    const bool dhcp = le16(410) == 1;
    if (wifi_in_use() && dhcp) {
        // A lost Wi-Fi connection is brought up again, but this call still reports -1 and leaves
        // the stored addresses as they were.
        if (VQWifiCheck() < 0) {
            VqNetReconnect();
            return -1;
        }
        result = NetDevGet(12, stTCPIP_para.ip, stTCPIP_para.mask, stTCPIP_para.gateway, stTCPIP_para.dns);
        put16z(rec->ip, stTCPIP_para.ip);
        put16z(rec->mask, stTCPIP_para.mask);
        put16z(rec->gateway, stTCPIP_para.gateway);
        cfg_put16(334, stTCPIP_para.ip);
        cfg_put16(350, stTCPIP_para.mask);
        cfg_put16(366, stTCPIP_para.gateway);
        VqNetReconnect();
        return result;
    }
    if (dhcp) {
        char ip[16] = {0}, mask[16] = {0}, gw[16] = {0}, dns[16] = {0};
        result = EthGet(ip, mask, gw, dns, nullptr, 1);
        if (result != 0) {
            put16z(rec->ip, "000.000.000.000");
            put16z(rec->mask, "000.000.000.000");
            put16z(rec->gateway, "000.000.000.000");
        } else {
            put16z(rec->ip, ip);
            put16z(rec->mask, mask);
            put16z(rec->gateway, gw);
            // An all-zero address means there is no lease yet. The record shows it, but the
            // configuration keeps its last good values and the result is -1.
            if (strcmp(ip, "0.0.0.0") != 0) {
                cfg_put16(412, ip);
                cfg_put16(428, mask);
                cfg_put16(444, gw);
                const int t = type();
                // The same addresses also go to the profile in use: types 1 and 3 have theirs from
                // offset 96, types 6 and 7 from offset 334.
                if (t == 1 || t == 3) {
                    cfg_put16(96, ip);
                    cfg_put16(112, mask);
                    cfg_put16(128, gw);
                } else if (t == 6 || t == 7) {
                    cfg_put16(334, ip);
                    cfg_put16(350, mask);
                    cfg_put16(366, gw);
                }
                const unsigned char proto = cfg(460);
                if ((proto == 2 || proto == 4 || proto == 5) && cfg(461) == 1) {
                    cfg_put16(486, ip);
                    cfg_put16(502, mask);
                    cfg_put16(518, gw);
                }
            } else {
                result = -1;
            }
        }
    } else {
        // With DHCP off the stored addresses go to stTCPIP_para, and the result is -1 although no
        // query has failed.
        cfg_text(stTCPIP_para.ip, 16, 412, 16);
        cfg_text(stTCPIP_para.mask, 16, 428, 16);
        cfg_text(stTCPIP_para.gateway, 16, 444, 16);
        result = -1;
        if (isDHCP != 7) {
            host_from(384, 400);
            put(stTCPIP_para.dns, 16, VqNetDnsAddress());
        } else {
            put(stTCPIP_para.dns, 16, VqNetDnsAddress());
        }
    }
    // Comes last so that in dual mode the host of the chosen side replaces whatever was loaded
    // before.
    if (isDHCP == 7) {
        if (IsWifiConnectedInDual.load() == 0) host_from(242, 274);
        else if (IsWifiConnectedInDual.load() == 1) host_from(384, 400);
    }
    VqNetReconnect();
    return result;
}

int VqNetStatus(void) {
    if (isDHCP == 5) {
        // Mode 5 is the only one that is really examined: a dropped PPP link is started again
        // here, which can take a whole dial. Other modes report the flag as it stands.
        if (WlAutoCheck() == 1) VqNetReconnect();
        if (WlPppCheck() != 0) {
            if (VqGPRSInit() == 0) {
                NetInitialized = 1;
                return 0;
            }
            NetInitialized = 0;
        } else {
            NetInitialized = 1;
        }
    }
    return NetInitialized == 1 ? 0 : -1;
}

int VqNetSocket(int, int, int) {
    // Called for its effect: a dropped cellular link is dialled again before the socket is opened.
    // Its answer is not used.
    VqNetStatus();
    int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    // Stored even when negative; VqNetCloseSocket then has nothing to close and returns 0.
    iSocket = s;
    if (s < 0) return s;
    switch (type()) {
        case 7:
            // Cellular gets 55000 for its time-out against 30000 in the default case. In dual mode
            // it is set only when cellular was chosen.
            if (IsWifiConnectedInDual.load() == 0) Netioctl(s, NetIoctl_CmdToSet, 55000);
            break;
        case 5: Netioctl(s, NetIoctl_CmdToSet, 55000); break;
        case 6: Netioctl(s, NetIoctl_CmdIoSet, 0); break;
        default:
            Netioctl(s, NetIoctl_CmdIoSet, 1);
            Netioctl(s, NetIoctl_CmdIfSet, 0);
            Netioctl(s, NetIoctl_CmdToSet, 30000);
            break;
    }
    return s;
}

int TcpDial(void) {
    const int t = type();
    const int profile_wait = (t == 6 || t == 7) ? cfg(308) : cfg(70);
    const int wait_in_use = cfg(408) ? cfg(408) : 5;
    Netioctl(iSocket, NetIoctl_CmdToSet, 100);
    sockaddr_in sa;
    int r = SockAddrSet(&sa, stTCPIP_para.hostIp, host_port());
    if (r != 0) return r;
    Netioctl(iSocket, NetIoctl_CmdIoSet, 1);
    const bool router = (t == 1 || t == 3 || t == 6 || t == 7) && cfg(407) == 1;
    // The settings are in seconds and the wait in ticks of 100 ms. With the router setting on and
    // its time at 0, the fallback of 5 gives 50 ticks, 5 s.
    ConnectWait wait((router ? wait_in_use : profile_wait) * 10);
    bool esc = false, expired = false;
    int failures = 0;
    while (connect_once(iSocket, sa) != 0) {
        // errno goes in as the first thing after the failed connect, before another call can
        // change it.
        connect_pause(iSocket, errno);
        // Shown exactly once, at the second failure, so a host that answers at once causes no
        // flicker.
        if (++failures == 2 && (t == 1 || t == 3 || t == 5 || cfg(406) == 5)) connecting_box();
        if (esc_pressed()) {
            esc = true;
            break;
        }
        if (wait.expired()) {
            expired = true;
            break;
        }
    }
    if (esc) {
        isNetConnected = -68;
        return -68;
    }
    if (expired) {
        // A timeout may come from a stale lease, so DHCP is renewed on the wired interface and the
        // new addresses are stored for the next try. This dial still fails with -68.
        if (le16(94) != 2) {
            DhcpStop(1);
            DhcpStart(1);
            int state = dhcp_wait(1);
            if (state != 1 && state != -14 && state >= 0) {
                char ip[16] = {0}, mask[16] = {0}, gw[16] = {0}, dns[16] = {0};
                if (EthGet(ip, mask, gw, dns, nullptr, 1) == 0) {
                    cfg_put16(412, ip);
                    cfg_put16(428, mask);
                    cfg_put16(444, gw);
                }
            }
        }
        isNetConnected = -68;
        return -68;
    }
    // A completed connect is not enough: the socket's events must show it writable and not hung
    // up.
    isNetConnected = connected_event(iSocket) ? 0 : -68;
    return isNetConnected;
}

// The address arguments are ignored, since the host comes from stTCPIP_para. Only the cellular
// path uses sock; TcpDial works on iSocket, so VqNetSocket has to come first.
int VqNetConnect(int sock, const void *, int) {
    if (NetInitialized == 0) VqNetReconnect();
    // 255 means the network itself is down after one more try, as opposed to -68 for a host that
    // was not reached.
    if (NetInitialized == 0) return 255;
    int r;
    if (type() == 5 || (type() == 7 && IsWifiConnectedInDual.load() == 0)) {
        VqDelayMs(200);
        r = TcpGPRSDial(sock);
        VqDelayMs(200);
    } else {
        r = TcpDial();
    }
    isNetConnected = r;
    return r;
}

int VqNetConnectCheck(void) { return isNetConnected; }

int VqNetSend(int, const unsigned char *data, int len, int timeout_s) {
    if (!data || len < 0) return -8;
    // The caller's time gets 10 s on top: 5 becomes 15000. Type 5 keeps the 55000 set by
    // VqNetSocket.
    if (type() != 5) Netioctl(iSocket, NetIoctl_CmdToSet, timeout_s * 1000 + 10000);
    // Sent in pieces of at most 10240 bytes: 25000 goes out as 10240, 10240 and 4520.
    for (int off = 0; off < len; off += kPiece) {
        const int piece = len - off < kPiece ? len - off : kPiece;
        int r = NetSend(iSocket, data + off, piece, 0);
        if (r < 0) return r;
        // A short piece is an error and is not continued. The host may by then hold part of the
        // message, so a blind repeat on the same connection would mix the two.
        if (r != piece) return -1;
    }
    return 0;
}

// The header is read whole, then exactly the announced rest, each read waiting with poll for at
// most 200 ms and 150 reads in all; a message longer than the buffer is refused unread.
int VqNetRecv(int sock, unsigned char *buf, int size, int) {
    if (sock < 0 || !buf || size < 0) return -8;
    if (wired_call() && fnCheckCableConnected() != 0) return -99;
    // -3 tells the caller that nothing has arrived yet and no byte was taken, so it can simply
    // call again.
    if (SocketEventGet(sock, NET_EV_READ, kRecvPollMs) <= 0) return -3;
    unsigned char head[2];
    int got = 0, expected = 2, last = 0;
    for (int reads = 0; reads < kRecvPolls; ++reads) {
        // The two header bytes go to a place of their own, because buf may be smaller than that;
        // they are copied over once the size is known to fit.
        unsigned char *dst = got < 2 ? head + got : buf + got;
        int want = got < 2 ? 2 - got : expected - got;
        last = NetRecv(sock, dst, want, MSG_DONTWAIT);
        // -31 is treated as no data yet. It uses up one of the 150 reads, so a stalled message
        // ends after about 30 s.
        if (last == -31) {
            short rev = 0;
            vqnet_detail::wait_events(sock, POLLIN, &rev, kRecvPollMs);
            continue;
        }
        if (last <= 0) return -99;
        got += last;
        if (got == 2 && expected == 2) {
            // The length is high byte first and does not count itself: 0x01 0x2C announces 300, so
            // 302 bytes are expected, and the returned count includes the header.
            expected = (head[0] << 8 | head[1]) + 2;
            if (expected > size) return -99;
            memcpy(buf, head, 2);
        }
        if (got >= 2 && got == expected) return got;
    }
    // -2 means not a single byte came in all the reads; a message broken off part way gives -99.
    return last == -31 && got == 0 ? -2 : -99;
}

int VqNetCloseSocket(void) {
    if (iSocket < 0) return 0;
    int r = NetCloseSocket(iSocket);
    // Cleared whatever the close returned, so a second call does nothing and cannot hit a
    // descriptor that has been reused.
    iSocket = -1;
    return r;
}

int VqNetioctl(int sock, int cmd, int value) {
    // For type 6 these four commands are reported as done without reaching the socket.
    if (type() == 6 && (cmd == 5 || cmd == 6 || cmd == 10 || cmd == 11)) return 0;
    return Netioctl(sock, cmd, value);
}

int CheckLink(void) {
    const int t = type();
    if (t == 2 || (t == 3 && CurrentConnectionType == 2)) return 1;
    int err = 0;
    socklen_t l = sizeof err;
    // Reading SO_ERROR also clears it, so a pending error is seen by one call only.
    if (iSocket < 0 || getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &err, &l) != 0 || err != 0) return 0;
    if (wired_call() && fnCheckCableConnected() != 0) return 0;
    return 1;
}

int VqCheckLanConnection(void) {
    const int t = type();
    // Counted in ticks: type 3 gets 4, which is 0.4 s, and the others 50, which is 5 s. The router
    // setting replaces this for types 1 and 3.
    const int wait_type = t == 3 ? 4 : 50;
    const int wait_in_use = cfg(408) ? cfg(408) : 5;
    // The test uses a socket of its own and closes it at the end, so iSocket and isNetConnected
    // are not disturbed.
    int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    Netioctl(s, NetIoctl_CmdIoSet, 1);
    Netioctl(s, NetIoctl_CmdIfSet, 0);
    sockaddr_in sa;
    int result = -1;
    if (SockAddrSet(&sa, stTCPIP_para.hostIp, host_port()) == 0) {
        ConnectWait wait((t == 1 || t == 3) && cfg(407) == 1 ? wait_in_use * 10 : wait_type);
        bool connected = false;
        for (;;) {
            if (connect_once(s, sa) == 0) {
                connected = true;
                break;
            }
            const int err = errno;
            if (esc_pressed() || wait.expired()) break;
            connect_pause(s, err);
        }
        if (connected && connected_event(s)) result = 1;
    }
    NetCloseSocket(s);
    return result;
}

}  // extern "C"

const char *VqNetDnsAddress(void) {
    // Static so the returned pointer stays valid, and one per thread so threads do not overwrite
    // each other; the next call on the same thread reuses it.
    static thread_local char dns[92];
    // The default applies when the property is unset; EthSet strips the leading zeros before the
    // interface gets it.
    property_get("persist.sys.net.dns", dns, "008.008.008.008");
    return dns;
}
