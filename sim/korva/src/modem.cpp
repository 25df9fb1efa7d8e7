// The dial-up modem and PPP-over-modem calls of the simulated libkorva (declared in
// korva_standins_tms1.h). The hub's module "modem" (sim/modem) keeps the power, the line and the
// dial in progress; a connected call's bytes go over loopback TCP to the peer the number is
// mapped to, framed as the map says. A queued "osscript" result still wins, for the clients
// scripted that way.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "korva.h"
#include "korva_err.h"
#include "korva_standins_tms1.h"
#include "script.h"
#include "sim/client.h"

namespace {

constexpr int kGeneral = -3100;
constexpr long kNone = 0x7FFFFFFF;

// The data side of the call in this process.
struct Link {
    int fd = -1;
    int session = 0;
    bool raw = false;
    uint32_t rest = 0;  // bytes left of the current message (len2)
};

std::mutex g_mu;
Link g_link;

const char *s(const char *t) { return t ? t : "(null)"; }

long scripted(const char *name) { return korva::script_next(name, kNone); }

int modem_call(const std::vector<std::string> &words, std::string *body = nullptr) {
    std::string b;
    std::vector<std::string> w{"modem"};
    w.insert(w.end(), words.begin(), words.end());
    if (sim::hub_request(w, &b) != 0) return ERR_OS_INTERNAL;
    while (!b.empty() && b.back() == '\n') b.pop_back();
    if (body) *body = b;
    return static_cast<int>(strtol(b.c_str(), nullptr, 10));
}

void drop_link() {
    if (g_link.fd >= 0) close(g_link.fd);
    g_link = Link{};
}

int64_t real_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The call's data link, connected to its peer: 0, or the line state (not connected), or -3100
// when the peer cannot be reached. Called under g_mu.
int ensure_link() {
    std::string body;
    int st = modem_call({"link"}, &body);
    if (st != 0) {
        drop_link();
        return st;
    }
    unsigned port = 0, session = 0;
    char framing[8] = {0};
    if (sscanf(body.c_str(), "%*d %u %7s %u", &port, framing, &session) != 3) return 0;  // forced state
    if (g_link.fd >= 0 && g_link.session == static_cast<int>(session)) return 0;
    drop_link();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        modem_call({"dropped", std::to_string(session)});
        return kGeneral;
    }
    g_link.fd = fd;
    g_link.session = static_cast<int>(session);
    g_link.raw = strcmp(framing, "raw") == 0;
    return 0;
}

// The peer closed the call (or the socket failed): the line drops.
int lost() {
    modem_call({"dropped", std::to_string(g_link.session)});
    drop_link();
    return kGeneral;
}

bool send_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Waits until fd is readable: 1, 0 after ms of the terminal's clock (or as many real ms, so a
// stopped clock never holds the caller), -1 on an error.
int wait_readable(int fd, int ms) {
    const uint32_t start = OsGetTickCount();
    const int64_t real_start = real_ms();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, ms <= 0 ? 0 : 10);
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
        if (ms <= 0 || static_cast<int64_t>(OsGetTickCount() - start) >= ms || real_ms() - real_start >= ms) return 0;
    }
}

// Reads exactly n bytes that are already on their way (at most 2 s real between pieces).
bool read_exact(int fd, unsigned char *buf, size_t n) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

extern "C" int OsModemSwitchPower(int on) {
    long sr = scripted("OsModemSwitchPower");
    int r = sr != kNone ? static_cast<int>(sr) : modem_call({"power", on ? "1" : "0"});
    sim::calllog("OsModemSwitchPower", r, "%d", on);
    return r;
}

extern "C" int OsModemOpen(void) {
    long sr = scripted("OsModemOpen");
    int r = sr != kNone ? static_cast<int>(sr) : modem_call({"open"});
    sim::calllog("OsModemOpen", r, "%s", "");
    return r;
}

extern "C" int OsModemClose(void) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        drop_link();
    }
    modem_call({"close"});
    sim::calllog("OsModemClose", 0, "%s", "");
    return 0;
}

// The whole 128-byte record goes to the hub (hex); the call log shows the words at 0, 8, 12 and
// 80, its two texts and the PPP flag (88), or "null".
extern "C" int OsModemConnect(const void *attr, const char *number) {
    std::string hex = "null";
    if (attr) {
        static const char digits[] = "0123456789abcdef";
        hex.clear();
        const unsigned char *b = static_cast<const unsigned char *>(attr);
        for (int i = 0; i < 128; ++i) {
            hex += digits[b[i] >> 4];
            hex += digits[b[i] & 15];
        }
    }
    long sr = scripted("OsModemConnect");
    int r;
    if (sr != kNone) {
        r = static_cast<int>(sr);
    } else {
        std::lock_guard<std::mutex> l(g_mu);
        drop_link();
        r = modem_call({"connect", number && *number ? number : "-", hex});
    }
    if (attr) {
        int32_t w[23];
        memcpy(w, attr, sizeof w);
        sim::calllog("OsModemConnect", r, "rec[%d,%d,%d,%d,%s,%s,ppp=%d],%s", w[0], w[2], w[3], w[20],
                     static_cast<const char *>(attr) + 36, static_cast<const char *>(attr) + 56, w[22], s(number));
    } else {
        sim::calllog("OsModemConnect", r, "null,%s", s(number));
    }
    return r;
}

