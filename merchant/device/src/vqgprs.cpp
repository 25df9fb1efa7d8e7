// The cellular side of the host link and the dual wireless choice (see mdevice/vqgprs.h).
#include "mdevice/vqgprs.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "core/termconfig.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mcore/language.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwifi.h"
#include "mdevice/vqwireless.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "syscore/plat_net.h"

// Brings up the cellular PPP link, connects the host socket over it, and on terminals with both
// radios picks Wi-Fi or cellular. VqGPRSInit starts the module and dials through WirelessDialNew,
// which may in turn call VqGPRSInit between two rounds; a per-thread counter stops that loop. The
// dual choice tries one side, falls back to the other, and records the outcome as the default
// route plus IsWifiConnectedInDual, which vqnet.cpp reads. A missing SIM clears g_ucSimExist,
// after which VqGPRSInit gives up at once. The dial and connect waits poll the keyboard, so ESC
// can end them.
std::atomic<uint8_t> g_ucSimExist{1};
std::atomic<uint8_t> StateSimCart{0};

namespace vqnet_detail {
int wait_events(int fd, short events, short *revents, int ms);
}

namespace {

constexpr int kNoSim = -3509;
constexpr int kNoSimAnswer = -3519;
constexpr int kRouteCellular = 11;
constexpr int kRouteWifi = 12;
constexpr int kWifiIface = 4;
constexpr int kKeyEsc = 27;

// Set while VqGPRSInit runs its own dial: that dial does not start the module again.
thread_local int g_dial_from_init = 0;

unsigned char *cfgw() { return reinterpret_cast<unsigned char *>(_TermConfig); }
unsigned char cfg(int off) { return cfgw()[off]; }

// The field may fill its whole width without a NUL, so the scan stops at max and the copy at size
// - 1: a 20-character APN fits a 21-byte buffer whole.
void cfg_text(char *out, size_t size, int off, size_t max) {
    size_t n = strnlen(reinterpret_cast<const char *>(cfgw() + off), max);
    if (n >= size) n = size - 1;
    memcpy(out, cfgw() + off, n);
    out[n] = '\0';
}

void host_from(int addr_off, int port_off) {
    cfg_text(stTCPIP_para.hostIp, sizeof stTCPIP_para.hostIp, addr_off, 16);
    cfg_text(stTCPIP_para.hostPort, sizeof stTCPIP_para.hostPort, port_off, 6);
}

bool persian() { return _TerminalLanguage.load() == 0; }
bool no_sim(int r) { return r == kNoSim || r == kNoSimAnswer; }

// A key waits (Vqkbhit answers 0); ESC is read and reported, any other key is left waiting.
bool key_waiting() { return Vqkbhit() == 0; }
// The short circuit keeps Vqgetkey from being called with no key waiting. When one does wait it is
// read whatever it is, and only code 27 gives true.
bool esc_read() { return key_waiting() && Vqgetkey() == kKeyEsc; }

int64_t real_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ppp_up() { return WlPppCheck() == 0; }

// One round of at most three log-ins: 0 up, 255 ESC, else the round's result (-1, or 1 when the
// last poll still saw the log-in in progress).
int dial_round(const char *apn, const char *user, const char *pwd) {
    // Turns to 1 as soon as an attempt sees state 1, and later attempts do not set it back to -1.
    int result = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        WlPppLogout();
        VqDelayMs(200);
        WlPppLogin(apn, user, pwd, 255, 0, 2000);
        // Timer slots count in 100 ms ticks, so 200 is a wait of up to 20 s for the link.
        VqTimerSet(0, 200);
        // Any key ends this wait, not just ESC; after another key the attempt still goes on to the
        // shorter poll below.
        while (VqTimerCheck(0) != 0 && !key_waiting()) {
            VqDelayMs(200);
            if (ppp_up()) break;
        }
        if (esc_read()) return 255;
        VqDelayMs(400);
        // A log-in still in progress gets 20 more ticks, 2 s, before the next attempt logs it out.
        VqTimerSet(1, 20);
        while (WlPppCheck() == 1) {
            result = 1;
            if (esc_read()) return 255;
            if (VqTimerCheck(1) == 0) break;
            VqDelayMs(200);
        }
        // The link is asked once more, since the loops above also end on a key or a timeout.
        // Setting NetInitialized makes a later VqNetReconnect return at once.
        if (ppp_up()) {
            NetInitialized = 1;
            return 0;
        }
    }
    return result;
}

// ---- the dual choice ----

