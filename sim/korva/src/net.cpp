// The network calls of the simulated libkorva (declared in korva_standins_tms1.h): interfaces,
// DHCP, the default link, the neighbour table, names, pings and PPPoE, answered by the hub's
// module "net" (sim/net). A queued "osscript" result still wins, for the clients scripted that
// way. Nothing here touches the PC's interfaces, routes or resolver.
#include <algorithm>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "korva.h"
#include "korva_err.h"
#include "korva_standins_tms1.h"
#include "script.h"
#include "sim/client.h"

namespace {

const char *s(const char *t) { return t ? t : "(null)"; }

// One request to the hub's "net" module; the first word of its answer as a number (or fail).
int net_call(const std::vector<std::string> &words, std::string *body, int fail) {
    std::string b;
    std::vector<std::string> w{"net"};
    w.insert(w.end(), words.begin(), words.end());
    if (sim::hub_request(w, &b) != 0) return fail;
    while (!b.empty() && b.back() == '\n') b.pop_back();
    if (body) *body = b;
    return static_cast<int>(strtol(b.c_str(), nullptr, 10));
}

// A scripted result queued for name, or the model's.
int scripted_or(const char *name, int (*model)(const void *), const void *arg) {
    long r = korva::script_next(name, 0x7FFFFFFF);
    return r != 0x7FFFFFFF ? static_cast<int>(r) : model(arg);
}

void put16(char *out, const std::string &v) {
    if (!out) return;
    snprintf(out, 16, "%s", v.c_str());
}

std::string arg(const char *t) { return t && *t ? std::string(t) : std::string("-"); }

}  // namespace

extern "C" int OsNetSetConfig(int iface, const char *ip, const char *mask, const char *gateway, const char *dns) {
    struct A { int i; const char *ip, *mask, *gw, *dns; } a{iface, ip, mask, gateway, dns};
    int r = scripted_or("OsNetSetConfig", [](const void *p) {
        const A &x = *static_cast<const A *>(p);
        return net_call({"setconfig", std::to_string(x.i), arg(x.ip), arg(x.mask), arg(x.gw), arg(x.dns)}, nullptr,
                        ERR_OS_INTERNAL);
    }, &a);
    sim::calllog("OsNetSetConfig", r, "%d,%s,%s,%s,%s", iface, s(ip), s(mask), s(gateway), s(dns));
    return r;
}

extern "C" int OsNetGetConfig(int iface, char *ip, char *mask, char *gateway, char *dns) {
    std::string body;
    int r = net_call({"getconfig", std::to_string(iface)}, &body, ERR_NET_NO_ADDRESS);
    if (r == 0) {
        char v[4][64] = {};
        if (sscanf(body.c_str(), "%*d %63s %63s %63s %63s", v[0], v[1], v[2], v[3]) != 4) {
            r = ERR_NET_NO_ADDRESS;
        } else {
            put16(ip, v[0]);
            put16(mask, v[1]);
            put16(gateway, v[2]);
            put16(dns, v[3]);
        }
    }
    sim::calllog("OsNetGetConfig", r, "%d", iface);
    return r;
}

extern "C" int OsNetStartDhcp(int iface) {
    int r = scripted_or("OsNetStartDhcp", [](const void *p) {
        return net_call({"dhcpstart", std::to_string(*static_cast<const int *>(p))}, nullptr, ERR_OS_INTERNAL);
    }, &iface);
    sim::calllog("OsNetStartDhcp", r, "%d", iface);
    return r;
}

extern "C" int OsNetCheckDhcp(int iface) {
    int r = scripted_or("OsNetCheckDhcp", [](const void *p) {
        return net_call({"dhcpcheck", std::to_string(*static_cast<const int *>(p))}, nullptr, ERR_OS_INTERNAL);
    }, &iface);
    sim::calllog_hot("OsNetCheckDhcp", r, "%d", iface);
    return r;
}

extern "C" int OsNetStopDhcp(int iface) {
    int r = scripted_or("OsNetStopDhcp", [](const void *p) {
        return net_call({"dhcpstop", std::to_string(*static_cast<const int *>(p))}, nullptr, ERR_OS_INTERNAL);
    }, &iface);
    sim::calllog("OsNetStopDhcp", r, "%d", iface);
    return r;
}

extern "C" int OsNetSetRoute(int link) {
    int r = scripted_or("OsNetSetRoute", [](const void *p) {
        return net_call({"setroute", std::to_string(*static_cast<const int *>(p))}, nullptr, ERR_OS_INTERNAL);
    }, &link);
    sim::calllog("OsNetSetRoute", r, "%d", link);
    return r;
}

