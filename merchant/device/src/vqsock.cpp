// The sockets layer (see mdevice/vqsock.h).
#include "mdevice/vqsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/termconfig.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqnet.h"
#include "syscore/plat_net.h"

namespace {

// Gives the application a socket API of plain int results over BSD sockets and the platform's
// network calls. Socket wrappers check their arguments, make the call and fold failures into small
// negative codes, mostly -8 for bad arguments and -6 for a failed call. Route, DNS and ping calls
// go to the platform instead, and their codes pass through one translation table, while a second
// table maps application route targets to platform links. Netioctl dispatches per-socket options
// to the same helpers, and its event wait takes its limit from the receive time-out set on the
// socket. Stream sends and receives also consult the terminal configuration to decide whether the
// cable must be checked first.
struct Pair {
    int from, to;
};

// Platform code on the left, the code callers get on the right; the first match wins. For example
// -3307 becomes -3.
constexpr Pair kNetErr[18] = {{0, 0},        {-1013, -1},   {-3307, -3},   {-1012, -6},  {-1003, -8},
                              {-3305, -9},   {-3316, -10},  {-3308, -5},   {-1001, -13}, {-1015, -16},
                              {-3309, -17},  {-3310, -20},  {-3311, -24},  {-1016, -22}, {-3315, -23},
                              {-3318, -19},  {1, 1},        {-1, -1}};

// Application route target -> platform link.
constexpr Pair iLinkValue[5] = {{0, 1}, {11, 3}, {1, 5}, {10, 6}, {12, 4}};

// Targets missing from the table pass through unchanged: 11 gives link 3, but 7 stays 7.
int link_of(int target) {
    for (const Pair &p : iLinkValue)
        if (p.from == target) return p.to;
    return target;
}

// Reverse of link_of over the same table, so link 3 gives 11 and link 1 gives 0. The links must
// stay unique, or the first row would win.
int target_of(int link) {
    for (const Pair &p : iLinkValue)
        if (p.to == link) return p.from;
    return link;
}

// Needed because link_of returns unknown targets unchanged and so cannot report that a target is
// missing.
bool in_table(int target) {
    for (const Pair &p : iLinkValue)
        if (p.from == target) return true;
    return false;
}

// Sets one limit for both directions; 1500 ms becomes 1 s plus 500000 us. Zero means no limit to
// the kernel.
int set_timeouts(int sock, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return -6;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -6;
    return 0;
}

// Returns milliseconds, or -6 when the option cannot be read; a real time-out is not negative, so
// callers can test the sign.
int timeout_ms(int sock, int opt) {
    timeval tv{};
    socklen_t l = sizeof tv;
    if (getsockopt(sock, SOL_SOCKET, opt, &tv, &l) != 0) return -6;
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// The monotonic clock does not jump when the date or time is set.
int64_t real_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Does not test _TermConfig itself, so callers must do so first.
unsigned char cfg(int off) { return reinterpret_cast<const unsigned char *>(_TermConfig)[off]; }

// The wired types check the cable on every send and receive: type 1, or type 3 with LAN chosen.
bool wired_call() {
    // Without a configuration the line counts as not wired and the cable check is skipped.
    if (!_TermConfig) return false;
    unsigned char t = cfg(584);
    return t == 1 || (t == 3 && CurrentConnectionType == 1);
}

}  // namespace

namespace vqnet_detail {
// Polls fd for events for at most ms of the terminal's clock (never longer than as many real
// milliseconds, so a frozen clock cannot hold it); ms < 0 waits without limit. The poll result.
int wait_events(int fd, short events, short *revents, int ms) {
    // Unsigned ticks keep the difference right across a wrap: from 0xFFFFFFF0 to 0x10 is 32.
    const uint32_t start = OsGetTickCount();
    const int64_t real_start = real_ms();
    for (;;) {
        pollfd p{fd, events, 0};
        // Polling in short slices lets both clocks be looked at between polls. Even ms = 0 polls
        // once, for up to 10 ms.
        int slice = ms < 0 ? 50 : 10;
        int r = poll(&p, 1, slice);
        if (r > 0) {
            *revents = p.revents;
            return r;
        }
        // An interrupted poll is no failure; it falls through to the time check and polls again.
        // On a real error revents is left unwritten.
        if (r < 0 && errno != EINTR) return r;
        if (ms >= 0 && (static_cast<int64_t>(OsGetTickCount() - start) >= ms || real_ms() - real_start >= ms)) {
            *revents = 0;
            return 0;
        }
    }
}
}  // namespace vqnet_detail

extern "C" {

// Codes missing from the table come back unchanged, so positive results and new platform codes
// survive.
int NetErrTranslate(int code) {
    for (const Pair &p : kNetErr)
        if (p.from == code) return p.to;
    return code;
}

int NetSocket(int family, int type, int protocol) {
    if (family < 0 || type < 0 || protocol < 0) return -8;
    // Close-on-exec keeps the descriptor from leaking into a program started with exec.
    int s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) return -6;
    int on = 1;
    // Each new socket starts with 20 s limits both ways, which also bound the event wait in
    // Netioctl until changed.
    if (set_timeouts(s, 20000) != 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        // The caller never sees this descriptor, so it must be closed here.
        close(s);
        return -6;
    }
    return s;
}

int filter_epactal_zero(char *out, const char *in) {
    if (!out || !in) return -1;
    const size_t n = strnlen(in, 64);
    if (n > 63) return -1;
    char copy[64];
    memcpy(copy, in, n);
    copy[n] = '\0';
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char *p = copy;
    for (;;) {
        if (count == 4) return -1;  // a fifth part
        int v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            // Testing after each digit also stops v long before it could overflow.
            if (v > 255) return -1;
            ++p;
        }
        if (*p != '.' && *p != '\0') return -1;
        parts[count++] = v;
        if (*p == '\0') break;
        ++p;
    }
    snprintf(out, 16, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return 0;
}

// Returns -1 when the address text cannot be parsed, leaving addr untouched, and -8 for bad
// arguments.
int SockAddrSet(struct sockaddr_in *addr, const char *ip, int port) {
    if (!addr || !ip || port < 0) return -8;
    char plain[16];
    // Leading zeros must go first, since inet_pton may refuse them.
    if (filter_epactal_zero(plain, ip) != 0) return -1;
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, plain, &addr->sin_addr) != 1) return -8;
    return 0;
}

