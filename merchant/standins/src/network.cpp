// Stand-ins for the wireless links (see mstandin/network.h).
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


extern "C" {

int VqCheckConnectionTypeInDualWireless(void) { return 1; }

}  // extern "C"
