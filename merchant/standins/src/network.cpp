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

uint8_t StateSimCart = 0;
uint8_t g_ucSimExist = 1;

namespace standin_network {
std::atomic<int> signal_level{0};
std::atomic<int> signal_calls{0};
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
    signal_calls = 0;
    icon_Phone_Mode = 0;
    IsWifiConnectedInDual = -1;
    Wifi_ShowIcon = 0;
    currentConnectedRssi = 0;
    memset(g_strSimIMSI, 0, sizeof g_strSimIMSI);
    StateSimCart = 0;
    g_ucSimExist = 1;
    VqWifi_ClearConnectedEssid();
    wifiIsOpen = 0;
}
}  // namespace standin_network

int VqWlGetSignal(void) {
    ++standin_network::signal_calls;
    return standin_network::signal_level.load();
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

int VqGPRSInit(void) { return link_call("VqGPRSInit", standin_network::cellular_up ? 0 : -1, ""); }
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

int ConnectionTest(int parameter) { return standin_flows::entry("ConnectionTest", parameter); }
int frmEchoTest_Send(int parameter) { return standin_flows::entry("frmEchoTest_Send", parameter); }
int VqGPRSInit_initialize(void) {
    return link_call("VqGPRSInit_initialize", standin_network::cellular_up ? 0 : -1, "");
}
