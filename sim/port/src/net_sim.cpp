// The network ports on the simulated terminal (syscore/plat_net.h): nothing leaves loopback.
// A connect goes to a loopback port that the simulated network maps the host address to (or to
// loopback itself, through the bind map); a bind is always on 127.0.0.1, on a free port that is
// recorded in the hub under the port asked for; the call log keeps the address and port asked.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sim/client.h"
#include "sim/net.h"
#include "syscore/plat_net.h"

namespace {

sim::NetShm *region() { return static_cast<sim::NetShm *>(sim::shm_region(sim::kNetRegion)); }

// The loopback port a bind on port really got, or port itself.
uint16_t bound_port(sim::NetShm *n, uint16_t port) {
    if (!n) return port;
    for (auto &e : n->bound) {
        uint64_t v = e.load();
        if (v != 0 && (v >> 16) == port) return static_cast<uint16_t>(v & 0xFFFF);
    }
    return port;
}

std::string text_of(const sockaddr_in &a) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The loopback address a datagram or connection for addr goes to: true with *to filled, or false
// with errno set and a call-log line under what.
bool route_to_loopback(const char *what, const struct sockaddr *addr, socklen_t len, sockaddr_in *to) {
    if (addr->sa_family != AF_INET || len < static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sim::calllog(what, -1, "family %d: unreachable", addr->sa_family);
        errno = ENETUNREACH;
        return false;
    }
    sockaddr_in a;
    memcpy(&a, addr, sizeof a);
    const uint32_t host = ntohl(a.sin_addr.s_addr);
    const uint16_t port = ntohs(a.sin_port);
    sim::NetShm *n = region();
    *to = sockaddr_in{};
    to->sin_family = AF_INET;
    to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool found = false;
    if ((host >> 24) == 127) {
        to->sin_port = htons(bound_port(n, port));
        found = true;
    } else if (n) {
        const uint64_t key = static_cast<uint64_t>(host) << 32 | static_cast<uint64_t>(port) << 16;
        for (auto &e : n->map) {
            uint64_t v = e.load();
            if (v != 0 && (v & ~0xFFFFull) == key) {
                to->sin_port = htons(static_cast<uint16_t>(v & 0xFFFF));
                found = true;
                break;
            }
        }
    }
    if (!found) {
        sim::calllog(what, -1, "%s: not mapped, unreachable", text_of(a).c_str());
        errno = ENETUNREACH;
        return false;
    }
    // With the Ethernet cable pulled nothing beyond loopback is reached, unless the default route
    // is a link of its own: the cellular module (3), Wi-Fi (4) or USB (10).
    if ((host >> 24) != 127 && n && n->cable_off.load()) {
        std::string route;
        const int link = sim::hub_request({"net", "route"}, &route) == 0 ? atoi(route.c_str()) : 1;
        if (link != 3 && link != 4 && link != 10) {
            sim::calllog(what, -1, "%s: cable pulled, unreachable", text_of(a).c_str());
            errno = ENETUNREACH;
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int plat_net_connect(int fd, const struct sockaddr *addr, socklen_t len) {
    if (!addr || len < static_cast<socklen_t>(sizeof(sa_family_t))) {
        errno = EINVAL;
        return -1;
    }
    if (addr->sa_family == AF_UNIX) return connect(fd, addr, len);
    sockaddr_in to;
    if (!route_to_loopback("net_connect", addr, len, &to)) return -1;
    return connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

extern "C" ssize_t plat_net_sendto(int fd, const void *data, size_t len, int flags, const struct sockaddr *addr,
                                   socklen_t addrlen) {
    // No address: the socket's own peer, reached through the connect above.
    if (!addr || addr->sa_family == AF_UNIX) return sendto(fd, data, len, flags, addr, addrlen);
    if (addrlen < static_cast<socklen_t>(sizeof(sa_family_t))) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in to;
    if (!route_to_loopback("net_sendto", addr, addrlen, &to)) return -1;
    return sendto(fd, data, len, flags, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

extern "C" int plat_net_bind(int fd, const struct sockaddr *addr, socklen_t len) {
    if (!addr || len < static_cast<socklen_t>(sizeof(sa_family_t))) {
        errno = EINVAL;
        return -1;
    }
    if (addr->sa_family == AF_UNIX) return bind(fd, addr, len);
    if (addr->sa_family != AF_INET || len < static_cast<socklen_t>(sizeof(sockaddr_in))) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    sockaddr_in a;
    memcpy(&a, addr, sizeof a);
    const uint16_t asked = ntohs(a.sin_port);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return -1;
    socklen_t l = sizeof at;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&at), &l) != 0) return -1;
    if (asked != 0)
        sim::hub_request({"net", "bound", std::to_string(asked), std::to_string(ntohs(at.sin_port))});
    // The address asked is kept in the record: whether a server listens everywhere shows.
    sim::calllog("net_bind", 0, "%s -> 127.0.0.1:%u", text_of(a).c_str(), ntohs(at.sin_port));
    return 0;
}

extern "C" int plat_net_ifflags(const char *ifname) {
    if (!ifname) return -1;
    if (strcmp(ifname, "lo") == 0) return IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
    if (strcmp(ifname, "eth0") != 0) return -1;
    sim::NetShm *n = region();
    if (!n) return -1;
    return n->cable_off.load() ? IFF_BROADCAST : (IFF_UP | IFF_BROADCAST | IFF_RUNNING);
}

extern "C" int plat_net_arp(const char *ip, unsigned char mac[6], const char *ifname) {
    if (!ip || !mac || !ifname) return -1;
    std::string body;
    if (sim::hub_request({"net", "arpget", ip}, &body) != 0) return -1;
    unsigned v[6];
    if (sscanf(body.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return -1;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(v[i]);
    return 0;
}
