// Stand-ins for the network and modem layer (see mstandin/network.h).
#include "mstandin/network.h"
#include "mstandin/hubscript.h"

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
std::atomic<int32_t> Wifi_ShowIcon{0};
std::atomic<int32_t> currentConnectedRssi{0};

char g_strSimIMSI[16];
uint8_t StateSimCart = 0;
uint8_t g_ucSimExist = 1;
char stWifiApNow_ssid[34];
char currentConnectedEssid[34];

namespace standin_network {
std::vector<std::string> saved_networks;
std::atomic<int> signal_level{0}, wifi_check{0}, wifi_rssi{-50};
std::atomic<int> signal_calls{0}, wifi_calls{0};
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
std::atomic<bool> cellular_up{false};
int (*cellular_dial)(int sock) = nullptr;
void reset() {
    calls.clear();
    answers.clear();
    cellular_up = false;
    cellular_dial = nullptr;
    signal_level = 0;
    wifi_check = 0;
    wifi_rssi = -50;
    signal_calls = wifi_calls = 0;
    icon_Phone_Mode = 0;
    IsWifiConnectedInDual = -1;
    Wifi_ShowIcon = 0;
    currentConnectedRssi = 0;
    saved_networks.clear();
    memset(g_strSimIMSI, 0, sizeof g_strSimIMSI);
    StateSimCart = 0;
    g_ucSimExist = 1;
    memset(stWifiApNow_ssid, 0, sizeof stWifiApNow_ssid);
    memset(currentConnectedEssid, 0, sizeof currentConnectedEssid);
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
    int r;
    if (!q.empty()) {
        r = q.front();
        q.pop_front();
    } else {
        r = standin_hub::answer(name, false, 0, fallback);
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
int VqGPRSInit(void) { return link_call("VqGPRSInit", standin_network::cellular_up ? 0 : -1, ""); }
int VQWifiOpen(void) { return link_call("VQWifiOpen", 0, ""); }
int VQWifiClose(void) { return link_call("VQWifiClose", 0, ""); }
int WlPppCheck(void) { return link_call("WlPppCheck", standin_network::cellular_up ? 0 : -1, ""); }
int WlAutoCheck(void) { return link_call("WlAutoCheck", 0, ""); }
int VqWifi_SavedCount(void) { return static_cast<int>(standin_network::saved_networks.size()); }
const char *VqWifi_SavedName(int index) {
    auto &v = standin_network::saved_networks;
    return index >= 0 && static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)].c_str() : "";
}
int TcpGPRSDial(int sock) {
    // With a host connect given, the connect really happens (over the simulated network).
    if (standin_network::answers["TcpGPRSDial"].empty() && standin_network::cellular_dial) {
        int r = standin_network::cellular_dial(sock);
        standin_network::calls.push_back("TcpGPRSDial(" + std::to_string(sock) + ") = " + std::to_string(r));
        sim::calllog("TcpGPRSDial", r, "%d", sock);
        return r;
    }
    return link_call("TcpGPRSDial", -68, std::to_string(sock));
}


namespace {

// ---- links ----
int g_modem = -1;

int port_of(const char *kind) {
    std::ifstream in(term::map_path("/sim/switch/ports"));
    std::string k;
    int port;
    while (in >> k >> port)
        if (k == kind) return port;
    return -1;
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


}  // namespace

extern "C" {

int VqCheckConnectionTypeInDualWireless(void) { return 1; }

// ---- modem ----

int VqModemReset(void) {
    if (g_modem >= 0) close(g_modem);
    g_modem = -1;
    return 0;
}

int VqModemDial(int speed, const char *number, unsigned char) {
    standin_network::calls.push_back("VqModemDial(" + std::to_string(speed) + ", " + (number ? number : "") + ")");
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

// The line state: a scripted answer of "VqModemCheck" first, else connected (0) or not (3).
int VqModemCheck(void) {
    auto &q = standin_network::answers["VqModemCheck"];
    if (!q.empty()) {
        int r = q.front();
        q.pop_front();
        return r;
    }
    return g_modem >= 0 ? 0 : 3;
}
int VqOnHook(void) {
    standin_network::calls.push_back("VqOnHook()");
    return VqModemReset();
}


}  // extern "C"