// text must have room for 16 bytes, the longest dotted address plus its terminator.
int SockAddrGet(const struct sockaddr_in *addr, char *text, uint16_t *port) {
    if (!addr || !text || !port) return -8;
    if (!inet_ntop(AF_INET, &addr->sin_addr, text, 16)) return -6;
    *port = ntohs(addr->sin_port);
    return 0;
}

int NetConnect(int sock, const struct sockaddr *addr, socklen_t len) {
    if (sock < 0 || !addr) return -8;
    return plat_net_connect(sock, addr, len) == 0 ? 0 : -6;
}

int NetBind(int sock, const struct sockaddr *addr, socklen_t len) {
    if (sock < 0 || !addr) return -8;
    return plat_net_bind(sock, addr, len) == 0 ? 0 : -6;
}

int NetListen(int sock, int backlog) {
    if (sock < 0 || backlog < 0) return -8;
    return listen(sock, backlog) == 0 ? 0 : -6;
}

int NetAccept(int sock, struct sockaddr *addr, socklen_t *len) {
    if (sock < 0) return -8;
    int s = accept4(sock, addr, len, SOCK_CLOEXEC);
    return s < 0 ? -6 : s;
}

// A stale ECONNRESET left in errno by another call is not this send's: only the socket's pending
// error and the send's own result count. MSG_NOSIGNAL: a reset peer gives -6, not SIGPIPE.
int NetSend(int sock, const void *data, int len, int flags) {
    int err = 0;
    socklen_t l = sizeof err;
    // Reading SO_ERROR also clears it, so a pending error is reported once. This runs before the
    // other argument checks, so it gives -6 even if data is null.
    if (sock >= 0 && (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &l) != 0 || err != 0)) return -6;
    if (sock < 0 || !data || len < 0 || flags < 0) return -8;
    if (wired_call() && fnCheckCableConnected() != 0) return -6;
    // The count may be smaller than len; the caller must send the rest.
    ssize_t r = send(sock, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    return r < 0 ? -6 : static_cast<int>(r);
}