extern "C" int OsNetGetRoute(void) {
    int r = scripted_or("OsNetGetRoute", [](const void *) { return net_call({"getroute"}, nullptr, ERR_OS_INTERNAL); },
                        nullptr);
    sim::calllog("OsNetGetRoute", r, "%s", "");
    return r;
}

extern "C" int OsNetAddArp(const char *ip, const char *mac, int iface) {
    int r = ip && mac ? net_call({"addarp", ip, mac, std::to_string(iface)}, nullptr, ERR_OS_INTERNAL) : ERR_OS_BAD_ARG;
    sim::calllog("OsNetAddArp", r, "%s,%s,%d", s(ip), s(mac), iface);
    return r;
}

// Names resolve only from the hub's hosts table (loopback addresses) or an "osscript text
// dns:NAME ADDRESS..." (several addresses, separated by spaces: OsNetDnsEx lists them, up to
// 20; OsNetDns gives the first); an unknown name gives -1013 once the time-out has passed.
namespace {
int resolve(const char *name, std::vector<std::string> *addrs) {
    std::string text;
    if (korva::script_text(std::string("dns:") + name, &text)) {
        std::istringstream words(text);
        for (std::string a; words >> a;) addrs->push_back(a);
        if (!addrs->empty()) return 0;
    }
    std::string body;
    net_call({"dns", name}, &body, ERR_OS_INTERNAL);
    if (body.empty() || body == "none") return ERR_OS_TRANSFER;
    addrs->push_back(body);
    return 0;
}
}  // namespace

extern "C" int OsNetDns(const char *name, char *addr, int timeout_ms) {
    if (!name || !addr) return ERR_OS_BAD_ARG;
    std::vector<std::string> a;
    int r = resolve(name, &a);
    r = static_cast<int>(korva::script_next("OsNetDns", r));
    if (r == 0) put16(addr, a.empty() ? std::string() : a[0]);
    else if (timeout_ms > 0) OsSleep(static_cast<uint32_t>(timeout_ms));
    sim::calllog("OsNetDns", r, "%s,%d", name, timeout_ms);
    return r;
}

// The list: a 32-bit count, then 16-byte dotted texts (328 bytes: up to 20 addresses).
extern "C" int OsNetDnsEx(const char *name, void *list, int timeout_ms) {
    if (!name || !list) return ERR_OS_BAD_ARG;
    std::vector<std::string> a;
    int r = resolve(name, &a);
    r = static_cast<int>(korva::script_next("OsNetDnsEx", r));
    if (r == 0) {
        unsigned char *out = static_cast<unsigned char *>(list);
        if (a.empty()) a.emplace_back();
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(a.size(), 20));
        memcpy(out, &count, 4);
        for (uint32_t i = 0; i < count; ++i) put16(reinterpret_cast<char *>(out + 4 + 16 * i), a[i]);
    } else if (timeout_ms > 0) {
        OsSleep(static_cast<uint32_t>(timeout_ms));
    }
    sim::calllog("OsNetDnsEx", r, "%s,%d", name, timeout_ms);
    return r;
}

// No packet is sent: the hub's ping table answers (loopback up, others down unless set).
extern "C" int OsNetPing(const char *addr, int timeout_ms) {
    if (!addr) return ERR_OS_BAD_ARG;
    std::string body;
    net_call({"pingq", addr}, &body, ERR_OS_INTERNAL);
    int r = body == "up" ? 0 : ERR_OS_TRANSFER;
    r = static_cast<int>(korva::script_next("OsNetPing", r));
    if (r != 0 && timeout_ms > 0) OsSleep(static_cast<uint32_t>(timeout_ms));
    sim::calllog("OsNetPing", r, "%s,%d", addr, timeout_ms);
    return r;
}

extern "C" int OsPppoeLogin(const char *user, const char *pwd, int timeout_ms) {
    (void)pwd;  // never recorded
    int r = user ? net_call({"pppoe", "login"}, nullptr, ERR_OS_INTERNAL) : ERR_OS_BAD_ARG;
    sim::calllog("OsPppoeLogin", r, "%s,***,%d", s(user), timeout_ms);
    return r;
}

extern "C" int OsPppoeLogout(void) {
    net_call({"pppoe", "logout"}, nullptr, ERR_OS_INTERNAL);
    sim::calllog("OsPppoeLogout", 0, "%s", "");
    return 0;
}

extern "C" int OsPppoeCheck(void) {
    int r = net_call({"pppoe", "check"}, nullptr, ERR_OS_INTERNAL);
    sim::calllog("OsPppoeCheck", r, "%s", "");
    return r;
}