extern "C" int OsModemCheck(void) {
    long sr = scripted("OsModemCheck");
    int r;
    if (sr != kNone) {
        r = static_cast<int>(sr);
    } else {
        std::lock_guard<std::mutex> l(g_mu);
        r = ensure_link();
        if (r == kGeneral) r = modem_call({"state"});
    }
    sim::calllog_hot("OsModemCheck", r, "%s", "");
    return r;
}

extern "C" int OsModemHangup(void) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        drop_link();
    }
    modem_call({"onhook"});
    sim::calllog("OsModemHangup", 0, "%s", "");
    return 0;
}

// One message (len2) or the bytes as they are (raw); 0, or a negative code when the call is down.
extern "C" int OsModemSend(const void *data, int len) {
    long sr = scripted("OsModemSend");
    int r;
    if (sr != kNone) {
        r = static_cast<int>(sr);
    } else if (!data || len < 0 || len > 0xFFFF) {
        r = ERR_OS_BAD_ARG;
    } else {
        std::lock_guard<std::mutex> l(g_mu);
        r = ensure_link();
        if (r == 0 && g_link.fd < 0) r = kGeneral;
        if (r == 0) {
            unsigned char head[2] = {static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
            bool ok = (g_link.raw || send_all(g_link.fd, head, 2)) && send_all(g_link.fd, data, static_cast<size_t>(len));
            if (!ok) r = lost();
        } else if (r > 0) {
            r = kGeneral;
        }
    }
    sim::calllog("OsModemSend", r, "%d", len);
    return r;
}

// At most len bytes, never past the current message (len2): the count, 0 when nothing came within
// timeout_ms of the terminal's clock, a negative code when the call is down.
extern "C" int OsModemRecv(void *buf, int len, int timeout_ms) {
    long sr = scripted("OsModemRecv");
    int r;
    if (sr != kNone) {
        r = static_cast<int>(sr);
        if (r > 0 && buf && len > 0) memset(buf, 'M', static_cast<size_t>(r < len ? r : len));
    } else if (!buf || len <= 0) {
        r = ERR_OS_BAD_ARG;
    } else {
        std::lock_guard<std::mutex> l(g_mu);
        r = ensure_link();
        if (r == 0 && g_link.fd < 0) {
            // Connected with nobody to talk to (a forced state, an unmapped number): nothing comes.
            if (timeout_ms > 0) OsSleep(static_cast<uint32_t>(timeout_ms));
        } else if (r > 0) {
            r = kGeneral;
        }
        if (r == 0 && g_link.fd >= 0) {
            int w = wait_readable(g_link.fd, timeout_ms);
            if (w < 0) {
                r = lost();
            } else if (w > 0) {
                unsigned char *out = static_cast<unsigned char *>(buf);
                if (g_link.raw) {
                    ssize_t n = read(g_link.fd, out, static_cast<size_t>(len));
                    r = n > 0 ? static_cast<int>(n) : lost();
                } else {
                    if (g_link.rest == 0) {
                        unsigned char head[2];
                        if (!read_exact(g_link.fd, head, 2)) {
                            r = lost();
                        } else {
                            g_link.rest = static_cast<uint32_t>(head[0] << 8 | head[1]);
                        }
                    }
                    if (r == 0 && g_link.fd >= 0) {
                        size_t take = g_link.rest < static_cast<uint32_t>(len) ? g_link.rest : static_cast<size_t>(len);
                        if (take > 0 && !read_exact(g_link.fd, out, take)) {
                            r = lost();
                        } else {
                            g_link.rest -= static_cast<uint32_t>(take);
                            r = static_cast<int>(take);
                        }
                    }
                }
            }
        }
    }
    sim::calllog_hot("OsModemRecv", r, "%d,%d", len, timeout_ms);
    return r;
}

extern "C" int OsModemExCmd(int cmd, const char *text, char *response, int response_size) {
    if (response && response_size > 0) response[0] = '\0';
    sim::calllog("OsModemExCmd", kGeneral, "%d,%s", cmd, s(text));
    return kGeneral;
}

extern "C" int OsPppomLogin(const char *user, const char *pwd, int auth, int timeout_ms) {
    (void)pwd;  // never recorded
    long sr = scripted("OsPppomLogin");
    int r = sr != kNone ? static_cast<int>(sr) : modem_call({"pppin"});
    sim::calllog("OsPppomLogin", r, "%s,***,%d,%d", s(user), auth, timeout_ms);
    return r;
}

extern "C" int OsPppomCheck(void) {
    long sr = scripted("OsPppomCheck");
    int r = sr != kNone ? static_cast<int>(sr) : modem_call({"pppcheck"});
    sim::calllog("OsPppomCheck", r, "%s", "");
    return r;
}

extern "C" int OsPppomLogout(void) {
    modem_call({"pppout"});
    sim::calllog("OsPppomLogout", 0, "%s", "");
    return 0;
}