// A result of 0 for a non-zero size on a stream means the peer has closed its side.
int NetRecv(int sock, void *buf, int size, int flags) {
    if (sock < 0 || !buf || size < 0 || flags < 0) return -8;
    if (wired_call() && fnCheckCableConnected() != 0) return -6;
    ssize_t r = recv(sock, buf, static_cast<size_t>(size), flags);
    // -31 tells an expired time-out, or no data on a non-blocking socket, from a real failure, so
    // the caller can try again.
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -31 : -6;
    return static_cast<int>(r);
}

int NetSendto(int sock, const void *data, int len, int flags, const struct sockaddr *to, socklen_t tolen) {
    if (sock < 0 || !data || len < 0 || flags < 0) return -8;
    ssize_t r = plat_net_sendto(sock, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to, tolen);
    return r < 0 ? -6 : static_cast<int>(r);
}

int NetRecvfrom(int sock, void *buf, int size, int flags, struct sockaddr *from, socklen_t *fromlen) {
    if (sock < 0 || !buf || size < 0 || flags < 0) return -8;
    ssize_t r = recvfrom(sock, buf, static_cast<size_t>(size), flags, from, fromlen);
    // Unlike NetRecv, an expired time-out is -6 here too.
    return r < 0 ? -6 : static_cast<int>(r);
}

int NetCloseSocket(int sock) {
    if (sock < 0) return -8;
    // Ends the connection even if another descriptor shares the socket. The result is ignored
    // because shutdown fails on an unconnected socket, which must still be closed.
    shutdown(sock, SHUT_RDWR);
    return close(sock) == 0 ? 0 : -6;
}

// Returns 0 for connected and -99 otherwise. Types 6 and 7 count as connected without looking at
// eth0.
int fnCheckCableConnected(void) {
    if (_TermConfig && (cfg(584) == 6 || cfg(584) == 7)) return 0;
    int flags = plat_net_ifflags("eth0");
    // Both bits are required, the ones Linux defines as IFF_UP and IFF_RUNNING; a negative result
    // counts as no cable.
    return flags >= 0 && (flags & 1) && (flags & 64) ? 0 : -99;
}

int RouteSetDefault(int target) { return NetErrTranslate(OsNetSetRoute(link_of(target))); }

int RouteGetDefault(void) {
    int r = OsNetGetRoute();
    // Only negative results are errors; others are links and go back to the application's
    // numbering.
    return r < 0 ? NetErrTranslate(r) : target_of(r);
}

int NetDevGet(int target, char *ip, char *mask, char *gateway, char *dns) {
    // An unlisted target returns 0 with the buffers untouched, so 0 alone does not prove they were
    // filled.
    if (!in_table(target)) return 0;
    return NetErrTranslate(OsNetGetConfig(link_of(target), ip, mask, gateway, dns));
}

int MIDDnsResolve(const char *name, char *out, int out_size) {
    // The smallest accepted buffer is 21 bytes. out is written only when the lookup succeeds.
    if (!name || !out || out_size <= 20) return -8;
    char addr[16] = {0};
    int r = OsNetDns(name, addr, 10000);
    if (r == 0) snprintf(out, static_cast<size_t>(out_size), "%s", addr);
    return NetErrTranslate(r);
}

int NetPing(const char *addr, int timeout_ms) {
    if (!addr || timeout_ms < 0) return -8;
    return NetErrTranslate(OsNetPing(addr, timeout_ms));
}

short NetEnentConvert(int value) {
    switch (value) {
        case 1:
        case 8: return POLLIN;
        case 2:
        case 4: return POLLOUT;
        case 16: return POLLHUP;
        case 255: return POLLIN | POLLOUT;
        default: return POLLIN | POLLOUT | POLLPRI | POLLHUP | POLLERR;
    }
}

