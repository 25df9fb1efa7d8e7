// The SSP1126 session: the LAN listener, the LAN and serial receive, the end of a session and
// the check for the register's cancel.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/appstate.h"
#include "mcore/termconfig.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "settings/pcpos.h"
#include "syscore/logger.h"
#include "syscore/plat.h"

std::atomic<uint8_t> g_ucSspLanThreadExist{0};
std::atomic<uint8_t> g_ucSspNetLoopFlag{0};
std::atomic<uint8_t> g_ucSspNetReopenFlag{1};
std::atomic<uint8_t> g_ucSspNetReconnectFlag{0};

namespace {

bool central() { return _TermConfig->PcPosProtocol == 5; }
bool serial() { return _TermConfig->PcPosMedium == 3 || _TermConfig->PcPosMedium == 4; }

// Messages stored so far: the listener tells by it whether a new session's event read one.
std::atomic<uint32_t> g_stored{0};

// Stores a received message for the dispatcher.
void store(const unsigned char *data, int n) {
    memset(SSP1126_Buff, 0, sizeof SSP1126_Buff);
    memcpy(SSP1126_Buff, data, static_cast<size_t>(n));
    msgLength = n;
    is_block_RS232 = 0;
    ++g_stored;
}

// True while the peer keeps the connection open (nothing waiting to be read counts as open).
bool still_open(int sock) {
    unsigned char b;
    const ssize_t n = recv(sock, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void close_listener() {
    int s = iNetSocket.exchange(-1);
    if (s >= 0) NetCloseSocket(s);
}

void sleep_ms(int ms) {
    struct timespec ts = {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// The connection the listener accepted last: closed when a newer one replaces it between sessions,
// so that at most one register connection stays open.
std::atomic<int32_t> g_accepted{-1};

void adopt(int conn) {
    int old = g_accepted.exchange(conn);
    iClientSocket = conn;
    iSSPSocket = conn;
    if (old >= 0 && old != conn) NetCloseSocket(old);
}

// A session runs from the register's first request to its end or time-out: the link keeps the
// session's connection and answers no other host meanwhile.
bool session_open() { return is_block_RS232.load() == 0; }

// The register's address where the terminal's configuration names one (the cash-register server
// address): true with *out filled.
bool register_address(struct in_addr *out) {
    char text[sizeof _TermConfig->pcposAddr + 1] = {};
    memcpy(text, _TermConfig->pcposAddr, sizeof _TermConfig->pcposAddr);
    struct sockaddr_in a;
    if (!text[0] || SockAddrSet(&a, text, SSP1126_PORT) != 0) return false;
    *out = a.sin_addr;
    return true;
}

// Why a connection from peer may not be taken now; nullptr when it may.
const char *refusal(const struct sockaddr_in &peer) {
    if (session_open()) return "a session is open";
    struct in_addr reg;
    if (register_address(&reg) && (peer.sin_family != AF_INET || peer.sin_addr.s_addr != reg.s_addr))
        return "not the register's address";
    return nullptr;
}

// Closes a connection that may not be taken, at once, and logs it.
void refuse(int conn, const struct sockaddr_in &peer, const char *why) {
    char from[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, from, sizeof from);
    plat_calllog("SSP1126LanRefuse", 0, "%s:%u, %s", from, static_cast<unsigned>(ntohs(peer.sin_port)), why);
    __android_log_print(5, "ssp1126", "connection from %s refused: %s", from, why);
    NetCloseSocket(conn);
}

// Accepts one connection: the connection, -1 none, -2 one refused. waiting: only when one is
// already waiting (the session's passes), else as long as the socket's time-out.
int accept_one(int s, bool waiting) {
    if (waiting) {
        struct pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return -1;
    }
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    socklen_t len = sizeof peer;
    const int conn = NetAccept(s, reinterpret_cast<struct sockaddr *>(&peer), &len);
    if (conn < 0) return -1;
    if (const char *why = refusal(peer)) {
        refuse(conn, peer, why);
        return -2;
    }
    return conn;
}

}  // namespace

int SSP1126LanCheckLink(void) {
    int s = iNetSocket.load();
    if (s < 0) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return 0;
    return 1;
}

void *SSP1126LanCheckEvent(void *) {
    g_ucSspLanThreadExist = 1;
    g_ucSspNetLoopFlag = 1;
    g_ucSspNetReopenFlag = 1;
    g_ucSspNetReconnectFlag = 1;
    int failures = 0;
    for (;;) {
        sleep_ms(20);
        if (g_ucPosInitializeComplete.load() == 0 || !IsRegisteredEvent(EVT_SSP1126)) continue;
        if (session_open()) {
            // Another host connecting during the session is refused on the listening socket
            // the session came through; the socket is bound anew only once the session is over.
            const int s = iNetSocket.load();
            if (s >= 0) accept_one(s, true);
            continue;
        }
        if (g_ucSspNetLoopFlag.load() != 1) continue;
        if (g_ucSspNetReconnectFlag.load() == 0 && !SSP1126LanCheckLink()) g_ucSspNetReconnectFlag = 1;
        if (g_ucSspNetReconnectFlag.load() != 0) {
            close_listener();
            if (VqLAN_GetConnect() != 0) continue;
            g_ucSspNetReconnectFlag = 0;
            g_ucSspNetReopenFlag = 0;
            failures = 0;
        }
        if (g_ucSspNetReopenFlag.load() != 0) {
            close_listener();
            g_ucSspNetReopenFlag = 0;
        }
        if (iNetSocket.load() < 0) {
            int s = NetSocket(AF_INET, SOCK_STREAM, 0);
            if (s < 0) continue;
            iNetSocket = s;
        }
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        char own[sizeof _TermConfig->pcposIp + 1] = {};
        memcpy(own, _TermConfig->pcposIp, sizeof _TermConfig->pcposIp);
        const int s = iNetSocket.load();
        if (SockAddrSet(&addr, own, SSP1126_PORT) < 0 ||
            NetBind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0 || NetListen(s, 2) < 0) {
            // The pass after an accept lands here too (the socket is bound): it reopens.
            g_ucSspNetReopenFlag = 1;
            if (++failures > 3) g_ucSspNetReconnectFlag = 1;
            continue;
        }
        const int conn = accept_one(s, false);
        if (conn == -2) {
            // Refused: the next pass binds anew, as after an accepted one.
            failures = 0;
            continue;
        }
        if (conn < 0) {
            g_ucSspNetReopenFlag = 1;
            if (++failures > 3) g_ucSspNetReconnectFlag = 1;
            continue;
        }
        adopt(conn);
        failures = 0;
        if (is_block_RS232.load() == 1) {
            // A new session. Marked under the UI lock: a register that connects while the main
            // loop still ends the previous session (whose idle screen sets IsInIdle) must not be
            // marked idle, or the session's time-out never ends it and the listener stays shut.
            g_ucSspNetLoopFlag = 0;
            std::lock_guard<std::recursive_mutex> hold(UiLock());
            VqTimerSet(0, 200);
            IsInIdle = 0;
            const uint32_t stored = g_stored.load();
            RaiseEvent(EVT_SSP1126, SSP1126_Buff);
            // The event's one receive waits 200 ms; a register whose first message comes later
            // (a busy register, a slow network) would never be read, and the terminal would sit
            // outside idle until the operation's time-out. Its session is opened instead: the
            // main loop's poll reads the message when it comes, within that time-out.
            if (g_stored.load() == stored && IsInIdle.load() == 0 && is_block_RS232.load() == 1 &&
                iClientSocket.load() == conn && still_open(conn))
                is_block_RS232 = 0;
        } else {
            VqTimerSet(0, 200);
            IsInIdle = 0;
        }
    }
    return nullptr;
}

int SSP1126LanInitialization(void) {
    if (VqLAN_GetConnect() != 0) {
        MSG_Generator(nullptr, "LAN_GetConnect Error", nullptr, "Test", nullptr, 2);
        return 0;
    }
    g_ucSspNetLoopFlag = 1;
    g_ucSspNetReopenFlag = 1;
    g_ucSspNetReconnectFlag = 1;
    if (!central() && g_ucSspLanThreadExist.exchange(1) == 0) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, SSP1126LanCheckEvent, nullptr) == 0)
            pthread_detach(thread);
        else
            g_ucSspLanThreadExist = 0;
    }
    return 255;
}

int SSP1126LanReceiveEvent(void *) {
    int sock = iClientSocket.load();
    if (sock <= 0) return 255;
    VqNetioctl(sock, NetIoctl_CmdToSet, 200);
    unsigned char buf[sizeof SSP1126_Buff];
    int n = SSP1126_ReceiveMessage(sock, buf, sizeof buf);
    // The central mode drops short pieces, up to five more tries.
    for (int tries = 0; central() && n > 0 && n < 20 && tries < 5; ++tries)
        n = SSP1126_ReceiveMessage(sock, buf, sizeof buf);
    if (n <= 0) return 255;
    store(buf, n);
    return 0;
}

int SSP1126RS232CheckEvent(void) {
    unsigned char first[2] = {};
    if (VqPortRecvs(DEFAULT_COM_PORT, first, 1) != 0) return 255;
    unsigned char rest[1001];
    int count = 0;
    VqPortRecvsAll(DEFAULT_COM_PORT, rest, 1000, &count);
    if (count <= 0) {
        VqPortReset(DEFAULT_COM_PORT);
        is_block_RS232 = 1;
        return 255;
    }
    unsigned char whole[1001];
    whole[0] = first[0];
    memcpy(whole + 1, rest, static_cast<size_t>(count));
    store(whole, 1 + count);
    return 0;
}

int SSP1126Disconnect(void) {
    if (serial()) VqPortClose(DEFAULT_COM_PORT);
    iSSPSocket = -1;
    SSP1126StopCancl = 0;
    SSP1126Operation = 0;
    SSP1126DuringCurrentProcess = 0;
    is_block_RS232 = 1;
    IsInIdle = 1;
    fn_PCPOS_Initialize();
    VqSystemAllowScreenSaver(1);
    return 0;
}

int SSP1126_CheckCancelFromPc(void) {
    int got = serial() ? SSP1126RS232CheckEvent() : SSP1126LanReceiveEvent(nullptr);
    if (got != 0) return 0;
    return SSP1126IdentifyMsgType(2) == 8 ? 1 : 0;
}