// A saved network is connected (and, on the W245, it is one the terminal knows).
bool wifi_known() {
    if (VqWifi_SavedCount() <= 0) return false;
    if (VQWifiCheck() != 0) return false;
    if (!_terminal_Facility || _terminal_Facility->modelCode != 5) return true;
    char essid[34];
    VqWifi_ConnectedEssid(essid);
    if (essid[0] != '\0') {
        for (int i = 0; i < 3; ++i)
            if (strcmp(VqWifi_SavedName(i), essid) == 0 && VqWifi_SavedName(i)[0] != '\0') return true;
        if (strncmp(stWifiApNow.essid, essid, sizeof stWifiApNow.essid) == 0) return true;
    }
    // The connected network matches no saved name and not the current access point, so it is
    // forgotten and the caller goes on to its next choice.
    VqWifi_ClearConnectedEssid();
    return false;
}

// Route and flag have to change together: vqnet.cpp picks host address, dial method and socket
// options by the flag, while the traffic follows the route.
void choose(int route, int wifi) {
    RouteSetDefault(route);
    IsWifiConnectedInDual = wifi;
}

// DHCP restarted on the Wi-Fi interface, route 12, Wi-Fi chosen.
int use_wifi() {
    // The result 1 means Wi-Fi was chosen, not that a lease exists; the wait for the lease is in
    // vqnet.cpp's dhcp_bring_up.
    DhcpStop(kWifiIface);
    DhcpStart(kWifiIface);
    choose(kRouteWifi, 1);
    return 1;
}

void gprs_prepare() {
    snprintf(stTCPIP_para.dns, sizeof stTCPIP_para.dns, "%s", VqNetDnsAddress());
    host_from(242, 274);
    IsInIdle = 0;
    if (WlAutoCheck() == 1) VqNetReconnect();
}

// The last saved network joined again: its result, 0 when none is saved.
int reconnect_saved() { return VqWifi_SavedCount() > 0 ? VqWifi_ConnectLastAp(1, 0) : 0; }

// An APN must be configured (its first byte is not NUL) and no earlier start may have reported a
// missing SIM.
bool cellular_possible() { return cfg(148) != 0 && g_ucSimExist.load() != 0; }

int dual_wifi_first() {
    if (wifi_known()) {
        host_from(384, 400);
        return use_wifi();
    }
    if (reconnect_saved() > 0) {
        choose(kRouteWifi, 1);
        return 1;
    }
    if (!cellular_possible()) return 0;
    gprs_prepare();
    // A PPP link that is already up is kept; only otherwise is the module started and dialled.
    if (!ppp_up() && VqGPRSInit() != 0) return 0;
    choose(kRouteCellular, 0);
    return 1;
}

// Returns 1 when a side could be used. If neither can, it still selects the cellular route with
// the flag at 0 and returns 0, whereas dual_wifi_first then returns 0 without calling choose.
int dual_cellular_first() {
    if (!cellular_possible()) {
        if (wifi_known()) {
            DhcpStop(kWifiIface);
            DhcpStart(kWifiIface);
            host_from(384, 400);
            choose(kRouteWifi, 1);
            return 1;
        }
        if (reconnect_saved() <= 0) {
            choose(kRouteCellular, 0);
            return 0;
        }
        choose(kRouteWifi, 1);
        return 1;
    }
    gprs_prepare();
    if (ppp_up() || VqGPRSInit() == 0) {
        choose(kRouteCellular, 0);
        return 1;
    }
    if (wifi_known()) {
        VqNetReconnect();
        host_from(384, 400);
        return use_wifi();
    }
    if (reconnect_saved() <= 0) {
        choose(kRouteCellular, 0);
        return 0;
    }
    return use_wifi();
}

}  // namespace

int WirelessDialNew(const char *apn, const char *user, const char *pwd) {
    if (ppp_up()) {
        NetInitialized = 1;
        return 0;
    }
    // Called from outside, a failing dial can reach 12 log-ins: 3 here, 6 in the two rounds that
    // VqGPRSInit's own dial makes, and 3 in the last round.
    const bool may_restart = g_dial_from_init == 0;
    int r = dial_round(apn, user, pwd);
    if (r == 0 || r == 255) return r;
    if (may_restart) {
        // The restart dials by itself; its success ends the dial.
        const int init = VqGPRSInit();
        if (init == 0) return 0;
        if (init == 255) return 255;
    }
    return dial_round(apn, user, pwd);
}

int VqGPRSInit(void) {
    if (g_ucSimExist.load() == 0) return kNoSim;
    if (persian())
        MSG_Generator(nullptr, "\xd1\xc7\xe5 \xc7\xe4\xcf\xc7\xd2\xed GPRS", nullptr, "\x81\xed\xdb\xc7\xe3", 0, 2);
    else
        MSG_Generator(nullptr, "Initiating GPRS", nullptr, "Message", 0, 2);
    OsWlUnLock();
    VqDelayMs(200);
    OsWlLock();
    int r = OsWlInit(nullptr);
    // Set before the result of the start is looked at, so a failed start leaves route 11 as the
    // default; a fallback to Wi-Fi must set route 12 itself, as use_wifi does.
    RouteSetDefault(kRouteCellular);
    if (r == 0) {
        char apn[21];
        cfg_text(apn, sizeof apn, 148, 20);
        // The decrement must follow on every path, or later dials on this thread would skip the
        // module restart.
        ++g_dial_from_init;
        r = WirelessDialNew(apn, "", "");
        --g_dial_from_init;
    }
    // Covers both the module start and the dial, as r holds whichever came last. From here on
    // cellular_possible answers false too.
    if (no_sim(r)) {
        g_ucSimExist = 0;
        StateSimCart = 1;
    }
    return r;
}