// Returns the poll error, NET_EV_NONE on time-out, or one event. Write outranks read, and read
// outranks hang-up, so data left by a closing peer is reported before the hang-up. Requests 4 and
// 8 get their own number back.
int SocketEventGet(int sock, int value, int ms) {
    short rev = 0;
    int r = vqnet_detail::wait_events(sock, NetEnentConvert(value), &rev, ms);
    if (r < 0) return r;
    if (r == 0 || rev == 0) return NET_EV_NONE;
    if (rev & POLLOUT) return value == 4 ? 4 : NET_EV_WRITE;
    if (rev & POLLIN) return value == 8 ? 8 : NET_EV_READ;
    if (rev & POLLHUP) return NET_EV_HUP;
    // Only bits such as POLLERR remain here, returned raw; poll reports them even when not asked
    // for.
    return rev;
}

int Netioctl(int sock, int cmd, int value) {
    if (sock < 0 || cmd < 0) return -8;
    if (cmd > 12 || cmd == 0) return -1;
    switch (cmd) {
        case NetIoctl_CmdIoSet: {
            int fl = fcntl(sock, F_GETFL);
            if (fl < 0 || (value != 0 && value != 1)) return -6;
            // Changes only O_NONBLOCK and keeps the other status flags.
            fl = value ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
            return fcntl(sock, F_SETFL, fl) == 0 ? 0 : -6;
        }
        case NetIoctl_CmdIoGet: {
            int fl = fcntl(sock, F_GETFL);
            return fl < 0 ? -6 : (fl & O_NONBLOCK) ? 1 : 0;
        }
        case NetIoctl_CmdToSet: {
            int fl = fcntl(sock, F_GETFL);
            if (fl < 0) return -6;
            // A non-blocking socket keeps its time-outs as they are, and 1 tells the caller so.
            if (fl & O_NONBLOCK) return 1;
            return set_timeouts(sock, value < 0 ? 0 : value);
        }
        // set_timeouts gives both directions the same value, so reading one is enough.
        case NetIoctl_CmdToGet: return timeout_ms(sock, SO_SNDTIMEO);
        case NetIoctl_CmdIfSet: return RouteSetDefault(value == 0 ? 1 : value == 10 ? 5 : value);
        case NetIoctl_CmdIfGet: return RouteGetDefault();
        case NetIoctl_CmdEventGet: {
            // Waits no longer than the socket's receive time-out (a silent peer would otherwise
            // hold the caller for ever; the cash-register listener relies on its 20 ms).
            int ms = timeout_ms(sock, SO_RCVTIMEO);
            if (ms < 0) return -6;
            return SocketEventGet(sock, value, ms);
        }
        case NetIoctl_CmdBufGet: {
            int opt = value == 1 ? SO_RCVBUF : value == 2 ? SO_SNDBUF : 0;
            // Value 3 is accepted with 0, while other unknown values fall to -8.
            if (value == 3) return 0;
            if (!opt) return -8;
            int v = 0;
            socklen_t l = sizeof v;
            return getsockopt(sock, SOL_SOCKET, opt, &v, &l) == 0 ? v : -6;
        }
        case NetIoctl_CmdFdGet: return 0;
        case NetIoctl_CmdKeepAliveSet: {
            int on = value > 0 ? 1 : 0;
            if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return -1;
            if (on) {
                // The value is in milliseconds and the option in seconds: 7500 gives 7, and
                // anything below 5000 gives 1.
                int secs = value < 5000 ? 1 : value / 1000;
                // The result is ignored: keep-alive stays on even if the interval cannot be set.
                setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
            }
            return 0;
        }
        case NetIoctl_CmdKeepAliveGet: {
            int on = 0;
            socklen_t l = sizeof on;
            if (getsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, &l) != 0) return -1;
            // Reports only on or off; 500 is fixed and not the interval that was set.
            return on ? 500 : 0;
        }
        case NetIoctl_CmdNoDelaySet: {
            int v = value ? 1 : 0;
            return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : -6;
        }
    }
    // Reached by commands within 1 to 12 that have no case above.
    return -1;
}

}  // extern "C"
