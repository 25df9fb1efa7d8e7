// The register's end of the fuzz targets' link: a socket pair, and the check that every message the
// terminal sent on it is whole (the length prefix, the header, a 0300 that unpacks).
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "core/termconfig.h"
#include "host/iso8583.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mdevice/vqport.h"
#include "mui/events.h"

namespace ssp1126fuzz {

inline int g_pair[2] = {-1, -1};

// Every message the terminal sent is whole: the length prefix, the header, a 0300 whose MAC is good.
inline void check_sent() {
    unsigned char buf[16384];
    std::vector<unsigned char> all;
    for (;;) {
        ssize_t n = recv(g_pair[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        all.insert(all.end(), buf, buf + n);
    }
    size_t pos = 0;
    while (pos < all.size()) {
        if (all.size() - pos < 2) abort();
        size_t len = (static_cast<size_t>(all[pos]) << 8) | all[pos + 1];
        if (len < 5 + 20 || all.size() - pos - 2 < len) abort();
        static const unsigned char header[5] = {0x60, 0, 0, 0, 0};
        if (memcmp(&all[pos + 2], header, 5) != 0) abort();
        IsoMessage m;
        memset(&m, 0, sizeof m);
        if (ISO_Unpack_SSP1126(&m, &all[pos + 7], static_cast<int>(len - 5)) < 0) abort();
        ISO_FreeMem(&m);
        pos += 2 + len;
    }
}

// A terminal on protocol 4 (RS232 or LAN) with a cleared configuration, the permission bytes
// granted or not, the language, and the socket pair as the register's connection; no cancel pending.
inline void start_link(bool serial, bool granted, bool persian) {
    if (g_pair[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0) abort();
    memset(_TermConfig, 0, sizeof *_TermConfig);
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = serial ? 3 : 1;
    _TermConfig->connectionType = 2;
    memcpy(_TermConfig->terminalId, "12345678", 8);
    unsigned char *cfg = reinterpret_cast<unsigned char *>(_TermConfig);
    for (int b = 573; b <= 582; ++b) cfg[b] = granted ? 1 : 0;
    _TerminalLanguage = persian ? 0 : 1;
    DEFAULT_COM_PORT = 0;
    iClientSocket = g_pair[0];
    iSSPSocket = -1;
    SSPDisposePressed = 0;
    SSPCancelPressed = 0;
}

// The register sends nothing while an input runs (the harness puts the message in place itself):
// a wait on its connection, a read with the socket's time-out or a poll for the rest of a message,
// finds what is already there at once and lets the time-out pass on the pretend clock (fuzz_port.h).
// Only the inputs' thread pretends; a socket without a time-out waits for real, as it would for a
// register that never answers.
inline long pretend_wait_ms(int fd, int timeout_ms) {
    if (!fuzzport::t_pretend_pauses || g_pair[0] < 0 || fd != g_pair[0]) return -1;
    if (timeout_ms >= 0) return timeout_ms;
    struct timeval tv = {0, 0};
    socklen_t l = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &l) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0)) return -1;
    return static_cast<long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace ssp1126fuzz

extern "C" {

ssize_t recv(int fd, void *buf, size_t len, int flags) {
    long wait = ssp1126fuzz::pretend_wait_ms(fd, -1);
    if (wait < 0 || (flags & MSG_DONTWAIT)) return recvfrom(fd, buf, len, flags, nullptr, nullptr);
    ssize_t n = recvfrom(fd, buf, len, flags | MSG_DONTWAIT, nullptr, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) fuzzport::g_clock_ms += static_cast<uint32_t>(wait);
    return n;
}

// The C library marks poll's array as written only, though poll reads each entry's fd and events.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    const bool pretend = n == 1 && timeout_ms > 0 && ssp1126fuzz::pretend_wait_ms(fds[0].fd, timeout_ms) >= 0;
    struct timespec ts = {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
    if (pretend) ts = {0, 0};
    int r = ppoll(fds, n, timeout_ms < 0 ? nullptr : &ts, nullptr);
    if (pretend && r == 0) fuzzport::g_clock_ms += static_cast<uint32_t>(timeout_ms);
    return r;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // extern "C"
