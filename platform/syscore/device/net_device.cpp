// The network ports on the terminal (syscore/plat_net.h): the system calls themselves.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "syscore/plat_net.h"

// Passes socket calls through and answers two queries about the kernel's network state. Connect,
// bind and sendto return the system call's result with errno untouched. Each query opens a
// datagram socket merely to carry one ioctl, closes it again and answers -1 on failure.
extern "C" int plat_net_connect(int fd, const struct sockaddr *addr, socklen_t len) { return connect(fd, addr, len); }

extern "C" int plat_net_bind(int fd, const struct sockaddr *addr, socklen_t len) { return bind(fd, addr, len); }

extern "C" ssize_t plat_net_sendto(int fd, const void *data, size_t len, int flags, const struct sockaddr *addr,
                                   socklen_t addrlen) {
    return sendto(fd, data, len, flags, addr, addrlen);
}

extern "C" int plat_net_ifflags(const char *ifname) {
    if (!ifname) return -1;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    int r = ioctl(s, SIOCGIFFLAGS, &ifr);
    shutdown(s, SHUT_RDWR);
    close(s);
    // ifr_flags is a signed short; the mask keeps a set top bit from looking like an error: 0x8000
    // reads as -32768 but returns 32768.
    return r < 0 ? -1 : (ifr.ifr_flags & 0xFFFF);
}

extern "C" int plat_net_arp(const char *ip, unsigned char mac[6], const char *ifname) {
    if (!ip || !mac || !ifname) return -1;
    struct arpreq req;
    memset(&req, 0, sizeof req);
    struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&req.arp_pa);
    sin->sin_family = AF_INET;
    if (inet_pton(AF_INET, ip, &sin->sin_addr) != 1) return -1;
    strncpy(req.arp_dev, ifname, sizeof req.arp_dev - 1);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int r = ioctl(s, SIOCGARP, &req);
    close(s);
    // An entry without ATF_COM has no resolved hardware address yet, so it counts as a failure and
    // mac stays unwritten.
    if (r < 0 || !(req.arp_flags & ATF_COM)) return -1;
    memcpy(mac, req.arp_ha.sa_data, 6);
    return 0;
}
