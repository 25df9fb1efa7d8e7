// Stand-ins for the network and modem layer (see mstandin/network.h).
#include "mstandin/network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/records.h"
#include "core/termconfig.h"
#include "korva.h"
#include "sim/client.h"
#include "syscore/termroot.h"

std::atomic<uint8_t> icon_Phone_Mode{0};
std::atomic<int32_t> IsWifiConnectedInDual{-1};
std::atomic<int32_t> Wifi_ShowIcon{0};
std::atomic<int32_t> currentConnectedRssi{0};

namespace standin_network {
std::atomic<int> signal_level{0}, wifi_check{0}, wifi_rssi{-50};
std::atomic<int> signal_calls{0}, wifi_calls{0};
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
void reset() {
    calls.clear();
    answers.clear();
    signal_level = 0;
    wifi_check = 0;
    wifi_rssi = -50;
    signal_calls = wifi_calls = 0;
    icon_Phone_Mode = 0;
    IsWifiConnectedInDual = -1;
    Wifi_ShowIcon = 0;
    currentConnectedRssi = 0;
}
}  // namespace standin_network

int VqWlGetSignal(void) {
    ++standin_network::signal_calls;
    return standin_network::signal_level.load();
}

int VQWifiCheck(void) {
    ++standin_network::wifi_calls;
    int r = standin_network::wifi_check.load();
    if (r == 0 || r == 1) currentConnectedRssi = standin_network::wifi_rssi.load();
    return r;
}

// ---- Wi-Fi and cellular link restarts ----

namespace {
int link_call(const char *name, int fallback, const std::string &args) {
    auto &q = standin_network::answers[name];
    int r = fallback;
    if (!q.empty()) {
        r = q.front();
        q.pop_front();
    }
    standin_network::calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(r));
    sim::calllog(name, r, "%s", args.c_str());
    return r;
}
}  // namespace

void VqWifi_Close(void) {
    Wifi_ShowIcon = 0;
    link_call("VqWifi_Close", 0, "");
}
int VqWifi_ConnectLastAp(int wait, int show) {
    return link_call("VqWifi_ConnectLastAp", -1, std::to_string(wait) + ", " + std::to_string(show));
}
int VqGPRSInit(void) { return link_call("VqGPRSInit", -1, ""); }

int iSocket = -1;