int VqGPRSInit_initialize(void) {
    RouteSetDefault(kRouteCellular);
    char apn[21];
    cfg_text(apn, sizeof apn, 148, 20);
    return WirelessDialNew(apn, "", "");
}

int VqGPRSSelectSIM(int sim) {
    const int state = WlPppCheck();
    if (state == 0 || state == 1) {
        WlPppLogout();
        VqTimerSet(3, 50);
        for (;;) {
            // States 0, 1 and 2 all count as not yet logged out. The wait ends after 5 s or on
            // ESC, and the SIM is switched even then.
            const int s = WlPppCheck();
            if (s != 0 && s != 1 && s != 2) break;
            if (esc_read() || VqTimerCheck(3) == 0) break;
            VqDelayMs(100);
        }
    }
    const int first = WlSelSim(sim);
    // If SIM 1 cannot be selected, SIM 0 is put back, but the first result is returned so the
    // caller learns that the switch failed.
    if (sim == 1 && first != 0) WlSelSim(0);
    return first;
}

// A buffer passed in must hold at least 5 bytes, because it is cleared and filled with the raw
// answer; null is allowed when only the result matters.
int VqWlGetSignal(uint8_t *buffer) {
    uint8_t local[5];
    uint8_t *buf = buffer ? buffer : local;
    memset(buf, 0, 5);
    int r = OsWlInit(nullptr);
    if (no_sim(r)) {
        StateSimCart = 1;
        return kNoSimAnswer;
    }
    r = WlGetSignal(buf);
    // The library's missing-SIM code arrives mapped (-209) from the query.
    if (no_sim(r) || r == WlRet(kNoSim)) {
        StateSimCart = 1;
        return kNoSimAnswer;
    }
    StateSimCart = 0;
    // A negative code lands above 5 (-3 gives 8), apart from signal results, which are at most 5.
    if (r != 0) return 5 - r;
    int value = 0;
    // The mask takes a character digit and a plain number alike: '3' or 3 counts as 3 and the
    // result is 2. A zero byte ends the number.
    for (int i = 0; i < 5 && buf[i] != 0; ++i) value = value * 10 + (buf[i] & 0x0F);
    return 5 - value;
}

int TcpGPRSDial(int sock) {
    if (sock < 0) {
        sock = NetSocket(AF_INET, SOCK_STREAM, 0);
        if (sock < 0) return sock;
    }
    // Recorded before anything can fail, so that VqNetCloseSocket can close the socket after an
    // unsuccessful dial.
    iSocket = sock;
    Netioctl(sock, NetIoctl_CmdToSet, 1000);
    sockaddr_in sa;
    const int port = static_cast<int>(strtol(stTCPIP_para.hostPort, nullptr, 10)) & 0xFFFF;
    int r = SockAddrSet(&sa, stTCPIP_para.hostIp, port);
    if (r != 0) return r;
    if (!ppp_up()) VqGPRSInit();
    Netioctl(sock, NetIoctl_CmdIoSet, 1);
    // The slot allows 100 ticks, 10 s, and the monotonic clock sets the same limit, so a stopped
    // timer cannot hold the loop.
    VqTimerSet(2, 100);
    const int64_t start = real_ms();
    for (;;) {
        if (plat_net_connect(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 || errno == EISCONN)
            return 0;
        // Saved at once, because the key and timer calls in the next line may change errno.
        const int err = errno;
        if (esc_read() || VqTimerCheck(2) == 0 || real_ms() - start >= 10000) break;
        // A connect in progress is waited for briefly; a refused one is tried again after as long.
        short rev = 0;
        if (err == EINPROGRESS || err == EALREADY) {
            vqnet_detail::wait_events(sock, POLLOUT, &rev, 10);
        } else {
            const uint32_t t0 = OsGetTickCount();
            const int64_t real_t0 = real_ms();
            while (OsGetTickCount() - t0 < 10 && real_ms() - real_t0 < 10) usleep(200);
        }
    }
    isNetConnected = -68;
    return -68;
}

extern "C" int VqCheckConnectionTypeInDualWireless(void) {
    // Other values of this setting make no choice: the route and IsWifiConnectedInDual stay as
    // they are and 1 is returned.
    switch (cfg(406)) {
        case 6: return dual_wifi_first();
        case 5: return dual_cellular_first();
        default: return 1;
    }
}