namespace {

// ---- links ----
int g_connect_result = -68;
int g_modem = -1;

int port_of(const char *kind) {
    std::ifstream in(term::map_path("/sim/switch/ports"));
    std::string k;
    int port;
    while (in >> k >> port)
        if (k == kind) return port;
    return -1;
}

bool cable_off() {
    std::ifstream in(term::map_path("/sim/net/cable"));
    std::string s;
    return in >> s && s == "off";
}

int connect_loopback(int fd, int port) {
    if (port <= 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

// Waits until fd is readable, or ms of terminal time have passed, or (on a slowed or frozen
// clock) as many real milliseconds: 1 readable, 0 not.
int wait_readable(int fd, uint32_t ms) {
    const uint32_t start = OsGetTickCount();
    for (uint32_t real = 0;; real += 10) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 10);
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return 0;
        if (OsGetTickCount() - start >= ms || real >= ms) return 0;
    }
}

bool read_all(int fd, unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool send_all(int fd, const unsigned char *data, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        ssize_t r = send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

unsigned char config_byte(int off) { return reinterpret_cast<const unsigned char *>(_TermConfig)[off]; }

}  // namespace

extern "C" {

// ---- sockets and network ----

int VqNetSocket(int, int, int) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    iSocket = fd;
    return fd;
}

int VqNetConnect(int sock, const void *, int) {
    if (sock < 0 || cable_off()) {
        g_connect_result = -68;
        return -68;
    }
    g_connect_result = connect_loopback(sock, port_of("lan")) == 0 ? 0 : -68;
    return g_connect_result;
}

int VqNetConnectCheck(void) { return g_connect_result; }

int VqNetSend(int sock, const unsigned char *data, int len, int) {
    if (sock < 0 || !data || len < 0 || len > 10240) return -2;
    if (cable_off()) return -1;
    return send_all(sock, data, static_cast<size_t>(len)) ? 0 : -1;
}

int VqNetRecv(int sock, unsigned char *buf, int size, int) {
    if (sock < 0 || !buf || size < 2) return -1;
    if (cable_off()) return -99;
    if (!wait_readable(sock, 200)) return 0;
    unsigned char pfx[2];
    ssize_t r = recv(sock, pfx, 2, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return -99;  // the switch closed the connection
    if (!read_all(sock, pfx, 2)) return -99;
    int body = pfx[0] << 8 | pfx[1];
    int keep = body + 2 <= size ? body : size - 2;
    memcpy(buf, pfx, 2);
    if (!read_all(sock, buf + 2, static_cast<size_t>(keep))) return -99;
    for (int rest = body - keep; rest > 0; --rest) {  // what does not fit is dropped
        unsigned char b;
        if (!read_all(sock, &b, 1)) return -99;
    }
    return keep + 2;
}

int VqNetCloseSocket(void) {
    int r = iSocket >= 0 ? close(iSocket) : 0;
    iSocket = -1;
    return r;
}

int VqNetStatus(void) { return 0; }
int VqNetioctl(int sock, int, int) { return sock < 0 ? -8 : 0; }
int VQNetInit(int, const char *, const char *, const char *) { return 0; }
void VqNetReconnect(void) {}
int VqCheckLanConnection(void) { return 0; }
void Get_Current_Net_Info(char *out) {
    if (out) {
        memset(out, 0, 48);
        strcpy(out, "127.0.0.1");
    }
}
int RouteSetDefault(int) { return 0; }
int VqCheckConnectionTypeInDualWireless(void) { return 1; }

int fnCheckCableConnected(void) {
    unsigned char type = config_byte(584);
    if (type == 6 || type == 7) return 0;
    return cable_off() ? -99 : 0;
}

int CheckLink(void) {
    extern int CurrentConnectionType;
    unsigned char type = config_byte(584);
    if (type == 2 || CurrentConnectionType == 2) return 1;
    if (iSocket < 0) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return 0;
    if ((type == 1 || (type == 3 && CurrentConnectionType == 1)) && fnCheckCableConnected() != 0) return 0;
    return 1;
}

// ---- modem ----

int VqModemReset(void) {
    if (g_modem >= 0) close(g_modem);
    g_modem = -1;
    return 0;
}

int VqModemDial(int, const char *, unsigned char) {
    VqModemReset();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 3;
    if (connect_loopback(fd, port_of("dial")) != 0) {
        close(fd);
        return 3;  // no carrier
    }
    g_modem = fd;
    return 0;
}

int VqModemTxd(const unsigned char *data, int len) {
    if (g_modem < 0 || !data || len < 0 || len > 0xFFFF) return 3;
    unsigned char pfx[2] = {static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    return send_all(g_modem, pfx, 2) && send_all(g_modem, data, static_cast<size_t>(len)) ? 0 : 3;
}

int VqModemRxd(unsigned char *buf, int capacity, uint16_t *len, int wait_ms) {
    if (len) *len = 0;
    if (g_modem < 0 || !buf || !len || capacity <= 0) return 3;
    if (!wait_readable(g_modem, static_cast<uint32_t>(wait_ms > 0 ? wait_ms : 0))) return 12;
    unsigned char pfx[2];
    if (!read_all(g_modem, pfx, 2)) return 3;
    int body = pfx[0] << 8 | pfx[1];
    int keep = body <= capacity ? body : capacity;
    if (!read_all(g_modem, buf, static_cast<size_t>(keep))) return 3;
    for (int rest = body - keep; rest > 0; --rest) {
        unsigned char b;
        if (!read_all(g_modem, &b, 1)) return 3;
    }
    *len = static_cast<uint16_t>(keep);
    return 0;
}

int VqModemCheck(void) { return g_modem >= 0 ? 0 : 3; }
int VqOnHook(void) { return VqModemReset(); }
int VqCheckModem(void) { return g_modem >= 0 ? 0 : 128; }

int CalltoCenter(void) {
    extern int COMMS_Reset(void);
    extern int COMMS_Connect(const char *, unsigned char);
    COMMS_Reset();
    return COMMS_Connect("", 0);
}

}  // extern "C"
